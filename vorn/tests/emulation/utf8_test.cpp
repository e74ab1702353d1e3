/*
 * Checks the UTF-8 layer: the byte-at-a-time decoder, packing of characters into 32-bit values,
 * and string helpers for width, validity, arrays, padding and vis-style escaping. The decoder
 * takes a lead byte with utf8_start_char, then further bytes with utf8_add_byte while it reports
 * pending. A failed character gives back only its lead byte, and decoding starts again at the next
 * byte. Short characters pack into the value itself; longer ones are kept in a cache and packed as
 * an index. Unpacking gives the bytes and width back.
 */
#include "emulation/utf8.h"

// Asks libbsd's vis.h for the OpenBSD form of the vis flags used by the escape test.
#define LIBBSD_OPENBSD_VIS 1
#include <bsd/vis.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "emulation/utf8_string.h"

// Runs the decoder the way its callers do and describes every character:
// "U+XXXX/w" for a decoded one, "b:XX" for a byte taken alone.
static std::string
decode(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		utf8_glyph ch;
		// A plain ASCII byte never completes here, so A is listed as a lone byte.
		utf8_result r = utf8_start_char(&ch, (unsigned char)s[i]);
		size_t j = i + 1;
		// Input can end while a character is still pending; it is then listed byte by byte.
		while (r == UTF8_PENDING && j < s.size())
			r = utf8_add_byte(&ch, (unsigned char)s[j++]);
		char buf[32];
		if (r == UTF8_COMPLETE) {
			wchar_t wc;
			mbstate_t ps = {};
			// Converts the gathered bytes back to a code point for the label.
			mbrtowc(&wc, (const char *)ch.data, ch.size, &ps);
			snprintf(buf, sizeof buf, "U+%04X/%u ", (unsigned)wc, ch.width);
			// Only on success are the extra bytes skipped; otherwise the loop moves one byte, so
			// "\xc3A" gives b:C3 then b:41.
			i = j - 1;
		} else
			snprintf(buf, sizeof buf, "b:%02X ", (unsigned char)s[i]);
		out += buf;
	}
	if (!out.empty())
		out.pop_back();
	return out;
}

