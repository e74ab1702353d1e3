// String helpers on UTF-8 text.
#include "emulation/utf8_string.h"

// Walks UTF-8 text one character at a time with utf8_decode_one, treating each byte that does not
// start a complete valid character as a lone byte. Escaping keeps valid characters and encodes
// other bytes with vis. Checking, making safe, measuring width, padding and searching use the same
// walk. Arrays of character records end at the first record of size 0 or at the end of the span.
#define LIBBSD_OPENBSD_VIS 1
#include <bsd/vis.h>

#include <cstring>

#include "emulation/utf8.h"

size_t
utf8_escape_string(std::string *dst, std::string_view src, int flags)
{
	size_t start = dst->size();
	utf8_glyph ch;
	for (size_t i = 0; i < src.size();) {
		size_t n = utf8_decode_one(src.substr(i), &ch);
		if (n != 0) {
			dst->append(src.data() + i, n);
			i += n;
			continue;
		}
		unsigned char c = (unsigned char)src[i];
		// A '$' followed by a letter, underscore or '{' becomes "\$"; any other '$', including a
		// last one, is kept as it is.
		if (c == '$' && i + 1 < src.size()) {
			unsigned char next = (unsigned char)src[i + 1];
			if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
			    next == '_' || next == '{')
				dst->append("\\$");
			else
				dst->push_back('$');
		} else {
			// Bytes here are never part of a valid character, so they
			// are encoded as bytes, whatever the locale. vis writes at
			// most five bytes ("\M-^?") and a NUL.
			char out[16];
			// vis is given the following byte, or NUL at the end of src, since its encoding of c
			// may depend on what comes next.
			int next = i + 1 < src.size() ? (unsigned char)src[i + 1] : '\0';
			char *end = vis(out, c, flags | VIS_NOLOCALE, next);
			dst->append(out, (size_t)(end - out));
		}
		i++;
	}
	return dst->size() - start;
}

std::string
utf8_escape_alloc(std::string_view src, int flags)
{
	std::string out;
	// An estimate of four bytes per source byte; the string still grows if more is written, and
	// spare room is released afterwards.
	out.reserve(src.size() * 4 + 1);
	utf8_escape_string(&out, src, flags);
	out.shrink_to_fit();
	return out;
}

bool
utf8_string_valid(std::string_view s)
{
	utf8_glyph ch;
	for (size_t i = 0; i < s.size();) {
		size_t n = utf8_decode_one(s.substr(i), &ch);
		if (n != 0) {
			i += n;
			continue;
		}
		// Outside valid characters only printable ASCII passes, so a tab or a stray 0x80 fails
		// whether char is signed or not.
		if (s[i] < ' ' || s[i] > '~')
			return false;
		i++;
	}
	return true;
}

std::string
utf8_make_safe(std::string_view s)
{
	std::string out;
	out.reserve(s.size());
	utf8_glyph ch;
	for (size_t i = 0; i < s.size();) {
		size_t n = utf8_decode_one(s.substr(i), &ch);
		if (n != 0) {
			// One underscore per column: a width 2 character gives "__" and a width 0 one gives
			// nothing.
			out.append(ch.width, '_');
			i += n;
			continue;
		}
		out.push_back(s[i] >= ' ' && s[i] <= '~' ? s[i] : '_');
		i++;
	}
	return out;
}

std::vector<utf8_glyph>
utf8_string_to_array(std::string_view s)
{
	std::vector<utf8_glyph> out;
	utf8_glyph ch;
	for (size_t i = 0; i < s.size();) {
		size_t n = utf8_decode_one(s.substr(i), &ch);
		if (n != 0) {
			out.push_back(ch);
			i += n;
			continue;
		}
		// Undecodable bytes, plain ASCII included, become one-byte records of width 1.
		utf8_from_byte(&ch, (unsigned char)s[i]);
		out.push_back(ch);
		i++;
	}
	return out;
}

std::string
utf8_array_to_string(std::span<const utf8_glyph> array)
{
	std::string out;
	for (const utf8_glyph &ch : array) {
		if (ch.size == 0)
			break;
		out.append((const char *)ch.data, ch.size);
	}
	return out;
}

size_t
utf8_array_count(std::span<const utf8_glyph> array)
{
	size_t n = 0;
	while (n < array.size() && array[n].size != 0)
		n++;
	return n;
}

unsigned
utf8_array_width(std::span<const utf8_glyph> array, int n)
{
	size_t count = utf8_array_count(array);
	// A negative n counts the whole array, and an n past the end is capped: count 3 with n 5 gives
	// 3.
	if (n >= 0 && (size_t)n < count)
		count = (size_t)n;
	unsigned width = 0;
	for (size_t i = 0; i < count; i++)
		width += array[i].width;
	return width;
}

unsigned
utf8_string_width(std::string_view s)
{
	unsigned width = 0;
	utf8_glyph ch;
	for (size_t i = 0; i < s.size();) {
		unsigned char c = (unsigned char)s[i];
		if (c >= 0x80) {
			size_t n = utf8_decode_one(s.substr(i), &ch);
			if (n != 0) {
				width += ch.width;
				i += n;
				continue;
			}
		}
		// Control bytes and DEL take no column; any other lone byte, even an invalid high one,
		// takes one.
		if (c >= 0x20 && c != 0x7f)
			width++;
		i++;
	}
	return width;
}

std::string
utf8_pad_right(std::string_view s, unsigned width)
{
	std::string out(s);
	unsigned have = utf8_string_width(s);
	// Width is in columns, not bytes: padding "日" (width 2) to 5 adds 3 spaces.
	if (have < width)
		out.append(width - have, ' ');
	return out;
}

std::string
utf8_pad_left(std::string_view s, unsigned width)
{
	unsigned have = utf8_string_width(s);
	std::string out;
	if (have < width)
		out.append(width - have, ' ');
	out.append(s);
	return out;
}

bool
utf8_string_contains(std::string_view s, const utf8_glyph *ch)
{
	utf8_glyph found;
	for (size_t i = 0; i < s.size();) {
		size_t n = utf8_decode_one(s.substr(i), &found);
		if (n == 0) {
			utf8_from_byte(&found, (unsigned char)s[i]);
			n = 1;
		}
		if (utf8_same(&found, ch))
			return true;
		i += n;
	}
	return false;
}
