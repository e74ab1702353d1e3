// Redrawing a client: borders, pane status lines and panes.
#include "terminal/screen_redraw.h"

#include "base/log.h"
#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "emulation/utf8.h"
#include "format/format.h"
#include "format/format_style.h"
#include "format/status.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/session.h"
#include "model/style.h"
#include "model/window.h"
#include "terminal/tty.h"
#include "terminal/tty_acs.h"
#include "terminal/tty_draw.h"
#include "terminal/tty_write.h"

#include <cstring>
#include <map>
#include <utility>

// Where a cell lies relative to one pane. The values are also compared in order: anything above
// RELATION_INSIDE is one of the pane's four borders. The arrow table in draw_border_cell is
// indexed by them.
enum border_relation {
	RELATION_OUTSIDE,
	RELATION_INSIDE,
	RELATION_LEFT,
	RELATION_RIGHT,
	RELATION_TOP,
	RELATION_BOTTOM,
};

// Numeric values of the "pane-border-status" option.
enum {
	PANE_STATUS_OFF,
	PANE_STATUS_TOP,
	PANE_STATUS_BOTTOM
};
// Numeric values of the "pane-border-lines" option; screen_redraw_border_glyph picks its branch by
// them.
enum {
	LINES_SINGLE,
	LINES_DOUBLE,
	LINES_HEAVY,
	LINES_SIMPLE,
	LINES_NUMBER
};

// Rebuilt for each redraw.
struct redraw_state {
	client *c = nullptr;
	window *w = nullptr;
	unsigned statuslines = 0;
	bool statustop = false;
	int border_status = PANE_STATUS_OFF;
	int lines_style = LINES_SINGLE;
	// The part of the window this client sees: its top-left corner (ox, oy) and its size (sx, sy),
	// filled by tty_visible_area.
	unsigned ox = 0, oy = 0, sx = 0, sy = 0;
	// Border style per pane, plain or active.
	std::map<std::pair<const window_pane *, bool>, grid_cell> pane_styles;
	// The style of cells that belong to no pane, computed on first use.
	grid_cell no_pane_style;
	bool no_pane_style_set = false;
};

static bool
split_indicators(const window *w)
{
	long long v = options_number(w->oo, "pane-border-indicators");
	return v == 1 || v == 3; // colour, both
}

static bool
arrow_indicators(const window *w)
{
	long long v = options_number(w->oo, "pane-border-indicators");
	return v == 2 || v == 3; // arrows, both
}

// Whether the window is two panes side by side (1), one above the
// other (2), or neither (0).
static int
two_pane_split(const window *w)
{
	// Only a window of exactly two panes qualifies. The second pane's offset gives the direction:
	// a nonzero x means the panes are side by side.
	if (w->panes.size() != 2)
		return 0;
	const window_pane *second = w->panes[1].get();
	if (second->x_offset != 0)
		return 1;
	if (second->y_offset != 0)
		return 2;
	return 0;
}

