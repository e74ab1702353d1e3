// The screen writer's editing operations: inserting, deleting and erasing
// characters and lines, clearing, resets, the alternate screen and data
// passed through to the outer terminals.
#include <algorithm>
#include <cstring>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/grid.h"
#include "emulation/screen_write_private.h"

static void
send(screen_writer *ctx, tty_command_kind kind, unsigned count, int bg, bool sync)
{
	if (!screen_write_has_sink(ctx))
		return;
	tty_command ttyctx;
	screen_write_build_command(ctx, &ttyctx, sync);
	ttyctx.count = count;
	ttyctx.bg = bg;
	screen_write_emit(ctx, kind, &ttyctx);
}

// Editing at a pending wrap acts on the last column, where the cursor
// stays, and the wrap no longer happens.
static void
end_pending_wrap(screen_writer *ctx)
{
	screen *s = ctx->s;
	if (s->cursor_x > s->gd->width - 1)
		screen_write_place_cursor(ctx, (int)s->gd->width - 1, -1);
}

// The count of a character operation at the cursor, 0 when there is none.
static unsigned
character_count(screen_writer *ctx, unsigned n)
{
	screen *s = ctx->s;
	unsigned sx = s->gd->width;
	if (n == 0)
		n = 1;
	end_pending_wrap(ctx);
	if (s->cursor_x > sx - 1)
		return 0;
	if (n > sx - s->cursor_x)
		n = sx - s->cursor_x;
	return n;
}

// A wide character is split when its second half is at the cursor, when an
// insertion pushes it partly off the right edge, or when a deletion takes
// its first half. The grid clears what is left of it, where terminals keep
// half a character, clear it or move it, each in their own way.
bool
screen_write_edit_splits_wide(const screen *s, unsigned n, bool insert)
{
	const grid *gd = s->gd.get();
	unsigned py = gd->history_size + s->cursor_y, x = s->cursor_x, width = gd->width;
	if (x >= width || n == 0)
		return false;
	auto splits = [gd, py](unsigned px, unsigned nx) {
		unsigned wx = px, wn = nx;
		grid_widen_span(gd, py, &wx, &wn);
		return wx != px || wn != nx;
	};
	n = std::min(n, width - x);
	if (!insert)
		return splits(x, n);
	unsigned wx = x, wn = 1;
	grid_widen_span(gd, py, &wx, &wn);
	return wx != x || (n < width - x && splits(width - n, n));
}

// Inserts or deletes n cells at the cursor; a split wide character makes
// the terminals draw the pane from the grid instead.
static void
edit_characters(screen_writer *ctx, unsigned n, int bg, bool insert)
{
	screen *s = ctx->s;
	if ((n = character_count(ctx, n)) == 0)
		return;
	// Collected text is drawn before the cells move under it.
	screen_write_collect_flush(
	    ctx, false, insert ? "screen_write_insertcharacter" : "screen_write_deletecharacter");
	bool split = screen_write_edit_splits_wide(s, n, insert);
	if (insert)
		grid_visible_insert_cells(s->gd.get(), s->cursor_x, s->cursor_y, n, bg);
	else
		grid_visible_delete_cells(s->gd.get(), s->cursor_x, s->cursor_y, n, bg);
	if (split)
		screen_write_redraw(ctx);
	else
		send(ctx, insert ? TTY_INSERT_CHARS : TTY_DELETE_CHARS, n, bg, false);
}

void
screen_write_insertcharacter(screen_writer *ctx, unsigned n, int bg)
{
	edit_characters(ctx, n, bg, true);
}

void
screen_write_deletecharacter(screen_writer *ctx, unsigned n, int bg)
{
	edit_characters(ctx, n, bg, false);
}

void
screen_write_clearcharacter(screen_writer *ctx, unsigned n, int bg)
{
	screen *s = ctx->s;
	if ((n = character_count(ctx, n)) == 0)
		return;
	grid *gd = s->gd.get();
	unsigned px = s->cursor_x, nx = n;
	grid_widen_span(gd, gd->history_size + s->cursor_y, &px, &nx);
	grid_visible_clear(gd, px, s->cursor_y, nx, 1, bg);
	screen_write_collect_flush(ctx, false, __func__);
	if (px == s->cursor_x && nx == n)
		send(ctx, TTY_ERASE_CHARS, n, bg, false);
	else // a wide character cut at either end goes whole
		screen_write_collect_insert_clear(ctx, s->cursor_y, px, nx, bg);
}

