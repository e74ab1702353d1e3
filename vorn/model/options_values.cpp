// Adapters from option values to the modules that define them.
#include "model/options_values.h"

#include "base/paths.h"
#include "model/style.h"

static const options_commands_ops *commands_ops;

void
options_set_commands_ops(const options_commands_ops *ops)
{
	commands_ops = ops;
}

cmd_list *
options_values_commands_parse(const char *text, std::string *cause)
{
	if (commands_ops == nullptr) {
		*cause = "commands are not available";
		return nullptr;
	}
	return commands_ops->parse(text, cause);
}

// A list exists only when the installed operations made it.
void
options_values_commands_release(cmd_list *cmds)
{
	commands_ops->release(cmds);
}

std::string
options_values_commands_text(const cmd_list *cmds)
{
	if (cmds == nullptr)
		return "";
	return commands_ops->text(cmds);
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
