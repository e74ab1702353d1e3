// Run operations of the commands that link, move, swap, rename, kill and
// restart windows (and restart panes).
#pragma once

#include "commands/cmd.h"

// link-window and move-window (-r renumbers the target session).
exec_result cmd_link_window_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_unlink_window_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_swap_window_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_kill_window_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_rename_window_exec(parsed_command *cmd, queue_item *item);
// respawn-pane and respawn-window.
exec_result cmd_respawn_exec(parsed_command *cmd, queue_item *item);
