// The same bytes through our parser and through libvterm (an independent
// terminal emulator library); the screens, cursors and attributes must
// agree. Cases where the two knowingly differ are left out:
// - CSI s and CSI u save and restore the cursor here; libvterm ignores them.
// - A narrow character written over the right half of a wide one blanks
//   the left half here; libvterm leaves the wide character in place.
// - The line-drawing set is kept as ASCII with the charset attribute (the
//   terminal layer draws it); libvterm stores the Unicode box characters,
//   so cells with the attribute are read through the VT100 table below.
// - A pending wrap is the cursor one past the last column here; libvterm
//   keeps the cursor in the last column with a flag.
// - On a resize, lines wider than the new width are reflowed here and cut
//   by libvterm; columns a resize adds take the default colours here and
//   the current pen's in libvterm; a screen shrunk with text below the
//   cursor keeps other lines in each.
// - libvterm shows y and z of the line-drawing set as the slanted
//   less-or-equal and greater-or-equal signs, xterm as the plain ones.
// - libvterm gives erased cells the reverse attribute of the pen; xterm
//   (and this) erase with the background colour only.
// Where libvterm departs from xterm, the expected screen is written out
// (departures below) and ours must match that instead.
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"

namespace {

// Lines that scroll off the top are kept and given back when the screen
// grows, as the grid's history does.
struct reference {
	VTerm *vt;
	VTermScreen *vs;
	std::vector<std::vector<VTermScreenCell>> scrollback;
	reference(unsigned width, unsigned height)
	{
		static const VTermScreenCallbacks callbacks = {
			.damage = nullptr,
			.moverect = nullptr,
			.movecursor = nullptr,
			.settermprop = nullptr,
			.bell = nullptr,
			.resize = nullptr,
			.sb_pushline = sb_pushline,
			.sb_popline = sb_popline,
		};
		vt = vterm_new((int)height, (int)width);
		vterm_set_utf8(vt, 1);
		vs = vterm_obtain_screen(vt);
		vterm_screen_set_callbacks(vs, &callbacks, this);
		vterm_screen_enable_altscreen(vs, 1);
		vterm_screen_reset(vs, 1);
	}
	static int
	sb_pushline(int cols, const VTermScreenCell *cells, void *user)
	{
		static_cast<reference *>(user)->scrollback.emplace_back(cells, cells + cols);
		return 1;
	}
	static int
	sb_popline(int cols, VTermScreenCell *cells, void *user)
	{
		auto *r = static_cast<reference *>(user);
		if (r->scrollback.empty())
			return 0;
		const std::vector<VTermScreenCell> &line = r->scrollback.back();
		VTermScreenCell blank{};
		blank.width = 1;
		vterm_state_get_default_colors(vterm_obtain_state(r->vt), &blank.fg, &blank.bg);
		for (int x = 0; x < cols; x++)
			cells[x] = x < (int)line.size() ? line[x] : blank;
		r->scrollback.pop_back();
		return 1;
	}
	~reference() { vterm_free(vt); }
	reference(const reference &) = delete;
	reference &operator=(const reference &) = delete;
};

} // namespace

static void
append_utf8(std::string *out, uint32_t c)
{
	char buf[4];
	size_t n;
	if (c < 0x80) {
		buf[0] = (char)c;
		n = 1;
	} else if (c < 0x800) {
		buf[0] = (char)(0xc0 | (c >> 6));
		buf[1] = (char)(0x80 | (c & 0x3f));
		n = 2;
	} else if (c < 0x10000) {
		buf[0] = (char)(0xe0 | (c >> 12));
		buf[1] = (char)(0x80 | ((c >> 6) & 0x3f));
		buf[2] = (char)(0x80 | (c & 0x3f));
		n = 3;
	} else {
		buf[0] = (char)(0xf0 | (c >> 18));
		buf[1] = (char)(0x80 | ((c >> 12) & 0x3f));
		buf[2] = (char)(0x80 | ((c >> 6) & 0x3f));
		buf[3] = (char)(0x80 | (c & 0x3f));
		n = 4;
	}
	out->append(buf, n);
}

