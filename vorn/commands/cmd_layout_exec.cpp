// Run operations of the commands that change a window's layout: splitting,
// killing and resizing panes, and choosing layouts.
#include "base/number.h"
#include "commands/cmd_layout_exec.h"
#include "commands/cmd_pane_io_exec.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/log.h"
#include "commands/arguments.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "commands/cmd_window_exec.h"
#include "commands/find_state.h"
#include "emulation/grid.h"
#include "format/format.h"
#include "model/client.h"
#include "model/mouse_target.h"
#include "model/environ.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/window.h"
#include "model/server_ops.h"

// Printed for -P when -F is not given: the new pane's session name, window index and pane index.
static const char *const split_window_template = "#{session_name}:#{window_index}.#{pane_index}";

exec_result
cmd_split_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	client *c = queue_item_client(item);
	session *s = target->s;
	winlink *wl = target->wl;
	window *w = target->w;
	window_pane *wp = target->wp;

	// -h splits along LAYOUT_LEFTRIGHT, otherwise LAYOUT_TOPBOTTOM; current is the length being
	// split on that axis, the whole window's with -f, else the target pane's.
	layout_type type = args_flag_count(a, 'h') ? LAYOUT_LEFTRIGHT : LAYOUT_TOPBOTTOM;
	bool full = args_flag_count(a, 'f') != 0;
	long long current;
	if (full)
		current = type == LAYOUT_TOPBOTTOM ? w->sy : w->sx;
	else
		current = type == LAYOUT_TOPBOTTOM ? wp->sy : wp->sx;

	// A size leaves room for the border and one line or column of the pane
	// split; a size outside that is an error rather than a squashed pane.
	long long available = current - 2;
	// Stays -1 when neither -l nor -p is given; the range checks below then do not apply.
	int size = -1;
	std::string cause;
	const char *what = nullptr;
	if (const char *l = args_flag_text(a, 'l')) {
		std::string text = l;
		// A trailing '%' makes -l a share of current: "30%" with current 50 gives 30 * 50 / 100 =
		// 15.
		if (!text.empty() && text.back() == '%') {
			text.pop_back();
			what = "percentage %s";
			// what is a printf format that takes cause, used for the error message below.
			long long pct = number_parse(text.c_str(), 0, INT_MAX, &cause);
			if (cause.empty())
				size = (int)(pct * current / 100);
		} else {
			what = "lines %s";
			size = (int)number_parse(l, 0, INT_MAX, &cause);
		}
	} else if (const char *p = args_flag_text(a, 'p')) {
		what = "create pane failed: -p %s";
		long long pct = number_parse(p, 0, INT_MAX, &cause);
		if (cause.empty())
			size = (int)(pct * current / 100);
	}
	// Example: current 10 gives available 8, so -l 9 is "too large" and -l 0 or "0%" is "too
	// small"; when current is 2 or less nothing is checked.
	if (what != nullptr && cause.empty() && available >= 1) {
		if (size < 1)
			cause = "too small";
		else if (size > available)
			cause = "too large";
	}
	// cause is only set after what, by a parse or by the range check that needs what, so what is
	// non-null here.
	if (!cause.empty()) {
		cmdq_error(item, what, cause.c_str());
		return EXEC_ERROR;
	}

	// The zoom pushed here is popped on every way out below: no space, a failed spawn, a failed
	// feed, and success.
	window_push_zoom(w, true, args_flag_count(a, 'Z') != 0);

	unsigned count = args_positional_count(a);
	int flags = 0;
	if (args_flag_count(a, 'b'))
		flags |= spawn_flag_before;
	if (full)
		flags |= spawn_flag_full_size;
	// -I with no shell command, or just one empty one, asks for an empty pane fed from the client.
	if (args_flag_count(a, 'I') &&
	    (count == 0 || (count == 1 && *args_positional_text(a, 0) == '\0')))
		flags |= spawn_flag_empty;
	if (args_flag_count(a, 'd'))
		flags |= spawn_flag_detached;
	if (args_flag_count(a, 'Z'))
		flags |= spawn_flag_zoom;

	// Null means the pane has no room for the split; nothing was added, so only the zoom needs
	// undoing.
	layout_cell *lc = layout_split(wp, type, size, flags);
	if (lc == nullptr) {
		window_pop_zoom(w);
		cmdq_error(item, "no space for new pane");
		return EXEC_ERROR;
	}

	spawn_request sc;
	sc.item = item;
	sc.item_name = "split-window";
	sc.c = c;
	sc.s = s;
	sc.wl = wl;
	sc.wp0 = wp;
	sc.lc = lc;
	std::string cwd;
	env_table_ptr env = spawn_request_from_args(&sc, a, item, c, s, wl, wp, &cwd);
	// A single empty argument counts as no command at all.
	if (sc.argv.size() == 1 && sc.argv[0].empty())
		sc.argv.clear();
	sc.flags = flags;

	window_pane *fresh = spawn_pane(&sc, &cause);
	if (fresh == nullptr) {
		// spawn_pane has taken the new pane and its cell out again.
		window_pop_zoom(w);
		cmdq_error(item, "create pane failed: %s", cause.c_str());
		return EXEC_ERROR;
	}

	bool feeding = false;
	if (flags & spawn_flag_empty) {
		// -1 takes the new pane out of the clients, the layout and the window, in that order, and
		// fails; 0 means the feed has started and the item waits; any other result goes on like a
		// pane without -I.
		switch (pane_feed_from_client(fresh, item, &cause)) {
		case -1:
			client_forget_pane(fresh);
			layout_remove_pane(fresh);
			window_drop_pane(w, fresh);
			window_pop_zoom(w);
			redraw_window(w);
			cmdq_error(item, "%s", cause.c_str());
			return EXEC_ERROR;
		case 0:
			feeding = true;
			break;
		}
	}
	// Without -d the item's current state moves to the new pane in the target winlink.
	if (!args_flag_count(a, 'd')) {
		find_state *cur = queue_item_current(item);
		if (cur != nullptr)
			cmd_find_from_winlink_pane(cur, wl, fresh, 0);
	}
	window_pop_zoom(w);
	redraw_window(w);
	status_redraw_session(s);

	if (args_flag_count(a, 'P')) {
		const char *fmt = args_flag_text(a, 'F');
		if (fmt == nullptr)
			fmt = split_window_template;
		cmdq_print(item, "%s", format_expand_for(fmt, item, c, s, wl, fresh).c_str());
	}
	// The hook always gets the new pane as its target, with -d or without.
	find_state fs;
	cmd_find_from_winlink_pane(&fs, wl, fresh, 0);
	queue_insert_hook(s, item, &fs, "after-split-window");
	// While the pane is being fed the item waits instead of finishing.
	return feeding ? EXEC_WAIT : EXEC_DONE;
}