static int
cell_relation(const window_pane *wp, unsigned px, unsigned py, int border_status)
{
	// ex and ey are one past the pane's last column and row, which is where its right and bottom
	// borders lie.
	unsigned ex = wp->x_offset + wp->sx, ey = wp->y_offset + wp->sy;
	if (px >= wp->x_offset && px < ex && py >= wp->y_offset && py < ey)
		return RELATION_INSIDE;
	const window *w = wp->win;
	bool split = split_indicators(w);
	int two = two_pane_split(w);

	// With split colouring on two side-by-side panes, the shared vertical line is cut in half. The
	// left pane owns rows up to half its height and the right pane owns the rows below. With
	// sy=20, the left pane owns rows 0 to 10.
	if (border_status == PANE_STATUS_OFF && two == 1 && split) {
		if (wp->x_offset == 0 && px == ex && py >= wp->y_offset && py <= ey &&
		    py <= wp->sy / 2)
			return RELATION_RIGHT;
		if (wp->x_offset != 0 && px == wp->x_offset - 1 && py >= wp->y_offset && py <= ey &&
		    py > wp->sy / 2)
			return RELATION_LEFT;
	} else {
		// Otherwise a vertical border runs from the row above the pane (row 0 for a top pane) down
		// to its bottom border row, so corner cells count too.
		unsigned top = wp->y_offset != 0 ? wp->y_offset - 1 : 0;
		if (py >= top && py <= ey) {
			if (wp->x_offset != 0 && px == wp->x_offset - 1)
				return RELATION_LEFT;
			if (px == ex)
				return RELATION_RIGHT;
		}
	}

	// The same halving by column for two panes stacked one above the other.
	if (border_status == PANE_STATUS_OFF && two == 2 && split) {
		if (wp->y_offset == 0 && py == ey && px >= wp->x_offset && px <= ex &&
		    px <= wp->sx / 2)
			return RELATION_BOTTOM;
		if (wp->y_offset != 0 && py == wp->y_offset - 1 && px >= wp->x_offset && px <= ex &&
		    px > wp->sx / 2)
			return RELATION_TOP;
	} else {
		unsigned left = wp->x_offset != 0 ? wp->x_offset - 1 : 0;
		if (px >= left && px <= ex) {
			// A shared horizontal line belongs to the pane whose status line it carries. With
			// status at the bottom it is the upper pane's bottom border; with status on top it is
			// the lower pane's top border.
			if (border_status != PANE_STATUS_BOTTOM && wp->y_offset != 0 &&
			    py == wp->y_offset - 1)
				return RELATION_TOP;
			if (border_status != PANE_STATUS_TOP && py == ey)
				return RELATION_BOTTOM;
			if (border_status == PANE_STATUS_TOP && wp->y_offset != 0 &&
			    py == wp->y_offset - 1)
				return RELATION_TOP;
		}
	}
	return RELATION_OUTSIDE;
}

static bool
is_border(const redraw_state *ctx, unsigned px, unsigned py)
{
	const window *w = ctx->w;
	// The column w->sx and row w->sy just past the window count as borders; anything further out
	// does not.
	if (px > w->sx || py > w->sy)
		return false;
	if (px == w->sx || py == w->sy)
		return true;
	// The first visible pane that relates to the cell decides the answer: inside one pane means
	// not a border.
	for (const auto &owned : w->panes) {
		const window_pane *wp = owned.get();
		if (!pane_is_visible(wp))
			continue;
		int r = cell_relation(wp, px, py, ctx->border_status);
		if (r == RELATION_INSIDE)
			return false;
		if (r != RELATION_OUTSIDE)
			return true;
	}
	return false;
}

// Builds a mask of the neighbours that are borders (8 left, 4 right, 2 above, 1 below) and maps it
// to a glyph type. For example, left and right only give 12, which is horizontal.
static int
junction(const redraw_state *ctx, unsigned px, unsigned py)
{
	const window *w = ctx->w;
	if (px > w->sx || py > w->sy)
		return TTY_BORDER_OUTSIDE;
	int mask = 0;
	// Column 0 counts as having a border to its left, so lines run into the screen edge.
	if (px == 0 || is_border(ctx, px - 1, py))
		mask |= 8;
	if (is_border(ctx, px + 1, py))
		mask |= 4;
	// With status on top, row 0 never links upward. With status at the bottom, no cell links down
	// into the row at w->sy.
	switch (ctx->border_status) {
	case PANE_STATUS_TOP:
		if (py != 0 && is_border(ctx, px, py - 1))
			mask |= 2;
		if (is_border(ctx, px, py + 1))
			mask |= 1;
		break;
	case PANE_STATUS_BOTTOM:
		if (py == 0 || is_border(ctx, px, py - 1))
			mask |= 2;
		if (py + 1 < w->sy && is_border(ctx, px, py + 1))
			mask |= 1;
		break;
	default:
		if (py == 0 || is_border(ctx, px, py - 1))
			mask |= 2;
		if (is_border(ctx, px, py + 1))
			mask |= 1;
		break;
	}
	// A mask with one or no neighbours maps to no listed case and falls through to OUTSIDE.
	switch (mask) {
	case 15:
		return TTY_BORDER_CROSS;
	case 14:
		return TTY_BORDER_BOTTOM_JOIN;
	case 13:
		return TTY_BORDER_TOP_JOIN;
	case 12:
		return TTY_BORDER_HORIZONTAL;
	case 11:
		return TTY_BORDER_RIGHT_JOIN;
	case 10:
		return TTY_BORDER_BOTTOM_RIGHT;
	case 9:
		return TTY_BORDER_TOP_RIGHT;
	case 7:
		return TTY_BORDER_LEFT_JOIN;
	case 6:
		return TTY_BORDER_BOTTOM_LEFT;
	case 5:
		return TTY_BORDER_TOP_LEFT;
	case 3:
		return TTY_BORDER_VERTICAL;
	}
	return TTY_BORDER_OUTSIDE;
}

