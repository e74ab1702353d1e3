// One character as the grid stores it: the character record (its UTF-8
// bytes and display width), the packed 32-bit form of the grid's entries
// and the conversions between the two. Cells hold these by value, so this
// header is included nearly everywhere: keep it to the records. Decoding
// is in utf8.h, string helpers in utf8_string.h; all are implemented in
// utf8.cpp and utf8_string.cpp. The only state is the process-wide cache of
// packed long characters; like the rest of the server it is single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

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

void utf8_from_byte(utf8_glyph *ch, unsigned char byte);
void utf8_set_space(utf8_glyph *ch);
void utf8_copy_data(utf8_glyph *to, const utf8_glyph *from);
bool utf8_same(const utf8_glyph *a, const utf8_glyph *b);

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

// Number of characters in the cache (for tests and statistics).
size_t utf8_cache_size();
