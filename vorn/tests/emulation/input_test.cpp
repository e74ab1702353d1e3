/*
 * Drives the escape sequence parser through a terminal fixture. The fixture owns a screen, a pane
 * palette, a fake pane that answers every input_ops callback, and a recording sink. Bytes go in
 * through push, which calls input_parse_buffer. Tests then read the screen text, cursor, cells and
 * mode bits, the pane's recorded replies and counters, or the palette. The screen_cases table
 * serves three tests: whole reads, single-byte reads, and a comparison of parsing with and without
 * a sink or write commands, which must leave equal grids. Tests that change emulation_global
 * fields set them again before returning.
 */
#include "emulation/input.h"

#include <gtest/gtest.h>

#include <cstring>

#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation_test_util.h"

// A pane as the parser sees it: replies, notifications and options.
struct fake_pane {
	// Every reply the parser sends back, appended in order.
	std::string replies;
	// Counts of calls to each notification callback below.
	int bells = 0, titles = 0, paths = 0, styles = 0, timers = 0;
	// Whether the last timer call started the timer or stopped it.
	bool timer_on = false;
	// Answers returned by pane_option and pane_focused; tests flip these to see whether the parser
	// obeys them.
	bool allow_passthrough = true, allow_rename = true, focused = true;
	// The last name given to pane_rename, and the clipboard contents that pane_clipboard_set
	// stores and pane_clipboard_get returns.
	std::string renamed, clipboard;
	std::string syncs; // '+' for each start of synchronized output, '-' for each end
};

static void
pane_reply(void *arg, const char *data, size_t len)
{
	((fake_pane *)arg)->replies.append(data, len);
}
static void
pane_bell(void *arg)
{
	((fake_pane *)arg)->bells++;
}
static void
pane_title(void *arg)
{
	((fake_pane *)arg)->titles++;
}
static void
pane_path(void *arg)
{
	((fake_pane *)arg)->paths++;
}
static void
pane_rename(void *arg, const char *name)
{
	((fake_pane *)arg)->renamed = name;
}
static bool
pane_option(void *arg, input_option option)
{
	auto *p = (fake_pane *)arg;
	// Any option other than INPUT_ALLOW_PASSTHROUGH is answered by allow_rename.
	return option == INPUT_ALLOW_PASSTHROUGH ? p->allow_passthrough : p->allow_rename;
}
static void
pane_style(void *arg)
{
	((fake_pane *)arg)->styles++;
}
static int
pane_default_colour(void *, bool background)
{
	// The background answers 0 and the foreground 0xaabbcc. The replies test shows each 8-bit
	// channel widened by repetition, giving rgb:aaaa/bbbb/cccc.
	return background ? 0 : colour_make_rgb(0xaa, 0xbb, 0xcc);
}
static bool
pane_focused(void *arg)
{
	return ((fake_pane *)arg)->focused;
}
static void
pane_clipboard_set(void *arg, const char *data, size_t len)
{
	((fake_pane *)arg)->clipboard.assign(data, len);
}
static bool
pane_clipboard_get(void *arg, std::string *data)
{
	auto *p = (fake_pane *)arg;
	// An empty clipboard reports failure, so the parser has nothing to answer with.
	if (p->clipboard.empty())
		return false;
	*data = p->clipboard;
	return true;
}
static void
pane_timer(void *arg, bool start)
{
	auto *p = (fake_pane *)arg;
	p->timer_on = start;
	// Starts and stops alike are counted.
	p->timers++;
}

static void
pane_sync(void *arg, bool start)
{
	((fake_pane *)arg)->syncs += start ? '+' : '-';
}

// In C++, designated initializers must follow the field order of input_ops.
static const input_ops fake_ops = {
	.reply = pane_reply,
	.bell = pane_bell,
	.title_changed = pane_title,
	.path_changed = pane_path,
	.rename = pane_rename,
	.option = pane_option,
	.style_changed = pane_style,
	.default_colour = pane_default_colour,
	.focused = pane_focused,
	.clipboard_set = pane_clipboard_set,
	.clipboard_get = pane_clipboard_get,
	.timer = pane_timer,
	.sync = pane_sync,
};

struct terminal {
	screen s;
	pane_palette palette;
	fake_pane pane;
	recording_sink sink;
	// Declared last so it is destroyed first, before the pane, palette and screen it was given.
	std::unique_ptr<input_parser, void (*)(input_parser *)> ictx{ nullptr, input_destroy };

	// history sets how many scrolled-off lines the screen keeps; the history test uses 100.
	terminal(unsigned width, unsigned height, unsigned history = 0)
	{
		screen_setup(&s, width, height, history);
		ictx = input_create(&fake_ops, &pane, &palette);
	}
	void
	push(std::string_view bytes)
	{
		// Every push goes through the recording ops, so the sink sees each command that is built.
		input_parse_buffer(
		    ictx.get(), &s, &recording_ops, &sink, bytes.data(), bytes.size());
	}
	grid_cell
	cell(unsigned x, unsigned y)
	{
		// x and y are positions on the visible screen.
		grid_cell gc;
		grid_visible_get_cell(s.gd.get(), x, y, &gc);
		return gc;
	}
};

struct screen_case {
	const char *name;
	unsigned width, height;
	const char *input;
	const char *text; // visible lines joined by "|"
	// The cursor afterwards. cx can equal the width when a wrap is pending, as in "pending wrap"
	// and "cup clamps".
	unsigned cx, cy;
};

