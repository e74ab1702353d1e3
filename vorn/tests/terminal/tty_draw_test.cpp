// Terminal commands drawn on a client terminal: a program's bytes go
// through our parser and screen writer into the terminal layer, whose
// output is rendered by libvterm and compared with libvterm fed the
// program's bytes directly; and the sequences chosen for the cheap paths
// (scroll regions, insert/delete, clears, line drawing).
#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "model/options.h"
#include "terminal/tty.h"
#include "terminal/tty_draw.h"
#include "terminal/tty_write.h"

#include "terminal/terminal_tables.h"
#include "tty_capture.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <clocale>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

namespace {


// One libvterm screen.
struct vt_screen {
	VTerm *vt;
	VTermScreen *vs;
	// The outer terminal keeps one screen (the start sequence switches to
	// the alternate one, which libvterm leaves with undefined colours).
	vt_screen(unsigned w, unsigned h, bool altscreen = true)
	{
		vt = vterm_new((int)h, (int)w);
		vterm_set_utf8(vt, 1);
		vs = vterm_obtain_screen(vt);
		vterm_screen_enable_altscreen(vs, altscreen ? 1 : 0);
		vterm_screen_reset(vs, 1);
	}
	~vt_screen() { vterm_free(vt); }
	vt_screen(const vt_screen &) = delete;
	vt_screen &operator=(const vt_screen &) = delete;
	void
	feed(const std::string &s)
	{
		vterm_input_write(vt, s.data(), s.size());
	}

	// Rows y0.. of columns x0..x0+w-1 as text, each change of look marked.
	std::string
	dump(unsigned x0, unsigned y0, unsigned w, unsigned h) const
	{
		std::string out, last;
		for (unsigned y = y0; y < y0 + h; y++) {
			for (unsigned x = x0; x < x0 + w; x++) {
				VTermScreenCell c;
				vterm_screen_get_cell(vs, VTermPos{ (int)y, (int)x }, &c);
				uint32_t ch = c.chars[0] == 0 ? ' ' : c.chars[0];
				// libvterm keeps the look of what is left of a wide
				// character; a terminal blanks it.
				bool leftover = false;
				if (ch == (uint32_t)-1) {
					// The second column of a wide character, or
					// what libvterm leaves of one that was
					// overwritten or erased: a blank column.
					VTermScreenCell left;
					vterm_screen_get_cell(
					    vs, VTermPos{ (int)y, (int)x - 1 }, &left);
					if (x > 0 && left.chars[0] != 0 &&
					    left.chars[0] != (uint32_t)-1 &&
					    wcwidth((wchar_t)left.chars[0]) == 2)
						continue;
					ch = ' ';
					leftover = true;
				}
				// The next of joined characters, which the pane keeps
				// in one cell: blank columns.
				bool spill = ch != ' ' && x >= 2 && c.width == 2 &&
				    wcwidth((wchar_t)ch) == 2 && joined_at(y, x - 2);
				if (spill)
					ch = ' ';
				if (c.width == 1 && ch != ' ' && wcwidth((wchar_t)ch) == 2)
					ch =
					    ' '; // narrowed by libvterm: the other half was overwritten
				if (c.width == 2 && ch != ' ') {
					// libvterm keeps a wide character whose second
					// column was overwritten; a terminal shows it
					// as a blank.
					VTermScreenCell right;
					vterm_screen_get_cell(
					    vs, VTermPos{ (int)y, (int)x + 1 }, &right);
					if (right.chars[0] != (uint32_t)-1)
						ch = ' ';
				}
				std::string look;
				look += c.attrs.bold ? "b" : "";
				look += c.attrs.underline ? "u" : "";
				look += c.attrs.reverse ? "r" : "";
				look += c.attrs.italic ? "i" : "";
				if (!VTERM_COLOR_IS_DEFAULT_FG(&c.fg))
					look += " f" + colour(c.fg);
				if (!VTERM_COLOR_IS_DEFAULT_BG(&c.bg))
					look += " g" + colour(c.bg);
				if (leftover)
					look.clear();
				if (look != last)
					out += "[" + look + "]";
				last = look;
				out += ch < 0x80 ? std::string(1, (char)ch)
				                 : "U+" + std::to_string(ch);
				if (spill)
					out += ' ';
			}
			out += "\n";
		}
		return out;
	}
	// Whether the cell at x ends with a zero-width joiner: libvterm shows
	// the character joined to it in a cell of its own after it.
	bool
	joined_at(unsigned y, unsigned x) const
	{
		VTermScreenCell c;
		vterm_screen_get_cell(vs, VTermPos{ (int)y, (int)x }, &c);
		if (c.chars[0] == 0 || c.chars[0] == (uint32_t)-1)
			return false;
		for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; i++) {
			if (c.chars[i] == 0x200d &&
			    (i + 1 == VTERM_MAX_CHARS_PER_CELL || c.chars[i + 1] == 0))
				return true;
		}
		return false;
	}
	static std::string
	colour(VTermColor c)
	{
		if (VTERM_COLOR_IS_INDEXED(&c))
			return std::to_string(c.indexed.idx);
		return std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," +
		    std::to_string(c.rgb.blue);
	}
};

