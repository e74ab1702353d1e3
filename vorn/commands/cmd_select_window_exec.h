// Run operation of select-window, next-window, previous-window and
// last-window.
#pragma once

#include "commands/cmd.h"

exec_result cmd_select_window_exec(parsed_command *cmd, queue_item *item);
