// Copy mode selection: starting, extending by character, word or line,
// rectangles, the other end, the text a selection covers, and where it
// goes (paste buffers, the outer terminal's clipboard, a command's input).
#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "emulation/grid.h"
#include "emulation/grid_walker.h"
#include "format/format.h"
#include <event2/bufferevent.h>

#include "emulation/utf8_string.h"
#include "model/job.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode_private.h"

static void
current_end(copy_mode_data *d, unsigned *x, unsigned *y)
{
	if (d->sel_moving) {
		*x = d->cx;
		*y = copy_abs_cy(d);
	} else {
		*x = d->endx;
		*y = d->endy;
	}
}

void
copy_begin_selection(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	d->has_sel = true;
	d->sel_moving = true;
	d->sel_mode = COPY_SEL_CHAR;
	d->selx = d->cx;
	d->sely = copy_abs_cy(d);
	d->endx = d->selx;
	d->endy = d->sely;
}

void
copy_clear_selection(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	d->has_sel = false;
	d->sel_moving = false;
	d->sel_mode = COPY_SEL_CHAR;
	// A cursor past the end of its line comes back to the text.
	unsigned len = copy_line_length(d, copy_abs_cy(d));
	if (!d->rectangle && d->cx > len)
		d->cx = len;
}

void
copy_select_line(window_mode_entry *wme, unsigned count)
{
	copy_mode_data *d = copy_data(wme);
	copy_start_of_line(wme);
	copy_begin_selection(wme);
	d->sel_mode = COPY_SEL_LINE;
	copy_end_of_line(wme);
	d->anchor_ex = copy_line_length(d, copy_abs_cy(d));
	d->anchor_ey = copy_abs_cy(d);
	d->line_up = false;
	for (unsigned i = 1; i < count; i++)
		copy_cursor_down(wme, false);
}

// Word cells: not spaces and not separators.
static bool
is_word_cell(copy_mode_data *d, const char *separators, unsigned px, unsigned py)
{
	if (px >= copy_line_length(d, py))
		return false;
	grid_cell gc;
	grid_get_cell(copy_grid(d), px, py, &gc);
	if (gc.flags & GRID_FLAG_PADDING)
		return true;
	if (gc.data.size == 1 && gc.data.data[0] == ' ')
		return false;
	return !utf8_string_contains(separators, &gc.data);
}

static bool
line_wrapped(copy_mode_data *d, unsigned py)
{
	const grid_line *gl = grid_peek_line(copy_grid(d), py);
	return gl != nullptr && (gl->flags & GRID_LINE_WRAPPED);
}

// Moves back to the first cell of the word at (*px, *py), over wrapped
// lines.
static void
word_start(copy_mode_data *d, const char *sep, unsigned *px, unsigned *py)
{
	for (;;) {
		while (*px > 0 && is_word_cell(d, sep, *px - 1, *py))
			(*px)--;
		if (*px != 0 || *py == 0 || !line_wrapped(d, *py - 1))
			return;
		unsigned len = copy_line_length(d, *py - 1);
		if (len == 0 || !is_word_cell(d, sep, len - 1, *py - 1))
			return;
		(*py)--;
		*px = len - 1;
	}
}

// Moves on to one past the last cell of the word at (*px, *py), over
// wrapped lines.
static void
word_end(copy_mode_data *d, const char *sep, unsigned *px, unsigned *py)
{
	for (;;) {
		while (is_word_cell(d, sep, *px, *py))
			(*px)++;
		if (*px < copy_line_length(d, *py) || !line_wrapped(d, *py) ||
		    !is_word_cell(d, sep, 0, *py + 1))
			return;
		(*py)++;
		*px = 0;
	}
}

void
copy_select_word(window_mode_entry *wme, session *s)
{
	copy_mode_data *d = copy_data(wme);
	d->word_sep = copy_word_separators(s);
	const char *sep = d->word_sep.c_str();
	unsigned py = copy_abs_cy(d);
	// Off a word the selection is empty and the cursor stays.
	unsigned sx = d->cx, sy = py, ex = d->vi ? d->cx + 1 : d->cx, ey = py;
	if (is_word_cell(d, sep, d->cx, py)) {
		word_start(d, sep, &sx, &sy);
		ex = d->cx;
		word_end(d, sep, &ex, &ey);
	}
	d->has_sel = true;
	d->sel_moving = true;
	d->sel_mode = COPY_SEL_WORD;
	d->selx = sx;
	d->sely = sy;
	d->anchor_ex = ex;
	d->anchor_ey = ey;
	// The cursor goes onto the last character in vi mode, past it in emacs.
	if (d->vi && (ey != sy || ex > sx))
		ex--;
	copy_set_cursor_abs(wme, ex, ey);
}

static bool
before(unsigned ax, unsigned ay, unsigned bx, unsigned by)
{
	return ay < by || (ay == by && ax < bx);
}

