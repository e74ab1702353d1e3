// Copy and view mode: the mode's record, entering and leaving, resizing
// with reflow, drawing the view with its selection, matches, mark and
// position indicator, and the lines view mode collects.
#include "modes/copy_mode.h"

#include <algorithm>
#include <cstring>

#include "base/callback_arg.h"
#include "base/log.h"
#include "base/str_printf.h"
#include "emulation/grid.h"
#include "emulation/utf8.h"
#include "format/format_style.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode_private.h"
#include "modes/mode_args.h"

// Set by mode_args_install; until then every accessor below reports no flags, no words and no
// values.
static const mode_args_ops *args_ops;

void
mode_args_install(const mode_args_ops *ops)
{
	args_ops = ops;
}

unsigned
mode_args_flag(const args *a, char flag)
{
	return a != nullptr && args_ops != nullptr ? args_ops->flag_count(a, flag) : 0;
}

unsigned
mode_args_count(const args *a)
{
	return a != nullptr && args_ops != nullptr ? args_ops->count(a) : 0;
}

const char *
mode_args_word(const args *a, unsigned i)
{
	// Indices past the word count give nullptr without calling the installed ops.
	if (a == nullptr || args_ops == nullptr || i >= args_ops->count(a))
		return nullptr;
	return args_ops->word(a, i);
}

const char *
mode_args_value(const args *a, char flag)
{
	return a != nullptr && args_ops != nullptr ? args_ops->flag_value(a, flag) : nullptr;
}

copy_mode_data *
copy_data(window_mode_entry *wme)
{
	return (copy_mode_data *)wme->data;
}

grid *
copy_grid(copy_mode_data *d)
{
	return d->backing->gd.get();
}

unsigned
copy_hsize(copy_mode_data *d)
{
	return d->backing->gd->history_size;
}

unsigned
copy_sx(copy_mode_data *d)
{
	return screen_width(&d->scr);
}

unsigned
copy_sy(copy_mode_data *d)
{
	return screen_height(&d->scr);
}

unsigned
copy_abs_cy(copy_mode_data *d)
{
	return copy_hsize(d) - d->oy + d->cy;
}

// A copy of src's lines (history and visible) as a screen of width x
// height: the last lines visible, the text reflowed when the widths
// differ. The source's cursor comes out as *cx and the absolute line *cy.
static std::unique_ptr<screen>
clone_screen(
    const screen *src, unsigned width, unsigned height, unsigned *cx, unsigned *cy, bool trim)
{
	const grid *sg = src->gd.get();
	unsigned lines = sg->history_size + sg->height;
	if (trim) {
		// Trimming drops empty lines from the bottom but keeps at least one line past the history.
		while (lines > sg->history_size + 1 && grid_line_used(sg, lines - 1) == 0)
			lines--;
	}
	log_line("%s: target screen is %ux%u, source %ux%u", "window_copy_clone_screen", width,
	    height, sg->width, sg->height);
	auto dst = std::make_unique<screen>();
	// The history limit is at least lines, so every copied line fits.
	screen_setup(dst.get(), sg->width, height, std::max(sg->history_limit, lines));
	grid *dg = dst->gd.get();
	// Example: 60 kept lines into height 30 give 30 history lines and 30 visible ones.
	unsigned history = lines > height ? lines - height : 0;
	dg->lines.resize(history + height);
	dg->history_size = history;
	grid_copy_lines(dg, 0, sg, 0, lines);
	unsigned x = std::min(src->cursor_x, sg->width - 1);
	unsigned y = std::min(sg->history_size + src->cursor_y, lines - 1);
	if (width != sg->width) {
		unsigned wx, wy;
		// Across a width change the cursor is carried as an unwrapped position, which stays
		// meaningful through the reflow done by screen_resize_cursor.
		grid_to_unwrapped(dg, x, y, &wx, &wy);
		screen_resize_cursor(dst.get(), width, height, true, false, false);
		grid_from_unwrapped(dst->gd.get(), &x, &y, wx, wy);
	}
	*cx = std::min(x, width - 1);
	*cy = y;
	return dst;
}

