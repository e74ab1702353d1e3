/*
 * Checks conversions between basic, bright, 256-palette and RGB colour values, their text forms,
 * and the sorted table of colour names. It also checks a pane palette: per-pane overrides sit on
 * top of a default palette loaded from an option.
 */
#include "emulation/colour.h"

#include <gtest/gtest.h>

#include <string>

TEST(colour, nearest_256)
{
	struct {
		int r, g, b;
		int want;
	} cases[] = {
		{ 0x5f, 0x87, 0xaf, 67 },
		{ 128, 128, 128, 244 },
		{ 255, 255, 255, 231 },
		{ 0, 0, 0, 16 },
		{ 8, 8, 8, 232 },
		{ 1, 2, 3, 16 },
		{ 250, 250, 250, 231 },
		{ 240, 240, 240, 255 },
		{ 255, 0, 0, 196 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(
		    colour_nearest_256((unsigned char)c.r, (unsigned char)c.g, (unsigned char)c.b),
		    c.want | COLOUR_FLAG_256)
		    << c.r << "," << c.g << "," << c.b;
	}
}

TEST(colour, palette_values)
{
	// Entries 0-15 are fixed colours, 16-231 are the cube ending at white in 231, and 232-255 are
	// greys running from 0x080808 to 0xeeeeee.
	EXPECT_EQ(colour_256_rgb_value(1), 0x800000 | COLOUR_FLAG_RGB);
	EXPECT_EQ(colour_256_rgb_value(7), 0xc0c0c0 | COLOUR_FLAG_RGB);
	EXPECT_EQ(colour_256_rgb_value(67), 0x5f87af | COLOUR_FLAG_RGB);
	EXPECT_EQ(colour_256_rgb_value(231), 0xffffff | COLOUR_FLAG_RGB);
	EXPECT_EQ(colour_256_rgb_value(232), 0x080808 | COLOUR_FLAG_RGB);
	EXPECT_EQ(colour_256_rgb_value(255), 0xeeeeee | COLOUR_FLAG_RGB);
	// Every cube entry maps back to itself.
	for (int n = 16; n < 256; n++) {
		unsigned char r, g, b;
		colour_rgb_parts(colour_256_rgb_value(n), &r, &g, &b);
		EXPECT_EQ(colour_nearest_256(r, g, b), n | COLOUR_FLAG_256) << n;
	}

	EXPECT_EQ(colour_to_rgb(3), 0x808000 | COLOUR_FLAG_RGB);
	// 91 is bright red and gives the same RGB as palette entry 196.
	EXPECT_EQ(colour_to_rgb(91), 0xff0000 | COLOUR_FLAG_RGB);
	EXPECT_EQ(colour_to_rgb(196 | COLOUR_FLAG_256), 0xff0000 | COLOUR_FLAG_RGB);
	EXPECT_EQ(colour_to_rgb(0x123456 | COLOUR_FLAG_RGB), 0x123456 | COLOUR_FLAG_RGB);
	// 8 is "default" and -1 is "none", and neither has an RGB value.
	EXPECT_EQ(colour_to_rgb(8), -1);
	EXPECT_EQ(colour_to_rgb(-1), -1);
}

TEST(colour, to_basic)
{
	struct {
		int n, want;
	} cases[] = {
		{ 5, 5 },
		{ 15, 15 },
		{ 16, 0 },
		{ 21, 12 },
		{ 46, 10 },
		{ 51, 14 },
		{ 59, 8 },
		{ 102, 8 },
		{ 145, 7 },
		{ 196, 9 },
		{ 201, 13 },
		{ 226, 11 },
		{ 231, 15 },
		{ 232, 0 },
		{ 238, 8 },
		{ 244, 7 },
		{ 255, 15 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(colour_256_to_basic(c.n), c.want) << c.n;
}

TEST(colour, to_text)
{
	struct {
		int c;
		const char *want;
	} cases[] = {
		{ -1, "none" },
		{ 0, "black" },
		{ 7, "white" },
		{ 8, "default" },
		{ 9, "terminal" },
		{ 90, "brightblack" },
		{ 97, "brightwhite" },
		{ 50, "invalid" },
		{ 98, "invalid" },
		{ 10, "invalid" },
		{ 12 | COLOUR_FLAG_256, "colour12" },
		{ 0x010203 | COLOUR_FLAG_RGB, "#010203" },
	};
	for (const auto &c : cases)
		EXPECT_STREQ(colour_to_text(c.c), c.want) << c.c;
	EXPECT_EQ(colour_make_rgb(1, 2, 3), 0x010203 | COLOUR_FLAG_RGB);
}

TEST(colour, from_text)
{
	struct {
		const char *in;
		int want;
	} cases[] = {
		{ "#12AbCd", 0x12abcd | COLOUR_FLAG_RGB },
		{ "#12345g", -1 },
		{ "#1234", -1 },
		{ "colour0", 0 | COLOUR_FLAG_256 },
		{ "colour255", 255 | COLOUR_FLAG_256 },
		{ "colour256", -1 },
		{ "colour", -1 },
		{ "colour1x", -1 },
		{ "COLOR7", 7 | COLOUR_FLAG_256 },
		{ "Default", 8 },
		{ "terminal", 9 },
		{ "RED", 1 },
		{ "5", 5 },
		{ "8", -1 },
		{ "brightCyan", 96 },
		{ "93", 93 },
		{ "98", -1 },
		{ "grey", 0xbebebe | COLOUR_FLAG_RGB },
		{ "grey50", 0x7f7f7f | COLOUR_FLAG_RGB },
		{ "gray10", 0x1a1a1a | COLOUR_FLAG_RGB },
		{ "grey100", 0xffffff | COLOUR_FLAG_RGB },
		{ "grey0", 0 | COLOUR_FLAG_RGB },
		{ "grey101", -1 },
		{ "grey7x", 0x121212 | COLOUR_FLAG_RGB },
		{ "greyx", 0xbebebe | COLOUR_FLAG_RGB },
		{ "grey99999999999999999999", -1 },
		{ "Grey50", -1 },
		{ "AliceBlue", 0xf0f8ff | COLOUR_FLAG_RGB },
		{ "aliceblue", 0xf0f8ff | COLOUR_FLAG_RGB },
		{ "AntiqueWhite", 0xfaebd7 | COLOUR_FLAG_RGB },
		{ "WebGray", 0x808080 | COLOUR_FLAG_RGB },
		{ "X11Gray", 0xbebebe | COLOUR_FLAG_RGB },
		{ "X11Maroon", 0xb03060 | COLOUR_FLAG_RGB },
		{ "crimson", 0xdc143c | COLOUR_FLAG_RGB },
		{ "Dark Grey", 0xa9a9a9 | COLOUR_FLAG_RGB },
		{ "lime", 0x00ff00 | COLOUR_FLAG_RGB },
		{ "yellow4", 0x8b8b00 | COLOUR_FLAG_RGB },
		{ "RebeccaPurple", 0x663399 | COLOUR_FLAG_RGB },
		{ "nosuchcolour", -1 },
		{ "", -1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(colour_from_text(c.in), c.want) << c.in;
}

TEST(colour, names_sorted)
{
	// Strictly ascending byte order means no name appears twice, and capitalised names sort before
	// lower-case ones.
	for (size_t i = 1; i < colour_names_count; i++)
		EXPECT_LT(std::string(colour_names[i - 1].name), colour_names[i].name);
	EXPECT_STREQ(colour_names[0].name, "AliceBlue");
	EXPECT_STREQ(colour_names[colour_names_count - 1].name, "yellow4");
}

TEST(colour, text_round_trip)
{
	const int values[] = { 0, 7, 8, 9, 90, 97, 0 | COLOUR_FLAG_256, 200 | COLOUR_FLAG_256,
		0xabcdef | COLOUR_FLAG_RGB };
	for (int c : values)
		EXPECT_EQ(colour_from_text(colour_to_text(c)), c) << c;
}

TEST(colour, pane_palette)
{
	pane_palette p;
	pane_palette_init(&p);
	EXPECT_EQ(pane_palette_lookup(nullptr, 1), -1);
	EXPECT_EQ(pane_palette_lookup(&p, 1), -1);
	// Clearing an entry of an empty palette fails and allocates nothing, and index 256 is outside
	// the palette.
	EXPECT_FALSE(pane_palette_store(&p, 3, -1));
	EXPECT_EQ(p.palette, nullptr);
	EXPECT_FALSE(pane_palette_store(&p, 256, 5));

	EXPECT_TRUE(pane_palette_store(&p, 1, 0x112233 | COLOUR_FLAG_RGB));
	EXPECT_TRUE(pane_palette_store(&p, 9, 4));
	EXPECT_TRUE(pane_palette_store(&p, 200, 6));
	EXPECT_EQ(pane_palette_lookup(&p, 1), 0x112233 | COLOUR_FLAG_RGB);
	// Index 9 is found by its bright form 91, and index 200 by its 256-flagged form. Default (8)
	// and RGB colours are never looked up.
	EXPECT_EQ(pane_palette_lookup(&p, 91), 4);
	EXPECT_EQ(pane_palette_lookup(&p, 200 | COLOUR_FLAG_256), 6);
	EXPECT_EQ(pane_palette_lookup(&p, 2), -1);
	EXPECT_EQ(pane_palette_lookup(&p, 8), -1);
	EXPECT_EQ(pane_palette_lookup(&p, 0x000001 | COLOUR_FLAG_RGB), -1);

	const pane_palette_item items[] = { { 2, 5 }, { 1, 7 }, { 300, 1 } };
	pane_palette_load_option(&p, items);
	EXPECT_EQ(pane_palette_lookup(&p, 2), 5);
	// A stored override wins over the option's default. Clearing it with -1 reveals the default 7.
	EXPECT_EQ(pane_palette_lookup(&p, 1), 0x112233 | COLOUR_FLAG_RGB);
	EXPECT_TRUE(pane_palette_store(&p, 1, -1));
	EXPECT_EQ(pane_palette_lookup(&p, 1), 7);

	p.fg = 3;
	// Reset drops the overrides and restores fg to 8, but keeps the option's default palette.
	pane_palette_reset(&p);
	EXPECT_EQ(p.fg, 8);
	EXPECT_EQ(p.palette, nullptr);
	EXPECT_EQ(pane_palette_lookup(&p, 2), 5);
	// Loading an empty option list removes the default palette.
	pane_palette_load_option(&p, {});
	EXPECT_EQ(p.default_palette, nullptr);
	pane_palette_release(&p);
}
