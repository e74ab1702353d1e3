// The mode stack of a pane.
#include "model/window_mode.h"

#include <algorithm>

#include "base/log.h"
#include "model/notify.h"
#include "model/redraw.h"
#include "model/window.h"

// The stack's front is its topmost entry; with no modes this returns null.
window_mode_entry *
pane_top_mode(window_pane *wp)
{
	if (wp->modes.empty())
		return nullptr;
	return wp->modes.front().get();
}

// The shown screen changed: redraw and tell.
static void
mode_changed(window_pane *wp)
{
	wp->flags |= pane_flag_redraw | pane_flag_changed;
	redraw_window_borders(wp->win);
	status_redraw_window(wp->win);
	raise_pane_event("pane-mode-changed", wp);
}

int
pane_push_mode(window_pane *wp, window_pane *swp, const window_mode *mode, find_state *fs, args *a)
{
	window_mode_entry *top = pane_top_mode(wp);
	// Already on top: nothing changes and no event is raised.
	if (top != nullptr && top->mode == mode)
		return 1;

	auto it = std::find_if(
	    wp->modes.begin(), wp->modes.end(), [mode](const auto &e) { return e->mode == mode; });
	// A mode already lower in the stack moves to the front with its screen and data kept, and init
	// is not run again.
	if (it != wp->modes.end()) {
		std::unique_ptr<window_mode_entry> entry = std::move(*it);
		wp->modes.erase(it);
		wp->modes.insert(wp->modes.begin(), std::move(entry));
	} else {
		auto entry = std::make_unique<window_mode_entry>();
		entry->wp = wp;
		entry->swp = swp;
		entry->mode = mode;
		window_mode_entry *e = entry.get();
		// The entry is on the stack before init runs, so pane_top_mode returns it during init.
		wp->modes.insert(wp->modes.begin(), std::move(entry));
		e->screen = mode->init(e, fs, a);
		// The shown pane is read by init alone and may go before the mode.
		e->swp = nullptr;
	}
	wp->screen = wp->modes.front()->screen;
	mode_changed(wp);
	return 0;
}

void
window_pane_reset_mode(window_pane *wp)
{
	if (wp->modes.empty())
		return;
	// The entry leaves the stack before free runs, so during free the top is the next entry.
	std::unique_ptr<window_mode_entry> top = std::move(wp->modes.front());
	wp->modes.erase(wp->modes.begin());
	if (top->mode->free != nullptr)
		top->mode->free(top.get());
	top.reset();

	window_mode_entry *next = pane_top_mode(wp);
	if (next != nullptr) {
		log_line("%s: next mode is %s", __func__, next->mode->name);
		wp->screen = next->screen;
		// The uncovered mode is given the pane's current size.
		if (next->mode->resize != nullptr)
			next->mode->resize(next, wp->sx, wp->sy);
	} else {
		log_line("%s: no next mode", __func__);
		// With no modes left, the pane shows its base screen again.
		wp->screen = &wp->base;
	}
	mode_changed(wp);
}

void
pane_pop_all_modes(window_pane *wp)
{
	// Each pop raises its own pane-mode-changed event.
	while (!wp->modes.empty())
		window_pane_reset_mode(wp);
}
