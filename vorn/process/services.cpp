// Services given to the commands layer.
#include "commands/cmd_format.h"
#include "commands/alerts.h"
#include "process/format_table.h"
#include "process/mode_services.h"
#include "process/services.h"
#include "process/upgrade_handover.h"

#include <cstring>

#include "commands/cmd.h"
#include "commands/cmd_host.h"
#include "commands/commands_tables.h"
#include "commands/cmd_copy_mode_exec.h"
#include "commands/cmd_queue.h"
#include "commands/notify_hooks.h"
#include "control/control.h"
#include "control/control_refresh.h"
#include "format/format.h"
#include "format/status.h"
#include "model/notify.h"
#include "model/redraw.h"
#include "model/server_model.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/window.h"
#include "process/file_stream.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server.h"
#include "process/server_client.h"
#include "model/server_ops.h"

// The commands layer's defaults read the global environment and the
// command-alias option; the server adds format expansion for %if.
static cmd_services process_services;

// Descriptor 1 is the client's standard output; output_stderr passes 2 instead.
static void
output_stdout(client *c, const char *text)
{
	client_print(c, 1, text);
}

static void
output_stderr(client *c, const char *text)
{
	client_print(c, 2, text);
}

static void
output_status_message(client *c, const char *text)
{
	status_message_show(c, -1, false, false, text);
}

static void
output_control(client *c, const char *text)
{
	control_write_text(c, text);
}

// Both control_line and control_guard go through control_write_text, so a control client gets both
// kinds of line the same way; view-mode lines go to the commands layer's own functions.
static const cmdq_output_ops process_output = {
	.client_stdout = output_stdout,
	.client_stderr = output_stderr,
	.control_line = output_control,
	.control_guard = output_control,
	.status_message = output_status_message,
	.view_mode_line = cmd_view_mode_line,
	.view_mode_show_from = cmd_view_mode_show_from,
};

static void
sink_pane_lost(window_pane *wp)
{
	session *s;
	winlink *wl;
	window_pane *marked;
	// The mark is cleared only when it is on the pane being lost; a mark on any other pane, or no
	// mark at all, is left as it is.
	if (mark_get(&s, &wl, &marked) && marked == wp)
		mark_clear();
}

static void
sink_pane_program_gone(window_pane *wp)
{
	pane_program_gone(wp, true);
}

// The server's part of a changed option.
static void
sink_option_changed(const char *name)
{
	// Only these two option names have a server part; any other name does nothing. The checks are
	// separate tests, not a chain.
	if (strcmp(name, "user-keys") == 0)
		client_keys_rebuild_all();
	if (strcmp(name, "monitor-silence") == 0)
		alerts_restart_timers();
}

static void
host_client_ready(client *c)
{
	// MSG_READY is sent with no payload and no descriptor (-1).
	peer_send_message(c->connection, MSG_READY, -1, nullptr, 0);
}

static void
host_detach(client *c, bool hangup)
{
	client_request_detach(c, hangup ? MSG_DETACH_HANGUP : MSG_DETACH);
}

// The server_upgrade entry starts a trial through upgrade_handover_request, which refuses while
// another hand-over is pending, being tried or awaited.
static const cmd_host_ops process_cmd_host = {
	.switch_session = client_switch_session,
	.client_ready = host_client_ready,
	.detach = host_detach,
	.suspend = client_request_suspend,
	.exec = client_request_exec,
	.apply_flags = client_apply_flags,
	.open_terminal = client_open_terminal,
	.switch_key_table = client_switch_key_table,
	.print_text = client_print_text,
	.attached_changed = socket_mode_update,
	.stream_read = stream_read,
	.stream_write = stream_write,
	.stream_client_gone = stream_client_gone,
	.control_refresh = control_refresh_client,
	.server_upgrade = upgrade_handover_request,
};

static const server_ops_host process_server_ops_host = {
	.switch_session = client_switch_session,
	.lock_client = client_request_lock,
	.attached_changed = socket_mode_update,
	.window_status_changed = status_redraw_window,
};

static const notify_sink_ops process_sink = {
	.client_event = notify_client,
	.session_event = notify_session,
	.winlink_event = notify_winlink,
	.session_window_event = notify_session_window,
	.window_event = notify_window,
	.pane_event = notify_pane,
	.pane_lost = sink_pane_lost,
	.session_status_changed = status_redraw_session,
	.option_changed = sink_option_changed,
	.window_alert = alerts_queue,
	.pane_program_gone = sink_pane_program_gone,
	.session_lock = lock_session_clients,
};

void
process_tables_install()
{
	// The commands layer's tables are installed first, then the server's parts, which sit above
	// them.
	commands_tables_install();
	server_ops_set_host(&process_server_ops_host);
	cmd_host_install(&process_cmd_host);
	mode_services_install();
	format_table_install();
	format_install_style_expander();
}

void
process_services_install()
{
	process_tables_install();
	// Setting no services first means the copy starts from what the layer gives on its own. The
	// copy then replaces only expand_condition, so every other default is kept.
	cmd_services_set(nullptr);
	// The copy lives in a static object, so the pointer handed to cmd_services_set stays valid for
	// the life of the program.
	process_services = *cmd_services_get();
	process_services.expand_condition = format_parse_condition;
	cmd_services_set(&process_services);
	format_install_services();
}

// automatic-rename-format expanded for the window's active pane, in the first
// session (by name) that links the window, so the window's index and session
// are known too.
static std::string
expand_window_name(window *w, window_pane *wp, const std::string &fmt)
{
	winlink *wl = nullptr;
	// Sessions are visited in the map's order, by name, and the first one showing w is used. If
	// none shows it, the format is expanded with no session and no winlink.
	for (auto &[name, s] : model().sessions) {
		if ((wl = winlink_showing(s->windows, w)) != nullptr)
			break;
	}
	// When wp is null, the window's active pane stands in for it.
	return format_expand_for(fmt, nullptr, nullptr, wl != nullptr ? wl->s : nullptr, wl,
	    wp != nullptr ? wp : w->active);
}

void
server_services_install()
{
	// These hooks are installed only in the server: window names, command output, model events,
	// control clients' notifications and pane output, and #() jobs in formats.
	spawn_set_name_expander(expand_window_name);
	client_terminal_install();
	cmdq_set_output(&process_output);
	notify_set_sink(&process_sink);
	notify_set_control(control_notify);
	pane_set_output_listener(control_pane_output);
	format_jobs_install();
}
