// The screen writer: contexts, commands, cursor movement, line feeds,
// scrolling and modes. Cells and text, and the per-line collection of text
// runs, are screen_write_collect.cpp.
#include "emulation/screen_write.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/grid.h"
#include "emulation/screen_write_private.h"
#include "emulation/utf8.h"

// Names are indexed by tty_command_kind, so they must stay in the enum's order; the static_assert
// below checks only that the counts match.
static const char *const command_names[] = {
	"insert_chars",
	"delete_chars",
	"erase_chars",
	"insert_lines",
	"delete_lines",
	"erase_line",
	"erase_line_end",
	"erase_line_start",
	"reverse_index",
	"line_feed",
	"scroll_up",
	"scroll_down",
	"erase_screen_end",
	"erase_screen_start",
	"erase_screen",
	"fill_test",
	"cell",
	"cells",
	"clipboard",
	"raw",
	"sync_begin",
};
static_assert(std::size(command_names) == TTY_COMMAND_COUNT);

// The kind must be below TTY_COMMAND_COUNT, because it indexes the table directly.
const char *
tty_command_name(tty_command_kind kind)
{
	return command_names[kind];
}

// Creates one empty collection per visible row. write_first is the rotation offset that
// screen_write_collect_scroll advances when the whole screen scrolls, and resetting it to 0 with
// fresh entries maps row 0 back to entry 0.
void
screen_write_alloc_lines(screen *s)
{
	s->write_lines.clear();
	s->write_lines.resize(s->gd->height);
	s->write_first = 0;
}

// Releases the memory as well as the entries. The next writer start then reallocates them, because
// the size no longer matches the grid height.
void
screen_write_free_lines(screen *s)
{
	s->write_lines.clear();
	s->write_lines.shrink_to_fit();
	s->write_first = 0;
}

// Shared by the three start functions after each sets ops, arg and pane. It clears flags, the
// pending run and the scroll count. When the grid height differs from the collection's size (for
// example after a resize), it reallocates the collection, which discards anything collected.
static void
screen_write_init(screen_writer *ctx, screen *s)
{
	ctx->s = s;
	ctx->flags = 0;
	ctx->item = screen_write_item{};
	ctx->scrolled = 0;
	ctx->bg = 8;
	if (s->write_lines.size() != s->gd->height)
		screen_write_alloc_lines(s);
}

// With no ops, nothing emits commands, every option reads as on, and no one is told of cursor
// moves.
void
screen_write_start(screen_writer *ctx, screen *s)
{
	ctx->ops = nullptr;
	ctx->arg = nullptr;
	ctx->pane = false;
	screen_write_init(ctx, s);
	EMULATION_LOG("%s: size %ux%u, no pane", __func__, s->gd->width, s->gd->height);
}

void
screen_write_start_pane(screen_writer *ctx, screen *s, const screen_write_ops *ops, void *arg)
{
	ctx->ops = ops;
	ctx->arg = arg;
	ctx->pane = true;
	screen_write_init(ctx, s);
	EMULATION_LOG("%s: size %ux%u, pane", __func__, s->gd->width, s->gd->height);
}

// Delivers commands like a pane writer, but with pane false, so the sync-begin argument also
// carries 0x10.
void
screen_write_start_callback(screen_writer *ctx, screen *s, const screen_write_ops *ops, void *arg)
{
	ctx->ops = ops;
	ctx->arg = arg;
	ctx->pane = false;
	screen_write_init(ctx, s);
	EMULATION_LOG("%s: size %ux%u, with callback", __func__, s->gd->width, s->gd->height);
}

// The pending run is ended first so its text reaches the grid and the line's items. Only then does
// the flush send the scroll count and every collected line.
void
screen_write_stop(screen_writer *ctx)
{
	screen_write_collect_end(ctx);
	screen_write_collect_flush(ctx, false, __func__);
}

bool
screen_write_option_on(screen_writer *ctx, screen_write_option option)
{
	if (ctx->ops == nullptr || ctx->ops->option == nullptr)
		return true;
	return ctx->ops->option(ctx->arg, option);
}

void
screen_write_redraw(screen_writer *ctx)
{
	if (ctx->ops != nullptr && ctx->ops->redraw != nullptr)
		ctx->ops->redraw(ctx->arg);
}

