// Random styled text drawn at random positions and widths of a line: the
// drawing stays inside its columns, leaves the cursor where it was, reports
// ranges inside the space it had, and never writes past the screen.
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "format/format.h"
#include "format/format_draw.h"
#include "model/style.h"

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

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size < 3)
		return 0;
	// The first bytes choose the line's width, where the drawing starts and
	// how many columns it may use; the rest is the text.
	unsigned width = 1 + data[0] % 120;
	unsigned x = data[1] % width;
	unsigned available = data[2] % (width - x + 1);
	std::string_view text((const char *)data + 3, size - 3);

	screen s;
	screen_setup(&s, width, 2, 0);
	screen_writer w;
	screen_write_start(&w, &s);
	grid_cell mark = grid_default_cell;
	utf8_from_byte(&mark.data, '~');
	for (unsigned i = 0; i < width * 2; i++)
		screen_write_cell(&w, &mark);
	screen_write_cursormove(&w, (int)x, 0, false);

	grid_cell base = grid_default_cell;
	base.fg = 3;
	std::vector<style_range> ranges;
	format_draw(&w, &base, available, text, &ranges, (data[0] & 0x80) != 0);
	check(s.cursor_x == x && s.cursor_y == 0);
	for (const style_range &r : ranges)
		check(r.start < r.end && r.end <= available);

	// Outside the drawing's columns and on the other line nothing changed.
	for (unsigned i = 0; i < width; i++) {
		grid_cell gc;
		if (i < x || i >= x + available) {
			grid_get_cell(s.gd.get(), i, 0, &gc);
			check(gc.data.size == 1 && gc.data.data[0] == '~');
		}
		grid_get_cell(s.gd.get(), i, 1, &gc);
		check(gc.data.size == 1 && gc.data.data[0] == '~');
	}
	screen_write_stop(&w);
	screen_release(&s);

	// Trimmed text keeps within the limit.
	unsigned limit = data[2];
	check(format_display_width(format_keep_left(text, limit)) <= limit);
	if (format_display_width(text) > limit)
		check(format_display_width(format_keep_right(text, limit)) <= limit);
	return 0;
}
