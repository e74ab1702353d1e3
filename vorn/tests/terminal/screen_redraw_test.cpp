// Borders and pane status lines of a client redrawn whole, rendered by
// libvterm: border characters and joins, the half-coloured shared border,
// line styles, status text in the border, panes cut by a smaller terminal,
// and the area outside a smaller window.
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "process/msg.h"
#include "process/server_client.h"
#include "terminal/screen_redraw.h"
#include "terminal/tty.h"
#include "terminal/tty_acs.h"

#include "../model_fixture.h"
#include "process/services.h"
#include "tty_capture.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <clocale>
#include <string>
#include <vector>

namespace {


struct pane_place {
	unsigned x, y, w, h;
};

struct redraw_fixture : object_model_fixture {
	std::string bytes;
	session *s = nullptr;
	window *w = nullptr;
	client *c = nullptr;
	VTerm *vt = nullptr;

	void
	SetUp() override
	{
		if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
			setlocale(LC_CTYPE, "en_US.UTF-8");
		process_tables_install();
		object_model_fixture::SetUp();
	}
	void
	TearDown() override
	{
		model_free_all();
		if (vt != nullptr)
			vterm_free(vt);
		object_model_fixture::TearDown();
	}

	// A window of wx x wy with panes placed by hand, shown on a client
	// whose terminal is tw x th.
	void
	build(unsigned wx, unsigned wy, const std::vector<pane_place> &panes, unsigned tw,
	    unsigned th)
	{
		s = model_add_session("test");
		w = window_create(wx, wy, 0, 0);
		for (const pane_place &p : panes) {
			window_pane *wp = window_add_pane(w, nullptr, 0, spawn_flag_full_size);
			wp->x_offset = p.x;
			wp->y_offset = p.y;
			window_pane_resize(wp, p.w, p.h);
		}
		window_set_active_pane(w, w->panes[0].get(), false);
		std::string cause;
		winlink *wl = session_link_window(s, w, 0, &cause);
		ASSERT_NE(wl, nullptr) << cause;
		session_make_current(s, wl);

		model().clients.push_back(std::make_unique<client>());
		c = model().clients.back().get();
		c->name = "test";
		c->session = s;
		c->flags = client_flag_identified | client_flag_utf8 | client_flag_attached;
		c->tty = std::unique_ptr<client_tty, void (*)(client_tty *)>(
		    new client_tty, tty_destroy);
		ASSERT_NO_FATAL_FAILURE(tty_capture_open(
		    c->tty.get(), &bytes, &tty_capture_ops, "xterm-256color", tw, th));
		vt = vterm_new((int)th, (int)tw);
		vterm_set_utf8(vt, 1);
		vterm_screen_reset(vterm_obtain_screen(vt), 1);
	}
	// Writes text into a pane's screen.
	void
	fill(unsigned pane, const char *text)
	{
		window_pane *wp = w->panes[pane].get();
		screen_writer ctx;
		screen_write_start(&ctx, &wp->base);
		grid_cell gc = grid_default_cell;
		for (const char *p = text; *p != '\0'; p++) {
			utf8_from_byte(&gc.data, (unsigned char)*p);
			screen_write_cell(&ctx, &gc);
		}
		screen_write_stop(&ctx);
	}
	void
	redraw()
	{
		c->flags |= client_flags_redraw_all;
		screen_redraw_client(c);
		while (tty_out_pending(c->tty.get()) != 0)
			tty_write_ready(c->tty.get());
		vterm_input_write(vt, bytes.data(), bytes.size());
		bytes.clear();
	}
	VTermScreenCell
	at(unsigned x, unsigned y)
	{
		VTermScreenCell cell;
		vterm_screen_get_cell(vterm_obtain_screen(vt), VTermPos{ (int)y, (int)x }, &cell);
		return cell;
	}
	uint32_t
	ch(unsigned x, unsigned y)
	{
		return at(x, y).chars[0];
	}
	std::string
	row(unsigned y)
	{
		std::string out;
		int cols, rows;
		vterm_get_size(vt, &rows, &cols);
		for (int x = 0; x < cols; x++) {
			uint32_t u = ch((unsigned)x, y);
			if (u == 0)
				u = ' ';
			if (u < 0x80)
				out += (char)u;
			else
				out += u >= 0x2500 && u < 0x2580 ? "#" : "?";
		}
		return out;
	}
	bool
	green(unsigned x, unsigned y)
	{
		VTermScreenCell cell = at(x, y);
		return VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx == 2;
	}
};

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
		session_destroy(model().sessions.begin()->second, false, "test");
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
	options_put_text(w->oo, "pane-border-format", false, "%s", "pane #{pane_index}");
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

// After a pass of the loop a client flagged for redraw is drawn, and with
// set-titles its terminal's title follows set-titles-string.
TEST_F(redraw_fixture, titles_set_after_the_pass)
{
	std::string cause;
	ASSERT_TRUE(
	    options_list_assign_text(options_lookup(global_server_options, "terminal-overrides"),
	        "xterm*:tsl=\\E]0;:fsl=\\007", &cause))
	    << cause;
	build(80, 23, { { 0, 0, 80, 23 } }, 80, 24);
	fill(0, "shown");
	options_put_number(s->oo, "set-titles", 1);
	options_put_text(s->oo, "set-titles-string", false, "%s", "title #{session_name}");
	while (tty_out_pending(c->tty.get()) != 0)
		tty_write_ready(c->tty.get());
	bytes.clear();
	c->flags |= client_flags_redraw_all;
	clients_after_pass();
	while (tty_out_pending(c->tty.get()) != 0)
		tty_write_ready(c->tty.get());
	EXPECT_NE(bytes.find("\033]0;title test\007"), std::string::npos) << bytes;
	vterm_input_write(vt, bytes.data(), bytes.size());
	bytes.clear();
	EXPECT_EQ(row(0).substr(0, 5), "shown");
	EXPECT_EQ(c->flags & client_flags_redraw_all, 0u);

	// Unchanged: not sent again.
	c->flags |= client_flags_redraw_all;
	clients_after_pass();
	while (tty_out_pending(c->tty.get()) != 0)
		tty_write_ready(c->tty.get());
	EXPECT_EQ(bytes.find("\033]0;"), std::string::npos) << bytes;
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
