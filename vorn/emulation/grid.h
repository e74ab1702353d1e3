// The grid: the cells under a screen, its visible lines plus scroll-back
// history, each line an array of five-byte cell entries with extended
// records for the cells that need more. Lines allocate lazily; history grows
// at the bottom of the line array and is trimmed from the top in chunks.
// A line entering history is encoded in a compact form (about a byte a cell
// of text) and read through a small cache of lines expanded from it.
// Absolute line numbers: 0 is the oldest history line, then the visible ones.
// A grid is owned by its screen (or by whoever created it); lines are owned
// by the grid; nobody keeps pointers to lines across grid changes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulation/utf8.h"

// Cell attributes.
enum : uint16_t {
	GRID_ATTR_BRIGHT = 0x1,
	GRID_ATTR_DIM = 0x2,
	GRID_ATTR_UNDERSCORE = 0x4,
	GRID_ATTR_BLINK = 0x8,
	GRID_ATTR_REVERSE = 0x10,
	GRID_ATTR_HIDDEN = 0x20,
	GRID_ATTR_ITALICS = 0x40,
	GRID_ATTR_CHARSET = 0x80,
	GRID_ATTR_STRIKETHROUGH = 0x100,
	GRID_ATTR_UNDERSCORE_2 = 0x200,
	GRID_ATTR_UNDERSCORE_3 = 0x400,
	GRID_ATTR_UNDERSCORE_4 = 0x800,
	GRID_ATTR_UNDERSCORE_5 = 0x1000,
	GRID_ATTR_OVERLINE = 0x2000,
	GRID_ATTR_ALL_UNDERSCORE = GRID_ATTR_UNDERSCORE | GRID_ATTR_UNDERSCORE_2 |
	    GRID_ATTR_UNDERSCORE_3 | GRID_ATTR_UNDERSCORE_4 | GRID_ATTR_UNDERSCORE_5,
};

// Cell flags.
enum : uint8_t {
	GRID_FLAG_FG256 = 0x1, // stored form only
	GRID_FLAG_BG256 = 0x2, // stored form only
	GRID_FLAG_PADDING = 0x4, // second column of a wide character
	GRID_FLAG_EXTENDED = 0x8, // stored form only
	GRID_FLAG_SELECTED = 0x10,
	GRID_FLAG_NOPALETTE = 0x20,
	GRID_FLAG_CLEARED = 0x40, // written by a clear, not by output
	GRID_FLAG_PACKED = 0x80, // stored form only
};

// Line flags.
enum : int {
	GRID_LINE_WRAPPED = 0x1,
	GRID_LINE_EXTENDED = 0x2, // holds extended or packed entries (maybe wide cells)
	GRID_LINE_DEAD = 0x4,
	GRID_LINE_STALE = 0x8, // (internal) extended records may be unreferenced
	GRID_LINE_COMPACT = 0x10, // (internal) cells hold the compact form
};

// Grid flags.
enum : int {
	GRID_HISTORY = 0x1,
};

// A cell as callers see it.
struct grid_cell {
	utf8_glyph data;
	uint16_t attr = 0;
	uint8_t flags = 0;
	int fg = 8;
	int bg = 8;
	int us = 0; // underline colour, 0 for none
};

extern const grid_cell grid_default_cell;
extern const grid_cell grid_cleared_cell;
extern const grid_cell grid_padding_cell;

// Extended record of a cell that does not fit the five-byte entry.
struct __attribute__((packed)) grid_extd_entry {
	utf8_packed data;
	uint16_t attr;
	uint8_t flags;
	int32_t fg;
	int32_t bg;
	int32_t us;
};
static_assert(sizeof(grid_extd_entry) == 19);

constexpr unsigned GRID_ENTRY_SIZE = 5;

// Frees a line's buffer (and forgets any cached expansion made from it).
void grid_free_buffer(void *p);
struct grid_free_fn {
	void
	operator()(void *p) const
	{
		grid_free_buffer(p);
	}
};

// One line: allocated columns of five-byte entries (byte 0 flags; compact:
// attr, fg, bg, character; packed (default attributes and colours, any
// character): the character's 32-bit packed form; extended: a 32-bit index
// into extended). A history line may instead be in the compact form
// (GRID_LINE_COMPACT): cells holds its extended_count encoded bytes and
// extended is empty; only the grid's functions and grid_peek_line (which
// expands it) read such a record.
struct grid_line {
	std::unique_ptr<unsigned char[], grid_free_fn> cells;
	std::unique_ptr<grid_extd_entry[], grid_free_fn> extended;
	uint32_t used = 0; // columns written (one past the last)
	uint32_t allocated = 0; // columns allocated
	uint32_t extended_count = 0;
	int flags = 0; // GRID_LINE_*
};

