// Run operations of the session and client commands.
#pragma once

#include "commands/cmd.h"

// Each declaration has the run-operation signature that a command table row stores in its exec
// field. It takes the parsed command, whose arguments and entry it reads, and the queue item,
// which gives its target, client and output. It returns an exec_result.
exec_result cmd_attach_session_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_detach_client_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_kill_server_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_server_upgrade_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_kill_session_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_list_clients_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_list_sessions_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_lock_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_new_session_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_refresh_client_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_rename_session_exec(parsed_command *cmd, queue_item *item);
// cmd_restore_exec.cpp
exec_result cmd_restore_sessions_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_switch_client_exec(parsed_command *cmd, queue_item *item);
