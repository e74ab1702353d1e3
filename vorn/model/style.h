// Styles: colours, attributes and drawing directives ("align=", "list=",
// "range=", "fill=", "push-default") parsed from and printed to their text
// form, as used by every "-style" option and inside "#[...]" in formats.
// Plain values: owned by whoever holds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "emulation/grid_cell.h"


enum style_align {
	STYLE_ALIGN_DEFAULT,
	STYLE_ALIGN_LEFT,
	STYLE_ALIGN_CENTRE,
	STYLE_ALIGN_RIGHT,
	STYLE_ALIGN_ABSOLUTE_CENTRE,
};

enum style_list {
	STYLE_LIST_OFF,
	STYLE_LIST_ON,
	STYLE_LIST_FOCUS,
	STYLE_LIST_LEFT_MARKER,
	STYLE_LIST_RIGHT_MARKER,
};

enum style_range_type {
	STYLE_RANGE_NONE,
	STYLE_RANGE_LEFT,
	STYLE_RANGE_RIGHT,
	STYLE_RANGE_WINDOW,
};

enum style_default_type {
	STYLE_DEFAULT_BASE,
	STYLE_DEFAULT_PUSH,
	STYLE_DEFAULT_POP,
};

struct style {
	grid_cell cell = grid_default_cell; // colours and attributes; the rest is carried along
	bool ignore = false; // "#[...]" drawn as text while set
	int fill = 8; // fill colour; 8 means none
	style_align align = STYLE_ALIGN_DEFAULT;
	style_list list = STYLE_LIST_OFF;
	style_range_type range_type = STYLE_RANGE_NONE;
	uint32_t range_argument = 0; // window index for window ranges
	style_default_type default_type = STYLE_DEFAULT_BASE;
};

// One clickable region of a drawn line; start inclusive, end exclusive.
struct style_range {
	uint32_t type = STYLE_RANGE_NONE;
	uint32_t argument = 0;
	uint32_t start = 0;
	uint32_t end = 0;
};

// Parses text into sy; on error returns -1 and leaves sy unchanged.
int style_parse(style *sy, const grid_cell *base, std::string_view text);
std::string style_to_text(const style *sy);
void style_from_cell(style *sy, const grid_cell *cell);
void style_duplicate(style *dst, const style *src);
// Attribute bits from names separated by spaces, commas or "|"; -1 if invalid.
int attributes_from_text(std::string_view text);
std::string attributes_to_text(int attr);