// The mode entry takes the state over (copy_free gives it up).
static copy_mode_data *
setup_common(window_mode_entry *wme, std::unique_ptr<copy_mode_data> owned)
{
	copy_mode_data *d = owned.get();
	wme->data = callback_arg_give(std::move(owned));
	window_pane *wp = wme->wp;
	screen_setup(&d->scr, wp->sx, wp->sy, 0);
	d->scr.mode &= ~MODE_CURSOR;
	// mode-keys 1 selects vi behaviour; the same value picks the copy-mode-vi key table.
	d->vi = options_number(wp->oo, "mode-keys") == 1;
	return d;
}

// Keeps the cursor, the scroll offset, the selection and the mark inside
// the backing grid (after it was replaced or resized).
static void
clamp_positions(copy_mode_data *d)
{
	unsigned hsize = copy_hsize(d), sy = copy_sy(d);
	unsigned last = hsize + copy_grid(d)->height - 1, sx = copy_grid(d)->width;
	d->oy = std::min(d->oy, hsize);
	d->cy = std::min(d->cy, sy - 1);
	// cx may equal the width; the redraw then shows a $ in the last column.
	d->cx = std::min(d->cx, sx);
	// Selection, anchor and mark lines are capped at the last grid line and their columns at the
	// width.
	for (unsigned *y : { &d->sely, &d->endy, &d->anchor_ey, &d->my })
		*y = std::min(*y, last);
	for (unsigned *x : { &d->selx, &d->endx, &d->anchor_ex, &d->mx })
		*x = std::min(*x, sx);
}

static screen *
copy_init(window_mode_entry *wme, find_state *, args *a)
{
	copy_mode_data *d = setup_common(wme, std::make_unique<copy_mode_data>());
	window_pane *wp = wme->wp;
	// Copying another pane (swp) trims its empty bottom lines; copying the pane itself keeps them.
	window_pane *src = wme->swp != nullptr ? wme->swp : wp;
	d->source_id = src->id;
	unsigned cx, cy;
	d->backing = clone_screen(&src->base, wp->sx, wp->sy, &cx, &cy, src != wp);
	// The cursor's line in view: when it lies in the history, at the top.
	unsigned hsize = copy_hsize(d);
	d->cx = cx;
	if (cy >= hsize)
		d->cy = std::min(cy - hsize, wp->sy - 1);
	else
		d->oy = hsize - cy;
	d->lastcx = d->cx;
	// The mark starts at the cursor.
	d->mx = d->cx;
	d->my = copy_abs_cy(d);
	// The pane's last search carries over into the mode.
	d->search_text = wp->search_text;
	d->search_regex = wp->search_regex;
	d->scroll_exit = mode_args_flag(a, 'e') != 0;
	d->hide_position = mode_args_flag(a, 'H') != 0;
	d->scr.mode |= MODE_CURSOR;
	copy_redraw(wme);
	return &d->scr;
}

void
copy_refresh_from_pane(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	window_pane *wp = wme->wp;
	window_pane *src = pane_by_id(d->source_id);
	// If the source pane is gone, the mode refreshes from its own pane.
	if (src == nullptr)
		src = wp;
	unsigned cx, cy;
	auto backing = clone_screen(&src->base, wp->sx, wp->sy, &cx, &cy, src != wp);
	// The old backing screen is released only after the new copy is built.
	screen_release(d->backing.get());
	d->backing = std::move(backing);
	clamp_positions(d);
	// Match marks refer to old positions, so they are cleared and recomputed for the visible area.
	d->marks.clear();
	copy_search_mark_visible(wme);
	copy_redraw(wme);
}

static screen *
view_init(window_mode_entry *wme, find_state *, args *)
{
	copy_mode_data *d = setup_common(wme, std::make_unique<copy_mode_data>());
	d->view = true;
	d->backing = std::make_unique<screen>();
	// View mode starts with an empty backing screen of the pane's size, which view_mode_add fills.
	screen_setup(d->backing.get(), wme->wp->sx, wme->wp->sy, UINT32_MAX / 2);
	d->backing->mode &= ~MODE_CURSOR;
	copy_redraw(wme);
	return &d->scr;
}

