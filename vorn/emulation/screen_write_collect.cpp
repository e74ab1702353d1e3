// The screen writer's cells and text: what is written is collected per line
// as runs and clears, flushed to the grid's outer terminals as few commands;
// characters combined, wide ones cut, and text written straight to the grid.
#include "emulation/screen_write.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/grid.h"
#include "emulation/screen_write_private.h"
#include "emulation/utf8.h"

// Makes room on line y for a new item over columns x to x+used-1 and
// returns where it goes in the line's list.
static size_t
screen_write_collect_trim(screen_writer *ctx, unsigned y, unsigned x, unsigned used, bool *wrapped)
{
	std::vector<screen_write_item> &items = screen_write_line_at(ctx->s, y).items;
	unsigned sx = x, ex = x + used - 1;
	// Output mostly appends to the line: when the last item ends before
	// the new one, every item is kept.
	if (items.empty() || items.back().x + items.back().used - 1 < sx)
		return items.size();
	// Or it writes over the start of the last item (the clear of a line
	// scrolled in) while the one before ends before it: that item loses
	// its first columns.
	screen_write_item &last = items.back();
	unsigned last_end = last.x + last.used - 1;
	if (last.x == sx && last_end > ex &&
	    (items.size() == 1 ||
	        items[items.size() - 2].x + items[items.size() - 2].used - 1 < sx)) {
		last.x = ex + 1;
		last.used = last_end - ex;
		return items.size() - 1;
	}
	// Items are in order and do not overlap, so their ends increase too:
	// the first one reaching the new item is found from the end.
	size_t i = items.size();
	while (i > 0 && items[i - 1].x + items[i - 1].used - 1 >= sx)
		i--;
	while (i < items.size()) {
		screen_write_item &ci = items[i];
		unsigned csx = ci.x, cex = ci.x + ci.used - 1;
		if (cex < sx) {
			i++;
			continue;
		}
		if (csx > ex)
			break;
		if (csx >= sx && cex <= ex) {
			if (csx == 0 && ci.wrapped && wrapped != nullptr)
				*wrapped = true;
			items.erase(items.begin() + (ptrdiff_t)i);
			continue;
		}
		if (csx < sx && cex >= sx && cex <= ex) {
			ci.used = sx - csx;
			i++;
			continue;
		}
		if (csx >= sx && csx <= ex && cex > ex) {
			ci.x = ex + 1;
			ci.used = cex - ex;
			break;
		}
		// The existing item covers the new range: split it in two.
		screen_write_item after = ci;
		ci.used = sx - csx;
		after.x = ex + 1;
		after.used = cex - ex;
		items.insert(items.begin() + (ptrdiff_t)i + 1, after);
		return i + 1;
	}
	return i;
}

void
screen_write_collect_clear(screen_writer *ctx, unsigned py, unsigned ny)
{
	screen *s = ctx->s;
	for (unsigned y = py; y < py + ny && y < s->write_lines.size(); y++)
		screen_write_line_at(s, y).items.clear();
}

// Adds an item over its columns of line y, in place of what was collected
// there.
static void
collect_insert(screen_writer *ctx, unsigned y, screen_write_item ci)
{
	if (!screen_write_has_sink(ctx) || ci.used == 0 || y >= ctx->s->write_lines.size())
		return;
	size_t at = screen_write_collect_trim(ctx, y, ci.x, ci.used, &ci.wrapped);
	std::vector<screen_write_item> &items = screen_write_line_at(ctx->s, y).items;
	items.insert(items.begin() + (ptrdiff_t)at, ci);
	screen_write_mark_collected(ctx, y, y);
}

void
screen_write_collect_insert_clear(screen_writer *ctx, unsigned y, unsigned x, unsigned used, int bg)
{
	screen_write_item ci;
	ci.type = SCREEN_WRITE_CLEAR;
	ci.x = x;
	ci.used = used;
	ci.bg = bg;
	collect_insert(ctx, y, ci);
}

