// The server's client records as data: the list of clients, what each
// keeps per window (its own active pane and a size set by a control
// client), and facts read from the record.
#include "model/client.h"

#include <cstring>

#include "base/log.h"
#include "base/paths.h"
#include "model/environ.h"
#include "model/session.h"
#include "model/window.h"

// Returns a pointer into the client's map, or null when the client keeps nothing for that window.
// Because std::map nodes do not move, the pointer stays usable across later inserts until that
// window's entry is erased.
client_window *
client_window_find(client *c, uint32_t window_id)
{
	auto it = c->windows.find(window_id);
	return it == c->windows.end() ? nullptr : &it->second;
}

client_window *
client_window_add(client *c, uint32_t window_id)
{
	// operator[] makes a default record (no chosen pane, no size) when none exists and returns the
	// existing one otherwise, so repeated calls never duplicate a window.
	client_window &cw = c->windows[window_id];
	cw.window_id = window_id;
	return &cw;
}

// Falls back to the window's active pane in three cases: the "active-pane" flag is off, the client
// chose nothing there, or the chosen pane is gone or now sits in another window. For example, if
// pane 7 was chosen in window 2 and then moved to window 3, wp->win != w and window 2's active
// pane is returned.
window_pane *
client_current_pane(client *c)
{
	if (c->session == nullptr || c->session->current_winlink == nullptr)
		return nullptr;
	window *w = c->session->current_winlink->win;
	if (!(c->flags & client_flag_active_pane))
		return w->active;
	client_window *cw = client_window_find(c, w->id);
	if (cw == nullptr || cw->pane_id == UINT32_MAX)
		return w->active;
	window_pane *wp = pane_by_id(cw->pane_id);
	if (wp == nullptr || wp->win != w)
		return w->active;
	return wp;
}

void
client_choose_pane(client *c, window_pane *wp)
{
	// The choice is filed under the pane's current window, so client_current_pane honours it only
	// while the pane stays there. This does not set the "active-pane" flag itself.
	client_window *cw = client_window_add(c, wp->win->id);
	cw->pane_id = wp->id;
	log_line("%s pane now %%%u", c->name.c_str(), wp->id);
}

void
client_forget_pane(window_pane *wp)
{
	// Only each client's record for the pane's current window is checked, and only a matching
	// choice is reset to none.
	for (auto &c : model().clients) {
		client_window *cw = client_window_find(c.get(), wp->win->id);
		if (cw != nullptr && cw->pane_id == wp->id)
			cw->pane_id = UINT32_MAX;
	}
}

void
client_ref(client *c)
{
	c->references++;
}

void
client_unref(client *c)
{
	// Only logs and decrements the count; nothing is freed here.
	log_line("unref client %p (%d references)", (void *)c, c->references);
	c->references--;
}

unsigned
attached_client_count()
{
	unsigned n = 0;
	for (const auto &c : model().clients) {
		if (c->session != nullptr && !(c->flags & client_flags_unattached))
			n++;
	}
	return n;
}

// Names follow the table order, joined by commas. Attached, focused and UTF-8 give
// "attached,focused,UTF-8". "pause-after" always prints as "=0", whatever pause_after_ms holds,
// and the text is cut to 255 bytes.
std::string
client_flags_text(const client *c)
{
	static const struct {
		uint64_t flag;
		const char *name;
	} names[] = {
		{ client_flag_attached, "attached" },
		{ client_flag_focused, "focused" },
		{ client_flag_control, "control-mode" },
		{ client_flag_ignore_size, "ignore-size" },
		{ client_flag_no_output, "no-output" },
		{ client_flag_wait_exit, "wait-exit" },
		{ client_flag_pause_after, "pause-after" },
		{ client_flag_read_only, "read-only" },
		{ client_flag_active_pane, "active-pane" },
		{ client_flag_suspended, "suspended" },
		{ client_flag_utf8, "UTF-8" },
	};
	std::string out;
	for (const auto &n : names) {
		if (!(c->flags & n.flag))
			continue;
		if (!out.empty())
			out += ',';
		if (n.flag == client_flag_pause_after)
			out += "pause-after=0";
		else
			out += n.name;
	}
	return out.substr(0, 255);
}

static std::string
home_or_root()
{
	std::string home = home_directory();
	return home.empty() ? "/" : home;
}

std::string
client_working_directory(client *c, session *s)
{
	// The first client's own cwd wins only before the configuration has loaded. After that, an
	// attached client uses s, then its session, then home, and never its own cwd. An unattached
	// client uses its own cwd, then s, then home, with "/" when there is no home.
	if (c != nullptr && !cfg_loaded && !model().clients.empty() &&
	    model().clients.front().get() == c && !c->cwd.empty())
		return c->cwd;
	if (c != nullptr && c->session != nullptr) {
		if (s != nullptr && !s->cwd.empty())
			return s->cwd;
		if (!c->session->cwd.empty())
			return c->session->cwd;
		return home_or_root();
	}
	if (c != nullptr && !c->cwd.empty())
		return c->cwd;
	if (s != nullptr && !s->cwd.empty())
		return s->cwd;
	return home_or_root();
}

const char *
client_environ_value(const client *c, const char *name)
{
	size_t n = strlen(name);
	for (const auto &e : c->environment) {
		// Only an exact name followed by '=' matches, so "VORN" finds "VORN=abc" but not
		// "VORNX=abc". The first match wins, and the result points into the stored string.
		if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=')
			return e.c_str() + n + 1;
	}
	return nullptr;
}

uid_t
client_peer_uid(const client *c)
{
	return c->uid;
}

bool
client_is_nested(const client *c)
{
	const char *v = client_environ_value(c, "VORN");
	// A client needs both a non-empty VORN variable and a tty name. It is then nested if any
	// registered pane's tty has that name.
	if (v == nullptr || *v == '\0' || c->ttyname.empty())
		return false;
	for (auto &[id, wp] : model().pane_registry) {
		if (wp->tty == c->ttyname)
			return true;
	}
	return false;
}
