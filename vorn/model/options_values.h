// Values that option rows hold but other modules define: command lists for
// hooks, styles and shells. options.cpp reaches them only through here.
#pragma once

#include <string>

struct cmd_list;

// Parses a command string for a command array item; null with *cause on error.
cmd_list *options_values_commands_parse(const char *text, std::string *cause);
void options_values_commands_release(cmd_list *cmds);
std::string options_values_commands_text(const cmd_list *cmds);

// Whether text parses as a style.
bool options_values_style_valid(const char *text);
// Whether path may be used as a shell.
bool options_values_shell_usable(const char *path);