static void
copy_free(window_mode_entry *wme)
{
	// Takes back the state given to wme->data in setup_common; it is freed when d goes out of
	// scope.
	auto d = callback_arg_take<copy_mode_data>(wme->data);
	wme->data = nullptr;
	screen_release(&d->scr);
	if (d->backing != nullptr)
		screen_release(d->backing.get());
}

static void
copy_resize(window_mode_entry *wme, unsigned sx, unsigned sy)
{
	copy_mode_data *d = copy_data(wme);
	grid *gd = copy_grid(d);
	// Carry the cursor, the selection and the mark through the reflow as
	// positions that do not depend on wrapping.
	unsigned cwx, cwy, swx, swy, ewx, ewy, mwx, mwy, awx, awy;
	// Every position is converted before the resize, since it only has meaning against the old
	// wrapping.
	unsigned acy = copy_abs_cy(d);
	grid_to_unwrapped(gd, d->cx, acy, &cwx, &cwy);
	grid_to_unwrapped(gd, d->selx, d->sely, &swx, &swy);
	grid_to_unwrapped(gd, d->endx, d->endy, &ewx, &ewy);
	grid_to_unwrapped(gd, d->mx, d->my, &mwx, &mwy);
	grid_to_unwrapped(gd, d->anchor_ex, d->anchor_ey, &awx, &awy);

	screen_resize_cursor(d->backing.get(), sx, sy, true, false, false);
	screen_resize(&d->scr, sx, sy, false);
	gd = copy_grid(d);
	unsigned hsize = copy_hsize(d);

	unsigned x, y;
	grid_from_unwrapped(gd, &x, &y, cwx, cwy);
	grid_from_unwrapped(gd, &d->selx, &d->sely, swx, swy);
	grid_from_unwrapped(gd, &d->endx, &d->endy, ewx, ewy);
	grid_from_unwrapped(gd, &d->mx, &d->my, mwx, mwy);
	grid_from_unwrapped(gd, &d->anchor_ex, &d->anchor_ey, awx, awy);
	// Keep the cursor's text in view: at the same row when possible.
	unsigned row = std::min(d->cy, sy - 1);
	if (y + (sy - 1 - row) < hsize + sy - 1 + 1 && y >= row && y - row <= hsize)
		d->oy = hsize - (y - row);
	else if (y < hsize)
		d->oy = hsize - y, row = 0;
	else
		d->oy = 0, row = y - hsize;
	if (d->oy > hsize)
		d->oy = hsize;
	// cy follows from the chosen offset and is capped at the last row.
	d->cy = y + d->oy - hsize;
	if (d->cy >= sy)
		d->cy = sy - 1;
	d->cx = std::min(x, sx - 1);
	d->lastcx = d->cx;
	clamp_positions(d);
	d->marks.clear();
	copy_search_mark_visible(wme);
	copy_redraw(wme);
}

static const char *
copy_key_table(window_mode_entry *wme)
{
	if (options_number(wme->wp->oo, "mode-keys") == 1)
		return "copy-mode-vi";
	return "copy-mode";
}

std::string
copy_word_separators(session *s)
{
	return options_text(s != nullptr ? s->oo : global_session_options, "word-separators");
}

unsigned
copy_line_length(copy_mode_data *d, unsigned py)
{
	return grid_line_used(copy_grid(d), py);
}

// Writes text right-aligned on the top row of the mode screen.
static void
draw_indicator(copy_mode_data *d, const std::string &text, const grid_cell *style)
{
	unsigned sx = copy_sx(d);
	// Text wider than the screen is not drawn at all.
	if (text.size() > sx)
		return;
	grid *mg = d->scr.gd.get();
	unsigned x = sx - (unsigned)text.size();
	grid_visible_set_cells(mg, x, 0, style, text.data(), text.size());
}

static unsigned
mark_at(copy_mode_data *d, unsigned px, unsigned py)
{
	// marks is a flat array with marks_width cells per absolute line; 0 means no match, and
	// positions past its end also give 0.
	if (!d->marks_shown || d->marks_width == 0)
		return 0;
	size_t i = (size_t)py * d->marks_width + px;
	return i < d->marks.size() ? d->marks[i] : 0;
}