static window_pane *
client_active_pane(const client *c)
{
	return c->session->current_winlink->win->active;
}

static int
classify(const redraw_state *ctx, unsigned px, unsigned py, window_pane **wpp)
{
	const window *w = ctx->w;
	*wpp = nullptr;
	if (px > w->sx || py > w->sy)
		return TTY_BORDER_OUTSIDE;
	// Cells on the window's outer edge are always border cells, joined by their neighbours.
	if (px == w->sx || py == w->sy)
		return junction(ctx, px, py);

	// Cells where a pane's status text sits are reported as inside, so the border pass leaves them
	// for draw_pane_status.
	if (ctx->border_status != PANE_STATUS_OFF) {
		for (const auto &owned : w->panes) {
			window_pane *wp = owned.get();
			if (!pane_is_visible(wp))
				continue;
			// For a pane at row 0 with status on top, this subtraction wraps, but the check just
			// below skips the pane before line is used.
			unsigned line = ctx->border_status == PANE_STATUS_TOP
			    ? wp->y_offset - 1
			    : wp->y_offset + wp->sy;
			if (ctx->border_status == PANE_STATUS_TOP && wp->y_offset == 0)
				continue;
			// The text spans the pane width less two cells on each side, and panes narrower than 4
			// have none. For example, sx=30 at x_offset 10 gives columns 12 to 37.
			unsigned width = wp->sx < 4 ? 0 : wp->sx - 4;
			if (py == line && px >= wp->x_offset + 2 && px < wp->x_offset + 2 + width)
				return TTY_BORDER_INSIDE;
		}
	}

	// Start with the active pane, then the rest in order.
	const auto &panes = w->panes;
	// The search starts at the active pane, so a border it shares with another pane is attributed
	// to the active pane.
	size_t start = 0;
	window_pane *active = client_active_pane(ctx->c);
	for (size_t i = 0; i < panes.size(); i++) {
		if (panes[i].get() == active)
			start = i;
	}
	window_pane *last = nullptr;
	for (size_t n = 0; n < panes.size(); n++) {
		window_pane *wp = panes[(start + n) % panes.size()].get();
		if (!pane_is_visible(wp))
			continue;
		// *wpp follows each visible pane tried, so with no match it ends as the last visible pane,
		// or null when there is none.
		last = wp;
		*wpp = wp;
		int r = cell_relation(wp, px, py, ctx->border_status);
		if (r == RELATION_INSIDE)
			return TTY_BORDER_INSIDE;
		if (r != RELATION_OUTSIDE)
			return junction(ctx, px, py);
	}
	*wpp = last;
	return TTY_BORDER_OUTSIDE;
}

// The character at the start of text: its length, 0 when it is not a
// valid one.
static size_t
glyph_at(std::string_view text, utf8_glyph *ud)
{
	if (text.empty())
		return 0;
	unsigned char first = (unsigned char)text[0];
	// An ASCII byte is taken directly. Other bytes go through utf8_decode_one, whose length (0
	// when invalid) is returned.
	if (first < 0x80) {
		utf8_from_byte(ud, first);
		return 1;
	}
	return utf8_decode_one(text, ud);
}

// Both strings are indexed by the TTY_BORDER_* type. The first uses plain ASCII; the second holds
// the letters the terminal's line-drawing charset maps, which is why GRID_ATTR_CHARSET is set with
// it.
static const char simple_borders[] = " |-+++++++++.";
static const char single_borders[] = " xqlkmjwvtun~";

