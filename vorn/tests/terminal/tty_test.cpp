// The client terminal model: what it writes is rendered through libvterm
// and the screen compared with what was drawn; cursor motion choices,
// colour reduction, modes, start and stop, and back-off.
#include "emulation/colour.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "model/options.h"
#include "terminal/tty.h"
#include "terminal/tty_features.h"

#include "tty_capture.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <event2/event.h>
#include <fcntl.h>
#include <pty.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

struct capture {
	std::string bytes;
	bool stalled = false; // the terminal takes nothing
	int redraws = 0;
};

ssize_t
capture_write(client_tty *tty, const void *data, size_t size)
{
	auto *c = static_cast<capture *>(tty->client);
	if (c->stalled) {
		errno = EAGAIN;
		return -1;
	}
	c->bytes.append(static_cast<const char *>(data), size);
	return (ssize_t)size;
}

void
capture_redraw(client_tty *tty)
{
	static_cast<capture *>(tty->client)->redraws++;
}

const tty_io_ops capture_ops = {
	.write = capture_write, .redraw = capture_redraw, .input = nullptr
};

struct tty_fixture : testing::Test {
	capture cap;
	client_tty tty;
	VTerm *vt = nullptr;

	void
	SetUp() override
	{
		options_create_globals();
		options_put_text(
		    global_server_options, "default-terminal", false, "%s", "xterm-256color");
	}
	void
	TearDown() override
	{
		tty_release(&tty);
		if (vt != nullptr)
			vterm_free(vt);
		options_free_globals();
	}

	// Opens the terminal on a real terminfo entry plus overrides.
	void
	open(const char *name, const char *overrides = nullptr, unsigned w = 80, unsigned h = 24)
	{
		ASSERT_NO_FATAL_FAILURE(
		    tty_capture_open(&tty, &cap, &capture_ops, name, w, h, true, overrides));
		vt = vterm_new((int)h, (int)w);
		vterm_set_utf8(vt, 1);
		vterm_screen_reset(vterm_obtain_screen(vt), 1);
		render();
	}
	// Hands everything buffered to the terminal and renders it.
	void
	render()
	{
		while (tty_out_pending(&tty) != 0 && !cap.stalled)
			tty_write_ready(&tty);
		if (!cap.bytes.empty())
			vterm_input_write(vt, cap.bytes.data(), cap.bytes.size());
		cap.bytes.clear();
	}
	// Bytes written by fn alone.
	template <typename F>
	std::string
	bytes_of(F fn)
	{
		render();
		fn();
		while (tty_out_pending(&tty) != 0)
			tty_write_ready(&tty);
		std::string out = cap.bytes;
		vterm_input_write(vt, cap.bytes.data(), cap.bytes.size());
		cap.bytes.clear();
		return out;
	}
	VTermScreenCell
	cell_at(unsigned x, unsigned y)
	{
		VTermScreenCell c;
		VTermPos pos = { (int)y, (int)x };
		vterm_screen_get_cell(vterm_obtain_screen(vt), pos, &c);
		return c;
	}
	void
	draw_text(unsigned x, unsigned y, const grid_cell &gc, const std::string &text)
	{
		tty_cursor(&tty, x, y);
		tty_apply_cell_style(&tty, &gc, &grid_default_cell, nullptr);
		for (char ch : text)
			tty_out_char(&tty, (unsigned char)ch);
	}
};

// How libvterm should show a colour sent on a 256-colour RGB terminal.
void
expect_colour(const VTermColor &vc, int c, bool fg, const char *what)
{
	SCOPED_TRACE(what);
	if (COLOUR_IS_DEFAULT(c)) {
		EXPECT_TRUE(fg ? VTERM_COLOR_IS_DEFAULT_FG(&vc) : VTERM_COLOR_IS_DEFAULT_BG(&vc));
		return;
	}
	if (COLOUR_IS_RGB(c)) {
		ASSERT_TRUE(VTERM_COLOR_IS_RGB(&vc));
		unsigned char r, g, b;
		colour_rgb_parts(c, &r, &g, &b);
		EXPECT_EQ(vc.rgb.red, r);
		EXPECT_EQ(vc.rgb.green, g);
		EXPECT_EQ(vc.rgb.blue, b);
		return;
	}
	ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&vc));
	int want = COLOUR_IS_256(c) ? (c & 0xff) : (c >= 90 ? c - 90 + 8 : c);
	EXPECT_EQ(vc.indexed.idx, want);
}