struct draw_fixture : testing::Test {
	std::string bytes;
	// Since the last full redraw: what the program wrote, what the
	// terminal was sent (for VORN_DRAW_DEBUG).
	std::string history, wrote;
	client_tty tty;
	screen s;
	std::unique_ptr<input_parser, void (*)(input_parser *)> parser{ nullptr, input_destroy };
	tty_command place; // the pane's position on the terminal
	bool redraw_pane = false;
	std::unique_ptr<vt_screen> outer;

	void
	SetUp() override
	{
		if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
			setlocale(LC_CTYPE, "en_US.UTF-8");
		terminal_tables_install();
		options_create_globals();
	}
	void
	TearDown() override
	{
		tty_release(&tty);
		screen_release(&s);
		options_free_globals();
	}

	void
	open(const char *name, unsigned tw, unsigned th, const char *overrides = nullptr,
	    bool utf8 = true)
	{
		ASSERT_NO_FATAL_FAILURE(tty_capture_open(
		    &tty, &bytes, &tty_capture_ops, name, tw, th, utf8, overrides));
		outer = std::make_unique<vt_screen>(tw, th, false);
		flush();
	}
	// A pane of w x h at x,y of the terminal.
	void
	pane(unsigned x, unsigned y, unsigned w, unsigned h)
	{
		screen_setup(&s, w, h, 2000);
		parser = input_create(nullptr, nullptr, nullptr);
		place.x_offset = place.raw_x_offset = x;
		place.y_offset = place.raw_y_offset = y;
	}
	// Closes terminal and pane for another open.
	void
	reset()
	{
		tty_release(&tty);
		tty = client_tty{};
		bytes.clear();
		screen_release(&s);
		s = screen{};
	}
	void
	flush()
	{
		while (tty_out_pending(&tty) != 0)
			tty_write_ready(&tty);
		outer->feed(bytes);
		history += bytes;
		bytes.clear();
	}

	static void
	command(void *arg, tty_command_kind kind, tty_command *ctx)
	{
		auto *f = static_cast<draw_fixture *>(arg);
		ctx->x_offset = f->place.x_offset;
		ctx->y_offset = f->place.y_offset;
		ctx->raw_x_offset = f->place.raw_x_offset;
		ctx->raw_y_offset = f->place.raw_y_offset;
		if (!tty_run_command(&f->tty, kind, ctx))
			f->redraw_pane = true;
	}
	static void
	mark(void *arg)
	{
		static_cast<draw_fixture *>(arg)->redraw_pane = true;
	}

