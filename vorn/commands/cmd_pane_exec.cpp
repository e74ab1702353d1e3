// Run operations of the commands that choose and move panes: select-pane,
// last-pane, swap-pane, rotate-window, break-pane, join-pane and move-pane.
#include "commands/cmd_pane_exec.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "commands/arguments.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "format/format.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/window.h"
#include "model/server_ops.h"
#include "terminal/tty_write.h"

// The default text printed by break-pane -P when no -F format is given.
static const char *const new_pane_template = "#{session_name}:#{window_index}.#{pane_index}";

// Points the item's current find state at the chosen pane, so later commands in the same queue act
// on it; items without one are left alone.
static void
set_current(queue_item *item, winlink *wl, window_pane *wp)
{
	find_state *cur = queue_item_current(item);
	if (cur != nullptr)
		cmd_find_from_winlink_pane(cur, wl, wp, 0);
}

// Borders and status lines of the pane's window, with the pane redrawn.
static void
redraw_pane_frame(window_pane *wp)
{
	// The pane is flagged first so that the border and status redraws that follow pick up its new
	// style.
	wp->flags |= pane_flag_redraw | pane_flag_style_changed;
	redraw_window_borders(wp->win);
	status_redraw_window(wp->win);
}

// The clients showing w redraw it: whole when it is bigger than their
// terminal, else only the borders; those whose session holds it redraw
// their status line.
static void
redraw_after_select(window *w)
{
	for (auto &cp : model().clients) {
		client *c = cp.get();
		// Control clients and clients with no session draw no window and are skipped.
		if (c->session == nullptr || (c->flags & client_flag_control))
			continue;
		if (c->session->current_winlink != nullptr &&
		    c->session->current_winlink->win == w) {
			// When the window is larger than the client's terminal the whole window is redrawn,
			// since borders alone would not be enough.
			if (tty_window_exceeds(c))
				c->flags |= client_flag_redraw_window;
			else
				c->flags |= client_flag_redraw_borders;
		}
		if (session_shows_window(c->session, w))
			c->flags |= client_flag_redraw_status;
	}
}

// on clears pane_flag_input_off and off sets it; the frame is redrawn either way to show the new
// state.
static void
set_input(window_pane *wp, bool on)
{
	if (on)
		wp->flags &= ~pane_flag_input_off;
	else
		wp->flags |= pane_flag_input_off;
	redraw_pane_frame(wp);
}

static exec_result
select_last(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	winlink *wl = target->wl;
	window *w = wl->win;
	window_pane *lastwp = w->last;
	// Without a remembered last pane, a window with exactly two panes uses the one that is not
	// active: panes [A, B] with B active gives A.
	if (lastwp == nullptr && w->panes.size() == 2) {
		lastwp = w->panes[0].get() == w->active ? w->panes[1].get() : w->panes[0].get();
	}
	if (lastwp == nullptr) {
		cmdq_error(item, "no last pane");
		return EXEC_ERROR;
	}
	// -e and -d only switch the last pane's input on or off; the active pane is not changed.
	if (args_flag_count(a, 'e'))
		set_input(lastwp, true);
	else if (args_flag_count(a, 'd'))
		set_input(lastwp, false);
	else {
		// window_push_zoom and window_pop_zoom bracket the change, and the window is redrawn
		// whenever either reports true.
		if (window_push_zoom(w, false, args_flag_count(a, 'Z') != 0))
			redraw_window(w);
		window_mark_style_switch(w, lastwp);
		// The current state is moved only when window_set_active_pane reports a change.
		if (window_set_active_pane(w, lastwp, true))
			set_current(item, wl, lastwp);
		if (window_pop_zoom(w))
			redraw_window(w);
		redraw_after_select(w);
	}
	return EXEC_DONE;
}

static exec_result
select_mark(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	// -m on a pane that is not visible does nothing.
	if (args_flag_count(a, 'm') && !pane_is_visible(target->wp))
		return EXEC_DONE;
	session *ms;
	winlink *mwl;
	window_pane *before = nullptr;
	// The previously marked pane is read before the mark changes so that both the old and the new
	// mark get redrawn.
	if (mark_get(&ms, &mwl, &before) == false)
		before = nullptr;
	// Marking the already marked pane again, or -M, clears the mark, so -m toggles.
	if (args_flag_count(a, 'M') || mark_matches(target->s, target->wl, target->wp))
		mark_clear();
	else
		mark_set(target->s, target->wl, target->wp);
	window_pane *after = nullptr;
	if (!mark_get(&ms, &mwl, &after))
		after = nullptr;
	if (before != nullptr)
		redraw_pane_frame(before);
	if (after != nullptr)
		redraw_pane_frame(after);
	return EXEC_DONE;
}

