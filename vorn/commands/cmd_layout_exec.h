// Run operations of the commands that change a window's layout:
// split-window, kill-pane, resize-pane, resize-window and the layout
// choosers; and the window and pane listings.
#pragma once

#include "commands/cmd.h"

exec_result cmd_split_window_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_kill_pane_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_resize_pane_exec(parsed_command *cmd, queue_item *item);
// select-layout, next-layout and previous-layout.
exec_result cmd_select_layout_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_resize_window_exec(parsed_command *cmd, queue_item *item);
// Listings of windows and panes through formats.
exec_result cmd_list_windows_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_list_panes_exec(parsed_command *cmd, queue_item *item);
