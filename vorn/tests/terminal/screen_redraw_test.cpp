// Borders and pane status lines of a client redrawn whole, rendered by
// libvterm: border characters and joins, the half-coloured shared border,
// line styles, status text in the border, panes cut by a smaller terminal,
// and the area outside a smaller window.
#include "redraw_fixture.h"

#include "terminal/tty_acs.h"

#include <string>

namespace {

TEST_F(redraw_fixture, two_panes_side_by_side_share_a_half_coloured_border)
{
	build(80, 23, { { 0, 0, 40, 23 }, { 41, 0, 39, 23 } }, 80, 24);
	fill(0, "left");
	fill(1, "right");
	redraw();
	EXPECT_EQ(row(0).substr(0, 4), "left");
	EXPECT_EQ(row(0).substr(41, 5), "right");
	for (unsigned y = 0; y < 23; y++)
		EXPECT_EQ(ch(40, y), 0x2502u) << y; // │
	// The left pane is active: the upper half of the border is green.
	EXPECT_TRUE(green(40, 0));
	EXPECT_TRUE(green(40, 11));
	EXPECT_FALSE(green(40, 12));
	EXPECT_FALSE(green(40, 22));

	// The right pane active: the lower half.
	window_set_active_pane(w, w->panes[1].get(), false);
	redraw();
	EXPECT_FALSE(green(40, 0));
	EXPECT_TRUE(green(40, 12));
	EXPECT_TRUE(green(40, 22));
}

TEST_F(redraw_fixture, joins_and_crossings)
{
	// A 2x2 grid: a cross in the middle.
	build(81, 25,
	    { { 0, 0, 40, 12 }, { 41, 0, 40, 12 }, { 0, 13, 40, 12 }, { 41, 13, 40, 12 } }, 81, 26);
	redraw();
	EXPECT_EQ(ch(40, 12), 0x253cu); // ┼
	EXPECT_EQ(ch(40, 0), 0x2502u); // │
	EXPECT_EQ(ch(0, 12), 0x2500u); // ─
	EXPECT_EQ(ch(80, 12), 0x2500u);
	model().clients.clear();
	while (!model().sessions.empty())
		session_destroy(model().sessions.begin()->second.get(), false, "test");
	session_free_pending();
	vterm_free(vt);
	vt = nullptr;

	// One pane on the left, two on the right: a join where they meet.
	build(81, 25, { { 0, 0, 40, 25 }, { 41, 0, 40, 12 }, { 41, 13, 40, 12 } }, 81, 26);
	redraw();
	EXPECT_EQ(ch(40, 12), 0x251cu); // ├
	EXPECT_EQ(ch(60, 12), 0x2500u);
}

TEST_F(redraw_fixture, border_line_styles)
{
	build(80, 23, { { 0, 0, 40, 23 }, { 41, 0, 39, 23 } }, 80, 24);
	struct {
		const char *style;
		uint32_t vertical;
	} cases[] = {
		{ "double", 0x2551 }, // ║
		{ "heavy", 0x2503 }, // ┃
		{ "simple", '|' }, { "number", '0' }, // the index of the pane whose border it is
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.style);
		std::string cause;
		ASSERT_TRUE(options_assign_text(w->oo, options_definition_find("pane-border-lines"),
		    "pane-border-lines", k.style, false, &cause))
		    << cause;
		redraw();
		EXPECT_EQ(ch(40, 3), k.vertical);
	}
}

TEST_F(redraw_fixture, pane_status_in_the_top_border)
{
	build(80, 23, { { 0, 1, 40, 22 }, { 41, 1, 39, 22 } }, 80, 24);
	options_put_number(w->oo, "pane-border-status", 1);
	// The built-in variables are the server's: each pane names itself in a
	// user option of its own.
	options_put_text(w->oo, "pane-border-format", false, "%s", "pane #{@n}");
	for (unsigned i = 0; i < 2; i++)
		options_put_text(w->panes[i]->oo, "@n", false, "%u", i);
	redraw();
	// The text starts two columns right of each pane's left edge.
	EXPECT_EQ(row(0).substr(2, 6), "pane 0");
	EXPECT_EQ(row(0).substr(43, 6), "pane 1");
	EXPECT_EQ(ch(0, 0), 0x2500u); // ─ (the window's top row has no line above)
	EXPECT_EQ(ch(40, 0), 0x252cu); // ┬ over the border between the panes
}

TEST_F(redraw_fixture, window_smaller_than_the_terminal)
{
	build(40, 10, { { 0, 0, 40, 10 } }, 60, 16);
	fill(0, "text");
	redraw();
	EXPECT_EQ(row(0).substr(0, 4), "text");
	EXPECT_EQ(ch(40, 3), 0x2502u); // the window's right edge
	EXPECT_EQ(ch(10, 10), 0x2500u); // and its bottom edge
	EXPECT_EQ(ch(50, 5), 0xb7u); // · outside the window
	EXPECT_EQ(ch(50, 14), 0xb7u);
}

// A 200-column window on an 80-column client: the view follows the
// cursor, and the pane is drawn from the column at the view's left edge.
TEST_F(redraw_fixture, pane_wider_than_the_terminal_is_cut_at_the_view)
{
	build(200, 10, { { 0, 0, 200, 10 } }, 80, 11);
	std::string line;
	for (int i = 0; i < 200; i++)
		line += (char)('a' + i % 26);
	fill(0, line.c_str());
	struct {
		unsigned cursor, view;
	} cases[] = { { 100, 60 }, { 150, 120 }, { 50, 0 }, { 199, 120 } };
	for (const auto &k : cases) {
		SCOPED_TRACE(k.cursor);
		w->panes[0]->base.cursor_x = k.cursor;
		w->panes[0]->base.cursor_y = 1;
		redraw();
		EXPECT_EQ(row(0), line.substr(k.view, 80));
	}
}

TEST(screen_write_box_glyph, styles)
{
	struct {
		int lines;
		const char *utf8;
		bool charset;
	} cases[] = {
		{ 0, "x", true },
		{ -1, "x", true },
		{ 1, "\xe2\x95\x91", false },
		{ 2, "\xe2\x94\x83", false },
		{ 3, "|", false },
		{ 4, "\xe2\x94\x82", false },
		{ 5, " ", false },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.lines);
		grid_cell gc = grid_default_cell;
		screen_write_box_glyph(k.lines, TTY_BORDER_VERTICAL, &gc);
		EXPECT_EQ(std::string((const char *)gc.data.data, gc.data.size), k.utf8);
		EXPECT_EQ((gc.attr & GRID_ATTR_CHARSET) != 0, k.charset);
	}
	grid_cell gc = grid_default_cell;
	screen_write_box_glyph(9, TTY_BORDER_VERTICAL, &gc);
	EXPECT_EQ(gc.data.data[0], ' ');
}

} // namespace