void
copy_redraw(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	window_pane *wp = wme->wp;
	grid *gd = copy_grid(d);
	grid *mg = d->scr.gd.get();
	unsigned sx = copy_sx(d), sy = copy_sy(d);
	unsigned hsize = copy_hsize(d);
	if (d->oy > hsize)
		d->oy = hsize;

	grid_cell sel_cell, match_cell, current_cell, mark_cell;
	style_apply_to_cell(&sel_cell, wp->oo, "copy-mode-selection-style", nullptr);
	style_apply_to_cell(&match_cell, wp->oo, "copy-mode-match-style", nullptr);
	style_apply_to_cell(&current_cell, wp->oo, "copy-mode-current-match-style", nullptr);
	style_apply_to_cell(&mark_cell, wp->oo, "copy-mode-mark-style", nullptr);
	// The match number under the cursor identifies the current match, drawn in its own style.
	unsigned current = mark_at(d, d->cx, copy_abs_cy(d));
	copy_sel_range sel = copy_selection_range(d);

	for (unsigned y = 0; y < sy; y++) {
		// Row y shows absolute line hsize - oy + y; rows past the grid's lines stay blank.
		unsigned py = hsize - d->oy + y;
		grid_visible_clear(mg, 0, y, sx, 1, 8);
		if (py >= gd->lines.size())
			continue;
		unsigned used = std::min(grid_line_used(gd, py), sx);
		for (unsigned x = 0; x < sx; x++) {
			grid_cell gc;
			grid_get_cell(gd, x, py, &gc);
			// Cells past the line's used width are drawn only when selected or under the mark.
			if (x >= used && !copy_range_has(&sel, x, py) &&
			    !(d->mark_shown && d->mx == x && d->my == py))
				continue;
			if (gc.flags & GRID_FLAG_PADDING) {
				grid_visible_put_padding(mg, x, y);
				continue;
			}
			const grid_cell *over = nullptr;
			unsigned m = mark_at(d, x, py);
			// Style priority is mark, then selection, then current match, then other matches; only
			// attributes and colours are replaced, keeping the cell's text.
			if (d->mark_shown && d->mx == x && d->my == py)
				over = &mark_cell;
			else if (copy_range_has(&sel, x, py))
				over = &sel_cell;
			else if (m != 0)
				over = m == current ? &current_cell : &match_cell;
			if (over != nullptr) {
				gc.attr = over->attr;
				gc.fg = over->fg;
				gc.bg = over->bg;
				gc.us = over->us;
				gc.flags |= GRID_FLAG_NOPALETTE;
			}
			grid_visible_set_cell(mg, x, y, &gc);
		}
		// A cursor past the last column is shown as a $ there.
		if (y == d->cy && d->cx >= sx) {
			grid_cell dollar = grid_default_cell;
			grid_visible_set_cells(mg, sx - 1, y, &dollar, "$", 1);
		}
	}

	if (!d->hide_position) {
		std::string text;
		// Indicator text such as "(3 results) [10/200]": oy lines scrolled up of hsize history
		// lines, with + after the count when match_more is set.
		if (d->timed_out)
			text = string_printf("(timed out) [%u/%u]", d->oy, hsize);
		else if (d->marks_shown)
			text = string_printf("(%u%s %s) [%u/%u]", d->match_count,
			    d->match_more ? "+" : "",
			    d->match_count == 1 && !d->match_more ? "result" : "results", d->oy,
			    hsize);
		else
			text = string_printf("[%u/%u]", d->oy, hsize);
		grid_cell mode_cell;
		style_apply_to_cell(&mode_cell, wp->oo, "mode-style", nullptr);
		draw_indicator(d, text, &mode_cell);
	}

	// The mode screen's cursor stays inside the width even when cx is past it.
	d->scr.cursor_x = std::min(d->cx, sx - 1);
	d->scr.cursor_y = d->cy;
	wp->flags |= pane_flag_redraw;
}

