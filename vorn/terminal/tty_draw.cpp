// Drawing on a client terminal: screen lines, clears and the terminal
// commands of the screen writer, each with the cheapest sequence the
// terminal allows and a redraw from the grid when it allows none.
#include "terminal/tty_draw.h"

#include "base/log.h"
#include "base/str_printf.h"
#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation/utf8_string.h"
#include "terminal/tty.h"

#include <algorithm>
#include <cstring>

static bool
has(const client_tty *tty, tty_code_code code)
{
	return tty_cap_present(tty->term, code);
}

static bool
use_margins(const client_tty *tty)
{
	return tty->term->flags & DECSLRM;
}

bool
tty_must_emulate_erase(const client_tty *tty, const grid_cell *defaults, int bg)
{
	// With bce the terminal erases in the current background; without it erased cells take the
	// default one, so any non-default background, given or pane default, forces writing spaces.
	if (tty_cap_flag(tty->term, TTYC_bce))
		return false;
	return !COLOUR_IS_DEFAULT(bg) || !COLOUR_IS_DEFAULT(defaults->bg);
}

void
tty_clear_line(
    client_tty *tty, const grid_cell *defaults, unsigned py, unsigned px, unsigned nx, int bg)
{
	log_line("%s: %s, %u at %u,%u", "tty_clear_line", tty->name.c_str(), nx, px, py);
	if (nx == 0)
		return;
	// Cheapest first: el when the span reaches the right edge, el1 when it starts at column 0,
	// then ech with a count, and spaces last.
	if (!tty_must_emulate_erase(tty, defaults, bg)) {
		if (px + nx >= tty->width && has(tty, TTYC_el)) {
			tty_cursor(tty, px, py);
			tty_out_cap(tty, TTYC_el);
			return;
		}
		if (px == 0 && has(tty, TTYC_el1)) {
			// el1 erases up to and including the cursor column: px 0 and nx 10 put the cursor on
			// column 9.
			tty_cursor(tty, nx - 1, py);
			tty_out_cap(tty, TTYC_el1);
			return;
		}
		if (has(tty, TTYC_ech)) {
			tty_cursor(tty, px, py);
			tty_out_cap1(tty, TTYC_ech, (int)nx);
			return;
		}
	}
	tty_cursor(tty, px, py);
	tty_out_spaces(tty, nx);
}

void
tty_clear_area(client_tty *tty, const grid_cell *defaults, unsigned py, unsigned ny, unsigned px,
    unsigned nx, int bg)
{
	log_line("%s: %s, %u,%u at %u,%u", "tty_clear_area", tty->name.c_str(), nx, ny, px, py);
	if (nx == 0 || ny == 0)
		return;
	if (!tty_must_emulate_erase(tty, defaults, bg)) {
		bool full = px == 0 && px + nx >= tty->width;
		// ed erases from the cursor to the end of the screen, so it is used only for full-width
		// spans reaching the bottom.
		if (full && py + ny >= tty->height && has(tty, TTYC_ed)) {
			tty_cursor(tty, 0, py);
			tty_out_cap(tty, TTYC_ed);
			return;
		}
		if ((tty->term->flags & DECFRA) && !COLOUR_IS_DEFAULT(bg)) {
			// DECFRA takes 1-based top, left, bottom and right: py 0, px 0, ny 5, nx 10 gives
			// 1;1;5;10.
			tty_out_string(tty,
			    string_printf(
			        "\033[32;%u;%u;%u;%u$x", py + 1, px + 1, py + ny, px + nx));
			return;
		}
		// Scrolling a region that is exactly the area by ny lines with indn leaves all of it blank
		// in the current background.
		if (full && ny > 2 && has(tty, TTYC_csr) && has(tty, TTYC_indn)) {
			tty_set_region(tty, py, py + ny - 1);
			tty_full_margins(tty);
			tty_cursor(tty, 0, py + ny - 1);
			tty_out_cap1(tty, TTYC_indn, (int)ny);
			return;
		}
		// The same scroll for a part-width area needs left and right margins (DECSLRM).
		if (use_margins(tty) && nx > 2 && ny > 2 && has(tty, TTYC_csr) &&
		    has(tty, TTYC_indn)) {
			tty_set_region(tty, py, py + ny - 1);
			tty_set_margins(tty, px, px + nx - 1);
			tty_cursor(tty, px, py + ny - 1);
			tty_out_cap1(tty, TTYC_indn, (int)ny);
			return;
		}
	}
	// Fallback: each line cleared alone, with tty_clear_line choosing its own method.
	for (unsigned y = py; y < py + ny; y++)
		tty_clear_line(tty, defaults, y, px, nx, bg);
}