static std::string
reference_row(const reference &r, unsigned width, unsigned y)
{
	std::string out;
	for (unsigned x = 0; x < width; x++) {
		VTermScreenCell cell;
		VTermPos pos = { (int)y, (int)x };
		vterm_screen_get_cell(r.vs, pos, &cell);
		if (cell.chars[0] == (uint32_t)-1) {
			// libvterm keeps the second column of a wide character
			// that a narrow one overwrote: it is a blank column.
			VTermScreenCell left;
			VTermPos left_pos = { (int)y, (int)x - 1 };
			vterm_screen_get_cell(r.vs, left_pos, &left);
			if (x > 0 && left.chars[0] != 0 && wcwidth((wchar_t)left.chars[0]) == 2)
				continue;
			out.push_back(' ');
			continue;
		}
		if (cell.chars[0] == 0) {
			out.push_back(' ');
			continue;
		}
		for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; i++)
			append_utf8(&out, cell.chars[i]);
	}
	while (!out.empty() && out.back() == ' ')
		out.pop_back();
	return out;
}

// The attributes both libraries keep, as text.
static std::string
reference_look(const reference &r, unsigned x, unsigned y)
{
	VTermScreenCell cell;
	VTermPos pos = { (int)y, (int)x };
	vterm_screen_get_cell(r.vs, pos, &cell);
	std::string out;
	out += cell.attrs.bold ? "b" : "-";
	out += cell.attrs.italic ? "i" : "-";
	out += std::to_string(cell.attrs.underline);
	out += cell.attrs.reverse ? "r" : "-";
	out += cell.attrs.strike ? "s" : "-";
	for (VTermColor *c : { &cell.fg, &cell.bg }) {
		out += " ";
		if ((c == &cell.fg && VTERM_COLOR_IS_DEFAULT_FG(c)) ||
		    (c == &cell.bg && VTERM_COLOR_IS_DEFAULT_BG(c)))
			out += "default";
		else if (VTERM_COLOR_IS_INDEXED(c))
			out += std::to_string(c->indexed.idx);
		else
			out += "#" + std::to_string(c->rgb.red) + "," +
			    std::to_string(c->rgb.green) + "," + std::to_string(c->rgb.blue);
	}
	return out;
}

// The VT100 special graphics for 0x60-0x7e, as libvterm and xterm show them.
static const char *const line_drawing[] = {
	"\u25c6",
	"\u2592",
	"\u2409",
	"\u240c",
	"\u240d",
	"\u240a",
	"\u00b0",
	"\u00b1",
	"\u2424",
	"\u240b",
	"\u2518",
	"\u2510",
	"\u250c",
	"\u2514",
	"\u253c",
	"\u23ba",
	"\u23bb",
	"\u2500",
	"\u23bc",
	"\u23bd",
	"\u251c",
	"\u2524",
	"\u2534",
	"\u252c",
	"\u2502",
	"\u2264",
	"\u2265",
	"\u03c0",
	"\u2260",
	"\u00a3",
	"\u00b7",
};
static_assert(std::size(line_drawing) == 0x7f - 0x60);

// Row y of our screen as text, line-drawing keys as what they stand for.
static std::string
our_row(const screen *s, unsigned y)
{
	std::string out;
	for (unsigned x = 0; x < s->gd->width; x++) {
		grid_cell gc;
		grid_visible_get_cell(s->gd.get(), x, y, &gc);
		if (gc.flags & GRID_FLAG_PADDING)
			continue;
		if ((gc.attr & GRID_ATTR_CHARSET) && gc.data.size == 1 && gc.data.data[0] >= 0x60 &&
		    gc.data.data[0] < 0x7f)
			out += line_drawing[gc.data.data[0] - 0x60];
		else
			out.append(reinterpret_cast<const char *>(gc.data.data), gc.data.size);
	}
	while (!out.empty() && out.back() == ' ')
		out.pop_back();
	return out;
}

