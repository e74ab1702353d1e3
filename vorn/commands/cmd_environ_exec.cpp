// Run operations of set-environment and show-environment: the global
// environment (-g) or the target session's.
#include <cstring>
#include <string>

#include "commands/arguments.h"
#include "commands/cmd_option_exec.h"
#include "commands/cmd_queue.h"
#include "model/environ.h"
#include "model/session.h"

namespace {

// The environment the command works on, or null with the error reported.
env_table *
chosen_environment(const args *a, queue_item *item)
{
	// -g picks the global environment whatever the target is; otherwise the target's session is
	// needed and the error names the -t text when there is one.
	if (args_flag_count(a, 'g') != 0)
		return global_environment;
	find_state *target = queue_item_target(item);
	if (target->s == nullptr) {
		const char *name = args_flag_text(a, 't');
		if (name != nullptr)
			cmdq_error(item, "no such session: %s", name);
		else
			cmdq_error(item, "no current session");
		return nullptr;
	}
	return target->s->environment;
}

// The value quoted for a POSIX shell's double quotes.
std::string
shell_escaped(const std::string &value)
{
	std::string out;
	for (char ch : value) {
		if (strchr("\\`\"$", ch) != nullptr)
			out += '\\';
		out += ch;
	}
	return out;
}

void
print_variable(queue_item *item, const args *a, const env_entry *e)
{
	bool hidden = (e->flags & ENV_HIDDEN) != 0;
	// Entries are shown only when their hidden flag matches -h: without -h hidden ones are
	// skipped, with -h only hidden ones are shown.
	if (hidden != (args_flag_count(a, 'h') != 0))
		return;
	// Plain form prints NAME=value, or -NAME for an entry with no value.
	if (args_flag_count(a, 's') == 0) {
		if (e->has_value)
			cmdq_print(item, "%s=%s", e->name.c_str(), e->value.c_str());
		else
			cmdq_print(item, "-%s", e->name.c_str());
		return;
	}
	// With -s the output is shell code, such as FOO="a\$b"; export FOO; or unset FOO; for an entry
	// with no value.
	if (e->has_value)
		cmdq_print(item, "%s=\"%s\"; export %s;", e->name.c_str(),
		    shell_escaped(e->value).c_str(), e->name.c_str());
	else
		cmdq_print(item, "unset %s;", e->name.c_str());
}

} // namespace

exec_result
cmd_set_environment_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	std::string name = args_positional_text(a, 0);
	// The name is checked before the target environment is looked up, so these errors come first.
	if (name.empty()) {
		cmdq_error(item, "empty variable name");
		return EXEC_ERROR;
	}
	if (name.find('=') != std::string::npos) {
		cmdq_error(item, "variable name contains =");
		return EXEC_ERROR;
	}
	// A second positional argument is the value; with -F it is format-expanded against the
	// command's target first.
	bool has_value = args_positional_count(a) > 1;
	std::string value;
	if (has_value) {
		value = args_positional_text(a, 1);
		if (args_flag_count(a, 'F') != 0)
			value = cmdq_expand(item, queue_item_target(item), value);
	}
	env_table *env = chosen_environment(a, item);
	if (env == nullptr)
		return EXEC_ERROR;

	// -u deletes and -r marks the variable removed, and both refuse a value; a plain set needs
	// one, and -h stores it with the hidden flag.
	if (args_flag_count(a, 'u') != 0) {
		if (has_value) {
			cmdq_error(item, "can't specify a value with -u");
			return EXEC_ERROR;
		}
		env_delete(env, name);
	} else if (args_flag_count(a, 'r') != 0) {
		if (has_value) {
			cmdq_error(item, "can't specify a value with -r");
			return EXEC_ERROR;
		}
		env_mark_removed(env, name);
	} else {
		if (!has_value) {
			cmdq_error(item, "no value specified");
			return EXEC_ERROR;
		}
		// The value goes through "%s" so any % in it is kept literally.
		env_assign(
		    env, name, args_flag_count(a, 'h') != 0 ? ENV_HIDDEN : 0, "%s", value.c_str());
	}
	return EXEC_DONE;
}

exec_result
cmd_show_environment_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	env_table *env = chosen_environment(a, item);
	if (env == nullptr)
		return EXEC_ERROR;
	// With a name, only that variable is printed and an unknown name is an error; without one,
	// every entry goes through the -h filter.
	if (args_positional_count(a) != 0) {
		const char *name = args_positional_text(a, 0);
		env_entry *e = env_lookup(env, name);
		if (e == nullptr) {
			cmdq_error(item, "unknown variable: %s", name);
			return EXEC_ERROR;
		}
		print_variable(item, a, e);
		return EXEC_DONE;
	}
	for (env_entry *e = env_first(env); e != nullptr; e = env_next(env, e))
		print_variable(item, a, e);
	return EXEC_DONE;
}