exec_result
cmd_kill_pane_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	window *w = target->w;
	window_pane *wp = target->wp;
	// -a kills every pane but the target; they are collected first so that dropping them does not
	// happen while w->panes is being iterated.
	if (args_flag_count(a, 'a')) {
		unzoom_window(w);
		std::vector<window_pane *> others;
		for (auto &p : w->panes) {
			if (p.get() != wp)
				others.push_back(p.get());
		}
		for (window_pane *other : others) {
			client_forget_pane(other);
			layout_remove_pane(other);
			window_drop_pane(w, other);
		}
		redraw_window(w);
		return EXEC_DONE;
	}
	// Without -a only the target pane is killed.
	kill_pane(wp);
	return EXEC_DONE;
}

// A window row from a mouse row: the status lines at the top are skipped,
// rows on those at the bottom count as the last row above them.
static uint32_t
drag_row(const mouse_report *m, uint32_t y, uint32_t window_rows)
{
	// Example: oy 0, one status row at the top and window_rows 24: y 0 and 1 both give 0, y 5
	// gives 4, y 30 gives 23.
	y += m->oy;
	if (m->status_rows != 0 && m->status_position == 0)
		y = y >= m->status_rows ? y - m->status_rows : 0;
	if (window_rows != 0 && y >= window_rows)
		y = window_rows - 1;
	return y;
}