static std::string
colour_look(int c)
{
	if (c == 8 || c == 9)
		return "default";
	if (COLOUR_IS_RGB(c)) {
		unsigned char r, g, b;
		colour_rgb_parts(c, &r, &g, &b);
		return "#" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
	}
	if (COLOUR_IS_256(c))
		return std::to_string(c & 0xff);
	if (c >= 90 && c <= 97)
		return std::to_string(c - 90 + 8);
	return std::to_string(c);
}

static std::string
our_look(const screen *s, unsigned x, unsigned y)
{
	grid_cell gc;
	grid_visible_get_cell(s->gd.get(), x, y, &gc);
	std::string out;
	out += (gc.attr & GRID_ATTR_BRIGHT) ? "b" : "-";
	out += (gc.attr & GRID_ATTR_ITALICS) ? "i" : "-";
	int underline = 0;
	if (gc.attr & GRID_ATTR_UNDERSCORE)
		underline = 1;
	else if (gc.attr & GRID_ATTR_UNDERSCORE_2)
		underline = 2;
	else if (gc.attr & GRID_ATTR_UNDERSCORE_3)
		underline = 3;
	out += std::to_string(underline);
	out += (gc.attr & GRID_ATTR_REVERSE) ? "r" : "-";
	out += (gc.attr & GRID_ATTR_STRIKETHROUGH) ? "s" : "-";
	out += " " + colour_look(gc.fg) + " " + colour_look(gc.bg);
	return out;
}

struct compare_case {
	const char *name;
	unsigned width, height;
	const char *input;
};

