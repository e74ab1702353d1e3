// Random grid contents and operations, with reflows to random widths.
// Checks the grid's invariants after each step and that a reflow keeps
// every written cell, in order.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/utf8.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		abort();
	return 0;
}

static void
check(bool ok)
{
	if (!ok)
		abort();
}

// A grid is sound when it has one line per history row plus one per visible row, scrolled stays
// within history, used never exceeds allocated (unless nothing is allocated), and no line is
// marked dead.
static void
check_grid(const grid *gd)
{
	check(gd->lines.size() == (size_t)gd->history_size + gd->height);
	check(gd->scrolled <= gd->history_size);
	for (const grid_line &gl : gd->lines) {
		check(gl.used <= gl.allocated || gl.allocated == 0);
		check(!(gl.flags & GRID_LINE_DEAD));
	}
}

// Lines are joined with no separator, so the comparison around a rewrap checks the order of the
// cells, not where the lines break.
static std::string
all_text(const grid *gd)
{
	std::string out;
	for (unsigned yy = 0; yy < gd->lines.size(); yy++)
		out += grid_cells_text(gd, 0, yy, 0xffffffffu, nullptr, false, false, false);
	return out;
}

// Once the input runs out, next returns 0, so an operation's trailing arguments can always be
// read.
struct reader {
	const unsigned char *p;
	size_t left;
	unsigned
	next()
	{
		if (left == 0)
			return 0;
		left--;
		return *p++;
	}
};

// Seven entries, matching x % 7 below; the entry starting with 'e' is built by hand.
static const char *const glyphs[] = { "a", "Z", " ", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
	"e\xcc\x81" };

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	reader r = { data, size };
	unsigned width = 1 + r.next() % 40, height = 1 + r.next() % 10;
	auto gd = grid_create(width, height, r.next() % 50);

	while (r.left > 0) {
		unsigned op = r.next() % 10;
		unsigned x = r.next(), y = r.next();
		unsigned py = gd->lines.empty() ? 0 : y % gd->lines.size();
		switch (op) {
		case 0:
		case 1: {
			grid_cell gc = grid_default_cell;
			// x picks the glyph (x % 7), the column ((x >> 3) % width) and, with bit 0x80, an RGB
			// background; x = 155 gives "Z" in column 19 % width with that background.
			const char *g = glyphs[x % 7];
			gc.data = {};
			utf8_glyph ch;
			size_t n = utf8_decode_one(g, &ch);
			if (n == 0)
				utf8_from_byte(&ch, (unsigned char)g[0]);
			// This entry is forced into one cell of three bytes and width 1, whatever the decoder
			// returned.
			if (g[0] == 'e')
				ch = {}, memcpy(ch.data, g, 3), ch.size = ch.have = 3, ch.width = 1;
			gc.data = ch;
			if (x & 0x80)
				gc.bg = colour_make_rgb(1, 2, 3);
			unsigned px = (x >> 3) % gd->width;
			grid_set_cell(gd.get(), px, py, &gc);
			// A wide glyph gets a padding cell to its right when there is room for one.
			if (gc.data.width == 2 && px + 1 < gd->width)
				grid_put_padding(gd.get(), px + 1, py);
			break;
		}
		case 2:
			// Flipping the wrapped flag at random lets rewrap see arbitrary joins of lines.
			grid_line_at(gd.get(), py)->flags ^= GRID_LINE_WRAPPED;
			break;
		case 3: {
			std::string before = all_text(gd.get());
			grid_rewrap(gd.get(), 1 + x % 50);
			check(all_text(gd.get()) == before);
			break;
		}
		case 4:
			grid_visible_scroll_region_up(gd.get(), x % gd->height, y % gd->height, 8);
			break;
		case 5:
			grid_visible_insert_lines_region(
			    gd.get(), gd->height - 1, x % gd->height, y % 5, (x & 1) ? 8 : 3);
			break;
		case 6:
			grid_visible_delete_cells(gd.get(), x % gd->width, y % gd->height,
			    1 + y % 7, colour_make_rgb(4, 5, 6));
			break;
		case 7:
			grid_visible_insert_cells(
			    gd.get(), x % gd->width, y % gd->height, 1 + y % 7, 8);
			break;
		case 8:
			grid_clear(gd.get(), x % gd->width, py, 1 + y % 20, 1, (x & 1) ? 2 : 8);
			break;
		case 9:
			if (x & 1)
				grid_visible_push_and_clear(gd.get(), 8);
			else
				grid_free_history(gd.get());
			break;
		}
		check_grid(gd.get());
		// Scroll and insert operations can grow the history, so a run stops past 20000 lines to
		// bound its time.
		if (gd->lines.size() > 20000)
			break;
	}
	return 0;
}