unsigned
view_mode_add(window_pane *wp, const char *text, size_t size)
{
	window_mode_entry *wme = pane_top_mode(wp);
	// Returns 0 and writes nothing unless view mode is the pane's top mode.
	if (wme == nullptr || wme->mode != &view_mode_table)
		return 0;
	copy_mode_data *d = copy_data(wme);
	screen *bs = d->backing.get();
	grid *gd = bs->gd.get();
	unsigned sx = gd->width;
	// The first line written goes on the top row; after that each line
	// starts below the previous one, pushing the top into the history.
	static const grid_cell plain = grid_default_cell;
	std::string_view rest(text, size);
	unsigned x = 0;
	auto new_line = [&]() {
		// Moves down a row, or pushes the top row into the history when already on the bottom row.
		if (bs->cursor_y + 1 < gd->height)
			bs->cursor_y++;
		else
			grid_push_history(gd, 8);
		x = 0;
	};
	if (d->view_written)
		new_line();
	d->view_written = true;
	// The returned value is the absolute line where this text begins, suitable for
	// view_mode_show_from.
	unsigned first = gd->history_size + bs->cursor_y;
	while (!rest.empty()) {
		unsigned char byte = (unsigned char)rest[0];
		utf8_glyph g;
		size_t len = 0;
		// Printable ASCII is one byte and bytes of 0x80 and above are decoded as UTF-8; other
		// control bytes, undecodable bytes and glyphs of width 0 or over 2 are skipped, one byte
		// at a time when nothing decoded.
		if (byte >= 0x20 && byte < 0x7f) {
			utf8_from_byte(&g, byte);
			len = 1;
		} else if (byte >= 0x80)
			len = utf8_decode_one(rest, &g);
		if (len == 0 || g.width == 0 || g.width > 2) {
			rest.remove_prefix(len == 0 ? 1 : len);
			continue;
		}
		// A glyph that would cross the width marks the line wrapped and goes to the next line; a
		// wide glyph is followed by padding cells.
		if (x + g.width > sx) {
			grid_line *gl = grid_line_at(gd, gd->history_size + bs->cursor_y);
			gl->flags |= GRID_LINE_WRAPPED;
			new_line();
		}
		grid_cell gc = plain;
		gc.data = g;
		grid_visible_set_cell(gd, x, bs->cursor_y, &gc);
		for (unsigned i = 1; i < g.width; i++)
			grid_visible_put_padding(gd, x + i, bs->cursor_y);
		x += g.width;
		rest.remove_prefix(len);
	}
	// Follow the bottom.
	d->oy = 0;
	copy_search_mark_visible(wme);
	copy_redraw(wme);
	return first;
}

void
view_mode_show_from(window_pane *wp, unsigned line)
{
	window_mode_entry *wme = pane_top_mode(wp);
	if (wme == nullptr || wme->mode != &view_mode_table)
		return;
	copy_mode_data *d = copy_data(wme);
	unsigned hsize = copy_hsize(d);
	// Lines outside the history are ignored.
	if (line >= hsize)
		return;
	// The requested line goes to the top row, with the cursor at its start.
	d->oy = hsize - line;
	copy_set_cursor_abs(wme, 0, line);
	copy_search_mark_visible(wme);
	copy_redraw(wme);
}

static void
copy_key(window_mode_entry *wme, client *c, session *s, winlink *wl, keycode key, mouse_report *m)
{
	copy_mode_key(wme, c, s, wl, key, m);
}

const window_mode copy_mode_table = {
	.name = "copy-mode",
	.init = copy_init,
	.free = copy_free,
	.resize = copy_resize,
	.key = copy_key,
	.key_table = copy_key_table,
	.command = copy_mode_command,
	.update = nullptr,
	.has_command = copy_mode_has_command,
};

// View mode shares every handler with copy mode except init.
const window_mode view_mode_table = {
	.name = "view-mode",
	.init = view_init,
	.free = copy_free,
	.resize = copy_resize,
	.key = copy_key,
	.key_table = copy_key_table,
	.command = copy_mode_command,
	.update = nullptr,
	.has_command = copy_mode_has_command,
};