void
tty_draw_cell(
    client_tty *tty, const grid_cell *gc, const grid_cell *defaults, const pane_palette *palette)
{
	// On NOAM terminals the bottom-right cell is not drawn.
	if ((tty->term->flags & NOAM) && tty->cursor_y == tty->height - 1 &&
	    tty->cursor_x == tty->width - 1)
		return;
	// Padding cells are skipped because the wide character before them already covered those
	// columns.
	if (gc->flags & GRID_FLAG_PADDING)
		return;
	grid_cell c = *gc;
	tty_fit_charset(tty, &c);
	tty_apply_cell_style(tty, &c, defaults, palette);
	// Multi-byte data goes out with its width; a single byte only when printable, so control bytes
	// and 0x7f draw nothing, and size 0 writes nothing.
	if (c.data.size > 1)
		tty_out_width(tty, c.data.data, c.data.size, c.data.width);
	else if (c.data.size == 1 && c.data.data[0] >= 0x20 && c.data.data[0] != 0x7f)
		tty_out_char(tty, c.data.data[0]);
}

// Whether the cell holds characters joined by a zero-width joiner: one
// cell here, but a terminal may show each joined character in a cell of
// its own.
static bool
joined_cell(const grid_cell *gc)
{
	// One character takes at most four bytes.
	return gc->data.size > 4 &&
	    memmem(gc->data.data, gc->data.size, "\xe2\x80\x8d", 3) != nullptr;
}

// The run of equal cells collected while drawing a line.
struct line_run {
	// Bytes of the run; a cell is flushed before it when the free space is smaller than its data.
	char buf[512];
	size_t len = 0;
	// Columns the run covers, used for position and for the fit check against nx.
	unsigned width = 0;
	// Style of the run's first cell; each later cell must match it in flags, attributes and
	// colours.
	grid_cell cell;
};

static void
flush_run(client_tty *tty, line_run *run, const grid_cell *defaults, const pane_palette *palette,
    unsigned x, unsigned y, bool at_wrap)
{
	tty_apply_cell_style(tty, &run->cell, defaults, palette);
	// A cleared run is erased in its background rather than written, with run->width as the count.
	if (run->cell.flags & GRID_FLAG_CLEARED) {
		log_line("%s: %zu cleared", "tty_draw_line", run->len);
		tty_clear_line(tty, defaults, y, x, run->width, run->cell.bg);
	} else {
		// at_wrap skips cursor positioning so the terminal's own pending wrap carries the cursor
		// to this line.
		if (!at_wrap)
			tty_cursor(tty, x, y);
		tty_out_width(tty, run->buf, run->len, run->width);
	}
}

