// Format drawing: the text is first drawn into eight one-line sections (one
// per alignment, the list, its two markers and the text after the list),
// which are then cut to the available width and copied into place.
#include "format/format_draw.h"

#include <string>

#include "base/log.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "emulation/utf8.h"
#include "model/style.h"

namespace {

// The order of these values indexes the sections, writers, widths and section_names arrays, so
// SECTION_COUNT has to stay last because it sizes all four.
enum section_id {
	LEFT,
	CENTRE,
	RIGHT,
	ABSOLUTE_CENTRE,
	LIST,
	LIST_LEFT,
	LIST_RIGHT,
	AFTER,
	SECTION_COUNT,
};

const char *const section_names[] = {
	"LEFT",
	"CENTRE",
	"RIGHT",
	"ABSOLUTE_CENTRE",
	"LIST",
	"LIST_LEFT",
	"LIST_RIGHT",
	"AFTER",
};
// Keeps the log names in step with section_id whenever a section is added or reordered.
static_assert(std::size(section_names) == SECTION_COUNT);

// LIST_ENDED is separate from LIST_NOT_STARTED so that place_all still gets list_started as true
// after the list has closed, and a later list=on opens the list again.
enum list_state {
	LIST_NOT_STARTED,
	LIST_INSIDE,
	LIST_ENDED
};

// A range being built or finished in a section; once placed, start and end
// are columns of the output.
struct pending_range {
	// This is the section the range was opened in. append_after can move a range out of AFTER, and
	// place rewrites start and end into output columns, setting placed.
	section_id section = LEFT;
	uint32_t type = 0, argument = 0;
	int start = 0, end = 0;
	bool placed = false;
};

// Each section gets its own one-line scratch screen and writer. Parsing fills these; place_all
// then copies them into out at (ox, oy). finished collects the ranges closed during parsing, still
// in section columns.
struct draw_state {
	screen sections[SECTION_COUNT];
	screen_writer writers[SECTION_COUNT];
	// Each entry grows by the width of every glyph drawn into its section. It is therefore the
	// column where that section's next glyph goes, and after parsing it is the content width.
	unsigned widths[SECTION_COUNT] = {};
	std::vector<pending_range> finished;
	screen_writer *out = nullptr;
	unsigned ox = 0, oy = 0; // where the output goes
	// This is the width of the output in columns. place clips every copy to it.
	int available = 0;
};

// Copies n columns of src's first line from column px to (x, y) of dst. A
// wide character cut at either edge becomes a space.
void
copy_columns(screen *dst, unsigned x, unsigned y, screen *src, unsigned px, unsigned n)
{
	grid *gd = dst->gd.get();
	grid_cell gc;
	// The loop also stops at the destination grid's edge, so n may be larger than what fits.
	for (unsigned i = 0; i < n && x + i < gd->width; i++) {
		grid_get_cell(src->gd.get(), px + i, 0, &gc);
		// A cell is cut when it is the padding half of a wide character whose first half lies
		// before px, or when it is a wide character whose second column would fall past n or past
		// the grid. For example, a width-2 glyph at i = n-1 would need column n.
		bool cut = (i == 0 && (gc.flags & GRID_FLAG_PADDING)) ||
		    (gc.data.width > 1 && (i + 1 >= n || x + i + 1 >= gd->width));
		if (cut) {
			// The padding flag is cleared so the replacement space stands on its own as a normal
			// cell.
			gc.flags &= ~GRID_FLAG_PADDING;
			utf8_set_space(&gc.data);
		}
		grid_visible_set_cell(gd, x + i, y, &gc);
	}
}

// Copies width columns of a section from column start to the output at
// offset, cut to the output's width; the section's ranges follow.
void
place(draw_state *ds, section_id id, int start, int width, int offset)
{
	if (width <= 0)
		return;
	// Columns that would land left of the output are dropped from the front. For example, start 0,
	// width 10, offset -3 becomes start 3, width 7, offset 0.
	if (offset < 0) {
		start -= offset;
		width += offset;
		offset = 0;
	}
	if (offset + width > ds->available)
		width = ds->available - offset;
	// A negative start, which place_right or place_centred produce when the requested width
	// exceeds the section, draws nothing and moves no ranges.
	if (width <= 0 || start < 0)
		return;
	copy_columns(ds->out->s, ds->ox + (unsigned)offset, ds->oy, &ds->sections[id],
	    (unsigned)start, (unsigned)width);
	// Each unplaced range of this section is clipped to [start, start+width) and shifted to output
	// columns. For example, range 5-9 with start 3, width 4, offset 10 gives s=5, e=7, so the
	// output range is 12-14.
	for (pending_range &fr : ds->finished) {
		if (fr.section != id || fr.placed)
			continue;
		int s = fr.start < start ? start : fr.start;
		int e = fr.end > start + width ? start + width : fr.end;
		if (s >= e) {
			// A range that is fully clipped is marked placed with start -1, so format_draw skips
			// it and later calls do not reconsider it.
			fr.start = fr.end = -1; // nothing of it is shown
			fr.placed = true;
			continue;
		}
		fr.start = s + offset - start;
		fr.end = e + offset - start;
		fr.placed = true;
	}
}

// The last width columns of a section.
void
place_right(draw_state *ds, section_id id, int width, int offset)
{
	// For example, a section 20 wide placed with width 8 copies its columns 12-19.
	place(ds, id, (int)ds->widths[id] - width, width, offset);
}

// Centre text: the middle width columns of the section.
void
place_centred(draw_state *ds, section_id id, int width, int offset)
{
	// For example, a section 21 wide with width 9 starts at 10-4 = 6 and copies columns 6-14.
	place(ds, id, (int)ds->widths[id] / 2 - width / 2, width, offset);
}

// The list in n columns at offset: whole when it fits, otherwise scrolled so
// that the focus is near the middle, with the markers where it is cut.
void
place_list(draw_state *ds, int offset, int n, int focus_start, int focus_end)
{
	int list = (int)ds->widths[LIST];
	if (n <= 0)
		return;
	// When the whole list fits in n columns it is copied unscrolled and neither marker is drawn.
	if (list <= n) {
		place(ds, LIST, 0, list, offset);
		return;
	}
	// Without both ends of a focus, the focus counts as column 0, so the list shows from its
	// start.
	if (focus_start == -1 || focus_end == -1)
		focus_start = focus_end = 0;
	int left = (int)ds->widths[LIST_LEFT], right = (int)ds->widths[LIST_RIGHT];
	int f = focus_start + (focus_end - focus_start) / 2;
	int c = 0;
	// The list scrolls only when the focus midpoint lies past half the window. c is the first list
	// column shown, capped at list - n so the view never runs past the list's end.
	if (f > n / 2) {
		c = f - n / 2;
		if (c > list - n)
			c = list - n;
		// The left marker is drawn only when it is narrower than the window. It takes the leftmost
		// columns, so the window shrinks and the view moves right by the same amount.
		if (left < n) {
			place(ds, LIST_LEFT, 0, left, offset);
			c += left;
			n -= left;
			offset += left;
		}
		// If the scrolled view now reaches the list's end, no right marker is needed. For example,
		// list 30, n 10, focus 20-24: f=22, c=17, the left marker of 1 gives c=18 and n=9, and
		// since 27 < 30 the right marker is still drawn.
		if (c + n >= list) {
			place(ds, LIST, c, n, offset);
			return;
		}
	}
	// The right marker occupies the last columns of what is left of the window, and the list fills
	// the rest.
	if (right < n) {
		place(ds, LIST_RIGHT, 0, right, offset + n - right);
		n -= right;
	}
	place(ds, LIST, c, n, offset);
}

// Reduces the widths in order, one column at a time, until their sum fits.
void
reduce(int available, std::initializer_list<int *> order)
{
	// The pointers are callers' local copies, so section widths are untouched. The first entry in
	// order is cut first. For example, available 10 with C=4, R=5, L=6 (sum 15) cuts C to 0, then
	// R to 4, and leaves L alone.
	int sum = 0;
	for (int *w : order)
		sum += *w;
	for (int *w : order) {
		while (sum > available && *w > 0) {
			(*w)--;
			sum--;
		}
	}
}

// Moves the AFTER text (cut to width) to the end of section to.
void
append_after(draw_state *ds, section_id to, int width)
{
	// copy_columns stops at the target section's grid width, which is the text's byte count.
	copy_columns(
	    &ds->sections[to], ds->widths[to], 0, &ds->sections[AFTER], 0, (unsigned)width);
	// AFTER's ranges are retagged to the target and shifted by the target's old width, so placing
	// the target also places them. This has to happen before the width is updated.
	for (pending_range &fr : ds->finished) {
		if (fr.section != AFTER)
			continue;
		fr.section = to;
		fr.start += (int)ds->widths[to];
		fr.end += (int)ds->widths[to];
	}
	ds->widths[to] += (unsigned)width;
	ds->widths[AFTER] = 0;
}

// Left text goes at column 0, right text flush right, and centre text centred in the gap between
// them. Centre is cut first, then right, then left. For example, W=80, L=10, R=20, C=6 puts centre
// at 10 + 25 - 3 = 32.
void
place_no_list(draw_state *ds, int L, int C, int R)
{
	int W = ds->available;
	reduce(W, { &C, &R, &L });
	place(ds, LEFT, 0, L, 0);
	place_right(ds, RIGHT, R, W - R);
	place_centred(ds, CENTRE, C, L + (W - R - L) / 2 - C / 2);
}

// The chosen list alignment decides where the list and the text after it go, and which widths are
// cut first when the total is too wide.
void
place_all(draw_state *ds, int list_align, bool list_started, int focus_start, int focus_end)
{
	int W = ds->available;
	int L = (int)ds->widths[LEFT], C = (int)ds->widths[CENTRE], R = (int)ds->widths[RIGHT];
	int A = (int)ds->widths[ABSOLUTE_CENTRE];
	int Li = (int)ds->widths[LIST], Af = (int)ds->widths[AFTER];
	// Without any list directive, only left, centre, right and absolute-centre text are placed.
	if (!list_started)
		list_align = STYLE_ALIGN_DEFAULT;

	switch (list_align) {
	// For left alignment the list follows the left text, AFTER follows the list, and centre is
	// centred in the gap between AFTER and the right text.
	case STYLE_ALIGN_LEFT:
		reduce(W, { &C, &Li, &R, &Af, &L });
		// When the list is cut to nothing, AFTER joins the end of LEFT. place_no_list then cuts
		// again using the enlarged LEFT width.
		if (Li == 0) {
			append_after(ds, LEFT, Af);
			place_no_list(ds, (int)ds->widths[LEFT], C, R);
			break;
		}
		place(ds, LEFT, 0, L, 0);
		place_right(ds, RIGHT, R, W - R);
		place_list(ds, L, Li, focus_start, focus_end);
		place(ds, AFTER, 0, Af, L + Li);
		place_centred(ds, CENTRE, C, L + Li + Af + (W - R - Li - L - Af) / 2 - C / 2);
		break;
	// For centre alignment the list is cut first. m centres the list between left and right,
	// centre text ends just before m, and AFTER starts just after the list.
	case STYLE_ALIGN_CENTRE: {
		reduce(W, { &Li, &Af, &C, &R, &L });
		if (Li == 0) {
			append_after(ds, CENTRE, Af);
			place_no_list(ds, L, (int)ds->widths[CENTRE], R);
			break;
		}
		place(ds, LEFT, 0, L, 0);
		place_right(ds, RIGHT, R, W - R);
		int m = L + (W - R - L) / 2 - Li / 2;
		place_list(ds, m, Li, focus_start, focus_end);
		place(ds, CENTRE, 0, C, m - C);
		place(ds, AFTER, 0, Af, m + Li);
		break;
	}
	// For right alignment, AFTER is flush right, the list sits just before it, and r is the right
	// edge of the right text. Centre is centred between the left text and r.
	case STYLE_ALIGN_RIGHT: {
		reduce(W, { &C, &Li, &R, &Af, &L });
		if (Li == 0) {
			append_after(ds, RIGHT, Af);
			place_no_list(ds, L, C, (int)ds->widths[RIGHT]);
			break;
		}
		place(ds, LEFT, 0, L, 0);
		place_right(ds, AFTER, Af, W - Af);
		int r = W - Af - Li - R;
		place_right(ds, RIGHT, R, r);
		place_centred(ds, CENTRE, C, L + (r - L) / 2 - C / 2);
		place_list(ds, W - Li - Af, Li, focus_start, focus_end);
		break;
	}
	// For absolute-centre alignment, left/centre/right and the absolute-centre/list/after group
	// are each cut against the full width, so the two groups may overlap. b centres the
	// absolute-centre text plus the list on the whole width.
	case STYLE_ALIGN_ABSOLUTE_CENTRE: {
		reduce(W, { &C, &R, &L });
		reduce(W, { &Li, &Af, &A });
		place(ds, LEFT, 0, L, 0);
		place_right(ds, RIGHT, R, W - R);
		place(ds, CENTRE, 0, C, (L - C) + (W - R - L) / 2);
		int b = (W - (A + Li)) / 2;
		place_list(ds, b + A, Li, focus_start, focus_end);
		place(ds, AFTER, 0, Af, b + A + Li);
		place(ds, ABSOLUTE_CENTRE, 0, A, b);
		// The early return keeps ABSOLUTE_CENTRE from being placed a second time below.
		return;
	}
	default:
		place_no_list(ds, L, C, R);
		break;
	}
	// Absolute-centre text is centred on the full width and copied last, so it covers whatever
	// lies beneath it. For example, W=80 and A=10 put it at 35.
	int shown = A < W ? A : W;
	place(ds, ABSOLUTE_CENTRE, 0, shown, (W - shown) / 2);
}

void
draw_char(draw_state *ds, section_id current, const style *sy, const utf8_glyph *ch)
{
	// The cell takes the current style's attributes with this glyph. The section writer's cursor
	// advances on its own, and widths keeps the matching column count.
	grid_cell gc = sy->cell;
	utf8_copy_data(&gc.data, ch);
	screen_write_cell(&ds->writers[current], &gc);
	ds->widths[current] += ch->width;
}

void
draw_hashes(draw_state *ds, section_id current, const style *sy, size_t n, bool bracket)
{
	// This draws n literal '#' characters, plus a literal '[' when bracket is set.
	utf8_glyph ch;
	utf8_from_byte(&ch, '#');
	for (size_t i = 0; i < n; i++)
		draw_char(ds, current, sy, &ch);
	if (bracket) {
		utf8_from_byte(&ch, '[');
		draw_char(ds, current, sy, &ch);
	}
}

} // namespace