void
screen_write_collect_scroll(screen_writer *ctx, int bg)
{
	screen *s = ctx->s;
	unsigned top = s->region_top, bottom = s->region_bottom;
	if (!screen_write_has_sink(ctx) || bottom >= s->write_lines.size())
		return;
	EMULATION_LOG(
	    "%s: at %u,%u (region %u-%u)", __func__, s->cursor_x, s->cursor_y, top, bottom);
	screen_write_line_at(s, top).items.clear();
	if (top == 0 && bottom == s->write_lines.size() - 1) {
		// The whole screen: the top line's entry becomes the bottom's.
		if (++s->write_first == s->write_lines.size())
			s->write_first = 0;
	} else {
		screen_write_line first = std::move(screen_write_line_at(s, top));
		for (unsigned y = top; y < bottom; y++)
			screen_write_line_at(s, y) = std::move(screen_write_line_at(s, y + 1));
		screen_write_line_at(s, bottom) = std::move(first);
	}
	if (ctx->collected_first <= ctx->collected_last)
		screen_write_mark_collected(ctx, top, bottom);
	screen_write_collect_insert_clear(ctx, bottom, 0, s->gd->width, bg);
}

// The text of columns x to x+n-1 of visible line y when every one has the
// look of gc (a wide character's padding following it within the span):
// false otherwise.
static bool
grid_item_text(
    const grid *gd, unsigned y, unsigned x, unsigned n, const grid_cell *look, std::string *out)
{
	out->clear();
	grid_cell gc;
	unsigned cover = 0, end = x + n;
	for (; x < end; x++) {
		grid_visible_get_cell(gd, x, y, &gc);
		if (gc.flags & GRID_FLAG_PADDING) {
			if (cover == 0)
				return false;
			cover--;
			continue;
		}
		if (gc.data.width == 0 || gc.data.width > end - x ||
		    !grid_cell_same_look(&gc, look))
			return false;
		out->append((const char *)gc.data.data, gc.data.size);
		cover = gc.data.width - 1u;
	}
	return true;
}

// Draws a run read from the grid: one cells command while it still has
// the look it was collected with, else a cell command for each character.
static void
flush_grid_item(screen_writer *ctx, tty_command *ttyctx, unsigned y, screen_write_item &ci)
{
	static std::string text;
	screen *s = ctx->s;
	const grid *gd = s->gd.get();
	if (grid_item_text(gd, y, ci.x, ci.used, &ci.cell, &text)) {
		ttyctx->cell = &ci.cell;
		ttyctx->wrapped = ci.wrapped;
		ttyctx->count = ci.used;
		ttyctx->payload = text.data();
		ttyctx->payload_len = text.size();
		screen_write_emit(ctx, TTY_CELLS, ttyctx);
		return;
	}
	grid_cell gc;
	for (unsigned x = ci.x; x < ci.x + ci.used; x++) {
		grid_visible_get_cell(gd, x, y, &gc);
		if (gc.flags & GRID_FLAG_PADDING)
			continue;
		s->cursor_x = x;
		screen_write_build_command(ctx, ttyctx, false);
		ttyctx->cell = &gc;
		screen_write_emit(ctx, TTY_CELL, ttyctx);
	}
}

void
screen_write_collect_flush(screen_writer *ctx, bool only_scroll, const char *from)
{
	screen *s = ctx->s;
	if (ctx->scrolled != 0) {
		EMULATION_LOG("%s: scrolled %u (region %u-%u)", __func__, ctx->scrolled,
		    s->region_top, s->region_bottom);
		unsigned region = s->region_bottom - s->region_top + 1;
		if (ctx->scrolled > region)
			ctx->scrolled = region;
		if (screen_write_has_sink(ctx)) {
			tty_command ttyctx;
			screen_write_build_command(ctx, &ttyctx, true);
			ttyctx.count = ctx->scrolled;
			ttyctx.bg = ctx->bg;
			screen_write_emit(ctx, TTY_SCROLL_UP, &ttyctx);
		}
		ctx->scrolled = 0;
		ctx->bg = 8;
	}
	if (only_scroll || !screen_write_has_sink(ctx) ||
	    ctx->collected_first > ctx->collected_last)
		return;
	unsigned first = ctx->collected_first;
	unsigned last_line = std::min(ctx->collected_last + 1, (unsigned)s->write_lines.size());
	ctx->collected_first = 1;
	ctx->collected_last = 0;

	unsigned cx = s->cursor_x, cy = s->cursor_y;
	unsigned items = 0;
	for (unsigned y = first; y < last_line; y++) {
		screen_write_line &cl = screen_write_line_at(s, y);
		unsigned last = 0;
		bool first = true;
		for (screen_write_item &ci : cl.items) {
			if (!first && ci.x <= last)
				emulation_fatal("collect list not in order: %u <= %u", ci.x, last);
			first = false;
			last = ci.x;
			s->cursor_x = ci.x;
			s->cursor_y = y;
			tty_command ttyctx;
			screen_write_build_command(ctx, &ttyctx, false);
			if (ci.type == SCREEN_WRITE_CLEAR) {
				ttyctx.count = ci.used;
				ttyctx.bg = ci.bg;
				screen_write_emit(ctx, TTY_ERASE_CHARS, &ttyctx);
			} else if (ci.type == SCREEN_WRITE_GRID) {
				flush_grid_item(ctx, &ttyctx, y, ci);
			} else {
				ttyctx.cell = &ci.cell;
				ttyctx.wrapped = ci.wrapped;
				ttyctx.count = ci.used;
				ttyctx.payload = cl.data.get() + ci.x;
				ttyctx.payload_len = ci.used;
				screen_write_emit(ctx, TTY_CELLS, &ttyctx);
			}
			items++;
		}
		cl.items.clear();
	}
	s->cursor_x = cx;
	s->cursor_y = cy;
	EMULATION_LOG("%s: flushed %u items (%s)", __func__, items, from);
}