void
tty_draw_line(client_tty *tty, screen *s, unsigned px, unsigned py, unsigned nx, unsigned atx,
    unsigned aty, const grid_cell *defaults, const pane_palette *palette)
{
	log_line("%s: px=%u py=%u nx=%u atx=%u aty=%u", "tty_draw_line", px, py, nx, atx, aty);
	log_line("%s: defaults: fg=%d, bg=%d", "tty_draw_line", defaults->fg, defaults->bg);
	grid *gd = s->gd.get();
	// Lines past the grid, or start positions off the terminal, draw nothing.
	if (py >= gd->height || atx >= tty->width || aty >= tty->height)
		return;
	// The cursor is hidden while drawing and its previous hide flag restored at the end.
	int saved_flags = tty->flags & TF_HIDE_CURSOR;
	tty->flags |= TF_HIDE_CURSOR;
	tty_apply_mode(tty, tty->mode, s);
	tty_full_region(tty);
	tty_full_margins(tty);

	unsigned sx = screen_width(s);
	// Clamps nx to the screen, the pane span and the terminal: with sx 80, px 70 and nx 20, nx
	// becomes 10.
	if (nx > sx)
		nx = sx;
	if (px > sx)
		px = sx;
	if (nx > sx - px)
		nx = sx - px;
	if (nx > tty->width - atx)
		nx = tty->width - atx;
	const grid_line *gl = grid_peek_line(gd, gd->history_size + py);
	unsigned allocated = gl != nullptr ? gl->allocated : 0;
	// Only the columns the line has allocated are read; the rest of the span is cleared after the
	// loop.
	unsigned width = allocated > px ? allocated - px : 0;
	if (width > nx)
		width = nx;

	bool wrapped = false, cleared = false;
	const grid_line *prev = py > 0 ? grid_peek_line(gd, gd->history_size + py - 1) : nullptr;
	// When the line above wrapped and the cursor sits past the last column of the line just above,
	// outside the region bottom, the first run is written without moving the cursor.
	if (prev != nullptr && (prev->flags & GRID_LINE_WRAPPED) && atx == 0 &&
	    tty->cursor_x != TTY_UNKNOWN && tty->cursor_x >= tty->width && nx >= tty->width &&
	    tty->cursor_y != TTY_UNKNOWN && tty->cursor_y + 1 == aty &&
	    tty->cursor_y != tty->region_bottom) {
		log_line("%s: wrapped line %u", "tty_draw_line", aty);
		wrapped = true;
	} else if (nx < tty->width && atx == 0 && width < nx && has(tty, TTYC_el1) &&
	    !tty_must_emulate_erase(tty, defaults, 8)) {
		tty_cell_defaults(tty, defaults, palette, 8);
		tty_cursor(tty, nx - 1, aty);
		tty_out_cap(tty, TTYC_el1);
		cleared = true;
	}

	line_run run;
	unsigned ux = 0; // columns done before the current run
	unsigned cover = 0; // padding columns the last wide character owns
	grid_cell gc;
	for (unsigned i = 0; i < width; i++) {
		grid_visible_get_cell(gd, px + i, py, &gc);
		// A character w columns wide makes the next w - 1 padding cells expected; a width-2
		// character sets cover to 1.
		if (!(gc.flags & GRID_FLAG_PADDING))
			cover = gc.data.width > 1 ? gc.data.width - 1u : 0;
		else if (cover != 0)
			cover--;
		else {
			// Padding of no character (the first columns of the
			// line cut it off): a blank, so that nothing after it
			// moves.
			gc.flags &= ~GRID_FLAG_PADDING;
			utf8_from_byte(&gc.data, ' ');
		}
		tty_fit_charset(tty, &gc);
		grid_cell look = gc;
		if (gc.flags & GRID_FLAG_SELECTED)
			screen_selection_cell(s, &look, &gc);
		bool joined = joined_cell(&gc);
		// Charset and joined cells are always written alone, so any run before them is flushed, as
		// are style changes, a full buffer, or a run that would pass nx.
		if (run.len != 0 &&
		    ((gc.attr & GRID_ATTR_CHARSET) || joined || look.flags != run.cell.flags ||
		        look.attr != run.cell.attr || look.fg != run.cell.fg ||
		        look.bg != run.cell.bg || look.us != run.cell.us ||
		        ux + run.width + gc.data.width > nx ||
		        sizeof run.buf - run.len < gc.data.size)) {
			flush_run(tty, &run, defaults, palette, atx + ux, aty,
			    wrapped && atx == 0 && ux == 0);
			ux += run.width;
			run.len = 0;
			run.width = 0;
			wrapped = false;
		}
		if (run.len == 0)
			run.cell = look;
		// A character that would pass nx is replaced by spaces to the end: nx 10, ux plus run
		// width 9, width 2 gives 11, so one space is written.
		if (ux + run.width + gc.data.width > nx) {
			// A wide character cut by the edge: spaces in its place.
			if (!(gc.flags & GRID_FLAG_PADDING)) {
				if (run.len != 0) {
					flush_run(
					    tty, &run, defaults, palette, atx + ux, aty, false);
					ux += run.width;
					run.len = 0;
					run.width = 0;
				}
				tty_apply_cell_style(tty, &look, defaults, palette);
				tty_cursor(tty, atx + ux, aty);
				tty_out_spaces(tty, nx - ux);
				ux = nx;
			}
		} else if (gc.attr & GRID_ATTR_CHARSET) {
			// Charset cells hold terminal bytes, written one at a time with the cursor placed
			// first.
			tty_apply_cell_style(tty, &look, defaults, palette);
			tty_cursor(tty, atx + ux, aty);
			for (unsigned j = 0; j < gc.data.size; j++)
				tty_out_char(tty, gc.data.data[j]);
			ux += gc.data.width;
			wrapped = false;
		} else if (joined) {
			// Written alone; where the terminal leaves the cursor is
			// not known, so what follows is placed absolutely.
			tty_apply_cell_style(tty, &look, defaults, palette);
			tty_cursor(tty, atx + ux, aty);
			std::string_view text((const char *)gc.data.data, gc.data.size);
			// A terminal that shows the joined characters apart
			// would run past the edge (onto the next line at the
			// terminal's edge): there only the first is shown.
			if (utf8_string_width(text) > nx - ux)
				text = text.substr(0, text.find("\xe2\x80\x8d"));
			tty_out_width(tty, text.data(), text.size(), gc.data.width);
			// The cursor is marked unknown so the next write positions it absolutely.
			tty->cursor_x = tty->cursor_y = TTY_UNKNOWN;
			ux += gc.data.width;
			wrapped = false;
		} else if (!(gc.flags & GRID_FLAG_PADDING)) {
			memcpy(run.buf + run.len, gc.data.data, gc.data.size);
			run.len += gc.data.size;
			run.width += gc.data.width;
		}
	}
	// A trailing cleared run in the default background is not flushed; the clear after this loop
	// covers it.
	if (run.len != 0 &&
	    (!(run.cell.flags & GRID_FLAG_CLEARED) || !COLOUR_IS_DEFAULT(run.cell.bg))) {
		if (run.cell.flags & GRID_FLAG_CLEARED)
			log_line("%s: %zu cleared (end)", "tty_draw_line", run.len);
		flush_run(
		    tty, &run, defaults, palette, atx + ux, aty, wrapped && atx == 0 && ux == 0);
		ux += run.width;
	}
	// Columns not yet drawn, including unallocated ones, are cleared in the pane default
	// background.
	if (!cleared && ux < nx) {
		log_line("%s: %u to end of line (%zu cleared)", "tty_draw_line", nx - ux, run.len);
		tty_cell_defaults(tty, defaults, palette, 8);
		tty_clear_line(tty, defaults, aty, atx + ux, nx - ux, 8);
	}

	// Only the hide-cursor bit is restored, then the mode applied again.
	tty->flags = (tty->flags & ~TF_HIDE_CURSOR) | saved_flags;
	tty_apply_mode(tty, tty->mode, s);
}

