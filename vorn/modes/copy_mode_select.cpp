// Copy mode selection: starting, extending by character, word or line,
// rectangles, the other end, the text a selection covers, and where it
// goes (paste buffers, the outer terminal's clipboard, a command's input).
#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "emulation/grid.h"
#include "format/format.h"
#include <event2/bufferevent.h>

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
	for (unsigned i = 1; i < count; i++)
		copy_cursor_down(wme, false);
	copy_end_of_line(wme);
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

static unsigned
word_start(copy_mode_data *d, const char *sep, unsigned px, unsigned py)
{
	while (px > 0 && is_word_cell(d, sep, px - 1, py))
		px--;
	return px;
}

// One past the last cell of the word at px.
static unsigned
word_end(copy_mode_data *d, const char *sep, unsigned px, unsigned py)
{
	while (is_word_cell(d, sep, px, py))
		px++;
	return px;
}

void
copy_select_word(window_mode_entry *wme, session *s)
{
	copy_mode_data *d = copy_data(wme);
	std::string sep = copy_word_separators(s);
	unsigned py = copy_abs_cy(d);
	// Off a word the selection is empty and the cursor stays.
	unsigned start = d->cx, end = d->vi ? d->cx + 1 : d->cx;
	if (is_word_cell(d, sep.c_str(), d->cx, py)) {
		start = word_start(d, sep.c_str(), d->cx, py);
		end = word_end(d, sep.c_str(), d->cx, py);
	}
	d->has_sel = true;
	d->sel_moving = true;
	d->sel_mode = COPY_SEL_WORD;
	d->selx = start;
	d->sely = py;
	d->anchor_ex = end;
	d->anchor_ey = py;
	// The cursor goes onto the last character in vi mode, past it in emacs.
	unsigned cx = d->vi ? (end > start ? end - 1 : start) : end;
	copy_set_cursor_abs(wme, cx, py);
}

void
copy_other_end(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	if (!d->has_sel)
		return;
	unsigned ex, ey;
	current_end(d, &ex, &ey);
	unsigned ax = d->selx, ay = d->sely;
	d->selx = ex;
	d->sely = ey;
	d->sel_moving = true;
	copy_set_cursor_abs(wme, ax, ay);
}

static bool
before(unsigned ax, unsigned ay, unsigned bx, unsigned by)
{
	return ay < by || (ay == by && ax < bx);
}

bool
copy_selection_bounds(copy_mode_data *d, unsigned *sx, unsigned *sy, unsigned *ex,
    unsigned *ey)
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
	if (d->sel_mode == COPY_SEL_WORD && before(bx, by, ax, ay)) {
		// Extending backwards: the anchor word stays selected whole.
		ax = d->anchor_ex;
		ay = d->anchor_ey;
		if (d->vi && ax > 0)
			ax--;
	}
	if (before(bx, by, ax, ay)) {
		std::swap(ax, bx);
		std::swap(ay, by);
	}
	if (d->sel_mode == COPY_SEL_LINE) {
		ax = 0;
		unsigned len = copy_line_length(d, by);
		bx = d->vi ? len : (len > 0 ? len : 0);
		*sx = ax;
		*sy = ay;
		*ex = d->vi ? len + 1 : len;
		*ey = by;
		(void)bx;
		return true;
	}
	*sx = ax;
	*sy = ay;
	*ex = bx + (d->vi ? 1 : 0);
	*ey = by;
	return true;
}

bool
copy_cell_selected(copy_mode_data *d, unsigned px, unsigned py)
{
	unsigned sx, sy, ex, ey;
	if (!copy_selection_bounds(d, &sx, &sy, &ex, &ey))
		return false;
	if (py < sy || py > ey)
		return false;
	if (d->rectangle)
		return px >= sx && px < ex;
	if (py == sy && px < sx)
		return false;
	if (py == ey && px >= ex)
		return false;
	return true;
}

static bool
line_wrapped(copy_mode_data *d, unsigned py)
{
	const grid_line *gl = grid_peek_line(copy_grid(d), py);
	return gl != nullptr && (gl->flags & GRID_LINE_WRAPPED);
}

// Text of columns [from, to) of line py, padding skipped.
static void
append_cells(copy_mode_data *d, std::string *out, unsigned from, unsigned to, unsigned py)
{
	grid *gd = copy_grid(d);
	for (unsigned x = from; x < to; x++) {
		grid_cell gc;
		grid_get_cell(gd, x, py, &gc);
		if (gc.flags & GRID_FLAG_PADDING)
			continue;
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
copy_to_buffer(window_mode_entry *wme, session *s, const char *prefix, std::string text,
    bool append)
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
