// Window sizes from the clients that look at them.
#include "model/resize.h"

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/session.h"
#include "model/window.h"

// Terminal-size and view-offset hooks installed from outside this file; with none, the defaults
// below apply.
static const resize_client_ops *client_ops;

const resize_client_ops *
resize_set_client_ops(const resize_client_ops *ops)
{
	const resize_client_ops *old = client_ops;
	client_ops = ops;
	// The old hooks are returned so a caller can put them back.
	return old;
}

void
client_terminal_size(const client *c, uint32_t *sx, uint32_t *sy, uint32_t *xp, uint32_t *yp)
{
	*sx = 80;
	*sy = 24;
	*xp = *yp = 0;
	// A hook overrides the 80x24, no-pixel default; without one every client counts as 80x24.
	if (client_ops != nullptr && client_ops->terminal_size != nullptr)
		client_ops->terminal_size(c, sx, sy, xp, yp);
}

void
update_view_offsets(window *w)
{
	if (client_ops != nullptr && client_ops->update_view_offsets != nullptr)
		client_ops->update_view_offsets(w);
}

static bool
client_attached(const client *c)
{
	return c->session != nullptr && !(c->flags & client_flags_unattached);
}

// Status lines the client's terminal gives up to the status line.
static uint32_t
status_lines(const client *c)
{
	// Control clients and clients with the status line hidden lose no rows; a client without a
	// session uses the global status option.
	if (c->flags & (client_flag_control | client_flag_status_hidden))
		return 0;
	if (c->session == nullptr)
		return (uint32_t)options_number(global_session_options, "status");
	return c->session->status_rows;
}

// The terminal size less the status lines.
static void
client_usable_size(const client *c, uint32_t *sx, uint32_t *sy, uint32_t *xp, uint32_t *yp)
{
	client_terminal_size(c, sx, sy, xp, yp);
	// Never below one row: a 3-row terminal with 2 status lines leaves 1, and a 1-row terminal
	// with 1 status line also gives 1.
	uint32_t lines = status_lines(c);
	*sy = *sy > lines ? *sy - lines : 1;
}

bool
client_size_ignored(const client *c)
{
	// An ignore-size client is ignored only while some other attached client lacks the flag, so
	// when every attached client has it they all count.
	if (!client_attached(c))
		return true;
	if (c->flags & client_flag_ignore_size) {
		for (auto &other : model().clients) {
			if (other.get() != c && client_attached(other.get()) &&
			    !(other->flags & client_flag_ignore_size))
				return true;
		}
	}
	// A control client counts only once it has set a client or window size.
	if ((c->flags & client_flag_control) &&
	    !(c->flags & (client_flag_size_set | client_flag_window_size_set)))
		return true;
	return false;
}

// Whether a client takes no part in the size of w (or of a window of s).
using skip_rule = bool (*)(client *loop, int type, bool current, session *s, window *w);

