// Run operations of copy-mode and clock-mode, and the glue that lets the modes read
// command arguments and collect view-mode lines.
#pragma once

#include "commands/cmd.h"

struct window_pane;

exec_result cmd_copy_mode_exec(parsed_command *cmd, queue_item *item);
// clock-mode: the clock over the target pane.
exec_result cmd_clock_mode_exec(parsed_command *cmd, queue_item *item);
// Installs what the modes layer reads from above: the argument accessors
// and the line-drawing characters copied text uses.
void cmd_mode_args_install();
// Adds a line to the pane's view mode, entering the mode first if needed.
unsigned cmd_view_mode_line(window_pane *wp, const char *text);
// Shows the pane's view mode from that line of its grid.
void cmd_view_mode_show_from(window_pane *wp, unsigned line);
