// Colours: one signed 32-bit value per colour (basic and bright colours,
// default, terminal default, 256-colour palette entries, 24-bit RGB), names,
// RGB to palette and palette to 16-colour reduction, and the per-pane
// palette that programs change with escape sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Flags on a colour value; without one, 0-7 are the basic colours, 8 the
// default, 9 the terminal's own default and 90-97 the bright colours.
constexpr int COLOUR_FLAG_256 = 0x01000000;
constexpr int COLOUR_FLAG_RGB = 0x02000000;
constexpr int COLOUR_NONE = -1;
constexpr int COLOUR_DEFAULT = 8;
constexpr int COLOUR_TERMINAL = 9;

constexpr bool
COLOUR_IS_256(int c)
{
	return c != -1 && (c & COLOUR_FLAG_256);
}
constexpr bool
COLOUR_IS_RGB(int c)
{
	return c != -1 && (c & COLOUR_FLAG_RGB);
}
constexpr bool
COLOUR_IS_DEFAULT(int c)
{
	return c == COLOUR_DEFAULT || c == COLOUR_TERMINAL;
}

int colour_make_rgb(unsigned char r, unsigned char g, unsigned char b);
void colour_rgb_parts(int c, unsigned char *r, unsigned char *g, unsigned char *b);
int colour_nearest_256(unsigned char r, unsigned char g, unsigned char b);
int colour_to_rgb(int c);
int colour_256_rgb_value(int n);
int colour_256_to_basic(int n);
// The nearest of the eight basic colours (0 to 7, by their palette values)
// to an RGB or palette colour; -1 for anything else.
int colour_nearest_8(int c);

// The text form; the result lives in a static buffer the next call reuses.
const char *colour_to_text(int c);
int colour_from_text(const char *s);
int colour_lookup_name(const char *s);

// One row of the X11 colour-name table.
struct colour_name_entry {
	const char *name;
	int rgb; // 0xrrggbb
};
extern const colour_name_entry colour_names[];
extern const size_t colour_names_count;

// Colours a pane's program set, and the defaults from the pane's options.
// Owned by its pane (or popup); the arrays are allocated on first need.
struct pane_palette {
	int fg = COLOUR_DEFAULT;
	int bg = COLOUR_DEFAULT;
	std::unique_ptr<int[]> palette; // 256 entries, -1 unset
	std::unique_ptr<int[]> default_palette; // 256 entries, -1 unset
};

// One item of the pane colours option: palette index and colour.
struct pane_palette_item {
	unsigned index;
	int colour;
};

void pane_palette_init(pane_palette *p);
void pane_palette_reset(pane_palette *p);
void pane_palette_release(pane_palette *p);
int pane_palette_lookup(const pane_palette *p, int c);
bool pane_palette_store(pane_palette *p, unsigned n, int c);
// Seeds the defaults from the items of the pane colours option.
void pane_palette_load_option(pane_palette *p, std::span<const pane_palette_item> items);