static bool
clients_calculate_size(int type, bool current, client *c, session *s, window *w, skip_rule skip,
    uint32_t *sx, uint32_t *sy, uint32_t *xp, uint32_t *yp)
{
	uint32_t cx, cy, cxp = 0, cyp = 0;
	uint32_t start;

	// Manual windows take their stored size with start 0, so the result is always returned, even a
	// 0 stored size.
	if (type == WINDOW_SIZE_MANUAL) {
		if (w == nullptr)
			return false;
		cx = w->manual_width;
		cy = w->manual_height;
		log_line("%s: manual size %ux%u", __func__, cx, cy);
		start = 0;
	} else {
		// start is the sentinel: 0 for largest (max grows from it) and UINT32_MAX for smallest and
		// latest (min shrinks from it); a value left at start means no client gave a size.
		start = type == WINDOW_SIZE_LARGEST ? 0 : UINT32_MAX;
		cx = cy = start;

		unsigned seeing = 0;
		// When more than one unignored client sees w, only w->latest counts; with one or none,
		// every client that is not skipped counts. This count applies no skip rule and does not
		// leave out c.
		if (type == WINDOW_SIZE_LATEST && w != nullptr) {
			for (auto &loop : model().clients) {
				if (!client_size_ignored(loop.get()) &&
				    session_shows_window(loop->session, w))
					seeing++;
			}
		}
		for (auto &owned : model().clients) {
			client *loop = owned.get();
			// c is the client the caller leaves out.
			if (loop == c)
				continue;
			if (client_size_ignored(loop)) {
				log_line("%s: ignoring %s (1)", __func__, loop->name.c_str());
				continue;
			}
			if (skip != nullptr && skip(loop, type, current, s, w)) {
				log_line("%s: skipping %s (1)", __func__, loop->name.c_str());
				continue;
			}
			if (type == WINDOW_SIZE_LATEST && seeing > 1 && loop != w->latest) {
				log_line("%s: %s is not latest", __func__, loop->name.c_str());
				continue;
			}
			uint32_t lx, ly, lxp, lyp;
			client_usable_size(loop, &lx, &ly, &lxp, &lyp);
			// A control client's size for this window replaces its terminal size when both
			// dimensions are nonzero.
			client_window *cw = w != nullptr && (loop->flags & client_flag_control)
			    ? client_window_find(loop, w->id)
			    : nullptr;
			if (cw != nullptr && cw->sx != 0 && cw->sy != 0) {
				lx = cw->sx;
				ly = cw->sy;
			}
			if (type == WINDOW_SIZE_LARGEST) {
				cx = std::max(cx, lx);
				cy = std::max(cy, ly);
			} else {
				cx = std::min(cx, lx);
				cy = std::min(cy, ly);
			}
			// Pixel sizes always take the largest, whatever the window-size type.
			cxp = std::max(cxp, lxp);
			cyp = std::max(cyp, lyp);
			log_line("%s: after %s (%ux%u), size is %ux%u", __func__,
			    loop->name.c_str(), lx, ly, cx, cy);
		}
	}

	// Sizes control clients set for this window can only make it smaller.
	if (w != nullptr) {
		for (auto &loop : model().clients) {
			if (!(loop->flags & client_flag_control) ||
			    !(loop->flags & client_flag_window_size_set))
				continue;
			client_window *cw = client_window_find(loop.get(), w->id);
			if (cw == nullptr || cw->sx == 0 || cw->sy == 0)
				continue;
			log_line("%s: %s size for @%u is %ux%u", __func__, loop->name.c_str(),
			    w->id, cw->sx, cw->sy);
			// A value still at start is replaced outright: for largest with no other client, width
			// 0 becomes a control client's 90; with clients 120 and 100 wide and a control size of
			// 90, the result is 90.
			if (cx == start || cw->sx < cx)
				cx = cw->sx;
			if (cy == start || cw->sy < cy)
				cy = cw->sy;
		}
	}

	switch (type) {
	case WINDOW_SIZE_LARGEST:
		log_line("%s: type is largest", __func__);
		break;
	case WINDOW_SIZE_SMALLEST:
		log_line("%s: type is smallest", __func__);
		break;
	case WINDOW_SIZE_MANUAL:
		log_line("%s: type is manual", __func__);
		break;
	default:
		log_line("%s: type is latest", __func__);
		break;
	}
	// Without any client giving a width and height the caller must fall back to another size.
	if (type != WINDOW_SIZE_MANUAL && (cx == start || cy == start))
		return false;
	*sx = cx;
	*sy = cy;
	*xp = cxp;
	*yp = cyp;
	return true;
}

// Only the session's own clients count: a session nobody is attached to
// keeps the size it was made with (default-size, new-session -x and -y)
// until a client attaches, whatever size other sessions' clients have.
static bool
default_size_skip(client *loop, int, bool, session *s, window *w)
{
	// A client from another session, or one whose session does not show w, is skipped.
	if (loop->session != s)
		return true;
	return w != nullptr && !session_shows_window(loop->session, w);
}

void
default_window_size(client *c, session *s, window *w, uint32_t *sx, uint32_t *sy,
    uint32_t *x_pixels, uint32_t *y_pixels, int type)
{
	// -1 means the window-size option decides.
	if (type == -1)
		type = (int)options_number(global_window_options, "window-size");
	bool found = false;
	// For latest with a usable client, that client's own size is taken and no others are
	// consulted.
	if (type == WINDOW_SIZE_LATEST && c != nullptr && !client_size_ignored(c)) {
		client_usable_size(c, sx, sy, x_pixels, y_pixels);
		log_line("%s: using %ux%u from %s", __func__, *sx, *sy, c->name.c_str());
		found = true;
	}
	if (!found) {
		// A control client is not left out: with c null it takes part like any other client.
		if (c != nullptr && (c->flags & client_flag_control))
			c = nullptr;
		found = clients_calculate_size(
		    type, false, c, s, w, default_size_skip, sx, sy, x_pixels, y_pixels);
	}
	if (!found) {
		options *oo = s != nullptr ? s->oo : global_session_options;
		const std::string &value = options_text(oo, "default-size");
		unsigned dx, dy;
		char tail;
		// sscanf returns 2 only for exactly "WxH": "120x40" gives 120x40, while "120x40x" also
		// fills tail, returns 3 and gives 80x24; the result is then clamped to the window limits.
		if (sscanf(value.c_str(), "%ux%u%c", &dx, &dy, &tail) == 2) {
			*sx = dx;
			*sy = dy;
		} else {
			*sx = 80;
			*sy = 24;
		}
		*x_pixels = *y_pixels = 0;
		log_line("%s: using %ux%u from default-size", __func__, *sx, *sy);
	}
	*sx = std::clamp(*sx, window_minimum_size, window_maximum_size);
	*sy = std::clamp(*sy, window_minimum_size, window_maximum_size);
	log_line("%s: resulting size is %ux%u", __func__, *sx, *sy);
}