// The pointer moved while dragging a border: the border under its last
// position follows it.
static void
resize_pane_drag_update(client *c, mouse_report *m)
{
	session *ms = nullptr;
	winlink *wl = mouse_target_winlink(m, &ms);
	// With no winlink under the mouse the client's drag handler is cleared, so later moves stop
	// resizing.
	if (wl == nullptr) {
		c->mouse_drag_update = nullptr;
		return;
	}
	window *w = wl->win;
	if (w->layout_tree == nullptr)
		return;
	// Columns only add the horizontal offset; rows also go through drag_row for status lines.
	uint32_t x = m->x + m->ox, lx = m->last_x + m->ox;
	uint32_t y = drag_row(m, m->y, w->sy), ly = drag_row(m, m->last_y, w->sy);
	// The border is looked up at the pointer's last position, where it was before this move.
	layout_cell *lc = cell_at_border(w->layout_tree.get(), lx, ly);
	if (lc == nullptr || lc->parent == nullptr)
		return;
	// A border moves only along its parent's split direction, by the pointer's change: last x 40
	// and x 43 grow the cell by 3 columns.
	if (lc->parent->type == LAYOUT_LEFTRIGHT && x != lx)
		layout_resize_cell(w, lc, LAYOUT_LEFTRIGHT, (int)x - (int)lx, false);
	else if (lc->parent->type == LAYOUT_TOPBOTTOM && y != ly)
		layout_resize_cell(w, lc, LAYOUT_TOPBOTTOM, (int)y - (int)ly, false);
	else
		return;
	redraw_window(w);
}

exec_result
cmd_resize_pane_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	window *w = target->w;
	window_pane *wp = target->wp;

	// -T drops history lines to match the rows below the cursor and moves the cursor down by as
	// many: height 24, cursor_y 10 and history 5 give below 13, adjust 5, cursor_y 15; nothing
	// happens while the pane is in a mode.
	if (args_flag_count(a, 'T')) {
		if (wp->modes.empty()) {
			grid *gd = wp->base.gd.get();
			unsigned below = wp->base.gd->height - 1 - wp->base.cursor_y;
			unsigned adjust = std::min(below, gd->history_size);
			grid_drop_history(gd, adjust);
			wp->base.cursor_y += adjust;
			wp->flags |= pane_flag_redraw;
		}
		return EXEC_DONE;
	}
	// -M starts a border drag: the client's drag handler is set and run once on a copy of this
	// event, so the first move is applied at once.
	if (args_flag_count(a, 'M')) {
		const queue_event *event = queue_item_event(item);
		client *c = queue_item_client(item);
		session *ms = nullptr;
		if (event == nullptr || !event->m.valid || c == nullptr)
			return EXEC_DONE;
		winlink *mwl = mouse_target_winlink(&event->m, &ms);
		// The mouse must be over a window of the client's own session.
		if (mwl == nullptr || c->session != ms)
			return EXEC_DONE;
		c->mouse_drag_update = resize_pane_drag_update;
		mouse_report m = event->m;
		resize_pane_drag_update(c, &m);
		return EXEC_DONE;
	}
	// -Z toggles zoom on the target pane and does nothing else.
	if (args_flag_count(a, 'Z')) {
		if (w->flags & window_state_zoomed)
			window_zoom_off(w);
		else
			window_zoom_on(wp);
		redraw_window(w);
		return EXEC_DONE;
	}
	// Every other resize works on the unzoomed layout.
	unzoom_window(w);

	int adjust = 1;
	std::string cause;
	if (args_positional_count(a) != 0) {
		// The positional adjustment defaults to 1 and must be at least 1.
		adjust = (int)number_parse(args_positional_text(a, 0), 1, INT_MAX, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "adjustment %s", cause.c_str());
			return EXEC_ERROR;
		}
	}
	if (args_flag_text(a, 'x') != nullptr) {
		// -x is a column count or a percentage of the window's width.
		long long x = args_flag_number_or_percent(a, 'x', 0, INT_MAX, w->sx, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "width %s", cause.c_str());
			return EXEC_ERROR;
		}
		layout_size_pane(wp, LAYOUT_LEFTRIGHT, (uint32_t)x);
	}
	if (args_flag_text(a, 'y') != nullptr) {
		long long y = args_flag_number_or_percent(a, 'y', 0, INT_MAX, w->sy, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "height %s", cause.c_str());
			return EXEC_ERROR;
		}
		// With pane-border-status 1 and the pane at row offset 1, or 2 and the pane ending one row
		// above the window's last, one row more is asked for: -y 10 becomes 11.
		long long status = options_number(w->oo, "pane-border-status");
		if (y != INT_MAX &&
		    ((status == 1 && wp->y_offset == 1) ||
		        (status == 2 && wp->y_offset + wp->sy == w->sy - 1)))
			y++;
		layout_size_pane(wp, LAYOUT_TOPBOTTOM, (uint32_t)y);
	}
	// Only the first of -L, -R, -U and -D is applied, and after any -x or -y.
	if (args_flag_count(a, 'L'))
		layout_grow_pane(wp, LAYOUT_LEFTRIGHT, -adjust, true);
	else if (args_flag_count(a, 'R'))
		layout_grow_pane(wp, LAYOUT_LEFTRIGHT, adjust, true);
	else if (args_flag_count(a, 'U'))
		layout_grow_pane(wp, LAYOUT_TOPBOTTOM, -adjust, true);
	else if (args_flag_count(a, 'D'))
		layout_grow_pane(wp, LAYOUT_TOPBOTTOM, adjust, true);
	redraw_window(w);
	return EXEC_DONE;
}

