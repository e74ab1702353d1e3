// Line drawing: the VT100 alternate character set and its Unicode
// equivalents both ways, and the border character sets of pane borders.
#pragma once

#include <cstddef>

struct tty_description;
struct utf8_glyph;

// Whether a terminal must draw line characters with its alternate character
// set: it says it cannot do UTF-8 ("U8" 0), or the client did not declare
// UTF-8 support.
bool tty_acs_needed(const tty_description *term, bool client_utf8);
// The bytes that draw the alternate-character key: the terminal's own byte
// (from "acsc") when needed, else the UTF-8 character. Null when unmapped.
const char *tty_acs_char(const tty_description *term, bool needed, unsigned char key);
// The alternate-character key for a two- or three-byte UTF-8 character, or -1.
int tty_acs_key(const unsigned char *bytes, size_t size);

// Border cell types.
enum tty_border_type {
	TTY_BORDER_INSIDE,
	TTY_BORDER_VERTICAL,
	TTY_BORDER_HORIZONTAL,
	TTY_BORDER_TOP_LEFT,
	TTY_BORDER_TOP_RIGHT,
	TTY_BORDER_BOTTOM_LEFT,
	TTY_BORDER_BOTTOM_RIGHT,
	TTY_BORDER_TOP_JOIN,
	TTY_BORDER_BOTTOM_JOIN,
	TTY_BORDER_LEFT_JOIN,
	TTY_BORDER_RIGHT_JOIN,
	TTY_BORDER_CROSS,
	TTY_BORDER_OUTSIDE,
	TTY_BORDER_COUNT,
};
void tty_border_set_double(unsigned type, utf8_glyph *gl);
void tty_border_set_heavy(unsigned type, utf8_glyph *gl);
void tty_border_set_rounded(unsigned type, utf8_glyph *gl);
