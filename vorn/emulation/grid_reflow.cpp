// Reflowing a grid to a new width, and positions that survive a reflow.
#include <algorithm>
#include <cstring>

#include "emulation/emulation_log.h"
#include "emulation/grid.h"
#include "emulation/grid_codec.h"

static unsigned
cell_width(const grid_line *gl, unsigned px)
{
	grid_cell gc;
	grid_line_get_cell(gl, px, &gc);
	return gc.data.width;
}

static void
line_mark_dead(grid_line *gl)
{
	*gl = grid_line{};
	// Resetting the record frees its buffers; the DEAD flag makes grid_rewrap and reflow_join skip
	// a source line whose contents have already moved to the output.
	gl->flags = GRID_LINE_DEAD;
}

// Cuts a line to its first at columns.
static void
line_truncate(grid_line *gl, unsigned at)
{
	// Columns beyond the allocated ones hold nothing, so only the used count can shrink here.
	if (at >= gl->allocated) {
		gl->used = std::min(gl->used, at);
		return;
	}
	if (at == 0) {
		gl->cells.reset();
		gl->extended.reset();
		gl->extended_count = 0;
	} else {
		auto *p =
		    (unsigned char *)realloc(gl->cells.release(), (size_t)at * GRID_ENTRY_SIZE);
		if (p == nullptr)
			emulation_fatal("out of memory");
		gl->cells.reset(p);
	}
	gl->allocated = at;
	gl->used = std::min(gl->used, at);
	// Cutting columns can leave extended records that no remaining entry refers to, so the line is
	// flagged before grid_compact_line runs.
	gl->flags |= GRID_LINE_STALE;
	grid_compact_line(gl);
}

// Moves the cells from column from of a line to column 0.
static void
line_shift_left(grid_line *gl, unsigned width, unsigned from)
{
	grid_line shifted;
	// The copy starts empty and keeps the source's flags except EXTENDED, and its cells are
	// written again from column 0.
	shifted.flags = gl->flags & ~GRID_LINE_EXTENDED;
	grid_cell gc;
	for (unsigned xx = from; xx < gl->used; xx++) {
		grid_line_get_cell(gl, xx, &gc);
		grid_line_set_cell(&shifted, width, xx - from, &gc);
	}
	*gl = std::move(shifted);
}

static unsigned
line_width(const grid_line *gl)
{
	// Without extended or packed entries every cell is one column wide, so the width is the used
	// count.
	if (!(gl->flags & GRID_LINE_EXTENDED))
		return gl->used;
	unsigned width = 0;
	for (unsigned xx = 0; xx < gl->used; xx++)
		width += cell_width(gl, xx);
	return width;
}

// Joins the source lines after yy onto the last output line while they fit.
static void
reflow_join(grid *gd, std::vector<grid_line> &out, unsigned yy, unsigned sx)
{
	unsigned target = (unsigned)out.size() - 1;
	grid_line *to = &out[target];
	// width counts screen columns and at counts cells; the two differ once wide cells are present.
	unsigned width = line_width(to);
	unsigned at = to->used;
	unsigned consumed = 0;
	grid_cell gc;

	for (unsigned ny = yy + 1; ny < gd->lines.size() && width < sx; ny++) {
		grid_line *from = &gd->lines[ny];
		if (from->flags & GRID_LINE_DEAD)
			continue;
		// An empty source line that was not wrapped ends the logical line; an empty wrapped one
		// adds nothing and is consumed.
		if (from->used == 0) {
			if (!(from->flags & GRID_LINE_WRAPPED))
				break;
			line_mark_dead(from);
			consumed++;
			continue;
		}
		grid_line_from_compact(from);
		unsigned xx = 0;
		for (; xx < from->used; xx++) {
			grid_line_get_cell(from, xx, &gc);
			if (width + gc.data.width > sx)
				break;
			grid_line_set_cell(to, sx, at++, &gc);
			width += gc.data.width;
		}
		// A cell that did not fit stops the join: the rest of the source line moves to column 0
		// and waits for grid_rewrap's loop to reach it.
		if (xx < from->used) {
			line_shift_left(from, gd->width, xx);
			break;
		}
		bool wrapped = from->flags & GRID_LINE_WRAPPED;
		line_mark_dead(from);
		consumed++;
		// A consumed source line that was not wrapped ends the logical line, so the joined line
		// stops wrapping too.
		if (!wrapped) {
			to->flags &= ~GRID_LINE_WRAPPED;
			break;
		}
	}
	if (consumed == 0)
		return;
	// Consumed lines vanish, so a scrolled count past them drops by their number, and one inside
	// them lands on the joined line; with yy 5 and 2 consumed, 10 becomes 8.
	if (gd->scrolled > yy + consumed)
		gd->scrolled -= consumed;
	else if (gd->scrolled > yy)
		gd->scrolled = target;
}