	// The program writes data; returns what the terminal was sent.
	std::string
	write(const std::string &data)
	{
		static const screen_write_ops ops = {
			.init = nullptr,
			.command = command,
			.redraw = mark,
			.option = nullptr,
			.cursor_moved = nullptr,
		};
		redraw_pane = false;
		wrote += data;
		input_parse_buffer(parser.get(), &s, &ops, this, data.data(), data.size());
		if (redraw_pane)
			draw_all();
		tty_end_sync(&tty);
		while (tty_out_pending(&tty) != 0)
			tty_write_ready(&tty);
		std::string out = bytes;
		flush();
		return out;
	}
	void
	draw_all()
	{
		for (unsigned y = 0; y < screen_height(&s); y++)
			tty_draw_line(&tty, &s, 0, y, screen_width(&s), place.x_offset,
			    place.y_offset + y, &grid_default_cell, nullptr);
	}
	// With VORN_DRAW_DEBUG set, a difference is explained on standard
	// error: each cell of both screens, what the program wrote and what
	// the terminal was sent since the last full redraw.
	void
	explain(const vt_screen &redrawn, unsigned w, unsigned h) const
	{
		for (unsigned y = place.y_offset; y < place.y_offset + h; y++) {
			unsigned x0 = place.x_offset > 0 ? place.x_offset - 1 : 0;
			for (unsigned x = x0; x <= place.x_offset + w && x < tty.width; x++) {
				VTermScreenCell a, b;
				vterm_screen_get_cell(outer->vs, VTermPos{ (int)y, (int)x }, &a);
				vterm_screen_get_cell(redrawn.vs, VTermPos{ (int)y, (int)x }, &b);
				bool differ = a.chars[0] != b.chars[0] || a.width != b.width;
				fprintf(stderr, "%u,%u seen %x/%d redrawn %x/%d%s\n", x, y,
				    a.chars[0], a.width, b.chars[0], b.width, differ ? " <--" : "");
			}
		}
		auto visible = [](const std::string &t) {
			std::string o;
			for (unsigned char ch : t) {
				if (ch == 27)
					o += "\\e";
				else if (ch < 32)
					o += "^" + std::string(1, (char)(ch + 64));
				else
					o += (char)ch;
			}
			return o;
		};
		fprintf(stderr, "pane at %u,%u size %ux%u\nPROGRAM: %s\nSENT: %s\n", place.x_offset,
		    place.y_offset, w, h, visible(wrote).c_str(), visible(history).c_str());
	}
	// The pane's part of the terminal as drawn command by command against
	// the pane drawn whole on a fresh terminal.
	void
	expect_same_as_redraw(const char *what)
	{
		SCOPED_TRACE(what);
		unsigned w = screen_width(&s), h = screen_height(&s);
		std::string seen = outer->dump(place.x_offset, place.y_offset, w, h);
		client_tty fresh;
		std::string fresh_bytes;
		std::vector<std::string> caps;
		std::string cause;
		ASSERT_TRUE(tty_description_read(tty.term->name.c_str(), -1, &caps, &cause));
		fresh.client = &fresh_bytes;
		fresh.ops = &tty_capture_ops;
		fresh.name = "fresh";
		fresh.utf8 = tty.utf8;
		tty_store_size(&fresh, tty.width, tty.height, 0, 0);
		ASSERT_TRUE(tty_connect(&fresh, tty.term->name.c_str(), caps, &cause));
		for (unsigned y = 0; y < h; y++)
			tty_draw_line(&fresh, &s, 0, y, w, place.x_offset, place.y_offset + y,
			    &grid_default_cell, nullptr);
		while (tty_out_pending(&fresh) != 0)
			tty_write_ready(&fresh);
		vt_screen redrawn(tty.width, tty.height, false);
		redrawn.feed(fresh_bytes);
		tty_release(&fresh);
		EXPECT_EQ(seen, redrawn.dump(place.x_offset, place.y_offset, w, h));
		if (getenv("VORN_DRAW_DEBUG") != nullptr &&
		    seen != redrawn.dump(place.x_offset, place.y_offset, w, h))
			explain(redrawn, w, h);
	}
	// The same against libvterm running the program directly.
	void
	expect_same(const std::string &program, const char *what)
	{
		expect_same_as_redraw(what);
		SCOPED_TRACE(what);
		unsigned w = screen_width(&s), h = screen_height(&s);
		vt_screen direct(w, h);
		direct.feed(program);
		EXPECT_EQ(
		    outer->dump(place.x_offset, place.y_offset, w, h), direct.dump(0, 0, w, h));
	}
};

// Cases of program output that exercise each terminal command.
struct program_case {
	const char *name;
	std::string bytes;
};

