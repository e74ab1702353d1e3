// Screens: set-up, reset, resize with reflow, alternate screen, titles,
// tab stops and the selection test.
#include "emulation/screen.h"

// Selects the OpenBSD form of vis from libbsd, which supplies the VIS_ flags used by
// screen_store_path.
#define LIBBSD_OPENBSD_VIS 1
#include <bsd/vis.h>

#include <algorithm>
#include <cstring>

#include "emulation/emulation_log.h"
#include "emulation/grid.h"
#include "emulation/screen_write.h"
#include "emulation/utf8_string.h"

// Program-wide settings, read here for extended_keys and by the OSC code for set_clipboard.
emulation_settings emulation_global;

void
screen_setup(screen *s, unsigned width, unsigned height, unsigned history_limit)
{
	// A zero size is raised to 1, so the grid always has at least one cell and height - 1 below
	// cannot wrap.
	if (width == 0)
		width = 1;
	if (height == 0)
		height = 1;
	s->gd = grid_create(width, height, history_limit);
	s->title.clear();
	s->path.clear();
	s->has_path = false;
	s->titles.clear();
	s->tabs.clear();
	s->selection.reset();
	s->write_lines.clear();
	s->write_first = 0;
	s->cursor_style = s->default_cursor_style = SCREEN_CURSOR_DEFAULT;
	s->cursor_colour = s->default_cursor_colour = -1;
	s->default_mode = 0;
	s->mode = 0;
	s->alt_grid.reset();
	// screen_reset_state must run after gd is set, because it reads the height and clears the
	// grid's lines.
	screen_reset_state(s);
}

void
screen_reset_state(screen *s)
{
	s->cursor_x = s->cursor_y = 0;
	s->region_top = 0;
	s->region_bottom = s->gd->height - 1;
	// A reset keeps only the CRLF bit of the current mode and turns cursor and wrap on; extended
	// keys are added when the global setting is 2.
	s->mode = MODE_CURSOR | MODE_WRAP | (s->mode & MODE_CRLF);
	if (emulation_global.extended_keys == 2)
		s->mode |= MODE_KEXTENDED;
	// Leaving the alternate screen first brings the main grid back, so the clear below acts on it.
	// cursor is false, so no saved position is applied.
	if (s->alt_grid != nullptr)
		screen_leave_alternate(s, nullptr, false);
	s->keyboard[0] = s->keyboard[1] = screen_keyboard();
	s->saved_x = s->saved_y = SCREEN_NO_SAVED;
	screen_default_tabs(s);
	grid_clear_lines(s->gd.get(), s->gd->history_size, s->gd->height, 8);
	s->selection.reset();
	s->titles.clear();
}

void
screen_release(screen *s)
{
	s->gd.reset();
	s->alt_grid.reset();
	s->titles.clear();
	s->tabs.clear();
	s->selection.reset();
	screen_write_free_lines(s);
}

void
screen_default_tabs(screen *s)
{
	unsigned width = s->gd->width;
	s->tabs.assign(width, false);
	// Stops are placed every 8 columns starting at 8, so an 80-column screen has stops at 8, 16
	// and so on up to 72; column 0 never gets one.
	for (unsigned x = 8; x < width; x += 8)
		s->tabs[x] = true;
}

void
screen_cursor_style_from_code(unsigned code, int *cursor_style, int *mode)
{
	// Odd codes 1, 3 and 5 set blinking and even codes 2, 4 and 6 clear it. Code 0 resets the
	// style but leaves the blink bit alone, and any other code changes nothing.
	switch (code) {
	case 0:
		*cursor_style = SCREEN_CURSOR_DEFAULT;
		break;
	case 1:
		*cursor_style = SCREEN_CURSOR_BLOCK;
		*mode |= MODE_CURSOR_BLINKING;
		break;
	case 2:
		*cursor_style = SCREEN_CURSOR_BLOCK;
		*mode &= ~MODE_CURSOR_BLINKING;
		break;
	case 3:
		*cursor_style = SCREEN_CURSOR_UNDERLINE;
		*mode |= MODE_CURSOR_BLINKING;
		break;
	case 4:
		*cursor_style = SCREEN_CURSOR_UNDERLINE;
		*mode &= ~MODE_CURSOR_BLINKING;
		break;
	case 5:
		*cursor_style = SCREEN_CURSOR_BAR;
		*mode |= MODE_CURSOR_BLINKING;
		break;
	case 6:
		*cursor_style = SCREEN_CURSOR_BAR;
		*mode &= ~MODE_CURSOR_BLINKING;
		break;
	}
}