void
screen_redraw_border_glyph(const window_pane *wp, int lines_style, int type, grid_cell *gc)
{
	// A window's fill glyph replaces outside cells whatever the line style. An invalid fill falls
	// back to a space.
	if (type == TTY_BORDER_OUTSIDE && wp != nullptr && !wp->win->fill_glyph.empty()) {
		if (glyph_at(wp->win->fill_glyph, &gc->data) == 0)
			utf8_from_byte(&gc->data, ' ');
		gc->attr &= ~GRID_ATTR_CHARSET;
		return;
	}
	switch (lines_style) {
	case LINES_DOUBLE:
		gc->attr &= ~GRID_ATTR_CHARSET;
		tty_border_set_double((unsigned)type, &gc->data);
		break;
	case LINES_HEAVY:
		gc->attr &= ~GRID_ATTR_CHARSET;
		tty_border_set_heavy((unsigned)type, &gc->data);
		break;
	case LINES_SIMPLE:
		gc->attr &= ~GRID_ATTR_CHARSET;
		utf8_from_byte(&gc->data, (unsigned char)simple_borders[type]);
		break;
	// Each border cell shows the last digit of its pane's index, so pane 12 gives '2'. '*' is used
	// when there is no pane or the index cannot be found.
	case LINES_NUMBER: {
		if (type == TTY_BORDER_OUTSIDE) {
			gc->attr |= GRID_ATTR_CHARSET;
			utf8_from_byte(&gc->data, '~');
			break;
		}
		gc->attr &= ~GRID_ATTR_CHARSET;
		unsigned idx;
		if (wp == nullptr || pane_index_of(wp, &idx) != 0)
			utf8_from_byte(&gc->data, '*');
		else
			utf8_from_byte(&gc->data, (unsigned char)('0' + idx % 10));
		break;
	}
	default:
		gc->attr |= GRID_ATTR_CHARSET;
		utf8_from_byte(&gc->data, (unsigned char)single_borders[type]);
		break;
	}
}

void
screen_write_box_glyph(int lines, int type, grid_cell *gc)
{
	// 0 and -1 share the single line-drawing style. Values not listed leave gc untouched.
	switch (lines) {
	case 0:
	case -1:
		gc->attr |= GRID_ATTR_CHARSET;
		utf8_from_byte(&gc->data, (unsigned char)single_borders[type]);
		break;
	case 1:
		gc->attr &= ~GRID_ATTR_CHARSET;
		tty_border_set_double((unsigned)type, &gc->data);
		break;
	case 2:
		gc->attr &= ~GRID_ATTR_CHARSET;
		tty_border_set_heavy((unsigned)type, &gc->data);
		break;
	case 3:
		gc->attr &= ~GRID_ATTR_CHARSET;
		utf8_from_byte(&gc->data, (unsigned char)simple_borders[type]);
		break;
	case 4:
		gc->attr &= ~GRID_ATTR_CHARSET;
		tty_border_set_rounded((unsigned)type, &gc->data);
		break;
	case 5:
		gc->attr &= ~GRID_ATTR_CHARSET;
		utf8_from_byte(&gc->data, ' ');
		break;
	default:
		break;
	}
}

static void
set_context(client *c, redraw_state *ctx)
{
	session *s = c->session;
	ctx->c = c;
	ctx->w = s->current_winlink->win;
	ctx->statuslines = client_status_lines(c);
	ctx->statustop = client_status_at_top(c);
	// Both options are read from the window on every redraw, so a change takes effect on the next
	// one.
	ctx->border_status = (int)options_number(ctx->w->oo, "pane-border-status");
	ctx->lines_style = (int)options_number(ctx->w->oo, "pane-border-lines");
	tty_visible_area(c, &ctx->ox, &ctx->oy, &ctx->sx, &ctx->sy);
	log_line("%s: %s @%u ox=%u oy=%u sx=%u sy=%u %u/%d", "screen_redraw_set_context",
	    c->name.c_str(), ctx->w->id, ctx->ox, ctx->oy, ctx->sx, ctx->sy, ctx->statuslines,
	    (int)ctx->statustop);
}

// The border style of a pane's borders (or of cells of no pane).
static const grid_cell *
border_style(redraw_state *ctx, window_pane *wp, bool active_border)
{
	// Cells of no pane take the window's pane-border-style, without format expansion.
	if (wp == nullptr) {
		if (!ctx->no_pane_style_set) {
			ctx->no_pane_style = grid_default_cell;
			style_apply_to_cell(
			    &ctx->no_pane_style, ctx->w->oo, "pane-border-style", nullptr);
			ctx->no_pane_style_set = true;
		}
		return &ctx->no_pane_style;
	}
	// The key includes the active flag because the same pane can be drawn both as itself and as
	// the active pane.
	auto key = std::make_pair((const window_pane *)wp, active_border);
	auto it = ctx->pane_styles.find(key);
	if (it != ctx->pane_styles.end())
		return &it->second;
	grid_cell gc = grid_default_cell;
	format_context_ptr ft_owner =
	    format_context_create(ctx->c, nullptr, 0x80000000u | wp->id, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, ctx->c, ctx->c->session, ctx->c->session->current_winlink, wp);
	style_apply_to_cell(
	    &gc, wp->oo, active_border ? "pane-active-border-style" : "pane-border-style", ft);
	// The pointer points into a std::map node. Later insertions do not move nodes, so it stays
	// valid for the rest of the redraw.
	return &(ctx->pane_styles[key] = gc);
}