std::vector<program_case>
program_cases()
{
	std::string many;
	for (int i = 0; i < 300; i++)
		many += "line " + std::to_string(i) + "\r\n";
	std::string wrapped(200, 'w');
	// Wide characters that wrap at the bottom, for any pane width here.
	std::string wide_edge = "\033[20;1H";
	for (int n = 27; n < 41; n++)
		wide_edge += std::string((size_t)n, 'x') + "\xe4\xb8\xad\n\r";
	for (int i = 0; i < 50; i++)
		wide_edge += "\xe4\xb8\xad\xe6\x96\x87";
	return {
		{ "prompt", "user@host:~$ ls\r\nfile1  file2\r\nuser@host:~$ " },
		{ "colours",
		    "\033[1;31mred\033[0m \033[4;42munder\033[0m \033[38;5;200mc\033[48;5;17mx\033[m" },
		{ "scrolling", many },
		{ "wrapping", wrapped + "\r\nafter" },
		{ "insert delete chars", "abcdefghij\r\033[3C\033[2@XY\033[5G\033[3P" },
		{ "coloured insertion near the right edge",
		    "\033[2;1H0123456789012345678901234567890123456789\033[2;27H\033[44m\033[3@"
		    "\033[3;37H\033[3@\033[m" },
		{ "insert mode across the wrap",
		    "\033[2;1H\xf0\x9f\x98\x80x\033[1;38H\033[4habcd\xc3\xa9\033[4l" },
		{ "insert delete lines",
		    "1\r\n2\r\n3\r\n4\r\n5\r\n6\033[3;1H\033[2L\033[5;1H\033[1M" },
		{ "region scroll",
		    "\033[2J\033[H1\r\n2\r\n3\r\n4\r\n5\033[2;4r\033[4;1H\n\nX\033[2;1H\033M\033MY\033[r" },
		{ "clears",
		    "aaaaaaaaaa\r\nbbbbbbbbbb\r\ncccccccccc\033[2;5H\033[K\033[1;3H\033[1K\033[3;2H\033[J" },
		{ "coloured clears", "text\033[44m\033[2J\033[3;3Hx\033[43m\033[K\033[0m" },
		{ "erase chars", "0123456789\033[1;3H\033[4X" },
		{ "scroll up down", "1\r\n2\r\n3\r\n4\033[2S\033[1T" },
		{ "alternate screen", "main\033[?1049h\033[Halt\033[5;5Hx\033[?1049l" },
		{ "wide", "\xe4\xb8\xad\xe6\x96\x87 ok \xf0\x9f\x98\x80!" },
		{ "wide at the edge while scrolling", wide_edge },
		{ "line drawing", "\033(0lqqk\r\nx  x\r\nmqqj\033(B" },
	};
}

TEST_F(draw_fixture, full_width_pane_matches_direct_output)
{
	for (const program_case &pc : program_cases()) {
		open("xterm-256color", 40, 12);
		pane(0, 0, 40, 12);
		write(pc.bytes);
		expect_same(pc.bytes, pc.name);
		reset();
	}
}

// A pane in the middle of the terminal can use no whole-line operations;
// it is redrawn from its grid instead.
TEST_F(draw_fixture, narrow_pane_matches_direct_output)
{
	for (const program_case &pc : program_cases()) {
		open("xterm-256color", 60, 16);
		pane(10, 2, 30, 10);
		write(pc.bytes);
		expect_same(pc.bytes, pc.name);
		reset();
	}
}

// Random writes, moves, edits and clears: the outer screen follows. (A
// coloured background stays on clears only: libvterm leaves the cells that
// character deletion opens uncoloured, where other terminals colour them.)
TEST_F(draw_fixture, random_output_matches_a_full_redraw)
{
	std::mt19937 rng(7);
	const char *pieces[] = { "abc", "\r\n", "\033[2;5H", "\033[K", "\033[1K", "\033[J",
		"\033[2L", "\033[M", "\033[3@", "\033[2P", "\033[31m", "\033[0m",
		"\033[44mX\033[K\033[0m", "\033M", "\033[3;8r", "\033[r", "\033D", "\033[5X",
		"\033[2S", "\033[T", "0123456789012345678901234567890123456789", "\033[7;1H",
		"\033[1J" };
	for (int round = 0; round < 20; round++) {
		bool narrow = round % 2 == 1;
		open("xterm-256color", 40, 12);
		if (narrow)
			pane(5, 1, 20, 8);
		else
			pane(0, 0, 40, 12);
		std::string all;
		for (int i = 0; i < 60; i++) {
			std::string p = pieces[rng() % std::size(pieces)];
			all += p;
			write(p);
		}
		expect_same_as_redraw(narrow ? "narrow" : "full");
		reset();
	}
}