// Random text in random places and styles: libvterm must show exactly what
// was drawn, whichever motions and attribute changes the model chose.
TEST_F(tty_fixture, random_drawing_renders_as_drawn)
{
	open("xterm-256color", "xterm*:Tc:Smulx=\\E[4::%p1%dm");
	struct want_cell {
		char ch = 0;
		grid_cell gc;
	};
	std::vector<std::vector<want_cell>> want(24, std::vector<want_cell>(80));
	std::mt19937 rng(12345);
	auto pick = [&](unsigned n) { return (unsigned)(rng() % n); };
	const int attrs[] = { 0, GRID_ATTR_BRIGHT, GRID_ATTR_UNDERSCORE, GRID_ATTR_REVERSE,
		GRID_ATTR_STRIKETHROUGH, GRID_ATTR_ITALICS, GRID_ATTR_BRIGHT | GRID_ATTR_REVERSE,
		GRID_ATTR_UNDERSCORE_3 };
	auto colour = [&]() {
		switch (pick(5)) {
		case 0:
			return 8;
		case 1:
			return (int)pick(8);
		case 2:
			return 90 + (int)pick(8);
		case 3:
			return (int)pick(256) | COLOUR_FLAG_256;
		default:
			return colour_make_rgb(pick(256), pick(256), pick(256));
		}
	};
	for (int step = 0; step < 600; step++) {
		if (pick(10) == 0) {
			unsigned top = pick(12), bottom = 12 + pick(12);
			tty_set_region(&tty, top, bottom);
		}
		unsigned y = pick(24), x = pick(80);
		unsigned len = 1 + pick(std::min(80u - x, 12u));
		grid_cell gc = grid_default_cell;
		gc.attr = attrs[pick(std::size(attrs))];
		gc.fg = colour();
		gc.bg = colour();
		std::string text;
		for (unsigned i = 0; i < len; i++)
			text.push_back((char)('a' + pick(26)));
		draw_text(x, y, gc, text);
		for (unsigned i = 0; i < len; i++)
			want[y][x + i] = { text[i], gc };
		if (step % 50 == 0)
			render();
	}
	render();
	for (unsigned y = 0; y < 24; y++) {
		for (unsigned x = 0; x < 80; x++) {
			SCOPED_TRACE(testing::Message() << x << "," << y);
			VTermScreenCell c = cell_at(x, y);
			const want_cell &w = want[y][x];
			if (w.ch == 0) {
				EXPECT_EQ(c.chars[0], 0u);
				continue;
			}
			ASSERT_EQ(c.chars[0], (uint32_t)w.ch);
			EXPECT_EQ(c.attrs.bold != 0, (w.gc.attr & GRID_ATTR_BRIGHT) != 0);
			EXPECT_EQ(c.attrs.reverse != 0, (w.gc.attr & GRID_ATTR_REVERSE) != 0);
			EXPECT_EQ(c.attrs.strike != 0, (w.gc.attr & GRID_ATTR_STRIKETHROUGH) != 0);
			EXPECT_EQ(c.attrs.italic != 0, (w.gc.attr & GRID_ATTR_ITALICS) != 0);
			int ul = (w.gc.attr & GRID_ATTR_UNDERSCORE) ? 1
			    : (w.gc.attr & GRID_ATTR_UNDERSCORE_3)  ? 3
			                                            : 0;
			EXPECT_EQ((int)c.attrs.underline, ul);
			expect_colour(c.fg, w.gc.fg, true, "fg");
			expect_colour(c.bg, w.gc.bg, false, "bg");
		}
	}
}