void
format_draw(screen_writer *ctx, const grid_cell *base, unsigned available, std::string_view text,
    std::vector<style_range> *ranges, bool default_colours)
{
	log_line("%s: %s", "format_draw", std::string(text).c_str());
	// A zero width draws nothing, leaves ranges untouched and does not move the cursor.
	if (available == 0)
		return;
	draw_state ds;
	ds.out = ctx;
	ds.ox = ctx->s->cursor_x;
	ds.oy = ctx->s->cursor_y;
	ds.available = (int)available;
	// Each section has one column per byte of text, with at least one, and is cleared to the base
	// background. Columns that are not drawn therefore copy out as base background.
	unsigned width = text.empty() ? 1 : (unsigned)text.size();
	for (int i = 0; i < SECTION_COUNT; i++) {
		screen_setup(&ds.sections[i], width, 1, 0);
		screen_write_start(&ds.writers[i], &ds.sections[i]);
		screen_write_clearendofscreen(&ds.writers[i], base->bg);
	}

	style sy;
	style_from_cell(&sy, base);
	grid_cell current_default = *base;
	section_id current = LEFT;
	// This is indexed by the style's alignment and gives the section that text of that alignment
	// goes to. When a list ends, its alignment is pointed at AFTER.
	section_id map[] = { LEFT, LEFT, CENTRE, RIGHT, ABSOLUTE_CENTRE };
	list_state list = LIST_NOT_STARTED;
	int list_align = STYLE_ALIGN_DEFAULT;
	int focus_start = -1, focus_end = -1;
	// -1 means no directive has set a fill.
	int fill = -1;
	// This is true while fr is a range still being built, not yet pushed to finished.
	bool open = false;
	pending_range fr;

	bool ok = true;
	size_t at = 0, n = text.size();
	while (at < n) {
		// This branch handles a '#' that does not open a directive, or any '#' while directives
		// are ignored. The whole run of '#' is read at once.
		if (text[at] == '#' && (at + 1 >= n || text[at + 1] != '[' || sy.ignore)) {
			size_t run = 0;
			while (at + run < n && text[at + run] == '#')
				run++;
			bool bracket = at + run < n && text[at + run] == '[';
			// Before '[', an even run such as "####[" draws "##[" and consumes the bracket. An odd
			// run such as "###[" draws one '#' and leaves "#[" to be read as a directive.
			if (bracket && run >= 2) {
				if (run % 2 == 0) {
					if (!sy.ignore)
						draw_hashes(&ds, current, &sy, run / 2, true);
					at += run + 1;
				} else {
					if (!sy.ignore)
						draw_hashes(
						    &ds, current, &sy, (run - 1) / 2, false);
					at += run - 1;
				}
				continue;
			}
			if (!bracket) {
				// Without a following '[', pairs collapse and a leftover '#' is kept. "#" and "##"
				// each draw one '#', and "###" draws two.
				draw_hashes(&ds, current, &sy, run / 2 + run % 2, false);
				at += run;
				continue;
			}
			// A single "#" before "[" while directives are ignored.
		} else if (text[at] == '#' && !sy.ignore) {
			// The directive is the text up to the next ']'. A missing ']' stops parsing, and
			// because ok is false nothing is placed and no ranges are returned.
			size_t end = text.find(']', at + 2);
			if (end == std::string_view::npos) {
				log_line("%s: no terminating ] at '%s'", "format_draw",
				    std::string(text.substr(at + 2)).c_str());
				ok = false;
				break;
			}
			std::string directive(text.substr(at + 2, end - at - 2));
			at = end + 1;
			// The style before this directive is kept so that a push can make its cell the new
			// default.
			style saved = sy;
			if (style_parse(&sy, &current_default, directive) != 0) {
				log_line(
				    "%s: invalid style '%s'", "format_draw", directive.c_str());
				continue;
			}
			log_line("%s: style '%s' -> '%s'", "format_draw", directive.c_str(),
			    style_to_text(&sy).c_str());
			// With default_colours set, every directive's colours are reset to the base colours.
			if (default_colours) {
				sy.cell.fg = base->fg;
				sy.cell.bg = base->bg;
			}
			if (sy.fill != 8)
				fill = sy.fill;
			// A push makes the cell from before this directive the default for later directives,
			// and a pop goes back to the base cell.
			if (sy.default_type == STYLE_DEFAULT_PUSH) {
				current_default = saved.cell;
				sy.default_type = STYLE_DEFAULT_BASE;
			} else if (sy.default_type == STYLE_DEFAULT_POP) {
				current_default = *base;
				sy.default_type = STYLE_DEFAULT_BASE;
			}

			section_id before = current;
			switch (sy.list) {
			case STYLE_LIST_ON:
				// Opening the list drops any range still being built without recording it. The
				// list's alignment is taken only when the list is entered from outside.
				if (list != LIST_INSIDE) {
					open = false;
					list = LIST_INSIDE;
					list_align = sy.align;
				}
				// Coming back to the list, for example after a marker, ends a focus that was
				// started but not yet ended, at the list's current width.
				if (focus_start != -1 && focus_end == -1)
					focus_end = (int)ds.widths[LIST];
				current = LIST;
				break;
			case STYLE_LIST_FOCUS:
				if (list == LIST_INSIDE && focus_start == -1)
					focus_start = (int)ds.widths[LIST];
				break;
			case STYLE_LIST_OFF:
				if (list == LIST_INSIDE) {
					open = false;
					if (focus_start != -1 && focus_end == -1)
						focus_end = (int)ds.widths[LIST];
					// Once the list closes, text in the list's alignment goes to AFTER. For a left
					// list, default-aligned text also goes to AFTER.
					map[list_align] = AFTER;
					if (list_align == STYLE_ALIGN_LEFT)
						map[STYLE_ALIGN_DEFAULT] = AFTER;
					list = LIST_ENDED;
				}
				current = map[sy.align];
				break;
			case STYLE_LIST_LEFT_MARKER:
			case STYLE_LIST_RIGHT_MARKER: {
				section_id marker =
				    sy.list == STYLE_LIST_LEFT_MARKER ? LIST_LEFT : LIST_RIGHT;
				// Each marker is drawn only once. A marker directive outside the list, or for a
				// marker that already has content, is ignored.
				if (list != LIST_INSIDE || ds.widths[marker] != 0)
					break;
				open = false;
				// A focus that was still open when a marker starts is dropped.
				if (focus_start != -1 && focus_end == -1)
					focus_start = -1;
				current = marker;
				break;
			}
			}
			if (current != before)
				log_line("%s: change %s -> %s", "format_draw",
				    section_names[before], section_names[current]);

			if (ranges != nullptr) {
				// A range closes when the range type changes, or when the window argument changes
				// within a window range. Its columns come from its own section, even if current
				// has moved, and a range that has no columns yet is dropped.
				if (open &&
				    (fr.type != sy.range_type ||
				        (fr.type == STYLE_RANGE_WINDOW &&
				            fr.argument != sy.range_argument))) {
					int column = (int)ds.widths[fr.section];
					if (fr.start != column) {
						fr.end = column + 1;
						ds.finished.push_back(fr);
					}
					open = false;
				}
				// A new range starts at the current section's next column.
				if (!open && sy.range_type != STYLE_RANGE_NONE) {
					fr = pending_range{};
					fr.section = current;
					fr.type = sy.range_type;
					fr.argument = sy.range_argument;
					fr.start = (int)ds.widths[current];
					open = true;
				}
			}
			continue;
		}

		utf8_glyph ch;
		unsigned char c = (unsigned char)text[at];
		// Non-ASCII bytes are decoded as one UTF-8 character. A byte that fails to decode, and any
		// ASCII control byte, is skipped one byte at a time.
		if (c >= 0x80) {
			size_t len = utf8_decode_one(text.substr(at), &ch);
			if (len > 0 && ch.width != 0xff) {
				draw_char(&ds, current, &sy, &ch);
				at += len;
				continue;
			}
		} else if (c >= 0x20 && c <= 0x7e) {
			utf8_from_byte(&ch, c);
			draw_char(&ds, current, &sy, &ch);
		}
		at++;
	}

	if (ok) {
		for (int i = 0; i < SECTION_COUNT; i++)
			log_line(
			    "%s: width %s is %u", "format_draw", section_names[i], ds.widths[i]);
		if (focus_start != -1 && focus_end != -1)
			log_line("%s: focus %d-%d", "format_draw", focus_start, focus_end);
		for (const pending_range &r : ds.finished) {
			log_line("%s: range %d|%u is %s %u-%u", "format_draw", (int)r.type,
			    r.argument, section_names[r.section], (unsigned)r.start,
			    (unsigned)r.end);
		}
		// The fill is written across the whole width first, so the sections are copied over it.
		// Writing moves the cursor, which is put back below.
		if (fill != -1) {
			grid_cell gc = grid_default_cell;
			gc.bg = fill;
			for (unsigned i = 0; i < available; i++)
				screen_write_cell(ctx, &gc);
		}
		place_all(&ds, list_align, list != LIST_NOT_STARTED, focus_start, focus_end);
		if (ranges != nullptr) {
			for (const pending_range &r : ds.finished) {
				// Ranges that were never placed, or were clipped away (start -1), are not
				// reported.
				if (!r.placed || r.start < 0)
					continue;
				style_range sr;
				sr.type = r.type;
				sr.argument = r.argument;
				sr.start = (uint32_t)r.start;
				sr.end = (uint32_t)r.end;
				ranges->push_back(sr);
				log_line("%s: range %d|%u at %u-%u", "format_draw", (int)sr.type,
				    sr.argument, sr.start, sr.end);
			}
		}
	}
	// The cursor goes back to where drawing began, and every section is released, both after a
	// failed parse and after a successful one.
	screen_write_cursormove(ctx, (int)ds.ox, (int)ds.oy, false);
	for (int i = 0; i < SECTION_COUNT; i++) {
		screen_write_stop(&ds.writers[i]);
		screen_release(&ds.sections[i]);
	}
}
