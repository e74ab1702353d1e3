// The same bytes through our parser and through libvterm (an independent
// terminal emulator library); the screens, cursors and attributes must
// agree. Cases where the two knowingly differ are left out:
// - CSI s and CSI u save and restore the cursor here; libvterm ignores them.
// - A narrow character written over the right half of a wide one blanks
//   the left half here; libvterm leaves the wide character in place.
// - The line-drawing set is kept as ASCII with the charset attribute (the
//   terminal layer draws it); libvterm stores the Unicode box characters.
// - A pending wrap is the cursor one past the last column here; libvterm
//   keeps the cursor in the last column with a flag.
#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "emulation/colour.h"
#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"

namespace {

struct reference {
	VTerm *vt;
	VTermScreen *vs;
	reference(unsigned width, unsigned height)
	{
		vt = vterm_new((int)height, (int)width);
		vterm_set_utf8(vt, 1);
		vs = vterm_obtain_screen(vt);
		vterm_screen_enable_altscreen(vs, 1);
		vterm_screen_reset(vs, 1);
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
		if (cell.chars[0] == (uint32_t)-1)
			continue;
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
			out += "#" + std::to_string(c->rgb.red) + "," + std::to_string(c->rgb.green) +
			    "," + std::to_string(c->rgb.blue);
	}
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
	{ "cursor movement", 20, 6, "\033[3;5Hab\033[2Ac\033[4Cd\033[Be\033[10Df\033[5;1Hg\033[Gh\033[3dI" },
	{ "origin and margins", 10, 6, "\033[2;4r\033[?6h\033[HA\033[9;9HB\033[?6l\033[HC\r\n\n\n\nD\r\nE\r\nF" },
	{ "erase display", 6, 4, "aaaaaa\r\nbbbbbb\r\ncccccc\r\ndddddd\033[2;3H\033[J\033[1;4H\033[1J" },
	{ "erase line", 6, 3, "aaaaaa\r\nbbbbbb\r\ncccccc\033[1;3H\033[K\033[2;3H\033[1K\033[3;3H\033[2K" },
	{ "insert and delete characters", 8, 2, "abcdefgh\033[1;3H\033[2@\033[1;6H\033[3P\033[2;1Hxyz\033[2;2H\033[X" },
	{ "insert and delete lines", 4, 5, "a\r\nb\r\nc\r\nd\r\ne\033[2;1H\033[2L\033[4;1H\033[M" },
	{ "lines in a region", 4, 6, "1\r\n2\r\n3\r\n4\r\n5\r\n6\033[2;5r\033[3;1H\033[L\033[5;1H\033[2M" },
	{ "scroll up and down", 4, 5, "1\r\n2\r\n3\r\n4\r\n5\033[2S\033[T" },
	{ "reverse index", 4, 4, "1\r\n2\r\n3\033[1;1H\033M\033Mx" },
	{ "tabs", 30, 2, "a\tb\tc\033[3g\033[1;4H\033H\r\td\033[2;20H\033[Ze" },
	{ "save and restore", 10, 3, "\033[2;3H\0337\033[1;1Hx\0338y" },
	{ "insert mode", 8, 2, "abcdef\033[1;3H\033[4hXY\033[4lZ" },
	{ "no autowrap", 5, 2, "\033[?7labcdefgh" },
	{ "wide characters", 6, 3, "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad ab\xe4\xb8\xad" },
	{ "combining", 6, 2, "e\xcc\x81\xc3\xa9" "a\xcc\x88\xcc\xb2" },
	{ "accents and emoji", 10, 2, "caf\xc3\xa9 \xf0\x9f\x98\x80!" },
	{ "alternate screen", 10, 3, "main\r\nline\033[?1049h\033[Halt\033[?1049lX" },
	{ "alignment", 4, 3, "\033#8\033[2;2HX" },
	{ "cr lf bs", 6, 3, "abc\b\bX\r\nY\bZ\n\rW" },
	{ "sgr", 12, 2, "\033[1mb\033[3mi\033[4mu\033[7mr\033[9ms\033[0m-\033[31;42mc\033[95;104md\033[38;5;200;48;5;17me\033[38;2;1;2;3mf\033[4:3mg\033[21mh\033[m" },
	{ "sgr resets", 12, 2, "\033[1;4;7;31mx\033[22;24;27;39my\033[1m\033[mz" },
	{ "erase with colour", 6, 3, "abcdef\033[44m\033[1;3H\033[K\033[2;1H\033[2K" },
	{ "reset", 6, 2, "abc\033[31m\033cx" },
	{ "stray controls", 6, 2, "a\001\002\003b\x7f" "c\033[99Xd" },
};

TEST(vterm_compare, screens)
{
	for (const compare_case &c : compare_cases) {
		reference ref(c.width, c.height);
		vterm_input_write(ref.vt, c.input, strlen(c.input));

		screen s;
		screen_setup(&s, c.width, c.height, 100);
		auto ictx = input_create(nullptr, nullptr, nullptr);
		input_parse_screen(ictx.get(), &s, nullptr, nullptr, c.input, strlen(c.input));

		for (unsigned y = 0; y < c.height; y++) {
			std::string ours = grid_cells_text(s.gd.get(), 0, s.gd->history_size + y,
			    c.width, nullptr, false, false, true);
			EXPECT_EQ(ours, reference_row(ref, c.width, y)) << c.name << " row " << y;
			for (unsigned x = 0; x < c.width; x++) {
				EXPECT_EQ(our_look(&s, x, y), reference_look(ref, x, y))
				    << c.name << " cell " << x << "," << y;
			}
		}
		VTermPos pos;
		vterm_state_get_cursorpos(vterm_obtain_state(ref.vt), &pos);
		// libvterm keeps a pending wrap as a flag on the last column.
		unsigned cx = std::min(s.cursor_x, c.width - 1);
		EXPECT_EQ(cx, (unsigned)pos.col) << c.name;
		EXPECT_EQ(s.cursor_y, (unsigned)pos.row) << c.name;
	}
}