TEST(utf8, decode)
{
	struct {
		const char *in;
		const char *want;
	} cases[] = {
		{ "A", "b:41" },
		{ "\xc3\xa9", "U+00E9/1" },
		{ "\xe4\xb8\xad", "U+4E2D/2" },
		{ "\xf0\x9f\x98\x80", "U+1F600/2" },
		{ "\xcc\x81", "U+0301/0" },
		// Two bytes of a three-byte character at the end of input.
		{ "\xe2\x82", "b:E2 b:82" },
		// Lead bytes that never start a character.
		{ "\xc0\x80", "b:C0 b:80" },
		{ "\xc1\xbf", "b:C1 b:BF" },
		{ "\xf5\x80\x80\x80", "b:F5 b:80 b:80 b:80" },
		{ "\xff", "b:FF" },
		// A bad continuation byte: the lead byte alone, then look again.
		{ "\xc3"
		  "A",
		    "b:C3 b:41" },
		{ "\xe4\xb8"
		  "\xc3\xa9",
		    "b:E4 b:B8 U+00E9/1" },
		// Overlong forms and surrogates are refused by the conversion.
		{ "\xe0\x80\x80", "b:E0 b:80 b:80" },
		{ "\xed\xa0\x80", "b:ED b:A0 b:80" },
		{ "\xf4\x90\x80\x80", "b:F4 b:90 b:80 b:80" },
		// C1 controls have no width.
		{ "\xc2\x80", "b:C2 b:80" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(decode(c.in), c.want) << c.in;
}

TEST(utf8, start_and_add)
{
	utf8_glyph ch;
	// A three-byte lead byte sets size 3 with one byte held.
	EXPECT_EQ(utf8_start_char(&ch, 0xe4), UTF8_PENDING);
	EXPECT_EQ(ch.size, 3);
	EXPECT_EQ(ch.have, 1);
	// A non-continuation byte is still accepted while pending; width stays 0xff until the
	// character is done.
	EXPECT_EQ(utf8_add_byte(&ch, 0x41), UTF8_PENDING);
	EXPECT_EQ(ch.width, 0xff);
	// Once all three bytes are in, the character is judged, and the 0x41 among them makes it
	// invalid.
	EXPECT_EQ(utf8_add_byte(&ch, 0x80), UTF8_INVALID);

	utf8_from_byte(&ch, 'x');
	EXPECT_EQ(ch.size, 1);
	EXPECT_EQ(ch.width, 1);
	EXPECT_EQ(ch.data[0], 'x');
}

// Feeding a finished character is a caller's bug: the stop names its place
// and aborts rather than writing past the character.
TEST(utf8, add_to_complete_character_aborts)
{
	utf8_glyph ch;
	utf8_from_byte(&ch, 'x');
	// The death test matches the whole message on stderr, including file, line and function.
	EXPECT_EXIT(utf8_add_byte(&ch, 0x80), testing::KilledBySignal(SIGABRT),
	    "^fatal: emulation/utf8.cpp:[0-9]+: utf8_add_byte: UTF-8 character overflow\n$");
}

static utf8_glyph
glyph(const char *s)
{
	// Fails the test unless exactly one character makes up the whole string.
	utf8_glyph ch;
	size_t n = utf8_decode_one(s, &ch);
	EXPECT_EQ(n, strlen(s)) << s;
	return ch;
}

TEST(utf8, pack_short)
{
	EXPECT_EQ(utf8_pack_ascii('A'), 0x41000041u);
	utf8_glyph ch;
	utf8_from_byte(&ch, 'A');
	utf8_packed p;
	EXPECT_EQ(utf8_from_data(&ch, &p), UTF8_COMPLETE);
	EXPECT_EQ(p, utf8_pack_ascii('A'));

	ch = glyph("\xe4\xb8\xad");
	EXPECT_EQ(utf8_from_data(&ch, &p), UTF8_COMPLETE);
	// Three bytes fit in the value, first byte lowest in the low 24 bits.
	EXPECT_EQ(p, 0x63000000u | 0xadb8e4u);
	utf8_glyph back;
	utf8_to_data(p, &back);
	EXPECT_TRUE(utf8_same(&back, &ch));
	EXPECT_EQ(back.width, 2);
	EXPECT_EQ(utf8_packed_width(p), 2u);
	EXPECT_EQ(utf8_packed_size(p), 3u);
}

TEST(utf8, pack_long_uses_cache)
{
	utf8_glyph ch = glyph("\xf0\x9f\x98\x80");
	utf8_packed a, b;
	ASSERT_EQ(utf8_from_data(&ch, &a), UTF8_COMPLETE);
	size_t size = utf8_cache_size();
	// Packing the same long character again finds its entry and leaves the cache size unchanged.
	ASSERT_EQ(utf8_from_data(&ch, &b), UTF8_COMPLETE);
	EXPECT_EQ(a, b);
	EXPECT_EQ(utf8_cache_size(), size);
	// A cached character's low 24 bits are its index, below the cache's size.
	EXPECT_LT(a & 0xffffffu, size);
	EXPECT_EQ(utf8_packed_size(a), 4u);
	EXPECT_EQ(utf8_packed_width(a), 2u);

	utf8_glyph back;
	utf8_to_data(a, &back);
	EXPECT_TRUE(utf8_same(&back, &ch));
	EXPECT_EQ(back.width, 2);

	// A base character with combining marks: longer than four bytes.
	utf8_glyph combined;
	utf8_from_byte(&combined, 'e');
	const char marks[] = "\xcc\x81\xcc\x82\xcc\x83";
	memcpy(combined.data + 1, marks, 6);
	// An e and three two-byte marks make seven bytes, too long to pack directly.
	combined.size = combined.have = 7;
	utf8_packed c;
	ASSERT_EQ(utf8_from_data(&combined, &c), UTF8_COMPLETE);
	EXPECT_NE(c, a);
	utf8_to_data(c, &back);
	EXPECT_TRUE(utf8_same(&back, &combined));

	// Many different long characters, packed twice over: each keeps one
	// index and unpacks to its own bytes, also when packing them again
	// finds them among those packed recently rather than first time.
	std::vector<utf8_packed> first;
	for (unsigned round = 0; round < 2; round++) {
		for (unsigned i = 0; i < 1000; i++) {
			utf8_glyph g;
			g.data[0] = 0xf0;
			// With i below 1000, i / 4096 % 16 is always 0, so only the last two bytes vary; for
			// example, i = 65 gives f0 90 81 81.
			g.data[1] = (unsigned char)(0x90 + i / 4096 % 16);
			g.data[2] = (unsigned char)(0x80 + i / 64 % 64);
			g.data[3] = (unsigned char)(0x80 + i % 64);
			g.size = g.have = 4;
			g.width = 1;
			utf8_packed p;
			ASSERT_EQ(utf8_from_data(&g, &p), UTF8_COMPLETE);
			if (round == 0)
				first.push_back(p);
			else
				EXPECT_EQ(p, first[i]) << i;
			utf8_to_data(p, &back);
			EXPECT_TRUE(utf8_same(&back, &g)) << i;
		}
	}

	// An index never handed out unpacks as spaces of the recorded size.
	utf8_to_data((5u << 24) | (2u << 29) | 0xfffff0u, &back);
	EXPECT_EQ(back.size, 5);
	EXPECT_EQ(std::string((char *)back.data, 5), "     ");
}

TEST(utf8, pack_too_long)
{
	utf8_glyph ch = {};
	ch.size = 22;
	utf8_packed p;
	for (unsigned width = 0; width <= 2; width++) {
		ch.width = (uint8_t)width;
		// A size of 22 cannot be packed; each width gets its own fallback value, returned together
		// with UTF8_INVALID.
		EXPECT_EQ(utf8_from_data(&ch, &p), UTF8_INVALID);
		const utf8_packed want[] = { 0x20000000u, 0x41000020u, 0x41002020u };
		EXPECT_EQ(p, want[width]);
	}
	utf8_glyph back;
	utf8_to_data(0x41002020u, &back);
	EXPECT_EQ(back.size, 1);
	EXPECT_EQ(back.width, 1);
	EXPECT_EQ(back.data[0], ' ');
}

TEST(utf8, string_width)
{
	struct {
		const char *in;
		unsigned want;
	} cases[] = {
		{ "", 0 },
		{ "abc", 3 },
		{ "a\tb", 2 },
		{ "\x7f", 0 },
		{ "\xff", 1 },
		{ "\xe4\xb8\xad\xe6\x96\x87", 4 },
		{ "e\xcc\x81", 1 },
		{ "\xe2\x82", 2 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(utf8_string_width(c.in), c.want) << c.in;
}

TEST(utf8, valid_and_safe)
{
	EXPECT_TRUE(utf8_string_valid("plain ~ text"));
	EXPECT_TRUE(utf8_string_valid("caf\xc3\xa9"));
	// Control bytes, DEL and cut-off characters make a string invalid.
	EXPECT_FALSE(utf8_string_valid("tab\there"));
	EXPECT_FALSE(utf8_string_valid("\xc3"));
	EXPECT_FALSE(utf8_string_valid("\x7f"));

	EXPECT_EQ(utf8_make_safe("a\tb"), "a_b");
	// A wide character becomes two underscores; é and the stray byte become one each.
	EXPECT_EQ(utf8_make_safe("\xe4\xb8\xad!"), "__!");
	EXPECT_EQ(utf8_make_safe("\xc3\xa9\xff"), "__");
}

TEST(utf8, arrays)
{
	// \x01 and 0xff each become a one-byte, one-column element.
	std::vector<utf8_glyph> a = utf8_string_to_array("a\xe4\xb8\xad\x01\xff");
	ASSERT_EQ(a.size(), 4u);
	EXPECT_EQ(a[1].width, 2);
	EXPECT_EQ(a[2].size, 1);
	EXPECT_EQ(a[2].width, 1);
	EXPECT_EQ(a[3].data[0], 0xff);
	EXPECT_EQ(utf8_array_count(a), 4u);
	// -1 counts every element: 1 + 2 + 1 + 1 = 5; a count of 2 takes the first two: 1 + 2 = 3.
	EXPECT_EQ(utf8_array_width(a, -1), 5u);
	EXPECT_EQ(utf8_array_width(a, 2), 3u);
	EXPECT_EQ(utf8_array_to_string(a), "a\xe4\xb8\xad\x01\xff");
	EXPECT_EQ(utf8_array_to_string({}), "");

	utf8_glyph ch = glyph("\xe4\xb8\xad");
	EXPECT_TRUE(utf8_string_contains("x\xe4\xb8\xady", &ch));
	// Only a complete match counts; the first two bytes alone do not.
	EXPECT_FALSE(utf8_string_contains("x\xe4\xb8", &ch));
	utf8_from_byte(&ch, 'y');
	EXPECT_TRUE(utf8_string_contains("x\xe4\xb8\xady", &ch));
}

TEST(utf8, padding)
{
	EXPECT_EQ(utf8_pad_right("ab", 4), "ab  ");
	EXPECT_EQ(utf8_pad_left("ab", 4), "  ab");
	EXPECT_EQ(utf8_pad_right("\xe4\xb8\xad", 3), "\xe4\xb8\xad ");
	// A string longer than the width is left uncut.
	EXPECT_EQ(utf8_pad_left("abcde", 3), "abcde");
}

TEST(utf8, escape)
{
	const int flags = VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL;
	struct {
		const char *in;
		const char *want;
	} cases[] = {
		{ "$HOME", "\\$HOME" },
		{ "${x}", "\\${x}" },
		{ "$_", "\\$_" },
		{ "$1", "$1" },
		{ "a$", "a$" },
		{ "tab\there", "tab\\there" },
		{ "nl\n", "nl\\n" },
		{ "\x01", "\\001" },
		{ "caf\xc3\xa9", "caf\xc3\xa9" },
		{ "\xff", "\\377" },
		{ "back\\slash", "back\\\\slash" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(utf8_escape_alloc(c.in, flags), c.want) << c.in;

	std::string dst = "x";
	// Appends to what dst holds and returns the number of bytes added.
	EXPECT_EQ(utf8_escape_string(&dst, "\x02", VIS_OCTAL), 4u);
	EXPECT_EQ(dst, "x\\002");
	// With no flags, high bytes use the meta forms.
	EXPECT_EQ(utf8_escape_alloc("\xff", 0), "\\M^?");
	EXPECT_EQ(utf8_escape_alloc("\xe1", 0), "\\M-a");
}
