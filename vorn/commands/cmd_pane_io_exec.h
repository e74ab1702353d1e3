// Run operations of the commands that read or feed a pane's content:
// capture-pane (text, escapes, history ranges, the alternate screen, to a
// buffer or standard output), clear-history and pipe-pane.
#pragma once

#include "commands/cmd.h"

exec_result cmd_capture_pane_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_clear_history_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_pipe_pane_exec(parsed_command *cmd, queue_item *item);