exec_result
cmd_select_pane_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	// last-pane and select-pane -l both end in select_last; -m and -M go to select_mark.
	if (cmd->entry == &cmd_last_pane_entry || args_flag_count(a, 'l'))
		return select_last(cmd, item);
	if (args_flag_count(a, 'm') || args_flag_count(a, 'M'))
		return select_mark(cmd, item);

	find_state *target = queue_item_target(item);
	client *c = queue_item_client(item);
	winlink *wl = target->wl;
	window *w = wl->win;
	window_pane *wp = target->wp;

	// -P sets both window-style and window-active-style on the pane, stopping at the first value
	// that fails.
	if (const char *style = args_flag_text(a, 'P')) {
		std::string cause;
		for (const char *name : { "window-style", "window-active-style" }) {
			if (!options_assign_text(wp->oo, options_definition_find(name), name, style,
			        false, &cause)) {
				cmdq_error(item, "%s", cause.c_str());
				return EXEC_ERROR;
			}
		}
		wp->flags |= pane_flag_redraw | pane_flag_style_changed;
	}
	// -g prints the pane's window-style and ends the command; since it follows -P, `-P style -g`
	// stores the style first and then prints it.
	if (args_flag_count(a, 'g')) {
		cmdq_print(item, "%s", options_text(wp->oo, "window-style").c_str());
		return EXEC_DONE;
	}
	// -P without -g ends here, after the styles are set.
	if (args_flag_text(a, 'P') != nullptr)
		return EXEC_DONE;

	window_pane *moved = wp;
	// Only the first of -L, -R, -U, -D is taken; with no neighbour in that direction the command
	// ends without error.
	if (args_flag_count(a, 'L'))
		moved = pane_left_of(wp);
	else if (args_flag_count(a, 'R'))
		moved = pane_right_of(wp);
	else if (args_flag_count(a, 'U'))
		moved = pane_above(wp);
	else if (args_flag_count(a, 'D'))
		moved = pane_below(wp);
	if (moved == nullptr)
		return EXEC_DONE;
	wp = moved;

	if (args_flag_count(a, 'e')) {
		set_input(wp, true);
		return EXEC_DONE;
	}
	if (args_flag_count(a, 'd')) {
		set_input(wp, false);
		return EXEC_DONE;
	}
	// -T stores the expanded title; the event and redraw happen only when screen_store_title
	// reports a change.
	if (const char *title = args_flag_text(a, 'T')) {
		std::string text = format_expand_for(title, item, c, target->s, wl, wp);
		if (screen_store_title(&wp->base, text.c_str())) {
			raise_pane_event("pane-title-changed", wp);
			redraw_pane_frame(wp);
		}
		return EXEC_DONE;
	}

	// A client with client_flag_active_pane keeps its own pane choice; its current pane counts
	// only when it lies in this window, else the window's active pane does.
	bool own = c != nullptr && (c->flags & client_flag_active_pane) && c->session != nullptr;
	window_pane *active = own ? client_current_pane(c) : w->active;
	if (own && active != nullptr && active->win != w)
		active = w->active;
	// Selecting the pane that is already active does nothing: no zoom change and no hook.
	if (wp == active)
		return EXEC_DONE;
	if (window_push_zoom(w, false, args_flag_count(a, 'Z') != 0))
		redraw_window(w);
	window_mark_style_switch(w, wp);
	if (own)
		client_choose_pane(c, wp);
	else
		window_set_active_pane(w, wp, true);
	set_current(item, wl, wp);
	find_state fs;
	cmd_find_from_winlink_pane(&fs, wl, wp, 0);
	// The after-select-pane hook gets a fresh find state for the newly selected pane, not the
	// command's original target.
	queue_insert_hook(target->s, item, &fs, "after-select-pane");
	if (window_pop_zoom(w))
		redraw_window(w);
	redraw_after_select(w);
	return EXEC_DONE;
}

