// Run operations of command-prompt, show-prompt-history and
// clear-prompt-history.
#pragma once

#include <string>
#include <vector>

#include "commands/cmd.h"
#include "format/status.h"

exec_result cmd_command_prompt_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_prompt_history_exec(parsed_command *cmd, queue_item *item);
// Command names and aliases, for the prompt's completion.
void cmd_prompt_command_names(std::vector<std::string> *out);
// The kind of target a command takes after -FLAG, for the prompt's
// completion, as its usage names the flag's value (sessions, windows or
// panes; none for other values and flags; any for an unknown command);
// command-alias names are followed to their command.
status_target_kind cmd_prompt_target_kind(const std::string &command, char flag);
