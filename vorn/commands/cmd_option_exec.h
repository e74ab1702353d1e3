// Run operations of the option, hook, environment, key-listing and buffer
// commands.
#pragma once

#include "commands/cmd.h"

// Each takes the parsed command and its queue item and returns an exec_result; several serve more
// than one table row, such as cmd_set_option_exec for three set commands and cmd_show_options_exec
// for three show commands.
exec_result cmd_set_option_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_show_options_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_set_environment_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_show_environment_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_list_keys_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_list_commands_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_set_buffer_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_list_buffers_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_save_buffer_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_load_buffer_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_paste_buffer_exec(parsed_command *cmd, queue_item *item);
