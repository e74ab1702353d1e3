// The clock glyph table.
#include "format/clock_glyphs.h"

#include <iterator>

// Each glyph: five rows of five cells, 'X' marked.
static const char *const glyphs[][5] = {
	{ "XXXXX", "X...X", "X...X", "X...X", "XXXXX" }, // 0
	{ "....X", "....X", "....X", "....X", "....X" }, // 1
	{ "XXXXX", "....X", "XXXXX", "X....", "XXXXX" }, // 2
	{ "XXXXX", "....X", "XXXXX", "....X", "XXXXX" }, // 3
	{ "X...X", "X...X", "XXXXX", "....X", "....X" }, // 4
	{ "XXXXX", "X....", "XXXXX", "....X", "XXXXX" }, // 5
	{ "XXXXX", "X....", "XXXXX", "X...X", "XXXXX" }, // 6
	{ "XXXXX", "....X", "....X", "....X", "....X" }, // 7
	{ "XXXXX", "X...X", "XXXXX", "X...X", "XXXXX" }, // 8
	{ "XXXXX", "X...X", "XXXXX", "....X", "XXXXX" }, // 9
	{ ".....", "..X..", ".....", "..X..", "....." }, // colon
	{ "XXXXX", "X...X", "XXXXX", "X...X", "X...X" }, // A
	{ "XXXXX", "X...X", "XXXXX", "X....", "X...." }, // P
	{ "X...X", "XX.XX", "X.X.X", "X...X", "X...X" }, // M
};
// Adding a glyph row without its enum value, or the reverse, fails to compile here, so lookups by
// CLOCK_GLYPH_* always match the table.
static_assert(std::size(glyphs) == CLOCK_GLYPH_COUNT);

bool
clock_glyph_cell(int i, unsigned x, unsigned y)
{
	// A glyph or cell out of range reads as unmarked rather than indexing past the table; x and y
	// are unsigned, so only upper bounds need testing.
	if (i < 0 || i >= CLOCK_GLYPH_COUNT || x > 4 || y > 4)
		return false;
	// Each string is one row, so y picks the row and x the column within it.
	return glyphs[i][y][x] == 'X';
}