// Exchanges two panes' places in their windows: list positions, cells,
// offsets, sizes and (across windows) windows and option parents.
static void
swap_places(window_pane *src, window_pane *dst)
{
	window *sw = src->win, *dw = dst->win;
	// Returns the window's list slot holding wp, so the two unique_ptrs can be swapped in place.
	auto find = [](window *w, window_pane *wp) {
		for (auto &p : w->panes) {
			if (p.get() == wp)
				return &p;
		}
		return static_cast<std::unique_ptr<window_pane> *>(nullptr);
	};
	// Swapping the owning slots exchanges the panes' list positions; this works within one window
	// and across two.
	std::swap(*find(sw, src), *find(dw, dst));
	src->win = dw;
	dst->win = sw;
	options_reparent(src->oo, dw->oo);
	options_reparent(dst->oo, sw->oo);
	// The layout cells are swapped and each cell's back pointer refreshed so it names its new
	// pane.
	std::swap(src->layout_node, dst->layout_node);
	if (src->layout_node != nullptr)
		src->layout_node->wp = src;
	if (dst->layout_node != nullptr)
		dst->layout_node->wp = dst;
	// src's geometry is saved before it is overwritten, then given to dst after src takes dst's
	// offsets and size.
	uint32_t sx = src->sx, sy = src->sy, xo = src->x_offset, yo = src->y_offset;
	src->x_offset = dst->x_offset;
	src->y_offset = dst->y_offset;
	window_pane_resize(src, dst->sx, dst->sy);
	dst->x_offset = xo;
	dst->y_offset = yo;
	window_pane_resize(dst, sx, sy);
	src->flags |= pane_flag_style_changed;
	dst->flags |= pane_flag_style_changed;
}

exec_result
cmd_swap_pane_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	window *dst_w = target->wl->win;
	window_pane *dst_wp = target->wp;
	window *src_w;
	window_pane *src_wp;
	// -D swaps with the next pane and -U with the previous one in the same window; otherwise the
	// source pane from -s is used.
	if (args_flag_count(a, 'D')) {
		src_w = dst_w;
		src_wp = pane_step_forward(dst_w, dst_wp, 1);
	} else if (args_flag_count(a, 'U')) {
		src_w = dst_w;
		src_wp = pane_step_back(dst_w, dst_wp, 1);
	} else {
		find_state *source = queue_item_source(item);
		src_w = source->wl->win;
		src_wp = source->wp;
	}
	bool zoom = args_flag_count(a, 'Z') != 0;
	// Zoom is pushed on both windows before the swap and popped on both at the end, even when no
	// swap happens.
	window_push_zoom(dst_w, false, zoom);
	if (src_w != dst_w)
		window_push_zoom(src_w, false, zoom);

	// A pane swapped with itself, or a missing neighbour, changes nothing.
	if (src_wp != dst_wp && src_wp != nullptr) {
		// The active panes are saved before the swap, because swap_places moves the panes between
		// windows.
		window_pane *src_active = src_w->active, *dst_active = dst_w->active;
		swap_places(src_wp, dst_wp);
		// Without -d focus follows: across windows each window makes the pane moved into it
		// active; within one window the target pane, now in the source's place, becomes active.
		if (!args_flag_count(a, 'd')) {
			if (src_w != dst_w) {
				window_set_active_pane(src_w, dst_wp, true);
				window_set_active_pane(dst_w, src_wp, true);
			} else {
				window_set_active_pane(dst_w, dst_wp, true);
			}
		} else {
			// With -d focus stays put: only a window whose active pane was swapped away takes the
			// incoming pane as active.
			if (src_active == src_wp)
				window_set_active_pane(src_w, dst_wp, true);
			if (dst_active == dst_wp)
				window_set_active_pane(dst_w, src_wp, true);
		}
		if (src_w != dst_w) {
			for (window *w : { src_w, dst_w }) {
				// After a swap across windows a remembered last pane may now belong to the other
				// window, so it is dropped.
				if (w->last == src_wp || w->last == dst_wp)
					w->last = nullptr;
			}
		}
		layout_place_cells(dst_w);
		if (src_w != dst_w)
			layout_place_cells(src_w);
		redraw_window(src_w);
		redraw_window(dst_w);
		raise_window_event("window-layout-changed", src_w);
		if (src_w != dst_w)
			raise_window_event("window-layout-changed", dst_w);
	}
	if (window_pop_zoom(src_w))
		redraw_window(src_w);
	if (src_w != dst_w && window_pop_zoom(dst_w))
		redraw_window(dst_w);
	return EXEC_DONE;
}

