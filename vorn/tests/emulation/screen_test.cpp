/*
 * Drives the screen model directly. It covers setup and reset, mode and cursor-style codes, the
 * title stack and path, resizing with and without reflow, and selections. Text goes in through a
 * screen_writer or an input parser. Results are read back with screen_text and screen_line, which
 * join lines with '|' as the expected strings show.
 */
#include "emulation/screen.h"

#include <gtest/gtest.h>

#include <string_view>

#include "emulation/grid.h"
#include "emulation/input.h"
#include "emulation_test_util.h"

// Each write is bracketed by screen_write_start and screen_write_stop on a fresh writer.
static void
fill(screen *s, const char *text)
{
	screen_writer ctx;
	screen_write_start(&ctx, s);
	write_text(&ctx, text);
	screen_write_stop(&ctx);
}

TEST(screen, setup_and_reset)
{
	screen s;
	screen_setup(&s, 20, 5, 100);
	// Setup turns on the cursor and wrap modes, puts tab stops every eight columns with none at
	// column 0, and sets the region to the full height.
	EXPECT_EQ(s.mode, MODE_CURSOR | MODE_WRAP);
	EXPECT_EQ(s.region_bottom, 4u);
	EXPECT_TRUE(s.tabs[8]);
	EXPECT_TRUE(s.tabs[16]);
	EXPECT_FALSE(s.tabs[0]);
	EXPECT_FALSE(s.tabs[9]);
	s.mode |= MODE_CRLF | MODE_INSERT;
	fill(&s, "text");
	// Reset keeps MODE_CRLF but drops MODE_INSERT, and it empties all five lines.
	screen_reset_state(&s);
	EXPECT_EQ(s.mode, MODE_CURSOR | MODE_WRAP | MODE_CRLF);
	EXPECT_EQ(screen_text(&s), "||||");

	// emulation_global is shared by the whole process, so extended_keys is set back to 0 for the
	// tests that follow.
	emulation_global.extended_keys = 2;
	screen_reset_state(&s);
	EXPECT_TRUE(s.mode & MODE_KEXTENDED);
	emulation_global.extended_keys = 0;
}

TEST(screen, modes_text)
{
	EXPECT_STREQ(screen_modes_text(0), "NONE");
	// All bits print as "ALL". 0x11 is the value setup gives, so it names CURSOR and WRAP. Names
	// follow a fixed order, and MODE_MOUSE_UTF8 prints as "UTF8".
	EXPECT_STREQ(screen_modes_text(0xffffff), "ALL");
	EXPECT_STREQ(screen_modes_text(0x11), "CURSOR,WRAP");
	EXPECT_STREQ(
	    screen_modes_text(MODE_CURSOR_VERY_VISIBLE | MODE_CURSOR_BLINKING | MODE_MOUSE_UTF8),
	    "CURSOR_BLINKING,CURSOR_VERY_VISIBLE,UTF8");
}

TEST(screen, cursor_style_codes)
{
	struct {
		unsigned code;
		int style;
		bool blink;
	} cases[] = {
		{ 1, SCREEN_CURSOR_BLOCK, true },
		{ 2, SCREEN_CURSOR_BLOCK, false },
		{ 3, SCREEN_CURSOR_UNDERLINE, true },
		{ 4, SCREEN_CURSOR_UNDERLINE, false },
		{ 5, SCREEN_CURSOR_BAR, true },
		{ 6, SCREEN_CURSOR_BAR, false },
	};
	for (const auto &c : cases) {
		// mode starts with the opposite blink setting, so each row sees the call set or clear the
		// bit. Odd codes blink; even codes do not.
		int style = -1, mode = c.blink ? 0 : MODE_CURSOR_BLINKING;
		screen_cursor_style_from_code(c.code, &style, &mode);
		EXPECT_EQ(style, c.style) << c.code;
		EXPECT_EQ((mode & MODE_CURSOR_BLINKING) != 0, c.blink) << c.code;
	}
	// Code 0 and the out-of-range code 7 both give the default style; code 0 leaves the blink bit
	// as it was.
	int style = 3, mode = MODE_CURSOR_BLINKING;
	screen_cursor_style_from_code(0, &style, &mode);
	EXPECT_EQ(style, SCREEN_CURSOR_DEFAULT);
	EXPECT_EQ(mode, MODE_CURSOR_BLINKING);
	screen_cursor_style_from_code(7, &style, &mode);
	EXPECT_EQ(style, SCREEN_CURSOR_DEFAULT);
}

