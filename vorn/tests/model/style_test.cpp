/*
 * Checks the style parser and the attribute text functions against tables of cases. Each parse
 * case runs style_parse on a fresh style against a base cell whose fg is 2, then prints the result
 * with style_to_text, or "error" when the parse does not return 0. The other tests check three
 * things: a failed parse keeps the style parsed before it, ignore and noignore set and clear the
 * flag, and attributes_from_text returns -1 for lists it cannot read.
 */
#include <gtest/gtest.h>

#include "model/style.h"

namespace {

struct parse_case {
	const char *text;
	const char *want; // style_to_text of the result, or "error"
};

// Each case parses into the default style with a base cell of fg 2 (green),
// bg 8 and no attributes.
const parse_case parse_cases[] = {
	{ "", "default" },
	{ "default", "fg=green" },
	{ "fg=red,bold", "fg=red,bright" },
	{ "fg=red bold\nitalics", "fg=red,bright,italics" },
	{ "fg=red,bold nobold", "fg=red" },
	{ "fg=default", "fg=green" },
	{ "bg=default", "default" },
	{ "FG=Blue,BG=colour100", "fg=blue,bg=colour100" },
	{ "fg=nosuch", "error" },
	{ "bg=", "error" },
	{ "bold|italics", "bright,italics" },
	{ "bold,", "bright" }, // a trailing token separator is fine here
	{ "bold", "bright" }, // printed by the first name of its bit
	{ "bold,none", "default" },
	{ "nosuch", "error" },
	{ "nonosuch", "error" },
	{ "align=centre", "align=centre" },
	{ "fg=red,align=centre", "align=centre,fg=red" },
	{ "align=middle", "error" },
	{ "align=left noalign", "default" },
	{ "list=on", "list=on" },
	{ "list=focus", "list=focus" },
	{ "list=left-marker", "list=left-marker" },
	{ "list=maybe", "error" },
	{ "list=on nolist", "default" },
	{ "range=window|3", "range=window|3" },
	{ "range=window|x", "error" },
	{ "range=window|", "error" },
	{ "range=window", "error" },
	{ "range=left|1", "error" },
	{ "range=left", "range=left" },
	{ "range=right norange", "default" },
	{ "range=elsewhere", "default" },
	{ "fill=blue", "fill=blue" },
	{ "fill=nosuch", "error" },
	{ "push-default", "push-default" },
	{ "pop-default", "pop-default" },
	{ "ignore", "default" },
	{ "reverse,double-underscore,overline", "reverse,double-underscore,overline" },
	{ "acs dim", "acs,dim" },
};

TEST(style, parse_table)
{
	grid_cell base = grid_default_cell;
	base.fg = 2;
	for (const parse_case &c : parse_cases) {
		style sy;
		// Each case gets a new style, so nothing from an earlier text carries over; only a return
		// of 0 counts as a parse.
		int r = style_parse(&sy, &base, c.text);
		std::string got = r == 0 ? style_to_text(&sy) : "error";
		EXPECT_EQ(got, c.want) << c.text;
	}
}

TEST(style, error_leaves_style_unchanged)
{
	grid_cell base = grid_default_cell;
	style sy;
	ASSERT_EQ(style_parse(&sy, &base, "fg=red,align=right"), 0);
	// The bad fg makes the whole text fail, and the bg=blue before it is not kept either: the
	// style still prints exactly what the first parse gave.
	EXPECT_EQ(style_parse(&sy, &base, "bg=blue,fg=nosuch"), -1);
	EXPECT_EQ(style_to_text(&sy), "align=right,fg=red");
	// Passed as a std::string: 256 letters with no known name are rejected as well.
	EXPECT_EQ(style_parse(&sy, &base, std::string(256, 'a')), -1);
}

TEST(style, ignore_flag)
{
	grid_cell base = grid_default_cell;
	style sy;
	ASSERT_EQ(style_parse(&sy, &base, "ignore"), 0);
	EXPECT_TRUE(sy.ignore);
	ASSERT_EQ(style_parse(&sy, &base, "noignore"), 0);
	EXPECT_FALSE(sy.ignore);
}

TEST(style, attributes)
{
	struct {
		const char *text;
		int want;
	} cases[] = {
		{ "bold|italics", 0x41 },
		{ "bold,", -1 },
		{ ",bold", -1 },
		{ "", -1 },
		{ "none", 0 },
		{ "default", 0 },
		{ "BOLD", 1 },
		{ "bold||dim", -1 },
		{ "underscore blink", 0xc },
		{ "bolder", -1 },
	};
	// Empty tokens fail here, whether from a leading, trailing or doubled separator, while
	// style_parse accepts "bold," in the table above.
	for (const auto &c : cases)
		EXPECT_EQ(attributes_from_text(c.text), c.want) << c.text;
	EXPECT_EQ(attributes_to_text(0), "none");
	// Zero prints as "none"; several bits print as their names joined by commas.
	EXPECT_EQ(attributes_to_text(0x1 | 0x80 | 0x2000), "acs,bright,overline");
}

} // namespace
