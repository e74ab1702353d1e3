// Copy mode search: plain text or extended regular expressions over the
// backing grid, wrapped lines read as one; every match numbered in the
// marks (1 to 255, cycling) for highlighting and counted.
#include <algorithm>
#include <cctype>
#include <regex.h>
#include <sys/time.h>

#include "emulation/grid.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode_private.h"

namespace {

struct match_pos {
	unsigned x, y; // first cell
	unsigned ex, ey; // last cell
	bool ascii_end; // the last character is ASCII (so never wide)
};

// A logical line: its text, the column each byte came from and the grid
// line each of its rows starts at.
struct line_text {
	std::string text;
	std::vector<uint32_t> cell_x; // per byte
	std::vector<std::pair<size_t, unsigned>> rows; // first byte, grid line
};

// The grid line of byte i.
unsigned
byte_y(const line_text &lt, size_t i)
{
	auto it = std::upper_bound(lt.rows.begin(), lt.rows.end(), i,
	    [](size_t at, const std::pair<size_t, unsigned> &row) { return at < row.first; });
	return (it - 1)->second;
}

} // namespace

bool
copy_search_ignore_case(const std::string &text)
{
	for (unsigned char ch : text) {
		if (isupper(ch))
			return false;
	}
	return true;
}

static bool
looks_regex(const std::string &text)
{
	return text.find_first_of("^$*+()?[].\\") != std::string::npos;
}

// Reads the logical line starting at py; returns the line after it.
static unsigned
read_line(grid *gd, unsigned py, line_text *lt, bool fold)
{
	lt->text.clear();
	lt->cell_x.clear();
	lt->rows.clear();
	unsigned total = gd->history_size + gd->height;
	for (; py < total; py++) {
		lt->rows.emplace_back(lt->text.size(), py);
		size_t from = lt->text.size();
		grid_line_text(gd, py, &lt->text, &lt->cell_x);
		if (fold) {
			for (size_t i = from; i < lt->text.size(); i++) {
				char &c = lt->text[i];
				if (c >= 'A' && c <= 'Z')
					c = (char)(c - 'A' + 'a');
			}
		}
		const grid_line *gl = &gd->lines[py];
		if (!(gl->flags & GRID_LINE_WRAPPED))
			return py + 1;
	}
	return py;
}

