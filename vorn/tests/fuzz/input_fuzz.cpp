// Arbitrary bytes into a screen of random size, in random pieces, with
// random resizes between them, either through a pane's writer that builds
// every terminal command, or side by side through a writer with a command
// sink and one without (whose printable text takes the direct way to the
// grid, and whose common SGR forms are read straight from the bytes). Checks
// the screen's invariants after each piece, and that the two side by side
// hold the same cells, cursor and drawing attributes.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		abort();
	return 0;
}

static void
check_at(bool ok, int line)
{
	if (!ok) {
		fprintf(stderr, "check failed at line %d\n", line);
		abort();
	}
}
#define check(x) check_at((x), __LINE__)

static size_t commands;

static void
count_command(void *, tty_command_kind kind, tty_command *ctx)
{
	check(kind < TTY_COMMAND_COUNT);
	if (kind == TTY_CELLS)
		check(ctx->payload != nullptr && ctx->cursor_col + ctx->count <= ctx->width);
	commands++;
}

static bool
option_on(void *, screen_write_option)
{
	return true;
}

static const screen_write_ops write_ops = {
	.init = nullptr,
	.command = count_command,
	.redraw = nullptr,
	.option = option_on,
	.cursor_moved = nullptr,
};

static void
reply(void *, const char *, size_t)
{}

static bool
allow(void *, input_option)
{
	return true;
}

static const input_ops pane_ops = {
	.reply = reply,
	.bell = nullptr,
	.title_changed = nullptr,
	.path_changed = nullptr,
	.rename = nullptr,
	.option = allow,
	.style_changed = nullptr,
	.default_colour = nullptr,
	.focused = nullptr,
	.clipboard_set = nullptr,
	.clipboard_get = nullptr,
	.timer = nullptr,
};

static void
check_screen(const screen *s)
{
	const grid *gd = s->gd.get();
	check(gd->width >= 1 && gd->height >= 1);
	check(gd->lines.size() == (size_t)gd->history_size + gd->height);
	check(s->cursor_x <= gd->width && s->cursor_y < gd->height);
	check(s->region_top <= s->region_bottom && s->region_bottom < gd->height);
	check(s->tabs.size() == gd->width);
	// Shrinking the screen may push lines past the limit until the next
	// scroll trims them; without a limit nothing is kept.
	check(gd->history_size <= gd->history_limit + 200);
	for (const screen_keyboard &kb : s->keyboard) {
		check(kb.top < SCREEN_KEYBOARD_DEPTH);
		for (uint8_t flags : kb.entries)
			check((flags & ~KEYBOARD_FLAGS_ALL) == 0);
	}
}

static void
check_same(const screen *a, const screen *b)
{
	check(grid_equal(a->gd.get(), b->gd.get()) == 0);
	check(a->cursor_x == b->cursor_x && a->cursor_y == b->cursor_y);
	check(a->mode == b->mode);
	check(screen_keyboard_flags(a) == screen_keyboard_flags(b));
	for (size_t y = 0; y < a->gd->lines.size(); y++)
		check((a->gd->lines[y].flags & GRID_LINE_WRAPPED) ==
		    (b->gd->lines[y].flags & GRID_LINE_WRAPPED));
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size < 4)
		return 0;
	emulation_global.set_clipboard = 2;
	unsigned width = 1 + data[0] % 100, height = 1 + data[1] % 40;
	unsigned history = data[2] % 3 == 0 ? 0 : data[2] * 4;
	bool sink = data[3] & 1;
	data += 4;
	size -= 4;

	screen s, bare;
	screen_setup(&s, width, height, history);
	screen_setup(&bare, width, height, history);
	pane_palette palette, bare_palette;
	auto ictx = input_create(&pane_ops, nullptr, &palette);
	auto bare_ictx = input_create(&pane_ops, nullptr, &bare_palette);

	// Pieces are separated by 0xfe 0xfd; the byte after a separator
	// resizes the screen.
	size_t start = 0;
	for (size_t i = 0; i <= size; i++) {
		bool at_end = i == size;
		if (!at_end && !(i + 2 < size && data[i] == 0xfe && data[i + 1] == 0xfd))
			continue;
		const char *piece = (const char *)data + start;
		size_t len = i - start;
		if (sink)
			input_parse_buffer(ictx.get(), &s, &write_ops, nullptr, piece, len);
		else {
			input_parse_screen(ictx.get(), &s, &write_ops, nullptr, piece, len);
			input_parse_screen(bare_ictx.get(), &bare, nullptr, nullptr, piece, len);
			check_same(&s, &bare);
			// The bare one reads common SGR forms its own way.
			const input_cell *a = input_drawing_cell(ictx.get());
			const input_cell *b = input_drawing_cell(bare_ictx.get());
			check(grid_cell_same(&a->cell, &b->cell) && a->set == b->set &&
			    a->single == b->single &&
			    std::equal(std::begin(a->charsets), std::end(a->charsets),
			        std::begin(b->charsets)));
		}
		check_screen(&s);
		if (at_end)
			break;
		unsigned char r = data[i + 2];
		screen_resize(&s, 1 + r % 90, 1 + (r * 7) % 37, r & 1);
		if (!sink)
			screen_resize(&bare, 1 + r % 90, 1 + (r * 7) % 37, r & 1);
		check_screen(&s);
		start = i + 3;
		i += 2;
	}
	if (input_pending_bytes(ictx.get()).size() > 0)
		input_timer_expired(ictx.get());
	return 0;
}
