// Server-wide operations.
#include "process/server_ops.h"

#include "base/log.h"
#include "emulation/grid.h"
#include "emulation/screen_write.h"
#include "base/str_printf.h"
#include "format/format.h"
#include "format/status.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server.h"
#include "process/server_client.h"

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

int link_window(session *src, winlink *srcwl, session *dst, int dstidx, bool killflag,
	bool selectflag, std::string *cause)
{
	session_group *sg = group_of_session(src);
	// Two distinct sessions in the same group are refused. Linking a window within one session, or
	// between sessions outside a common group, goes on.
	if (src != dst && sg != nullptr && sg == group_of_session(dst)) {
		*cause = "sessions are grouped";
		return -1;
	}

	bool was_current = false;
	if (dstidx == -1)
		dstidx = -1 - static_cast<int>(options_number(dst->oo, "base-index"));
	else {
		winlink *old = winlink_at(dst->windows, dstidx);
		if (old != nullptr) {
			// Relinking a window at the index where it already sits is refused before anything is
			// removed.
			if (old->win == srcwl->win) {
				*cause = "same index: " + std::to_string(dstidx);
				return -1;
			}
			// Without killflag the occupied index is left alone and handed to session_link_window
			// as it is.
			if (killflag) {
				raise_session_window_event("window-unlinked", dst, old->win);
				winlink_clear_alerts(old);
				recent_remove(dst->recent_winlinks, old);
				// This records whether the removed winlink was current, so the new link can take
				// its place. It also clears the pointer so it does not name a removed winlink.
				was_current = dst->current_winlink == old;
				if (was_current)
					dst->current_winlink = nullptr;
				winlink_remove(dst->windows, old);
			}
		}
	}

	winlink *wl = session_link_window(dst, srcwl->win, dstidx, cause);
	if (wl == nullptr)
		return -1;
	// The new link becomes current when it replaced the current winlink, or when selectflag asks
	// for it.
	if (was_current || selectflag)
		session_make_current(dst, wl);
	redraw_session_group(dst);
	return 0;
}

void renumber_session(session *s)
{
	// Compaction is opt-in. With renumber-windows off, indexes keep their gaps.
	if (!options_number(s->oo, "renumber-windows"))
		return;
	for (session *member : session_group_members(s))
		session_compact_indexes(member);
}

void server_check_unattached()
{
	// The sessions to destroy are gathered first, so nothing is destroyed while the loop is still
	// walking sessions.
	std::vector<session *> doomed;
	for (auto &[name, s] : sessions) {
		if (s->attached == 0 && options_number(s->oo, "destroy-unattached"))
			doomed.push_back(s);
	}
	for (session *s : doomed)
		session_destroy(s, true, "server_check_unattached");
}

void renumber_all_sessions()
{
	std::vector<session *> all;
	for (auto &[name, s] : sessions)
		all.push_back(s);
	for (session *s : all)
		renumber_session(s);
}

// The dead pane's message (remain-on-exit-format) on a new bottom line of
// its main screen, the screen scrolled up to make room.
static void draw_dead_message(window_pane *wp)
{
	// The format is expanded with only the pane as context. An empty result leaves the screen
	// untouched.
	std::string text = format_expand_for(options_text(wp->oo, "remain-on-exit-format"),
		nullptr, nullptr, nullptr, nullptr, wp);
	if (text.empty())
		return;
	screen_writer ctx;
	screen_write_start(&ctx, &wp->base);
	// The scroll region is set to the whole screen and the cursor is put on the last row. The
	// linefeed then scrolls everything up one line. For example, with 24 rows the region is 0..23,
	// the cursor goes to row 23, and row 23 is left free for the message.
	unsigned sy = screen_height(&wp->base);
	screen_write_scrollregion(&ctx, 0, sy - 1);
	screen_write_cursormove(&ctx, 0, (int)sy - 1, false);
	screen_write_linefeed(&ctx, true, 8);
	// The message is clipped to the screen width, so it stays on one line.
	screen_write_print_limited(&ctx, (int)screen_width(&wp->base), &grid_default_cell, "%s",
		text.c_str());
	screen_write_stop(&ctx);
}

