// Run operation of customize-mode, and the key tables and command parsing
// that customize mode reaches through the operations installed here.
#pragma once

#include "commands/cmd.h"

exec_result cmd_customize_mode_exec(parsed_command *cmd, queue_item *item);
void cmd_customize_install();
