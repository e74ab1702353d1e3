// String helpers on UTF-8 text: display width, padding, validity, making
// text safe, escaping for display, and arrays of characters.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/utf8_glyph.h"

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