// Pane coordinates to terminal coordinates.

static unsigned
term_x(const tty_command *ctx, unsigned x)
{
	// Pane column to terminal column: x_offset 10, win_x 0 and x 5 give 15.
	return ctx->x_offset + x - ctx->win_x;
}

static unsigned
term_y(const tty_command *ctx, unsigned y)
{
	return ctx->y_offset + y - ctx->win_y;
}

static bool
full_width(const client_tty *tty, const tty_command *ctx)
{
	// A pane that starts at terminal column 0 and is at least as wide as the terminal.
	return ctx->raw_x_offset == 0 && ctx->width >= tty->width;
}

static void
cursor_pane(client_tty *tty, const tty_command *ctx, unsigned cx, unsigned cy)
{
	tty_cursor(tty, term_x(ctx, cx), term_y(ctx, cy));
}

static void
region_pane(client_tty *tty, const tty_command *ctx, unsigned top, unsigned bottom)
{
	tty_set_region(tty, term_y(ctx, top), term_y(ctx, bottom));
}

static void
margin_pane(client_tty *tty, const tty_command *ctx)
{
	tty_set_margins(tty, term_x(ctx, 0), term_x(ctx, ctx->width - 1));
}

// Whether pane line py is inside the visible part of the window.
static bool
line_visible(const tty_command *ctx, unsigned py)
{
	// Only a pane larger than the visible window can have hidden lines.
	if (!ctx->larger)
		return true;
	unsigned y = ctx->raw_y_offset + py;
	return y >= ctx->win_y && y < ctx->win_y + ctx->win_height;
}

// Clips a span of pane line py (nx columns from px) to the visible part of
// the window: the first column of the span to draw (*i), the terminal
// position (*x, *ry) and the width (*rx). False when nothing is visible.
static bool
clamp_line(const client_tty *tty, const tty_command *ctx, unsigned px, unsigned py, unsigned nx,
    unsigned *i, unsigned *x, unsigned *rx, unsigned *ry)
{
	(void)tty;
	if (!line_visible(ctx, py) || nx == 0)
		return false;
	*ry = term_y(ctx, py);
	unsigned xoff = ctx->raw_x_offset + px;
	unsigned left = ctx->win_x, right = ctx->win_x + ctx->win_width;
	if (xoff >= right || xoff + nx <= left)
		return false;
	// Four cases: inside, covering both edges, cut on the left, cut on the right; raw offset 0, nx
	// 100, win_x 20, win_width 80 gives i 20, x 0, rx 80.
	if (xoff >= left && xoff + nx <= right) {
		*i = 0;
		*x = xoff - left;
		*rx = nx;
	} else if (xoff < left && xoff + nx > right) {
		*i = left - xoff;
		*x = 0;
		*rx = ctx->win_width;
	} else if (xoff < left) {
		*i = left - xoff;
		*x = 0;
		*rx = nx - *i;
	} else {
		*i = 0;
		*x = xoff - left;
		*rx = right - xoff;
	}
	if (*rx > nx)
		fatal_plain("%s: x too big, %u > %u", "tty_clamp_line", *rx, nx);
	return true;
}

// The same for an area of ny lines from py.
static bool
clamp_area(const tty_command *ctx, unsigned px, unsigned py, unsigned nx, unsigned ny, unsigned *i,
    unsigned *j, unsigned *x, unsigned *y, unsigned *rx, unsigned *ry)
{
	if (nx == 0 || ny == 0)
		return false;
	unsigned xoff = ctx->raw_x_offset + px, yoff = ctx->raw_y_offset + py;
	unsigned left = ctx->win_x, right = ctx->win_x + ctx->win_width;
	unsigned top = ctx->win_y, bottom = ctx->win_y + ctx->win_height;
	if (xoff >= right || xoff + nx <= left || yoff >= bottom || yoff + ny <= top)
		return false;
	*i = xoff < left ? left - xoff : 0;
	// Horizontal and vertical spans are clipped the same way; the row then adds the difference
	// between y_offset and raw_y_offset.
	unsigned end = xoff + nx > right ? right : xoff + nx;
	*x = xoff + *i - left;
	*rx = end - (xoff + *i);
	*j = yoff < top ? top - yoff : 0;
	unsigned yend = yoff + ny > bottom ? bottom : yoff + ny;
	*y = yoff + *j - top + (ctx->y_offset - ctx->raw_y_offset);
	*ry = yend - (yoff + *j);
	if (*rx > nx)
		fatal_plain("%s: x too big, %u > %u", "tty_clamp_area", *rx, nx);
	if (*ry > ny)
		fatal_plain("%s: y too big, %u > %u", "tty_clamp_area", *ry, ny);
	return true;
}

