/*
 * Drives a screen_writer over small screens and checks both the grid it leaves and what it reports
 * to a recording sink, which stores each operation as one text line. Each test calls start, then
 * sends text, moves and edits through the writer, then calls stop before looking at the sink's
 * lines. The expectations show that output is gathered before it reaches the sink: overlapping
 * text comes out as merged runs, and a thousand scrolls come out as one. The same sink's flags
 * decide whether a clear scrolls into history and whether an alternate screen exists.
 */
#include "emulation/screen_write.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation_test_util.h"

// One screen, sink and writer per test; start must run before any write, and stop ends the writer
// and hands back what the sink recorded.
struct writer_fixture : ::testing::Test {
	screen s;
	recording_sink sink;
	screen_writer ctx;

	void
	start(unsigned width, unsigned height, unsigned history = 0)
	{
		// History defaults to 0, so scrolled-off lines are kept only when a test passes a size.
		screen_setup(&s, width, height, history);
		screen_write_start_pane(&ctx, &s, &recording_ops, &sink);
	}
	std::vector<std::string>
	stop()
	{
		screen_write_stop(&ctx);
		return sink.lines;
	}
};

using strings = std::vector<std::string>;

TEST_F(writer_fixture, overlapping_runs)
{
	start(10, 3);
	// The carriage return sends x over a, so the sink gets the later run at column 0 and what is
	// left of the first run from column 1.
	write_text(&ctx, "abc\rx");
	EXPECT_EQ(stop(), (strings{ "cells 0,0 'x'", "cells 1,0 'bc'" }));
	EXPECT_EQ(screen_line(&s, 0), "xbc");
	EXPECT_EQ(s.cursor_x, 1u);
}

TEST_F(writer_fixture, run_split_by_later_text)
{
	start(10, 1);
	write_text(&ctx, "abcdef\r");
	screen_write_cursormove(&ctx, 2, -1, false);
	write_text(&ctx, "XY");
	// The earlier run is cut around the later text, and the pieces come out in column order.
	EXPECT_EQ(stop(), (strings{ "cells 0,0 'ab'", "cells 2,0 'XY'", "cells 4,0 'ef'" }));
	EXPECT_EQ(screen_line(&s, 0), "abXYef");
}

TEST_F(writer_fixture, many_lines_one_scroll)
{
	// The cursor starts on the bottom row, so every newline scrolls.
	start(20, 24, 2000);
	screen_write_cursormove(&ctx, 0, 23, false);
	for (int i = 0; i < 1000; i++) {
		char line[16];
		snprintf(line, sizeof line, "line %d\r\n", i);
		write_text(&ctx, line);
	}
	strings got = stop();
	ASSERT_FALSE(got.empty());
	// All 1000 scrolls reach the sink as one scroll_up at the head of the output.
	EXPECT_EQ(got[0], "scroll_up 0,23 n=24 bg=8");
	// The rest redraws the region: clears and the text runs of the lines.
	unsigned cells = 0;
	for (size_t i = 1; i < got.size(); i++) {
		EXPECT_EQ(got[i].find("scroll"), std::string::npos) << got[i];
		// rfind with position 0 is a prefix test: this counts lines starting with "cells".
		cells += got[i].rfind("cells", 0) == 0;
	}
	// There are 23 runs: rows 0 to 22 hold text, and the final newline leaves row 23 blank.
	EXPECT_EQ(cells, 23u);
	EXPECT_EQ(screen_line(&s, 22), "line 999");
	EXPECT_EQ(s.gd->history_size, 1000u);
	EXPECT_EQ(grid_cells_text(s.gd.get(), 0, 23, 20, nullptr, false, false, true), "line 0");
}

TEST_F(writer_fixture, wrap_and_pending_column)
{
	start(5, 3);
	// At width 5 the cursor waits past e; f goes to the next row and row 0 is marked wrapped.
	write_text(&ctx, "abcdefg");
	EXPECT_EQ(screen_text(&s), "abcde|fg|");
	EXPECT_TRUE(grid_peek_line(s.gd.get(), 0)->flags & GRID_LINE_WRAPPED);
	EXPECT_EQ(s.cursor_x, 2u);
	EXPECT_EQ(s.cursor_y, 1u);
	strings got = stop();
	EXPECT_EQ(got, (strings{ "cells 0,0 'abcde'", "cells 0,1 wrapped 'fg'" }));
}

