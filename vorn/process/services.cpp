// Services given to the commands layer.
#include "process/services.h"

#include "commands/cmd.h"
#include "format/format.h"
#include "model/environ.h"
#include "model/options.h"

static void services_alias_list(std::vector<std::string> *out)
{
	out->clear();
	if (global_server_options == nullptr)
		return;
	options_entry *o = options_lookup(global_server_options, "command-alias");
	if (o == nullptr)
		return;
	for (options_array_item *a = options_list_first(o); a != nullptr; a = options_list_next(a))
		out->push_back(options_list_item_string(a));
}

static bool services_environ_find(const char *name, std::string *value)
{
	if (global_environment == nullptr)
		return false;
	env_entry *e = env_lookup(global_environment, name);
	if (e == nullptr || !e->has_value)
		return false;
	*value = e->value;
	return true;
}

static void services_environ_put(const char *assignment, bool hidden)
{
	if (global_environment != nullptr)
		env_assign_pair(global_environment, assignment, hidden ? ENV_HIDDEN : 0);
}

static const cmd_services process_services = {
	.alias_list = services_alias_list,
	.environ_find = services_environ_find,
	.environ_put = services_environ_put,
	.expand_condition = format_parse_condition,
	.item_error = nullptr,
	.item_print = nullptr,
};

void process_services_install()
{
	cmd_services_set(&process_services);
	format_install_services();
}
