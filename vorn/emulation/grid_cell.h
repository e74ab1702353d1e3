// A grid cell as callers see it: the character, attributes, flags and
// colours, with the attribute and flag bits, the default cells and cell
// comparisons. Screens, styles and drawing hold cells by value, so this
// header is included nearly everywhere: keep it to the cell record.
#pragma once

#include <cstdint>

#include "emulation/utf8_glyph.h"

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

bool grid_cell_same(const grid_cell *a, const grid_cell *b);
bool grid_cell_same_look(const grid_cell *a, const grid_cell *b);
void grid_cell_set_cleared(grid_cell *gc, int bg);
