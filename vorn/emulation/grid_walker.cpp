// Cursor motions over a grid by cells, lines and words.
#include "emulation/grid_walker.h"

#include "emulation/grid.h"
#include "emulation/utf8_string.h"

// Absolute index of the bottom screen line. History lines come first, so with 100 history lines
// and height 24 this is 123.
static unsigned
last_line(const grid_walker *w)
{
	return w->gd->history_size + w->gd->height - 1;
}

static bool
line_wrapped(const grid_walker *w, unsigned py)
{
	const grid_line *gl = grid_peek_line(w->gd, py);
	// A missing line counts as not wrapped, so any walk across lines stops there.
	return gl != nullptr && (gl->flags & GRID_LINE_WRAPPED);
}

static bool
is_padding(const grid_walker *w, unsigned px, unsigned py)
{
	grid_cell gc;
	grid_get_cell(w->gd, px, py, &gc);
	return gc.flags & GRID_FLAG_PADDING;
}

void
grid_walker_init(grid_walker *w, grid *gd, unsigned cursor_x, unsigned cursor_y)
{
	w->gd = gd;
	w->cursor_x = cursor_x;
	w->cursor_y = cursor_y;
}

void
grid_walker_position(const grid_walker *w, unsigned *cursor_x, unsigned *cursor_y)
{
	*cursor_x = w->cursor_x;
	*cursor_y = w->cursor_y;
}

unsigned
grid_walker_line_width(const grid_walker *w)
{
	return grid_line_used(w->gd, w->cursor_y);
}

void
grid_walker_right(grid_walker *w, bool wrap, bool all)
{
	// With all, the cursor may go as far as the grid width; otherwise it stops at the line's used
	// width. At the limit it moves to column 0 of the next line, but only when wrap is set and a
	// line remains below.
	unsigned limit = all ? w->gd->width : grid_walker_line_width(w);
	if (w->cursor_x >= limit) {
		if (wrap && w->cursor_y < last_line(w)) {
			w->cursor_x = 0;
			w->cursor_y++;
		}
		return;
	}
	w->cursor_x++;
	// Skips the padding cells of a wide character, so the cursor never rests on its right half.
	while (w->cursor_x < limit && is_padding(w, w->cursor_x, w->cursor_y))
		w->cursor_x++;
}

void
grid_walker_left(grid_walker *w, bool wrap)
{
	// From inside a wide character the cursor first goes back to its left half, then takes one
	// more step left.
	while (w->cursor_x > 0 && is_padding(w, w->cursor_x, w->cursor_y))
		w->cursor_x--;
	if (w->cursor_x > 0) {
		w->cursor_x--;
		return;
	}
	// At column 0 the cursor goes up to the used width of the previous line. This happens when
	// wrap is set, or when that line wrapped into this one.
	if (w->cursor_y > 0 && (wrap || line_wrapped(w, w->cursor_y - 1))) {
		w->cursor_y--;
		w->cursor_x = grid_walker_line_width(w);
	}
}

static void
back_over_padding(grid_walker *w)
{
	while (w->cursor_x > 0 && is_padding(w, w->cursor_x, w->cursor_y))
		w->cursor_x--;
}

void
grid_walker_down(grid_walker *w)
{
	if (w->cursor_y < last_line(w))
		w->cursor_y++;
	// Moving down or up can land inside a wide character on the new line; stepping back puts the
	// cursor on that character's first cell.
	back_over_padding(w);
}

void
grid_walker_up(grid_walker *w)
{
	if (w->cursor_y > 0)
		w->cursor_y--;
	back_over_padding(w);
}

void
grid_walker_line_start(grid_walker *w, bool wrap)
{
	if (wrap) {
		// Follows wrapped lines upward, so the cursor lands at the start of the whole logical line
		// rather than the screen line.
		while (w->cursor_y > 0 && line_wrapped(w, w->cursor_y - 1))
			w->cursor_y--;
	}
	w->cursor_x = 0;
}

void
grid_walker_line_end(grid_walker *w, bool wrap, bool all)
{
	if (wrap) {
		while (w->cursor_y < last_line(w) && line_wrapped(w, w->cursor_y))
			w->cursor_y++;
	}
	w->cursor_x = all ? w->gd->width : grid_walker_line_width(w);
}

enum word_class {
	CLASS_SPACE,
	CLASS_SEPARATOR,
	CLASS_WORD
};

static word_class
class_at(const grid_walker *w, unsigned px, unsigned py, const char *separators)
{
	// Cells past the used width count as space. Padding counts as word, so a wide character stays
	// inside its word.
	if (px >= grid_line_used(w->gd, py))
		return CLASS_SPACE;
	grid_cell gc;
	grid_get_cell(w->gd, px, py, &gc);
	if (gc.flags & GRID_FLAG_PADDING)
		return CLASS_WORD;
	if (gc.data.size == 1 && gc.data.data[0] == ' ')
		return CLASS_SPACE;
	if (utf8_string_contains(separators, &gc.data))
		return CLASS_SEPARATOR;
	return CLASS_WORD;
}

// One cell forward, treating wrapped lines as one; false at the very end.
static bool
step_forward(grid_walker *w)
{
	// On a wrapped line the last column runs straight into the next line, so the limit is width -
	// 1. On other lines the cursor may reach the used width, one past the last character, before
	// moving down.
	unsigned limit =
	    line_wrapped(w, w->cursor_y) ? w->gd->width - 1 : grid_walker_line_width(w);
	if (w->cursor_x < limit) {
		w->cursor_x++;
		return true;
	}
	if (w->cursor_y >= last_line(w))
		return false;
	w->cursor_y++;
	w->cursor_x = 0;
	return true;
}

