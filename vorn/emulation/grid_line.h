// The grid's storage records: five-byte cell entries, extended records for
// the cells that need more, the line record and the grid record that owns
// the lines, and reads of an entry that need no unpacking. Screens hold
// grids, so these records are included widely; the operations on them are
// declared in grid.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "emulation/grid_cell.h"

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

// The block a grid encodes its history lines into (grid_block.cpp): given
// up when the grid goes, freed when the last line in it is.
struct grid_block;
struct grid_block_release_fn {
	void operator()(grid_block *b) const;
};

struct grid {
	int flags = 0;
	unsigned width = 0;
	unsigned height = 0;
	unsigned scrolled = 0; // lines scrolled into history since it was cleared
	unsigned history_size = 0;
	unsigned history_limit = 0;
	std::vector<grid_line> lines; // history_size + height
	std::unique_ptr<grid_block, grid_block_release_fn> history_block;
};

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
