// Line drawing: VT100 alternate characters to Unicode and back, the border
// character sets, and what a client terminal draws for line-drawing
// characters and for characters it cannot show.
#include "terminal/tty_acs.h"

#include "emulation/grid_cell.h"
#include "emulation/utf8_glyph.h"
#include "terminal/tty.h"
#include "terminal/tty_term.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// One alternate-character key and the UTF-8 bytes drawn for it when the terminal does not need its
// alternate set; tty_acs_char finds entries with std::lower_bound, so tty_line_drawing_map must
// stay in ascending key order.
struct tty_acs_entry {
	unsigned char key;
	const char *string;
};

// Sorted by key.
static const tty_acs_entry tty_line_drawing_map[] = {
	{ '+', "\342\206\222" },
	{ ',', "\342\206\220" },
	{ '-', "\342\206\221" },
	{ '.', "\342\206\223" },
	{ '0', "\342\226\256" },
	{ '`', "\342\227\206" },
	{ 'a', "\342\226\222" },
	{ 'b', "\342\220\211" },
	{ 'c', "\342\220\214" },
	{ 'd', "\342\220\215" },
	{ 'e', "\342\220\212" },
	{ 'f', "\302\260" },
	{ 'g', "\302\261" },
	{ 'h', "\342\220\244" },
	{ 'i', "\342\220\213" },
	{ 'j', "\342\224\230" },
	{ 'k', "\342\224\220" },
	{ 'l', "\342\224\214" },
	{ 'm', "\342\224\224" },
	{ 'n', "\342\224\274" },
	{ 'o', "\342\216\272" },
	{ 'p', "\342\216\273" },
	{ 'q', "\342\224\200" },
	{ 'r', "\342\216\274" },
	{ 's', "\342\216\275" },
	{ 't', "\342\224\234" },
	{ 'u', "\342\224\244" },
	{ 'v', "\342\224\264" },
	{ 'w', "\342\224\254" },
	{ 'x', "\342\224\202" },
	{ 'y', "\342\211\244" },
	{ 'z', "\342\211\245" },
	{ '{', "\317\200" },
	{ '|', "\342\211\240" },
	{ '}', "\302\243" },
	{ '~', "\302\267" },
};

// Maps UTF-8 bytes back to a key, many to one: several byte strings in tty_acs_reverse3 share 'q',
// 'x' and the other keys, so this is not the inverse of tty_line_drawing_map.
struct tty_acs_reverse_entry {
	const char *string;
	unsigned char key;
};

// A single entry, so its order cannot matter; any other two-byte string gives -1 from tty_acs_key.
static const tty_acs_reverse_entry tty_acs_reverse2[] = {
	{ "\302\267", '~' },
};

// Sorted by their UTF-8 bytes.
static const tty_acs_reverse_entry tty_acs_reverse3[] = {
	{ "\342\224\200", 'q' },
	{ "\342\224\201", 'q' },
	{ "\342\224\202", 'x' },
	{ "\342\224\203", 'x' },
	{ "\342\224\214", 'l' },
	{ "\342\224\217", 'l' },
	{ "\342\224\220", 'k' },
	{ "\342\224\223", 'k' },
	{ "\342\224\224", 'm' },
	{ "\342\224\227", 'm' },
	{ "\342\224\230", 'j' },
	{ "\342\224\233", 'j' },
	{ "\342\224\234", 't' },
	{ "\342\224\243", 't' },
	{ "\342\224\244", 'u' },
	{ "\342\224\253", 'u' },
	{ "\342\224\254", 'w' },
	{ "\342\224\263", 'w' },
	{ "\342\224\264", 'v' },
	{ "\342\224\273", 'v' },
	{ "\342\224\274", 'n' },
	{ "\342\225\213", 'n' },
	{ "\342\225\220", 'q' },
	{ "\342\225\221", 'x' },
	{ "\342\225\224", 'l' },
	{ "\342\225\227", 'k' },
	{ "\342\225\232", 'm' },
	{ "\342\225\235", 'j' },
	{ "\342\225\240", 't' },
	{ "\342\225\243", 'u' },
	{ "\342\225\246", 'w' },
	{ "\342\225\251", 'v' },
	{ "\342\225\254", 'n' },
};

bool
tty_acs_needed(const tty_description *term, bool client_utf8)
{
	// With no terminal description there is no acsc table to use, so UTF-8 output is assumed.
	if (term == nullptr)
		return false;
	// U8 is tested before the client flag, so a terminal that reports U8 as 0 uses its alternate
	// set even when the client declared UTF-8.
	if (tty_cap_present(term, TTYC_U8) && tty_cap_number(term, TTYC_U8) == 0)
		return true;
	return !client_utf8;
}

