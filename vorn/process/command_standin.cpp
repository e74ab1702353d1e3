// Stand-in command handling (see the header).
#include "process/command_standin.h"

#include "commands/arguments.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

int standin_run_command(const std::vector<std::string> &words, std::string *error)
{
	std::vector<args_item> values;
	// With no words, new-session is parsed, which then fails below like any other command.
	if (words.empty())
		values.push_back(args_item{ ARGS_ITEM_STRING, "new-session", {}, {}, false });
	for (const auto &w : words)
		values.push_back(args_item{ ARGS_ITEM_STRING, w, {}, {}, false });
	parse_request pr;
	parse_outcome out = parse_commands_words(values, &pr);
	if (out.status != PARSE_OK) {
		*error = out.error;
		return -1;
	}
	// Commands run in order, so any kill-server before a failing command has already been carried
	// out.
	for (const auto &cmd : out.commands.list->commands) {
		const char *name = cmd->entry->name;
		if (strcmp(name, "start-server") == 0)
			continue;
		// Signals this process and goes on with the rest of the list.
		if (strcmp(name, "kill-server") == 0) {
			kill(getpid(), SIGTERM);
			continue;
		}
		*error = std::string("command ") + name + " is not available yet";
		return -1;
	}
	return 0;
}
