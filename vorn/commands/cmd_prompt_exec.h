// Run operations of command-prompt, show-prompt-history and
// clear-prompt-history.
#pragma once

#include <string>
#include <vector>

#include "commands/cmd.h"

exec_result cmd_command_prompt_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_prompt_history_exec(parsed_command *cmd, queue_item *item);
// Command names and aliases, for the prompt's completion.
void cmd_prompt_command_names(std::vector<std::string> *out);