static void
draw_border_cell(redraw_state *ctx, unsigned i, unsigned j)
{
	client *c = ctx->c;
	client_tty *tty = c->tty.get();
	unsigned x = ctx->ox + i, y = ctx->oy + j;
	window_pane *wp;
	// classify gives the glyph type and the pane that owns the cell. Pane interiors and status
	// text are skipped.
	int type = classify(ctx, x, y, &wp);
	if (type == TTY_BORDER_INSIDE)
		return;

	window_pane *active = client_active_pane(c);
	// A cell on the active pane's border takes the active style of the active pane, even when
	// classify attributed it to a neighbour.
	int active_relation = cell_relation(active, x, y, ctx->border_status);
	bool active_border = wp != nullptr && active_relation > RELATION_INSIDE;
	grid_cell gc = *border_style(ctx, active_border ? active : wp, active_border);
	session *marked_session = nullptr;
	winlink *marked_link = nullptr;
	window_pane *marked_pane = nullptr;
	// The marked pane's borders are drawn reversed when it is in this window. XOR toggles the
	// attribute, so an already reversed style flips back.
	if (mark_get(&marked_session, &marked_link, &marked_pane) && marked_pane != nullptr &&
	    marked_pane->win == ctx->w &&
	    cell_relation(marked_pane, x, y, ctx->border_status) > RELATION_INSIDE)
		gc.attr ^= GRID_ATTR_REVERSE;

	screen_redraw_border_glyph(wp, ctx->lines_style, type, &gc);

	// On UTF-8 terminals with the Bidi capability, a vertical border cell is bracketed by two
	// directional formatting characters, one before the cursor move and one after the cell.
	bool bidi =
	    tty->utf8 && tty_cap_present(tty->term, TTYC_Bidi) && type == TTY_BORDER_VERTICAL;
	if (bidi)
		tty_out_string(tty, "\xe2\x81\xa9"); // U+2069
	// x already includes ox, but the cursor uses the screen column i. The row is shifted down past
	// the status lines when they are on top.
	tty_cursor(tty, i, ctx->statustop ? ctx->statuslines + j : j);

	// One cell of the active pane's border becomes an arrow: next to its first column on a top or
	// bottom border, or next to its first row on a side border. This happens only where the line
	// runs straight or joins toward the pane. active_relation picks the character.
	if (arrow_indicators(ctx->w) && active_relation > RELATION_INSIDE) {
		bool across = active_relation == RELATION_TOP || active_relation == RELATION_BOTTOM;
		bool arrow = false;
		if (across && x == active->x_offset + 1 &&
		    (type == TTY_BORDER_HORIZONTAL ||
		        (type == TTY_BORDER_TOP_JOIN && active_relation == RELATION_BOTTOM) ||
		        (type == TTY_BORDER_BOTTOM_JOIN && active_relation == RELATION_TOP)))
			arrow = true;
		if (!across && y == active->y_offset + 1 &&
		    (type == TTY_BORDER_VERTICAL ||
		        (type == TTY_BORDER_LEFT_JOIN && active_relation == RELATION_RIGHT) ||
		        (type == TTY_BORDER_RIGHT_JOIN && active_relation == RELATION_LEFT)))
			arrow = true;
		if (arrow) {
			static const char arrows[] = "  +,.-";
			gc.attr |= GRID_ATTR_CHARSET;
			utf8_from_byte(&gc.data, (unsigned char)arrows[active_relation]);
		}
	}
	tty_draw_cell(tty, &gc, &grid_default_cell, nullptr);
	if (bidi)
		tty_out_string(tty, "\xe2\x81\xa6"); // U+2066
}