struct grid {
	int flags = 0;
	unsigned width = 0;
	unsigned height = 0;
	unsigned scrolled = 0; // lines scrolled into history since it was cleared
	unsigned history_size = 0;
	unsigned history_limit = 0;
	std::vector<grid_line> lines; // history_size + height
};

std::unique_ptr<grid> grid_new(unsigned width, unsigned height, unsigned history_limit);
// Frees the lines (the record itself belongs to its owner).
void grid_release(grid *gd);
// 0 when both grids hold the same size and cells.
int grid_equal(const grid *a, const grid *b);

bool grid_cell_same(const grid_cell *a, const grid_cell *b);
bool grid_cell_same_look(const grid_cell *a, const grid_cell *b);
void grid_cell_set_cleared(grid_cell *gc, int bg);

void grid_get_cell(const grid *gd, unsigned px, unsigned py, grid_cell *gc);
void grid_set_cell(grid *gd, unsigned px, unsigned py, const grid_cell *gc);
void grid_put_padding(grid *gd, unsigned px, unsigned py);
void grid_set_cells(
    grid *gd, unsigned px, unsigned py, const grid_cell *gc, const char *s, size_t len);
// Writes a run of one-byte characters as the cursor writes over a line:
// like grid_set_cells, and a wide character the run cuts in two (at either
// end) becomes default cells.
void grid_write_run(
    grid *gd, unsigned px, unsigned py, const grid_cell *gc, const char *s, size_t len);
// Writes a character already packed (one that needs an extended record)
// with the attributes of gc, and after a wide one its padding, as
// grid_put_padding and grid_set_cell would.
void grid_set_glyph(grid *gd, unsigned px, unsigned py, const grid_cell *gc, utf8_packed packed);
// How text of one look is stored, worked out once for many writes: the
// cells for one-byte characters and for others (the caller's, which must
// outlive the pen and not change while it is used), and the leading bytes
// of compact entries when the look allows them.
struct grid_pen {
	const grid_cell *ascii = nullptr;
	const grid_cell *glyph = nullptr;
	unsigned char prefix[GRID_ENTRY_SIZE - 1] = {};
	bool compact = false; // one-byte characters fit compact entries
	bool plain = false; // the glyph look is the default (packed entries)
	uint8_t packed_flags = 0; // byte 0 of its packed entries
};
void grid_pen_set(grid_pen *pen, const grid_cell *ascii, const grid_cell *glyph);
// Writes printable text on line py from column *px as the cursor writes it
// with wrapping on: runs of one-byte characters with the pen's ascii look
// (as grid_write_run), complete UTF-8 characters one or two columns wide
// with its glyph look (as grid_set_glyph). Stops before anything else
// (controls, incomplete or invalid UTF-8, zero-width characters, the
// joiner), before a character that does not fit in the width and before one
// that is not a single byte over a cell that is not compact (wide
// characters under it may need clearing first). Returns the bytes written
// and moves *px past their columns.
size_t grid_write_text(
    grid *gd, unsigned *px, unsigned py, const grid_pen *pen, const char *p, size_t n);
// Cells of a line record that need not be in a grid (reflow, copies).
void grid_line_get_cell(const grid_line *gl, unsigned px, grid_cell *gc);
void grid_line_set_cell(grid_line *gl, unsigned width, unsigned px, const grid_cell *gc);
// Whether column px of a line holds the second half of a wide character
// (read from the entry without unpacking the cell).
inline bool
grid_line_is_padding(const grid_line *gl, unsigned px)
{
	return px < gl->allocated && (gl->cells[(size_t)px * GRID_ENTRY_SIZE] & GRID_FLAG_PADDING);
}
// Whether column px of a line holds a one-byte character of one column in
// the compact form (never a wide character or its padding).
inline bool
grid_line_is_compact(const grid_line *gl, unsigned px)
{
	return px >= gl->allocated ||
	    !(gl->cells[(size_t)px * GRID_ENTRY_SIZE] & (GRID_FLAG_EXTENDED | GRID_FLAG_PACKED));
}
// Whether column px of a line holds a blank of the default look, as a clear
// of part of a wide character leaves it (read from the entry).
inline bool
grid_line_is_default_blank(const grid_line *gl, unsigned px)
{
	static const unsigned char blank[GRID_ENTRY_SIZE] = { 0, 0, 8, 8, ' ' };
	return px < gl->allocated &&
	    memcmp(gl->cells.get() + (size_t)px * GRID_ENTRY_SIZE, blank, GRID_ENTRY_SIZE) == 0;
}
// A line to read. A history line in the compact form is expanded into a
// small cache: the pointer holds until a few other such lines are read or
// the grid changes.
const grid_line *grid_peek_line(const grid *gd, unsigned py);
// A line to change (a compact one is expanded in place first).
grid_line *grid_line_at(grid *gd, unsigned py);
unsigned grid_line_used(const grid *gd, unsigned py);