void pane_program_gone(window_pane *wp, bool notify)
{
	window *w = wp->win;
	// The read event and the descriptor are dropped first, so nothing is read from the pane again,
	// whether it stays or goes.
	wp->io_event.reset();
	if (wp->fd != -1) {
		close(wp->fd);
		wp->fd = -1;
	}
	long long remain = options_number(wp->oo, "remain-on-exit");
	bool clean = (wp->flags & pane_flag_status_ready) && WIFEXITED(wp->status) &&
		WEXITSTATUS(wp->status) == 0;
	// With remain-on-exit 1 the pane is always kept; with 2 it is kept only when the exit was not
	// clean. For example, with 2, exit status 1 keeps the pane while exit status 0 removes it. An
	// exit status not yet known counts as not clean.
	if (remain == 1 || (remain == 2 && !clean)) {
		// The pane is kept but nothing is drawn until its exit status is known. The drawn flag
		// then makes sure the message and event happen once, however often this is called.
		if (!(wp->flags & pane_flag_status_ready))
			return;
		if (wp->flags & pane_flag_status_drawn)
			return;
		wp->flags |= pane_flag_status_drawn;
		gettimeofday(&wp->died_at, nullptr);
		if (notify)
			raise_pane_event("pane-died", wp);
		draw_dead_message(wp);
		// A dead pane shows no cursor.
		wp->base.mode &= ~MODE_CURSOR;
		wp->flags |= pane_flag_redraw;
		return;
	}
	if (notify)
		raise_pane_event("pane-exited", wp);
	// Removal goes unzoom first, then clients, layout and window in that order. A window left with
	// no panes is killed with renumbering.
	unzoom_window(w);
	client_forget_pane(wp);
	layout_remove_pane(wp);
	window_drop_pane(w, wp);
	if (w->panes.empty())
		kill_window(w, true);
	else
		redraw_window(w);
}

void kill_pane(window_pane *wp)
{
	window *w = wp->win;
	// The last pane takes its window with it.
	if (w->panes.size() == 1) {
		kill_window(w, true);
		recalculate_all_sizes();
		return;
	}
	unzoom_window(w);
	client_forget_pane(wp);
	layout_remove_pane(wp);
	window_drop_pane(w, wp);
	redraw_window(w);
}

void kill_window(window *w, bool renumber)
{
	// An extra reference keeps the window alive while every session link to it is removed.
	window_add_ref(w, __func__);
	for (;;) {
		session *s = nullptr;
		// Each pass looks again for the first link held by a live session, because the previous
		// pass changed the links.
		for (winlink *wl : w->links) {
			if (!wl->s->destroyed) {
				s = wl->s;
				break;
			}
		}
		if (s == nullptr)
			break;
		unzoom_window(w);
		bool only = true;
		// `only` stays true when every winlink of the session shows this window. That session
		// would be left empty, so its whole group is destroyed instead.
		for (auto &[idx, wl] : s->windows) {
			if (wl->win != w)
				only = false;
		}
		if (only) {
			server_destroy_session_group(s);
			continue;
		}
		// Every winlink of this session that shows the window is detached, not just the first one.
		while (winlink *wl = winlink_showing(s->windows, w))
			session_detach(s, wl);
		redraw_session_group(s);
		if (renumber)
			renumber_session(s);
	}
	window_remove_ref(w, __func__);
	recalculate_all_sizes();
}

void unzoom_window(window *w)
{
	// A return of 0 from window_zoom_off means the window was zoomed and now is not; only then is
	// a redraw requested.
	if (window_zoom_off(w) == 0) {
		redraw_window(w);
		status_redraw_window(w);
	}
}

void unlink_window(session *s, winlink *wl)
{
	// Unlinking a session's last window destroys the whole group rather than leaving an empty
	// session.
	bool last = s->windows.size() == 1;
	if (last) {
		server_destroy_session_group(s);
		return;
	}
	session_detach(s, wl);
	redraw_session_group(s);
}

static session *replacement_session(session *s, long long mode)
{
	// Mode 1 means no replacement, so clients leave. Mode 2 only considers sessions with no
	// attached clients; any other mode considers every live session other than s.
	if (mode == 1)
		return nullptr;
	session *best = nullptr;
	for (auto &[name, other] : sessions) {
		if (other == s || other->destroyed)
			continue;
		if (mode == 2 && other->attached != 0)
			continue;
		// timercmp with < keeps the smallest activity_at. For example, sessions with activity at
		// 100 and 200 yield the one at 100.
		if (best == nullptr || timercmp(&other->activity_at, &best->activity_at, <))
			best = other;
	}
	return best;
}

