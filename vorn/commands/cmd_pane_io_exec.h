// Run operations of the commands that read or feed a pane's content:
// capture-pane (text, escapes, history ranges, the alternate screen, to a
// buffer or standard output), clear-history and pipe-pane; a client's
// standard input fed into an empty pane.
#pragma once

#include "commands/cmd.h"

exec_result cmd_capture_pane_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_clear_history_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_pipe_pane_exec(parsed_command *cmd, queue_item *item);

struct window_pane;
// Feeds the standard input of the item's client to wp, a pane that runs no
// program, as if a program had written it; the item is resumed when the
// input ends. Returns 0 when reading started, 1 when there is nothing to
// read (no such client), -1 with *cause when the pane is not empty.
int pane_feed_from_client(window_pane *wp, queue_item *item, std::string *cause);