TEST_F(writer_fixture, wide_character_at_edge)
{
	start(5, 3);
	// Only one column is left after abcd, so the two-column character moves whole to the next row,
	// leaving the cursor at 2.
	write_text(&ctx, "abcd\xe4\xb8\xad");
	EXPECT_EQ(screen_text(&s), "abcd|\xe4\xb8\xad|");
	EXPECT_EQ(s.cursor_x, 2u);

	// With wrap off, a two-column character that does not fit is dropped, and the row and line
	// stay as they were.
	screen_write_mode_clear(&ctx, MODE_WRAP);
	screen_write_cursormove(&ctx, 0, 2, false);
	write_text(&ctx, "wxyz\xe4\xb8\xad");
	EXPECT_EQ(screen_line(&s, 2), "wxyz");
	EXPECT_EQ(s.cursor_y, 2u);
	// Without wrap the last column is overwritten.
	write_text(&ctx, "Q");
	EXPECT_EQ(screen_line(&s, 2), "wxyzQ");
	EXPECT_EQ(s.cursor_x, 4u);
}

TEST_F(writer_fixture, narrow_over_wide)
{
	start(10, 2);
	// The two wide characters fill columns 0 to 3.
	write_text(&ctx, "\xe4\xb8\xad\xe4\xb8\xad");
	screen_write_cursormove(&ctx, 1, 0, false);
	// x lands on the right half of the first wide character, which blanks its left half.
	write_text(&ctx, "x");
	EXPECT_EQ(screen_line(&s, 0), " x\xe4\xb8\xad");
	screen_write_cursormove(&ctx, 2, 0, false);
	grid_cell gc = grid_default_cell;
	utf8_from_byte(&gc.data, 'y');
	// y replaces the left half of the second wide character, so the whole character goes and
	// column 3 loses its padding flag.
	screen_write_cell(&ctx, &gc);
	EXPECT_EQ(screen_line(&s, 0), " xy");
	grid_cell pad;
	grid_get_cell(s.gd.get(), 3, 0, &pad);
	EXPECT_FALSE(pad.flags & GRID_FLAG_PADDING);
}

TEST_F(writer_fixture, combining_and_joiner)
{
	start(10, 2);
	// A combining mark with nothing before it is not stored; the one after e joins e's cell,
	// giving three bytes in one cell.
	write_text(&ctx,
	    "\xcc\x81"
	    "e\xcc\x81");
	EXPECT_EQ(screen_line(&s, 0), "e\xcc\x81");
	EXPECT_EQ(s.cursor_x, 1u);
	grid_cell gc;
	grid_get_cell(s.gd.get(), 0, 0, &gc);
	EXPECT_EQ(gc.data.size, 3);

	// A zero-width joiner goes with the character before it; the next
	// character takes its own cells, as programs count them (wcwidth).
	const char *man_zwj = "\xf0\x9f\x91\xa8\xe2\x80\x8d", *woman = "\xf0\x9f\x91\xa9";
	std::string family = std::string(man_zwj) + woman;
	write_text(&ctx, family.c_str());
	grid_get_cell(s.gd.get(), 1, 0, &gc);
	EXPECT_EQ(std::string((char *)gc.data.data, gc.data.size), man_zwj);
	EXPECT_EQ(gc.data.width, 2);
	grid_get_cell(s.gd.get(), 3, 0, &gc);
	EXPECT_EQ(std::string((char *)gc.data.data, gc.data.size), woman);
	// e takes column 0 and each two-column character two more, so the cursor ends at 5.
	EXPECT_EQ(s.cursor_x, 5u);
	strings got = stop();
	EXPECT_EQ(got.back(), std::string("cell 3,0 '") + woman + "'");
}

// When the outer terminals join clusters, the character after the joiner
// joins the previous cell.
TEST_F(writer_fixture, joined_clusters)
{
	// This is a global flag, so it is turned back off after stop.
	emulation_global.join_clusters = true;
	start(10, 2);
	std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9";
	write_text(&ctx, ("e" + family).c_str());
	grid_cell gc;
	grid_get_cell(s.gd.get(), 1, 0, &gc);
	EXPECT_EQ(std::string((char *)gc.data.data, gc.data.size), family);
	// The whole sequence sits in one two-column cell at column 1, so the cursor ends at 3.
	EXPECT_EQ(s.cursor_x, 3u);
	strings got = stop();
	emulation_global.join_clusters = false;
	EXPECT_EQ(got.back(), std::string("cell 1,0 '") + family + "'");
}