static char *
collect_data(screen *s, unsigned y)
{
	screen_write_line &cl = screen_write_line_at(s, y);
	if (cl.data == nullptr)
		cl.data = std::make_unique<char[]>(s->gd->width);
	return cl.data.get();
}

// The first column left of x that writing over column x clears: the start
// of a wide character whose padding x is (x when there is none).
static unsigned
wide_cut_left(const grid_line *gl, unsigned x)
{
	unsigned cut = x;
	while (cut > 0 && grid_line_is_padding(gl, cut))
		cut--;
	if (cut == x)
		return x;
	if (!grid_line_is_compact(gl, cut)) {
		grid_cell owner;
		grid_line_get_cell(gl, cut, &owner);
		if (owner.data.width > 1)
			return cut;
	}
	return cut + 1;
}

// Columns x to x+n-1 of line y were cleared in the grid as the rest of a
// wide character written over: they are drawn from the grid with the
// collected text, so the terminal loses the old look there too.
static void
screen_write_collect_cleared(screen_writer *ctx, unsigned y, unsigned x, unsigned n)
{
	if (n == 0)
		return;
	screen_write_item ci;
	ci.x = x;
	ci.type = SCREEN_WRITE_GRID;
	ci.used = n;
	ci.cell = grid_default_cell;
	collect_insert(ctx, y, ci);
}

// Adds columns x to x+used-1 to the text item before position at of a
// line's items when it ends at x with the same look: it becomes (or stays)
// a run read from the grid. False when there is no such item.
static bool
join_grid_item(std::vector<screen_write_item> &items, size_t at, unsigned x, unsigned used,
    const grid_cell *look, bool wrapped, bool glyph)
{
	if (at == 0 || wrapped)
		return false;
	screen_write_item &prev = items[at - 1];
	// Runs of one-byte characters keep their own bytes, unless a
	// character of more than one byte joins them.
	if (prev.type != SCREEN_WRITE_GRID && (prev.type != SCREEN_WRITE_TEXT || !glyph))
		return false;
	if (prev.x + prev.used != x || !grid_cell_same_look(&prev.cell, look))
		return false;
	prev.type = SCREEN_WRITE_GRID;
	prev.used += used;
	return true;
}

void
screen_write_collect_end(screen_writer *ctx)
{
	screen *s = ctx->s;
	screen_write_item &ci = ctx->item;
	if (ci.used == 0)
		return;
	grid *gd = s->gd.get();
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	const char *data = collect_data(s, cy);

	if (screen_write_has_sink(ctx)) {
		ci.x = cx;
		size_t at = screen_write_collect_trim(ctx, cy, cx, ci.used, &ci.wrapped);
		std::vector<screen_write_item> &items = screen_write_line_at(s, cy).items;
		if (at == 0 || items[at - 1].type != SCREEN_WRITE_GRID ||
		    !join_grid_item(items, at, cx, ci.used, &ci.cell, ci.wrapped, false))
			items.insert(items.begin() + (ptrdiff_t)at, ci);
		screen_write_mark_collected(ctx, cy, cy);
		EMULATION_LOG(
		    "%s: %u %.*s (at %u,%u)", __func__, ci.used, (int)ci.used, data + cx, cx, cy);
	}

	// The parts of wide characters the run cuts at either end, which
	// writing it clears.
	unsigned cut_left = cx, cut_right = cx + ci.used;
	if (screen_write_has_sink(ctx)) {
		const grid_line *gl = grid_visible_line(gd, cy);
		cut_left = wide_cut_left(gl, cx);
		while (cut_right < gd->width && grid_line_is_padding(gl, cut_right))
			cut_right++;
	}
	grid_visible_write_run(gd, cx, cy, &ci.cell, data + cx, ci.used);
	screen_write_collect_cleared(ctx, cy, cut_left, cx - cut_left);
	screen_write_collect_cleared(ctx, cy, cx + ci.used, cut_right - (cx + ci.used));
	s->cursor_x = cx + ci.used;
	ci = screen_write_item{};
	if (ctx->ops != nullptr && ctx->ops->cursor_moved != nullptr)
		ctx->ops->cursor_moved(ctx->arg);
}

