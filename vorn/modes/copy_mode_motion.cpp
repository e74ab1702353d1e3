// Copy mode cursor motions: cells, lines, words, pages, jumps to a
// character, paragraphs and brackets. Each keeps the cursor inside the
// backing grid and scrolls the view to show it.
#include <algorithm>
#include <cstring>

#include "emulation/grid.h"
#include "emulation/grid_walker.h"
#include "emulation/utf8.h"
#include "model/window_mode.h"
#include "modes/copy_mode_private.h"

void
copy_set_cursor_abs(window_mode_entry *wme, unsigned x, unsigned y)
{
	copy_mode_data *d = copy_data(wme);
	unsigned hsize = copy_hsize(d), sy = copy_sy(d);
	unsigned last = hsize + copy_grid(d)->height - 1;
	y = std::min(y, last);
	x = std::min(x, copy_grid(d)->width);
	unsigned top = hsize - d->oy;
	if (y < top) {
		d->oy = hsize - y;
		d->cy = 0;
	} else if (y >= top + sy) {
		d->oy = hsize + sy - 1 - y;
		d->cy = sy - 1;
	} else
		d->cy = y - top;
	// Any cursor placed here becomes the column that later vertical moves aim for, and the
	// end-of-line stickiness is dropped.
	d->cx = x;
	d->lastcx = x;
	d->lastsx = false;
}

static void
set_from_walker(window_mode_entry *wme, const grid_walker *w)
{
	copy_set_cursor_abs(wme, w->cursor_x, w->cursor_y);
}

static void
walker_at_cursor(window_mode_entry *wme, grid_walker *w)
{
	copy_mode_data *d = copy_data(wme);
	// The walker works in absolute lines, so the view-relative cy is turned into a grid line here.
	grid_walker_init(w, copy_grid(d), d->cx, copy_abs_cy(d));
}

// After a vertical move: the remembered column, or the end of the line.
static void
fix_column(copy_mode_data *d)
{
	unsigned len = copy_line_length(d, copy_abs_cy(d));
	// A rectangle may reach past the text, so the wanted column is kept and only clamped to the
	// screen width.
	if (d->rectangle && !d->lastsx) {
		d->cx = std::min(d->lastcx, copy_sx(d) - 1);
		return;
	}
	// With a text length of 10, vi puts the cursor on column 9, the last character, and emacs puts
	// it on column 10, just past the text.
	if (d->lastsx || d->lastcx >= len)
		d->cx = d->vi && len > 0 ? len - 1 : len;
	else
		d->cx = d->lastcx;
	// Never stop on the second half of a wide character.
	grid_cell gc;
	while (d->cx > 0) {
		grid_get_cell(copy_grid(d), d->cx, copy_abs_cy(d), &gc);
		if (!(gc.flags & GRID_FLAG_PADDING))
			break;
		d->cx--;
	}
}

// Before a vertical move: a cursor standing at the end of its text stays
// at the end of each line it moves to.
static void
remember_column(copy_mode_data *d)
{
	// Sets lastsx only; nothing here clears it, because copy_set_cursor_abs does that on every
	// other motion.
	unsigned len = copy_line_length(d, copy_abs_cy(d));
	unsigned end = d->vi && len > 0 ? len - 1 : len;
	// cx equal to lastcx means no horizontal motion has moved the cursor off the wanted column
	// since it was set; an empty line never turns stickiness on.
	if (d->cx == d->lastcx && d->cx >= end && len > 0)
		d->lastsx = true;
}

void
copy_cursor_up(window_mode_entry *wme, bool scroll_only)
{
	copy_mode_data *d = copy_data(wme);
	// The starting line must be read before cy or oy change, since the selection follow compares
	// it with the new line.
	unsigned from = copy_abs_cy(d);
	remember_column(d);
	if (scroll_only) {
		// The view moves; the cursor stays on its row.
		if (d->oy < copy_hsize(d))
			d->oy++;
	} else if (d->cy == 0) {
		// On the top row the view scrolls instead; once oy equals hsize the top of the history is
		// shown and the move does nothing.
		if (d->oy < copy_hsize(d))
			d->oy++;
	} else
		d->cy--;
	fix_column(d);
	copy_line_selection_follow(wme, from, true);
}