void grid_clear(grid *gd, unsigned px, unsigned py, unsigned nx, unsigned ny, int bg);
// Columns px..px+nx-1 of line py widened to whole wide characters at both
// ends, as grid_clear erases them.
void grid_widen_span(const grid *gd, unsigned py, unsigned *px, unsigned *nx);
void grid_clear_lines(grid *gd, unsigned py, unsigned ny, int bg);
void grid_move_lines(grid *gd, unsigned dy, unsigned py, unsigned ny, int bg);
void grid_move_cells(grid *gd, unsigned dx, unsigned px, unsigned py, unsigned nx, int bg);

void grid_trim_history(grid *gd);
void grid_push_history(grid *gd, int bg);
void grid_push_region_line(grid *gd, unsigned upper, unsigned lower, int bg);
void grid_drop_history(grid *gd, unsigned ny);
void grid_free_history(grid *gd);
// Rebuilds a line's extended array with only the records still in use.
void grid_compact_line(grid_line *gl);

void grid_copy_lines(grid *dst, unsigned dy, const grid *src, unsigned sy, unsigned ny);

void grid_rewrap(grid *gd, unsigned width);

// Text of nx columns from px on line py. previous is the attribute state
// the escape codes start from and is updated; with escape_controls the
// escapes are written as visible text; with trim trailing spaces go.
std::string grid_cells_text(const grid *gd, unsigned px, unsigned py, unsigned nx,
    grid_cell *previous, bool with_codes, bool escape_controls, bool trim);

// Positions that do not depend on wrapping; 0xffffffff in wx means the end.
void grid_to_unwrapped(const grid *gd, unsigned px, unsigned py, unsigned *wx, unsigned *wy);
void grid_from_unwrapped(const grid *gd, unsigned *px, unsigned *py, unsigned wx, unsigned wy);

// Memory taken by the lines (32 bytes a line, 5 a cell, 19 an extended
// record), for statistics and the history size format; compact lines count
// as the cells and records they expand to.
struct grid_memory {
	size_t lines, cells, extended;
};
grid_memory grid_memory_used(const grid *gd);

// Grid view: the same operations in visible coordinates.
inline void
grid_visible_get_cell(const grid *gd, unsigned px, unsigned py, grid_cell *gc)
{
	grid_get_cell(gd, px, gd->history_size + py, gc);
}
inline void
grid_visible_set_cell(grid *gd, unsigned px, unsigned py, const grid_cell *gc)
{
	grid_set_cell(gd, px, gd->history_size + py, gc);
}
inline void
grid_visible_put_padding(grid *gd, unsigned px, unsigned py)
{
	grid_put_padding(gd, px, gd->history_size + py);
}
inline void
grid_visible_write_run(
    grid *gd, unsigned px, unsigned py, const grid_cell *gc, const char *s, size_t len)
{
	grid_write_run(gd, px, gd->history_size + py, gc, s, len);
}
inline void
grid_visible_set_glyph(grid *gd, unsigned px, unsigned py, const grid_cell *gc, utf8_packed packed)
{
	grid_set_glyph(gd, px, gd->history_size + py, gc, packed);
}
inline void
grid_visible_set_cells(
    grid *gd, unsigned px, unsigned py, const grid_cell *gc, const char *s, size_t len)
{
	grid_set_cells(gd, px, gd->history_size + py, gc, s, len);
}
inline void
grid_visible_clear(grid *gd, unsigned px, unsigned py, unsigned nx, unsigned ny, int bg)
{
	grid_clear(gd, px, gd->history_size + py, nx, ny, bg);
}
inline std::string
grid_visible_cells_text(const grid *gd, unsigned px, unsigned py, unsigned nx)
{
	return grid_cells_text(gd, px, gd->history_size + py, nx, nullptr, false, false, false);
}
inline grid_line *
grid_visible_line(grid *gd, unsigned py)
{
	return grid_line_at(gd, gd->history_size + py);
}

void grid_visible_push_and_clear(grid *gd, int bg);
void grid_visible_scroll_region_up(grid *gd, unsigned rupper, unsigned rlower, int bg);
void grid_visible_scroll_region_down(grid *gd, unsigned rupper, unsigned rlower, int bg);
void grid_visible_insert_lines(grid *gd, unsigned py, unsigned ny, int bg);
void grid_visible_insert_lines_region(grid *gd, unsigned rlower, unsigned py, unsigned ny, int bg);
void grid_visible_delete_lines(grid *gd, unsigned py, unsigned ny, int bg);
void grid_visible_delete_lines_region(grid *gd, unsigned rlower, unsigned py, unsigned ny, int bg);
void grid_visible_insert_cells(grid *gd, unsigned px, unsigned py, unsigned nx, int bg);
void grid_visible_delete_cells(grid *gd, unsigned px, unsigned py, unsigned nx, int bg);