TEST_F(writer_fixture, skip_unchanged_cells)
{
	start(10, 2);
	grid_cell gc = grid_default_cell;
	gc.attr = GRID_ATTR_CHARSET;
	utf8_from_byte(&gc.data, 'q');
	screen_write_cell(&ctx, &gc);
	screen_write_cursormove(&ctx, 0, 0, false);
	// Writing an identical cell again sends nothing to the sink.
	screen_write_cell(&ctx, &gc);
	// Past the allocated cells a default cell changes nothing.
	screen_write_cursormove(&ctx, 6, 0, false);
	utf8_from_byte(&gc.data, ' ');
	gc.attr = 0;
	screen_write_cell(&ctx, &gc);
	EXPECT_EQ(stop(), (strings{ "cell 0,0 'q'" }));
}

TEST_F(writer_fixture, insert_mode)
{
	start(6, 1);
	write_text(&ctx, "abcd");
	screen_write_cursormove(&ctx, 1, 0, false);
	// Insert mode shifts the rest right; the sink gets insert_chars before the cell.
	screen_write_mode_set(&ctx, MODE_INSERT);
	write_text(&ctx, "X");
	EXPECT_EQ(screen_line(&s, 0), "aXbcd");
	strings got = stop();
	EXPECT_EQ(
	    got, (strings{ "cells 0,0 'abcd'", "insert_chars 1,0 n=1 bg=8", "cell 1,0 'X'" }));
}

TEST_F(writer_fixture, scroll_on_clear)
{
	start(10, 3, 100);
	write_text(&ctx, "one\r\ntwo");
	// With the sink's scroll_on_clear left set, erasing pushes the two written rows into history.
	screen_write_erase_screen(&ctx, 8);
	EXPECT_EQ(s.gd->history_size, 2u);
	EXPECT_EQ(screen_text(&s), "||");
	EXPECT_EQ(grid_cells_text(s.gd.get(), 0, 1, 10, nullptr, false, false, true), "two");

	// With it cleared, the erase works in place and history stays at 2.
	sink.scroll_on_clear = false;
	write_text(&ctx, "three");
	screen_write_erase_screen(&ctx, 8);
	EXPECT_EQ(s.gd->history_size, 2u);
	// After two the cursor was at column 3; the erase keeps it there and three moves it to 8.
	EXPECT_EQ(stop().back(), "erase_screen 8,1 n=0 bg=8");
}

TEST_F(writer_fixture, erase_lines_as_clear_items)
{
	start(8, 2);
	write_text(&ctx, "abcdefgh");
	screen_write_cursormove(&ctx, 3, 0, false);
	// Erasing to the end from column 3 uses background 2, and those cells keep it.
	screen_write_erase_line_end(&ctx, 2);
	screen_write_cursormove(&ctx, 1, 0, false);
	// Erasing to the start clears columns 0 and 1 inclusive.
	screen_write_erase_line_start(&ctx, 8);
	EXPECT_EQ(screen_line(&s, 0), "  c");
	grid_cell gc;
	grid_get_cell(s.gd.get(), 5, 0, &gc);
	EXPECT_EQ(gc.bg, 2);
	// The erased text is never sent; only the surviving c comes out as a run, between the two
	// erases.
	EXPECT_EQ(stop(),
	    (strings{ "erase_chars 0,0 n=2 bg=8", "cells 2,0 'c'", "erase_chars 3,0 n=5 bg=2" }));
}