TEST_F(tty_fixture, cursor_motion_picks_the_short_forms)
{
	open("xterm-256color");
	struct row {
		unsigned fx, fy, tx, ty;
		const char *bytes;
	};
	const row rows[] = {
		{ 10, 5, 2, 5, "\033[3G" }, // hpa: 8 > 2
		{ 10, 5, 8, 5, "\b\b" }, // two cub1
		{ 10, 5, 9, 5, "\b" }, { 10, 5, 11, 5, "\033[C" }, // cuf1
		{ 10, 5, 30, 5, "\033[20C" }, // 20 right is not more than 30: cuf
		{ 10, 5, 0, 5, "\r" }, { 10, 5, 0, 6, "\r\n" }, { 10, 5, 0, 0, "\033[H" },
		{ 10, 5, 10, 4, "\033[A" }, { 10, 5, 10, 6, "\n" },
		{ 10, 5, 10, 2, "\033[3d" }, // vpa: 3 > 2
		{ 10, 5, 10, 4, "\033[A" }, { 10, 9, 10, 7, "\033[2A" },
		{ 10, 5, 10, 8, "\033[3B" }, { 10, 5, 3, 9, "\033[10;4H" },
		{ 80, 5, 3, 5, "\033[6;4H" }, // pending wrap: absolute
	};
	for (const row &r : rows) {
		SCOPED_TRACE(
		    testing::Message() << r.fx << "," << r.fy << " -> " << r.tx << "," << r.ty);
		tty.cursor_x = r.fx;
		tty.cursor_y = r.fy;
		std::string got = bytes_of([&] { tty_cursor(&tty, r.tx, r.ty); });
		EXPECT_EQ(got, r.bytes);
		EXPECT_EQ(tty.cursor_x, r.tx);
		EXPECT_EQ(tty.cursor_y, r.ty);
	}
}

TEST_F(tty_fixture, cursor_motion_without_hpa_uses_cub)
{
	open("vt100");
	tty.cursor_x = 10;
	tty.cursor_y = 5;
	EXPECT_EQ(bytes_of([&] { tty_cursor(&tty, 2, 5); }), "\033[8D");
	// Nothing is sent for the current position.
	EXPECT_EQ(bytes_of([&] { tty_cursor(&tty, 2, 5); }), "");
}

TEST_F(tty_fixture, line_feed_motion_not_from_the_region_bottom)
{
	open("xterm-256color");
	tty_set_region(&tty, 0, 9);
	tty_cursor(&tty, 4, 9);
	render();
	// cud1 is a line feed: from the region's bottom it would scroll.
	EXPECT_EQ(bytes_of([&] { tty_cursor(&tty, 4, 10); }), "\033[11d");
	EXPECT_EQ(bytes_of([&] { tty_cursor(&tty, 0, 11); }), "\r\n");
}

TEST_F(tty_fixture, bottom_right_cell_untouched_without_automatic_margins)
{
	open("xterm-256color", "xterm*:am@");
	ASSERT_NE(tty.term->flags & NOAM, 0);
	draw_text(77, 23, grid_default_cell, "abc");
	render();
	EXPECT_EQ(cell_at(77, 23).chars[0], (uint32_t)'a');
	EXPECT_EQ(cell_at(78, 23).chars[0], (uint32_t)'b');
	EXPECT_EQ(cell_at(79, 23).chars[0], 0u);
	tty_cursor(&tty, 70, 23);
	tty_out_width(&tty, "0123456789", 10, 10);
	render();
	EXPECT_EQ(cell_at(78, 23).chars[0], (uint32_t)'8');
	EXPECT_EQ(cell_at(79, 23).chars[0], 0u);
}

// A colour reduced for terminals with fewer colours, as libvterm shows it.
TEST_F(tty_fixture, colours_reduced_to_the_terminal)
{
	struct row {
		const char *overrides;
		int fg;
		int want_index; // -1: expect RGB
		bool bold;
	};
	const row rows[] = {
		{ "xterm*:colors=8", 196 | COLOUR_FLAG_256, 1, false },
		{ "xterm*:colors=16", 196 | COLOUR_FLAG_256, 9, false },
		{ "xterm*:colors=8", 93, 3, true },
		{ "xterm*:colors=256", colour_make_rgb(255, 0, 0), 196, false },
		{ "xterm*:Tc", colour_make_rgb(1, 2, 3), -1, false },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.overrides);
		TearDown();
		SetUp();
		tty = client_tty();
		vt = nullptr;
		// The 256 feature must not come along for the reduced terminals.
		options_entry *o = options_lookup(global_server_options, "terminal-features");
		options_list_clear(o);
		open("xterm-256color", r.overrides);
		grid_cell gc = grid_default_cell;
		gc.fg = r.fg;
		draw_text(0, 0, gc, "x");
		render();
		VTermScreenCell c = cell_at(0, 0);
		if (r.want_index == -1) {
			ASSERT_TRUE(VTERM_COLOR_IS_RGB(&c.fg));
			EXPECT_EQ(c.fg.rgb.blue, 3);
		} else {
			ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.fg));
			EXPECT_EQ(c.fg.indexed.idx, r.want_index);
		}
		EXPECT_EQ(c.attrs.bold != 0, r.bold);
	}
}