// Writes text with its #[...] style directives into s from column 0.
static void
draw_styled_text(screen_writer *w, const grid_cell *base, const std::string &text, unsigned width)
{
	grid_cell gc = *base;
	unsigned used = 0;
	size_t i = 0;
	while (i < text.size() && used < width) {
		if (text.compare(i, 2, "#[") == 0) {
			size_t end = text.find(']', i);
			if (end != std::string::npos) {
				style sy;
				sy.cell = gc;
				// style_parse returning 0 means success. On failure the cell keeps its old style,
				// but the directive is still consumed.
				if (style_parse(&sy, base, text.substr(i + 2, end - i - 2)) == 0)
					gc = sy.cell;
				i = end + 1;
				continue;
			}
		}
		utf8_glyph ud;
		size_t n = glyph_at(std::string_view(text).substr(i), &ud);
		// Invalid bytes, zero-width characters and single-byte control characters are skipped
		// without using a column.
		if (n == 0 || ud.width == 0 || (ud.size == 1 && ud.data[0] < 0x20)) {
			i += n == 0 ? 1 : n;
			continue;
		}
		// A character that would not fit ends the text, so a wide character in the last column is
		// dropped.
		if (used + ud.width > width)
			break;
		gc.data = ud;
		screen_write_cell(w, &gc);
		used += ud.width;
		i += n;
	}
}

// Builds a pane's border status line; whether it changed.
static bool
build_pane_status(redraw_state *ctx, window_pane *wp)
{
	client *c = ctx->c;
	bool active = wp == client_active_pane(c);
	format_context_ptr ft_owner = format_context_create(c, nullptr, 0x80000000u | wp->id, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, c, c->session, c->session->current_winlink, wp);
	grid_cell gc = grid_default_cell;
	style_apply_to_cell(
	    &gc, wp->oo, active ? "pane-active-border-style" : "pane-border-style", ft);
	std::string text = format_expand_text_time(ft, options_text(wp->oo, "pane-border-format"));

	unsigned width = wp->sx < 4 ? 0 : wp->sx - 4;
	// The old grid is copied before the screen is released, so the new line can be compared with
	// it.
	screen *old = &wp->border_status_screen;
	std::unique_ptr<grid> before;
	if (old->gd != nullptr) {
		before = grid_create(old->gd->width, old->gd->height, 0);
		grid_copy_lines(before.get(), 0, old->gd.get(), 0, old->gd->height);
	}
	screen_release(old);
	*old = screen{};
	// A pane narrower than 4 still gets a one-cell screen, left empty; draw_pane_status skips it.
	screen_setup(old, width == 0 ? 1 : width, 1, 0);
	if (width != 0) {
		screen_writer w;
		screen_write_start(&w, old);
		unsigned line = ctx->border_status == PANE_STATUS_TOP ? wp->y_offset - 1
		                                                      : wp->y_offset + wp->sy;
		// The row is first filled with border glyphs along the status line. The text is then
		// written over it from column 0, so cells past the text keep the border.
		for (unsigned i = 0; i < width; i++) {
			int type = junction(ctx, wp->x_offset + 2 + i, line);
			grid_cell border = gc;
			screen_redraw_border_glyph(wp, ctx->lines_style, type, &border);
			screen_write_cell(&w, &border);
		}
		gc.attr &= ~GRID_ATTR_CHARSET;
		screen_write_cursormove(&w, 0, 0, false);
		draw_styled_text(&w, &gc, text, width);
		screen_write_stop(&w);
	}
	return before == nullptr || grid_equal(before.get(), old->gd.get()) != 0;
}