// select-layout, next-layout and previous-layout.
exec_result
cmd_select_layout_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	window *w = target->wl->win;
	window_pane *wp = target->wp;

	unzoom_window(w);
	// The layout before this command becomes the previous one; it is put back on each path that
	// changes nothing or fails, so -o always restores the last real change.
	std::string old = layout_to_text(w->layout_tree.get());
	std::string previous = w->previous_layout_text;
	w->previous_layout_text = old;

	// next-layout and previous-layout act as -n and -p.
	bool next = cmd->entry == &cmd_next_layout_entry || args_flag_count(a, 'n');
	bool prev = cmd->entry == &cmd_previous_layout_entry || args_flag_count(a, 'p');
	bool changed = false;
	if (next || prev) {
		if (next)
			preset_next(w);
		else
			preset_previous(w);
		changed = true;
	} else if (args_flag_count(a, 'E')) {
		if (wp != nullptr)
			layout_spread_from_pane(wp);
		changed = true;
	} else {
		std::string name;
		bool have_name = false;
		if (args_flag_count(a, 'o')) {
			name = previous;
			have_name = !name.empty();
		} else if (args_positional_count(a) != 0) {
			name = args_positional_text(a, 0);
			have_name = true;
		}
		int preset = -1;
		// With -o preset stays -1, so the saved text is always parsed as a layout; without a name
		// the window's last preset is applied again.
		if (!args_flag_count(a, 'o')) {
			preset = have_name ? preset_find(name) : w->last_preset;
		}
		if (preset != -1) {
			preset_apply(w, preset);
			changed = true;
		} else if (have_name) {
			std::string cause;
			if (layout_parse(w, name, &cause) != 0) {
				w->previous_layout_text = previous;
				cmdq_error(item, "%s: %s", cause.c_str(), name.c_str());
				return EXEC_ERROR;
			}
			changed = true;
		}
	}
	// Example: -o with no saved layout changes nothing and leaves the saved text as it was.
	if (!changed) {
		w->previous_layout_text = previous;
		return EXEC_DONE;
	}
	// Sizes are recalculated for all windows before the redraw and the window-layout-changed
	// event.
	recalculate_all_sizes();
	redraw_window(w);
	raise_window_event("window-layout-changed", w);
	return EXEC_DONE;
}

exec_result
cmd_resize_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	window *w = target->wl->win;
	session *s = target->s;

	unsigned adjust = 1;
	std::string cause;
	if (args_positional_count(a) != 0) {
		adjust = (unsigned)number_parse(args_positional_text(a, 0), 1, INT_MAX, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "adjustment %s", cause.c_str());
			return EXEC_ERROR;
		}
	}
	uint32_t sx = w->sx, sy = w->sy;
	uint32_t xp = w->x_pixels, yp = w->y_pixels;
	// -x and -y set absolute sizes within the window size limits; the arrow flags then adjust
	// them.
	if (args_flag_text(a, 'x') != nullptr) {
		sx = (uint32_t)args_flag_number(
		    a, 'x', window_minimum_size, window_maximum_size, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "width %s", cause.c_str());
			return EXEC_ERROR;
		}
	}
	if (args_flag_text(a, 'y') != nullptr) {
		sy = (uint32_t)args_flag_number(
		    a, 'y', window_minimum_size, window_maximum_size, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "height %s", cause.c_str());
			return EXEC_ERROR;
		}
	}
	// -L and -U only shrink when the size allows it: width 80 with -L 100 stays 80; -R and -D add
	// without a check here.
	if (args_flag_count(a, 'L')) {
		if (sx >= adjust)
			sx -= adjust;
	} else if (args_flag_count(a, 'R'))
		sx += adjust;
	else if (args_flag_count(a, 'U')) {
		if (sy >= adjust)
			sy -= adjust;
	} else if (args_flag_count(a, 'D'))
		sy += adjust;
	// -A and -a replace the sizes with the largest or smallest that default_window_size gives for
	// the session.
	if (args_flag_count(a, 'A'))
		default_window_size(nullptr, s, w, &sx, &sy, &xp, &yp, WINDOW_SIZE_LARGEST);
	else if (args_flag_count(a, 'a'))
		default_window_size(nullptr, s, w, &sx, &sy, &xp, &yp, WINDOW_SIZE_SMALLEST);

	// The window-size option becomes manual and the new size is stored as the manual one before
	// recalculating.
	options_put_number(w->oo, "window-size", WINDOW_SIZE_MANUAL);
	w->manual_width = sx;
	w->manual_height = sy;
	recalculate_size(w, true);
	return EXEC_DONE;
}