static bool
recalculate_skip(client *loop, int, bool current, session *, window *w)
{
	// With aggressive-resize only clients whose current window is w count; otherwise any client
	// whose session shows w.
	if (current)
		return loop->session->current_winlink == nullptr ||
		    loop->session->current_winlink->win != w;
	return !session_shows_window(loop->session, w);
}

// While set, recalculation only updates view offsets and no window changes size.
bool window_sizes_held;

void
recalculate_size(window *w, bool now)
{
	// A window without an active pane is left alone.
	if (w->active == nullptr)
		return;
	if (window_sizes_held) {
		update_view_offsets(w);
		return;
	}
	log_line("%s: @%u is %ux%u", __func__, w->id, w->sx, w->sy);

	int type = (int)options_number(w->oo, "window-size");
	bool current = options_number(w->oo, "aggressive-resize") != 0;
	uint32_t sx, sy, xp, yp;
	bool changed = clients_calculate_size(
	    type, current, nullptr, nullptr, w, recalculate_skip, &sx, &sy, &xp, &yp);
	if (changed) {
		sx = std::clamp(sx, window_minimum_size, window_maximum_size);
		sy = std::clamp(sy, window_minimum_size, window_maximum_size);
		// A new size is compared with a pending one if there is one, else with the current size,
		// so repeating the same size does nothing unless now forces it.
		if (w->flags & window_state_resize_pending) {
			if (!now && sx == w->pending_width && sy == w->pending_height)
				changed = false;
		} else if (!now && sx == w->sx && sy == w->sy)
			changed = false;
	}
	if (!changed) {
		log_line("%s: @%u no size change", __func__, w->id);
		update_view_offsets(w);
		return;
	}
	log_line("%s: @%u new size %ux%u", __func__, w->id, sx, sy);
	// Manual sizes and forced recalculation resize at once; otherwise the size waits for
	// resize_apply_pending.
	if (now || type == WINDOW_SIZE_MANUAL)
		resize_window(w, sx, sy, (int)xp, (int)yp);
	else {
		w->pending_width = sx;
		w->pending_height = sy;
		w->pending_x_pixels = xp;
		w->pending_y_pixels = yp;
		w->flags |= window_state_resize_pending;
	}
	update_view_offsets(w);
}

void
resize_apply_pending(window *w)
{
	if (!(w->flags & window_state_resize_pending))
		return;
	resize_window(w, w->pending_width, w->pending_height, (int)w->pending_x_pixels,
	    (int)w->pending_y_pixels);
}

void
recalculate_all_sizes_now(bool now)
{
	for (auto &[name, s] : model().sessions) {
		// Attached counts are rebuilt from zero on every call.
		s->attached = 0;
		session_update_status_cache(s.get());
	}
	for (auto &c : model().clients) {
		if (client_attached(c.get()))
			c->session->attached++;
	}
	for (auto &c : model().clients) {
		if (client_size_ignored(c.get()))
			continue;
		uint32_t sx, sy, xp, yp;
		client_terminal_size(c.get(), &sx, &sy, &xp, &yp);
		// Clients that are not ignored have a session here. The status line is hidden when the
		// terminal has no more rows than it needs: a 2-row terminal with 2 status rows hides it.
		if (sy <= c->session->status_rows || (c->flags & client_flag_control))
			c->flags |= client_flag_status_hidden;
		else
			c->flags &= ~client_flag_status_hidden;
	}
	// Resizing never adds or removes windows, but collect them first anyway.
	std::vector<window *> all;
	for (auto &[id, w] : model().windows)
		all.push_back(w.get());
	for (window *w : all)
		recalculate_size(w, now);
}

void
recalculate_all_sizes()
{
	recalculate_all_sizes_now(false);
}

void
resize_window(window *w, uint32_t sx, uint32_t sy, int x_pixels, int y_pixels)
{
	// Clamped again because callers may pass sizes that never went through the calculation.
	sx = std::clamp(sx, window_minimum_size, window_maximum_size);
	sy = std::clamp(sy, window_minimum_size, window_maximum_size);

	bool zoomed = (w->flags & window_state_zoomed) != 0;
	// Zoom is turned off so the whole layout is fitted, then turned back on for the active pane.
	if (zoomed)
		window_zoom_off(w);
	layout_fit_window(w, sx, sy);
	uint32_t lx = w->layout_tree != nullptr ? w->layout_tree->sx : sx;
	uint32_t ly = w->layout_tree != nullptr ? w->layout_tree->sy : sy;
	// If the layout ends larger than requested, the window takes the larger size in that
	// dimension.
	window_resize(w, std::max(sx, lx), std::max(sy, ly), x_pixels, y_pixels);
	log_line("%s: @%u resized to %ux%u; layout %ux%u", __func__, w->id, sx, sy, lx, ly);
	if (zoomed && w->active != nullptr)
		window_zoom_on(w->active);
	update_view_offsets(w);
	redraw_window(w);
	raise_window_event("window-layout-changed", w);
	raise_window_event("window-resized", w);
	// Cleared last, so resize_apply_pending does nothing until another size is stored.
	w->flags &= ~window_state_resize_pending;
}