const char *
tty_acs_char(const tty_description *term, bool needed, unsigned char key)
{
	if (needed) {
		// An empty first byte means the terminal's acsc gave this key no character, so the caller
		// gets null rather than an empty string.
		if (term->acs[key][0] == 0)
			return nullptr;
		return reinterpret_cast<const char *>(term->acs[key]);
	}
	// The comparator takes (entry, key) and returns the first entry whose key is not below the
	// wanted one; the equality test after it rejects a larger neighbour, so a key such as 'A'
	// gives null.
	auto it = std::lower_bound(std::begin(tty_line_drawing_map), std::end(tty_line_drawing_map),
	    key, [](const tty_acs_entry &e, unsigned char k) { return e.key < k; });
	if (it == std::end(tty_line_drawing_map) || it->key != key)
		return nullptr;
	return it->string;
}

// Compares exactly size bytes, so every string in one table must be that long, and lower_bound
// needs the table sorted in memcmp (unsigned byte) order.
template <size_t N>
static int
tty_acs_reverse_find(
    const tty_acs_reverse_entry (&table)[N], const unsigned char *bytes, size_t size)
{
	auto less = [size](const tty_acs_reverse_entry &e, const unsigned char *b) {
		return memcmp(e.string, b, size) < 0;
	};
	auto it = std::lower_bound(std::begin(table), std::end(table), bytes, less);
	if (it == std::end(table) || memcmp(it->string, bytes, size) != 0)
		return -1;
	return it->key;
}

int
tty_acs_key(const unsigned char *bytes, size_t size)
{
	// Only two- and three-byte characters have keys; one- and four-byte input, and size 0, give
	// -1.
	if (size == 2)
		return tty_acs_reverse_find(tty_acs_reverse2, bytes, size);
	if (size == 3)
		return tty_acs_reverse_find(tty_acs_reverse3, bytes, size);
	return -1;
}

// Border characters by type; type 0 is empty.
static const char *const tty_border_double[TTY_BORDER_COUNT] = { "", "║", "═", "╔", "╗", "╚", "╝",
	"╦", "╩", "╠", "╣", "╬", "·" };
static const char *const tty_border_heavy[TTY_BORDER_COUNT] = { "", "┃", "━", "┏", "┓", "┗", "┛",
	"┳", "┻", "┣", "┫", "╋", "·" };
static const char *const tty_border_rounded[TTY_BORDER_COUNT] = { "", "│", "─", "╭", "╮", "╰", "╯",
	"┳", "┻", "┣", "┫", "╋", "·" };

// The glyph is reset first, so a type at or past TTY_BORDER_COUNT leaves an empty glyph of width
// 0; type 0 also gives size 0 and width 0, and every other entry becomes one column wide whatever
// its byte length.
static void
tty_border_glyph(const char *const *set, unsigned type, utf8_glyph *gl)
{
	*gl = utf8_glyph();
	if (type >= TTY_BORDER_COUNT)
		return;
	const char *s = set[type];
	size_t n = strlen(s);
	memcpy(gl->data, s, n);
	gl->size = gl->have = (uint8_t)n;
	gl->width = n == 0 ? 0 : 1;
}

void
tty_border_set_double(unsigned type, utf8_glyph *gl)
{
	tty_border_glyph(tty_border_double, type, gl);
}

void
tty_border_set_heavy(unsigned type, utf8_glyph *gl)
{
	tty_border_glyph(tty_border_heavy, type, gl);
}

void
tty_border_set_rounded(unsigned type, utf8_glyph *gl)
{
	tty_border_glyph(tty_border_rounded, type, gl);
}

bool
tty_line_drawing_needed(const client_tty *tty)
{
	return tty_acs_needed(tty->term, tty->utf8);
}

const char *
tty_line_drawing_char(const client_tty *tty, unsigned char key)
{
	return tty_acs_char(tty->term, tty_line_drawing_needed(tty), key);
}

// Leaves single ASCII bytes below 0x7f and every cell of a UTF-8 client as they are; otherwise a
// known line character becomes its one-byte key with GRID_ATTR_CHARSET, which makes
// tty_apply_cell_style send smacs.
void
tty_fit_charset(const client_tty *tty, grid_cell *gc)
{
	if (gc->data.size == 1 && gc->data.data[0] < 0x7f)
		return;
	if (tty->utf8)
		return;
	int key = tty_acs_key(gc->data.data, gc->data.size);
	if (key != -1) {
		utf8_from_byte(&gc->data, (unsigned char)key);
		gc->attr |= GRID_ATTR_CHARSET;
		return;
	}
	// Anything else becomes one underscore per column, capped at UTF8_SIZE: a character two
	// columns wide becomes "__", so the columns after it do not move.
	unsigned width = gc->data.width > UTF8_SIZE ? UTF8_SIZE : gc->data.width;
	gc->data = utf8_glyph();
	memset(gc->data.data, '_', width);
	gc->data.size = gc->data.have = (uint8_t)width;
	gc->data.width = (uint8_t)width;
}