// Takes the cursor and region from the screen as they are now. A caller that wants a command at
// another column therefore sets cursor_x before calling and restores it afterwards, as the flush
// does. It runs even without a sink, so callers can build unconditionally.
void
screen_write_build_command(screen_writer *ctx, tty_command *ttyctx, bool sync)
{
	screen *s = ctx->s;
	*ttyctx = tty_command{};
	ttyctx->s = s;
	ttyctx->width = s->gd->width;
	ttyctx->height = s->gd->height;
	ttyctx->cursor_col = s->cursor_x;
	ttyctx->cursor_row = s->cursor_y;
	ttyctx->saved_top = s->region_top;
	ttyctx->saved_bottom = s->region_bottom;
	ttyctx->defaults = grid_default_cell;
	if (ctx->ops != nullptr && ctx->ops->init != nullptr) {
		ctx->ops->init(ctx->arg, ttyctx);
		// The palette from init replaces a default colour of 8 in fg and bg, so receivers get the
		// pane's own defaults.
		if (ttyctx->palette != nullptr) {
			if (ttyctx->defaults.fg == 8)
				ttyctx->defaults.fg = ttyctx->palette->fg;
			if (ttyctx->defaults.bg == 8)
				ttyctx->defaults.bg = ttyctx->palette->bg;
		}
	}
	// A single TTY_SYNC_BEGIN precedes the first command with a sink. SCREEN_WRITE_SYNC is not
	// cleared again in this file, so later builds skip it.
	if (!(ctx->flags & SCREEN_WRITE_SYNC) && screen_write_has_sink(ctx)) {
		tty_command begin = *ttyctx;
		// The low bit is the caller's sync argument, and a non-pane writer adds 0x10. For example,
		// pane false with sync true gives 0x11.
		begin.count = ctx->pane ? (unsigned)sync : 0x10u | (unsigned)sync;
		ctx->ops->command(ctx->arg, TTY_SYNC_BEGIN, &begin);
		ctx->flags |= SCREEN_WRITE_SYNC;
	}
}

void
screen_write_emit(screen_writer *ctx, tty_command_kind kind, tty_command *ttyctx)
{
	if (screen_write_has_sink(ctx))
		ctx->ops->command(ctx->arg, kind, ttyctx);
}

// A value of -1 leaves that coordinate unchanged. cx equal to the width is kept as a pending wrap,
// and anything larger becomes the last column. A move with a -1 still notifies cursor_moved even
// if nothing changed.
void
screen_write_place_cursor(screen_writer *ctx, int cx, int cy)
{
	screen *s = ctx->s;
	if (cx != -1 && cy != -1 && (unsigned)cx == s->cursor_x && (unsigned)cy == s->cursor_y)
		return;
	if (cx != -1) {
		if ((unsigned)cx > s->gd->width)
			cx = (int)s->gd->width - 1;
		s->cursor_x = (unsigned)cx;
	}
	if (cy != -1) {
		if ((unsigned)cy > s->gd->height - 1)
			cy = (int)s->gd->height - 1;
		s->cursor_y = (unsigned)cy;
	}
	if (ctx->ops != nullptr && ctx->ops->cursor_moved != nullptr)
		ctx->ops->cursor_moved(ctx->arg);
}

// Stops at the region's top when starting at or below it, and at row 0 otherwise. For example,
// with region 5–20, row 7 and n 10, the cursor lands on row 5. A pending wrap column becomes the
// last column.
void
screen_write_move_up(screen_writer *ctx, unsigned n)
{
	screen *s = ctx->s;
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	if (n == 0)
		n = 1;
	if (cy < s->region_top) {
		if (n > cy)
			n = cy;
	} else if (n > cy - s->region_top)
		n = cy - s->region_top;
	if (cx == s->gd->width)
		cx--;
	screen_write_place_cursor(ctx, (int)cx, (int)(cy - n));
}

void
screen_write_move_down(screen_writer *ctx, unsigned n)
{
	screen *s = ctx->s;
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	if (n == 0)
		n = 1;
	// Mirrors move_up. When no rows remain and there is no pending wrap, nothing happens; a
	// pending wrap still moves back to the last column.
	if (cy > s->region_bottom) {
		if (n > s->gd->height - 1 - cy)
			n = s->gd->height - 1 - cy;
	} else if (n > s->region_bottom - cy)
		n = s->region_bottom - cy;
	if (cx == s->gd->width)
		cx--;
	else if (n == 0)
		return;
	screen_write_place_cursor(ctx, (int)cx, (int)(cy + n));
}

