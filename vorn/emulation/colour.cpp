// Colour values, names and palette reduction.
#include "emulation/colour.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int
colour_make_rgb(unsigned char r, unsigned char g, unsigned char b)
{
	// The channels are packed into the low 24 bits as 0xRRGGBB under COLOUR_FLAG_RGB: (0x12, 0x34,
	// 0x56) gives COLOUR_FLAG_RGB | 0x123456.
	return COLOUR_FLAG_RGB | (r << 16) | (g << 8) | b;
}

void
colour_rgb_parts(int c, unsigned char *r, unsigned char *g, unsigned char *b)
{
	*r = (unsigned char)((c >> 16) & 0xff);
	*g = (unsigned char)((c >> 8) & 0xff);
	*b = (unsigned char)(c & 0xff);
}

// These are the channel levels of the 6x6x6 cube of 256-colour indexes 16..231, used by both
// colour_nearest_256 and colour_256_rgb_value.
static const int cube_values[] = { 0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff };

static int
cube_level(int v)
{
	// A channel in 0..255 maps to a cube level 0..5: below 48 gives 0, 48..114 gives 1, and above
	// that (v - 35) / 40, so 200 gives 4 (0xd7) and 255 gives 5.
	if (v < 48)
		return 0;
	if (v < 114)
		return 1;
	return (v - 35) / 40;
}

