// The 5x5 glyphs of the clock: digits 0 to 9, the colon and the letters A,
// P and M. Also drawn large for pane numbers. A read-only table.
#pragma once

enum : int {
	CLOCK_GLYPH_COLON = 10,
	CLOCK_GLYPH_A = 11,
	CLOCK_GLYPH_P = 12,
	CLOCK_GLYPH_M = 13,
	CLOCK_GLYPH_COUNT = 14,
};

// Whether the cell at row y, column x (0 to 4) of glyph i is marked.
bool clock_glyph_cell(int i, unsigned x, unsigned y);