static void
draw_pane_status(redraw_state *ctx)
{
	client_tty *tty = ctx->c->tty.get();
	for (const auto &owned : ctx->w->panes) {
		window_pane *wp = owned.get();
		if (!pane_is_visible(wp) || wp->border_status_screen.gd == nullptr)
			continue;
		screen *s = &wp->border_status_screen;
		unsigned width = wp->sx < 4 ? 0 : wp->sx - 4;
		if (width == 0)
			continue;
		unsigned yoff;
		if (ctx->border_status == PANE_STATUS_TOP) {
			if (wp->y_offset == 0)
				continue;
			yoff = wp->y_offset - 1;
		} else
			yoff = wp->y_offset + wp->sy;
		unsigned xoff = wp->x_offset + 2;
		if (xoff + width <= ctx->ox || xoff >= ctx->ox + ctx->sx || yoff < ctx->oy ||
		    yoff >= ctx->oy + ctx->sy)
			continue;
		unsigned i, x, n;
		if (xoff >= ctx->ox && xoff + width <= ctx->ox + ctx->sx) {
			i = 0;
			x = xoff - ctx->ox;
			n = width;
		} else if (xoff < ctx->ox && xoff + width > ctx->ox + ctx->sx) {
			i = ctx->ox - xoff;
			x = 0;
			n = ctx->sx;
		} else if (xoff < ctx->ox) {
			i = ctx->ox - xoff;
			x = 0;
			n = width - i;
		} else {
			i = 0;
			x = xoff - ctx->ox;
			n = ctx->ox + ctx->sx - xoff;
		}
		unsigned y = yoff - ctx->oy + (ctx->statustop ? ctx->statuslines : 0);
		tty_draw_line(tty, s, i, 0, n, x, y, &grid_default_cell, nullptr);
	}
	tty_cursor(tty, 0, 0);
}

static void
draw_borders(redraw_state *ctx)
{
	client_tty *tty = ctx->c->tty.get();
	log_line("%s: redrawing borders", ctx->c->name.c_str());
	if (ctx->border_status != PANE_STATUS_OFF)
		draw_pane_status(ctx);
	// Every cell of the rows outside the status lines is visited. draw_border_cell returns early
	// for pane interiors and status text.
	unsigned rows = tty->height > ctx->statuslines ? tty->height - ctx->statuslines : 0;
	for (unsigned j = 0; j < rows; j++) {
		for (unsigned i = 0; i < tty->width; i++)
			draw_border_cell(ctx, i, j);
	}
}

static void
draw_pane(redraw_state *ctx, window_pane *wp)
{
	client_tty *tty = ctx->c->tty.get();
	log_line(
	    "%s: %s @%u %%%u", "screen_redraw_draw_pane", ctx->c->name.c_str(), ctx->w->id, wp->id);
	// A pane wholly left or right of the visible area is skipped here; rows outside it are skipped
	// in the loop.
	if (wp->x_offset + wp->sx <= ctx->ox || wp->x_offset >= ctx->ox + ctx->sx)
		return;
	unsigned top = ctx->statustop ? ctx->statuslines : 0;
	grid_cell defaults;
	tty_pane_defaults(wp, &defaults);
	// A foreground or background of 8 from tty_pane_defaults is replaced by the pane palette's
	// colour.
	if (defaults.fg == 8)
		defaults.fg = wp->palette.fg;
	if (defaults.bg == 8)
		defaults.bg = wp->palette.bg;
	screen *s = wp->screen;
	for (unsigned j = 0; j < wp->sy; j++) {
		if (wp->y_offset + j < ctx->oy || wp->y_offset + j >= ctx->oy + ctx->sy)
			continue;
		unsigned y = top + wp->y_offset + j - ctx->oy;
		unsigned i, x, width;
		// Clipping case by case: fully visible, overhanging both sides, cut on the left, or cut on
		// the right. For example, ox=0 and sx=80 with a pane at x_offset 60 of width 30 give i=0,
		// x=60, width=20.
		if (wp->x_offset >= ctx->ox && wp->x_offset + wp->sx <= ctx->ox + ctx->sx) {
			i = 0;
			x = wp->x_offset - ctx->ox;
			width = wp->sx;
		} else if (wp->x_offset < ctx->ox && wp->x_offset + wp->sx > ctx->ox + ctx->sx) {
			i = ctx->ox - wp->x_offset;
			x = 0;
			width = ctx->sx;
		} else if (wp->x_offset < ctx->ox) {
			i = ctx->ox - wp->x_offset;
			x = 0;
			width = wp->x_offset + wp->sx - ctx->ox;
		} else {
			i = 0;
			x = wp->x_offset - ctx->ox;
			width = ctx->ox + ctx->sx - wp->x_offset;
		}
		log_line("%s: %s %%%u line %u,%u at %u,%u, width %u", "screen_redraw_draw_pane",
		    ctx->c->name.c_str(), wp->id, i, j, x, y, width);
		tty_draw_line(tty, s, i, j, width, x, y, &defaults, &wp->palette);
	}
}