void
tty_draw_pane(client_tty *tty, const tty_command *ctx, unsigned py)
{
	log_line("%s: %s %u %d", "tty_draw_pane", tty->name.c_str(), py, (int)ctx->larger);
	if (!ctx->larger) {
		tty_draw_line(tty, ctx->s, 0, py, ctx->width, term_x(ctx, 0), term_y(ctx, py),
		    &ctx->defaults, ctx->palette);
		return;
	}
	unsigned i, x, rx, ry;
	// Draws from pane column i only the clipped span; nothing when the line or span is hidden.
	if (clamp_line(tty, ctx, 0, py, ctx->width, &i, &x, &rx, &ry))
		tty_draw_line(tty, ctx->s, i, py, rx, x, ry, &ctx->defaults, ctx->palette);
}

bool
tty_redraw_region(client_tty *tty, const tty_command *ctx)
{
	// A region of half the pane height or more returns false without drawing: height 24, top 0,
	// bottom 12 gives 12 >= 12.
	if (ctx->saved_bottom - ctx->saved_top >= ctx->height / 2) {
		log_line("%s: %s large redraw", "tty_redraw_region", tty->name.c_str());
		return false;
	}
	for (unsigned y = ctx->saved_top; y <= ctx->saved_bottom; y++)
		tty_draw_pane(tty, ctx, y);
	return true;
}

void
tty_clear_pane_line(
    client_tty *tty, const tty_command *ctx, unsigned py, unsigned px, unsigned nx, int bg)
{
	if (px >= ctx->width)
		return;
	// Clamps to the pane: width 80, px 75, nx 10 gives 5.
	if (nx > ctx->width - px)
		nx = ctx->width - px;
	if (!ctx->larger) {
		tty_clear_line(tty, &ctx->defaults, term_y(ctx, py), term_x(ctx, px), nx, bg);
		return;
	}
	unsigned i, x, rx, ry;
	if (clamp_line(tty, ctx, px, py, nx, &i, &x, &rx, &ry))
		tty_clear_line(tty, &ctx->defaults, ry, x, rx, bg);
}

void
tty_erase_pane_area(client_tty *tty, const tty_command *ctx, unsigned py, unsigned ny, unsigned px,
    unsigned nx, int bg)
{
	if (!ctx->larger) {
		tty_clear_area(tty, &ctx->defaults, term_y(ctx, py), ny, term_x(ctx, px), nx, bg);
		return;
	}
	unsigned i, j, x, y, rx, ry;
	if (clamp_area(ctx, px, py, nx, ny, &i, &j, &x, &y, &rx, &ry))
		tty_clear_area(tty, &ctx->defaults, y, ry, x, rx, bg);
}

// Writes code with count, or code1 count times when code is missing.
static void
repeat_cap(client_tty *tty, tty_code_code code, tty_code_code code1, unsigned count)
{
	// The counted form in one sequence when present, else the one-step form repeated count times.
	if (has(tty, code)) {
		tty_out_cap1(tty, code, (int)count);
		return;
	}
	for (unsigned i = 0; i < count; i++)
		tty_out_cap(tty, code1);
}

// Positions the cursor for text at the command's cursor unless the
// terminal is about to wrap there by itself (so it records the wrap).
static void
cursor_pane_unless_wrap(client_tty *tty, const tty_command *ctx)
{
	// Any failing condition means the terminal will not wrap by itself here, so the cursor is
	// placed explicitly.
	if (!ctx->wrapped || !full_width(tty, ctx) || (tty->term->flags & NOAM) ||
	    term_x(ctx, ctx->cursor_col) != 0 || tty->cursor_y == TTY_UNKNOWN ||
	    term_y(ctx, ctx->cursor_row) != tty->cursor_y + 1 || tty->cursor_x == TTY_UNKNOWN ||
	    tty->cursor_x < tty->width || tty->cursor_y == tty->region_bottom) {
		cursor_pane(tty, ctx, ctx->cursor_col, ctx->cursor_row);
		return;
	}
	log_line(
	    "%s: will wrap at %u,%u", "tty_cursor_pane_unless_wrap", tty->cursor_x, tty->cursor_y);
}

