// Adapters from option values to the modules that define them.
#include "model/options_values.h"

#include "format/style.h"
#include "process/paths.h"

cmd_list *
options_values_commands_parse(const char *, std::string *cause)
{
	*cause = "commands are not available";
	return nullptr;
}

void
options_values_commands_release(cmd_list *)
{
}

std::string
options_values_commands_text(const cmd_list *)
{
	return "";
}

bool
options_values_style_valid(const char *text)
{
	style sy;
	style_cell base;
	return style_parse(&sy, &base, text) == 0;
}

bool
options_values_shell_usable(const char *path)
{
	return shell_usable(path);
}
