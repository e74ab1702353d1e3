// Run operations of display-message and show-messages.
#pragma once

#include "commands/cmd.h"

exec_result cmd_display_message_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_show_messages_exec(parsed_command *cmd, queue_item *item);