void
copy_cursor_down(window_mode_entry *wme, bool scroll_only)
{
	copy_mode_data *d = copy_data(wme);
	unsigned from = copy_abs_cy(d);
	remember_column(d);
	if (scroll_only) {
		if (d->oy > 0)
			d->oy--;
	} else if (d->cy == copy_sy(d) - 1) {
		if (d->oy > 0)
			d->oy--;
	} else
		d->cy++;
	fix_column(d);
	copy_line_selection_follow(wme, from, false);
}

void
copy_cursor_left(window_mode_entry *wme)
{
	grid_walker w;
	walker_at_cursor(wme, &w);
	grid_walker_left(&w, true);
	set_from_walker(wme, &w);
}

void
copy_cursor_right(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	grid_walker w;
	walker_at_cursor(wme, &w);
	if (d->rectangle) {
		// Past the text up to the screen width, over wide characters.
		if (w.cursor_x + 1 < copy_sx(d))
			grid_walker_right(&w, false, true);
	} else if (d->vi) {
		// vi keeps the cursor on the text: the last character, then on.
		unsigned len = copy_line_length(d, w.cursor_y);
		// At or past the last character the walker is first put at the line length, so its step
		// starts from the end of the text.
		if (len == 0 || w.cursor_x + 1 >= len) {
			w.cursor_x = len;
			grid_walker_right(&w, true, false);
		} else
			grid_walker_right(&w, false, false);
	} else
		grid_walker_right(&w, true, false);
	set_from_walker(wme, &w);
}

void
copy_start_of_line(window_mode_entry *wme)
{
	grid_walker w;
	walker_at_cursor(wme, &w);
	grid_walker_line_start(&w, true);
	set_from_walker(wme, &w);
}

void
copy_end_of_line(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	grid_walker w;
	walker_at_cursor(wme, &w);
	grid_walker_line_end(&w, true, d->rectangle);
	// vi rests on the last character rather than after it; a rectangle keeps the column the walker
	// gave.
	if (d->vi && !d->rectangle && w.cursor_x > 0)
		w.cursor_x--;
	set_from_walker(wme, &w);
	// Must follow set_from_walker, which clears lastsx, so that later up and down moves keep to
	// each line's end.
	d->lastsx = true;
}

void
copy_back_to_indentation(window_mode_entry *wme)
{
	grid_walker w;
	walker_at_cursor(wme, &w);
	grid_walker_indent(&w);
	set_from_walker(wme, &w);
}

void
copy_scroll_up(window_mode_entry *wme, unsigned n)
{
	// Each step is a scroll-only move, so every line also runs the column fix and the selection
	// follow.
	for (unsigned i = 0; i < n; i++)
		copy_cursor_up(wme, true);
}

void
copy_scroll_down(window_mode_entry *wme, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		copy_cursor_down(wme, true);
}

static unsigned
page_lines(copy_mode_data *d, bool half)
{
	unsigned sy = copy_sy(d);
	if (half)
		return std::max(sy / 2, 1u);
	// A full page keeps two lines of overlap: sy 24 gives 22 lines, a half page 12; both are at
	// least 1, even for a one-row pane.
	return sy > 2 ? sy - 2 : 1;
}

void
copy_page_up(window_mode_entry *wme, bool half)
{
	copy_mode_data *d = copy_data(wme);
	unsigned from = copy_abs_cy(d);
	remember_column(d);
	unsigned n = page_lines(d, half), hsize = copy_hsize(d);
	// With hsize 100, oy 95 and n 22, rest is 17: oy stops at 100 and cy 20 becomes 3, the cursor
	// taking up what the view could not.
	if (d->oy + n > hsize) {
		unsigned rest = d->oy + n - hsize;
		d->oy = hsize;
		d->cy = d->cy > rest ? d->cy - rest : 0;
	} else
		d->oy += n;
	fix_column(d);
	copy_line_selection_follow(wme, from, true);
}