void
screen_write_move_right(screen_writer *ctx, unsigned n)
{
	screen *s = ctx->s;
	if (n == 0)
		n = 1;
	unsigned last = s->gd->width - 1;
	if (s->cursor_x > last) {
		// From a pending wrap to the last column: the wrap is off.
		screen_write_place_cursor(ctx, (int)last, -1);
		return;
	}
	// For example, with width 80, column 75 and n 10, n becomes 4 and the cursor lands on column
	// 79.
	if (s->cursor_x >= last)
		n = 0;
	else if (n > last - s->cursor_x)
		n = last - s->cursor_x;
	if (n == 0)
		return;
	screen_write_place_cursor(ctx, (int)(s->cursor_x + n), (int)s->cursor_y);
}

void
screen_write_move_left(screen_writer *ctx, unsigned n)
{
	screen *s = ctx->s;
	if (n == 0)
		n = 1;
	// A pending wrap counts from the last column.
	unsigned cx = std::min(s->cursor_x, s->gd->width - 1);
	if (n > cx)
		n = cx;
	// For example, a pending wrap at 80 on width 80 with n 3 starts from 79 and lands on 76.
	screen_write_place_cursor(ctx, (int)(cx - n), (int)s->cursor_y);
}

void
screen_write_cursormove(screen_writer *ctx, int px, int py, bool origin)
{
	screen *s = ctx->s;
	// In origin mode py counts from region_top and is capped at region_bottom. With region 2–10,
	// py 3 becomes 5 and py 20 becomes 10.
	if (origin && py != -1 && (s->mode & MODE_ORIGIN)) {
		if ((unsigned)py > s->region_bottom - s->region_top)
			py = (int)s->region_bottom;
		else
			py += (int)s->region_top;
	}
	// Any absolute move ends a pending wrap.
	if (px == -1 ? s->cursor_x > s->gd->width - 1 : (unsigned)px > s->gd->width - 1)
		px = (int)s->gd->width - 1;
	if (py != -1 && (unsigned)py > s->gd->height - 1)
		py = (int)s->gd->height - 1;
	EMULATION_LOG("%s: from %u,%u to %d,%d", __func__, s->cursor_x, s->cursor_y, px, py);
	screen_write_place_cursor(ctx, px, py);
}

void
screen_write_return(screen_writer *ctx)
{
	screen_write_place_cursor(ctx, 0, -1);
}

void
screen_write_step_back(screen_writer *ctx)
{
	screen *s = ctx->s;
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	if (cx >= s->gd->width) {
		// A pending wrap is the last column still: one back is the
		// column before it.
		cx = s->gd->width > 1 ? s->gd->width - 2 : 0;
	} else if (cx == 0) {
		// At column 0, the cursor goes to the end of the row above only when that row is marked
		// wrapped; otherwise it stays. history_size + cy - 1 is the absolute index of that row.
		if (cy == 0)
			return;
		const grid_line *gl = grid_peek_line(s->gd.get(), s->gd->history_size + cy - 1);
		if (gl != nullptr && (gl->flags & GRID_LINE_WRAPPED)) {
			cy--;
			cx = s->gd->width - 1;
		}
	} else
		cx--;
	screen_write_place_cursor(ctx, (int)cx, (int)cy);
}

// Lines scrolled are counted with their background: a different one flushes
// the count first.
static void
screen_write_take_bg(screen_writer *ctx, int bg)
{
	if (bg != ctx->bg) {
		// only_scroll is true, so only the pending scroll-up is sent, with the old background;
		// collected text stays.
		screen_write_collect_flush(ctx, true, "screen_write_linefeed");
		ctx->bg = bg;
	}
}

// A scroll count: 0 means 1, at most the region's height.
static unsigned
region_count(const screen *s, unsigned n)
{
	// For example, region 3–7 is 5 rows high, so n 9 becomes 5.
	unsigned region = s->region_bottom - s->region_top + 1;
	if (n == 0)
		n = 1;
	return n > region ? region : n;
}

