// Shared between the grid's files: cell storage (grid.cpp), and lines,
// history, the visible view and the buffers kept for reuse
// (grid_history.cpp). Called per line or per allocation, never per cell.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "emulation/grid.h"

// The extended array holds a power of two of records, at least eight (none
// when empty), so appending one reallocates only when the count reaches the
// next power.
inline size_t
grid_extended_capacity(uint32_t count)
{
	return count == 0 ? 0 : std::max(8u, std::bit_ceil(count));
}

// A buffer of size bytes, a spare one when there is one of that size.
void *grid_spare_alloc(size_t size);
// Keeps p (of size bytes) for reuse, or frees it.
void grid_spare_put(void *p, size_t size);
// Moves the first keep bytes of a buffer of old_size into one of new_size,
// a spare one when there is one of that size.
void *grid_spare_resize(void *old, size_t old_size, size_t new_size, size_t keep);
// An extended array with room for count records.
grid_extd_entry *grid_extended_alloc(uint32_t count);
// Hands a line's buffers to the spares and leaves it empty.
void grid_line_recycle(grid_line *gl);

// Grows a line to at least sx columns, in steps of a quarter and a half of
// the grid width, filling new columns with cleared cells.
void grid_line_grow(grid_line *gl, unsigned width, unsigned sx, int bg);
// Frees a line and leaves it empty with background bg.
void grid_line_empty(grid_line *gl, unsigned width, int bg);
// Whether lines [py, py + ny) exist; logs the first that does not for from.
bool grid_lines_in_range(const grid *gd, unsigned py, unsigned ny, const char *from);

// Room for n bytes of a line in the compact form, taken from gd's current
// block of them (or a new one); freed by grid_free_buffer.
unsigned char *grid_block_alloc(grid *gd, size_t n);
// Gives back a line's bytes taken by grid_block_alloc, freeing the block
// when it was the last line in it; false when p is not in a block.
bool grid_block_free(void *p);
// Blocks held now, by every grid (for tests).
size_t grid_block_count();