TEST_F(tty_fixture, attributes_switched_off_reset_first)
{
	open("xterm-256color");
	grid_cell gc = grid_default_cell;
	gc.attr = GRID_ATTR_BRIGHT | GRID_ATTR_UNDERSCORE;
	gc.fg = 2;
	draw_text(0, 0, gc, "ab");
	gc.attr = GRID_ATTR_UNDERSCORE;
	std::string out = bytes_of([&] { draw_text(2, 0, gc, "c"); });
	EXPECT_EQ(out, "\033(B\033[m\033[32m\033[4mc");
	EXPECT_EQ(cell_at(2, 0).attrs.bold, 0u);
	EXPECT_EQ(cell_at(2, 0).attrs.underline, 1u);
	// Same style again: nothing but the text.
	EXPECT_EQ(bytes_of([&] { draw_text(3, 0, gc, "d"); }), "d");
	// Italics fall back to standout when the default terminal is screen.
	options_put_text(global_server_options, "default-terminal", false, "%s", "screen-256color");
	gc.attr = GRID_ATTR_ITALICS;
	EXPECT_EQ(bytes_of([&] { draw_text(4, 0, gc, "e"); }), "\033(B\033[m\033[32m\033[7me");
}

TEST_F(tty_fixture, modes_and_cursor_style)
{
	open("xterm-256color");
	screen s;
	screen_setup(&s, 80, 24, 0);
	s.cursor_style = SCREEN_CURSOR_BAR;
	EXPECT_EQ(bytes_of([&] {
		tty_apply_mode(&tty, MODE_CURSOR | MODE_MOUSE_BUTTON | MODE_BRACKETPASTE, &s);
	}),
	    "\033[?12l\033[?25h\033[6 q\033[?1006l\033[?1000l\033[?1002l\033[?1003l"
	    "\033[?1006h\033[?1000h\033[?1002h\033[?2004h");
	EXPECT_EQ(bytes_of([&] {
		tty_apply_mode(&tty, MODE_CURSOR | MODE_MOUSE_BUTTON | MODE_BRACKETPASTE, &s);
	}),
	    "");
	EXPECT_EQ(bytes_of([&] { tty_apply_mode(&tty, 0, &s); }),
	    "\033[?25l\033[?1006l\033[?1000l\033[?1002l\033[?1003l\033[?2004l");
	s.cursor_colour = colour_make_rgb(0x12, 0x34, 0x56);
	EXPECT_EQ(bytes_of([&] { tty_apply_mode(&tty, 0, &s); }), "\033]12;rgb:12/34/56\a");
	EXPECT_EQ(bytes_of([&] { tty_send_title(&tty, "hi"); }), "\033]0;hi\a");
	// The clipboard unless the selections are named.
	EXPECT_EQ(
	    bytes_of([&] { tty_send_clipboard(&tty, nullptr, "hi", 2); }), "\033]52;c;aGk=\a");
	EXPECT_EQ(bytes_of([&] { tty_send_clipboard(&tty, "ps", "hi", 2); }), "\033]52;ps;aGk=\a");
	// One clipboard query at a time, until it is answered or abandoned.
	tty.clipboard_panes.push_back(3);
	EXPECT_EQ(bytes_of([&] { tty_ask_clipboard(&tty); }), "\033]52;;?\a");
	EXPECT_EQ(bytes_of([&] { tty_ask_clipboard(&tty); }), "");
	tty_clipboard_timer_fired(&tty);
	EXPECT_TRUE(tty.clipboard_panes.empty());
	EXPECT_EQ(bytes_of([&] { tty_ask_clipboard(&tty); }), "\033]52;;?\a");
	screen_release(&s);
}

