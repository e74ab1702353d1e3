// Adapters from option values to the modules that define them.
#include "model/options_values.h"

#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "format/style.h"
#include "process/paths.h"

cmd_list *
options_values_commands_parse(const char *text, std::string *cause)
{
	parse_request pr;
	parse_outcome out = parse_commands_text(text, &pr);
	if (out.status != PARSE_OK) {
		*cause = out.error;
		return nullptr;
	}
	return out.commands.release();
}

void
options_values_commands_release(cmd_list *cmds)
{
	cmd_list_unref(cmds);
}

std::string
options_values_commands_text(const cmd_list *cmds)
{
	if (cmds == nullptr)
		return "";
	return cmd_list_to_text(cmds, false);
}

bool
options_values_style_valid(const char *text)
{
	style sy;
	grid_cell base = grid_default_cell;
	return style_parse(&sy, &base, text) == 0;
}

bool
options_values_shell_usable(const char *path)
{
	return shell_usable(path);
}