TEST_F(writer_fixture, lines_and_characters)
{
	start(6, 4);
	write_text(&ctx, "a\r\nb\r\nc\r\nd");
	// The region is rows 1 to 2, and setting it moves the cursor to column 0.
	screen_write_scrollregion(&ctx, 1, 2);
	EXPECT_EQ(s.cursor_x, 0u);
	screen_write_cursormove(&ctx, 0, 1, false);
	// A count of 5 is limited to the region's two rows, so row 3 keeps d.
	screen_write_insertline(&ctx, 5, 8);
	EXPECT_EQ(screen_text(&s), "a|||d");
	screen_write_cursormove(&ctx, 0, 0, false);
	// Row 0 is outside the region, so the deletion moves the whole screen up and d goes from row 3
	// to row 2.
	screen_write_deleteline(&ctx, 1, 8);
	EXPECT_EQ(screen_text(&s), "||d|");
	write_text(&ctx, "wxyz");
	screen_write_cursormove(&ctx, 1, 0, false);
	screen_write_deletecharacter(&ctx, 2, 8);
	EXPECT_EQ(screen_line(&s, 0), "wz");
	// A count of 0 inserts one blank.
	screen_write_insertcharacter(&ctx, 0, 8);
	EXPECT_EQ(screen_line(&s, 0), "w z");
	// From column 1 at width 6, a count of 9 is cut to the 5 columns left, as the last sink line
	// shows.
	screen_write_clearcharacter(&ctx, 9, 8);
	EXPECT_EQ(screen_line(&s, 0), "w");
	strings got = stop();
	EXPECT_EQ(got.back(), "erase_chars 1,0 n=5 bg=8");
}

TEST_F(writer_fixture, reverse_index_and_scrolls)
{
	start(4, 3);
	write_text(&ctx, "a\r\nb\r\nc");
	screen_write_cursormove(&ctx, 0, 0, false);
	// A reverse index on the top row moves every row down.
	screen_write_reverseindex(&ctx, 8);
	EXPECT_EQ(screen_text(&s), "|a|b");
	// A count of 0 scrolls by one.
	screen_write_scrolldown(&ctx, 0, 8);
	EXPECT_EQ(screen_text(&s), "||a");
	screen_write_scrollup(&ctx, 7, 8);
	EXPECT_EQ(screen_text(&s), "||");
	strings got = stop();
	// The scroll of 7 on a 3-row screen reaches the sink with n=3.
	EXPECT_NE(std::find(got.begin(), got.end(), "scroll_up 0,0 n=3 bg=8"), got.end());
	EXPECT_NE(std::find(got.begin(), got.end(), "scroll_down 0,0 n=1 bg=8"), got.end());
	EXPECT_NE(std::find(got.begin(), got.end(), "reverse_index 0,0 n=0 bg=8"), got.end());
}

TEST_F(writer_fixture, cursor_clamps)
{
	start(10, 5);
	screen_write_cursormove(&ctx, 50, 50, false);
	EXPECT_EQ(s.cursor_x, 9u);
	EXPECT_EQ(s.cursor_y, 4u);
	screen_write_scrollregion(&ctx, 1, 3);
	screen_write_cursormove(&ctx, 0, 2, false);
	// Inside region 1 to 3, moves stop at the region's edges.
	screen_write_move_up(&ctx, 9);
	EXPECT_EQ(s.cursor_y, 1u);
	screen_write_move_down(&ctx, 9);
	EXPECT_EQ(s.cursor_y, 3u);
	screen_write_cursormove(&ctx, 0, 4, false);
	screen_write_move_up(&ctx, 1);
	EXPECT_EQ(s.cursor_y, 3u);
	s.mode |= MODE_ORIGIN;
	// In origin mode, y counts from the region's top, so 1 becomes row 2 and 9 stops at the
	// bottom, row 3.
	screen_write_cursormove(&ctx, 0, 1, true);
	EXPECT_EQ(s.cursor_y, 2u);
	screen_write_cursormove(&ctx, 0, 9, true);
	EXPECT_EQ(s.cursor_y, 3u);
	screen_write_move_left(&ctx, 0);
	EXPECT_EQ(s.cursor_x, 0u);
	screen_write_move_right(&ctx, 100);
	EXPECT_EQ(s.cursor_x, 9u);
	stop();
}

TEST_F(writer_fixture, step_back_over_wrap)
{
	start(3, 2);
	write_text(&ctx, "abcd");
	screen_write_cursormove(&ctx, 0, 1, false);
	// From column 0 of a continued row, stepping back goes to the last column of the row above.
	screen_write_step_back(&ctx);
	EXPECT_EQ(s.cursor_x, 2u);
	EXPECT_EQ(s.cursor_y, 0u);
	screen_write_cursormove(&ctx, 0, 0, false);
	screen_write_step_back(&ctx);
	EXPECT_EQ(s.cursor_x, 0u);
	stop();
}

