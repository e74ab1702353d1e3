// Notification lines: changes in the object model told to control clients.
#include "control/control.h"

#include <cstring>

#include "format/format.h"
#include "model/client.h"
#include "model/session.h"
#include "model/window.h"

// Control clients, each once; the visitor may write to them.
template <typename F>
static void
each_control_client(F f)
{
	// Only clients with control state that are not flagged dead are visited, in the order they
	// appear in the model's client list, so a dead client with control state still set gets no
	// lines.
	for (auto &owned : model().clients) {
		client *c = owned.get();
		if (c->control != nullptr && !(c->flags & client_flag_dead))
			f(c);
	}
}

static void
announce_pane_mode_changed(int pane)
{
	each_control_client([&](client *c) { control_write(c, "%%pane-mode-changed %%%d", pane); });
}

static void
announce_layout_changed(window *w)
{
	// A window without a layout tree sends no layout line at all.
	if (w->layout_tree == nullptr)
		return;
	each_control_client([&](client *c) {
		if (c->session == nullptr)
			return;
		// Unlike announce_window, clients whose session does not show the window get no line here,
		// not an "unlinked" variant; clients with no session get nothing either.
		winlink *wl = winlink_showing(c->session->windows, w);
		if (wl == nullptr)
			return;
		// Expanded without the time escapes: the line starts with a '%'.
		std::string fields =
		    format_expand_for("#{window_id} #{window_layout} "
		                      "#{window_visible_layout} #{window_raw_flags}",
		        nullptr, c, nullptr, wl, nullptr);
		control_write_text(c, "%layout-change " + fields);
	});
}

static void
announce_active_pane_changed(window *w)
{
	// With no active pane there is nothing to name, so no line is written.
	if (w->active == nullptr)
		return;
	each_control_client([&](client *c) {
		control_write(c, "%%window-pane-changed @%u %%%u", w->id, w->active->id);
	});
}

// Window lines differ for clients whose session has the window (or had it,
// for a window just unlinked from session from).
static void
announce_window(
    window *w, const char *linked, const char *unlinked, const char *name, session *from = nullptr)
{
	each_control_client([&](client *c) {
		if (c->session == nullptr)
			return;
		// The from session counts as holding the window even though it is already gone from its
		// list. For example, with window @3 unlinked from session $1, clients on $1 get
		// "%window-close @3" while clients on other sessions without @3 get
		// "%unlinked-window-close @3".
		bool here =
		    c->session == from || winlink_showing(c->session->windows, w) != nullptr;
		const char *word = here ? linked : unlinked;
		// Only renames pass a name; the other events send just the window id.
		if (name != nullptr)
			control_write(c, "%%%s @%u %s", word, w->id, name);
		else
			control_write(c, "%%%s @%u", word, w->id);
	});
}

static void
announce_client_session_changed(client *cc)
{
	if (cc->session == nullptr)
		return;
	session *s = cc->session;
	each_control_client([&](client *c) {
		// The client whose session changed gets "%session-changed"; every other client with a
		// session gets "%client-session-changed" naming it, and sessionless clients get nothing.
		if (c == cc)
			control_write(c, "%%session-changed $%u %s", s->id, s->name.c_str());
		else if (c->session != nullptr)
			control_write(c, "%%client-session-changed %s $%u %s", cc->name.c_str(),
			    s->id, s->name.c_str());
	});
}

static void
announce_client_detached(client *cc)
{
	each_control_client(
	    [&](client *c) { control_write(c, "%%client-detached %s", cc->name.c_str()); });
}

static void
announce_session_renamed(session *s)
{
	each_control_client([&](client *c) {
		control_write(c, "%%session-renamed $%u %s", s->id, s->name.c_str());
	});
}

static void
announce_sessions_changed()
{
	each_control_client([](client *c) { control_write(c, "%%sessions-changed"); });
}

static void
announce_session_window_changed(session *s)
{
	// A session with no current window sends nothing.
	if (s->current_winlink == nullptr)
		return;
	each_control_client([&](client *c) {
		control_write(
		    c, "%%session-window-changed $%u @%u", s->id, s->current_winlink->win->id);
	});
}

void
control_notify(const char *name, client *c, session *s, window *w, int pane)
{
	// Names are matched exactly; an unknown name, or a known one missing the object it needs (pane
	// -1 or a null pointer), writes nothing. "%%" in the formats gives a literal '%', so pane 5
	// yields "%pane-mode-changed %5".
	if (strcmp(name, "pane-mode-changed") == 0) {
		if (pane != -1)
			announce_pane_mode_changed(pane);
	} else if (strcmp(name, "window-layout-changed") == 0) {
		if (w != nullptr)
			announce_layout_changed(w);
	} else if (strcmp(name, "window-pane-changed") == 0) {
		if (w != nullptr)
			announce_active_pane_changed(w);
	} else if (strcmp(name, "window-unlinked") == 0) {
		// The event's session is passed as from, so clients of the session that lost the window
		// still get the linked word.
		if (w != nullptr)
			announce_window(w, "window-close", "unlinked-window-close", nullptr, s);
	} else if (strcmp(name, "window-linked") == 0) {
		if (w != nullptr)
			announce_window(w, "window-add", "unlinked-window-add", nullptr);
	} else if (strcmp(name, "window-renamed") == 0) {
		if (w != nullptr)
			announce_window(
			    w, "window-renamed", "unlinked-window-renamed", w->name.c_str());
	} else if (strcmp(name, "client-session-changed") == 0) {
		if (c != nullptr)
			announce_client_session_changed(c);
	} else if (strcmp(name, "client-detached") == 0) {
		if (c != nullptr)
			announce_client_detached(c);
	} else if (strcmp(name, "session-renamed") == 0) {
		if (s != nullptr)
			announce_session_renamed(s);
	} else if (strcmp(name, "session-created") == 0 || strcmp(name, "session-closed") == 0)
		announce_sessions_changed();
	else if (strcmp(name, "session-window-changed") == 0) {
		if (s != nullptr)
			announce_session_window_changed(s);
	}
}