// After bytes the server did not write (a pane's pass-through) the state of
// the terminal is forgotten; the next update sends the cursor's style and
// the modes once as the screen has them, with nothing else before it (a
// steady cursor, the mouse or bracketed paste off, for a moment).
TEST_F(tty_fixture, forgotten_state_comes_back_in_one_update)
{
	open("xterm-256color");
	screen s;
	screen_setup(&s, 80, 24, 0);
	s.cursor_style = SCREEN_CURSOR_BAR;
	const int mode = MODE_CURSOR | MODE_CURSOR_BLINKING | MODE_CURSOR_BLINKING_SET |
	    MODE_MOUSE_BUTTON | MODE_BRACKETPASTE;
	const std::string all = "\033[?12l\033[?25h\033[5 q\033[?1006l\033[?1000l\033[?1002l"
	                        "\033[?1003l\033[?1006h\033[?1000h\033[?1002h\033[?2004h";
	EXPECT_EQ(bytes_of([&] { tty_apply_mode(&tty, mode, &s); }), all);

	std::string forget = bytes_of([&] { tty_forget_state(&tty); });
	for (const char *seq : { " q", "?25", "?12", "?1000", "?2004" })
		EXPECT_EQ(forget.find(seq), std::string::npos) << seq << " in " << forget;
	EXPECT_EQ(bytes_of([&] { tty_apply_mode(&tty, mode, &s); }), all);
	EXPECT_EQ(bytes_of([&] { tty_apply_mode(&tty, mode, &s); }), "");

	// Hidden through the first update after: the style comes with the
	// cursor, and a default style is set as such (it may have changed).
	tty_forget_state(&tty);
	s.cursor_style = SCREEN_CURSOR_DEFAULT;
	EXPECT_EQ(bytes_of([&] { tty_apply_mode(&tty, mode & ~MODE_CURSOR, &s); }),
	    "\033[?25l\033[?1006l\033[?1000l\033[?1002l\033[?1003l\033[?1006h\033[?1000h"
	    "\033[?1002h\033[?2004h");
	EXPECT_EQ(bytes_of([&] { tty_apply_mode(&tty, mode, &s); }),
	    "\033[?12l\033[?25h\033[2 q\033[?12;25h");
	screen_release(&s);
}

TEST_F(tty_fixture, start_and_stop_on_a_real_terminal)
{
	int master = -1, slave = -1;
	ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
	struct winsize ws = {};
	ws.ws_col = 100;
	ws.ws_row = 30;
	ioctl(slave, TIOCSWINSZ, &ws);
	std::string cause;
	ASSERT_TRUE(tty_setup(&tty, slave, &cause)) << cause;
	tty_resize(&tty);
	EXPECT_EQ(tty.width, 100u);
	EXPECT_EQ(tty.height, 30u);

	std::vector<std::string> caps;
	ASSERT_TRUE(tty_description_read("xterm-256color", -1, &caps, &cause)) << cause;
	tty.client = &cap;
	tty.ops = &capture_ops;
	options_put_number(global_server_options, "focus-events", 1);
	ASSERT_TRUE(tty_connect(&tty, "xterm-256color", caps, &cause)) << cause;
	struct termios tio;
	ASSERT_EQ(tcgetattr(slave, &tio), 0);
	EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
	EXPECT_EQ(tio.c_oflag & OPOST, 0u);
	while (tty_out_pending(&tty) != 0)
		tty_write_ready(&tty);
	EXPECT_TRUE(cap.bytes.starts_with("\033[?1049h\033[22;0;0t\033[?1h\033=\033[H\033[2J"))
	    << cap.bytes;

	tty_query_terminal(&tty);
	tty_start_timer_fired(&tty);
	cap.bytes.clear();
	while (tty_out_pending(&tty) != 0)
		tty_write_ready(&tty);
	EXPECT_EQ(cap.bytes, "\033[?u\033[?2026$p\033[?2027$p\033[>c\033[>q\033[?1004h\033[?7727h");

	cap.bytes.clear();
	tty_leave(&tty);
	EXPECT_TRUE(cap.bytes.ends_with("\033[?7727l\033[?1004l\033[?1049l\033[23;0;0t"))
	    << cap.bytes;
	ASSERT_EQ(tcgetattr(slave, &tio), 0);
	EXPECT_NE(tio.c_lflag & ICANON, 0u);
	tty_release(&tty);
	close(slave);
	close(master);
}