// Splits source line yy, wider than sx, into as many lines as it needs.
static void
reflow_split(grid *gd, std::vector<grid_line> &out, unsigned yy, unsigned sx)
{
	grid_line *gl = &gd->lines[yy];
	int wrapped = gl->flags & GRID_LINE_WRAPPED;
	unsigned at;
	// Example: with sx 4 and cell widths 1, 2, 2, the third cell would reach 5 columns, so at is
	// 2.
	if (!(gl->flags & GRID_LINE_EXTENDED))
		at = std::min(gl->used, sx);
	else {
		unsigned width = 0;
		at = gl->used;
		for (unsigned xx = 0; xx < gl->used; xx++) {
			unsigned w = cell_width(gl, xx);
			if (width + w > sx) {
				at = xx;
				break;
			}
			width += w;
		}
	}

	unsigned first = (unsigned)out.size();
	// The source moves whole into out; out[first] is indexed afresh each time because push_back
	// may reallocate out.
	out.push_back(std::move(*gl));
	line_mark_dead(gl);

	grid_line cur;
	unsigned cx = 0, width = 0;
	grid_cell gc;
	for (unsigned xx = at; xx < out[first].used; xx++) {
		grid_line_get_cell(&out[first], xx, &gc);
		// The width check passes on an empty line, so a cell wider than sx still gets a line of
		// its own.
		if (width != 0 && width + gc.data.width > sx) {
			cur.flags |= GRID_LINE_WRAPPED;
			out.push_back(std::move(cur));
			cur = grid_line{};
			cx = width = 0;
		}
		grid_line_set_cell(&cur, sx, cx++, &gc);
		width += gc.data.width;
	}
	out.push_back(std::move(cur));
	line_truncate(&out[first], at);
	// Every piece but the last wraps; the last takes the source's wrapped bit, so following lines
	// can still join it.
	out[first].flags |= GRID_LINE_WRAPPED;
	out.back().flags = (out.back().flags & ~GRID_LINE_WRAPPED) | wrapped;

	unsigned lines = (unsigned)out.size() - first;
	if (gd->scrolled <= first)
		gd->scrolled += lines - 1;
	// A wrapped source whose last piece has room pulls the following lines into that piece.
	if (wrapped && width < sx)
		reflow_join(gd, out, yy, sx);
}