void
screen_store_cursor_colour(screen *s, int colour)
{
	s->cursor_colour = colour;
}

bool
screen_store_title(screen *s, const char *title)
{
	// Invalid UTF-8 leaves the title unchanged and returns false, so callers skip their change
	// notice.
	if (!utf8_string_valid(title))
		return false;
	s->title = title;
	return true;
}

void
screen_store_path(screen *s, const char *path)
{
	// The path is stored escaped (octal and C-style, with tabs and newlines escaped too), and
	// has_path is set even when the path is empty.
	s->path = utf8_escape_alloc(path, VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL);
	s->has_path = true;
}

void
screen_title_push(screen *s)
{
	// No depth limit is applied to the title stack here.
	s->titles.push_back(s->title);
}

void
screen_title_pop(screen *s)
{
	// Popping an empty stack does nothing, and a popped title goes through the UTF-8 test again.
	if (s->titles.empty())
		return;
	screen_store_title(s, s->titles.back().c_str());
	s->titles.pop_back();
}

void
screen_resize(screen *s, unsigned width, unsigned height, bool reflow)
{
	screen_resize_cursor(s, width, height, reflow, true, true);
}

// Changes the number of visible lines; cy is the absolute cursor line.
static void
screen_resize_y(screen *s, unsigned height, bool drop_blank, unsigned *cy)
{
	grid *gd = s->gd.get();
	unsigned old = gd->height;

	if (height < old) {
		unsigned needed = old - height;
		if (drop_blank) {
			// The lines below the cursor go first; with history only
			// blank ones, so that text below the cursor moves up with
			// the rest instead of being lost.
			unsigned below = old - 1 - std::min(s->cursor_y, old - 1);
			// For example, shrinking from 24 to 20 rows with the cursor on row 10 leaves 13 rows
			// below it, so up to 4 are dropped from the bottom (with history, only trailing blank
			// ones), and the rest is handled below.
			unsigned n = std::min(below, needed);
			if (gd->flags & GRID_HISTORY) {
				unsigned blank = 0;
				while (blank < n &&
				    grid_line_used(gd, gd->history_size + old - 1 - blank) == 0)
					blank++;
				n = blank;
			}
			gd->lines.resize(gd->lines.size() - n);
			needed -= n;
		}
		if (gd->flags & GRID_HISTORY) {
			// With history, top lines that no longer fit become history, and scrolled counts them
			// so that a later grow can bring them back.
			gd->history_size += needed;
			gd->scrolled += needed;
		} else if (needed != 0) {
			// Without history, lines are removed from the top, but never more than the rows above
			// the cursor, and the cursor moves up with them; whatever is left over is cut from the
			// bottom by the resize that follows.
			unsigned visible_cy = *cy - gd->history_size;
			unsigned n = std::min(visible_cy, needed);
			auto first = gd->lines.begin() + gd->history_size;
			gd->lines.erase(first, first + n);
			*cy -= n;
		}
	}
	gd->lines.resize((size_t)gd->history_size + height);

	if (height > old) {
		unsigned needed = height - old;
		// Growing first takes back lines that shrinking pushed into history: no more than were
		// pushed, no more than are needed and no more than history holds.
		if ((gd->flags & GRID_HISTORY) && gd->scrolled > 0) {
			unsigned n = std::min({ gd->scrolled, needed, gd->history_size });
			gd->history_size -= n;
			gd->scrolled -= n;
		}
		gd->lines.resize((size_t)gd->history_size + height);
	}
	gd->height = height;
	s->region_top = 0;
	s->region_bottom = height - 1;
}

