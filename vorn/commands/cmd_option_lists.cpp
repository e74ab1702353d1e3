// Command lists held in options (hooks): parsed, printed and released here
// for the object model, which installs nothing of its own.
#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "model/options_values.h"

static cmd_list *
parse_list(const char *text, std::string *cause)
{
	parse_request pr;
	parse_outcome out = parse_commands_text(text, &pr);
	if (out.status != PARSE_OK) {
		*cause = out.error;
		return nullptr;
	}
	return out.commands.release();
}

static std::string
list_text(const cmd_list *cmds)
{
	return cmd_list_to_text(cmds, false);
}

static const options_commands_ops option_lists_ops = {
	.parse = parse_list,
	.release = cmd_list_unref,
	.text = list_text,
};

void
cmd_option_lists_install()
{
	options_set_commands_ops(&option_lists_ops);
}
