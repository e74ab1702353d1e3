// Characters: one character as its UTF-8 bytes and display width, the
// incremental decoder that builds one byte by byte, the packed 32-bit form the
// grid stores, and string helpers (width, padding, sanitising, escaping).
// The only state is the process-wide cache of packed long characters; like
// the rest of the server it is single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Longest character: a base character followed by combining characters.
constexpr unsigned UTF8_SIZE = 21;

// One character. Owned by value wherever it is used.
struct utf8_glyph {
	unsigned char data[UTF8_SIZE] = {};
	uint8_t have = 0; // bytes collected so far while decoding
	uint8_t size = 0; // length in bytes; 0 ends an array of characters
	uint8_t width = 0; // display columns 0-2; 0xff: met a bad continuation byte
};

// Bits 0-23: the bytes (size 1-3) or the cache index (size 4 and more);
// bits 24-28: size; bits 29-31: width plus one.
typedef uint32_t utf8_packed;

enum utf8_result {
	UTF8_PENDING,
	UTF8_COMPLETE,
	UTF8_INVALID,
};

utf8_result utf8_start_char(utf8_glyph *ch, unsigned char byte);
utf8_result utf8_add_byte(utf8_glyph *ch, unsigned char byte);
void utf8_from_byte(utf8_glyph *ch, unsigned char byte);
void utf8_set_space(utf8_glyph *ch);
void utf8_copy_data(utf8_glyph *to, const utf8_glyph *from);
bool utf8_same(const utf8_glyph *a, const utf8_glyph *b);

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

constexpr utf8_packed
utf8_pack_ascii(unsigned char byte)
{
	return (utf8_packed)byte | 0x41000000u;
}

utf8_result utf8_from_data(const utf8_glyph *ch, utf8_packed *packed);
void utf8_to_data(utf8_packed packed, utf8_glyph *ch);

// Cheap reads of a packed value.
constexpr unsigned
utf8_packed_size(utf8_packed p)
{
	return (p >> 24) & 0x1f;
}
constexpr unsigned
utf8_packed_width(utf8_packed p)
{
	return ((p >> 29) - 1) & 0xff;
}

// Escapes src for display (BSD vis encoding with the given VIS_* flags,
// valid UTF-8 kept, "$" before a name written as "\$") and appends it to
// dst; returns the number of bytes appended.
size_t utf8_escape_string(std::string *dst, std::string_view src, int flags);
std::string utf8_escape_alloc(std::string_view src, int flags);

bool utf8_string_valid(std::string_view s);
std::string utf8_make_safe(std::string_view s);

// An array of characters; unlike a C array it carries no size-0 terminator,
// but utf8_array_to_string stops at one if present.
std::vector<utf8_glyph> utf8_string_to_array(std::string_view s);
std::string utf8_array_to_string(std::span<const utf8_glyph> array);
size_t utf8_array_count(std::span<const utf8_glyph> array);
// Sum of the widths of the first n entries, all of them when n is -1.
unsigned utf8_array_width(std::span<const utf8_glyph> array, int n);

unsigned utf8_string_width(std::string_view s);
std::string utf8_pad_right(std::string_view s, unsigned width);
std::string utf8_pad_left(std::string_view s, unsigned width);
bool utf8_string_contains(std::string_view s, const utf8_glyph *ch);

// Number of characters in the cache (for tests and statistics).
size_t utf8_cache_size();