void evacuate_session(session *s)
{
	session *to = replacement_session(s, options_number(s->oo, "detach-on-destroy"));
	std::vector<client *> all;
	for (auto &c : clients)
		all.push_back(c.get());
	for (client *c : all) {
		if (c->session != s)
			continue;
		if (to != nullptr)
			client_switch_session(c, to);
		else {
			// With no replacement session the client is cut loose and marked to exit.
			c->session = nullptr;
			c->flags |= client_flag_exit_pending;
		}
	}
	recount_attached();
	recalculate_all_sizes();
}

void server_destroy_session_group(session *s)
{
	session_group *sg = group_of_session(s);
	if (sg == nullptr) {
		evacuate_session(s);
		session_destroy(s, true, __func__);
		socket_mode_update();
		return;
	}
	// The members are copied out of the group before the loop destroys the group's own sessions.
	std::vector<session *> members(sg->sessions.begin(), sg->sessions.end());
	for (session *member : members) {
		evacuate_session(member);
		session_destroy(member, true, __func__);
	}
	socket_mode_update();
}

// Whether the lock command's program can be run: its first word found as a
// path or in PATH. A command using the shell's own syntax is left to it.
static bool lock_program_exists(const std::string &cmd, std::string *program)
{
	// A blank command yields false with an empty program. Otherwise the first word is the program:
	// "  vlock -a" gives "vlock".
	size_t start = cmd.find_first_not_of(" \t");
	if (start == std::string::npos)
		return false;
	size_t end = cmd.find_first_of(" \t", start);
	*program = cmd.substr(start, end == std::string::npos ? std::string::npos : end - start);
	// Quoting, variables or other shell syntax in the first word make a lookup pointless, so it is
	// accepted unchecked.
	if (program->find_first_of("\"'$`\\;&|<>(){}=*?[~") != std::string::npos)
		return true;
	if (program->find('/') != std::string::npos)
		return access(program->c_str(), X_OK) == 0;
	const char *path = getenv("PATH");
	std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
	// Using <= lets a trailing colon yield a final empty entry. Empty entries mean the current
	// directory, so "/bin:" checks /bin/vlock and then ./vlock.
	for (size_t at = 0; at <= dirs.size();) {
		size_t colon = dirs.find(':', at);
		if (colon == std::string::npos)
			colon = dirs.size();
		std::string dir = dirs.substr(at, colon - at);
		std::string file = (dir.empty() ? std::string(".") : dir) + "/" + *program;
		if (access(file.c_str(), X_OK) == 0)
			return true;
		at = colon + 1;
	}
	return false;
}

void lock_client(client *c)
{
	// Control clients are never locked, and a suspended client is not locked twice.
	if (c->flags & (client_flag_control | client_flag_suspended))
		return;
	if (c->session == nullptr)
		return;
	const std::string &cmd = options_text(c->session->oo, "lock-command");
	// The command plus its terminating NUL must fit in one message payload, or the client is not
	// locked.
	if (cmd.empty() || cmd.size() + 1 > msg_max_payload)
		return;
	std::string program;
	if (!lock_program_exists(cmd, &program)) {
		// Locking would silently do nothing: say why instead.
		status_message_show(c, -1, false, false,
			string_printf("lock-command not found: %s", program.c_str()).c_str());
		return;
	}
	// The client's terminal is stopped and the client marked suspended before MSG_LOCK is sent.
	// The attached counts are then recounted.
	client_terminal_stop(c);
	c->flags |= client_flag_suspended;
	peer_send_message(c->connection, MSG_LOCK, -1, cmd.c_str(), cmd.size() + 1);
	recount_attached();
}

void lock_session_clients(session *s)
{
	for (auto &c : clients) {
		if (c->session == s)
			lock_client(c.get());
	}
}

void lock_all_clients()
{
	for (auto &c : clients) {
		if (c->session != nullptr)
			lock_client(c.get());
	}
}