static bool
edit_chars(client_tty *tty, const tty_command *ctx, tty_code_code code, tty_code_code code1)
{
	// A terminal without UTF-8 shows a wide character as two cells of its
	// own, which an edit can split where the grid keeps or clears both.
	if (ctx->larger || !full_width(tty, ctx) || !tty->utf8 ||
	    tty_must_emulate_erase(tty, &ctx->defaults, ctx->bg) ||
	    (!has(tty, code) && !has(tty, code1))) {
		tty_draw_pane(tty, ctx, ctx->cursor_row);
		return true;
	}
	// The background set here fills the columns the insert or delete opens.
	tty_cell_defaults(tty, &ctx->defaults, ctx->palette, ctx->bg);
	// Some terminals edit characters only inside the scroll region.
	tty_full_region(tty);
	cursor_pane(tty, ctx, ctx->cursor_col, ctx->cursor_row);
	repeat_cap(tty, code, code1, ctx->count);
	return true;
}

static bool
edit_lines(client_tty *tty, const tty_command *command, tty_code_code code, tty_code_code code1)
{
	// Outside the scroll region the screen changed from the cursor line to
	// its bottom.
	tty_command local = *command;
	const tty_command *ctx = &local;
	// A cursor outside the scroll region widens the redraw to run from the cursor line to the pane
	// bottom.
	if (local.cursor_row < local.saved_top || local.cursor_row > local.saved_bottom) {
		local.saved_top = local.cursor_row;
		local.saved_bottom = local.height - 1;
	}
	// The one-step form code1 must exist even when the counted form does; otherwise the region is
	// redrawn from the grid.
	if (ctx->larger || !full_width(tty, ctx) ||
	    tty_must_emulate_erase(tty, &ctx->defaults, ctx->bg) || !has(tty, TTYC_csr) ||
	    !has(tty, code1) || ctx->width == 1 || ctx->height == 1)
		return tty_redraw_region(tty, ctx);
	tty_cell_defaults(tty, &ctx->defaults, ctx->palette, ctx->bg);
	region_pane(tty, ctx, ctx->saved_top, ctx->saved_bottom);
	tty_full_margins(tty);
	cursor_pane(tty, ctx, ctx->cursor_col, ctx->cursor_row);
	repeat_cap(tty, code, code1, ctx->count);
	// Inserting or deleting lines can move the cursor, so its position is marked unknown.
	tty->cursor_x = tty->cursor_y = TTY_UNKNOWN;
	return true;
}

// Whether the scroll region of the pane can be scrolled on the terminal.
static bool
can_scroll(const client_tty *tty, const tty_command *ctx)
{
	// A part-width pane can scroll only inside left and right margins.
	return !ctx->larger && (full_width(tty, ctx) || use_margins(tty)) &&
	    !tty_must_emulate_erase(tty, &ctx->defaults, ctx->bg) && has(tty, TTYC_csr) &&
	    ctx->width > 1 && ctx->height > 1;
}

// Sets region and margins for scrolling and moves to the region's bottom.
// The lines scrolled in take the command's background, as in the grid.
static void
scroll_setup(client_tty *tty, const tty_command *ctx, bool to_bottom)
{
	tty_cell_defaults(tty, &ctx->defaults, ctx->palette, ctx->bg);
	region_pane(tty, ctx, ctx->saved_top, ctx->saved_bottom);
	margin_pane(tty, ctx);
	if (!to_bottom)
		return;
	unsigned x = term_x(ctx, 0);
	// With margins set, the cursor is kept no further left than the left margin.
	if (use_margins(tty) && tty->margin_left != TTY_UNKNOWN && x < tty->margin_left)
		x = tty->margin_left;
	tty_cursor(tty, x, term_y(ctx, ctx->saved_bottom));
}

static bool
op_reverse_index(client_tty *tty, const tty_command *ctx)
{
	// Only a reverse index on the region's top line scrolls; elsewhere nothing is written.
	if (ctx->cursor_row != ctx->saved_top)
		return true;
	if (!can_scroll(tty, ctx) || (!has(tty, TTYC_ri) && !has(tty, TTYC_rin)))
		return tty_redraw_region(tty, ctx);
	scroll_setup(tty, ctx, false);
	cursor_pane(tty, ctx, ctx->cursor_col, ctx->saved_top);
	if (has(tty, TTYC_ri))
		tty_out_cap(tty, TTYC_ri);
	else
		tty_out_cap1(tty, TTYC_rin, 1);
	return true;
}

static bool
op_line_feed(client_tty *tty, const tty_command *ctx)
{
	// Only a line feed on the region's bottom line scrolls; elsewhere nothing is written.
	if (ctx->cursor_row != ctx->saved_bottom)
		return true;
	if (!can_scroll(tty, ctx))
		return tty_redraw_region(tty, ctx);
	scroll_setup(tty, ctx, true);
	tty_out_char(tty, '\n');
	return true;
}

static bool
op_scroll_up(client_tty *tty, const tty_command *ctx)
{
	if (!can_scroll(tty, ctx))
		return tty_redraw_region(tty, ctx);
	scroll_setup(tty, ctx, true);
	// indn for a count other than 1, otherwise one newline per line at the region bottom.
	if (ctx->count != 1 && has(tty, TTYC_indn))
		tty_out_cap1(tty, TTYC_indn, (int)ctx->count);
	else {
		for (unsigned i = 0; i < ctx->count; i++)
			tty_out_char(tty, '\n');
	}
	return true;
}