exec_result
cmd_rotate_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	winlink *wl = target->wl;
	window *w = wl->win;
	window_push_zoom(w, false, args_flag_count(a, 'Z') != 0);
	size_t n = w->panes.size();
	if (n > 1) {
		// Each pane takes the place (cell, offsets, size) of its neighbour
		// in the direction of the turn.
		struct place {
			layout_cell *lc;
			uint32_t sx, sy, xo, yo;
		};
		std::vector<place> places;
		for (auto &p : w->panes)
			places.push_back(
			    { p->layout_node, p->sx, p->sy, p->x_offset, p->y_offset });
		// Up: panes [A, B, C] become [B, C, A], and places[i] still holds the old layout, so B
		// takes A's place, C takes B's and A takes C's; with -D they become [C, A, B] and C takes
		// A's place.
		bool down = args_flag_count(a, 'D') != 0;
		if (down)
			std::rotate(w->panes.begin(), w->panes.end() - 1, w->panes.end());
		else
			std::rotate(w->panes.begin(), w->panes.begin() + 1, w->panes.end());
		for (size_t i = 0; i < n; i++) {
			window_pane *p = w->panes[i].get();
			const place &to = places[i];
			p->layout_node = to.lc;
			if (to.lc != nullptr)
				to.lc->wp = p;
			p->x_offset = to.xo;
			p->y_offset = to.yo;
			window_pane_resize(p, to.sx, to.sy);
		}
		window_pane *active =
		    down ? pane_step_back(w, w->active, 1) : pane_step_forward(w, w->active, 1);
		// The list turned under the active pane: the pane after (before) it
		// in the old order now sits where it stood.
		window_set_active_pane(w, active, true);
		set_current(item, wl, active);
		layout_place_cells(w);
		redraw_window(w);
	}
	// Zoom is popped without a redraw check, unlike the other commands here.
	window_pop_zoom(w);
	return EXEC_DONE;
}

exec_result
cmd_break_pane_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *source = queue_item_source(item);
	find_state *target = queue_item_target(item);
	client *tc = queue_item_client(item);
	session *src_s = source->s;
	winlink *wl = source->wl;
	window *w = wl->win;
	window_pane *wp = source->wp;
	session *dst_s = target->s;
	int idx = target->idx;
	const char *name = args_flag_text(a, 'n');
	bool detached = args_flag_count(a, 'd') != 0;

	// -a or -b make room after or before the target winlink, or the session's current one; -1 from
	// winlink_make_room ends the command with no message of its own.
	if (args_flag_count(a, 'a') || args_flag_count(a, 'b')) {
		winlink *at = target->wl != nullptr ? target->wl : dst_s->current_winlink;
		idx = winlink_make_room(dst_s, at, args_flag_count(a, 'b') != 0);
		if (idx == -1)
			return EXEC_ERROR;
	}
	unzoom_window(w);

	// A window with one pane is moved whole; the reference keeps it alive while it is linked into
	// dst_s and unlinked from src_s.
	if (w->panes.size() == 1) {
		std::string cause;
		window_ref(w, __func__);
		if (link_window(src_s, wl, dst_s, idx, false, !detached, &cause) != 0) {
			window_unref(w, __func__);
			cmdq_error(item, "%s", cause.c_str());
			return EXEC_ERROR;
		}
		if (name != nullptr) {
			window_rename(w, format_expand_for(name, item, tc, dst_s, nullptr, wp));
			options_put_number(w->oo, "automatic-rename", 0);
		}
		unlink_window(src_s, wl);
		// The new winlink is looked up in dst_s afterwards, since link_window does not return it.
		winlink *moved = winlink_showing(dst_s->windows, w);
		window_unref(w, __func__);
		if (moved != nullptr && !detached)
			set_current(item, moved, wp);
		return EXEC_DONE;
	}
	// The index check is needed only on the new-window path; it runs before the pane is touched,
	// so a failure leaves everything as it was.
	if (idx != -1 && winlink_at(dst_s->windows, idx) != nullptr) {
		cmdq_error(item, "index in use: %d", idx);
		return EXEC_ERROR;
	}

	// The pane leaves clients, layout and window in that order, then goes into a new window of the
	// old window's size as its only, active pane.
	client_forget_pane(wp);
	layout_remove_pane(wp);
	std::unique_ptr<window_pane> owned = window_detach_pane(w, wp);
	window *nw = window_create(w->sx, w->sy, w->x_pixels, w->y_pixels);
	window_set_latest(nw, tc);
	window_attach_pane(nw, nullptr, std::move(owned), false);
	nw->active = wp;
	if (name != nullptr) {
		window_rename(nw, format_expand_for(name, item, tc, dst_s, nullptr, wp));
		options_put_number(nw->oo, "automatic-rename", 0);
	} else
		window_rename(nw, initial_window_name(nw));
	layout_single_pane(nw, wp);
	wp->flags |= pane_flag_changed;

	// With no index given, idx is set to -1 minus base-index (base-index 1 gives -2) and passed to
	// session_link_window in place of a fixed index.
	if (idx == -1)
		idx = -1 - (int)options_number(dst_s->oo, "base-index");
	std::string cause;
	winlink *nwl = session_link_window(dst_s, nw, idx, &cause);
	if (nwl == nullptr) {
		// Cannot happen for a checked or free index; keep the pane alive.
		fatal_plain("break-pane: %s", cause.c_str());
	}
	if (!detached) {
		session_make_current(dst_s, nwl);
		set_current(item, nwl, wp);
	}
	// The source window lost a pane, so its layout event and redraws follow; sizes are
	// recalculated after all redraws are requested.
	raise_window_event("window-layout-changed", w);
	redraw_window(w);
	redraw_session(src_s);
	if (src_s != dst_s)
		redraw_session(dst_s);
	status_redraw_session_group(src_s);
	status_redraw_session_group(dst_s);
	recalculate_all_sizes();

	if (args_flag_count(a, 'P')) {
		const char *fmt = args_flag_text(a, 'F');
		if (fmt == nullptr)
			fmt = new_pane_template;
		cmdq_print(item, "%s", format_expand_for(fmt, item, tc, dst_s, nwl, wp).c_str());
	}
	return EXEC_DONE;
}

