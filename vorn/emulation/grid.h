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
#include <memory>
#include <string>
#include <vector>

#include "emulation/grid_cell.h"
#include "emulation/grid_line.h"

std::unique_ptr<grid> grid_create(unsigned width, unsigned height, unsigned history_limit);
// Frees the lines (the record itself belongs to its owner).
void grid_release(grid *gd);
// 0 when both grids hold the same size and cells.
int grid_equal(const grid *a, const grid *b);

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

// Appends the characters of line py to text and each byte's column to
// columns: the second halves of wide characters left out, trailing blanks
// trimmed (the columns grid_line_used counts). History lines are read from
// their compact form without expanding them.
void grid_line_text(const grid *gd, unsigned py, std::string *text, std::vector<uint32_t> *columns);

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
