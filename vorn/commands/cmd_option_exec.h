// Run operations of the option commands.
#pragma once

#include "commands/cmd.h"

exec_result cmd_set_option_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_show_options_exec(parsed_command *cmd, queue_item *item);