// join-pane and move-pane.
exec_result
cmd_join_pane_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *source = queue_item_source(item);
	find_state *target = queue_item_target(item);
	session *dst_s = target->s;
	winlink *dst_wl = target->wl;
	window *dst_w = dst_wl->win;
	window_pane *dst_wp = target->wp;
	winlink *src_wl = source->wl;
	window *src_w = src_wl->win;
	window_pane *src_wp = source->wp;

	// Both windows are unzoomed first so that the target pane's size read below is the real one.
	unzoom_window(src_w);
	unzoom_window(dst_w);
	if (src_wp == dst_wp) {
		cmdq_error(item, "source and target panes must be different");
		return EXEC_ERROR;
	}
	layout_type type = args_flag_count(a, 'h') ? LAYOUT_LEFTRIGHT : LAYOUT_TOPBOTTOM;
	// -h splits side by side and uses the target's width, else top and bottom with its height; -l
	// takes a count or a percentage of that, and -p 25 of a 40-row pane gives 10.
	uint32_t current = type == LAYOUT_TOPBOTTOM ? dst_wp->sy : dst_wp->sx;
	int size = -1;
	std::string cause;
	if (args_flag_text(a, 'l') != nullptr) {
		size = (int)args_flag_number_or_percent(a, 'l', 0, INT_MAX, current, &cause);
	} else if (args_flag_text(a, 'p') != nullptr) {
		size = (int)args_flag_number(a, 'p', 0, 100, &cause);
		if (cause.empty())
			size = (int)((long long)current * size / 100);
	}
	if (!cause.empty()) {
		cmdq_error(item, "size %s", cause.c_str());
		return EXEC_ERROR;
	}
	int flags = 0;
	if (args_flag_count(a, 'b'))
		flags |= spawn_flag_before;
	if (args_flag_count(a, 'f'))
		flags |= spawn_flag_full_size;
	// The target is split before the source is detached, so a split too small to fit fails with
	// both windows unchanged.
	layout_cell *lc = layout_split(dst_wp, type, size, flags);
	if (lc == nullptr) {
		cmdq_error(item, "create pane failed: pane too small");
		return EXEC_ERROR;
	}

	// The source pane leaves its layout, clients and window, then is attached next to the target
	// (before it with -b) and placed in the new cell.
	layout_remove_pane(src_wp);
	client_forget_pane(src_wp);
	std::unique_ptr<window_pane> owned = window_detach_pane(src_w, src_wp);
	window_attach_pane(dst_w, dst_wp, std::move(owned), (flags & spawn_flag_before) != 0);
	cell_attach_pane(lc, src_wp, false);
	layout_place_cells(dst_w);
	layout_apply_to_panes(dst_w, nullptr);
	recalculate_all_sizes();
	redraw_window(src_w);
	redraw_window(dst_w);

	// Without -d the moved pane becomes active and its window selected in the session; with -d
	// only the status line is redrawn.
	if (!args_flag_count(a, 'd')) {
		window_set_active_pane(dst_w, src_wp, true);
		session_select_index(dst_s, dst_wl->idx);
		set_current(item, dst_wl, src_wp);
		redraw_session(dst_s);
	} else
		status_redraw_session(dst_s);

	// A source window left with no panes is killed instead of reporting a layout change.
	if (src_w->panes.empty())
		kill_window(src_w, true);
	else
		raise_window_event("window-layout-changed", src_w);
	raise_window_event("window-layout-changed", dst_w);
	return EXEC_DONE;
}
