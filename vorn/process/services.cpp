// Services given to the commands layer.
#include "process/services.h"

#include "commands/cmd.h"
#include "commands/cmd_queue.h"
#include "format/format.h"
#include "model/notify.h"
#include "model/window.h"
#include "process/server_client.h"
#include "process/server_ops.h"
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

static void output_stdout(client *c, const char *text)
{
	client_print(c, 1, text);
}

static void output_stderr(client *c, const char *text)
{
	client_print(c, 2, text);
}

static const cmdq_output_ops process_output = {
	.client_stdout = output_stdout,
	.client_stderr = output_stderr,
	.control_line = nullptr,
	.control_guard = nullptr,
	.status_message = nullptr,
	.view_mode_line = nullptr,
};

static void sink_pane_lost(window_pane *wp)
{
	session *s;
	winlink *wl;
	window_pane *marked;
	if (mark_get(&s, &wl, &marked) && marked == wp)
		mark_clear();
}

static void sink_pane_program_gone(window_pane *wp)
{
	pane_program_gone(wp, true);
}

static const notify_sink_ops process_sink = {
	.client_event = nullptr,
	.session_event = nullptr,
	.winlink_event = nullptr,
	.session_window_event = nullptr,
	.window_event = nullptr,
	.pane_event = nullptr,
	.pane_lost = sink_pane_lost,
	.session_status_changed = nullptr,
	.option_changed = nullptr,
	.window_alert = nullptr,
	.pane_program_gone = sink_pane_program_gone,
	.session_lock = lock_session_clients,
};

void process_services_install()
{
	cmd_services_set(&process_services);
	format_install_services();
}

void server_services_install()
{
	cmdq_set_output(&process_output);
	notify_set_sink(&process_sink);
}
