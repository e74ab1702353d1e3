// Zooming: one pane fills its window while the real layout is kept aside.
#include "base/log.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/window.h"

int
window_zoom_on(window_pane *wp)
{
	window *w = wp->win;
	// Fails with -1 when the window is already zoomed or holds a single pane, so a second zoom
	// never overwrites the layout that was set aside.
	if ((w->flags & window_state_zoomed) || window_pane_total(w) == 1)
		return -1;
	if (w->active != wp)
		window_set_active_pane(w, wp, true);
	// Each pane's cell and the whole tree are moved aside untouched, and window_zoom_off puts them
	// back, so the two must always be saved and restored together.
	for (auto &p : w->panes) {
		p->unzoomed_cell = p->layout_node;
		p->layout_node = nullptr;
	}
	w->unzoomed_tree = std::move(w->layout_tree);
	layout_single_pane(w, wp);
	w->flags |= window_state_zoomed;
	raise_window_event("window-layout-changed", w);
	return 0;
}

int
window_zoom_off(window *w)
{
	if (!(w->flags & window_state_zoomed))
		return -1;
	// The zoomed single-pane layout is dropped before the saved tree and cells return; then cells
	// are placed and their sizes applied to the panes.
	w->flags &= ~window_state_zoomed;
	layout_discard(w);
	w->layout_tree = std::move(w->unzoomed_tree);
	for (auto &p : w->panes) {
		p->layout_node = p->unzoomed_cell;
		p->unzoomed_cell = nullptr;
	}
	layout_place_cells(w);
	layout_apply_to_panes(w, nullptr);
	raise_window_event("window-layout-changed", w);
	return 0;
}

bool
window_push_zoom(window *w, bool always, bool flag)
{
	log_line("%s: @%u %d", __func__, w->id, flag ? 1 : 0);
	// Records whether window_pop_zoom should zoom again later; the return value is true only when
	// a zoom was actually undone here.
	if (flag && (always || (w->flags & window_state_zoomed)))
		w->flags |= window_state_was_zoomed;
	else
		w->flags &= ~window_state_was_zoomed;
	return window_zoom_off(w) == 0;
}

bool
window_pop_zoom(window *w)
{
	log_line("%s: @%u %d", __func__, w->id, (w->flags & window_state_was_zoomed) ? 1 : 0);
	if ((w->flags & window_state_was_zoomed) && w->active != nullptr)
		return window_zoom_on(w->active) == 0;
	return false;
}
