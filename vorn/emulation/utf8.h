// Decoding UTF-8: the incremental decoder that builds a character byte by
// byte, whole characters decoded from text, and the fast path that decodes
// straight to the packed form the grid stores.
#pragma once

#include <cstddef>
#include <string_view>

#include "emulation/utf8_glyph.h"

utf8_result utf8_start_char(utf8_glyph *ch, unsigned char byte);
utf8_result utf8_add_byte(utf8_glyph *ch, unsigned char byte);

// Decodes one character at the start of s: its length in bytes when s
// begins with a complete valid character, 0 otherwise (ch is then undefined).
size_t utf8_decode_one(std::string_view s, utf8_glyph *ch);

// Decodes one character at the start of p straight to its packed form (as
// utf8_from_data would pack it): its length in bytes, or 0 when p does not
// begin with a complete valid character of width 0 to 2.
size_t utf8_decode_packed_slow(const char *p, size_t n, utf8_packed *packed);

// Widths of the basic plane's code points met so far in a UTF-8 locale, as
// the width plus one (0: not known yet, or not 0 to 2).
extern uint8_t utf8_basic_widths[0x10000];

inline size_t
utf8_decode_packed(const char *p, size_t n, utf8_packed *packed)
{
	// Two- and three-byte characters whose width is known are packed
	// here; the rest (and every check) is left to the full decoder.
	const unsigned char *d = (const unsigned char *)p;
	if (n >= 2 && d[0] >= 0xc2 && d[0] < 0xe0 && (d[1] & 0xc0) == 0x80) {
		uint32_t w = utf8_basic_widths[(d[0] & 0x1fu) << 6 | (d[1] & 0x3fu)];
		if (w != 0) {
			*packed = d[0] | (uint32_t)d[1] << 8 | 2u << 24 | w << 29;
			return 2;
		}
	} else if (n >= 3 && d[0] >= 0xe0 && d[0] < 0xf0 && (d[1] & 0xc0) == 0x80 &&
	    (d[2] & 0xc0) == 0x80) {
		uint32_t c = (d[0] & 0x0fu) << 12 | (d[1] & 0x3fu) << 6 | (d[2] & 0x3fu);
		uint32_t w = utf8_basic_widths[c];
		if (w != 0 && c >= 0x800) { // not an overlong form
			*packed =
			    d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16 | 3u << 24 | w << 29;
			return 3;
		}
	}
	return utf8_decode_packed_slow(p, n, packed);
}

// A character that takes columns of its own, as text writers place it:
// decoded as by utf8_decode_packed, but 0 also for zero-width characters
// and the zero width joiner (which combine with what is before them).
inline size_t
utf8_decode_spacing(const char *p, size_t n, utf8_packed *packed)
{
	constexpr utf8_packed zwj = 0xe2u | 0x80u << 8 | 0x8du << 16 | 3u << 24;
	size_t size = utf8_decode_packed(p, n, packed);
	if (size == 0 || (*packed >> 29) <= 1 || (*packed & 0x1fffffffu) == zwj)
		return 0;
	return size;
}