static bool
op_scroll_down(client_tty *tty, const tty_command *ctx)
{
	if (!can_scroll(tty, ctx) || (!has(tty, TTYC_ri) && !has(tty, TTYC_rin)))
		return tty_redraw_region(tty, ctx);
	scroll_setup(tty, ctx, false);
	cursor_pane(tty, ctx, ctx->cursor_col, ctx->saved_top);
	// rin with the count when present, otherwise ri repeated.
	if (has(tty, TTYC_rin))
		tty_out_cap1(tty, TTYC_rin, (int)ctx->count);
	else {
		for (unsigned i = 0; i < ctx->count; i++)
			tty_out_cap(tty, TTYC_ri);
	}
	return true;
}

static void
erase_setup(client_tty *tty, const tty_command *ctx)
{
	tty_cell_defaults(tty, &ctx->defaults, ctx->palette, ctx->bg);
	// Erases work against the whole pane height, not the saved scroll region.
	region_pane(tty, ctx, 0, ctx->height - 1);
	tty_full_margins(tty);
}

static bool
op_fill_test(client_tty *tty, const tty_command *ctx)
{
	// Returns false for a pane larger than the window; otherwise every cell is filled with 'E'
	// from a reset style.
	if (ctx->larger)
		return false;
	tty_attr_reset(tty);
	region_pane(tty, ctx, 0, ctx->height - 1);
	tty_full_margins(tty);
	for (unsigned y = 0; y < ctx->height; y++) {
		cursor_pane(tty, ctx, 0, y);
		for (unsigned x = 0; x < ctx->width; x++)
			tty_out_char(tty, 'E');
	}
	return true;
}

static bool
op_cell(client_tty *tty, const tty_command *ctx)
{
	const grid_cell *gc = ctx->cell;
	unsigned cx = ctx->cursor_col, cy = ctx->cursor_row;
	if (ctx->larger) {
		unsigned i, x, rx, ry;
		// In a larger pane the cell is drawn only when all of its columns are visible.
		if (!clamp_line(tty, ctx, cx, cy, gc->data.width, &i, &x, &rx, &ry) ||
		    rx != gc->data.width)
			return true;
	}
	// A joined sequence may cover more cells on the terminal than here:
	// the line is drawn again, each cell after it in its place.
	if (joined_cell(gc)) {
		tty_draw_pane(tty, ctx, cy);
		return true;
	}
	// Before writing the last column of the region's bottom line in a full-width pane, the pane's
	// region is set.
	if (term_x(ctx, cx) == tty->width - 1 && cy == ctx->saved_bottom && full_width(tty, ctx))
		region_pane(tty, ctx, ctx->saved_top, ctx->saved_bottom);
	tty_full_margins(tty);
	cursor_pane_unless_wrap(tty, ctx);
	tty_draw_cell(tty, gc, &ctx->defaults, ctx->palette);
	return true;
}

static bool
op_cells(client_tty *tty, const tty_command *ctx)
{
	unsigned cx = ctx->cursor_col, cy = ctx->cursor_row;
	if (ctx->larger) {
		if (!line_visible(ctx, cy))
			return true;
		unsigned x = ctx->raw_x_offset + cx;
		// When the cells run past either window edge: false when the terminal will wrap by itself,
		// otherwise the whole line is redrawn.
		if (x < ctx->win_x || x + ctx->count > ctx->win_x + ctx->win_width) {
			bool self_wrap = ctx->wrapped && full_width(tty, ctx) &&
			    !(tty->term->flags & NOAM) && term_x(ctx, cx) == 0 &&
			    tty->cursor_y != TTY_UNKNOWN && term_y(ctx, cy) == tty->cursor_y + 1 &&
			    tty->cursor_x != TTY_UNKNOWN && tty->cursor_x >= tty->width &&
			    tty->cursor_y != tty->region_bottom;
			if (self_wrap)
				return false;
			tty_draw_pane(tty, ctx, cy);
			return true;
		}
	}
	// Characters of more than one byte on a terminal without UTF-8 each
	// take the terminal's own form: the line is drawn from the grid.
	if (!tty->utf8 && !(ctx->cell->attr & GRID_ATTR_CHARSET) &&
	    std::any_of(ctx->payload, ctx->payload + ctx->payload_len,
	        [](char c) { return (unsigned char)c >= 0x80; })) {
		tty_draw_pane(tty, ctx, cy);
		return true;
	}
	tty_full_margins(tty);
	cursor_pane_unless_wrap(tty, ctx);
	tty_apply_cell_style(tty, ctx->cell, &ctx->defaults, ctx->palette);
	if (ctx->cell->attr & GRID_ATTR_CHARSET) {
		// Line-drawing keys: the terminal's own bytes or UTF-8.
		for (size_t i = 0; i < ctx->payload_len; i++)
			tty_out_char(tty, (unsigned char)ctx->payload[i]);
	} else
		tty_out_width(tty, ctx->payload, ctx->payload_len, ctx->count);
	return true;
}