static bool
collectable(const screen *s, const grid_cell *gc)
{
	if (gc->data.size != 1 || gc->data.width != 1 || gc->data.data[0] >= 0x7f ||
	    gc->data.data[0] < 0x20)
		return false;
	if (gc->attr & GRID_ATTR_CHARSET)
		return false;
	if ((s->mode & (MODE_WRAP | MODE_INSERT)) != MODE_WRAP)
		return false;
	return s->selection == nullptr;
}

// Ends the run when the next character would not fit, and wraps when the
// cursor is past the last column.
static void
collect_make_room(screen_writer *ctx)
{
	screen *s = ctx->s;
	unsigned sx = s->gd->width;
	if (s->cursor_x > sx - 1 || ctx->item.used > sx - 1 - s->cursor_x)
		screen_write_collect_end(ctx);
	if (s->cursor_x > sx - 1) {
		EMULATION_LOG(
		    "%s: wrapped at %u,%u", "screen_write_collect_add", s->cursor_x, s->cursor_y);
		ctx->item.wrapped = true;
		screen_write_linefeed(ctx, true, 8);
		s->cursor_x = 0;
	}
}

// Whether a character of more than one byte can join the collected runs:
// one or two columns wide, written with wrapping on and nothing to combine.
static bool
glyph_collectable(const screen_writer *ctx, const grid_cell *gc)
{
	const screen *s = ctx->s;
	unsigned width = gc->data.width;
	return screen_write_has_sink(ctx) && gc->data.size > 1 && (width == 1 || width == 2) &&
	    width <= s->gd->width && !(gc->flags & GRID_FLAG_PADDING) &&
	    !(gc->attr & GRID_ATTR_CHARSET) && (s->mode & (MODE_WRAP | MODE_INSERT)) == MODE_WRAP &&
	    s->selection == nullptr && !(ctx->flags & SCREEN_WRITE_ZWJ) &&
	    s->cursor_y < s->write_lines.size();
}

static bool screen_write_overwrite(screen_writer *ctx, unsigned width);

// Writes a character of more than one byte to the grid, as writing the cell
// would, and adds its columns to the line's collected runs.
static void
screen_write_collect_glyph(screen_writer *ctx, const grid_cell *gc)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	unsigned width = gc->data.width;
	screen_write_collect_end(ctx);
	bool wrapped = false;
	if (s->cursor_x + width > gd->width) {
		EMULATION_LOG("%s: wrapped at %u,%u", __func__, s->cursor_x, s->cursor_y);
		screen_write_linefeed(ctx, true, 8);
		s->cursor_x = 0;
		wrapped = true;
	}
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	if (grid_visible_line(gd, cy)->flags & GRID_LINE_EXTENDED)
		screen_write_overwrite(ctx, width);
	grid_cell look = *gc;
	look.flags &= ~GRID_FLAG_SELECTED;
	utf8_packed packed;
	if (utf8_from_data(&look.data, &packed) == UTF8_COMPLETE &&
	    utf8_packed_width(packed) == width)
		grid_visible_set_glyph(gd, cx, cy, &look, packed);
	else {
		for (unsigned xx = cx + 1; xx < cx + width; xx++)
			grid_visible_put_padding(gd, xx, cy);
		grid_visible_set_cell(gd, cx, cy, &look);
	}
	s->cursor_x = cx + width;
	if (ctx->ops->cursor_moved != nullptr)
		ctx->ops->cursor_moved(ctx->arg);

	size_t at = screen_write_collect_trim(ctx, cy, cx, width, &wrapped);
	std::vector<screen_write_item> &items = screen_write_line_at(s, cy).items;
	if (!join_grid_item(items, at, cx, width, &look, wrapped, true)) {
		screen_write_item ci;
		ci.x = cx;
		ci.wrapped = wrapped;
		ci.type = SCREEN_WRITE_GRID;
		ci.used = width;
		ci.cell = look;
		items.insert(items.begin() + (ptrdiff_t)at, ci);
	}
	screen_write_mark_collected(ctx, cy, cy);
}

