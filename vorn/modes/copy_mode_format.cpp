// The format variables of a pane in copy mode: the scroll offset, the
// cursor, the selection, the search, and (computed when asked) the search
// match, word and line under the cursor.
#include <cstring>

#include "base/str_printf.h"
#include "emulation/grid.h"
#include "emulation/utf8_string.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode.h"
#include "modes/copy_mode_private.h"

// The text of the word under the cursor (word-separators apply).
static std::string
cursor_word(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	std::string sep = copy_word_separators(nullptr);
	unsigned py = copy_abs_cy(d), len = copy_line_length(d, py);
	auto word_cell = [&](unsigned x, grid_cell *gc) {
		if (x >= len)
			return false;
		grid_get_cell(copy_grid(d), x, py, gc);
		if (gc->flags & GRID_FLAG_PADDING)
			return true;
		if (gc->data.size == 1 && gc->data.data[0] == ' ')
			return false;
		return !utf8_string_contains(sep, &gc->data);
	};
	grid_cell gc;
	unsigned start = d->cx;
	if (!word_cell(start, &gc))
		return {};
	while (start > 0 && word_cell(start - 1, &gc))
		start--;
	std::string out;
	for (unsigned x = start; word_cell(x, &gc); x++) {
		if (!(gc.flags & GRID_FLAG_PADDING))
			out.append((const char *)gc.data.data, gc.data.size);
	}
	return out;
}

static std::string
cursor_line(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	unsigned py = copy_abs_cy(d);
	return grid_cells_text(
	    copy_grid(d), 0, py, copy_line_length(d, py), nullptr, false, false, true);
}

bool
copy_mode_format(window_pane *wp, const char *name, std::string *out)
{
	window_mode_entry *wme = wp != nullptr ? pane_top_mode(wp) : nullptr;
	if (wme == nullptr || (wme->mode != &copy_mode_table && wme->mode != &view_mode_table))
		return false;
	copy_mode_data *d = copy_data(wme);
	auto num = [out](unsigned long long n) {
		*out = string_printf("%llu", n);
		return true;
	};
	unsigned sx, sy, ex, ey;
	bool sel = copy_selection_bounds(d, &sx, &sy, &ex, &ey);
	if (strcmp(name, "scroll_position") == 0)
		return num(d->oy);
	if (strcmp(name, "rectangle_toggle") == 0)
		return num(d->rectangle);
	if (strcmp(name, "copy_cursor_x") == 0)
		return num(d->cx);
	if (strcmp(name, "copy_cursor_y") == 0)
		return num(d->cy);
	if (strcmp(name, "selection_present") == 0)
		return num(sel);
	if (strcmp(name, "selection_active") == 0)
		return num(sel && d->sel_moving);
	if (strcmp(name, "search_present") == 0)
		return num(d->marks_shown && d->match_count != 0);
	if (strcmp(name, "copy_cursor_word") == 0) {
		*out = cursor_word(wme);
		return true;
	}
	if (strcmp(name, "copy_cursor_line") == 0) {
		*out = cursor_line(wme);
		return true;
	}
	if (strcmp(name, "search_match") == 0) {
		*out = copy_search_match_text(wme);
		return true;
	}
	// The selection ends, as the view shows them (lines from the top of
	// the history), only when there is a selection.
	if (!sel)
		return false;
	if (strcmp(name, "selection_start_x") == 0)
		return num(sx);
	if (strcmp(name, "selection_start_y") == 0)
		return num(sy);
	if (strcmp(name, "selection_end_x") == 0)
		return num(ex > 0 ? ex - 1 : 0);
	if (strcmp(name, "selection_end_y") == 0)
		return num(ey);
	return false;
}
