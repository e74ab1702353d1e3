// Redraw requests and the marked pane. Requests only set flags on the
// clients that show what changed; the process layer draws them after the
// loop pass.
#include "model/redraw.h"

#include <vector>

#include "model/client.h"
#include "model/session.h"
#include "model/window.h"

static void
mark_session(session *s, uint64_t flags)
{
	// Every client attached to s is marked, whatever window it is looking at.
	for (auto &c : model().clients) {
		if (c->session == s)
			c->flags |= flags;
	}
}

static bool
client_shows_window(const client *c, const window *w)
{
	// Only the window the client currently shows counts here, unlike status_redraw_window, which
	// asks session_shows_window.
	return c->session != nullptr && c->session->current_winlink != nullptr &&
	    c->session->current_winlink->win == w;
}

void
redraw_client(client *c)
{
	c->flags |= client_flags_redraw_all;
}

void
status_redraw_client(client *c)
{
	c->flags |= client_flag_redraw_status;
}

void
redraw_session(session *s)
{
	mark_session(s, client_flags_redraw_all);
}

void
redraw_session_group(session *s)
{
	for (session *member : session_group_members(s))
		redraw_session(member);
}

void
status_redraw_session(session *s)
{
	mark_session(s, client_flag_redraw_status);
}

void
status_redraw_session_group(session *s)
{
	for (session *member : session_group_members(s))
		status_redraw_session(member);
}

void
redraw_window(window *w)
{
	for (auto &c : model().clients) {
		if (client_shows_window(c.get(), w))
			c->flags |= client_flags_redraw_all;
	}
}

void
redraw_window_borders(window *w)
{
	for (auto &c : model().clients) {
		if (client_shows_window(c.get(), w))
			c->flags |= client_flag_redraw_borders;
	}
}

void
status_redraw_window(window *w)
{
	for (auto &c : model().clients) {
		// Any client whose session session_shows_window reports for w gets a status redraw, not
		// only clients with w current.
		if (c->session != nullptr && session_shows_window(c->session, w))
			c->flags |= client_flag_redraw_status;
	}
}

// The mark is kept as ids and a winlink index and resolved again by mark_get each time it is used.
struct server_mark {
	bool set = false;
	uint32_t session_id = 0;
	int winlink_idx = 0;
	uint32_t window_id = 0;
	uint32_t pane_id = 0;
};

static server_mark marked_target;

void
mark_set(session *s, winlink *wl, window_pane *wp)
{
	// The window id is kept so the mark is dropped if that winlink index later holds another
	// window.
	marked_target = { true, s->id, wl->idx, wl->win->id, wp->id };
}

void
mark_clear()
{
	marked_target = {};
}

bool
mark_get(session **s, winlink **wl, window_pane **wp)
{
	if (!marked_target.set)
		return false;
	session *ms = session_by_id(marked_target.session_id);
	winlink *mwl = ms != nullptr ? winlink_at(ms->windows, marked_target.winlink_idx) : nullptr;
	window_pane *mwp = pane_by_id(marked_target.pane_id);
	// Any missing piece, a different window at the index, or a pane no longer in that window
	// invalidates the mark, and it is cleared.
	if (mwl == nullptr || mwl->win->id != marked_target.window_id || mwp == nullptr ||
	    !window_contains_pane(mwl->win, mwp)) {
		mark_clear();
		return false;
	}
	*s = ms;
	*wl = mwl;
	*wp = mwp;
	return true;
}

bool
mark_is_valid()
{
	session *s;
	winlink *wl;
	window_pane *wp;
	// Checking may clear a stale mark as a side effect.
	return mark_get(&s, &wl, &wp);
}

bool
mark_matches(session *s, winlink *wl, window_pane *wp)
{
	session *ms;
	winlink *mwl;
	window_pane *mwp;
	if (!mark_get(&ms, &mwl, &mwp))
		return false;
	// Pointers are compared only after the mark has been resolved and found valid.
	return ms == s && mwl == wl && mwp == wp;
}