bool
copy_page_down(window_mode_entry *wme, bool half)
{
	copy_mode_data *d = copy_data(wme);
	unsigned from = copy_abs_cy(d);
	remember_column(d);
	unsigned n = page_lines(d, half);
	if (d->oy < n) {
		unsigned rest = n - d->oy;
		d->oy = 0;
		// The view lands on the bottom and the remaining lines move the cursor down, no further
		// than the last row.
		d->cy = std::min(d->cy + rest, copy_sy(d) - 1);
	} else
		d->oy -= n;
	fix_column(d);
	copy_line_selection_follow(wme, from, false);
	return d->oy == 0;
}

static bool
on_space(copy_mode_data *d, unsigned px, unsigned py)
{
	// Cells past the text count as spaces.
	if (px >= copy_line_length(d, py))
		return true;
	grid_cell gc;
	grid_get_cell(copy_grid(d), px, py, &gc);
	return gc.data.size == 1 && gc.data.data[0] == ' ';
}

void
copy_word_motion(window_mode_entry *wme, int kind, const char *separators)
{
	copy_mode_data *d = copy_data(wme);
	grid_walker w;
	walker_at_cursor(wme, &w);
	switch (kind) {
	case COPY_WORD_NEXT:
		grid_walker_word_next(&w, separators);
		break;
	case COPY_WORD_END:
		if (d->vi) {
			// From a space the walk starts where it is; from a word cell it starts one cell to the
			// right first.
			if (!on_space(d, w.cursor_x, w.cursor_y))
				grid_walker_right(&w, true, false);
			grid_walker_word_end(&w, separators);
			grid_walker_left(&w, true);
		} else
			grid_walker_word_end(&w, separators);
		break;
	case COPY_WORD_PREV:
		grid_walker_word_prev(&w, separators, true, !d->vi);
		break;
	}
	set_from_walker(wme, &w);
}

bool
copy_jump_run(window_mode_entry *wme, copy_jump kind, const std::string &ch)
{
	if (ch.empty())
		return false;
	utf8_glyph g;
	// A single ASCII byte is taken directly; otherwise the first UTF-8 character is decoded, and a
	// decode length of 0 fails the jump.
	if ((unsigned char)ch[0] < 0x80)
		utf8_from_byte(&g, (unsigned char)ch[0]);
	else if (utf8_decode_one(ch, &g) == 0)
		return false;
	grid_walker w;
	walker_at_cursor(wme, &w);
	bool found = false;
	switch (kind) {
	case COPY_JUMP_FORWARD:
		found = grid_walker_find(&w, &g);
		break;
	case COPY_JUMP_TO_FORWARD: {
		// The search runs on a copy, so a failed jump leaves the cursor where it was; on success
		// the copy steps back one cell, ending the cursor beside the character rather than on it.
		grid_walker probe = w;
		grid_walker_right(&probe, false, false);
		found = grid_walker_find(&probe, &g);
		if (found) {
			w = probe;
			grid_walker_left(&w, true);
		}
		break;
	}
	case COPY_JUMP_BACKWARD:
		found = grid_walker_find_back(&w, &g);
		break;
	case COPY_JUMP_TO_BACKWARD: {
		grid_walker probe = w;
		grid_walker_left(&probe, false);
		found = grid_walker_find_back(&probe, &g);
		if (found) {
			w = probe;
			grid_walker_right(&w, true, false);
		}
		break;
	}
	case COPY_JUMP_NONE:
		break;
	}
	// The cursor moves only when the character was found.
	if (found)
		set_from_walker(wme, &w);
	return found;
}

void
copy_paragraph(window_mode_entry *wme, bool up)
{
	copy_mode_data *d = copy_data(wme);
	unsigned py = copy_abs_cy(d);
	unsigned last = copy_hsize(d) + copy_grid(d)->height - 1;
	if (up) {
		// Blank lines next to the cursor are skipped first, then the paragraph's lines, stopping
		// on the blank line beyond it or at the first or last grid line.
		while (py > 0 && copy_line_length(d, py) == 0)
			py--;
		while (py > 0 && copy_line_length(d, py) > 0)
			py--;
		copy_set_cursor_abs(wme, 0, py);
	} else {
		while (py < last && copy_line_length(d, py) == 0)
			py++;
		while (py < last && copy_line_length(d, py) > 0)
			py++;
		unsigned len = copy_line_length(d, py);
		copy_set_cursor_abs(wme, d->vi && len > 0 ? len - 1 : len, py);
	}
}