static void
insert_or_delete_lines(screen_writer *ctx, unsigned n, int bg, bool insert)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	unsigned cy = s->cursor_y;
	if (n == 0)
		n = 1;
	// Collected text is drawn before the lines move under it.
	screen_write_collect_flush(
	    ctx, false, insert ? "screen_write_insertline" : "screen_write_deleteline");
	if (cy < s->region_top || cy > s->region_bottom) {
		if (n > gd->height - cy)
			n = gd->height - cy;
		if (insert)
			grid_visible_insert_lines(gd, cy, n, bg);
		else
			grid_visible_delete_lines(gd, cy, n, bg);
	} else {
		if (n > s->region_bottom - cy + 1)
			n = s->region_bottom - cy + 1;
		if (insert)
			grid_visible_insert_lines_region(gd, s->region_bottom, cy, n, bg);
		else
			grid_visible_delete_lines_region(gd, s->region_bottom, cy, n, bg);
	}
	send(ctx, insert ? TTY_INSERT_LINES : TTY_DELETE_LINES, n, bg, true);
}

void
screen_write_insertline(screen_writer *ctx, unsigned n, int bg)
{
	insert_or_delete_lines(ctx, n, bg, true);
}

void
screen_write_deleteline(screen_writer *ctx, unsigned n, int bg)
{
	insert_or_delete_lines(ctx, n, bg, false);
}

void
screen_write_erase_line(screen_writer *ctx, int bg)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	end_pending_wrap(ctx);
	const grid_line *gl = grid_peek_line(gd, gd->history_size + s->cursor_y);
	if (gl->allocated == 0 && COLOUR_IS_DEFAULT(bg))
		return;
	grid_visible_clear(gd, 0, s->cursor_y, gd->width, 1, bg);
	screen_write_collect_clear(ctx, s->cursor_y, 1);
	screen_write_collect_insert_clear(ctx, s->cursor_y, 0, gd->width, bg);
}

void
screen_write_erase_line_end(screen_writer *ctx, int bg)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	end_pending_wrap(ctx);
	unsigned cx = s->cursor_x, sx = gd->width;
	if (cx == 0) {
		screen_write_erase_line(ctx, bg);
		return;
	}
	const grid_line *gl = grid_peek_line(gd, gd->history_size + s->cursor_y);
	if (cx > sx - 1 || (COLOUR_IS_DEFAULT(bg) && cx >= gl->allocated))
		return;
	unsigned nx = sx - cx;
	grid_widen_span(gd, gd->history_size + s->cursor_y, &cx, &nx);
	grid_visible_clear(gd, cx, s->cursor_y, nx, 1, bg);
	screen_write_collect_insert_clear(ctx, s->cursor_y, cx, nx, bg);
}

void
screen_write_erase_line_start(screen_writer *ctx, int bg)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	end_pending_wrap(ctx);
	unsigned cx = s->cursor_x;
	if (cx >= gd->width - 1) {
		screen_write_erase_line(ctx, bg);
		return;
	}
	unsigned px = 0, nx = cx + 1;
	grid_widen_span(gd, gd->history_size + s->cursor_y, &px, &nx);
	grid_visible_clear(gd, 0, s->cursor_y, nx, 1, bg);
	screen_write_collect_insert_clear(ctx, s->cursor_y, 0, nx, bg);
}

static bool
push_on_clear(screen_writer *ctx)
{
	return (ctx->s->gd->flags & GRID_HISTORY) && ctx->pane &&
	    screen_write_option_on(ctx, SCREEN_WRITE_SCROLL_ON_CLEAR);
}

void
screen_write_clearendofscreen(screen_writer *ctx, int bg)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	end_pending_wrap(ctx);
	unsigned sx = gd->width, sy = gd->height, cx = s->cursor_x, cy = s->cursor_y;
	// The terminal's erase starts at the cursor: a wide character under
	// it loses its first column by an erase of its own.
	unsigned wx = cx, wn = cx < sx ? sx - cx : 0;
	if (wn != 0)
		grid_widen_span(gd, gd->history_size + cy, &wx, &wn);

	if (cx == 0 && cy == 0 && push_on_clear(ctx))
		grid_visible_push_and_clear(gd, bg);
	else if (cx == 0)
		grid_visible_clear(gd, 0, cy, sx, sy - cy, bg);
	else {
		if (cx < sx)
			grid_visible_clear(gd, cx, cy, sx - cx, 1, bg);
		grid_visible_clear(gd, 0, cy + 1, sx, sy - cy - 1, bg);
	}
	screen_write_collect_clear(ctx, cy + 1, sy - cy - 1);
	screen_write_collect_flush(ctx, false, __func__);
	send(ctx, TTY_ERASE_SCREEN_END, 0, bg, true);
	if (wx < cx)
		screen_write_collect_insert_clear(ctx, cy, wx, cx - wx, bg);
}