void
screen_write_collect_add(screen_writer *ctx, const grid_cell *gc)
{
	screen *s = ctx->s;
	if (!collectable(s, gc) && glyph_collectable(ctx, gc)) {
		screen_write_collect_glyph(ctx, gc);
		return;
	}
	if (!collectable(s, gc)) {
		screen_write_collect_end(ctx);
		screen_write_collect_flush(ctx, false, __func__);
		screen_write_cell(ctx, gc);
		return;
	}
	collect_make_room(ctx);
	if (ctx->item.used == 0)
		ctx->item.cell = *gc;
	collect_data(s, s->cursor_y)[s->cursor_x + ctx->item.used] = (char)gc->data.data[0];
	ctx->item.used++;
}

void
screen_write_collect_string(screen_writer *ctx, const grid_cell *gc, const char *p, size_t n)
{
	screen *s = ctx->s;
	grid_cell one = *gc;
	if (n == 0)
		return;
	utf8_from_byte(&one.data, (unsigned char)p[0]);
	if (!collectable(s, &one)) {
		for (size_t i = 0; i < n; i++) {
			utf8_from_byte(&one.data, (unsigned char)p[i]);
			screen_write_collect_add(ctx, &one);
		}
		return;
	}
	unsigned sx = s->gd->width;
	while (n > 0) {
		collect_make_room(ctx);
		if (ctx->item.used == 0) {
			ctx->item.cell = one;
			utf8_from_byte(&ctx->item.cell.data, (unsigned char)p[0]);
		}
		unsigned at = s->cursor_x + ctx->item.used;
		size_t k = std::min((size_t)(sx - at), n);
		memcpy(collect_data(s, s->cursor_y) + at, p, k);
		ctx->item.used += (unsigned)k;
		p += k;
		n -= k;
	}
}

// Combines a zero-width character with the character left of the cursor;
// returns its column, or -1 when there was none to combine with.
static int
screen_write_combine(screen_writer *ctx, const utf8_glyph *ud)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	if (cx == 0)
		return -1;
	if (ud->size == 0)
		emulation_fatal("UTF-8 data empty");

	grid_cell gc;
	unsigned n = 1;
	for (; n <= cx; n++) {
		grid_visible_get_cell(gd, cx - n, cy, &gc);
		if (!(gc.flags & GRID_FLAG_PADDING))
			break;
	}
	if (n > cx)
		return -1;
	if (gc.data.size + ud->size > UTF8_SIZE)
		return -1;
	EMULATION_LOG("%s: %.*s onto %.*s at %u,%u", __func__, (int)ud->size, ud->data,
	    (int)gc.data.size, gc.data.data, cx - n, cy);
	memcpy(gc.data.data + gc.data.size, ud->data, ud->size);
	gc.data.size = (uint8_t)(gc.data.size + ud->size);
	gc.data.have = gc.data.size;
	grid_visible_set_cell(gd, cx - n, cy, &gc);
	return (int)(cx - n);
}