static void
screen_reflow(screen *s, unsigned width, unsigned *cx, unsigned *cy, bool cursor)
{
	grid *gd = s->gd.get();
	if (cursor) {
		unsigned wx, wy;
		// The cursor is turned into a position in unwrapped text before rewrapping and turned back
		// afterwards, so it stays on the same character.
		grid_to_unwrapped(gd, *cx, *cy, &wx, &wy);
		EMULATION_LOG("%s: cursor %u,%u is %u,%u", __func__, *cx, *cy, wx, wy);
		grid_rewrap(gd, width);
		grid_from_unwrapped(gd, cx, cy, wx, wy);
		EMULATION_LOG("%s: new cursor is %u,%u", __func__, *cx, *cy);
	} else {
		grid_rewrap(gd, width);
		*cx = 0;
		*cy = gd->history_size;
	}
}

void
screen_resize_cursor(
    screen *s, unsigned width, unsigned height, bool reflow, bool drop_blank, bool cursor)
{
	grid *gd = s->gd.get();
	// cy is absolute, counting history, while the grid changes; it is turned back into a screen
	// row at the end.
	unsigned cx = s->cursor_x, cy = s->cursor_y + gd->history_size;
	EMULATION_LOG("%s: new size %ux%u, now %ux%u (cursor %u,%u = %u,%u)", __func__, width,
	    height, gd->width, gd->height, s->cursor_x, s->cursor_y, cx, cy);
	bool had_lines = !s->write_lines.empty();
	// The write lines are freed before the resize and rebuilt at the end only if they existed, so
	// that they match the new size.
	screen_write_free_lines(s);

	if (width == 0)
		width = 1;
	if (height == 0)
		height = 1;

	if (width != gd->width) {
		gd->width = width;
		// A change of width resets the tab stops to the defaults. With the same width there is
		// nothing to reflow.
		screen_default_tabs(s);
	} else
		reflow = false;
	if (height != gd->height)
		screen_resize_y(s, height, drop_blank, &cy);
	if (reflow) {
		screen_reflow(s, width, &cx, &cy, cursor);
		// Splitting lines pushes lines up; a grid must not end up with
		// more history than its limit (none at all without history), or
		// repeated resizes would pile up lines nobody can trim.
		if (gd->history_size > gd->history_limit) {
			unsigned n = gd->history_size - gd->history_limit;
			gd->lines.erase(gd->lines.begin(), gd->lines.begin() + n);
			gd->history_size -= n;
			if (gd->scrolled > gd->history_size)
				gd->scrolled = gd->history_size;
			cy = cy >= n ? cy - n : 0;
		}
	}

	// A cursor that ended up in history goes to 0,0. Otherwise x is clamped to the width itself
	// (one past the last column) and y to the last row.
	if (cy >= gd->history_size) {
		s->cursor_x = std::min(cx, width);
		s->cursor_y = std::min(cy - gd->history_size, height - 1);
	} else
		s->cursor_x = s->cursor_y = 0;
	EMULATION_LOG(
	    "%s: cursor finished at %u,%u = %u,%u", __func__, s->cursor_x, s->cursor_y, cx, cy);
	if (had_lines)
		screen_write_alloc_lines(s);
}

void
screen_selection_set(screen *s, unsigned start_x, unsigned start_y, unsigned end_x, unsigned end_y,
    bool rectangle, int keys_mode, const grid_cell *cell)
{
	// The selection record is created on first use and reused afterwards.
	if (s->selection == nullptr)
		s->selection = std::make_unique<screen_selection>();
	screen_selection *sel = s->selection.get();
	sel->hidden = false;
	sel->rectangle = rectangle;
	sel->keys_mode = keys_mode;
	sel->start_x = start_x;
	sel->start_y = start_y;
	sel->end_x = end_x;
	sel->end_y = end_y;
	sel->cell = *cell;
}

void
screen_selection_clear(screen *s)
{
	s->selection.reset();
}

void
screen_selection_hide(screen *s)
{
	if (s->selection != nullptr)
		s->selection->hidden = true;
}

