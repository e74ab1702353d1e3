// What the choose modes call up through: command text on a client's queue,
// callbacks queued behind it, menus, the server's kill operations, target
// objects, the editor popup, detaching and suspending clients.
#include "process/mode_services.h"

#include <cctype>

#include "commands/arguments.h"
#include "commands/cmd_find.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "format/status.h"
#include "model/session.h"
#include "modes/mode_host.h"
#include "commands/menu.h"
#include "process/msg.h"
#include "commands/popup.h"
#include "process/server_client.h"
#include "model/server_ops.h"

static void
run_template(client *c, session *s, winlink *wl, window_pane *wp, const char *template_text,
    const char *text)
{
	// Substitutes text into the template. An empty result runs nothing.
	std::string command = template_substitute(template_text, text, 1);
	if (command.empty())
		return;
	queue_state_ptr state;
	// A target state is built from the winlink and pane only when a session is given. Otherwise
	// the command is parsed with no state.
	if (s != nullptr) {
		find_state fs;
		cmd_find_from_winlink_pane(&fs, wl, wp, 0);
		state = queue_state_create(&fs, nullptr, 0);
	}
	parse_request pr;
	pr.c = c;
	std::string error;
	// Parse errors are shown on the client's status line with the first letter upper-cased. When
	// there is no client, the error is dropped.
	if (parse_text_append(command.c_str(), &pr, c, state.get(), &error) != PARSE_OK &&
	    c != nullptr) {
		if (!error.empty())
			error[0] = (char)toupper((unsigned char)error[0]);
		status_message_show(c, -1, false, false, error.c_str());
	}
}

namespace {
// Holds the function and argument for a callback, owned by the queue item it is passed to.
struct queued_callback {
	void (*fn)(void *data);
	void *data;
};
} // namespace

// Returning EXEC_DONE lets the queue go on to its next item once the callback has run.
static exec_result
run_callback(queue_item *, void *arg)
{
	auto *qc = static_cast<queued_callback *>(arg);
	qc->fn(qc->data);
	return EXEC_DONE;
}

static void
queue_callback(client *c, const char *name, void (*fn)(void *data), void *data)
{
	cmdq_append(c,
	    queue_item_for_owned_callback(name, run_callback,
	        std::make_unique<queued_callback>(queued_callback{ fn, data })));
}

static void
kill_window_now(window *w)
{
	kill_window(w, false);
}

static void
kill_session(session *s, const char *from)
{
	// The session is evacuated before it is destroyed.
	evacuate_session(s);
	session_destroy(s, true, from);
}

static void
read_target(find_state *fs, session **s, winlink **wl, window_pane **wp)
{
	*s = fs->s;
	*wl = fs->wl;
	*wp = fs->wp;
}

static bool
edit_text(client *c, const char *data, size_t size, mode_edit_done_fn done, void *arg)
{
	// popup_edit_text's 0 becomes true, and any other result becomes false.
	return popup_edit_text(c, data, size, done, arg) == 0;
}

static void
detach_client(client *c, bool hangup)
{
	// A hangup detach sends MSG_DETACH_HANGUP, and a plain one sends MSG_DETACH.
	client_request_detach(c, hangup ? MSG_DETACH_HANGUP : MSG_DETACH);
}

// Static storage keeps this table alive for as long as the installed pointer is used.
static const mode_host_ops host_ops = {
	.run_template = run_template,
	.queue_callback = queue_callback,
	.menu_show = menu_show_items,
	.kill_pane = kill_pane,
	.kill_window = kill_window_now,
	.kill_session = kill_session,
	.renumber_all_sessions = renumber_all_sessions,
	.read_target = read_target,
	.edit_text = edit_text,
	.detach_client = detach_client,
	.suspend_client = client_request_suspend,
};

void
mode_services_install()
{
	mode_host_install(&host_ops);
}