void
screen_write_clearstartofscreen(screen_writer *ctx, int bg)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	end_pending_wrap(ctx);
	unsigned sx = gd->width, cx = s->cursor_x, cy = s->cursor_y;

	unsigned wx = 0, wn = cx + 1 > sx ? sx : cx + 1, upto = wn;
	grid_widen_span(gd, gd->history_size + cy, &wx, &wn);
	if (cy > 0)
		grid_visible_clear(gd, 0, 0, sx, cy, bg);
	grid_visible_clear(gd, 0, cy, wn, 1, bg);
	screen_write_collect_clear(ctx, 0, cy);
	screen_write_collect_flush(ctx, false, __func__);
	send(ctx, TTY_ERASE_SCREEN_START, 0, bg, true);
	// The terminal's erase ends at the cursor: the rest of a wide
	// character under it goes by an erase of its own.
	if (wn > upto)
		screen_write_collect_insert_clear(ctx, cy, upto, wn - upto, bg);
}

void
screen_write_erase_screen(screen_writer *ctx, int bg)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	if (push_on_clear(ctx))
		grid_visible_push_and_clear(gd, bg);
	else
		grid_visible_clear(gd, 0, 0, gd->width, gd->height, bg);
	screen_write_collect_clear(ctx, 0, gd->height);
	// Counted scrolls would only move blank lines now.
	ctx->scrolled = 0;
	ctx->bg = 8;
	send(ctx, TTY_ERASE_SCREEN, 0, bg, true);
}

void
screen_write_erase_history(screen_writer *ctx)
{
	grid_free_history(ctx->s->gd.get());
}

void
screen_write_fill_test(screen_writer *ctx)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	grid_cell gc = grid_default_cell;
	utf8_from_byte(&gc.data, 'E');
	for (unsigned yy = 0; yy < gd->height; yy++) {
		for (unsigned xx = 0; xx < gd->width; xx++)
			grid_visible_set_cell(gd, xx, yy, &gc);
	}
	screen_write_place_cursor(ctx, 0, 0);
	s->region_top = 0;
	s->region_bottom = gd->height - 1;
	screen_write_collect_clear(ctx, 0, gd->height);
	ctx->scrolled = 0;
	send(ctx, TTY_FILL_TEST, 0, 8, true);
}

void
screen_write_full_reset(screen_writer *ctx)
{
	screen *s = ctx->s;
	screen_default_tabs(s);
	s->region_top = 0;
	s->region_bottom = s->gd->height - 1;
	s->mode = MODE_CURSOR | MODE_WRAP;
	screen_write_erase_screen(ctx, 8);
	screen_write_place_cursor(ctx, 0, 0);
}

void
screen_write_fullredraw(screen_writer *ctx)
{
	screen_write_collect_flush(ctx, false, __func__);
	screen_write_redraw(ctx);
}

void
screen_write_alternateon(screen_writer *ctx, grid_cell *gc, bool cursor)
{
	if (ctx->pane && !screen_write_option_on(ctx, SCREEN_WRITE_ALTERNATE_SCREEN))
		return;
	screen_write_collect_flush(ctx, false, __func__);
	screen_enter_alternate(ctx->s, gc, cursor);
	if (ctx->s->write_lines.size() != ctx->s->gd->height)
		screen_write_alloc_lines(ctx->s);
	screen_write_redraw(ctx);
}

void
screen_write_alternateoff(screen_writer *ctx, grid_cell *gc, bool cursor)
{
	if (ctx->pane && !screen_write_option_on(ctx, SCREEN_WRITE_ALTERNATE_SCREEN))
		return;
	screen_write_collect_flush(ctx, false, __func__);
	screen_leave_alternate(ctx->s, gc, cursor);
	if (ctx->s->write_lines.size() != ctx->s->gd->height)
		screen_write_alloc_lines(ctx->s);
	screen_write_redraw(ctx);
}

static void
send_payload(
    screen_writer *ctx, tty_command_kind kind, const char *data, size_t len, const char *selection)
{
	if (!screen_write_has_sink(ctx))
		return;
	tty_command ttyctx;
	screen_write_build_command(ctx, &ttyctx, false);
	ttyctx.payload = data;
	ttyctx.payload_len = len;
	ttyctx.count = (unsigned)len;
	ttyctx.selection = selection;
	screen_write_emit(ctx, kind, &ttyctx);
}

void
screen_write_send_clipboard(screen_writer *ctx, const char *selection, const char *data, size_t len)
{
	send_payload(ctx, TTY_CLIPBOARD, data, len, selection);
}

void
screen_write_send_raw(screen_writer *ctx, const char *data, size_t len)
{
	send_payload(ctx, TTY_RAW, data, len, nullptr);
}
