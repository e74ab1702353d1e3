// Run operations of display-menu and display-popup, and the placement of
// menus and popups on the target client's terminal.
#pragma once

#include "commands/cmd.h"

exec_result cmd_display_menu_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_display_popup_exec(parsed_command *cmd, queue_item *item);