static const compare_case compare_cases[] = {
	{ "text and wrap", 10, 4, "hello world, this wraps over lines" },
	{ "scrolling", 8, 3, "1\r\n2\r\n3\r\n4\r\n5 five\r\n6" },
	{ "cursor movement", 20, 6,
	    "\033[3;5Hab\033[2Ac\033[4Cd\033[Be\033[10Df\033[5;1Hg\033[Gh\033[3dI" },
	{ "origin and margins", 10, 6,
	    "\033[2;4r\033[?6h\033[HA\033[9;9HB\033[?6l\033[HC\r\n\n\n\nD\r\nE\r\nF" },
	{ "erase display", 6, 4,
	    "aaaaaa\r\nbbbbbb\r\ncccccc\r\ndddddd\033[2;3H\033[J\033[1;4H\033[1J" },
	{ "erase line", 6, 3,
	    "aaaaaa\r\nbbbbbb\r\ncccccc\033[1;3H\033[K\033[2;3H\033[1K\033[3;3H\033[2K" },
	{ "insert and delete characters", 8, 2,
	    "abcdefgh\033[1;3H\033[2@\033[1;6H\033[3P\033[2;1Hxyz\033[2;2H\033[X" },
	{ "insert and delete lines", 4, 5, "a\r\nb\r\nc\r\nd\r\ne\033[2;1H\033[2L\033[4;1H\033[M" },
	{ "lines in a region", 4, 6,
	    "1\r\n2\r\n3\r\n4\r\n5\r\n6\033[2;5r\033[3;1H\033[L\033[5;1H\033[2M" },
	{ "scroll up and down", 4, 5, "1\r\n2\r\n3\r\n4\r\n5\033[2S\033[T" },
	{ "reverse index", 4, 4, "1\r\n2\r\n3\033[1;1H\033M\033Mx" },
	{ "tabs", 30, 2, "a\tb\tc\033[3g\033[1;4H\033H\r\td\033[2;20H\033[Ze" },
	{ "save and restore", 10, 3, "\033[2;3H\0337\033[1;1Hx\0338y" },
	{ "insert mode", 8, 2, "abcdef\033[1;3H\033[4hXY\033[4lZ" },
	{ "no autowrap", 5, 2, "\033[?7labcdefgh" },
	{ "wide characters", 6, 3,
	    "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad ab\xe4\xb8\xad" },
	{ "combining", 6, 2,
	    "e\xcc\x81\xc3\xa9"
	    "a\xcc\x88\xcc\xb2" },
	{ "accents and emoji", 10, 2, "caf\xc3\xa9 \xf0\x9f\x98\x80!" },
	{ "alternate screen", 10, 3, "main\r\nline\033[?1049h\033[Halt\033[?1049lX" },
	{ "alignment", 4, 3, "\033#8\033[2;2HX" },
	{ "cr lf bs", 6, 3, "abc\b\bX\r\nY\bZ\n\rW" },
	{ "sgr", 12, 2,
	    "\033[1mb\033[3mi\033[4mu\033[7mr\033[9ms\033[0m-\033[31;42mc\033[95;104md\033[38;5;200;48;5;17me\033[38;2;1;2;3mf\033[4:3mg\033[21mh\033[m" },
	{ "sgr resets", 12, 2, "\033[1;4;7;31mx\033[22;24;27;39my\033[1m\033[mz" },
	{ "erase with colour", 6, 3, "abcdef\033[44m\033[1;3H\033[K\033[2;1H\033[2K" },
	{ "reset", 6, 2, "abc\033[31m\033cx" },
	{ "stray controls", 6, 2,
	    "a\001\002\003b\x7f"
	    "c\033[99Xd" },
	// Editing at the pending wrap acts on the last column.
	{ "erase to end at the pending wrap", 6, 2, "abcdef\033[K" },
	{ "erase to start at the pending wrap", 6, 2, "abcdef\033[1K" },
	{ "erase the line at the pending wrap", 6, 2, "abcdef\033[2K" },
	{ "delete at the pending wrap", 6, 2, "abcdef\033[2P" },
	{ "erase characters at the pending wrap", 6, 2, "abcdef\033[3X" },
	{ "insert at the pending wrap", 6, 2, "abcdef\033[@" },
	{ "erase below at the pending wrap", 6, 3, "abcdef\r\nabcdef\033[1;6H\033[2;6Hx\033[J" },
	{ "erase above at the pending wrap", 6, 3, "abcdef\r\nabcdef\033[1J" },
	{ "headers to the edge", 10, 3,
	    "\033[7m  PID USER\033[m\033[K\r\n\033[44m0123456789\033[K\033[m\r\n\033[7;41m012345678\033[27m\033[2X" },
	{ "backspace at the pending wrap", 6, 2, "abcdef\bx" },
	{ "backspace twice at the pending wrap", 6, 2, "abcdef\b\bx" },
	{ "tab at the pending wrap", 10, 2, "abcdefghij\tx" },
	{ "cursor left at the pending wrap", 6, 3, "abcdef\033[Dx\r\nabcdef\033[2Dy" },
	{ "cursor right at the pending wrap", 6, 2, "abcdef\033[Cx" },
	{ "cursor down at the pending wrap", 6, 2, "abcdef\033[Bx" },
	{ "line position at the pending wrap", 6, 2, "abcdef\033[1dx" },
	{ "column position at the pending wrap", 6, 2, "abcdef\033[6Gx" },
	{ "wide character at the edge while scrolling", 10, 3,
	    "\r\n\r\nxxxxxxxxx\xe4\xb8\xad\r\n\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87" },
	// Tabulation: forward and backward tabs by count, custom stops.
	{ "forward tabs", 20, 2, "a\033[2Ib\033[Ic\033[9Id" },
	{ "forward tab with no parameter and zero", 30, 2,
	    "\033[3g\033[1;5H\033H\033[1;12H\033H\033[1;1H\033[Ix\033[0Iy\033[Iz" },
	{ "backward tab from the pending wrap", 20, 2, "abcdefghijklmnopqrst\033[Zx" },
	{ "backward tabs by count", 20, 2, "\033[1;19H\033[2Zx\033[0Zy\033[9Zz" },
	// Origin mode: homes, absolute positions and scrolling inside the region.
	{ "scroll region homes to its top in origin mode", 6, 6, "\033[?6h\033[3;5rX" },
	{ "scroll region homes to the screen without origin mode", 6, 6, "\033[2;3Hq\033[3;5rX" },
	{ "origin mode with CUP VPA HPA", 6, 6,
	    "\033[2;4r\033[?6h\033[9;2HX\033[2dY\033[4GZ\033[HW" },
	{ "origin mode scrolls its region", 6, 6, "\033[2;4r\033[?6h\033[3;1Ha\nb\nc\nd\033[?6lE" },
	{ "region changed in origin mode", 8, 6, "\033[?6h\033[2;5r\033[3HA\033[1;3rB\033[9;9HC" },
	// Character sets in G0-G3, shifted in and for single characters.
	{ "UK set", 6, 2, "\033(A#a\033(B#" },
	{ "line drawing replaces the lower case range only", 40, 2,
	    "\033(0+,-.0`abcdefghijklmnopqrstuvwx{|}~\033(B+q" },
	{ "G1 by SO and SI", 10, 2, "\033)0\016q\017q\016x" },
	{ "G2 for one character by SS2", 10, 2, "\033*0\033Nqq" },
	{ "G3 for one character by SS3", 10, 2, "\033+A\033O##" },
	{ "G2 shifted in by LS2", 10, 2, "\033*0\033nqq\017q" },
	{ "G3 shifted in by LS3", 10, 2, "\033+A\033o##\017#" },
};