// Clears what a new character of the given width covers of wide characters
// under it; returns whether anything changed.
static bool
screen_write_overwrite(screen_writer *ctx, unsigned width)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	bool done = false;
	// Most often the cell under the cursor is a plain one and nothing to
	// its right is padding: then there is nothing to do.
	const grid_line *gl = grid_visible_line(gd, cy);
	if (grid_line_is_compact(gl, cx)) {
		if (width == 1 || !grid_line_is_padding(gl, cx + width))
			return false;
	}
	grid_cell tmp, gc;
	grid_visible_get_cell(gd, cx, cy, &gc);

	if (gc.flags & GRID_FLAG_PADDING) {
		unsigned xx = cx + 1;
		while (--xx > 0) {
			grid_visible_get_cell(gd, xx, cy, &tmp);
			if (!(tmp.flags & GRID_FLAG_PADDING))
				break;
			EMULATION_LOG("%s: padding at %u,%u", __func__, xx, cy);
			grid_visible_set_cell(gd, xx, cy, &grid_default_cell);
		}
		EMULATION_LOG("%s: character at %u,%u", __func__, xx, cy);
		grid_visible_set_cell(gd, xx, cy, &grid_default_cell);
		screen_write_collect_cleared(ctx, cy, xx, cx - xx);
		done = true;
	}
	if (width != 1 || gc.data.width != 1 || (gc.flags & GRID_FLAG_PADDING)) {
		unsigned xx = cx + width - 1;
		while (++xx < gd->width) {
			grid_visible_get_cell(gd, xx, cy, &tmp);
			if (!(tmp.flags & GRID_FLAG_PADDING))
				break;
			EMULATION_LOG("%s: overwrite at %u,%u", __func__, xx, cy);
			grid_visible_set_cell(gd, xx, cy, &grid_default_cell);
			done = true;
		}
		screen_write_collect_cleared(ctx, cy, cx + width, xx - (cx + width));
	}
	return done;
}

static const utf8_glyph zwj_glyph = [] {
	utf8_glyph ch;
	memcpy(ch.data, "\xe2\x80\x8d", 3);
	ch.size = ch.have = 3;
	ch.width = 0;
	return ch;
}();

// Sends a single-cell command for the character at column px of the
// cursor line.
static void
screen_write_redraw_cell(screen_writer *ctx, unsigned px)
{
	if (!screen_write_has_sink(ctx))
		return;
	screen *s = ctx->s;
	grid_cell gc;
	grid_visible_get_cell(s->gd.get(), px, s->cursor_y, &gc);
	unsigned cx = s->cursor_x;
	s->cursor_x = px;
	tty_command ttyctx;
	screen_write_build_command(ctx, &ttyctx, false);
	ttyctx.cell = &gc;
	screen_write_emit(ctx, TTY_CELL, &ttyctx);
	s->cursor_x = cx;
}