void
screen_write_linefeed(screen_writer *ctx, bool wrapped, int bg)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	// Marks the current row as continuing onto the next, which step_back relies on.
	if (wrapped)
		grid_visible_line(gd, s->cursor_y)->flags |= GRID_LINE_WRAPPED;
	EMULATION_LOG("%s: at %u,%u (region %u-%u)", __func__, s->cursor_x, s->cursor_y,
	    s->region_top, s->region_bottom);

	screen_write_take_bg(ctx, bg);
	// The grid scrolls now, but the terminals get only a count in scrolled. A later flush sends it
	// as one TTY_SCROLL_UP. On the last row below the region, nothing moves.
	if (s->cursor_y == s->region_bottom) {
		grid_visible_scroll_region_up(gd, s->region_top, s->region_bottom, bg);
		screen_write_collect_scroll(ctx, bg);
		ctx->scrolled++;
	} else if (s->cursor_y < gd->height - 1)
		screen_write_place_cursor(ctx, -1, (int)s->cursor_y + 1);
}

void
screen_write_scrollup(screen_writer *ctx, unsigned n, int bg)
{
	screen *s = ctx->s;
	n = region_count(s, n);
	screen_write_take_bg(ctx, bg);
	// Scrolls regardless of the cursor's row, adding n to the same count that linefeed uses.
	for (unsigned i = 0; i < n; i++) {
		grid_visible_scroll_region_up(s->gd.get(), s->region_top, s->region_bottom, bg);
		screen_write_collect_scroll(ctx, bg);
	}
	ctx->scrolled += n;
}

void
screen_write_scrolldown(screen_writer *ctx, unsigned n, int bg)
{
	screen *s = ctx->s;
	n = region_count(s, n);
	// Collected text is drawn before the lines move under it.
	screen_write_collect_flush(ctx, false, __func__);
	for (unsigned i = 0; i < n; i++)
		grid_visible_scroll_region_down(s->gd.get(), s->region_top, s->region_bottom, bg);
	tty_command ttyctx;
	// Unlike scrolling up, this is emitted at once rather than counted.
	screen_write_build_command(ctx, &ttyctx, true);
	ttyctx.count = n;
	ttyctx.bg = bg;
	screen_write_emit(ctx, TTY_SCROLL_DOWN, &ttyctx);
}

void
screen_write_reverseindex(screen_writer *ctx, int bg)
{
	screen *s = ctx->s;
	// Only at the region's top does the content move. Elsewhere the cursor steps up, staying put
	// at row 0.
	if (s->cursor_y == s->region_top) {
		screen_write_collect_flush(ctx, false, __func__);
		grid_visible_scroll_region_down(s->gd.get(), s->region_top, s->region_bottom, bg);
		tty_command ttyctx;
		screen_write_build_command(ctx, &ttyctx, true);
		ttyctx.bg = bg;
		screen_write_emit(ctx, TTY_REVERSE_INDEX, &ttyctx);
	} else if (s->cursor_y > 0)
		screen_write_place_cursor(ctx, -1, (int)s->cursor_y - 1);
}

void
screen_write_scrollregion(screen_writer *ctx, unsigned top, unsigned bottom)
{
	screen *s = ctx->s;
	unsigned last = s->gd->height - 1;
	if (top > last)
		top = last;
	if (bottom > last)
		bottom = last;
	// After clamping, an empty or inverted region is ignored, and region and cursor are left as
	// they were.
	if (top >= bottom)
		return;
	// Flushed under the old region, so a pending scroll count is capped by, and sent with, the
	// region it happened in.
	screen_write_collect_flush(ctx, false, __func__);
	s->region_top = top;
	s->region_bottom = bottom;
	// Home, which is the region's top in origin mode.
	screen_write_place_cursor(ctx, 0, (s->mode & MODE_ORIGIN) ? (int)top : 0);
}

void
screen_write_mode_set(screen_writer *ctx, int mode)
{
	// Only the mode bits change; no command is emitted, and the bits affect later writes.
	ctx->s->mode |= mode;
	EMULATION_LOG("%s: %s", __func__, screen_modes_text(mode));
}

void
screen_write_mode_clear(screen_writer *ctx, int mode)
{
	ctx->s->mode &= ~mode;
	EMULATION_LOG("%s: %s", __func__, screen_modes_text(mode));
}
