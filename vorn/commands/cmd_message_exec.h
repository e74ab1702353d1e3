// Run operations of display-message, show-messages and server-access.
#pragma once

#include "commands/cmd.h"

exec_result cmd_display_message_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_show_messages_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_server_access_exec(parsed_command *cmd, queue_item *item);