static int
distance_squared(int r1, int g1, int b1, int r2, int g2, int b2)
{
	return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

int
colour_nearest_256(unsigned char r, unsigned char g, unsigned char b)
{
	int qr = cube_level(r), qg = cube_level(g), qb = cube_level(b);
	int cr = cube_values[qr], cg = cube_values[qg], cb = cube_values[qb];
	// For example (255, 0, 0) has levels 5, 0, 0 and index 16 + 180 = 196, an exact match that is
	// returned at once.
	int cube = 16 + 36 * qr + 6 * qg + qb;
	if (cr == r && cg == g && cb == b)
		return cube | COLOUR_FLAG_256;

	int grey_index, grey;
	// Otherwise the nearest step of the grey ramp 232..255 is found, where step n is 8 + 10n; sums
	// above 716 take the last step (238). An average of 128 gives step (128 - 3) / 10 = 12, grey
	// 128, colour 244. The grey wins only when strictly closer, so a tie keeps the cube colour.
	if (r + g + b > 716) {
		grey_index = 23;
		grey = 238;
	} else {
		int average = (r + g + b) / 3;
		grey_index = (average - 3) / 10;
		grey = 8 + 10 * grey_index;
	}
	if (distance_squared(grey, grey, grey, r, g, b) < distance_squared(cr, cg, cb, r, g, b))
		return (232 + grey_index) | COLOUR_FLAG_256;
	return cube | COLOUR_FLAG_256;
}

static const int basic_rgb[16] = {
	0x000000,
	0x800000,
	0x008000,
	0x808000,
	0x000080,
	0x800080,
	0x008080,
	0xc0c0c0,
	0x808080,
	0xff0000,
	0x00ff00,
	0xffff00,
	0x0000ff,
	0xff00ff,
	0x00ffff,
	0xffffff,
};

int
colour_256_rgb_value(int n)
{
	// Flag bits are masked off. Indexes 16..231 decompose as 36r + 6g + b levels, and 232..255 are
	// grey 8 + 10(n - 232): 196 gives levels (5, 0, 0), which is #ff0000, and 244 gives grey 128.
	n &= 0xff;
	if (n < 16)
		return basic_rgb[n] | COLOUR_FLAG_RGB;
	if (n < 232) {
		n -= 16;
		return colour_make_rgb((unsigned char)cube_values[n / 36],
		    (unsigned char)cube_values[(n / 6) % 6], (unsigned char)cube_values[n % 6]);
	}
	int v = 8 + 10 * (n - 232);
	return colour_make_rgb((unsigned char)v, (unsigned char)v, (unsigned char)v);
}

int
colour_to_rgb(int c)
{
	// -1 means no colour and passes through. Plain 0..7 are basic colours and 90..97 bright ones,
	// so 93 maps to index 11. Anything else, including 8 and 9 (default and terminal), has no RGB
	// value.
	if (c == -1)
		return -1;
	if (c & COLOUR_FLAG_RGB)
		return c;
	if (c & COLOUR_FLAG_256)
		return colour_256_rgb_value(c & 0xff);
	if (c >= 0 && c <= 7)
		return colour_256_rgb_value(c);
	if (c >= 90 && c <= 97)
		return colour_256_rgb_value(c - 90 + 8);
	return -1;
}

static const unsigned char to_basic[256 - 16] = {
	// 16-51
	0,
	4,
	4,
	4,
	12,
	12,
	2,
	6,
	4,
	4,
	12,
	12,
	2,
	2,
	6,
	4,
	12,
	12,
	2,
	2,
	2,
	6,
	12,
	12,
	10,
	10,
	10,
	10,
	14,
	12,
	10,
	10,
	10,
	10,
	10,
	14,
	// 52-87
	1,
	5,
	4,
	4,
	12,
	12,
	3,
	8,
	4,
	4,
	12,
	12,
	2,
	2,
	6,
	4,
	12,
	12,
	2,
	2,
	2,
	6,
	12,
	12,
	10,
	10,
	10,
	10,
	14,
	12,
	10,
	10,
	10,
	10,
	10,
	14,
	// 88-123
	1,
	1,
	5,
	4,
	12,
	12,
	1,
	1,
	5,
	4,
	12,
	12,
	3,
	3,
	8,
	4,
	12,
	12,
	2,
	2,
	2,
	6,
	12,
	12,
	10,
	10,
	10,
	10,
	14,
	12,
	10,
	10,
	10,
	10,
	10,
	14,
	// 124-159
	1,
	1,
	1,
	5,
	12,
	12,
	1,
	1,
	1,
	5,
	12,
	12,
	1,
	1,
	1,
	5,
	12,
	12,
	3,
	3,
	3,
	7,
	12,
	12,
	10,
	10,
	10,
	10,
	14,
	12,
	10,
	10,
	10,
	10,
	10,
	14,
	// 160-195
	9,
	9,
	9,
	9,
	13,
	12,
	9,
	9,
	9,
	9,
	13,
	12,
	9,
	9,
	9,
	9,
	13,
	12,
	9,
	9,
	9,
	9,
	13,
	12,
	11,
	11,
	11,
	11,
	7,
	12,
	10,
	10,
	10,
	10,
	10,
	14,
	// 196-231
	9,
	9,
	9,
	9,
	9,
	13,
	9,
	9,
	9,
	9,
	9,
	13,
	9,
	9,
	9,
	9,
	9,
	13,
	9,
	9,
	9,
	9,
	9,
	13,
	9,
	9,
	9,
	9,
	9,
	13,
	11,
	11,
	11,
	11,
	11,
	15,
	// 232-255
	0,
	0,
	0,
	0,
	0,
	0,
	8,
	8,
	8,
	8,
	8,
	8,
	7,
	7,
	7,
	7,
	7,
	7,
	15,
	15,
	15,
	15,
	15,
	15,
};
static_assert(sizeof to_basic == 240);

int
colour_256_to_basic(int n)
{
	// Indexes under 16 are already basic; 16..255 go through to_basic, whose 240 entries the
	// assert checks.
	n &= 0xff;
	if (n < 16)
		return n;
	return to_basic[n - 16];
}

int
colour_nearest_8(int c)
{
	// The colour is turned into RGB and compared by squared distance with palette entries 0..7; a
	// tie keeps the lower index. Colours with no RGB value give -1.
	int rgb = colour_to_rgb(c);
	if (rgb == -1)
		return -1;
	unsigned char r, g, b;
	colour_rgb_parts(rgb, &r, &g, &b);
	int best = 0;
	int best_distance = -1;
	for (int n = 0; n < 8; n++) {
		unsigned char pr, pg, pb;
		colour_rgb_parts(colour_256_rgb_value(n), &pr, &pg, &pb);
		int dr = r - pr, dg = g - pg, db = b - pb;
		int distance = dr * dr + dg * dg + db * db;
		if (best_distance == -1 || distance < best_distance) {
			best = n;
			best_distance = distance;
		}
	}
	return best;
}

static const char *const colour_basic_names[] = {
	"black",
	"red",
	"green",
	"yellow",
	"blue",
	"magenta",
	"cyan",
	"white",
	"default",
	"terminal",
};
static const char *const colour_bright_names[] = {
	"brightblack",
	"brightred",
	"brightgreen",
	"brightyellow",
	"brightblue",
	"brightmagenta",
	"brightcyan",
	"brightwhite",
};

const char *
colour_to_text(int c)
{
	// RGB and numbered texts share one static buffer, which the next such call overwrites.
	static char buf[32];
	if (c == -1)
		return "none";
	if (c & COLOUR_FLAG_RGB) {
		unsigned char r, g, b;
		colour_rgb_parts(c, &r, &g, &b);
		snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
		return buf;
	}
	if (c & COLOUR_FLAG_256) {
		snprintf(buf, sizeof buf, "colour%u", (unsigned)(c & 0xff));
		return buf;
	}
	// 0..7 are the named colours, 8 is "default" and 9 "terminal"; 90..97 use the bright names.
	if (c >= 0 && c <= 9)
		return colour_basic_names[c];
	if (c >= 90 && c <= 97)
		return colour_bright_names[c - 90];
	return "invalid";
}

static int
hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int
colour_from_text(const char *s)
{
	size_t len = strlen(s);
	// The form is "#rrggbb" with exactly six hex digits of either case: "#ff8000" gives RGB
	// 0xff8000.
	if (s[0] == '#' && len == 7) {
		int v[6];
		for (int i = 0; i < 6; i++) {
			if ((v[i] = hex_value(s[1 + i])) < 0)
				return -1;
		}
		return colour_make_rgb((unsigned char)(v[0] * 16 + v[1]),
		    (unsigned char)(v[2] * 16 + v[3]), (unsigned char)(v[4] * 16 + v[5]));
	}

	const char *rest = nullptr;
	// The prefix "colour" or "color" (any case) is followed by 1 to 3 decimal digits not over 255:
	// "colour196" gives 196 with COLOUR_FLAG_256, while "colour256" and a bare "colour" give -1.
	if (strncasecmp(s, "colour", 6) == 0)
		rest = s + 6;
	else if (strncasecmp(s, "color", 5) == 0)
		rest = s + 5;
	if (rest != nullptr) {
		if (*rest == '\0' || strlen(rest) > 3)
			return -1;
		int n = 0;
		for (const char *p = rest; *p != '\0'; p++) {
			if (*p < '0' || *p > '9')
				return -1;
			n = n * 10 + (*p - '0');
		}
		if (n > 255)
			return -1;
		return n | COLOUR_FLAG_256;
	}

	if (strcasecmp(s, "default") == 0)
		return 8;
	if (strcasecmp(s, "terminal") == 0)
		return 9;
	for (int i = 0; i < 8; i++) {
		// A name matches in any case. A single digit "0".."7" gives that basic colour, and
		// "90".."97" give the bright ones.
		if (strcasecmp(s, colour_basic_names[i]) == 0 || (s[0] == '0' + i && s[1] == '\0'))
			return i;
		if (strcasecmp(s, colour_bright_names[i]) == 0 ||
		    (s[0] == '9' && s[1] == '0' + i && s[2] == '\0'))
			return 90 + i;
	}
	return colour_lookup_name(s);
}

int
colour_lookup_name(const char *s)
{
	// The "grey" or "gray" prefix is matched case-sensitively here. Alone it gives 0xbebebe;
	// followed by a number it is a percentage scaled by 2.55 and rounded, so "grey50" gives 127.5,
	// rounded to 128. 101 and above end as -1.
	if (strncmp(s, "grey", 4) == 0 || strncmp(s, "gray", 4) == 0) {
		if (!isdigit((unsigned char)s[4]))
			return 0xbebebe | COLOUR_FLAG_RGB;
		char *end;
		errno = 0;
		unsigned long n = strtoul(s + 4, &end, 10);
		if (errno != 0 || n > 1000)
			return -1;
		double v = std::round((double)n * 2.55);
		if (v > 255)
			return -1;
		unsigned char c = (unsigned char)v;
		return colour_make_rgb(c, c, c);
	}
	// The named table is scanned linearly and case-insensitively.
	for (size_t i = 0; i < colour_names_count; i++) {
		if (strcasecmp(colour_names[i].name, s) == 0)
			return colour_names[i].rgb | COLOUR_FLAG_RGB;
	}
	return -1;
}

void
pane_palette_init(pane_palette *p)
{
	// init clears both arrays, reset keeps default_palette and drops only the per-pane overrides,
	// and release frees both arrays without touching fg or bg.
	p->fg = p->bg = COLOUR_DEFAULT;
	p->palette.reset();
	p->default_palette.reset();
}

void
pane_palette_reset(pane_palette *p)
{
	p->fg = p->bg = COLOUR_DEFAULT;
	p->palette.reset();
}

void
pane_palette_release(pane_palette *p)
{
	p->palette.reset();
	p->default_palette.reset();
}

int
pane_palette_lookup(const pane_palette *p, int c)
{
	if (p == nullptr)
		return -1;
	// Only 0..7, 90..97 (as slots 8..15) and 256-colour indexes have palette slots; other values
	// give -1. An override wins unless it is -1 (unset), in which case the lookup falls through to
	// default_palette.
	if (c >= 90 && c <= 97)
		c = 8 + c - 90;
	else if (c != -1 && (c & COLOUR_FLAG_256))
		c &= 0xff;
	else if (c < 0 || c > 7)
		return -1;
	if (p->palette != nullptr && p->palette[c] != -1)
		return p->palette[c];
	if (p->default_palette != nullptr)
		return p->default_palette[c];
	return -1;
}

static void
palette_allocate(std::unique_ptr<int[]> *array)
{
	// An existing array is reused, and all 256 entries are reset to -1, meaning unset.
	if (*array == nullptr)
		*array = std::make_unique_for_overwrite<int[]>(256);
	for (int i = 0; i < 256; i++)
		(*array)[i] = -1;
}

bool
pane_palette_store(pane_palette *p, unsigned n, int c)
{
	if (p == nullptr || n > 255)
		return false;
	// Clearing an entry on a pane with no override array returns false without allocating an array
	// just to hold -1.
	if (c == -1 && p->palette == nullptr)
		return false;
	if (p->palette == nullptr)
		palette_allocate(&p->palette);
	p->palette[n] = c;
	return true;
}

void
pane_palette_load_option(pane_palette *p, std::span<const pane_palette_item> items)
{
	if (items.empty()) {
		p->default_palette.reset();
		return;
	}
	// The default palette is rebuilt on every load, so entries dropped from the option go back to
	// -1, and item indexes above 255 are ignored. An empty list frees it instead.
	palette_allocate(&p->default_palette);
	for (const pane_palette_item &item : items) {
		if (item.index <= 255)
			p->default_palette[item.index] = item.colour;
	}
}
