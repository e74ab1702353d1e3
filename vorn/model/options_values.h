// Values that option rows hold but other modules define: command lists for
// hooks (through an operations table from above), styles and shells.
// options.cpp reaches them only through here.
#pragma once

#include <string>

struct cmd_list;

// Command lists of hooks, defined by the commands layer, which installs
// these at start-up. Every member is set.
struct options_commands_ops {
	cmd_list *(*parse)(const char *text, std::string *cause);
	void (*release)(cmd_list *cmds);
	std::string (*text)(const cmd_list *cmds);
};
void options_set_commands_ops(const options_commands_ops *ops);

// Parses a command string for a command array item; null with *cause on
// error (and when no commands layer is installed).
cmd_list *options_values_commands_parse(const char *text, std::string *cause);
void options_values_commands_release(cmd_list *cmds);
std::string options_values_commands_text(const cmd_list *cmds);

// Whether text parses as a style.
bool options_values_style_valid(const char *text);
// Whether path may be used as a shell.
bool options_values_shell_usable(const char *path);