// Extended keys from the terminal: the keyboard protocol's flags pushed
// once for a terminal that speaks it and popped on leaving (before the
// alternate screen goes), pushed again when the terminal is taken back;
// modifyOtherKeys otherwise; nothing with the option off.
TEST_F(tty_fixture, extended_keys_asked_for)
{
	open("xterm-256color");
	tty.flags |= TF_RUNNING;
	EXPECT_EQ(bytes_of([&] { tty_refresh_features(&tty); }), "\033[?7727h");

	options_put_number(global_server_options, "extended-keys", 1);
	tty_features_add(&tty.features, "extkeys", ",");
	EXPECT_EQ(bytes_of([&] { tty_refresh_features(&tty); }), "\033[>4;1m\033[?7727h");

	tty_features_add(&tty.features, "kitty-keys", ",");
	EXPECT_EQ(bytes_of([&] { tty_refresh_features(&tty); }), "\033[>4m\033[>5u\033[?7727h");
	EXPECT_EQ(bytes_of([&] { tty_refresh_features(&tty); }), "\033[?7727h");

	std::string left = bytes_of([&] { tty_leave(&tty); });
	size_t pop = left.find("\033[<u"), alternate = left.find("\033[?1049l");
	EXPECT_NE(pop, std::string::npos) << left;
	EXPECT_LT(pop, alternate) << left;
	EXPECT_EQ(left.find("\033[<u", pop + 1), std::string::npos) << left;

	// Taken back after a suspension: pushed again (the answers are in).
	tty.flags |= TF_GOT_DA;
	EXPECT_NE(bytes_of([&] { tty_enter(&tty); }).find("\033[>5u"), std::string::npos);
	tty_leave(&tty);

	options_put_number(global_server_options, "extended-keys", 0);
	EXPECT_EQ(bytes_of([&] { tty_enter(&tty); }).find("\033[>5u"), std::string::npos);
	EXPECT_EQ(bytes_of([&] { tty_leave(&tty); }).find("\033[<u"), std::string::npos);
}

// A terminal that takes nothing: output is dropped past eight screens, the
// client is redrawn, and drawing resumes once it keeps up again.
TEST_F(tty_fixture, back_off_when_the_terminal_cannot_keep_up)
{
	open("xterm-256color", nullptr, 20, 10);
	cap.stalled = true;
	std::string line(20, 'x');
	size_t limit = 20 * 10 * 8;
	size_t most = 0;
	while (!(tty.flags & TF_BLOCKED) && tty.written_total < 100 * limit) {
		tty_out_string(&tty, line);
		most = std::max(most, tty_out_pending(&tty));
	}
	EXPECT_NE(tty.flags & TF_BLOCKED, 0);
	EXPECT_LE(most, limit + line.size());
	EXPECT_EQ(tty_out_pending(&tty), 0u);
	EXPECT_GT(tty.discarded_total, limit);

	// While blocked, output is only counted.
	for (int i = 0; i < 10; i++)
		tty_out_string(&tty, line);
	EXPECT_EQ(tty_out_pending(&tty), 0u);
	tty_backoff_tick(&tty);
	EXPECT_NE(tty.flags & TF_BLOCKED, 0);
	EXPECT_EQ(cap.redraws, 1);

	// Little discarded since: unblocked, state forgotten, redraw asked.
	cap.stalled = false;
	tty_backoff_tick(&tty);
	EXPECT_EQ(tty.flags & TF_BLOCKED, 0);
	EXPECT_EQ(cap.redraws, 2);
	while (tty_out_pending(&tty) != 0)
		tty_write_ready(&tty);
	// (The modes wait for the redraw's update.)
	EXPECT_EQ(cap.bytes, "\033(B\033[m\033[1;1H\033[1;10r");

	// A clipboard set is never dropped.
	cap.stalled = true;
	std::string big(2000, 'y');
	tty_send_clipboard(&tty, nullptr, big.data(), big.size());
	while (tty_out_pending(&tty) <= limit)
		tty_out_string(&tty, line);
	tty_write_ready(&tty);
	EXPECT_EQ(tty.flags & TF_BLOCKED, 0);
	EXPECT_GT(tty_out_pending(&tty), limit);
	// But not without end: a terminal that never reads drops even that once
	// eight times as much is pending.
	while (!(tty.flags & TF_BLOCKED) && tty_out_pending(&tty) <= 9 * limit)
		tty_out_string(&tty, line);
	EXPECT_NE(tty.flags & TF_BLOCKED, 0);
	EXPECT_EQ(tty_out_pending(&tty), 0u);
}