void
screen_write_cell(screen_writer *ctx, const grid_cell *gc)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	unsigned sx = gd->width, sy = gd->height;
	unsigned width = gc->data.width;
	bool skip = true;

	if (gc->flags & GRID_FLAG_PADDING)
		return;

	if (gc->data.size == 3 && memcmp(gc->data.data, "\xe2\x80\x8d", 3) == 0) {
		EMULATION_LOG("zero width joiner at %u,%u", s->cursor_x, s->cursor_y);
		if (emulation_global.join_clusters) {
			ctx->flags |= SCREEN_WRITE_ZWJ;
			return;
		}
		// Zero width like any other: it goes with the character before
		// it, and the next one takes its own cells.
		screen_write_collect_flush(ctx, false, __func__);
		int px = screen_write_combine(ctx, &zwj_glyph);
		if (px != -1)
			screen_write_redraw_cell(ctx, (unsigned)px);
		return;
	}
	if ((ctx->flags & SCREEN_WRITE_ZWJ) || width == 0) {
		screen_write_collect_flush(ctx, false, __func__);
		if (ctx->flags & SCREEN_WRITE_ZWJ)
			screen_write_combine(ctx, &zwj_glyph);
		ctx->flags &= ~SCREEN_WRITE_ZWJ;
		int px = screen_write_combine(ctx, &gc->data);
		if (px != -1)
			screen_write_redraw_cell(ctx, (unsigned)px);
		return;
	}

	screen_write_collect_flush(ctx, true, __func__);

	if (!(s->mode & MODE_WRAP) && width > 1 &&
	    (width > sx || (s->cursor_x != sx && s->cursor_x > sx - width)))
		return;

	if ((s->mode & MODE_WRAP) && (int)s->cursor_x > (int)sx - (int)width) {
		EMULATION_LOG("%s: wrapped at %u,%u", __func__, s->cursor_x, s->cursor_y);
		screen_write_linefeed(ctx, true, 8);
		screen_write_place_cursor(ctx, 0, -1);
		screen_write_collect_flush(ctx, true, __func__);
	}

	if ((int)s->cursor_x > (int)sx - (int)width || s->cursor_y > sy - 1)
		return;

	// In insert mode the character is inserted where it goes, on the next
	// line when it wrapped.
	bool split = false;
	if (s->mode & MODE_INSERT) {
		// Collected text is drawn before the cells move under it.
		screen_write_collect_flush(ctx, false, __func__);
		split = screen_write_edit_splits_wide(s, width, true);
		grid_visible_insert_cells(gd, s->cursor_x, s->cursor_y, width, 8);
		skip = false;
	}
	unsigned cx = s->cursor_x, cy = s->cursor_y;

	const grid_line *gl = grid_peek_line(gd, gd->history_size + cy);
	if ((gl->flags & GRID_LINE_EXTENDED) && screen_write_overwrite(ctx, width))
		skip = false;
	if (gc->data.size != 1)
		skip = false;

	if (width > 1) {
		skip = false;
		for (unsigned xx = cx + 1; xx < cx + width; xx++) {
			EMULATION_LOG("%s: new padding at %u,%u", __func__, xx, cy);
			grid_visible_put_padding(gd, xx, cy);
		}
	}

	if (skip) {
		if (cx >= gl->allocated)
			skip = grid_cell_same(gc, &grid_default_cell);
		else {
			const unsigned char *e = gl->cells.get() + (size_t)cx * GRID_ENTRY_SIZE;
			grid_cell now;
			grid_visible_get_cell(gd, cx, cy, &now);
			skip = !(e[0] & (GRID_FLAG_EXTENDED | GRID_FLAG_PACKED)) &&
			    gc->data.size == 1 && gc->data.width == 1 && grid_cell_same(&now, gc);
		}
	}

	grid_cell tmp = *gc;
	if (screen_selection_contains(s, cx, cy)) {
		tmp.flags |= GRID_FLAG_SELECTED;
		skip = false;
	} else
		tmp.flags &= ~GRID_FLAG_SELECTED;
	if (!skip)
		grid_visible_set_cell(gd, cx, cy, &tmp);

	if (s->mode & MODE_WRAP)
		s->cursor_x = cx + width;
	else
		s->cursor_x = std::min(cx + width, sx - 1);
	if (ctx->ops != nullptr && ctx->ops->cursor_moved != nullptr)
		ctx->ops->cursor_moved(ctx->arg);

	if (!screen_write_has_sink(ctx))
		return;
	if (split)
		screen_write_redraw(ctx);
	else if (s->mode & MODE_INSERT) {
		screen_write_collect_flush(ctx, false, __func__);
		unsigned now_x = s->cursor_x;
		s->cursor_x = cx;
		tty_command ttyctx;
		screen_write_build_command(ctx, &ttyctx, false);
		ttyctx.count = width;
		screen_write_emit(ctx, TTY_INSERT_CHARS, &ttyctx);
		s->cursor_x = now_x;
	}
	if (!skip) {
		// Collected items still to be drawn under the cell (the clear
		// of a line scrolled in) would draw over it later.
		if (cy < s->write_lines.size())
			screen_write_collect_trim(ctx, cy, cx, width, nullptr);
		unsigned now_x = s->cursor_x;
		s->cursor_x = cx;
		tty_command ttyctx;
		screen_write_build_command(ctx, &ttyctx, false);
		grid_cell drawn;
		if (tmp.flags & GRID_FLAG_SELECTED)
			screen_selection_cell(s, &drawn, &tmp);
		else
			drawn = tmp;
		ttyctx.cell = &drawn;
		screen_write_emit(ctx, TTY_CELL, &ttyctx);
		s->cursor_x = now_x;
	}
}

void
screen_write_put_char(screen_writer *ctx, const grid_cell *gc, unsigned char ch)
{
	grid_cell tmp = *gc;
	utf8_from_byte(&tmp.data, ch);
	screen_write_cell(ctx, &tmp);
}

bool
screen_write_text_direct(const screen_writer *ctx)
{
	const screen *s = ctx->s;
	return (ctx->ops == nullptr || ctx->ops->cursor_moved == nullptr) &&
	    (s->mode & (MODE_WRAP | MODE_INSERT)) == MODE_WRAP && s->selection == nullptr &&
	    !(ctx->flags & SCREEN_WRITE_ZWJ) && ctx->item.used == 0;
}

