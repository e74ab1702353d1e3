// The services seam of the commands layer, and its default table backed by
// the global environment and the server options.
#include "commands/cmd.h"

#include "model/environ.h"
#include "model/options.h"

// Appends each value of the global command-alias array option to out. Nothing is appended before
// the server options exist, or when the option is missing or is not an array.
static void
global_alias_list(std::vector<std::string> *out)
{
	if (global_server_options == nullptr)
		return;
	options_entry *o = options_lookup(global_server_options, "command-alias");
	if (o == nullptr || !options_entry_is_array(o))
		return;
	for (options_array_item *a = options_list_first(o); a != nullptr; a = options_list_next(a))
		out->push_back(options_list_item_string(a));
}

// Returns false when there is no global environment, no such entry, or an entry with no value;
// value is written only on the true path.
static bool
global_environ_find(const char *name, std::string *value)
{
	if (global_environment == nullptr)
		return false;
	env_entry *e = env_lookup(global_environment, name);
	if (e == nullptr || !e->has_value)
		return false;
	*value = e->value;
	return true;
}

static void
global_environ_put(const char *assignment, bool hidden)
{
	if (global_environment != nullptr)
		env_assign_pair(global_environment, assignment, hidden ? ENV_HIDDEN : 0);
}

// In the default table the alias and the two environment hooks use the globals, and the remaining
// three hooks are left null.
static const cmd_services default_services = {
	.alias_list = global_alias_list,
	.environ_find = global_environ_find,
	.environ_put = global_environ_put,
	.expand_condition = nullptr,
	.item_error = nullptr,
	.item_print = nullptr,
};
static const cmd_services *services = &default_services;

const cmd_services *
cmd_services_get()
{
	return services;
}

void
cmd_services_set(const cmd_services *s)
{
	// Passing null restores the default table, so services never holds null.
	services = s != nullptr ? s : &default_services;
}