bool
screen_selection_contains(const screen *s, unsigned px, unsigned py)
{
	const screen_selection *sel = s->selection.get();
	if (sel == nullptr || sel->hidden)
		return false;
	// keys_mode 1 makes the end column inclusive; otherwise the selection stops one column before
	// it.
	bool vi = sel->keys_mode == 1;

	if (sel->rectangle) {
		unsigned y0 = std::min(sel->start_y, sel->end_y),
		         y1 = std::max(sel->start_y, sel->end_y);
		unsigned x0 = std::min(sel->start_x, sel->end_x),
		         x1 = std::max(sel->start_x, sel->end_x);
		return py >= y0 && py <= y1 && px >= x0 && px <= x1;
	}

	// Multi-line selection with start above end: the first line from start_x on, full lines in
	// between, and the last line up to end_x. In the exclusive form an end_x of 0 still takes
	// column 0.
	if (sel->start_y < sel->end_y) {
		if (py < sel->start_y || py > sel->end_y)
			return false;
		if (py == sel->start_y && px < sel->start_x)
			return false;
		if (py == sel->end_y) {
			if (vi)
				return px <= sel->end_x;
			return sel->end_x == 0 ? px <= 0 : px <= sel->end_x - 1;
		}
		return true;
	}
	// Reversed selection: the same with the two ends swapped, except that a start_x of 0 selects
	// nothing on that line.
	if (sel->start_y > sel->end_y) {
		if (py < sel->end_y || py > sel->start_y)
			return false;
		if (py == sel->end_y && px < sel->end_x)
			return false;
		if (py == sel->start_y) {
			if (sel->start_x == 0)
				return false;
			return vi ? px <= sel->start_x : px <= sel->start_x - 1;
		}
		return true;
	}
	if (py != sel->start_y)
		return false;
	// Single line: the columns between the two ends. For example start 5 and end 2, not inclusive,
	// gives columns 2 to 4.
	if (sel->end_x < sel->start_x) {
		if (px < sel->end_x)
			return false;
		if (vi)
			return px <= sel->start_x;
		return sel->start_x != 0 && px <= sel->start_x - 1;
	}
	if (px < sel->start_x)
		return false;
	if (vi)
		return px <= sel->end_x;
	return sel->end_x == 0 ? px <= 0 : px <= sel->end_x - 1;
}

void
screen_selection_cell(const screen *s, grid_cell *dst, const grid_cell *src)
{
	if (s->selection == nullptr || s->selection->hidden) {
		*dst = *src;
		return;
	}
	*dst = s->selection->cell;
	utf8_copy_data(&dst->data, &src->data);
	dst->attr = (uint16_t)((dst->attr & ~GRID_ATTR_CHARSET) | (src->attr & GRID_ATTR_CHARSET));
	dst->flags = src->flags;
}

void
screen_enter_alternate(screen *s, const grid_cell *cell, bool cursor)
{
	// Entering a second time does nothing, so the saved copy is not overwritten.
	if (s->alt_grid != nullptr)
		return;
	// Each visit to the alternate screen starts without flags, so that what
	// a program that died there pushed never reaches the next one.
	s->keyboard[1] = screen_keyboard();
	grid *gd = s->gd.get();
	s->alt_grid = grid_create(gd->width, gd->height, 0);
	// The visible main lines are copied aside and then cleared. History is turned off for the
	// alternate screen, and its old setting is kept in alt_flags.
	grid_copy_lines(s->alt_grid.get(), 0, gd, gd->history_size, gd->height);
	if (cursor) {
		s->saved_x = s->cursor_x;
		s->saved_y = s->cursor_y;
		s->alt_cell = *cell;
	}
	grid_clear_lines(gd, gd->history_size, gd->height, 8);
	s->alt_flags = gd->flags;
	gd->flags &= ~GRID_HISTORY;
}

static screen_keyboard *
keyboard_shown(screen *s)
{
	// Index 1 is the alternate screen's stack and index 0 the main screen's.
	return &s->keyboard[s->alt_grid != nullptr ? 1 : 0];
}

unsigned
screen_keyboard_flags(const screen *s)
{
	const screen_keyboard *kb = &s->keyboard[s->alt_grid != nullptr ? 1 : 0];
	return kb->entries[kb->top];
}

void
screen_keyboard_push(screen *s, unsigned flags)
{
	screen_keyboard *kb = keyboard_shown(s);
	// A full stack drops its oldest entry: the entries shift down by one so the new entry fits at
	// the top.
	if (kb->top + 1 == SCREEN_KEYBOARD_DEPTH) {
		std::copy(kb->entries + 1, kb->entries + SCREEN_KEYBOARD_DEPTH, kb->entries);
		kb->top--;
	}
	kb->entries[++kb->top] = (uint8_t)(flags & KEYBOARD_FLAGS_ALL);
}

