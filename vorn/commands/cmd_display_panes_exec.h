// Run operation of display-panes: the numbered overlay over the client's
// panes, and a command run for the pane whose number is typed.
#pragma once

#include "commands/cmd.h"

exec_result cmd_display_panes_exec(parsed_command *cmd, queue_item *item);
