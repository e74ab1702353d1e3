// Mouse event questions asked by commands.
#include "model/mouse_target.h"

#include "base/log.h"
#include "model/session.h"
#include "model/window.h"

int
mouse_target_at(window_pane *wp, const mouse_report *m, uint32_t *xp, uint32_t *yp, bool last)
{
	// The report's x and y (or last_x and last_y when last is set) are shifted by the ox and oy
	// offsets before any test, so the bounds below compare against pane offsets in the same space.
	uint32_t x = (last ? m->last_x : m->x) + m->ox;
	uint32_t y = (last ? m->last_y : m->y) + m->oy;
	log_line("%s: x=%u, y=%u%s", __func__, x, y, last ? " (last)" : "");
	// When status_position is 0 and y is at or past status_rows, the status rows are taken off y;
	// for example y=5 with one status row becomes 4.
	if (m->status_position == 0 && y >= m->status_rows)
		y -= m->status_rows;
	// Both ranges are half-open, so x equal to x_offset + sx is already outside the pane.
	if (x < wp->x_offset || x >= wp->x_offset + wp->sx)
		return -1;
	if (y < wp->y_offset || y >= wp->y_offset + wp->sy)
		return -1;
	*xp = x - wp->x_offset;
	*yp = y - wp->y_offset;
	return 0;
}

winlink *
mouse_target_winlink(const mouse_report *m, session **sp)
{
	if (!m->valid || m->s == -1)
		return nullptr;
	session *s = session_by_id((uint32_t)m->s);
	if (s == nullptr)
		return nullptr;
	// A report with no window (w of -1) falls back to the session's current winlink.
	winlink *wl =
	    m->w == -1 ? s->current_winlink : winlink_showing_id(s->windows, (uint32_t)m->w);
	if (wl == nullptr)
		return nullptr;
	if (sp != nullptr)
		*sp = s;
	return wl;
}

window_pane *
mouse_target_pane(const mouse_report *m, session **sp, winlink **wlp)
{
	session *s;
	winlink *wl = mouse_target_winlink(m, &s);
	if (wl == nullptr || m->wp == -1)
		return nullptr;
	window_pane *wp = pane_by_id((uint32_t)m->wp);
	// The pane id must also belong to the winlink's window, so a live pane of another window gives
	// null.
	if (wp == nullptr || !window_contains_pane(wl->win, wp))
		return nullptr;
	if (sp != nullptr)
		*sp = s;
	if (wlp != nullptr)
		*wlp = wl;
	return wp;
}