void
screen_keyboard_pop(screen *s, unsigned count)
{
	screen_keyboard *kb = keyboard_shown(s);
	// Popping everything pushed (or more) leaves no flags at all.
	if (count >= kb->top) {
		*kb = screen_keyboard();
		return;
	}
	// Otherwise count entries are zeroed from the top, and entry 0 stays as the base.
	while (count-- > 0)
		kb->entries[kb->top--] = 0;
}

void
screen_keyboard_set(screen *s, unsigned flags, unsigned how)
{
	screen_keyboard *kb = keyboard_shown(s);
	uint8_t &current = kb->entries[kb->top];
	flags &= KEYBOARD_FLAGS_ALL;
	// how 1 replaces the top entry, 2 adds the given bits and 3 removes them; any other value
	// changes nothing.
	switch (how) {
	case 1:
		current = (uint8_t)flags;
		break;
	case 2:
		current |= (uint8_t)flags;
		break;
	case 3:
		current &= (uint8_t)~flags;
		break;
	}
}

static void
screen_clamp_cursor(screen *s)
{
	if (s->cursor_x > s->gd->width - 1)
		s->cursor_x = s->gd->width - 1;
	if (s->cursor_y > s->gd->height - 1)
		s->cursor_y = s->gd->height - 1;
}

void
screen_leave_alternate(screen *s, grid_cell *cell, bool cursor)
{
	unsigned width = s->gd->width, height = s->gd->height;
	// The main grid is first resized to the alternate screen's size so the copied lines fit, and
	// later resized back with reflow.
	if (s->alt_grid != nullptr)
		screen_resize(s, s->alt_grid->width, s->alt_grid->height, true);

	// The saved cursor (and cell) is restored only when asked for and only when one was saved.
	if (cursor && s->saved_x != SCREEN_NO_SAVED) {
		s->cursor_x = s->saved_x;
		s->cursor_y = s->saved_y;
		if (cell != nullptr)
			*cell = s->alt_cell;
	}
	// When not on the alternate screen, only the cursor is clamped.
	if (s->alt_grid == nullptr) {
		screen_clamp_cursor(s);
		return;
	}

	grid *gd = s->gd.get();
	grid_copy_lines(gd, gd->history_size, s->alt_grid.get(), 0, s->alt_grid->height);
	if (s->alt_flags & GRID_HISTORY)
		gd->flags |= GRID_HISTORY;
	screen_resize(s, width, height, true);
	s->alt_grid.reset();
	screen_clamp_cursor(s);
}

const char *
screen_modes_text(int mode)
{
	static char buf[256];
	static const struct {
		int bit;
		const char *name;
	} names[] = {
		{ MODE_CURSOR, "CURSOR," },
		{ MODE_INSERT, "INSERT," },
		{ MODE_KCURSOR, "KCURSOR," },
		{ MODE_KKEYPAD, "KKEYPAD," },
		{ MODE_WRAP, "WRAP," },
		{ MODE_MOUSE_STANDARD, "MOUSE_STANDARD," },
		{ MODE_MOUSE_BUTTON, "MOUSE_BUTTON," },
		{ MODE_CURSOR_BLINKING, "CURSOR_BLINKING," },
		{ MODE_CURSOR_VERY_VISIBLE, "CURSOR_VERY_VISIBLE," },
		{ MODE_MOUSE_UTF8, "UTF8," },
		{ MODE_MOUSE_SGR, "SGR," },
		{ MODE_BRACKETPASTE, "BRACKETPASTE," },
		{ MODE_FOCUSON, "FOCUSON," },
		{ MODE_MOUSE_ALL, "MOUSE_ALL," },
		{ MODE_ORIGIN, "ORIGIN," },
		{ MODE_CRLF, "CRLF," },
		{ MODE_KEXTENDED, "KEXTENDED," },
		{ MODE_SYNC, "SYNC," },
	};
	// 0 and 0xffffff have fixed names. Otherwise the names of the set bits are joined by commas
	// and the trailing comma is cut, in a static buffer that the next call overwrites.
	if (mode == 0)
		return "NONE";
	if (mode == 0xffffff)
		return "ALL";
	buf[0] = '\0';
	for (const auto &n : names) {
		if (mode & n.bit)
			strcat(buf, n.name);
	}
	size_t len = strlen(buf);
	if (len > 0)
		buf[len - 1] = '\0';
	return buf;
}