bool
tty_run_command(client_tty *tty, tty_command_kind kind, const tty_command *ctx)
{
	switch (kind) {
	case TTY_INSERT_CHARS:
		return edit_chars(tty, ctx, TTYC_ich, TTYC_ich1);
	case TTY_DELETE_CHARS:
		return edit_chars(tty, ctx, TTYC_dch, TTYC_dch1);
	case TTY_ERASE_CHARS:
		tty_cell_defaults(tty, &ctx->defaults, ctx->palette, ctx->bg);
		tty_clear_pane_line(
		    tty, ctx, ctx->cursor_row, ctx->cursor_col, ctx->count, ctx->bg);
		return true;
	case TTY_INSERT_LINES:
		return edit_lines(tty, ctx, TTYC_il, TTYC_il1);
	case TTY_DELETE_LINES:
		return edit_lines(tty, ctx, TTYC_dl, TTYC_dl1);
	case TTY_ERASE_LINE:
		tty_cell_defaults(tty, &ctx->defaults, ctx->palette, ctx->bg);
		tty_clear_pane_line(tty, ctx, ctx->cursor_row, 0, ctx->width, ctx->bg);
		return true;
	case TTY_ERASE_LINE_END:
		tty_cell_defaults(tty, &ctx->defaults, ctx->palette, ctx->bg);
		// A cursor past the pane width gives a count of 0: width 80, column 85 gives 80 - 80.
		tty_clear_pane_line(tty, ctx, ctx->cursor_row, ctx->cursor_col,
		    ctx->width - (ctx->cursor_col < ctx->width ? ctx->cursor_col : ctx->width),
		    ctx->bg);
		return true;
	case TTY_ERASE_LINE_START:
		tty_cell_defaults(tty, &ctx->defaults, ctx->palette, ctx->bg);
		// The cursor column itself is included, so column 0 clears one cell.
		tty_clear_pane_line(tty, ctx, ctx->cursor_row, 0, ctx->cursor_col + 1, ctx->bg);
		return true;
	case TTY_REVERSE_INDEX:
		return op_reverse_index(tty, ctx);
	case TTY_LINE_FEED:
		return op_line_feed(tty, ctx);
	case TTY_SCROLL_UP:
		return op_scroll_up(tty, ctx);
	case TTY_SCROLL_DOWN:
		return op_scroll_down(tty, ctx);
	case TTY_ERASE_SCREEN_END:
		erase_setup(tty, ctx);
		// Erase to screen end clears the rows below the cursor, then the rest of the cursor row.
		if (ctx->cursor_row + 1 < ctx->height)
			tty_erase_pane_area(tty, ctx, ctx->cursor_row + 1,
			    ctx->height - ctx->cursor_row - 1, 0, ctx->width, ctx->bg);
		if (ctx->cursor_col < ctx->width)
			tty_clear_pane_line(tty, ctx, ctx->cursor_row, ctx->cursor_col,
			    ctx->width - ctx->cursor_col, ctx->bg);
		return true;
	case TTY_ERASE_SCREEN_START:
		erase_setup(tty, ctx);
		tty_erase_pane_area(tty, ctx, 0, ctx->cursor_row, 0, ctx->width, ctx->bg);
		tty_clear_pane_line(tty, ctx, ctx->cursor_row, 0, ctx->cursor_col + 1, ctx->bg);
		return true;
	case TTY_ERASE_SCREEN:
		erase_setup(tty, ctx);
		tty_erase_pane_area(tty, ctx, 0, ctx->height, 0, ctx->width, ctx->bg);
		return true;
	case TTY_FILL_TEST:
		return op_fill_test(tty, ctx);
	case TTY_CELL:
		return op_cell(tty, ctx);
	case TTY_CELLS:
		return op_cells(tty, ctx);
	case TTY_CLIPBOARD:
		tty_send_clipboard(tty, ctx->selection, ctx->payload, ctx->payload_len);
		return true;
	case TTY_RAW:
		// Raw bytes have unknown effects, so all remembered terminal state is forgotten after
		// writing them.
		tty->flags |= TF_WRITE_WAIT;
		tty_out_bytes(tty, ctx->payload, ctx->payload_len);
		tty_forget_state(tty);
		return true;
	case TTY_SYNC_BEGIN:
		if (ctx->count == 0x11 || (!(ctx->count & 0x10) && ctx->count != 0))
			tty_begin_sync(tty);
		return true;
	// TTY_COMMAND_COUNT is no command and falls through to return true.
	case TTY_COMMAND_COUNT:
		break;
	}
	return true;
}