// Insertions and deletions that split a wide character, on terminals with
// and without UTF-8: what each terminal leaves of the character differs,
// so the outer screen must end as the grid says.
TEST_F(draw_fixture, edits_splitting_wide_characters_match_a_full_redraw)
{
	const char *wide = "\033[44m\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87"
	                   "ab\033[m";
	const struct {
		const char *name, *edit;
	} cases[] = {
		{ "insertion at a second half", "\033[1;4H\033[2@" },
		{ "deletion at a second half", "\033[1;2H\033[P" },
		{ "deletion of a first half", "\033[1;1H\033[3P" },
		{ "insertion pushing one off the edge", "\033[1;1H\033[5@" },
		{ "insert mode at a second half", "\033[1;4H\033[4hX\033[4l" },
		{ "insert mode at a first half", "\033[1;3H\033[4hX\033[4l" },
	};
	for (bool utf8 : { true, false }) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) + (utf8 ? "" : ", no UTF-8"));
			open("xterm-256color", 12, 4, nullptr, utf8);
			pane(0, 0, 12, 4);
			write(wide);
			write(c.edit);
			expect_same_as_redraw(c.name);
			reset();
		}
	}
}

// Runs of text mixing one-byte, accented, wide and combining characters in
// changing colours, cut by moves, overwrites, insertions, deletions,
// scrolls and the insert mode before they are drawn: the outer screen
// follows, on terminals with and without UTF-8.
TEST_F(draw_fixture, random_text_of_every_width_matches_a_full_redraw)
{
	// VORN_DRAW_SEED picks another sequence when hunting for a failure.
	const char *seed = getenv("VORN_DRAW_SEED");
	for (unsigned seed_value : { 5u, 2u, 3u, 8u, 32u, 50u }) {
		if (seed != nullptr)
			seed_value = (unsigned)strtoul(seed, nullptr, 10);
		SCOPED_TRACE("seed " + std::to_string(seed_value));
		std::mt19937 rng(seed_value);
		const char *pieces[] = { "caf\xc3\xa9 ", "\xe4\xb8\xad\xe6\x96\x87", "na\xc3\xafve",
			"abc", "\r\n", "\r", "\033[32m", "\033[0m", "\033[1;44m", "\033[3D",
			"\033[2C", "\033[K", "\033[3@", "\033[2P", "\033[4h", "\033[4l", "\033[2L",
			"\033[M", "\033M", "\033[2;6r", "\033[r", "\033[T", "e\xcc\x81",
			"\xe2\x94\x80\xe2\x94\x82", "\033(0qx\033(B", "\xf0\x9f\x98\x80x",
			"\033[4X", "\b\xc3\xa9", "\033[7;1H", "\033[1J", "\033[2S",
			"\xe4\xb8\xad\xe2\x80\x8d\xe6\x96\x87", "\xc2\xa0\xc2\xb1\xc2\xb2" };
		for (int round = 0; round < 24; round++) {
			bool narrow = round % 2 == 1;
			open("xterm-256color", 40, 12, nullptr, round % 3 != 2);
			if (narrow)
				pane(5, 1, 20, 8);
			else
				pane(0, 0, 40, 12);
			for (int i = 0; i < 80; i++) {
				std::string p;
				// Several pieces in one read, so runs are collected
				// across them.
				for (unsigned k = 1 + rng() % 4; k > 0; k--)
					p += pieces[rng() % std::size(pieces)];
				write(p);
			}
			expect_same_as_redraw(("round " + std::to_string(round)).c_str());
			reset();
		}
		if (seed != nullptr)
			break;
	}
}