TEST(screen, titles_and_path)
{
	screen s;
	screen_setup(&s, 10, 2, 0);
	EXPECT_TRUE(screen_store_title(&s, "first"));
	// A title that is not valid UTF-8 is refused and leaves the stored title in place.
	EXPECT_FALSE(screen_store_title(&s, "bad\xff"));
	EXPECT_EQ(s.title, "first");
	screen_title_push(&s);
	screen_store_title(&s, "second");
	screen_title_pop(&s);
	EXPECT_EQ(s.title, "first");
	// Popping an empty stack leaves the title as it is.
	screen_title_pop(&s);
	EXPECT_EQ(s.title, "first");
	screen_store_path(&s, "/tmp/a\tb\n");
	// Tab and newline are stored escaped as backslash sequences.
	EXPECT_EQ(s.path, "/tmp/a\\tb\\n");
}

TEST(screen, shrink_drops_blank_lines)
{
	screen s;
	screen_setup(&s, 10, 24, 100);
	fill(&s, "0\r\n1\r\n2\r\n3\r\n4\r\n5");
	EXPECT_EQ(s.cursor_y, 5u);
	// The cursor is on row 5 of 24, so shrinking to 6 removes only blank rows below it and adds
	// nothing to history.
	screen_resize(&s, 10, 6, false);
	EXPECT_EQ(s.gd->history_size, 0u);
	EXPECT_EQ(screen_line(&s, 5), "5");
	EXPECT_EQ(s.cursor_y, 5u);
	screen_resize(&s, 10, 3, false);
	EXPECT_EQ(s.gd->history_size, 3u);
	EXPECT_EQ(screen_text(&s), "3|4|5");
	EXPECT_EQ(s.cursor_y, 2u);
	// Growing brings back what the shrink pushed, not older history.
	screen_resize(&s, 10, 5, false);
	EXPECT_EQ(s.gd->history_size, 1u);
	EXPECT_EQ(screen_text(&s), "1|2|3|4|5");
	EXPECT_EQ(s.cursor_y, 4u);
	screen_resize(&s, 10, 8, false);
	// At 8 rows the last history line comes back and two blank rows are added at the bottom.
	EXPECT_EQ(screen_text(&s), "0|1|2|3|4|5||");
}

TEST(screen, shrink_keeps_text_below_the_cursor)
{
	screen s;
	screen_setup(&s, 10, 6, 100);
	auto ictx = input_create(nullptr, nullptr, nullptr);
	std::string_view text = "0\r\n1\r\n2\r\n3\r\n4\r\n5\033[2;1H";
	input_parse_screen(ictx.get(), &s, nullptr, nullptr, text.data(), text.size());
	screen_resize(&s, 10, 3, false);
	EXPECT_EQ(s.gd->history_size, 3u);
	EXPECT_EQ(screen_text(&s), "3|4|5");
	screen_resize(&s, 10, 6, false);
	EXPECT_EQ(screen_text(&s), "0|1|2|3|4|5");
	// Blank lines below the text still go first.
	text = "\033[H\033[Ja\r\n\r\nb\033[H";
	input_parse_screen(ictx.get(), &s, nullptr, nullptr, text.data(), text.size());
	screen_resize(&s, 10, 4, false);
	EXPECT_EQ(s.gd->history_size, 0u);
	// The six rows were a, blank, b, then three blanks; shrinking to 4 drops two blanks from the
	// bottom before touching history.
	EXPECT_EQ(screen_text(&s), "a||b|");
	screen_resize(&s, 10, 2, false);
	EXPECT_EQ(s.gd->history_size, 1u);
	// With only one blank left at the bottom, shrinking to 2 drops it and pushes "a" into history,
	// even though the cursor is on the top row.
	EXPECT_EQ(screen_text(&s), "|b");
}

