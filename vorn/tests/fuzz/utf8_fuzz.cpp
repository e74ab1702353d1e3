// Arbitrary bytes through the character decoder, the packed form, the string
// helpers and colour parsing; checks the invariants that hold for any input.
#define LIBBSD_OPENBSD_VIS 1
#include <bsd/vis.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulation/colour.h"
#include "emulation/utf8.h"
#include "emulation/utf8_string.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	// The decoder and width checks below need a UTF-8 character type; the target aborts at start
	// rather than fuzz under another locale.
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		abort();
	return 0;
}

static void
check(bool ok)
{
	if (!ok)
		abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	std::string_view s((const char *)data, size);

	// The callers' loop: every decoded character packs and unpacks to itself.
	for (size_t i = 0; i < size; i++) {
		utf8_glyph ch;
		utf8_result r = utf8_start_char(&ch, data[i]);
		size_t j = i + 1;
		while (r == UTF8_PENDING && j < size)
			r = utf8_add_byte(&ch, data[j++]);
		// When a character fails or stays unfinished, only its start byte is skipped and the next
		// byte is tried as a start; on success i = j - 1 and the loop's i++ jump past every byte
		// it used.
		if (r != UTF8_COMPLETE)
			continue;
		check(ch.width <= 2 && ch.size >= 2 && ch.size <= 4);
		utf8_packed p;
		check(utf8_from_data(&ch, &p) == UTF8_COMPLETE);
		utf8_glyph back;
		utf8_to_data(p, &back);
		check(utf8_same(&back, &ch) && back.width == ch.width);
		i = j - 1;
	}

	std::vector<utf8_glyph> array = utf8_string_to_array(s);
	// Bytes the decoder drops never come back, so the rebuilt text is never longer than the input;
	// without a NUL byte it must equal the input.
	check(utf8_array_to_string(array).size() <= size);
	if (memchr(data, 0, size) == nullptr)
		check(utf8_array_to_string(array) == s);
	unsigned width = utf8_string_width(s);
	check(width <= size);

	std::string safe = utf8_make_safe(s);
	for (char c : safe)
		check(c >= ' ' && c <= '~');
	check(utf8_string_valid(safe));
	// Padding on the left must reach exactly the width asked for, e.g. a 5-column text padded to 8
	// measures 8.
	check(utf8_string_width(utf8_pad_left(s, width + 3)) == width + 3);

	std::string escaped = utf8_escape_alloc(s, VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL);
	// Escaping leaves only printable ASCII or bytes of 0x80 and above, and the result still
	// decodes as UTF-8.
	for (unsigned char c : escaped)
		check(c >= 0x80 || (c >= ' ' && c != 0x7f));
	check(utf8_string_valid(escaped));

	// colour_from_text takes a C string, so only the text before the first NUL is used; with no
	// NUL, find gives npos and substr keeps it all.
	std::string text(s.substr(0, s.find('\0')));
	int c = colour_from_text(text.c_str());
	// -1 means the text was refused; any accepted colour must print to a name that parses back to
	// the same colour.
	if (c != -1) {
		const char *back = colour_to_text(c);
		check(strcmp(back, "invalid") != 0);
		check(colour_from_text(back) == c);
		int rgb = colour_to_rgb(c);
		if (rgb != -1) {
			unsigned char r, g, b;
			colour_rgb_parts(rgb, &r, &g, &b);
			int n = colour_nearest_256(r, g, b);
			check(COLOUR_IS_256(n) && colour_256_to_basic(n & 0xff) < 16);
		}
	}
	return 0;
}