// Draws the status lines (or the message or prompt over them); lines the
// status screen does not have yet are blank.
static void
draw_status_area(redraw_state *ctx, unsigned lines)
{
	client_tty *tty = ctx->c->tty.get();
	log_line("%s: redrawing status", ctx->c->name.c_str());
	// Status rows are counted from the top or the bottom. With a height of 24 and 2 lines at the
	// bottom, they are rows 22 and 23.
	if (lines > tty->height)
		lines = tty->height;
	unsigned first = ctx->statustop ? 0 : tty->height - lines;
	screen *s = status_active_screen(ctx->c);
	tty_attr_reset(tty);
	for (unsigned j = 0; j < lines; j++) {
		// With no status screen, or a row it does not have, the line is cleared instead.
		if (s == nullptr || j >= s->gd->height) {
			tty_clear_line(tty, &grid_default_cell, first + j, 0, tty->width, 8);
			continue;
		}
		unsigned n = s->gd->width < tty->width ? s->gd->width : tty->width;
		tty_draw_line(tty, s, 0, j, n, 0, first + j, &grid_default_cell, nullptr);
	}
}

void
screen_redraw_client(client *c)
{
	// Suspended clients, and clients with no terminal, session or current window, get nothing
	// drawn.
	if (c->flags & client_flag_suspended || c->tty == nullptr || c->session == nullptr ||
	    c->session->current_winlink == nullptr)
		return;
	client_tty *tty = c->tty.get();
	redraw_state ctx;
	set_context(c, &ctx);

	// A local copy: a status line that changed adds a border redraw to this pass only, not to
	// c->flags.
	uint64_t flags = c->flags;
	// Pane status lines are rebuilt on every call, even when nothing else is asked for, so
	// expanded text that changes (such as a time) is noticed.
	if (ctx.border_status != PANE_STATUS_OFF) {
		bool changed = false;
		for (const auto &owned : ctx.w->panes)
			changed |= build_pane_status(&ctx, owned.get());
		if (changed)
			flags |= client_flag_redraw_borders;
	}
	// Returning here, before the synchronized update begins, sends no bytes at all.
	if (!(flags & client_flags_redraw_all))
		return;

	tty_begin_sync(tty);
	// With no screen given, the cursor style stays as last sent; the modes are applied from
	// tty->mode.
	tty_apply_mode(tty, tty->mode, nullptr);
	if (flags & (client_flag_redraw_window | client_flag_redraw_borders))
		draw_borders(&ctx);
	if (flags & client_flag_redraw_window) {
		log_line("%s: redrawing panes", c->name.c_str());
		for (const auto &owned : ctx.w->panes) {
			window_pane *wp = owned.get();
			if (!pane_is_visible(wp))
				continue;
			// In the middle of a synchronized frame the terminal keeps
			// what it shows; the pane is drawn when the frame ends.
			if ((wp->base.mode & MODE_SYNC) && wp->screen == &wp->base) {
				wp->flags |= pane_flag_sync_held;
				continue;
			}
			draw_pane(&ctx, wp);
		}
	}
	if (flags & (client_flag_redraw_status | client_flag_redraw_status_always)) {
		// A message or the prompt takes the last line when there is no
		// status line.
		unsigned lines = ctx.statuslines;
		if (lines == 0 && status_pushed_shown(c))
			lines = 1;
		if (lines != 0)
			draw_status_area(&ctx, lines);
	}
	// The overlay is drawn last so that it covers panes, borders and status.
	if (c->overlay.draw != nullptr)
		c->overlay.draw(c, c->overlay.data, nullptr);
	tty_attr_reset(tty);
}

void
screen_redraw_one_pane(client *c, window_pane *wp)
{
	if (c->tty == nullptr || c->session == nullptr || !pane_is_visible(wp))
		return;
	client_tty *tty = c->tty.get();
	redraw_state ctx;
	set_context(c, &ctx);
	// Only a pane of the window the client currently shows is drawn.
	if (wp->win != ctx.w)
		return;
	tty_begin_sync(tty);
	tty_apply_mode(tty, tty->mode, nullptr);
	draw_pane(&ctx, wp);
	if (c->overlay.draw != nullptr)
		c->overlay.draw(c, c->overlay.data, nullptr);
	tty_attr_reset(tty);
}