// Every row, every cell's look and the cursor of our screen against the
// reference's.
static void
expect_same(const screen *s, const reference &ref, const std::string &name)
{
	unsigned width = s->gd->width, height = s->gd->height;
	for (unsigned y = 0; y < height; y++) {
		EXPECT_EQ(our_row(s, y), reference_row(ref, width, y)) << name << " row " << y;
		for (unsigned x = 0; x < width; x++) {
			EXPECT_EQ(our_look(s, x, y), reference_look(ref, x, y))
			    << name << " cell " << x << "," << y;
		}
	}
	VTermPos pos;
	vterm_state_get_cursorpos(vterm_obtain_state(ref.vt), &pos);
	// libvterm keeps a pending wrap as a flag on the last column.
	unsigned cx = std::min(s->cursor_x, width - 1);
	EXPECT_EQ(cx, (unsigned)pos.col) << name;
	EXPECT_EQ(s->cursor_y, (unsigned)pos.row) << name;
}

TEST(vterm_compare, screens)
{
	for (const compare_case &c : compare_cases) {
		reference ref(c.width, c.height);
		vterm_input_write(ref.vt, c.input, strlen(c.input));

		screen s;
		screen_setup(&s, c.width, c.height, 100);
		auto ictx = input_create(nullptr, nullptr, nullptr);
		input_parse_screen(ictx.get(), &s, nullptr, nullptr, c.input, strlen(c.input));
		expect_same(&s, ref, c.name);
	}
}

// Where libvterm departs from xterm: xterm's screen, written out.
struct departure_case {
	const char *name;
	unsigned width, height;
	const char *input;
	std::vector<const char *> rows;
	unsigned cx, cy; // the cursor, a pending wrap at the last column
};

static const departure_case departures[] = {
	// Erasing, deleting and inserting at the pending wrap end the wrap
	// (libvterm keeps it, so the next character goes to the next line).
	{ "erase to end, then text", 6, 2, "abcdef\033[Kx", { "abcdex", "" }, 5, 0 },
	{ "erase characters, then text", 6, 2, "abcdef\033[Xx", { "abcdex", "" }, 5, 0 },
	{ "delete, then text", 6, 2, "abcdef\033[Px", { "abcdex", "" }, 5, 0 },
	{ "insert, then text", 6, 2, "abcdef\033[@x", { "abcdex", "" }, 5, 0 },
	{ "erase to start, then text", 6, 2, "abcdef\033[1Kx", { "     x", "" }, 5, 0 },
	// 0x5f of the line-drawing set is a blank (libvterm leaves it).
	{ "line drawing blank", 6, 2, "\033(0a_a\033(B_", { "\u2592 \u2592_", "" }, 4, 0 },
	// An erase that takes either column of a wide character takes all of
	// it (libvterm leaves the character shown one column wide).
	{ "erase to end from a second column", 6, 2, "a\u4e2db\033[3G\033[K", { "a", "" }, 2, 0 },
	{ "erase a first column", 6, 2, "a\u4e2db\033[2G\033[X", { "a  b", "" }, 1, 0 },
	{ "erase to start up to a first column", 6, 2, "a\u4e2db\033[2G\033[1K", { "   b", "" }, 1,
	    0 },
	// The cursor saves the designated sets with it (libvterm's does not).
	{ "sets saved with the cursor", 6, 2, "\033(0\0337\033(Bq\0338q", { "\u2500", "" }, 1, 0 },
};