// A redraw being written holds the back-off back, up to a bound.
TEST_F(tty_fixture, redraw_wait_is_bounded_on_a_stalled_terminal)
{
	open("xterm-256color", nullptr, 20, 10);
	cap.stalled = true;
	size_t limit = 20 * 10 * 8;
	std::string line(20, 'x');
	while (tty_out_pending(&tty) < limit / 2)
		tty_out_string(&tty, line);
	tty.redraw_wait = tty_out_pending(&tty);
	size_t most = 0;
	while (!(tty.flags & TF_BLOCKED) && tty.written_total < 100 * limit) {
		tty_out_string(&tty, line);
		most = std::max(most, tty_out_pending(&tty));
	}
	EXPECT_NE(tty.flags & TF_BLOCKED, 0);
	EXPECT_GT(most, limit);
	EXPECT_LE(most, 8 * limit + line.size() + 1);
	EXPECT_EQ(tty.redraw_wait, 0u);
}

// The same through the event loop on a real pseudo-terminal nobody reads:
// pending output stays bounded, and once the other side reads again the
// back-off timer unblocks the terminal and asks for a redraw.
TEST_F(tty_fixture, stalled_pseudo_terminal_through_the_event_loop)
{
	int master = -1, slave = -1;
	ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
	struct winsize ws = {};
	ws.ws_col = 20;
	ws.ws_row = 10;
	ioctl(slave, TIOCSWINSZ, &ws);
	fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
	event_base *base = event_base_new();
	ASSERT_NE(base, nullptr);
	static const tty_io_ops redraw_only = {
		.write = nullptr, .redraw = capture_redraw, .input = nullptr
	};
	tty.base = base;
	tty.client = &cap;
	tty.ops = &redraw_only;
	std::string cause;
	ASSERT_TRUE(tty_setup(&tty, slave, &cause)) << cause;
	tty_resize(&tty);
	std::vector<std::string> caps;
	ASSERT_TRUE(tty_description_read("xterm-256color", -1, &caps, &cause)) << cause;
	ASSERT_TRUE(tty_connect(&tty, "xterm-256color", caps, &cause)) << cause;

	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	std::string line(64, 'z');
	size_t most = 0;
	while (!(tty.flags & TF_BLOCKED) && std::chrono::steady_clock::now() < deadline) {
		for (int i = 0; i < 16; i++)
			tty_out_string(&tty, line);
		most = std::max(most, tty_out_pending(&tty));
		event_base_loop(base, EVLOOP_NONBLOCK);
	}
	ASSERT_NE(tty.flags & TF_BLOCKED, 0);
	EXPECT_LE(most, 20u * 10 * 8 + 16 * 64);
	EXPECT_GT(tty.discarded_total, 0u);

	char buf[4096];
	while (tty.flags & TF_BLOCKED && std::chrono::steady_clock::now() < deadline) {
		while (read(master, buf, sizeof buf) > 0)
			;
		event_base_loop(base, EVLOOP_ONCE);
	}
	EXPECT_EQ(tty.flags & TF_BLOCKED, 0);
	EXPECT_GE(cap.redraws, 1);

	tty_release(&tty);
	event_base_free(base);
	close(slave);
	close(master);
}

} // namespace