TEST(screen, shrink_without_history)
{
	screen s;
	screen_setup(&s, 10, 5, 0);
	fill(&s, "a\r\nb\r\nc\r\nd\r\ne");
	screen_resize(&s, 10, 2, false);
	// With no history the top lines are discarded.
	EXPECT_EQ(screen_text(&s), "d|e");
	EXPECT_EQ(s.cursor_y, 1u);
	// A size of 0 is raised to 1 by 1.
	screen_resize(&s, 0, 0, false);
	EXPECT_EQ(s.gd->width, 1u);
	EXPECT_EQ(s.gd->height, 1u);
	EXPECT_LE(s.cursor_x, 1u);
	EXPECT_EQ(s.cursor_y, 0u);
}

TEST(screen, resize_reflows_with_cursor)
{
	screen s;
	screen_setup(&s, 10, 4, 100);
	fill(&s, "0123456789abcdef");
	EXPECT_EQ(s.cursor_y, 1u);
	EXPECT_EQ(s.cursor_x, 6u);
	// Sixteen characters on width 10 wrap to the cursor at (6,1); widening to 20 joins them into
	// one line with the cursor at column 16.
	screen_resize(&s, 20, 4, true);
	EXPECT_EQ(screen_line(&s, 0), "0123456789abcdef");
	EXPECT_EQ(s.cursor_y, 0u);
	EXPECT_EQ(s.cursor_x, 16u);
	// Narrowing splits the line; the blank lines below keep their place,
	// so the start of the text goes into history.
	screen_resize(&s, 4, 4, true);
	EXPECT_EQ(s.gd->history_size, 3u);
	std::string all;
	for (unsigned y = 0; y < 4; y++)
		all += grid_cells_text(s.gd.get(), 0, y, 4, nullptr, false, false, true) + "|";
	EXPECT_EQ(all, "0123|4567|89ab|cdef|");
	EXPECT_EQ(s.cursor_y, 0u);
	EXPECT_EQ(s.cursor_x, 4u);
}

TEST(screen, selection)
{
	screen s;
	screen_setup(&s, 10, 10, 0);
	grid_cell cell = grid_default_cell;
	EXPECT_FALSE(screen_selection_contains(&s, 0, 0));

	// Upward, emacs: nothing on the start line when start_x is 0.
	screen_selection_set(&s, 0, 5, 3, 2, false, 0, &cell);
	EXPECT_FALSE(screen_selection_contains(&s, 0, 5));
	EXPECT_FALSE(screen_selection_contains(&s, 2, 2));
	EXPECT_TRUE(screen_selection_contains(&s, 3, 2));
	EXPECT_TRUE(screen_selection_contains(&s, 0, 4));

	screen_selection_set(&s, 2, 1, 4, 3, false, 0, &cell);
	EXPECT_FALSE(screen_selection_contains(&s, 1, 1));
	EXPECT_TRUE(screen_selection_contains(&s, 9, 1));
	EXPECT_TRUE(screen_selection_contains(&s, 3, 3));
	EXPECT_FALSE(screen_selection_contains(&s, 4, 3));
	// Passing 1 as the argument after the rectangle flag makes the end column part of the
	// selection: (4,3) goes from out to in.
	screen_selection_set(&s, 2, 1, 4, 3, false, 1, &cell);
	EXPECT_TRUE(screen_selection_contains(&s, 4, 3));

	// A selection made backwards on one line covers columns 2–5 and leaves out the start column 6.
	screen_selection_set(&s, 6, 4, 2, 4, false, 0, &cell);
	EXPECT_TRUE(screen_selection_contains(&s, 2, 4));
	EXPECT_TRUE(screen_selection_contains(&s, 5, 4));
	EXPECT_FALSE(screen_selection_contains(&s, 6, 4));

	// With the rectangle flag set, only columns 2–5 count on every row, so (6,3) is out.
	screen_selection_set(&s, 5, 5, 2, 2, true, 0, &cell);
	EXPECT_TRUE(screen_selection_contains(&s, 2, 5));
	EXPECT_FALSE(screen_selection_contains(&s, 6, 3));

	// Hiding keeps the selection object, which only clear sets to nullptr, while contains reports
	// nothing selected.
	screen_selection_hide(&s);
	EXPECT_FALSE(screen_selection_contains(&s, 3, 3));
	screen_selection_clear(&s);
	EXPECT_EQ(s.selection, nullptr);
}