TEST(vterm_compare, departures)
{
	for (const departure_case &c : departures) {
		screen s;
		screen_setup(&s, c.width, c.height, 100);
		auto ictx = input_create(nullptr, nullptr, nullptr);
		input_parse_screen(ictx.get(), &s, nullptr, nullptr, c.input, strlen(c.input));
		for (unsigned y = 0; y < c.height; y++)
			EXPECT_EQ(our_row(&s, y), c.rows[y]) << c.name << " row " << y;
		EXPECT_EQ(std::min(s.cursor_x, c.width - 1), c.cx) << c.name;
		EXPECT_EQ(s.cursor_y, c.cy) << c.name;
	}
}

// Output, then a resize of both screens (a width of 0 keeps the size), as a
// pane resized under a program that draws again.
struct resize_step {
	const char *input;
	unsigned width, height;
};
struct resize_case {
	const char *name;
	unsigned width, height;
	std::vector<resize_step> steps;
};

static const resize_case resize_cases[] = {
	{ "curses frames in the alternate screen", 20, 6,
	    {
	        { "\033[?1049h\033[H\033[Jrow one\033[2;1Hrow two is long\033[6;1Hbottom\033[3;5H",
	            12, 4 },
	        { "\033[H\033[Jrow one\033[2;1Hrow two is\033[4;1Hbottom\033[2;5H", 20, 6 },
	        { "\033[H\033[Jrow one\033[2;1Hrow two is long\033[6;1Hbottom\033[3;5Hx", 0, 0 },
	        { "\033[?1049l", 0, 0 },
	    } },
	// A frame drawn for the old width arrives after the resize: its wide
	// characters wrap; the next frame writes over their first halves.
	{ "a late frame with wide characters", 16, 4,
	    {
	        { "\033[?1049h", 12, 4 },
	        { "\033[H\033[Jx colour wide \xe4\xb8\xad\xe6\x96\x87\r\033[2d \xe4\xb8\xad"
	          "colour 2",
	            0, 0 },
	        { "", 16, 4 },
	        { "\033[2;1Hx \033[2;14Hy\033[1;1H", 0, 0 },
	    } },
	{ "lines into history and back", 10, 6,
	    {
	        { "1\r\n2\r\n3\r\n4\r\n5\r\n6", 10, 3 },
	        { "", 10, 6 },
	        { "X\r\n", 10, 4 },
	        { "\033[33mY\033[m", 12, 7 },
	    } },
	{ "blank lines below the cursor", 10, 6,
	    {
	        { "a\r\nb", 10, 3 },
	        { "", 10, 6 },
	        { "c\033[5;1Hd", 0, 0 },
	    } },
	{ "short lines, narrower and wider", 20, 4,
	    {
	        { "ab\r\n\033[44mcd\033[m\r\nef", 10, 4 },
	        { "", 20, 4 },
	        { "X\033[1;7HZ", 8, 4 },
	        { "", 20, 4 },
	    } },
};

TEST(vterm_compare, resizes)
{
	for (const resize_case &c : resize_cases) {
		reference ref(c.width, c.height);
		screen s;
		screen_setup(&s, c.width, c.height, 100);
		auto ictx = input_create(nullptr, nullptr, nullptr);
		for (size_t i = 0; i < c.steps.size(); i++) {
			const resize_step &step = c.steps[i];
			std::string name = std::string(c.name) + " step " + std::to_string(i);
			vterm_input_write(ref.vt, step.input, strlen(step.input));
			input_parse_screen(
			    ictx.get(), &s, nullptr, nullptr, step.input, strlen(step.input));
			expect_same(&s, ref, name);
			if (step.width == 0)
				continue;
			vterm_set_size(ref.vt, (int)step.height, (int)step.width);
			screen_resize(&s, step.width, step.height, s.alt_grid == nullptr);
			expect_same(&s, ref, name + " resized");
		}
	}
}