// The pane resized (with reflow) between random output, each time redrawn
// whole as the server does after a resize: what is drawn command by
// command afterwards still matches a full redraw, at every step.
TEST_F(draw_fixture, random_resizes_then_output_match_a_full_redraw)
{
	// VORN_DRAW_SEED picks another sequence when hunting for a failure.
	const char *seed = getenv("VORN_DRAW_SEED");
	std::mt19937 rng(seed != nullptr ? (unsigned)strtoul(seed, nullptr, 10) : 40);
	const char *pieces[] = { "abc", "\r\n", "\033[K", "\033[1K", "\033[J", "\033[2P", "\033[3@",
		"\033[4X", "\033[7mAll\033[m", "\xe4\xb8\xad\xe6\x96\x87", "\033M", "\033D",
		"\033[r", "\033[?1049h", "\033[?1049l", "\033(0lqk\033(B", "\033[2I", "\033[Z",
		"\b", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", "\033[44m \033[K\033[m",
		"0123456789012345678901234567890123456789012345678901234567890" };
	for (int round = 0; round < 6; round++) {
		open("xterm-256color", 60, 20);
		unsigned x = round % 2 == 0 ? 0 : 3, y = round % 3 == 0 ? 0 : 2;
		pane(x, y, 60 - x, 20 - y);
		for (int step = 0; step < 12; step++) {
			unsigned w = screen_width(&s), h = screen_height(&s);
			for (int i = 0; i < 15; i++) {
				std::string p = pieces[rng() % std::size(pieces)];
				switch (rng() % 4) {
				case 0: // a position anywhere, the ruler's row most often
					p = "\033[" +
					    std::to_string(rng() % 2 ? h : 1 + rng() % h) + ";" +
					    std::to_string(1 + rng() % w) + "H" + p;
					break;
				case 1:
					p = "\033[" + std::to_string(1 + rng() % h) + ";" +
					    std::to_string(1 + rng() % h) + "r" + p;
					break;
				}
				write(p);
			}
			expect_same_as_redraw(
			    ("round " + std::to_string(round) + " step " + std::to_string(step))
			        .c_str());
			// Resized within the terminal, then redrawn whole.
			unsigned nw = 2 + rng() % (60 - x - 1), nh = 2 + rng() % (20 - y - 1);
			screen_resize(&s, nw, nh, s.alt_grid == nullptr);
			tty_forget_state(&tty);
			bytes += "\033[H\033[2J";
			history.clear();
			wrote.clear();
			draw_all();
			while (tty_out_pending(&tty) != 0)
				tty_write_ready(&tty);
			flush();
		}
		reset();
	}
}

TEST_F(draw_fixture, scrolling_uses_line_feeds_in_a_full_width_pane)
{
	open("xterm-256color", 40, 10);
	pane(0, 0, 40, 10);
	std::string lines;
	for (int i = 0; i < 30; i++)
		lines += "x\r\n";
	write(lines.substr(0, 30)); // fill the screen first
	std::string out = write(lines);
	// Each line at the bottom costs a line feed, never a redraw of the pane.
	EXPECT_LT(out.size(), 30u * 12u) << out;
	EXPECT_EQ(out.find("\033[2;1H"), std::string::npos) << out;
}

TEST_F(draw_fixture, narrow_pane_never_uses_line_operations)
{
	open("xterm-256color", 80, 24);
	pane(0, 0, 40, 24); // half the terminal: whole-line operations would hit the neighbour
	write("a\r\nb\r\nc\r\n");
	std::string out = write("\033[1;1H\033[L\033[M");
	EXPECT_EQ(out.find("\033[L"), std::string::npos) << out;
	EXPECT_EQ(out.find("\033[M"), std::string::npos) << out;
	EXPECT_EQ(out.find("\033[1;24r"), std::string::npos) << out;
	expect_same("a\r\nb\r\nc\r\n\033[1;1H\033[L\033[M", "narrow edit");

	// A large region scrolled in the narrow pane asks for a pane redraw.
	tty_command ctx;
	ctx.s = &s;
	ctx.width = 40;
	ctx.height = 24;
	ctx.saved_top = 0;
	ctx.saved_bottom = 23;
	ctx.cursor_row = 23;
	ctx.count = 1;
	EXPECT_FALSE(tty_run_command(&tty, TTY_LINE_FEED, &ctx));
	ctx.saved_top = 2;
	ctx.saved_bottom = 5;
	ctx.cursor_row = 5;
	EXPECT_TRUE(tty_run_command(&tty, TTY_LINE_FEED, &ctx));
}

TEST_F(draw_fixture, full_width_edits_use_terminal_operations)
{
	open("xterm-256color", 40, 10);
	pane(0, 0, 40, 10);
	write("1\r\n2\r\n3\r\n4");
	EXPECT_NE(write("\033[2;1H\033[2L").find("\033[2L"), std::string::npos);
	EXPECT_NE(write("\033[2;1H\033[M").find("\033[1M"), std::string::npos);
	EXPECT_NE(write("\033[1;1H\033[3@").find("\033[3@"), std::string::npos);
	std::string region = write("\033[2;5r\033[5;1H\n");
	EXPECT_NE(region.find("\033[2;5r"), std::string::npos) << region;
	EXPECT_NE(write("\033[2;1H\033[K").find("\033[K"), std::string::npos);
}

TEST_F(draw_fixture, clears)
{
	// Default background: el, el1, ed.
	open("xterm-256color", 40, 10);
	pane(0, 0, 40, 10);
	write("abcdefgh\r\nabcdefgh\r\nabcdefgh");
	EXPECT_NE(write("\033[1;4H\033[K").find("\033[K"), std::string::npos);
	EXPECT_NE(write("\033[2;4H\033[1K").find("\033[1K"), std::string::npos);
	EXPECT_NE(write("\033[2;1H\033[J").find("\033[J"), std::string::npos);
	reset();

	// A terminal without "bce" clears a coloured background with spaces.
	open("xterm-256color", 40, 10, "xterm-256color:bce@");
	pane(0, 0, 40, 10);
	std::string out = write("\033[44m\033[K\033[m");
	EXPECT_EQ(out.find("\033[K"), std::string::npos) << out;
	EXPECT_NE(out.find(std::string(40, ' ')), std::string::npos) << out;
	expect_same("\033[44m\033[K\033[m", "spaces for a coloured clear");
}

TEST_F(draw_fixture, rectangle_fill_clears_coloured_areas)
{
	open("xterm-256color", 40, 20, "xterm-256color:Rect=\\E[%p1%d;%p2%d;%p3%d;%p4%d$x");
	pane(0, 0, 40, 20);
	tty_command ctx;
	ctx.s = &s;
	ctx.width = 40;
	ctx.height = 20;
	ctx.bg = 4;
	tty_cell_defaults(&tty, &ctx.defaults, nullptr, 4);
	flush();
	tty_erase_pane_area(&tty, &ctx, 5, 10, 0, 40, 4);
	while (tty_out_pending(&tty) != 0)
		tty_write_ready(&tty);
	EXPECT_EQ(bytes, "\033[32;6;1;15;40$x");
	bytes.clear();
}

TEST_F(draw_fixture, line_drawing_falls_back_to_the_terminal_set)
{
	// A client without UTF-8 gets the terminal's alternate character set.
	open("xterm-256color", 20, 5, nullptr, false);
	pane(0, 0, 20, 5);
	std::string out = write("\xe2\x94\x80\xe2\x94\x82"); // ─│
	EXPECT_NE(out.find("\033(0"), std::string::npos) << out;
	EXPECT_NE(out.find("qx"), std::string::npos) << out;
	// The line-drawing set of the program itself, on a UTF-8 client: UTF-8.
	reset();
	open("xterm-256color", 20, 5);
	pane(0, 0, 20, 5);
	out = write("\033(0qx\033(B");
	EXPECT_NE(out.find("\xe2\x94\x80\xe2\x94\x82"), std::string::npos) << out;
	// A character the terminal cannot show becomes underscores.
	reset();
	open("xterm-256color", 20, 5, nullptr, false);
	pane(0, 0, 20, 5);
	out = write("\xe4\xb8\xad");
	EXPECT_NE(out.find("__"), std::string::npos) << out;
}

TEST_F(draw_fixture, wrapped_text_continues_without_cursor_motion)
{
	open("xterm-256color", 20, 5);
	pane(0, 0, 20, 5);
	std::string out = write(std::string(25, 'a'));
	size_t first = out.find(std::string(20, 'a'));
	ASSERT_NE(first, std::string::npos) << out;
	// The five more characters follow at once: the terminal wraps itself.
	EXPECT_EQ(out.substr(first, 25), std::string(25, 'a')) << out;
}

TEST_F(draw_fixture, colours_reduced_to_the_terminal)
{
	open("xterm", 20, 5); // 8 colours
	pane(0, 0, 20, 5);
	std::string out = write("\033[38;5;196mX\033[38;2;0;0;255mY\033[m");
	EXPECT_EQ(out.find("38;5"), std::string::npos) << out;
	EXPECT_EQ(out.find("38;2"), std::string::npos) << out;
	EXPECT_NE(out.find("\033[31m"), std::string::npos) << out;
}

// A sequence joined by zero-width joiners takes each character's own width
// (the terminals have not said they join clusters), as libvterm shows it.
// Each cell after it must be where the pane has it, drawn incrementally as
// after a full redraw.
TEST_F(draw_fixture, joined_sequences_leave_the_rest_of_the_line_in_place)
{
	const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d"
	                           "\xf0\x9f\x91\xa7";
	const std::string program = "ab" + family + "cd\r\n" + family + "\xe2\x80\x8d" + family +
	    " x\r\n\033[31m" + family + "\033[m\033[3;10Hy";
	for (int part = 0; part < 2; part++) {
		open("xterm-256color", 20, 6);
		pane(0, 0, 20, 6);
		if (part == 0)
			write(program);
		else {
			// As a program's output arrives: in small reads.
			for (size_t i = 0; i < program.size(); i += 3)
				write(program.substr(i, 3));
		}
		expect_same_as_redraw(part == 0 ? "one read" : "small reads");
		std::string rows = outer->dump(0, 0, 20, 3);
		EXPECT_EQ(rows.substr(0, 10), "abU+128104") << rows;
		EXPECT_NE(rows.find("cd"), std::string::npos) << rows;
		// Each line: the text after the sequence at the pane's columns.
		EXPECT_EQ(outer->dump(8, 0, 2, 1), "cd\n") << rows;
		EXPECT_EQ(outer->dump(12, 1, 2, 1), " x\n");
		EXPECT_EQ(outer->dump(9, 2, 1, 1), "y\n");
		reset();
	}
}

// A window larger than the terminal: only the visible part is drawn.
TEST_F(draw_fixture, larger_window_draws_the_visible_part)
{
	open("xterm-256color", 20, 5);
	pane(0, 0, 40, 5);
	tty_command ctx;
	ctx.s = &s;
	ctx.width = 40;
	ctx.height = 5;
	ctx.larger = true;
	ctx.win_x = 10;
	ctx.win_width = 20;
	ctx.win_height = 5;
	screen_writer w;
	screen_write_start(&w, &s);
	grid_cell gc = grid_default_cell;
	for (int i = 0; i < 40; i++) {
		utf8_from_byte(&gc.data, (unsigned char)('A' + i % 26));
		screen_write_cell(&w, &gc);
	}
	screen_write_stop(&w);
	flush();
	tty_draw_pane(&tty, &ctx, 0);
	flush();
	EXPECT_EQ(outer->dump(0, 0, 20, 1), "KLMNOPQRSTUVWXYZABCD\n");
}

} // namespace

// Bulk pane output is only applied to the screen, so strings meant for the
// outer terminal must be seen in it, also when split across reads.
TEST(tty_write, output_passing_through_is_never_absorbed)
{
	struct {
		const char *held, *data;
		bool passes;
	} cases[] = {
		{ "", "plain \033[1;31mcoloured\033[m text\r\n", false },
		{ "", "title \033]0;name\007 only", false },
		{ "", "clipboard \033]52;c;aGVsbG8=\007", true },
		{ "", "split clipboard \033]5", true },
		{ "", "ends in an escape \033", false },
		{ "\033", "]52;c;aGVsbG8=\007", true },
		{ "\033]52;c;aGVs", "bG8=\007 and text", true },
		{ "\033[1;3", "1m text", false },
		{ "", "pass-through \033Pvorn;\033\033[1m\033\\", true },
		{ "\033Pvorn;", "rest\033\\", true },
	};
	for (const auto &c : cases)
		EXPECT_EQ(tty_output_passes_through(c.held, c.data), c.passes) << c.data;
}
