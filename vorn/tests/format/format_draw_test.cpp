#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "emulation/utf8_string.h"
#include "format/format.h"
#include "format/format_draw.h"
#include "model/style.h"

namespace {

// A line drawn by format_draw, read back: its characters, a letter per
// column for the foreground ("." default, "r" red, "b" blue, "g" green,
// "?" other), the same for the background, and the ranges.
struct drawn {
	std::string text, fg, bg;
	std::vector<style_range> ranges;
};

char
colour_letter(int colour)
{
	switch (colour) {
	case 8:
		return '.';
	case 1:
		return 'r';
	case 2:
		return 'g';
	case 4:
		return 'b';
	default:
		return '?';
	}
}

// Draws text at column x of a line of width columns (pre-filled with "~"
// so that untouched columns show) in available columns.
drawn
draw(const char *text, unsigned width, unsigned available, unsigned x = 0,
    bool default_colours = false)
{
	setlocale(LC_CTYPE, "C.UTF-8");
	screen s;
	screen_setup(&s, width, 1, 0);
	screen_writer w;
	screen_write_start(&w, &s);
	grid_cell tilde = grid_default_cell;
	utf8_from_byte(&tilde.data, '~');
	for (unsigned i = 0; i < width; i++)
		screen_write_cell(&w, &tilde);
	screen_write_cursormove(&w, (int)x, 0, false);
	drawn d;
	format_draw(&w, &grid_default_cell, available, text, &d.ranges, default_colours);
	EXPECT_EQ(s.cursor_x, x) << text;
	screen_write_stop(&w);
	for (unsigned i = 0; i < width; i++) {
		grid_cell gc;
		grid_get_cell(s.gd.get(), i, 0, &gc);
		if (gc.flags & GRID_FLAG_PADDING)
			continue;
		d.text.append((const char *)gc.data.data, gc.data.size);
		d.fg += colour_letter(gc.fg);
		d.bg += colour_letter(gc.bg);
	}
	screen_release(&s);
	return d;
}

std::string
ranges_text(const std::vector<style_range> &ranges)
{
	std::string out;
	for (const style_range &r : ranges) {
		if (!out.empty())
			out += ' ';
		out += std::to_string(r.type) + "|" + std::to_string(r.argument) + ":" +
		    std::to_string(r.start) + "-" + std::to_string(r.end);
	}
	return out;
}

struct draw_case {
	const char *text;
	unsigned available;
	const char *want; // the line (width 10 unless the case is wider)
	const char *fg; // nullptr: not checked
	const char *ranges; // "" for none
};

// A window list the width of 17 columns, with the focus on a given window.
#define LIST_PREFIX "#[list=on align=left]#[list=left-marker]<#[list=right-marker]>#[list=on]"

const draw_case draw_cases[] = {
	// Runs of "#".
	{ "##[", 10, "#[~~~~~~~~", nullptr, "" },
	{ "###[fg=red]x", 10, "#x~~~~~~~~", ".r", "" },
	{ "a#", 10, "a#~~~~~~~~", nullptr, "" },
	{ "####x", 10, "##x~~~~~~~", nullptr, "" },
	{ "###x", 10, "##x~~~~~~~", nullptr, "" },
	// Styles and bad directives.
	{ "a#[fg=red]b#[fg=nosuch]c#[default]d", 10, "abcd~~~~~~", ".rr.", "" },
	{ "ab#[fg=red", 10, "~~~~~~~~~~", nullptr, "" },
	{ "a#[ignore]#[fg=red]#[noignore]", 10, "a#[fg=red]", "..........", "" },
	{ "a#[fg=red]#[push-default]b#[default]c#[pop-default]#[default]d", 10, "abcd~~~~~~",
	    ".rr.", "" },
	{ "a\x01\xff"
	  "b\xc3\xa9",
	    10, "ab\xc3\xa9~~~~~~~", nullptr, "" },
	// Alignment, and what goes first when the sections do not fit.
	{ "abc#[align=right]xyz", 10, "abc~~~~xyz", nullptr, "" },
	{ "#[align=centre]mid", 9, "~~~mid~~~~", nullptr, "" },
	{ "abcd#[align=centre]efgh#[align=right]ijkl", 10, "abcdfgijkl", nullptr, "" },
	{ "abcd#[align=centre]efgh#[align=right]ijkl", 6, "abcdkl~~~~", nullptr, "" },
	{ "abcd#[align=centre]efgh#[align=right]ijkl", 3, "abc~~~~~~~", nullptr, "" },
	{ "ab#[align=absolute-centre]XY", 10, "ab~~XY~~~~", nullptr, "" },
	// Wide characters cut at the edge become spaces.
	{ "a\xe6\x97\xa5\xe6\x9c\xac", 4, "a\xe6\x97\xa5 ~~~~~~", nullptr, "" },
	{ "#[align=right]\xe6\x97\xa5\xe6\x9c\xac", 3, "\x20\xe6\x9c\xac~~~~~~~", nullptr, "" },
	// Fill.
	{ "#[fill=blue]ab", 5, "ab   ~~~~~", nullptr, "" },
	// Ranges: finished one column after their last column, dropped when
	// still open at the end, clipped to the space.
	{ "#[range=window|1]abc#[norange]def", 10, "abcdef~~~~", nullptr, "3|1:0-4" },
	{ "#[range=window|1]ab#[range=window|2]cd#[norange]", 10, "abcd~~~~~~", nullptr,
	    "3|1:0-3 3|2:2-4" },
	{ "#[range=left]abc", 10, "abc~~~~~~~", nullptr, "" },
	{ "xx#[range=right]abcdef#[norange]", 5, "xxabc~~~~~", nullptr, "2|0:2-5" },
	{ "#[range=left]#[norange]abc", 10, "abc~~~~~~~", nullptr, "" },
	{ "x#[align=right range=right]ab#[norange]", 10, "x~~~~~~~ab", nullptr, "2|0:8-10" },
	// Lists: whole when they fit, otherwise scrolled around the focus with
	// the markers where they are cut.
	{ LIST_PREFIX "w0 w1 #[list=focus]w2#[list=on]#[nolist]", 10, "w0 w1 w2~~", nullptr, "" },
	{ LIST_PREFIX "#[list=focus]w0#[list=on] w1 w2 w3 w4 w5#[nolist]", 8, "w0 w1 w>~~", nullptr,
	    "" },
	{ LIST_PREFIX "w0 w1 w2 w3 w4 #[list=focus]w5#[list=on]#[nolist]", 8, "<3 w4 w5~~", nullptr,
	    "" },
	{ LIST_PREFIX "w0 w1 w2 #[list=focus]w3#[list=on] w4 w5#[nolist]", 8, "<2 w3 w>~~", nullptr,
	    "" },
	{ "L " LIST_PREFIX "w0 #[list=focus]w1#[list=on]#[nolist]A#[align=right]R", 10,
	    "L w0 w1A~R", nullptr, "" },
	{ "#[list=on align=right]w0 w1#[nolist]Z", 10, "~~~~w0 w1Z", nullptr, "" },
	{ "#[list=on align=centre]w0#[nolist]", 10, "~~~~w0~~~~", nullptr, "" },
	{ "#[list=on align=left]#[range=window|0]w0#[norange] #[range=window|1 list=focus]w1#[norange "
	  "list=on]#[nolist]",
	    10, "w0 w1~~~~~", nullptr, "3|0:0-3 3|1:3-5" },
	// A list reduced to nothing gives its space to the text after it.
	{ "ab#[list=on align=left]wwww#[nolist]AF", 4, "abAF~~~~~~", nullptr, "" },
};

TEST(format_draw, cases)
{
	for (const draw_case &tc : draw_cases) {
		SCOPED_TRACE(tc.text);
		drawn d = draw(tc.text, 10, tc.available);
		EXPECT_EQ(d.text, tc.want);
		if (tc.fg != nullptr) {
			EXPECT_EQ(d.fg.substr(0, strlen(tc.fg)), tc.fg);
		}
		EXPECT_EQ(ranges_text(d.ranges), tc.ranges);
	}
}

TEST(format_draw, fill_and_default_colours)
{
	drawn d = draw("#[fill=blue]ab", 6, 5);
	EXPECT_EQ(d.bg, "..bbb.");
	d = draw("#[fg=red,bg=blue]ab", 4, 4, 0, true);
	EXPECT_EQ(d.fg, "....");
	EXPECT_EQ(d.bg, "....");
}

TEST(format_draw, ranges_move_with_the_cursor_start)
{
	// Ranges are columns from where the drawing starts.
	drawn d = draw("#[range=window|7]ab#[norange]", 10, 5, 3);
	EXPECT_EQ(d.text, "~~~ab~~~~~");
	EXPECT_EQ(ranges_text(d.ranges), "3|7:0-2");
}

// The width helpers agree with what is drawn: the columns written by a
// drawing with room to spare are the display width of the text.
TEST(format_draw, width_agrees_with_drawing)
{
	const char *texts[] = { "abc", "#[fg=red]a##b", "#[bold]\xe6\x97\xa5x###", "a\x01#", "##[x",
		"#[align=right]ab" };
	for (const char *t : texts) {
		SCOPED_TRACE(t);
		drawn d = draw(t, 20, 20);
		size_t tilde = d.text.find('~');
		EXPECT_NE(tilde, std::string::npos);
		if (std::string(t).find("align=right") == std::string::npos) {
			EXPECT_EQ(
			    utf8_string_width(d.text.substr(0, tilde)), format_display_width(t));
		}
	}
	EXPECT_EQ(format_keep_left("#[fg=red]abcdef", 3), "#[fg=red]abc");
	EXPECT_EQ(format_keep_right("#[fg=red]abcdef", 3), "#[fg=red]def");
}

} // namespace