// Byte streams and the screen and cursor they leave.
static const screen_case screen_cases[] = {
	{ "plain", 10, 3, "hello", "hello||", 5, 0 },
	{ "crlf", 10, 3, "ab\r\ncd", "ab|cd|", 2, 1 },
	{ "lf keeps column", 10, 3, "ab\ncd", "ab|  cd|", 4, 1 },
	{ "wrap", 4, 3, "abcdef", "abcd|ef|", 2, 1 },
	{ "pending wrap", 4, 3, "abcd", "abcd||", 4, 0 },
	{ "scroll", 4, 2, "a\r\nb\r\nc", "b|c", 1, 1 },
	{ "backspace", 10, 2, "abc\b\bX", "aXc|", 2, 0 },
	{ "backspace at 0", 10, 2, "\bX", "X|", 1, 0 },
	{ "tab", 20, 2, "a\tb\tc", "a       b       c|", 17, 0 },
	{ "tab at last column", 10, 2, "\033[1;10H\tX", "         X|", 10, 0 },
	{ "cup", 10, 4, "\033[2;3HX", "|  X||", 3, 1 },
	{ "cup defaults", 10, 4, "\033[3;3H\033[HX", "X|||", 1, 0 },
	{ "cup clamps", 10, 4, "\033[99;99HX", "|||         X", 10, 3 },
	{ "cuu cud cuf cub", 10, 4, "\033[3;3H\033[2A\033[4C\033[B\033[3DX", "|   X||", 4, 1 },
	{ "cnl cpl", 10, 4, "ab\033[2Ec\033[Fd", "ab|d|c|", 1, 1 },
	{ "hpa vpa", 10, 4, "\033[5G\033[3dX\033[2`Y", "|| Y  X|", 2, 2 },
	{ "ed 0", 5, 3, "abcde\r\nfghij\r\nklmno\033[2;3H\033[J", "abcde|fg|", 2, 1 },
	{ "ed 1", 5, 3, "abcde\r\nfghij\r\nklmno\033[2;3H\033[1J", "|   ij|klmno", 2, 1 },
	{ "ed 2", 5, 3, "abcde\r\nfghij\033[2J", "||", 5, 1 },
	{ "el 0 1 2", 5, 3,
	    "abcde\r\nfghij\r\nklmno\033[1;3H\033[K\033[2;3H\033[1K\033[3;1H\033[2K", "ab|   ij|",
	    0, 2 },
	{ "ich", 6, 2, "abcdef\033[1;2H\033[2@", "a  bcd|", 1, 0 },
	{ "dch", 6, 2, "abcdef\033[1;2H\033[2P", "adef|", 1, 0 },
	{ "ech", 6, 2, "abcdef\033[1;2H\033[3X", "a   ef|", 1, 0 },
	{ "il dl", 3, 4, "a\r\nb\r\nc\r\nd\033[2;1H\033[L\033[4;1H\033[M", "a||b|", 0, 3 },
	{ "su sd", 3, 4, "a\r\nb\r\nc\r\nd\033[2S\033[T", "|c|d|", 1, 3 },
	{ "decstbm scroll", 3, 4, "\033[2;3ra\r\nb\r\nc\r\nd", "a|c|d|", 1, 2 },
	{ "decstbm origin", 5, 4, "\033[2;3r\033[?6h\033[1;1HX\033[9;1HY", "|X|Y|", 1, 2 },
	{ "ri at top", 3, 3, "a\r\nb\033[1;1H\033MX", "X|a|b", 1, 0 },
	{ "ind nel", 5, 3, "ab\033Dc\033Ed", "ab|  c|d", 1, 2 },
	{ "decaln", 3, 2, "\033#8", "EEE|EEE", 0, 0 },
	{ "decsc decrc", 10, 3, "\033[2;4H\0337\033[1;1HX\0338Y", "X|   Y|", 4, 1 },
	{ "scp rcp", 10, 3, "\033[3;2H\033[s\033[1;1H\033[uY", "|| Y", 2, 2 },
	{ "rep", 10, 2, "ab\033[3b", "abbbb|", 5, 0 },
	{ "rep limited", 5, 2, "ab\033[9b", "abbbb|", 5, 0 },
	{ "rep without char", 5, 2, "\033[3b\n\033[3b", "|", 0, 1 },
	{ "cbt", 20, 2, "\033[1;18H\033[2ZX", "        X|", 9, 0 },
	{ "tbc and hts", 20, 2, "\033[3g\033[1;5H\033H\r\tX", "    X|", 5, 0 },
	{ "insert mode", 6, 2, "abc\033[1;2H\033[4hX\033[4lY", "aXYc|", 3, 0 },
	{ "no wrap", 4, 2, "\033[?7labcdef", "abcf|", 3, 0 },
	{ "can aborts", 10, 2, "\033[2\030X", "X|", 1, 0 },
	{ "sub aborts", 10, 2, "\033]0;t\032X", "X|", 1, 0 },
	{ "esc restarts", 10, 2, "\033[2\033[3CX", "   X|", 4, 0 },
	{ "c0 inside csi", 10, 3, "\033[2\n;3HX", "|  X|", 3, 1 },
	{ "utf8", 10, 2, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9|", 3, 0 },
	{ "wide", 10, 2, "\xe4\xb8\xad\xe6\x96\x87!", "\xe4\xb8\xad\xe6\x96\x87!|", 5, 0 },
	{ "bad utf8 dropped", 10, 2,
	    "a\xe4\xb8\xc3\xa9"
	    "b\xff"
	    "c",
	    "abc|", 3, 0 },
	{ "utf8 then ascii", 10, 2,
	    "\xc3"
	    "A",
	    "A|", 1, 0 },
	{ "combining", 10, 2, "e\xcc\x81x", "e\xcc\x81x|", 2, 0 },
	{ "del ignored", 10, 2,
	    "a\x7f"
	    "b",
	    "ab|", 2, 0 },
	{ "line drawing", 10, 2, "\033(0qx\033(Bq", "qxq|", 3, 0 },
	{ "shift out", 10, 2, "\033)0a\016q\017q", "aqq|", 3, 0 },
	{ "too many params", 10, 3,
	    "\033[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;3H"
	    "X",
	    "X||", 1, 0 },
	{ "23 params", 10, 3, "\033[2;3;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1HX", "|  X|", 3,
	    1 },
	{ "param out of range", 10, 3, "\033[2147483648;3HX", "X||", 1, 0 },
	{ "too many intermediates", 10, 3, "\033[ !\"#AX\033[2;2HY", "X| Y|", 2, 1 },
	{ "long param", 10, 3,
	    "\033[0000000000000000000000000000000000000000000000000000000000000002;3HX"
	    "\033[2;2HY",
	    "X| Y|", 2, 1 },
	{ "private in params ignored", 10, 3, "\033[2?3HX", "X||", 1, 0 },
	{ "dcs ignored", 10, 2, "\033P1;2|xyz\033\\A", "A|", 1, 0 },
	{ "sos pm ignored", 10, 2, "\033Xabc\033\\\033^def\033\\A", "A|", 1, 0 },
	{ "alternate screen", 10, 2, "main\033[?1049halt\033[?1049l!", "main!|", 5, 0 },
	{ "alternate 47", 10, 2, "main\033[?47halt", "    alt|", 7, 0 },
	{ "ris", 10, 2, "abc\033[?7l\033cxy", "xy|", 2, 0 },
};

TEST(input, screens)
{
	// Each case gets a fresh terminal. In "tab" on 20 columns, a sits at 0 and the tab stops at 8
	// and 16 take b and c, leaving the cursor at 17. "too many params" is dropped whole, while "23
	// params" still moves to row 2, column 3. 2147483648 is one past the largest 32-bit int and
	// likewise voids its sequence.
	for (const screen_case &c : screen_cases) {
		terminal t(c.width, c.height);
		t.push(c.input);
		EXPECT_EQ(screen_text(&t.s), c.text) << c.name;
		EXPECT_EQ(t.s.cursor_x, c.cx) << c.name;
		EXPECT_EQ(t.s.cursor_y, c.cy) << c.name;
	}
}

// The same cases, fed one byte at a time, leave the same screens.
TEST(input, split_reads)
{
	// Only the text and cursor_x are compared here. Feeding single bytes checks that partial
	// UTF-8, parameters and strings carry over between reads.
	for (const screen_case &c : screen_cases) {
		terminal t(c.width, c.height);
		for (const char *p = c.input; *p != '\0'; p++)
			t.push(std::string_view(p, 1));
		EXPECT_EQ(screen_text(&t.s), c.text) << c.name;
		EXPECT_EQ(t.s.cursor_x, c.cx) << c.name;
	}
}

// attr holds the expected attribute bits, and fg, bg and us the cell colours. Here 8 means the
// default foreground or background and 0 means no underline colour.
struct sgr_case {
	const char *input;
	uint16_t attr;
	int fg, bg, us;
};

TEST(input, sgr)
{
	const int rgb = COLOUR_FLAG_RGB;
	// 38;5;200 stores 200 | COLOUR_FLAG_256, and 38;2;10;20;30 stores 10 << 16 | 20 << 8 | 30 with
	// COLOUR_FLAG_RGB. Bright background 103 is stored as 93. A colour that is out of range or
	// short is dropped, yet the parameters after it still apply, as the 4 in 48;2;1;2;3;4 adds
	// underscore. A backspace inside the sequence is executed without ending it.
	const sgr_case cases[] = {
		{ "\033[1;2;3;4;5;7;8;9;53m",
		    GRID_ATTR_BRIGHT | GRID_ATTR_DIM | GRID_ATTR_ITALICS | GRID_ATTR_UNDERSCORE |
		        GRID_ATTR_BLINK | GRID_ATTR_REVERSE | GRID_ATTR_HIDDEN |
		        GRID_ATTR_STRIKETHROUGH | GRID_ATTR_OVERLINE,
		    8, 8, 0 },
		{ "\033[1;2m\033[22m", 0, 8, 8, 0 },
		{ "\033[3;5;7;8;9;53m\033[23;25;27;28;29;55m", 0, 8, 8, 0 },
		{ "\033[4m\033[21m", GRID_ATTR_UNDERSCORE_2, 8, 8, 0 },
		{ "\033[4:3m", GRID_ATTR_UNDERSCORE_3, 8, 8, 0 },
		{ "\033[4:3m\033[4:0m", 0, 8, 8, 0 },
		{ "\033[4:5m\033[24m", 0, 8, 8, 0 },
		{ "\033[31;42m", 0, 1, 2, 0 },
		{ "\033[95;103m", 0, 95, 93, 0 },
		{ "\033[31;42m\033[39;49m", 0, 8, 8, 0 },
		{ "\033[31;1m\033[m", 0, 8, 8, 0 },
		{ "\033[31;1m\033[0m", 0, 8, 8, 0 },
		{ "\033[38;5;200m", 0, 200 | COLOUR_FLAG_256, 8, 0 },
		{ "\033[38;5;200m\033[38;5m", 0, 8, 8, 0 },
		{ "\033[48;5;300m", 0, 8, 8, 0 },
		{ "\033[38;2;10;20;30m", 0, 10 << 16 | 20 << 8 | 30 | rgb, 8, 0 },
		{ "\033[38;2;10;20;300;1m", GRID_ATTR_BRIGHT, 8, 8, 0 },
		{ "\033[38;2;10;20m", 0, 8, 8, 0 },
		{ "\033[48;2;1;2;3;4m", GRID_ATTR_UNDERSCORE, 8, 1 << 16 | 2 << 8 | 3 | rgb, 0 },
		{ "\033[38:2::10:20:30m", 0, 10 << 16 | 20 << 8 | 30 | rgb, 8, 0 },
		{ "\033[38:2:10:20:30m", 0, 10 << 16 | 20 << 8 | 30 | rgb, 8, 0 },
		{ "\033[48:5:17m", 0, 8, 17 | COLOUR_FLAG_256, 0 },
		{ "\033[38:2:1:2m", 0, 8, 8, 0 },
		{ "\033[58:5:9m", 0, 8, 8, 9 | COLOUR_FLAG_256 },
		{ "\033[58;2;1;2;3m", 0, 8, 8, 1 << 16 | 2 << 8 | 3 | rgb },
		{ "\033[58:5:9m\033[59m", 0, 8, 8, 0 },
		{ "\033[38;7;1m", GRID_ATTR_BRIGHT, 8, 8, 0 },
		{ "\033[1;x31m", 0, 8, 8, 0 },
		{ "\033[;1m", GRID_ATTR_BRIGHT, 8, 8, 0 },
		{ "\033[1;31m\033[;m", 0, 8, 8, 0 },
		{ "\033[1;2147483648;31m", 0, 8, 8, 0 },
		{ "\033[1;31\b;42m", GRID_ATTR_BRIGHT, 1, 2, 0 },
	};
	// Each case runs twice, on fresh terminals, so that parameters split across reads are covered.
	for (const sgr_case &c : cases) {
		// Whole sequences in one read, then split into single bytes.
		for (bool split : { false, true }) {
			terminal t(10, 2);
			if (split) {
				for (const char *p = c.input; *p != '\0'; p++)
					t.push(std::string_view(p, 1));
			} else
				t.push(c.input);
			// Writing A after the sequence lets cell (0,0) show the pen that the SGR left behind.
			t.push("A");
			grid_cell gc = t.cell(0, 0);
			// c.input + 1 skips the ESC so the failure message stays printable.
			EXPECT_EQ(gc.attr, c.attr) << c.input + 1 << " split " << split;
			EXPECT_EQ(gc.fg, c.fg) << c.input + 1 << " split " << split;
			EXPECT_EQ(gc.bg, c.bg) << c.input + 1 << " split " << split;
			EXPECT_EQ(gc.us, c.us) << c.input + 1 << " split " << split;
		}
	}
}

TEST(input, background_colour_erase)
{
	terminal t(6, 3);
	// EL at row 1, column 3 gives columns 2 onward background 4, while column 1 keeps the default
	// 8. EL 2 colours all of row 2, and row 3 is left untouched.
	t.push("abcdef\033[44m\033[1;3H\033[K\033[2;1H\033[2K");
	EXPECT_EQ(t.cell(4, 0).bg, 4);
	EXPECT_EQ(t.cell(1, 0).bg, 8);
	EXPECT_EQ(t.cell(0, 1).bg, 4);
	EXPECT_EQ(t.cell(5, 2).bg, 8);
	// The newline moves the cursor from row index 1 to row index 2 without scrolling.
	t.push("\n");
	EXPECT_EQ(t.s.cursor_y, 2u);
}

struct mode_case {
	const char *input;
	// set lists bits that must be on afterwards, and clear lists bits that must be off.
	int set, clear;
};

TEST(input, modes)
{
	// Mouse modes replace each other: 1002 after 1000 leaves only MODE_MOUSE_BUTTON, and resetting
	// 1001 clears all of ALL_MOUSE_MODES. Resetting mode 34 sets MODE_CURSOR_VERY_VISIBLE. Each of
	// \033[>4m, \033[>m and \033[>4n turns MODE_KEXTENDED off.
	const mode_case cases[] = {
		{ "\033[?1h", MODE_KCURSOR, 0 },
		{ "\033[?1h\033[?1l", 0, MODE_KCURSOR },
		{ "\033=", MODE_KKEYPAD, 0 },
		{ "\033=\033>", 0, MODE_KKEYPAD },
		{ "\033[?25l", 0, MODE_CURSOR },
		{ "\033[?12h", MODE_CURSOR_BLINKING | MODE_CURSOR_BLINKING_SET, 0 },
		{ "\033[?12l", MODE_CURSOR_BLINKING_SET, MODE_CURSOR_BLINKING },
		{ "\033[?1000h", MODE_MOUSE_STANDARD, MODE_MOUSE_BUTTON | MODE_MOUSE_ALL },
		{ "\033[?1000h\033[?1002h", MODE_MOUSE_BUTTON, MODE_MOUSE_STANDARD },
		{ "\033[?1003h", MODE_MOUSE_ALL, MODE_MOUSE_STANDARD },
		{ "\033[?1003h\033[?1001l", 0, ALL_MOUSE_MODES },
		{ "\033[?1005;1006h", MODE_MOUSE_UTF8 | MODE_MOUSE_SGR, 0 },
		{ "\033[?2004h", MODE_BRACKETPASTE, 0 },
		{ "\033[?2004h\033[?2004l", 0, MODE_BRACKETPASTE },
		{ "\033[4h", MODE_INSERT, 0 },
		{ "\033[34l", MODE_CURSOR_VERY_VISIBLE, 0 },
		{ "\033[34l\033[34h", 0, MODE_CURSOR_VERY_VISIBLE },
		{ "\033[>4;1m", MODE_KEXTENDED, 0 },
		{ "\033[>4;2m\033[>4m", 0, MODE_KEXTENDED },
		{ "\033[>4;2m\033[>m", 0, MODE_KEXTENDED },
		{ "\033[>4;2m\033[>4n", 0, MODE_KEXTENDED },
		{ "\033[?6h", MODE_ORIGIN, 0 },
		{ "\033[?7l", 0, MODE_WRAP },
		{ "\033[?1004h", MODE_FOCUSON, 0 },
	};
	for (const mode_case &c : cases) {
		terminal t(10, 3);
		t.push(c.input);
		EXPECT_EQ(t.s.mode & c.set, c.set) << c.input + 1;
		EXPECT_EQ(t.s.mode & c.clear, 0) << c.input + 1;
	}
}

struct reply_case {
	const char *input;
	// Everything the pane received; empty when the sequence gets no answer.
	const char *reply;
};

TEST(input, synchronized_output)
{
	terminal t(80, 24);
	// Set twice, reset twice: the owner hears of each change once.
	t.push("\033[?2026h\033[?2026hab\033[?2026l\033[?2026l");
	EXPECT_EQ(t.pane.syncs, "+-");
	EXPECT_FALSE(t.s.mode & MODE_SYNC);
	t.push("\033[?2026h");
	EXPECT_TRUE(t.s.mode & MODE_SYNC);
	EXPECT_EQ(t.pane.syncs, "+-+");
}

TEST(input, replies)
{
	// OSC queries echo the terminator they arrived with, BEL or ESC \. Palette and cursor colour
	// queries stay silent until a value is set, and again after OSC 112. \033[3;1;2;18t still
	// answers the 18 after the other operations.
	const reply_case cases[] = {
		{ "\033[c", "\033[?1;2c" },
		{ "\033[0c", "\033[?1;2c" },
		{ "\033[1c", "" },
		{ "\033[>c", "\033[>84;0;0c" },
		{ "\033[5n", "\033[0n" },
		{ "\033[3;5H\033[6n", "\033[3;5R" },
		{ "\033[n", "" },
		{ "\033[>q", "\033P>|vorn " VORN_VERSION "\033\\" },
		{ "\033[18t", "\033[8;24;80t" },
		{ "\033[3;1;2;18t", "\033[8;24;80t" },
		{ "\033[3;1t\033[18t", "\033[8;24;80t" },
		{ "\033]11;?\007", "\033]11;rgb:0000/0000/0000\007" },
		{ "\033]11;?\033\\", "\033]11;rgb:0000/0000/0000\033\\" },
		{ "\033]10;?\007", "\033]10;rgb:aaaa/bbbb/cccc\007" },
		{ "\033]4;1;#102030\007\033]4;1;?;2;?\007", "\033]4;1;rgb:1010/2020/3030\007" },
		{ "\033]4;1;?;2;?\007", "" },
		{ "\033]12;?\007", "" },
		{ "\033]12;red\007\033]12;?\007", "\033]12;rgb:ffff/0000/0000\007" },
		{ "\033]12;red\007\033]112\007\033]12;?\007", "" },
		// DECRQM: 1 set, 2 reset, 0 a mode not known.
		{ "\033[?2026$p", "\033[?2026;2$y" },
		{ "\033[?2026h\033[?2026$p", "\033[?2026;1$y" },
		{ "\033[?2004h\033[?2004$p\033[?1000$p", "\033[?2004;1$y\033[?1000;2$y" },
		{ "\033[?1049h\033[?1049$p", "\033[?1049;1$y" },
		{ "\033[?25$p\033[?7l\033[?7$p", "\033[?25;1$y\033[?7;2$y" },
		{ "\033[?9999$p", "\033[?9999;0$y" },
		{ "\033[4h\033[4$p\033[20$p", "\033[4;1$y\033[20;0$y" },
		{ "\033[?$p\033[?2026#p", "" },
	};
	for (const reply_case &c : cases) {
		terminal t(80, 24);
		t.push(c.input);
		EXPECT_EQ(t.pane.replies, c.reply) << c.input + 1;
	}

	// Both palette queries answer once a default palette is loaded.
	terminal t(80, 24);
	// Entry 1 is given as colour 1 and entry 2 as RGB 0x0a0b0c; the expected replies show both
	// resolved to RGB.
	const pane_palette_item items[] = { { 1, 1 }, { 2, 0x0a0b0c | COLOUR_FLAG_RGB } };
	pane_palette_load_option(&t.palette, items);
	t.push("\033]4;1;?;2;?\007");
	EXPECT_EQ(t.pane.replies, "\033]4;1;rgb:8080/0000/0000\007\033]4;2;rgb:0a0a/0b0b/0c0c\007");
}

TEST(input, focus_reporting)
{
	// focus_events is global, so it is set back to false at the end. EXPECT failures do not return
	// early, so the reset always runs.
	emulation_global.focus_events = true;
	terminal t(10, 2);
	// Setting 1004 twice reports focus only once.
	t.push("\033[?1004h\033[?1004h");
	EXPECT_EQ(t.pane.replies, "\033[I");
	t.pane.focused = false;
	// Resetting and then setting again reports the current state, which is now out of focus.
	t.push("\033[?1004l\033[?1004h");
	EXPECT_EQ(t.pane.replies, "\033[I\033[O");
	emulation_global.focus_events = false;
}

TEST(input, titles_and_path)
{
	terminal t(10, 2);
	// Three titles arrive through OSC 0, OSC 2 ended by ESC \, and APC. A title containing byte
	// 0xff is rejected and is not counted.
	t.push("\033]0;one\007");
	EXPECT_EQ(t.s.title, "one");
	t.push("\033]2;two\033\\");
	EXPECT_EQ(t.s.title, "two");
	t.push("\033_three\033\\");
	EXPECT_EQ(t.s.title, "three");
	t.push("\033]2;bad\xff\007");
	EXPECT_EQ(t.s.title, "three");
	EXPECT_EQ(t.pane.titles, 3);
	// 22;0t saves the title and 23;0t restores it, so "four" is undone.
	t.push("\033[22;0t\033]2;four\007\033[23;0t");
	EXPECT_EQ(t.s.title, "three");
	t.push("\033]7;file:///tmp/x\007");
	EXPECT_EQ(t.s.path, "file:///tmp/x");
	EXPECT_EQ(t.pane.paths, 1);
	t.push("\033kwin\033\\");
	EXPECT_EQ(t.pane.renamed, "win");
	t.pane.allow_rename = false;
	t.push("\033kother\033\\");
	EXPECT_EQ(t.pane.renamed, "win");
	// An unknown OSC number and a non-numeric one are both dropped without printing anything.
	t.push("\033]99;x\007\033]x\007");
	EXPECT_EQ(screen_text(&t.s), "|");
}

TEST(input, palette_and_colours)
{
	terminal t(10, 2);
	// The forms are a name, rgb: with two- or four-digit channels, #hex, a comma triple, and cmy:,
	// where 1/0/0.5 gives 0x00, 0xff and 0x7f. An unknown name leaves its entry unset (-1).
	t.push(
	    "\033]4;1;red;2;rgb:11/22/33;3;rgb:1111/2222/3333;4;#445566;5;1,2,258;6;cmy:1/0/0.5;7;nosuch\007");
	EXPECT_EQ(pane_palette_lookup(&t.palette, 1), 0xff0000 | COLOUR_FLAG_RGB);
	EXPECT_EQ(pane_palette_lookup(&t.palette, 2), 0x112233 | COLOUR_FLAG_RGB);
	EXPECT_EQ(pane_palette_lookup(&t.palette, 3), 0x112233 | COLOUR_FLAG_RGB);
	EXPECT_EQ(pane_palette_lookup(&t.palette, 4), 0x445566 | COLOUR_FLAG_RGB);
	EXPECT_EQ(pane_palette_lookup(&t.palette, 5), 0x010202 | COLOUR_FLAG_RGB);
	EXPECT_EQ(pane_palette_lookup(&t.palette, 6), 0x00ff7f | COLOUR_FLAG_RGB);
	EXPECT_EQ(pane_palette_lookup(&t.palette, 7), -1);
	// All the entries in one OSC 4 cause a single redraw.
	EXPECT_EQ(t.sink.redraws, 1);
	// OSC 104 with indices resets only those entries; without indices it resets them all.
	t.push("\033]104;1;2\007");
	EXPECT_EQ(pane_palette_lookup(&t.palette, 1), -1);
	EXPECT_EQ(pane_palette_lookup(&t.palette, 3), 0x112233 | COLOUR_FLAG_RGB);
	t.push("\033]104\007");
	EXPECT_EQ(pane_palette_lookup(&t.palette, 3), -1);
	// A non-numeric index and index 300 leave no palette table allocated.
	t.push("\033]4;x;red\007\033]4;300;red\007");
	EXPECT_EQ(t.palette.palette, nullptr);

	// Spaces around a colour name are ignored.
	t.push("\033]10;blue\007\033]11;  gray50 \007");
	EXPECT_EQ(t.palette.fg, 0x0000ff | COLOUR_FLAG_RGB);
	EXPECT_EQ(t.palette.bg, 0x7f7f7f | COLOUR_FLAG_RGB);
	t.push("\033]10;nosuch\007");
	EXPECT_EQ(t.palette.fg, 0x0000ff | COLOUR_FLAG_RGB);
	t.push("\033]110\007\033]111\007");
	EXPECT_EQ(t.palette.fg, 8);
	EXPECT_EQ(t.palette.bg, 8);
	// Four notifications: two sets and two resets. The unknown name adds none.
	EXPECT_EQ(t.pane.styles, 4);
	t.push("\033]12;#010203\007");
	EXPECT_EQ(t.s.cursor_colour, 0x010203 | COLOUR_FLAG_RGB);

	t.palette.fg = 3;
	// RIS resets the palette foreground to 8.
	t.push("\033c");
	EXPECT_EQ(t.palette.fg, 8);
}

TEST(input, clipboard)
{
	terminal t(10, 2);
	// Not stored under the set_clipboard value in force at this point. At 2, OSC 52 decodes the
	// base64 to "hello" and also logs it in the sink.
	t.push("\033]52;c;aGVsbG8=\007");
	EXPECT_EQ(t.pane.clipboard, "");
	emulation_global.set_clipboard = 2;
	t.push("\033]52;c;aGVsbG8=\007");
	EXPECT_EQ(t.pane.clipboard, "hello");
	EXPECT_EQ(t.sink.lines.back(), "clipboard 'hello'");
	// Invalid base64 and an empty payload both leave the clipboard as it was.
	t.push("\033]52;c;!!\007\033]52;c;\007");
	EXPECT_EQ(t.pane.clipboard, "hello");
	// A query answers with the base64 text, an empty selection field and the query's own
	// terminator.
	t.push("\033]52;c;?\033\\");
	EXPECT_EQ(t.pane.replies, "\033]52;;aGVsbG8=\033\\");
	emulation_global.set_clipboard = 1;
}

TEST(input, passthrough)
{
	terminal t(10, 2);
	// DCS with the vorn; prefix passes its payload to the sink with the doubled ESC undone.
	t.push("\033Pvorn;\033\033[1m\033\\");
	EXPECT_EQ(t.sink.lines.back(), "raw '\033[1m'");
	size_t before = t.sink.lines.size();
	// With passthrough refused, and for DCS without the prefix, the sink gets no new lines.
	t.pane.allow_passthrough = false;
	t.push("\033Pvorn;x\033\\\033Pother\033\\");
	EXPECT_EQ(t.sink.lines.size(), before);
}

TEST(input, bell_and_cursor_style)
{
	terminal t(10, 2);
	t.push("a\007b");
	EXPECT_EQ(t.pane.bells, 1);
	EXPECT_EQ(screen_line(&t.s, 0), "ab");
	// DECSCUSR 5 selects a blinking bar and 2 a steady block.
	t.push("\033[5 q");
	EXPECT_EQ(t.s.cursor_style, SCREEN_CURSOR_BAR);
	EXPECT_TRUE(t.s.mode & MODE_CURSOR_BLINKING);
	t.push("\033[2 q");
	EXPECT_EQ(t.s.cursor_style, SCREEN_CURSOR_BLOCK);
	EXPECT_FALSE(t.s.mode & MODE_CURSOR_BLINKING);
}

TEST(input, strings_and_limits)
{
	terminal t(10, 2);
	// An unfinished string is kept pending; the timer runs until it ends.
	t.push("\033]0;never ends");
	EXPECT_TRUE(t.pane.timer_on);
	EXPECT_EQ(input_pending_bytes(t.ictx.get()), "\033]0;never ends");
	input_timer_expired(t.ictx.get());
	EXPECT_STREQ(input_state_name(t.ictx.get()), "ground");
	t.push("text");
	EXPECT_EQ(screen_line(&t.s, 0), "text");
	EXPECT_EQ(t.s.title, "");
	EXPECT_EQ(input_pending_bytes(t.ictx.get()), "");

	// A string over the limit is parsed to its end but not used.
	std::string big = "\033]2;" + std::string(1048577, 'x') + "\007";
	// 1048577 is one byte more than 1 << 20.
	t.push(big);
	EXPECT_EQ(t.s.title, "");
	EXPECT_FALSE(t.pane.timer_on);
	std::string ok = "\033]2;" + std::string(1000, 'y') + "\007";
	t.push(ok);
	EXPECT_EQ(t.s.title.size(), 1000u);

	// Unterminated ignored strings do not grow the pending bytes forever.
	t.push("\033X");
	std::string junk(1 << 20, 'j');
	t.push(junk);
	t.push(junk);
	EXPECT_LE(input_pending_bytes(t.ictx.get()).size(), (size_t)(1 << 20) + 128);
}

TEST(input, history_clear_and_scroll_on_clear)
{
	terminal t(5, 2, 100);
	// Four lines on a two-row screen push two lines into history.
	t.push("1\r\n2\r\n3\r\n4");
	EXPECT_EQ(t.s.gd->history_size, 2u);
	// ED 3 empties the history.
	t.push("\033[3J");
	EXPECT_EQ(t.s.gd->history_size, 0u);
	// ED 2 over the whole screen scrolls its visible lines into history.
	t.push("\033[H\033[2J");
	EXPECT_EQ(t.s.gd->history_size, 2u);
}

TEST(input, without_pane)
{
	screen s;
	screen_setup(&s, 10, 2, 0);
	// No ops, pane or palette. The bytes mix queries, clipboard, passthrough and colour sequences,
	// and parsing must still reach and print "ok".
	auto ictx = input_create(nullptr, nullptr, nullptr);
	const char bytes[] =
	    "\033[c\033]52;c;aGk=\007\033Pvorn;x\033\\\033]4;1;red\007\033]10;?\007ok";
	// sizeof bytes - 1 leaves out the terminating NUL.
	input_parse_screen(ictx.get(), &s, nullptr, nullptr, bytes, sizeof bytes - 1);
	EXPECT_EQ(screen_line(&s, 0), "ok");
}

// Without a sink, printable text goes straight to the grid: it must leave
// the same cells, line flags and cursor as writing with every command built.
static void
expect_same_without_commands(
    const char *name, unsigned width, unsigned height, std::string_view bytes, size_t piece)
{
	// Outside a pane, with and without a sink; in a pane, with a sink and
	// with the writer's other callbacks only.
	terminal t(width, height, 50), pane(width, height, 50);
	// bare is parsed with no ops or sink and is compared with t, which uses recording_ops.
	// absorbed uses recording ops with null command and init hooks and is compared with pane,
	// which pushes with every hook. t's ictx is used for t, while the extra parsers ictx and
	// absorb_ictx serve bare and absorbed.
	screen bare, absorbed;
	screen_setup(&bare, width, height, 50);
	screen_setup(&absorbed, width, height, 50);
	auto ictx = input_create(&fake_ops, &t.pane, &t.palette);
	auto absorb_ictx = input_create(&fake_ops, &pane.pane, &pane.palette);
	screen_write_ops absorb_ops = recording_ops;
	absorb_ops.command = nullptr;
	absorb_ops.init = nullptr;
	// Bytes go in as pieces of piece bytes, the last possibly shorter, so a sequence or UTF-8
	// character can be split between calls.
	for (size_t off = 0; off < bytes.size(); off += piece) {
		size_t n = std::min(piece, bytes.size() - off);
		input_parse_screen(
		    t.ictx.get(), &t.s, &recording_ops, &t.sink, bytes.data() + off, n);
		input_parse_screen(ictx.get(), &bare, nullptr, nullptr, bytes.data() + off, n);
		pane.push(bytes.substr(off, n));
		input_parse_buffer(
		    absorb_ictx.get(), &absorbed, &absorb_ops, &pane.sink, bytes.data() + off, n);
	}
	// grid_equal returns 0 when the grids match. Text, cursor and wrapped flags are compared too,
	// so a failure shows what differs.
	for (auto [with, without] : { std::pair{ &t.s, &bare }, std::pair{ &pane.s, &absorbed } }) {
		EXPECT_EQ(grid_equal(with->gd.get(), without->gd.get()), 0)
		    << name << " (pieces of " << piece << ")";
		EXPECT_EQ(screen_text(with), screen_text(without)) << name;
		EXPECT_EQ(with->cursor_x, without->cursor_x) << name;
		EXPECT_EQ(with->cursor_y, without->cursor_y) << name;
		// The wrapped flag is compared on every line the grid holds.
		for (unsigned y = 0; y < with->gd->lines.size(); y++) {
			EXPECT_EQ(with->gd->lines[y].flags & GRID_LINE_WRAPPED,
			    without->gd->lines[y].flags & GRID_LINE_WRAPPED)
			    << name << " line " << y;
		}
	}
	// These two screens were set up here rather than in a terminal, so they are released here.
	screen_release(&bare);
	screen_release(&absorbed);
}

TEST(input, same_grid_without_commands)
{
	for (const screen_case &c : screen_cases) {
		// Each screen case runs once as a single 4096-byte read and once byte by byte.
		expect_same_without_commands(c.name, c.width, c.height, c.input, 4096);
		expect_same_without_commands(c.name, c.width, c.height, c.input, 1);
	}
	static const struct {
		const char *name;
		unsigned width;
		const char *input;
	} cases[] = {
		{ "wide at the edge", 5,
		    "abcd\xe4\xb8\xad"
		    "e" },
		{ "wide fills the line", 4, "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad" },
		{ "wide on narrow screen", 1,
		    "a\xe4\xb8\xad"
		    "b\xc3\xa9" },
		{ "emoji and accents", 7,
		    "caf\xc3\xa9 \xf0\x9f\x98\x80\xf0\x9f\x9a\x80 r\xc3\xa9sum\xc3\xa9" },
		{ "ascii over wide", 8,
		    "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\r"
		    "a\033[1;4Hb" },
		{ "narrow over wide", 8, "\xe4\xb8\xad\xe6\x96\x87\r\xc3\xa9\033[1;4H\xc3\xa8" },
		{ "wide over wide shifted", 8, "\xe4\xb8\xad\xe6\x96\x87\033[1;2H\xe6\x97\xa5" },
		{ "wide over ascii", 8, "abcdef\033[1;3H\xe6\x97\xa5\xf0\x9f\x98\x80" },
		{ "combining after wide", 8, "\xe4\xb8\xad\xcc\x81x\xc3\xa9\xcc\x81" },
		{ "joiner", 8, "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 ok" },
		{ "colours", 8,
		    "\033[38;2;1;2;3m\xc3\xa9"
		    "a\033[4:3m\xe4\xb8\xad\033[1;31mb\033[0m c" },
		{ "scrolling text", 6,
		    "\xe4\xb8\xad\xe6\x96\x87\xc3\xa9\xc3\xa9\r\nabc\xe6\x97\xa5\xe6\x97\xa5"
		    "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5xyz\r\n\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
		    "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" },
		{ "split and bad utf8", 8,
		    "a\xe4\xb8"
		    "b\xc3\xc3\xa9\xed\xa0\x80"
		    "c\xf4\x90\x80\x80"
		    "d\xc0\xaf" },
		{ "selection mode changes", 8,
		    "ab\033[4h\xc3\xa9\xe4\xb8\xad\033[4lc\033[?7l\xe4\xb8\xad"
		    "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"
		    "d\033[?7h\xc3\xa9" },
		{ "charset", 8, "\033(0q\xc3\xa9q\033(B\xc3\xa9q" },
		{ "sgr forms", 8,
		    "\033[1;31ma\033[0mb\033[38;5;200mc\033[38;2;1;2;3md\033[;4me\033[mf"
		    "\033[38;5;300mg\033[38;2;1;2mh\033[0001;7mi\033[48;5;17;22;27;53mj\033[38:5:9mk"
		    "\033[21;24;95;104ml\033[1;2;3;4;5;6;7;8;9;21;22;23;24;25;27;28;29m\033[38mm"
		    "\033[3;1;4;1;4;1;4;1;4;1;4;1;4;1;4;1;4mn\033[58;5;3mo\033[10;26mp\033[0;2;1;0mq" },
		{ "region", 6,
		    "\033[2;3r\033[3;1H\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad"
		    "\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad" },
	};
	for (const auto &c : cases) {
		// Three rows, with pieces of 4096, 1, 2 and 3 bytes, so multibyte characters and sequences
		// break at different offsets.
		for (size_t piece : { (size_t)4096, (size_t)1, (size_t)2, (size_t)3 })
			expect_same_without_commands(c.name, c.width, 3, c.input, piece);
	}
}