void
grid_rewrap(grid *gd, unsigned sx)
{
	// A zero width is treated as one column.
	if (sx == 0)
		sx = 1;
	std::vector<grid_line> out;
	out.reserve(gd->lines.size());

	// Output lines that are sure to end up in history (out only grows) are
	// encoded as soon as they are done, so that a long history is never
	// expanded whole.
	size_t encoded = 0;
	for (unsigned yy = 0; yy < gd->lines.size(); yy++) {
		// history_size ends as out.size() minus height and out only grows, so any line more than
		// height lines from the end is sure to stay in history.
		while (encoded + gd->height < out.size())
			grid_line_to_compact(gd, &out[encoded++]);
		grid_line *gl = &gd->lines[yy];
		if (gl->flags & GRID_LINE_DEAD)
			continue;
		if (gl->flags & GRID_LINE_COMPACT) {
			// A line of one-column cells that neither splits nor
			// joins moves as it is.
			bool whole = !(gl->flags & GRID_LINE_EXTENDED) && gl->used <= sx &&
			    (gl->used == sx || !(gl->flags & GRID_LINE_WRAPPED));
			// A wrapped line shorter than sx needs a join and one with extended or packed entries
			// needs measuring, so only other lines skip expansion.
			if (whole) {
				out.push_back(std::move(*gl));
				line_mark_dead(gl);
				continue;
			}
			grid_line_from_compact(gl);
		}
		unsigned width = line_width(gl);
		if (width > sx) {
			reflow_split(gd, out, yy, sx);
			continue;
		}
		bool join = width < sx && (gl->flags & GRID_LINE_WRAPPED);
		out.push_back(std::move(*gl));
		line_mark_dead(gl);
		if (join)
			reflow_join(gd, out, yy, sx);
	}

	// Output shorter than the view is padded with empty lines, and the visible lines are expanded
	// because only history lines stay compact.
	while (out.size() < gd->height)
		out.emplace_back();
	gd->history_size = (unsigned)out.size() - gd->height;
	for (size_t yy = gd->history_size; yy < out.size(); yy++)
		grid_line_from_compact(&out[yy]);
	if (gd->scrolled > gd->history_size)
		gd->scrolled = gd->history_size;
	gd->lines = std::move(out);
	gd->width = sx;
}

void
grid_to_unwrapped(const grid *gd, unsigned px, unsigned py, unsigned *wx, unsigned *wy)
{
	unsigned x = 0, y = 0;
	// A py past the end is clamped to the last line.
	if (py >= gd->lines.size())
		py = gd->lines.empty() ? 0 : (unsigned)gd->lines.size() - 1;
	// y counts logical lines ended before py; x sums the used columns of earlier wrapped lines of
	// the same logical line, so 80 used then px 5 gives x 85, y 0.
	for (unsigned yy = 0; yy < py; yy++) {
		const grid_line *gl = &gd->lines[yy];
		if (gl->flags & GRID_LINE_WRAPPED)
			x += gl->used;
		else {
			x = 0;
			y++;
		}
	}
	// A column past the used cells is marked 0xffffffff, which grid_from_unwrapped reads as the
	// end of the logical line.
	if (gd->lines.empty() || px >= gd->lines[py].used)
		x = 0xffffffff;
	else
		x += px;
	*wx = x;
	*wy = y;
}

void
grid_from_unwrapped(const grid *gd, unsigned *px, unsigned *py, unsigned wx, unsigned wy)
{
	unsigned last = gd->lines.empty() ? 0 : (unsigned)gd->lines.size() - 1;
	unsigned yy = 0;
	while (wy > 0 && yy < last) {
		if (!(gd->lines[yy].flags & GRID_LINE_WRAPPED))
			wy--;
		yy++;
	}
	if (gd->lines.empty()) {
		*px = *py = 0;
		return;
	}
	// The end marker puts the position after the used cells of the logical line's last physical
	// line.
	if (wx == 0xffffffff) {
		while (yy < last && (gd->lines[yy].flags & GRID_LINE_WRAPPED))
			yy++;
		*px = gd->lines[yy].used;
		*py = yy;
		return;
	}
	// Wrapped lines the column lies beyond are skipped, reducing wx; x 85 after a wrapped line of
	// 80 used gives column 5 of the next line.
	while (yy < last && (gd->lines[yy].flags & GRID_LINE_WRAPPED) && wx >= gd->lines[yy].used) {
		wx -= gd->lines[yy].used;
		yy++;
	}
	*px = wx;
	*py = yy;
}