TEST_F(writer_fixture, alternate_screen)
{
	start(10, 3, 100);
	write_text(&ctx, "main");
	grid_cell cell = grid_default_cell;
	cell.fg = 3;
	// The cell given here is handed back by alternateoff, as back.fg shows.
	screen_write_alternateon(&ctx, &cell, true);
	EXPECT_EQ(screen_text(&s), "||");
	for (int i = 0; i < 20; i++)
		write_text(&ctx, "alt\r\n");
	// The alternate screen keeps no history, even after 20 newlines.
	EXPECT_EQ(s.gd->history_size, 0u);
	// A resize made on the alternate screen also applies to the main grid, which comes back 6 wide
	// with its text, cursor and history flag.
	screen_resize(&s, 6, 2, true);
	grid_cell back = grid_default_cell;
	screen_write_alternateoff(&ctx, &back, true);
	EXPECT_EQ(screen_line(&s, 0), "main");
	EXPECT_EQ(back.fg, 3);
	EXPECT_EQ(s.cursor_x, 4u);
	EXPECT_EQ(s.gd->width, 6u);
	EXPECT_TRUE(s.gd->flags & GRID_HISTORY);

	// A sink without alternate-screen support gets no alternate grid.
	sink.alternate_screen = false;
	screen_write_alternateon(&ctx, &cell, true);
	EXPECT_EQ(s.alt_grid, nullptr);
	stop();
}

TEST_F(writer_fixture, print_and_frame)
{
	start(12, 4);
	grid_cell gc = grid_default_cell;
	// The \x01 pairs give q the charset attribute, the tab adds no column, and output stops at 5
	// columns, keeping 12 of the number.
	screen_write_print_limited(&ctx, 5, &gc, "%s\x01q\x01\t%d", "ab", 1234);
	EXPECT_EQ(screen_line(&s, 0), "abq12");
	grid_cell q;
	grid_get_cell(s.gd.get(), 2, 0, &q);
	EXPECT_TRUE(q.attr & GRID_ATTR_CHARSET);
	// Width counts a as 1, the wide character as 2 and \x01 as 0.
	EXPECT_EQ(screen_write_text_width("a\xe4\xb8\xad\x01"), 3u);

	screen_write_cursormove(&ctx, 0, 1, false);
	screen_write_frame(&ctx, 6, 3, &gc, "title");
	// Edges and corners are line-drawing keys, and the title is cut to the two characters that fit
	// between them.
	EXPECT_EQ(screen_line(&s, 1), "lqtiqk");
	EXPECT_EQ(screen_line(&s, 2), "x    x");
	EXPECT_EQ(screen_line(&s, 3), "mqqqqj");

	screen_write_cursormove(&ctx, 0, 0, false);
	screen_write_erase_screen(&ctx, 8);
	bool more =
	    screen_write_wrapped_text(&ctx, 0, 8, 3, false, &gc, "%s", "hello wide world of text");
	EXPECT_EQ(screen_text(&s), "hello|wide|world of|");
	EXPECT_TRUE(more);
	stop();
}

TEST_F(writer_fixture, fill_test_and_reset)
{
	start(3, 2);
	screen_write_fill_test(&ctx);
	EXPECT_EQ(screen_text(&s), "EEE|EEE");
	s.mode |= MODE_INSERT;
	// A full reset clears the screen and sets the mode back to cursor and wrap, dropping the
	// insert bit.
	screen_write_full_reset(&ctx);
	EXPECT_EQ(screen_text(&s), "|");
	EXPECT_EQ(s.mode, MODE_CURSOR | MODE_WRAP);
	stop();
}

TEST_F(writer_fixture, pass_through)
{
	start(3, 2);
	screen_write_send_raw(&ctx, "\033[1m", 4);
	screen_write_send_clipboard(&ctx, nullptr, "abc", 3);
	// Raw bytes and clipboard data go straight to the sink, in order.
	EXPECT_EQ(stop(), (strings{ "raw '\033[1m'", "clipboard 'abc'" }));
}

TEST(screen_write, without_sink)
{
	screen s;
	screen_setup(&s, 10, 2, 10);
	screen_writer ctx;
	// Without a sink, the writer still updates the grid and its history.
	screen_write_start(&ctx, &s);
	write_text(&ctx, "hello\r\nworld\r\nagain");
	screen_write_stop(&ctx);
	EXPECT_EQ(screen_text(&s), "world|again");
	EXPECT_EQ(s.gd->history_size, 1u);
}
