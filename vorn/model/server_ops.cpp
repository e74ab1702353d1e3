// Server-wide operations on the object model.
#include "model/server_ops.h"

#include <vector>

#include "model/client.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"

// Null until server_ops_set_host runs, and each use checks both the table and the member it calls.
static const server_ops_host *host;

void
server_ops_set_host(const server_ops_host *ops)
{
	host = ops;
}

void
recount_attached()
{
	// Counts are rebuilt from zero. A client counts toward its session only when it has one and is
	// not flagged unattached.
	for (auto &[name, s] : model().sessions)
		s->attached = 0;
	for (auto &c : model().clients) {
		if (c->session != nullptr && !(c->flags & client_flags_unattached))
			c->session->attached++;
	}
}

int
link_window(session *src, winlink *srcwl, session *dst, int dstidx, bool killflag, bool selectflag,
    std::string *cause)
{
	session_group *sg = group_of_session(src);
	// Members of one group share their window list through group_copy_from, so linking between two
	// different members is refused. Linking within one session is still allowed.
	if (src != dst && sg != nullptr && sg == group_of_session(dst)) {
		*cause = "sessions are grouped";
		return -1;
	}

	bool was_current = false;
	// -1 becomes -1 - base-index, which winlink_insert reads as a search for a free index starting
	// at base-index. For example, base-index 1 gives -2, so the search starts at 1.
	if (dstidx == -1)
		dstidx = -1 - static_cast<int>(options_number(dst->oo, "base-index"));
	else {
		winlink *old = winlink_at(dst->windows, dstidx);
		if (old != nullptr) {
			if (old->win == srcwl->win) {
				*cause = "same index: " + std::to_string(dstidx);
				return -1;
			}
			// Without killflag an occupied index stays, and session_link_window later refuses it
			// with "index in use".
			if (killflag) {
				raise_session_window_event("window-unlinked", dst, old->win);
				winlink_clear_alerts(old);
				recent_remove(dst->recent_winlinks, old);
				// Remembered so that the new link takes the killed link's place as current.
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
	if (was_current || selectflag)
		session_make_current(dst, wl);
	redraw_session_group(dst);
	return 0;
}

void
renumber_session(session *s)
{
	if (!options_number(s->oo, "renumber-windows"))
		return;
	// Every member is compacted because members of a group must keep the same indexes.
	for (session *member : session_group_members(s))
		session_compact_indexes(member);
}

void
server_check_unattached()
{
	// Doomed sessions are collected first because session_destroy erases from model().sessions
	// while the loop would still be walking it.
	std::vector<session *> doomed;
	for (auto &[name, s] : model().sessions) {
		if (s->attached == 0 && options_number(s->oo, "destroy-unattached"))
			doomed.push_back(s.get());
	}
	for (session *s : doomed)
		session_destroy(s, true, "server_check_unattached");
}

void
renumber_all_sessions()
{
	std::vector<session *> all;
	for (auto &[name, s] : model().sessions)
		all.push_back(s.get());
	for (session *s : all)
		renumber_session(s);
}

void
kill_pane(window_pane *wp)
{
	window *w = wp->win;
	// A window's last pane takes the whole window with it, through kill_window.
	if (w->panes.size() == 1) {
		kill_window(w, true);
		recalculate_all_sizes();
		return;
	}
	// The window is unzoomed before its layout loses the pane.
	unzoom_window(w);
	client_forget_pane(wp);
	layout_remove_pane(wp);
	window_drop_pane(w, wp);
	redraw_window(w);
}

void
kill_window(window *w, bool renumber)
{
	// The extra reference keeps w alive while its winlinks and sessions go; it is dropped at the
	// end.
	window_ref(w, __func__);
	// Each pass takes one live session still linking w. Links vanish as sessions detach w or are
	// destroyed, and the loop ends when no live session links it.
	for (;;) {
		session *s = nullptr;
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
		for (auto &[idx, wl] : s->windows) {
			if (wl->win != w)
				only = false;
		}
		// When every window of s is w, detaching would empty s, so the whole group is destroyed
		// instead.
		if (only) {
			server_destroy_session_group(s);
			continue;
		}
		// All links of w in s go, because one window can sit at several indexes.
		while (winlink *wl = winlink_showing(s->windows, w))
			session_detach(s, wl);
		redraw_session_group(s);
		if (renumber)
			renumber_session(s);
	}
	window_unref(w, __func__);
	recalculate_all_sizes();
}

void
unzoom_window(window *w)
{
	// Redraw and status update happen only when window_zoom_off returns 0.
	if (window_zoom_off(w) == 0) {
		redraw_window(w);
		if (host != nullptr && host->window_status_changed != nullptr)
			host->window_status_changed(w);
	}
}

void
unlink_window(session *s, winlink *wl)
{
	// Removing the last window would empty the session, so its whole group is destroyed instead.
	bool last = s->windows.size() == 1;
	if (last) {
		server_destroy_session_group(s);
		return;
	}
	session_detach(s, wl);
	redraw_session_group(s);
}

static session *
replacement_session(session *s, long long mode)
{
	// A detach-on-destroy value of 1 means no replacement. A value of 2 only considers sessions
	// with no attached clients. Any other value considers every live session.
	if (mode == 1)
		return nullptr;
	session *best = nullptr;
	for (auto &[name, other] : model().sessions) {
		if (other.get() == s || other->destroyed)
			continue;
		if (mode == 2 && other->attached != 0)
			continue;
		// timercmp with < keeps the candidate with the earliest activity_at.
		if (best == nullptr || timercmp(&other->activity_at, &best->activity_at, <))
			best = other.get();
	}
	return best;
}

void
evacuate_session(session *s)
{
	session *to = replacement_session(s, options_number(s->oo, "detach-on-destroy"));
	std::vector<client *> all;
	for (auto &c : model().clients)
		all.push_back(c.get());
	for (client *c : all) {
		if (c->session != s)
			continue;
		if (to != nullptr && host != nullptr && host->switch_session != nullptr)
			host->switch_session(c, to);
		else {
			// Without a replacement session or a host hook, the client loses its session and is
			// flagged to exit.
			c->session = nullptr;
			c->flags |= client_flag_exit_pending;
		}
	}
	// Counts are rebuilt after the moves, so the sizes recalculated next see the new attachments.
	recount_attached();
	recalculate_all_sizes();
}

static void
attached_changed()
{
	if (host != nullptr && host->attached_changed != nullptr)
		host->attached_changed();
}

void
server_destroy_session_group(session *s)
{
	session_group *sg = group_of_session(s);
	if (sg == nullptr) {
		evacuate_session(s);
		session_destroy(s, true, __func__);
		attached_changed();
		return;
	}
	// Members are copied first, because session_destroy removes each one from sg->sessions and
	// erases the group when the last one leaves.
	std::vector<session *> members(sg->sessions.begin(), sg->sessions.end());
	for (session *member : members) {
		evacuate_session(member);
		session_destroy(member, true, __func__);
	}
	// The host is told once, after every member is gone.
	attached_changed();
}

void
lock_client(client *c)
{
	if (host != nullptr && host->lock_client != nullptr)
		host->lock_client(c);
}

void
lock_session_clients(session *s)
{
	for (auto &c : model().clients) {
		if (c->session == s)
			lock_client(c.get());
	}
}

void
lock_all_clients()
{
	for (auto &c : model().clients) {
		// Clients without a session have nothing to lock and are skipped.
		if (c->session != nullptr)
			lock_client(c.get());
	}
}