// The logical line (wrapped lines followed) around line py: its first and
// last lines.
static void
logical_line(copy_mode_data *d, unsigned py, unsigned *first, unsigned *last)
{
	grid_walker w;
	grid_walker_init(&w, copy_grid(d), 0, py);
	grid_walker_line_start(&w, true);
	*first = w.cursor_y;
	grid_walker_line_end(&w, true, false);
	*last = w.cursor_y;
}

void
copy_line_selection_follow(window_mode_entry *wme, unsigned from_y, bool up)
{
	copy_mode_data *d = copy_data(wme);
	if (!d->has_sel || !d->sel_moving || d->sel_mode != COPY_SEL_LINE)
		return;
	// Leaving the anchor line turns the selection towards the move.
	if (from_y >= d->sely && from_y <= d->anchor_ey)
		d->line_up = up;
	if (d->line_up)
		copy_start_of_line(wme);
	else
		copy_end_of_line(wme);
}

void
copy_selection_to_char(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	if (!d->has_sel || d->sel_mode == COPY_SEL_CHAR || d->rectangle) {
		d->sel_mode = COPY_SEL_CHAR;
		return;
	}
	unsigned sx, sy, ex, ey, bx, by;
	copy_selection_bounds(d, &sx, &sy, &ex, &ey);
	current_end(d, &bx, &by);
	// The anchor becomes whichever end of the covered cells the moving end
	// is not at (ex is exclusive; vi ends are inclusive).
	if (before(bx, by, d->selx, d->sely)) {
		d->selx = d->vi && ex > 0 ? ex - 1 : ex;
		d->sely = ey;
	} else {
		d->selx = sx;
		d->sely = sy;
	}
	d->sel_mode = COPY_SEL_CHAR;
}

void
copy_other_end(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	if (!d->has_sel)
		return;
	unsigned bx, by;
	current_end(d, &bx, &by);
	if (d->sel_mode == COPY_SEL_CHAR || d->rectangle) {
		// The ends swap roles.
		unsigned ax = d->selx, ay = d->sely;
		d->selx = bx;
		d->sely = by;
		d->sel_moving = true;
		copy_set_cursor_abs(wme, ax, ay);
		return;
	}
	// Word and line selections: the cursor goes to the other end of the
	// cells covered and the unit at its old end becomes the anchor.
	unsigned sx, sy, ex, ey;
	copy_selection_bounds(d, &sx, &sy, &ex, &ey);
	bool at_end = !before(bx, by, d->selx, d->sely);
	unsigned tx, ty; // where the cursor goes
	if (d->sel_mode == COPY_SEL_LINE) {
		unsigned first, last;
		logical_line(d, by, &first, &last);
		d->selx = 0;
		d->sely = first;
		d->anchor_ey = last;
		d->anchor_ex = copy_line_length(d, last);
		d->line_up = at_end;
		if (at_end) {
			tx = 0;
			ty = sy;
		} else {
			ty = ey;
			unsigned len = copy_line_length(d, ey);
			tx = d->vi && len > 0 ? len - 1 : len;
		}
	} else {
		const char *sep = d->word_sep.c_str();
		if (at_end) {
			unsigned x = ex > 0 ? ex - 1 : 0, y = ey; // the last cell
			if (is_word_cell(d, sep, x, y))
				word_start(d, sep, &x, &y);
			else
				x = ex;
			d->selx = x;
			d->sely = y;
			d->anchor_ex = ex;
			d->anchor_ey = ey;
			tx = sx;
			ty = sy;
		} else {
			d->selx = sx;
			d->sely = sy;
			d->anchor_ex = sx;
			d->anchor_ey = sy;
			word_end(d, sep, &d->anchor_ex, &d->anchor_ey);
			tx = d->vi && ex > 0 ? ex - 1 : ex;
			ty = ey;
		}
	}
	d->sel_moving = true;
	copy_set_cursor_abs(wme, tx, ty);
}

bool
copy_selection_bounds(copy_mode_data *d, unsigned *sx, unsigned *sy, unsigned *ex, unsigned *ey)
{
	if (!d->has_sel)
		return false;
	unsigned ax = d->selx, ay = d->sely, bx, by;
	current_end(d, &bx, &by);
	if (d->rectangle) {
		*sx = std::min(ax, bx);
		*ex = std::max(ax, bx) + (d->vi ? 1 : 0);
		*sy = std::min(ay, by);
		*ey = std::max(ay, by);
		return true;
	}
	if (d->sel_mode == COPY_SEL_LINE) {
		// Whole logical lines from the anchor line to the cursor's.
		unsigned first, last;
		logical_line(d, by, &first, &last);
		*sx = 0;
		*sy = std::min(ay, first);
		*ey = std::max(d->anchor_ey, last);
		unsigned len = copy_line_length(d, *ey);
		*ex = d->vi ? len + 1 : len;
		return true;
	}
	if (d->sel_mode == COPY_SEL_WORD) {
		const char *sep = d->word_sep.c_str();
		if (before(bx, by, ax, ay)) {
			// Extending backwards: from the start of the word at the
			// moving end to the end of the anchor word.
			if (is_word_cell(d, sep, bx, by))
				word_start(d, sep, &bx, &by);
			ax = d->anchor_ex;
			ay = d->anchor_ey;
			if (d->vi && ax > 0)
				ax--;
		} else if (is_word_cell(d, sep, bx, by)) {
			// Forwards: on to the end of the word at the moving end.
			word_end(d, sep, &bx, &by);
			if (d->vi && bx > 0)
				bx--;
		}
	}
	if (before(bx, by, ax, ay)) {
		std::swap(ax, bx);
		std::swap(ay, by);
	}
	*sx = ax;
	*sy = ay;
	*ex = bx + (d->vi ? 1 : 0);
	*ey = by;
	return true;
}