// Columns x to x+n-1 of the cursor line were written with text of one look,
// bytes of it from p (as many bytes as columns: one-byte characters, kept
// for drawing; null for a character of more than one byte, drawn from the
// grid): with a sink, they join the line's collected runs.
static void
text_direct_collect(screen_writer *ctx, unsigned x, unsigned n, const char *p, size_t bytes,
    const grid_cell *look, bool wrapped)
{
	if (n == 0 || !screen_write_has_sink(ctx))
		return;
	screen *s = ctx->s;
	unsigned cy = s->cursor_y;
	bool one_byte = p != nullptr && bytes == n;
	if (one_byte)
		memcpy(collect_data(s, cy) + x, p, n);
	std::vector<screen_write_item> &items = screen_write_line_at(s, cy).items;
	size_t at = screen_write_collect_trim(ctx, cy, x, n, &wrapped);
	if (at != 0 && !wrapped) {
		screen_write_item &prev = items[at - 1];
		if (prev.type != SCREEN_WRITE_CLEAR && prev.x + prev.used == x &&
		    grid_cell_same_look(&prev.cell, look)) {
			if (!one_byte)
				prev.type = SCREEN_WRITE_GRID;
			prev.used += n;
			screen_write_mark_collected(ctx, cy, cy);
			return;
		}
	}
	screen_write_item ci;
	ci.x = x;
	ci.wrapped = wrapped;
	ci.type = one_byte ? SCREEN_WRITE_TEXT : SCREEN_WRITE_GRID;
	ci.used = n;
	ci.cell = *look;
	items.insert(items.begin() + (ptrdiff_t)at, ci);
	screen_write_mark_collected(ctx, cy, cy);
}

// One character of one or two columns, as screen_write_cell writes it with
// wrapping on and nothing else to tell.
static void
text_direct_glyph(screen_writer *ctx, const grid_cell *gc, utf8_packed packed)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	unsigned width = utf8_packed_width(packed);
	bool sink = screen_write_has_sink(ctx), wrapped = false;
	if (!sink) {
		ctx->scrolled = 0; // what a flush does without a sink
		ctx->bg = 8;
	}
	if (s->cursor_x + width > gd->width) {
		screen_write_linefeed(ctx, true, 8);
		s->cursor_x = 0;
		wrapped = true;
		if (!sink) {
			ctx->scrolled = 0;
			ctx->bg = 8;
		}
	}
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	const grid_line *gl = grid_visible_line(gd, cy);
	if (gl->flags & GRID_LINE_EXTENDED)
		screen_write_overwrite(ctx, width);
	grid_visible_set_glyph(gd, cx, cy, gc, packed);
	s->cursor_x = cx + width;
	text_direct_collect(ctx, cx, width, nullptr, 0, gc, wrapped);
}

size_t
screen_write_text(screen_writer *ctx, const grid_pen *pen, const char *p, size_t n)
{
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	unsigned sx = gd->width;
	size_t i = 0;
	bool wrapped = false;
	bool sink = screen_write_has_sink(ctx);
	while (i < n) {
		unsigned x = s->cursor_x, cy = s->cursor_y;
		// Text written over part of a wide character clears the rest of
		// it: that is drawn too.
		const grid_line *gl = sink ? grid_visible_line(gd, cy) : nullptr;
		bool wide = sink && (gl->flags & GRID_LINE_EXTENDED);
		unsigned cut = wide ? wide_cut_left(gl, x) : x;
		size_t k = grid_write_text(gd, &x, gd->history_size + cy, pen, p + i, n - i);
		if (sink) {
			screen_write_collect_cleared(ctx, cy, cut, s->cursor_x - cut);
			text_direct_collect(
			    ctx, s->cursor_x, x - s->cursor_x, p + i, k, pen->glyph, wrapped);
			if (wide && x < sx && grid_line_is_default_blank(gl, x))
				screen_write_collect_cleared(ctx, cy, x, 1);
		}
		wrapped = false;
		s->cursor_x = x;
		i += k;
		if (i == n)
			break;
		// What the grid leaves: a wrap, a character over a cell that
		// may be part of a wide one, or something that is not text.
		unsigned char c = (unsigned char)p[i];
		if (c >= 0x20 && c < 0x7f) {
			if (s->cursor_x <= sx - 1)
				break;
			screen_write_linefeed(ctx, true, 8);
			s->cursor_x = 0;
			wrapped = true;
			continue;
		}
		if (c < 0xc2)
			break;
		utf8_packed packed;
		size_t size = utf8_decode_spacing(p + i, n - i, &packed);
		if (size == 0 || utf8_packed_width(packed) > sx)
			break;
		text_direct_glyph(ctx, pen->glyph, packed);
		i += size;
	}
	return i;
}