static char
bracket_at(copy_mode_data *d, unsigned px, unsigned py)
{
	if (px >= copy_line_length(d, py))
		return 0;
	grid_cell gc;
	grid_get_cell(copy_grid(d), px, py, &gc);
	// Padding cells and multi-byte characters are never brackets.
	if ((gc.flags & GRID_FLAG_PADDING) || gc.data.size != 1)
		return 0;
	return (char)gc.data.data[0];
}

static const char opening[] = "{[(";
static const char closing[] = "}])";

// From the bracket at (x, y), walks to its partner; false when none.
static bool
walk_to_partner(copy_mode_data *d, unsigned *x, unsigned *y, bool forward)
{
	char start = bracket_at(d, *x, *y);
	const char *from = forward ? opening : closing;
	const char *to = forward ? closing : opening;
	const char *p = start != 0 ? strchr(from, start) : nullptr;
	if (p == nullptr)
		return false;
	// opening and closing are index-aligned, so '[' at index 1 pairs with ']' at index 1.
	char partner = to[p - from];
	unsigned last = copy_hsize(d) + copy_grid(d)->height - 1;
	// Only the same bracket type nests: in "(a(b))" from index 0 depth goes to 2 at index 2, back
	// to 1 at index 4, and reaches 0 at index 5.
	unsigned px = *x, py = *y, depth = 1;
	for (;;) {
		if (forward) {
			// px may reach the line length, one cell past the text, where bracket_at returns 0,
			// before moving to the next line.
			if (px < copy_line_length(d, py))
				px++;
			else {
				if (py >= last)
					return false;
				py++;
				px = 0;
			}
		} else {
			if (px > 0)
				px--;
			else {
				// Empty lines are skipped going backwards so that length minus 1 is a valid
				// column.
				do {
					if (py == 0)
						return false;
					py--;
				} while (copy_line_length(d, py) == 0);
				px = copy_line_length(d, py) - 1;
			}
		}
		char c = bracket_at(d, px, py);
		if (c == start)
			depth++;
		else if (c == partner && --depth == 0) {
			*x = px;
			*y = py;
			return true;
		}
	}
}

void
copy_matching_bracket(window_mode_entry *wme, bool next)
{
	copy_mode_data *d = copy_data(wme);
	unsigned x = d->cx, y = copy_abs_cy(d);
	if (copy_line_length(d, y) == 0)
		return;
	const char *want = next ? opening : closing;
	char c = bracket_at(d, x, y);
	if (c == 0 || strchr(want, c) == nullptr) {
		// In vi a closing bracket under the cursor is matched backwards even for a forward
		// request.
		if (next && d->vi && c != 0 && strchr(closing, c) != nullptr) {
			if (walk_to_partner(d, &x, &y, false))
				copy_set_cursor_abs(wme, x, y);
			return;
		}
		if (d->vi) {
			if (!next)
				return;
			// Look on along the line for an opening bracket.
			unsigned len = copy_line_length(d, y);
			while (x < len && (c = bracket_at(d, x, y), c == 0 || !strchr(opening, c)))
				x++;
			if (x >= len)
				return;
		} else {
			// At column 0 going backwards tx equals x, which the check below rejects.
			unsigned tx = next ? x + 1 : (x > 0 ? x - 1 : x);
			char t = bracket_at(d, tx, y);
			if (tx != x && t != 0 && strchr(want, t) != nullptr)
				x = tx;
			else {
				// With no bracket at or next to the cursor, the word motion uses the bracket
				// characters as separators to move towards the next or previous bracket.
				copy_word_motion(wme, next ? COPY_WORD_END : COPY_WORD_PREV,
				    next ? opening : closing);
				return;
			}
		}
	}
	if (walk_to_partner(d, &x, &y, next))
		copy_set_cursor_abs(wme, x, y);
}