void
grid_walker_word_next(grid_walker *w, const char *separators)
{
	// Skips the rest of the current run unless it is space, then any space. The cursor ends on the
	// first cell of the next word or separator run, or wherever the grid ends.
	word_class c = class_at(w, w->cursor_x, w->cursor_y, separators);
	if (c != CLASS_SPACE) {
		while (class_at(w, w->cursor_x, w->cursor_y, separators) == c) {
			if (!step_forward(w))
				return;
		}
	}
	while (class_at(w, w->cursor_x, w->cursor_y, separators) == CLASS_SPACE) {
		if (!step_forward(w))
			return;
	}
}

void
grid_walker_word_end(grid_walker *w, const char *separators)
{
	// Skips space first, then the run found there. The cursor ends one cell past that run's last
	// cell, or wherever the grid ends.
	while (class_at(w, w->cursor_x, w->cursor_y, separators) == CLASS_SPACE) {
		if (!step_forward(w))
			return;
	}
	word_class c = class_at(w, w->cursor_x, w->cursor_y, separators);
	while (class_at(w, w->cursor_x, w->cursor_y, separators) == c) {
		if (!step_forward(w))
			return;
	}
}

void
grid_walker_word_prev(grid_walker *w, const char *separators, bool already, bool stop_at_line_end)
{
	word_class c = class_at(w, w->cursor_x, w->cursor_y, separators);
	// With already, or when on space, this first steps back over space until it reaches another
	// class, crossing to the previous line's last used cell at column 0. With stop_at_line_end, an
	// unwrapped previous line whose last grid column is a space stops the walk at its used width.
	if (already || c == CLASS_SPACE) {
		for (;;) {
			if (w->cursor_x > 0) {
				w->cursor_x--;
			} else {
				if (w->cursor_y == 0)
					return;
				w->cursor_y--;
				unsigned used = grid_walker_line_width(w);
				w->cursor_x = used == 0 ? 0 : used - 1;
				if (stop_at_line_end && !line_wrapped(w, w->cursor_y)) {
					grid_cell gc;
					grid_get_cell(w->gd, w->gd->width - 1, w->cursor_y, &gc);
					if (gc.data.size == 1 && gc.data.data[0] == ' ') {
						w->cursor_x = used;
						return;
					}
				}
			}
			c = class_at(w, w->cursor_x, w->cursor_y, separators);
			if (c != CLASS_SPACE)
				break;
		}
	}
	// Moves left while the previous cell, following wraps into earlier lines, has the same class
	// as the run. The cursor ends on the run's first cell.
	for (;;) {
		unsigned px = w->cursor_x, py = w->cursor_y;
		if (px > 0)
			px--;
		else if (py > 0 && line_wrapped(w, py - 1)) {
			py--;
			px = w->gd->width - 1;
		} else
			return;
		if (class_at(w, px, py, separators) != c)
			return;
		w->cursor_x = px;
		w->cursor_y = py;
	}
}

static bool
cell_is(const grid_walker *w, unsigned px, unsigned py, const utf8_glyph *ch)
{
	grid_cell gc;
	grid_get_cell(w->gd, px, py, &gc);
	return !(gc.flags & GRID_FLAG_PADDING) && utf8_same(&gc.data, ch);
}

bool
grid_walker_find(grid_walker *w, const utf8_glyph *ch)
{
	// The search starts one cell right of the cursor and moves to the next line only while the
	// current line wrapped. The cursor moves only on a match.
	unsigned px = w->cursor_x + 1, py = w->cursor_y;
	for (;;) {
		unsigned used = grid_line_used(w->gd, py);
		for (; px < used; px++) {
			if (cell_is(w, px, py, ch)) {
				w->cursor_x = px;
				w->cursor_y = py;
				return true;
			}
		}
		if (!line_wrapped(w, py) || py >= last_line(w))
			return false;
		py++;
		px = 0;
	}
}

bool
grid_walker_find_back(grid_walker *w, const utf8_glyph *ch)
{
	// Searches the cells left of the cursor, then each line that wrapped into the current one,
	// working back from its used width.
	unsigned px = w->cursor_x, py = w->cursor_y;
	for (;;) {
		while (px > 0) {
			px--;
			if (cell_is(w, px, py, ch)) {
				w->cursor_x = px;
				w->cursor_y = py;
				return true;
			}
		}
		if (py == 0 || !line_wrapped(w, py - 1))
			return false;
		py--;
		px = grid_line_used(w->gd, py);
	}
}

void
grid_walker_indent(grid_walker *w)
{
	// Finds the first non-space cell of the logical line that holds the cursor. If every used cell
	// is a space, the cursor goes back to where it started.
	unsigned old_x = w->cursor_x, old_y = w->cursor_y;
	grid_walker_line_start(w, true);
	for (;;) {
		unsigned used = grid_walker_line_width(w);
		for (unsigned px = 0; px < used; px++) {
			grid_cell gc;
			grid_get_cell(w->gd, px, w->cursor_y, &gc);
			if (gc.data.size != 1 || gc.data.data[0] != ' ') {
				w->cursor_x = px;
				return;
			}
		}
		if (!line_wrapped(w, w->cursor_y) || w->cursor_y >= last_line(w))
			break;
		w->cursor_y++;
	}
	w->cursor_x = old_x;
	w->cursor_y = old_y;
}
