// Run operations of the shell and flow-control commands: if-shell,
// run-shell, source-file, wait-for and confirm-before.
#pragma once

#include "commands/cmd.h"

exec_result cmd_if_shell_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_run_shell_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_source_file_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_wait_for_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_confirm_before_exec(parsed_command *cmd, queue_item *item);
// Continues every waiter and locker and forgets all channels (server exit).
void wait_for_flush();
