// Run operations of choose-tree and find-window (the target pane enters
// tree mode, find-window with a filter made from its match string),
// choose-buffer (buffer mode) and choose-client (client mode).
#pragma once

#include "commands/cmd.h"

exec_result cmd_choose_tree_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_find_window_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_choose_buffer_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_choose_client_exec(parsed_command *cmd, queue_item *item);