copy_sel_range
copy_selection_range(copy_mode_data *d)
{
	copy_sel_range r;
	r.present = copy_selection_bounds(d, &r.sx, &r.sy, &r.ex, &r.ey);
	r.rectangle = d->rectangle;
	return r;
}

bool
copy_range_has(const copy_sel_range *r, unsigned px, unsigned py)
{
	if (!r->present || py < r->sy || py > r->ey)
		return false;
	if (r->rectangle)
		return px >= r->sx && px < r->ex;
	if (py == r->sy && px < r->sx)
		return false;
	if (py == r->ey && px >= r->ex)
		return false;
	return true;
}

static const char *(*line_drawing)(unsigned char key);

void
copy_mode_install_line_drawing(const char *(*lookup)(unsigned char key))
{
	line_drawing = lookup;
}

// Text of columns [from, to) of line py, padding skipped, line-drawing
// cells as their Unicode characters.
static void
append_cells(copy_mode_data *d, std::string *out, unsigned from, unsigned to, unsigned py)
{
	grid *gd = copy_grid(d);
	for (unsigned x = from; x < to; x++) {
		grid_cell gc;
		grid_get_cell(gd, x, py, &gc);
		if (gc.flags & GRID_FLAG_PADDING)
			continue;
		const char *drawn = nullptr;
		if ((gc.attr & GRID_ATTR_CHARSET) && gc.data.size == 1 && line_drawing != nullptr)
			drawn = line_drawing(gc.data.data[0]);
		if (drawn != nullptr)
			out->append(drawn);
		else
			out->append((const char *)gc.data.data, gc.data.size);
	}
}

std::string
copy_selection_text(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	unsigned sx, sy, ex, ey;
	if (!copy_selection_bounds(d, &sx, &sy, &ex, &ey))
		return copy_search_match_text(wme);
	std::string out;
	bool final_newline = false;
	for (unsigned py = sy; py <= ey; py++) {
		unsigned len = copy_line_length(d, py);
		unsigned from = (py == sy || d->rectangle) ? sx : 0;
		unsigned to = (py == ey || d->rectangle) ? ex : len;
		// A rectangle starting on the second half of a wide character
		// takes the whole character.
		while (d->rectangle && from > 0 && from < len) {
			grid_cell gc;
			grid_get_cell(copy_grid(d), from, py, &gc);
			if (!(gc.flags & GRID_FLAG_PADDING))
				break;
			from--;
		}
		bool past_end = to > len;
		append_cells(d, &out, from, std::min(to, len), py);
		if (py == ey) {
			final_newline = d->vi && past_end && !d->rectangle;
			if (!d->vi && d->sel_mode == COPY_SEL_LINE)
				final_newline = false;
			if (to >= len && line_wrapped(d, py) && !d->rectangle)
				final_newline = false;
			break;
		}
		if (!d->rectangle && to >= len && line_wrapped(d, py))
			continue;
		out.push_back('\n');
	}
	if (final_newline)
		out.push_back('\n');
	return out;
}

void
copy_to_buffer(
    window_mode_entry *wme, session *s, const char *prefix, std::string text, bool append)
{
	if (text.empty() || s == nullptr)
		return;
	if (options_number(global_server_options, "set-clipboard") != 0)
		pane_send_clipboard(wme->wp, text.data(), text.size());
	if (append) {
		buffer_entry *pb = buffers_newest(nullptr);
		if (pb != nullptr) {
			size_t size;
			const char *old = buffer_entry_data(pb, &size);
			buffers_replace_data(pb, std::string(old, size) + text);
			return;
		}
	}
	buffers_add_automatic(prefix, std::move(text));
}

void
copy_pipe_text(window_mode_entry *wme, session *s, const char *command, const std::string &text)
{
	if (s == nullptr || command == nullptr || *command == '\0')
		return;
	job *j = job_run(command, {}, nullptr, s, nullptr, nullptr, nullptr, nullptr, nullptr,
	    job_flag_no_wait, wme->wp->sx, wme->wp->sy);
	if (j == nullptr)
		return;
	bufferevent_write(job_io_event(j), text.data(), text.size());
}