static int64_t
now_ms()
{
	timeval tv;
	gettimeofday(&tv, nullptr);
	return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

// What is searched for: the text, compiled when it is a regular expression.
struct search_spec {
	regex_t re;
	bool regex = false;
	bool fold = false; // all lower case: case ignored
	std::string needle;
};

// False when the regular expression does not compile.
static bool
spec_compile(search_spec *sp, const std::string &text, bool regex)
{
	sp->fold = copy_search_ignore_case(text);
	sp->regex = regex && looks_regex(text);
	sp->needle = text;
	if (!sp->regex)
		return true;
	if (regcomp(&sp->re, text.c_str(), REG_EXTENDED | (sp->fold ? REG_ICASE : 0)) != 0) {
		sp->regex = false;
		return false;
	}
	return true;
}

static void
spec_free(search_spec *sp)
{
	if (sp->regex)
		regfree(&sp->re);
}

// Finds every match in the logical lines that touch lines [from, to);
// false when the budget (ms, 0 for none) ran out. The lines read are
// [*read_from, *read_to).
static bool
find_all(copy_mode_data *d, const search_spec *sp, unsigned from, unsigned to,
    std::vector<match_pos> *out, int64_t budget, unsigned *read_from = nullptr,
    unsigned *read_to = nullptr)
{
	grid *gd = copy_grid(d);
	line_text lt;
	int64_t start = now_ms();
	unsigned py = from;
	// Start at the beginning of a logical line.
	while (py > 0) {
		const grid_line *gl = grid_peek_line(gd, py - 1);
		if (gl == nullptr || !(gl->flags & GRID_LINE_WRAPPED))
			break;
		py--;
	}
	if (read_from != nullptr)
		*read_from = py;
	bool fold = sp->fold && !sp->regex;
	unsigned count = 0;
	while (py < to) {
		py = read_line(gd, py, &lt, fold);
		if (read_to != nullptr)
			*read_to = py;
		if (lt.text.empty())
			continue;
		size_t at = 0;
		for (;;) {
			size_t mstart, mend;
			if (sp->regex) {
				regmatch_t m;
				if (at > lt.text.size() ||
				    regexec(&sp->re, lt.text.c_str() + at, 1, &m,
				        at > 0 ? REG_NOTBOL : 0) != 0)
					break;
				mstart = at + (size_t)m.rm_so;
				mend = at + (size_t)m.rm_eo;
				if (mend == mstart) {
					at = mend + 1;
					continue;
				}
			} else {
				mstart = lt.text.find(sp->needle, at);
				if (mstart == std::string::npos)
					break;
				mend = mstart + sp->needle.size();
			}
			if (mstart >= lt.text.size())
				break;
			out->push_back({ lt.cell_x[mstart], byte_y(lt, mstart), lt.cell_x[mend - 1],
			    byte_y(lt, mend - 1), (unsigned char)lt.text[mend - 1] < 0x80 });
			at = mend;
		}
		if (budget != 0 && (++count & 255) == 0 && now_ms() - start > budget)
			return false;
	}
	return true;
}

// Numbers the matches found in lines [from, to) in the marks, the marks
// of those lines cleared first (all of them when the grid's size changed).
static void
mark_matches(copy_mode_data *d, const std::vector<match_pos> &found, unsigned from, unsigned to)
{
	grid *gd = copy_grid(d);
	unsigned sx = gd->width;
	size_t cells = (size_t)(gd->history_size + gd->height) * sx;
	if (d->marks_width != sx || d->marks.size() != cells) {
		d->marks_width = sx;
		d->marks.assign(cells, 0);
	} else {
		std::fill(d->marks.begin() + (ptrdiff_t)((size_t)from * sx),
		    d->marks.begin() + (ptrdiff_t)std::min((size_t)to * sx, cells), 0);
	}
	// Numbering goes on from the match before, so that neighbours differ.
	unsigned number =
	    from > 0 && (size_t)from * sx <= cells ? d->marks[(size_t)from * sx - 1] : 0;
	for (const match_pos &m : found) {
		number = number % 255 + 1;
		unsigned x = m.x, y = m.y;
		for (;;) {
			size_t i = (size_t)y * sx + x;
			if (i < d->marks.size() && d->marks[i] == 0)
				d->marks[i] = (uint8_t)number;
			if (y == m.ey && x >= m.ex)
				break;
			if (++x >= sx) {
				x = 0;
				y++;
			}
			if (y > m.ey)
				break;
		}
		// The wide character a match ends on is marked whole.
		size_t j = (size_t)m.ey * sx + m.ex + 1;
		if (!m.ascii_end && j < d->marks.size() && m.ex + 1 < sx) {
			const grid_line *gl = grid_peek_line(gd, m.ey);
			if (gl != nullptr && grid_line_is_padding(gl, m.ex + 1) && d->marks[j] == 0)
				d->marks[j] = (uint8_t)number;
		}
	}
}

void
copy_search_clear(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	d->marks.clear();
	d->marks_shown = false;
	d->match_count = 0;
	d->match_more = false;
}

static bool
pos_before(unsigned ax, unsigned ay, unsigned bx, unsigned by)
{
	return ay < by || (ay == by && ax < bx);
}

// Marks the matches of lines [from, to); the count is left alone.
static void
mark_lines(copy_mode_data *d, const search_spec *sp, unsigned from, unsigned to)
{
	std::vector<match_pos> found;
	unsigned read_from = from, read_to = to;
	find_all(d, sp, from, to, &found, 0, &read_from, &read_to);
	mark_matches(d, found, read_from, read_to);
}

void
copy_search_mark_visible(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	if (!d->marks_shown || d->timed_out || d->search_text.empty())
		return;
	search_spec sp;
	if (!spec_compile(&sp, d->search_text, d->search_regex))
		return;
	unsigned top = copy_hsize(d) - std::min(d->oy, copy_hsize(d));
	mark_lines(d, &sp, top, top + copy_sy(d));
	spec_free(&sp);
}

// The first match the search reaches from the cursor among found (in grid
// order), or null.
static const match_pos *
pick(copy_mode_data *d, const std::vector<match_pos> &found, bool down, unsigned cx, unsigned cy)
{
	if (down) {
		// emacs starts at the cursor (which sits after the last match);
		// vi one cell on, or past the match under the cursor.
		for (const match_pos &m : found) {
			if (d->vi ? pos_before(cx, cy, m.x, m.y) : !pos_before(m.x, m.y, cx, cy))
				return &m;
		}
	} else {
		for (auto it = found.rbegin(); it != found.rend(); ++it) {
			if (pos_before(it->x, it->y, cx, cy))
				return &*it;
		}
	}
	return nullptr;
}

// Looks for the match the search reaches one logical line at a time, from
// the cursor's line on, wrapping when asked.
static bool
find_directed(copy_mode_data *d, const search_spec *sp, bool down, bool wrap, match_pos *hit)
{
	grid *gd = copy_grid(d);
	unsigned total = gd->history_size + gd->height;
	unsigned cx = d->cx, cy = copy_abs_cy(d);
	std::vector<match_pos> found;
	auto try_line = [&](unsigned py, unsigned px, unsigned pcy) -> bool {
		found.clear();
		find_all(d, sp, py, py + 1, &found, 0);
		const match_pos *m = pick(d, found, down, px, pcy);
		if (m != nullptr)
			*hit = *m;
		return m != nullptr;
	};
	if (down) {
		for (unsigned py = cy; py < total; py++) {
			if (try_line(py, cx, cy))
				return true;
		}
		for (unsigned py = 0; wrap && py <= cy; py++) {
			if (try_line(py, 0, 0))
				return true;
		}
	} else {
		for (unsigned py = cy + 1; py-- > 0;) {
			if (try_line(py, cx, cy))
				return true;
		}
		for (unsigned py = total; wrap && py-- > cy;) {
			if (try_line(py, gd->width, total))
				return true;
		}
	}
	return false;
}

bool
copy_search(window_mode_entry *wme, bool down, bool regex)
{
	copy_mode_data *d = copy_data(wme);
	if (d->timed_out || d->search_text.empty())
		return false;
	search_spec sp;
	if (!spec_compile(&sp, d->search_text, regex)) {
		copy_search_clear(wme);
		d->marks_shown = true;
		return false;
	}
	grid *gd = copy_grid(d);
	unsigned total = gd->history_size + gd->height;
	std::vector<match_pos> found;
	int64_t started = now_ms();
	bool whole = find_all(d, &sp, 0, total, &found, 200);
	if (whole)
		mark_matches(d, found, 0, total);
	else {
		// Too slow for the whole history: the visible lines only.
		unsigned top = copy_hsize(d) - d->oy;
		d->marks.clear();
		mark_lines(d, &sp, top, top + copy_sy(d));
	}
	d->marks_shown = true;
	size_t n = found.size();
	if (whole) {
		d->match_count = (unsigned)n;
		d->match_more = false;
	} else {
		d->match_more = n > 10;
		d->match_count = n > 1000 ? 1000 : n > 100 ? 100 : n > 10 ? 10 : 0;
	}

	bool wrap = options_number(wme->wp->oo, "wrap-search") != 0;
	match_pos hit;
	bool ok = false;
	if (whole) {
		const match_pos *m = pick(d, found, down, d->cx, copy_abs_cy(d));
		if (m == nullptr && wrap && !found.empty())
			m = down ? &found.front() : &found.back();
		if (m != nullptr)
			hit = *m, ok = true;
	} else
		ok = find_directed(d, &sp, down, wrap, &hit);
	spec_free(&sp);
	if (now_ms() - started > 10000) {
		d->timed_out = true;
		return false;
	}
	if (!ok)
		return false;
	if (down && !d->vi) {
		unsigned ex = hit.ex + 1, ey = hit.ey;
		if (ex >= gd->width && ey + 1 < total) {
			ex = 0;
			ey++;
		}
		copy_set_cursor_abs(wme, ex, ey);
	} else
		copy_set_cursor_abs(wme, hit.x, hit.y);
	return true;
}

std::string
copy_search_match_text(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	if (!d->marks_shown || d->marks.empty())
		return {};
	unsigned sx = d->marks_width, py = copy_abs_cy(d);
	size_t i = (size_t)py * sx + d->cx;
	if (i >= d->marks.size() || d->marks[i] == 0)
		return {};
	uint8_t n = d->marks[i];
	while (i > 0 && d->marks[i - 1] == n)
		i--;
	std::string out;
	grid *gd = copy_grid(d);
	for (; i < d->marks.size() && d->marks[i] == n; i++) {
		grid_cell gc;
		grid_get_cell(gd, (unsigned)(i % sx), (unsigned)(i / sx), &gc);
		if (!(gc.flags & GRID_FLAG_PADDING))
			out.append((const char *)gc.data.data, gc.data.size);
	}
	return out;
}
