// Run operations of the commands that choose and move panes: select-pane
// and last-pane, swap-pane, rotate-window, break-pane, join-pane and
// move-pane.
#pragma once

#include "commands/cmd.h"

exec_result cmd_select_pane_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_swap_pane_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_rotate_window_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_break_pane_exec(parsed_command *cmd, queue_item *item);
// join-pane and move-pane.
exec_result cmd_join_pane_exec(parsed_command *cmd, queue_item *item);