// The lines of a listing: each object's context gets "line" and, with a
// filter, is listed only when the filter expands to true.
static void
list_one(queue_item *item, const char *fmt, const char *filter, unsigned line, session *s,
    winlink *wl, window_pane *wp)
{
	// Each object gets its own context, so "line" and the defaults of one never leak into the
	// next.
	format_context_ptr ft_owner = format_context_create(queue_item_client(item), item, 0, 0);
	format_context *ft = ft_owner.get();
	format_set_text(ft, "line", "%u", line);
	format_defaults(ft, nullptr, s, wl, wp);
	// An object whose filter expands to false prints nothing, though its line number is still
	// used.
	if (filter == nullptr || format_truth(format_expand_text(ft, filter)))
		cmdq_print(item, "%s", format_expand_text(ft, fmt).c_str());
}

static const char *const list_windows_template =
    "#{window_index}: #{window_name}#{window_raw_flags} (#{window_panes} panes) "
    "[#{window_width}x#{window_height}] [layout #{window_layout}] #{window_id}"
    "#{?window_active, (active),}";
// The -a template starts with the session name so windows of different sessions can be told apart.
static const char *const list_windows_all_template =
    "#{session_name}:#{window_index}: #{window_name}#{window_raw_flags} "
    "(#{window_panes} panes) [#{window_width}x#{window_height}] ";

exec_result
cmd_list_windows_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	bool all = args_flag_count(a, 'a') != 0;
	const char *fmt = args_flag_text(a, 'F');
	if (fmt == nullptr)
		fmt = all ? list_windows_all_template : list_windows_template;
	const char *filter = args_flag_text(a, 'f');
	std::vector<session *> chosen;
	// -a lists windows of every session in the sessions index's order; otherwise only the target
	// session's.
	if (all) {
		for (auto &[name, s] : model().sessions)
			chosen.push_back(s.get());
	} else
		chosen.push_back(queue_item_target(item)->s);
	for (session *s : chosen) {
		// line restarts at 0 for each session and counts filtered-out windows too.
		unsigned line = 0;
		for (auto &[idx, wl] : s->windows)
			list_one(item, fmt, filter, line++, s, wl.get(), nullptr);
	}
	return EXEC_DONE;
}

static const char *const list_panes_template =
    "#{pane_index}: [#{pane_width}x#{pane_height}] [history "
    "#{history_size}/#{history_limit}, #{history_bytes} bytes] #{pane_id}"
    "#{?pane_active, (active),}#{?pane_dead, (dead),}";

exec_result
cmd_list_panes_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	std::string fmt;
	// -F wins; otherwise -a prefixes the session and window, -s only the window index.
	if (const char *F = args_flag_text(a, 'F'))
		fmt = F;
	else if (args_flag_count(a, 'a'))
		fmt = std::string("#{session_name}:#{window_index}.") + list_panes_template;
	else if (args_flag_count(a, 's'))
		fmt = std::string("#{window_index}.") + list_panes_template;
	else
		fmt = list_panes_template;
	const char *filter = args_flag_text(a, 'f');

	// -a takes every window of every session, -s every window of the target session, otherwise
	// only the target winlink.
	std::vector<std::pair<session *, winlink *>> chosen;
	if (args_flag_count(a, 'a')) {
		for (auto &[name, s] : model().sessions) {
			for (auto &[idx, wl] : s->windows)
				chosen.emplace_back(s.get(), wl.get());
		}
	} else if (args_flag_count(a, 's')) {
		for (auto &[idx, wl] : target->s->windows)
			chosen.emplace_back(target->s, wl.get());
	} else
		chosen.emplace_back(target->s, target->wl);
	for (auto &[s, wl] : chosen) {
		// Pane lines restart at 0 for each window.
		unsigned line = 0;
		for (auto &wp : wl->win->panes)
			list_one(item, fmt.c_str(), filter, line++, s, wl, wp.get());
	}
	return EXEC_DONE;
}
