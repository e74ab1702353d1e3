// Grids, screens, palettes and parsers in the state stream. Lines travel in
// the grid's compact form; characters of four bytes or more are packed as
// indexes into this process's cache, so the cells holding them travel again
// in full beside their line and are written over it when it is read.
#include "emulation/screen_state.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/state_codec.h"
#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/grid.h"
#include "emulation/grid_codec.h"
#include "emulation/input_private.h"
#include "emulation/screen.h"

// Widest and tallest grid a stream may describe; larger is damage.
constexpr int64_t STATE_GRID_MAX = 0xffff;

// Each enumerator's value is what travels in the stream, so a new tag can only go at the end of
// its list; inserting or reordering one renumbers the tags after it, and streams already written
// are then read into the wrong fields.
enum cell_tag : uint32_t {
	CELL_DATA = 1,
	CELL_WIDTH,
	CELL_ATTR,
	CELL_FLAGS,
	CELL_FG,
	CELL_BG,
	CELL_US,
};

// GRID_TAG_LINE repeats once per line, in the order of the grid's lines vector: all history lines
// first, then the visible ones.
enum grid_tag : uint32_t {
	GRID_TAG_FLAGS = 1,
	GRID_TAG_WIDTH,
	GRID_TAG_HEIGHT,
	GRID_TAG_SCROLLED,
	GRID_TAG_HISTORY_SIZE,
	GRID_TAG_HISTORY_LIMIT,
	GRID_TAG_LINE,
};

// LINE_LONG repeats once for each long character on the line.
enum line_tag : uint32_t {
	LINE_FLAGS = 1,
	LINE_USED,
	LINE_CELLS, // the compact encoding of the allocated columns
	LINE_LONG, // a cell with a long character: LONG_X and LONG_CELL
};

// The fields of one LINE_LONG record.
enum long_tag : uint32_t {
	LONG_X = 1,
	LONG_CELL,
};

// SCREEN_TITLE_STACK repeats once per entry, bottom of the stack first. SCREEN_ALT_GRID appears
// only while an alternate grid is held.
enum screen_tag : uint32_t {
	SCREEN_TITLE = 1,
	SCREEN_PATH,
	SCREEN_HAS_PATH,
	SCREEN_TITLE_STACK,
	SCREEN_GRID,
	SCREEN_CURSOR_X,
	SCREEN_CURSOR_Y,
	SCREEN_CURSOR_STYLE,
	SCREEN_DEFAULT_CURSOR_STYLE,
	SCREEN_CURSOR_COLOUR,
	SCREEN_DEFAULT_CURSOR_COLOUR,
	SCREEN_REGION_TOP,
	SCREEN_REGION_BOTTOM,
	SCREEN_MODE,
	SCREEN_DEFAULT_MODE,
	SCREEN_SAVED_X,
	SCREEN_SAVED_Y,
	SCREEN_ALT_GRID,
	SCREEN_ALT_CELL,
	SCREEN_ALT_FLAGS,
	SCREEN_TABS, // one byte per column, 1 for a stop
	SCREEN_KEYBOARD, // keyboard flag stack of the main screen, one byte an entry
	SCREEN_KEYBOARD_ALT, // and of the alternate screen
};

// PALETTE_ENTRY and PALETTE_DEFAULT_ENTRY repeat once for each index whose colour is not -1.
enum palette_tag : uint32_t {
	PALETTE_FG = 1,
	PALETTE_BG,
	PALETTE_ENTRY, // INDEX and COLOUR
	PALETTE_DEFAULT_ENTRY, // the same, of the default palette
};

enum palette_entry_tag : uint32_t {
	ENTRY_INDEX = 1,
	ENTRY_COLOUR,
};

// INPUT_TAG_UTF8 and INPUT_TAG_UTF8_SIZE appear only while the parser holds the bytes of a
// character it has begun.
enum input_tag : uint32_t {
	INPUT_TAG_CELL = 1,
	INPUT_TAG_OLD_CELL,
	INPUT_TAG_OLD_CX,
	INPUT_TAG_OLD_CY,
	INPUT_TAG_OLD_MODE,
	INPUT_TAG_INTER,
	INPUT_TAG_PARAM,
	INPUT_TAG_STRING,
	INPUT_TAG_STRING_END,
	INPUT_TAG_UTF8, // the bytes of a character begun
	INPUT_TAG_UTF8_SIZE, // the length it will have
	INPUT_TAG_JOINER,
	INPUT_TAG_CH,
	INPUT_TAG_LAST,
	INPUT_TAG_FLAGS,
	INPUT_TAG_STATE,
	INPUT_TAG_TIMER,
	INPUT_TAG_SINCE_GROUND,
};

enum input_cell_tag : uint32_t {
	ICELL_CELL = 1,
	ICELL_SET,
	ICELL_SINGLE,
	ICELL_CHARSETS,
};

// An integer field into an unsigned within [0, max].
static bool
get_bounded(state_reader *r, const state_field &f, int64_t max, unsigned *value)
{
	// Callers ignore the result. A failure is recorded in the reader and caught by state_reader_ok
	// after the caller's loop, and *value keeps the value it had.
	int64_t v;
	if (!state_get_int(r, f, &v))
		return false;
	// The range check is done on the int64_t before the cast. A negative or too-large value
	// therefore fails instead of wrapping: with max 2, a value of -1 is rejected rather than
	// becoming 4294967295.
	if (v < 0 || v > max)
		return state_reader_fail(r, "value out of range in field " + std::to_string(f.tag));
	*value = (unsigned)v;
	return true;
}

void
grid_cell_state_write(state_writer *w, uint32_t tag, const grid_cell *gc)
{
	// Every field is written, even an empty character, so the reader never has to guess a value.
	state_write_open(w, tag);
	state_write_bytes(
	    w, CELL_DATA, std::string_view((const char *)gc->data.data, gc->data.size));
	state_write_int(w, CELL_WIDTH, gc->data.width);
	state_write_int(w, CELL_ATTR, gc->attr);
	state_write_int(w, CELL_FLAGS, gc->flags);
	state_write_int(w, CELL_FG, gc->fg);
	state_write_int(w, CELL_BG, gc->bg);
	state_write_int(w, CELL_US, gc->us);
	state_write_close(w);
}

bool
grid_cell_state_read(state_reader *r, const state_field &f, grid_cell *gc)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	*gc = grid_default_cell;
	state_field g;
	std::string data;
	// These start from the default cell, so a field the record leaves out keeps its default. They
	// are read as unsigned because get_bounded yields unsigned, and they are narrowed only after
	// the checks.
	unsigned width = gc->data.width, attr = gc->attr, flags = gc->flags;
	while (state_read_next(&n, &g)) {
		// Tags not listed here are skipped. Every reading loop in this file works this way, so a
		// record with an extra field can still be read.
		switch (g.tag) {
		case CELL_DATA:
			state_get_bytes(&n, g, &data);
			break;
		case CELL_WIDTH:
			get_bounded(&n, g, 2, &width);
			break;
		case CELL_ATTR:
			get_bounded(&n, g, UINT16_MAX, &attr);
			break;
		case CELL_FLAGS:
			get_bounded(&n, g, UINT8_MAX, &flags);
			break;
		case CELL_FG:
			state_get_i32(&n, g, &gc->fg);
			break;
		case CELL_BG:
			state_get_i32(&n, g, &gc->bg);
			break;
		case CELL_US:
			state_get_i32(&n, g, &gc->us);
			break;
		}
	}
	// Any failed field inside the cell record fails the whole cell. gc then holds the default
	// cell, possibly with some colours already set.
	if (!state_reader_ok(&n))
		return false;
	// An empty character is a cell nothing was written to (a saved cell
	// never set).
	if (data.size() > UTF8_SIZE)
		return state_reader_fail(r, "bad cell character");
	// The glyph is cleared first, so bytes past the copied length are zero. size and have are set
	// equal, which marks the character as complete.
	gc->data = utf8_glyph{};
	memcpy(gc->data.data, data.data(), data.size());
	gc->data.size = gc->data.have = (uint8_t)data.size();
	gc->data.width = (uint8_t)width;
	gc->attr = (uint16_t)attr;
	// Only flags a cell as callers see it may have.
	gc->flags = (uint8_t)flags &
	    (GRID_FLAG_PADDING | GRID_FLAG_SELECTED | GRID_FLAG_NOPALETTE | GRID_FLAG_CLEARED);
	return true;
}

static void
line_state_write(state_writer *w, const grid_line *gl, std::vector<unsigned char> *scratch)
{
	state_write_open(w, GRID_TAG_LINE);
	// COMPACT and STALE describe how this process holds the line in memory, not its content. The
	// reader sets COMPACT itself when cells arrive.
	state_write_int(w, LINE_FLAGS, gl->flags & ~(GRID_LINE_COMPACT | GRID_LINE_STALE));
	state_write_int(w, LINE_USED, gl->used);
	// A line with no allocated columns writes no LINE_CELLS, and the reader then rebuilds it with
	// zero columns.
	if (gl->allocated != 0) {
		// The scratch buffer is grown to the encoder's bound for this line. It is shared by all
		// lines of a grid, so it is reallocated only when a wider line comes.
		scratch->resize(grid_codec_bound(gl->allocated));
		size_t n = grid_codec_encode(gl, scratch->data());
		state_write_bytes(
		    w, LINE_CELLS, std::string_view((const char *)scratch->data(), n));
	}
	// Only an extended line can hold a long character, so a plain line needs no scan.
	if (gl->flags & GRID_LINE_EXTENDED) {
		for (unsigned x = 0; x < gl->allocated; x++) {
			grid_cell gc;
			grid_line_get_cell(gl, x, &gc);
			// Characters under four bytes travel in full inside the compact encoding. Longer ones
			// are only cache indexes there, so the full cell is written again with its column.
			if (gc.data.size < 4)
				continue;
			state_write_open(w, LINE_LONG);
			state_write_int(w, LONG_X, x);
			grid_cell_state_write(w, LONG_CELL, &gc);
			state_write_close(w);
		}
	}
	state_write_close(w);
}

void
grid_state_write(state_writer *w, uint32_t tag, const grid *gd)
{
	state_write_open(w, tag);
	state_write_int(w, GRID_TAG_FLAGS, gd->flags);
	state_write_int(w, GRID_TAG_WIDTH, gd->width);
	state_write_int(w, GRID_TAG_HEIGHT, gd->height);
	state_write_int(w, GRID_TAG_SCROLLED, gd->scrolled);
	state_write_int(w, GRID_TAG_HISTORY_SIZE, gd->history_size);
	state_write_int(w, GRID_TAG_HISTORY_LIMIT, gd->history_limit);
	// One scratch buffer for the whole grid, passed down to every line.
	std::vector<unsigned char> scratch;
	for (unsigned y = 0; y < gd->lines.size(); y++)
		line_state_write(w, grid_peek_line(gd, y), &scratch);
	state_write_close(w);
}

// One line record into gl: its cells as a compact line, then the long
// characters written over them (which expands it).
static bool
line_state_read(state_reader *r, const state_field &f, unsigned width, grid_line *gl)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// Missing fields give an empty line: no flags, nothing used, zero columns.
	unsigned flags = 0, used = 0, columns = 0;
	std::string cells;
	struct long_cell {
		unsigned x;
		grid_cell gc;
	};
	std::vector<long_cell> longs;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case LINE_FLAGS:
			get_bounded(
			    &n, g, GRID_LINE_WRAPPED | GRID_LINE_EXTENDED | GRID_LINE_DEAD, &flags);
			break;
		case LINE_USED:
			get_bounded(&n, g, UINT32_MAX, &used);
			break;
		case LINE_CELLS:
			state_get_bytes(&n, g, &cells);
			break;
		// A long character arrives as a nested record holding its column and its cell.
		case LINE_LONG: {
			state_reader m;
			if (!state_get_record(&n, g, &m))
				break;
			// x starts at UINT32_MAX, so a record without LONG_X cannot pass the column check
			// below and fails the line.
			long_cell lc{ UINT32_MAX, grid_default_cell };
			state_field h;
			while (state_read_next(&m, &h)) {
				if (h.tag == LONG_X)
					get_bounded(&m, h, UINT32_MAX, &lc.x);
				else if (h.tag == LONG_CELL)
					grid_cell_state_read(&m, h, &lc.gc);
			}
			// Long characters are kept aside and applied after the cells are in place, because
			// each one is written over a cell that must already exist.
			longs.push_back(lc);
			break;
		}
		}
	}
	if (!state_reader_ok(&n))
		return false;
	// Only the column count is used from the measure. With no LINE_CELLS the measure is skipped
	// and columns stays 0.
	uint32_t records;
	if (!cells.empty() &&
	    !grid_codec_measure(
	        (const unsigned char *)cells.data(), cells.size(), &columns, &records))
		return state_reader_fail(r, "bad line cells");
	// used may not exceed the encoded columns. For example, LINE_USED 3 with no LINE_CELLS gives
	// columns 0 and fails.
	if (used > columns)
		return state_reader_fail(r, "line used past its cells");
	*gl = grid_line{};
	// The encoded bytes are kept as they arrived and the line is marked COMPACT. extended_count
	// holds the byte length of that blob.
	if (columns != 0) {
		auto *blob = (unsigned char *)malloc(cells.size());
		// Running out of memory ends the program rather than failing the stream.
		if (blob == nullptr)
			emulation_fatal("out of memory");
		memcpy(blob, cells.data(), cells.size());
		gl->cells.reset(blob);
		gl->allocated = columns;
		gl->extended_count = (uint32_t)cells.size();
		flags |= GRID_LINE_COMPACT;
	}
	gl->used = used;
	gl->flags = (int)flags;
	// Setting a long cell expands the compact line, using the grid width passed in by the caller.
	for (const auto &lc : longs) {
		if (lc.x >= columns)
			return state_reader_fail(r, "long character past the line's cells");
		grid_line_set_cell(gl, width, lc.x, &lc.gc);
	}
	return true;
}

bool
grid_state_read(state_reader *r, const state_field &f, grid *gd)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// All header fields default to zero. A grid with a zero width or height is rejected after the
	// loop.
	unsigned flags = 0, width = 0, height = 0, scrolled = 0, history_size = 0, limit = 0;
	std::vector<grid_line> lines;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case GRID_TAG_FLAGS:
			// Only flags up to GRID_HISTORY are accepted.
			get_bounded(&n, g, GRID_HISTORY, &flags);
			break;
		case GRID_TAG_WIDTH:
			// Width and height are capped at STATE_GRID_MAX; anything larger is treated as damage,
			// not as a huge allocation.
			get_bounded(&n, g, STATE_GRID_MAX, &width);
			break;
		case GRID_TAG_HEIGHT:
			get_bounded(&n, g, STATE_GRID_MAX, &height);
			break;
		case GRID_TAG_SCROLLED:
			get_bounded(&n, g, UINT32_MAX, &scrolled);
			break;
		case GRID_TAG_HISTORY_SIZE:
			get_bounded(&n, g, INT32_MAX, &history_size);
			break;
		case GRID_TAG_HISTORY_LIMIT:
			get_bounded(&n, g, INT32_MAX, &limit);
			break;
		// A line is decoded against the grid width, so the width must come first. Without it, the
		// first line fails the whole grid.
		case GRID_TAG_LINE:
			// Width comes before the lines in every stream we write.
			if (width == 0) {
				state_reader_fail(&n, "grid line before its width");
				break;
			}
			// The line is appended first and filled in place. A failed line leaves its failure in
			// n.
			lines.emplace_back();
			line_state_read(&n, g, width, &lines.back());
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	// History and visible lines must add up exactly. For example, height 24 with history_size 100
	// needs 124 line records.
	if (width == 0 || height == 0 || lines.size() != (size_t)history_size + height)
		return state_reader_fail(r, "grid size does not match its lines");
	for (unsigned y = 0; y < lines.size(); y++) {
		// History lines are stored compact in gd, and visible lines are expanded for writing to.
		if (y < history_size)
			grid_line_to_compact(gd, &lines[y]);
		else
			grid_line_from_compact(&lines[y]);
	}
	// gd is released only after every check has passed, so a failed read leaves the grid it was
	// given unchanged.
	grid_release(gd);
	gd->flags = (int)flags;
	gd->width = width;
	gd->height = height;
	gd->scrolled = scrolled;
	gd->history_size = history_size;
	gd->history_limit = limit;
	gd->lines = std::move(lines);
	return true;
}

void
screen_state_write(state_writer *w, uint32_t tag, const screen *s)
{
	state_write_open(w, tag);
	state_write_bytes(w, SCREEN_TITLE, s->title);
	state_write_bytes(w, SCREEN_PATH, s->path);
	state_write_int(w, SCREEN_HAS_PATH, s->has_path);
	// The stack is written front to back, so the reader's emplace_back rebuilds the same order
	// with the top last.
	for (const auto &t : s->titles)
		state_write_bytes(w, SCREEN_TITLE_STACK, t);
	grid_state_write(w, SCREEN_GRID, s->gd.get());
	state_write_int(w, SCREEN_CURSOR_X, s->cursor_x);
	state_write_int(w, SCREEN_CURSOR_Y, s->cursor_y);
	state_write_int(w, SCREEN_CURSOR_STYLE, s->cursor_style);
	state_write_int(w, SCREEN_DEFAULT_CURSOR_STYLE, s->default_cursor_style);
	state_write_int(w, SCREEN_CURSOR_COLOUR, s->cursor_colour);
	state_write_int(w, SCREEN_DEFAULT_CURSOR_COLOUR, s->default_cursor_colour);
	state_write_int(w, SCREEN_REGION_TOP, s->region_top);
	state_write_int(w, SCREEN_REGION_BOTTOM, s->region_bottom);
	// A held frame is not carried over: the successor has no time-out for it.
	state_write_int(w, SCREEN_MODE, s->mode & ~MODE_SYNC);
	state_write_int(w, SCREEN_DEFAULT_MODE, s->default_mode);
	state_write_int(w, SCREEN_SAVED_X, s->saved_x);
	state_write_int(w, SCREEN_SAVED_Y, s->saved_y);
	// Without an alternate grid nothing is written, and the reader leaves alt_grid null.
	if (s->alt_grid != nullptr)
		grid_state_write(w, SCREEN_ALT_GRID, s->alt_grid.get());
	grid_cell_state_write(w, SCREEN_ALT_CELL, &s->alt_cell);
	state_write_int(w, SCREEN_ALT_FLAGS, s->alt_flags);
	// Tab stops go out as one byte per column. The reader accepts them only if their count equals
	// the grid width.
	std::string tabs(s->tabs.size(), '\0');
	for (size_t i = 0; i < s->tabs.size(); i++)
		tabs[i] = s->tabs[i] ? 1 : 0;
	state_write_bytes(w, SCREEN_TABS, tabs);
	// Each stack is written as entries 0 to top, that is top + 1 bytes. For example, top 2 writes
	// 3 bytes, and the reader sets top back to 3 - 1.
	for (unsigned i = 0; i < 2; i++) {
		const screen_keyboard &kb = s->keyboard[i];
		state_write_bytes(w, i == 0 ? SCREEN_KEYBOARD : SCREEN_KEYBOARD_ALT,
		    std::string((const char *)kb.entries, kb.top + 1));
	}
	state_write_close(w);
}

// A keyboard flag stack from its bytes: one to SCREEN_KEYBOARD_DEPTH
// entries, each only the protocol's flags.
static bool
keyboard_state_read(state_reader *r, const state_field &f, screen_keyboard *kb)
{
	std::string bytes;
	if (!state_get_bytes(r, f, &bytes))
		return false;
	// A stack always holds at least the base entry, and never more than SCREEN_KEYBOARD_DEPTH
	// entries.
	if (bytes.empty() || bytes.size() > SCREEN_KEYBOARD_DEPTH)
		return state_reader_fail(r, "keyboard flag stack of a bad depth");
	for (size_t i = 0; i < bytes.size(); i++) {
		// Any bit outside KEYBOARD_FLAGS_ALL (0x1f) fails; for example, a byte of 0x20 is
		// rejected. Entries above top keep the zeros the stack was initialised with.
		if ((unsigned char)bytes[i] & ~KEYBOARD_FLAGS_ALL)
			return state_reader_fail(r, "unknown keyboard flags");
		kb->entries[i] = (uint8_t)bytes[i];
	}
	kb->top = (unsigned)bytes.size() - 1;
	return true;
}

bool
screen_state_read(state_reader *r, const state_field &f, screen *s)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// The screen is built in t and moved into s only after every check, so a failed read leaves s
	// as it was.
	screen t;
	// A 1 by 1 grid gives grid_state_read something to release and fill in.
	t.gd = grid_create(1, 1, 0);
	std::string tabs;
	bool have_grid = false;
	// Styles are read as unsigned values no greater than SCREEN_CURSOR_BAR, and converted to int
	// after the loop.
	unsigned cursor_style = 0, default_cursor_style = 0;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case SCREEN_TITLE:
			state_get_bytes(&n, g, &t.title);
			break;
		case SCREEN_PATH:
			state_get_bytes(&n, g, &t.path);
			break;
		case SCREEN_HAS_PATH:
			state_get_bool(&n, g, &t.has_path);
			break;
		case SCREEN_TITLE_STACK:
			t.titles.emplace_back();
			state_get_bytes(&n, g, &t.titles.back());
			break;
		case SCREEN_GRID:
			// The grid's own result decides whether the screen has a grid at all.
			have_grid = grid_state_read(&n, g, t.gd.get());
			break;
		case SCREEN_CURSOR_X:
			get_bounded(&n, g, UINT32_MAX, &t.cursor_x);
			break;
		case SCREEN_CURSOR_Y:
			get_bounded(&n, g, UINT32_MAX, &t.cursor_y);
			break;
		case SCREEN_CURSOR_STYLE:
			get_bounded(&n, g, SCREEN_CURSOR_BAR, &cursor_style);
			break;
		case SCREEN_DEFAULT_CURSOR_STYLE:
			get_bounded(&n, g, SCREEN_CURSOR_BAR, &default_cursor_style);
			break;
		case SCREEN_CURSOR_COLOUR:
			state_get_i32(&n, g, &t.cursor_colour);
			break;
		case SCREEN_DEFAULT_CURSOR_COLOUR:
			state_get_i32(&n, g, &t.default_cursor_colour);
			break;
		case SCREEN_REGION_TOP:
			get_bounded(&n, g, UINT32_MAX, &t.region_top);
			break;
		case SCREEN_REGION_BOTTOM:
			get_bounded(&n, g, UINT32_MAX, &t.region_bottom);
			break;
		case SCREEN_MODE:
			state_get_i32(&n, g, &t.mode);
			break;
		case SCREEN_DEFAULT_MODE:
			state_get_i32(&n, g, &t.default_mode);
			break;
		case SCREEN_SAVED_X:
			get_bounded(&n, g, UINT32_MAX, &t.saved_x);
			break;
		case SCREEN_SAVED_Y:
			get_bounded(&n, g, UINT32_MAX, &t.saved_y);
			break;
		case SCREEN_ALT_GRID:
			// A fresh grid is made for each SCREEN_ALT_GRID. If its read fails, the failure stays
			// in n and the whole screen is rejected.
			t.alt_grid = grid_create(1, 1, 0);
			grid_state_read(&n, g, t.alt_grid.get());
			break;
		case SCREEN_ALT_CELL:
			grid_cell_state_read(&n, g, &t.alt_cell);
			break;
		case SCREEN_ALT_FLAGS:
			state_get_i32(&n, g, &t.alt_flags);
			break;
		case SCREEN_TABS:
			state_get_bytes(&n, g, &tabs);
			break;
		case SCREEN_KEYBOARD:
			keyboard_state_read(&n, g, &t.keyboard[0]);
			break;
		case SCREEN_KEYBOARD_ALT:
			keyboard_state_read(&n, g, &t.keyboard[1]);
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	if (!have_grid)
		return state_reader_fail(r, "screen without a grid");
	unsigned width = t.gd->width, height = t.gd->height;
	// cursor_x may equal the width, but cursor_y must be below the height. The scroll region must
	// satisfy top ≤ bottom < height.
	if (t.cursor_x > width || t.cursor_y >= height || t.region_top > t.region_bottom ||
	    t.region_bottom >= height)
		return state_reader_fail(r, "screen cursor or region outside its grid");
	// The saved cursor has either both coordinates or neither; one of them alone is rejected.
	if ((t.saved_x == SCREEN_NO_SAVED) != (t.saved_y == SCREEN_NO_SAVED))
		return state_reader_fail(r, "bad saved cursor");
	t.cursor_style = (int)cursor_style;
	t.default_cursor_style = (int)default_cursor_style;
	t.tabs.assign(width, false);
	// Stops saved for a different width are not trusted. The screen gets default stops for its
	// width instead.
	if (tabs.size() == width) {
		for (unsigned i = 0; i < width; i++)
			t.tabs[i] = tabs[i] != 0;
	} else {
		// screen_default_tabs gets its width from the screen's grid, so this temporary screen
		// needs only a grid of that width.
		screen s_tabs;
		s_tabs.gd = grid_create(width, 1, 0);
		screen_default_tabs(&s_tabs);
		t.tabs = s_tabs.tabs;
	}

	s->title = std::move(t.title);
	s->path = std::move(t.path);
	s->has_path = t.has_path;
	s->titles = std::move(t.titles);
	s->gd = std::move(t.gd);
	s->cursor_x = t.cursor_x;
	s->cursor_y = t.cursor_y;
	s->cursor_style = t.cursor_style;
	s->default_cursor_style = t.default_cursor_style;
	s->cursor_colour = t.cursor_colour;
	s->default_cursor_colour = t.default_cursor_colour;
	s->region_top = t.region_top;
	s->region_bottom = t.region_bottom;
	s->mode = t.mode;
	s->default_mode = t.default_mode;
	s->saved_x = t.saved_x;
	s->saved_y = t.saved_y;
	s->alt_grid = std::move(t.alt_grid);
	s->alt_cell = t.alt_cell;
	s->alt_flags = t.alt_flags;
	s->tabs = std::move(t.tabs);
	s->keyboard[0] = t.keyboard[0];
	s->keyboard[1] = t.keyboard[1];
	// The selection and the writer's per-line collection are not in the stream. They are cleared
	// so that nothing from before refers to the new grid.
	s->selection.reset();
	s->write_lines.clear();
	s->write_first = 0;
	return true;
}

static void
palette_entries_write(state_writer *w, uint32_t tag, const int *entries)
{
	// A palette that was never allocated writes no entries.
	if (entries == nullptr)
		return;
	for (unsigned i = 0; i < 256; i++) {
		// Unset entries (-1) are skipped. The reader fills every index with -1 first, so skipped
		// entries come back unset.
		if (entries[i] == -1)
			continue;
		state_write_open(w, tag);
		state_write_int(w, ENTRY_INDEX, i);
		state_write_int(w, ENTRY_COLOUR, entries[i]);
		state_write_close(w);
	}
}

static bool
palette_entry_read(state_reader *r, const state_field &f, std::unique_ptr<int[]> *entries)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// Index 256 marks "no ENTRY_INDEX seen". Since no valid index is above 255, a record without
	// an index fails.
	unsigned index = 256;
	int32_t colour = -1;
	state_field g;
	while (state_read_next(&n, &g)) {
		if (g.tag == ENTRY_INDEX)
			get_bounded(&n, g, 255, &index);
		else if (g.tag == ENTRY_COLOUR)
			state_get_i32(&n, g, &colour);
	}
	if (!state_reader_ok(&n))
		return false;
	if (index > 255)
		return state_reader_fail(r, "palette entry without an index");
	// The array is allocated only when the first entry arrives, so a palette written with no
	// entries reads back as null, just as it was.
	if (*entries == nullptr) {
		*entries = std::make_unique_for_overwrite<int[]>(256);
		for (unsigned i = 0; i < 256; i++)
			(*entries)[i] = -1;
	}
	(*entries)[index] = colour;
	return true;
}

void
pane_palette_state_write(state_writer *w, uint32_t tag, const pane_palette *p)
{
	state_write_open(w, tag);
	state_write_int(w, PALETTE_FG, p->fg);
	state_write_int(w, PALETTE_BG, p->bg);
	palette_entries_write(w, PALETTE_ENTRY, p->palette.get());
	palette_entries_write(w, PALETTE_DEFAULT_ENTRY, p->default_palette.get());
	state_write_close(w);
}

bool
pane_palette_state_read(state_reader *r, const state_field &f, pane_palette *p)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// The palette is built aside and moved into p only on success.
	pane_palette t;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case PALETTE_FG:
			state_get_i32(&n, g, &t.fg);
			break;
		case PALETTE_BG:
			state_get_i32(&n, g, &t.bg);
			break;
		case PALETTE_ENTRY:
			palette_entry_read(&n, g, &t.palette);
			break;
		case PALETTE_DEFAULT_ENTRY:
			palette_entry_read(&n, g, &t.default_palette);
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	*p = std::move(t);
	return true;
}

static void
input_cell_write(state_writer *w, uint32_t tag, const input_cell *ic)
{
	state_write_open(w, tag);
	grid_cell_state_write(w, ICELL_CELL, &ic->cell);
	state_write_int(w, ICELL_SET, ic->set);
	state_write_int(w, ICELL_SINGLE, ic->single);
	// The character sets go out as raw bytes. The reader requires exactly sizeof charsets of them.
	state_write_bytes(
	    w, ICELL_CHARSETS, std::string_view((const char *)ic->charsets, sizeof ic->charsets));
	state_write_close(w);
}

static bool
input_cell_read(state_reader *r, const state_field &f, input_cell *ic)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	input_cell t;
	std::string charsets;
	unsigned set = 0;
	// single defaults to -1, and the only values accepted are -1, 2 and 3.
	int32_t single = -1;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case ICELL_CELL:
			grid_cell_state_read(&n, g, &t.cell);
			break;
		case ICELL_SET:
			get_bounded(&n, g, 3, &set);
			break;
		case ICELL_SINGLE:
			state_get_i32(&n, g, &single);
			break;
		case ICELL_CHARSETS:
			state_get_bytes(&n, g, &charsets);
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	if (single != -1 && single != 2 && single != 3)
		return state_reader_fail(r, "bad single shift");
	if (charsets.size() != sizeof t.charsets)
		return state_reader_fail(r, "bad character sets");
	for (size_t i = 0; i < charsets.size(); i++) {
		// Each character set byte must be no greater than INPUT_CHARSET_UK before it is cast to
		// the enum.
		if ((unsigned char)charsets[i] > INPUT_CHARSET_UK)
			return state_reader_fail(r, "bad character sets");
		t.charsets[i] = (input_charset)charsets[i];
	}
	t.set = (int)set;
	t.single = single;
	*ic = t;
	return true;
}

void
input_state_write(state_writer *w, uint32_t tag, const input_parser *ictx)
{
	state_write_open(w, tag);
	input_cell_write(w, INPUT_TAG_CELL, &ictx->cell);
	input_cell_write(w, INPUT_TAG_OLD_CELL, &ictx->old_cell);
	state_write_int(w, INPUT_TAG_OLD_CX, ictx->old_cx);
	state_write_int(w, INPUT_TAG_OLD_CY, ictx->old_cy);
	state_write_int(w, INPUT_TAG_OLD_MODE, ictx->old_mode);
	state_write_bytes(w, INPUT_TAG_INTER, std::string_view(ictx->inter_buf, ictx->inter_len));
	state_write_bytes(w, INPUT_TAG_PARAM, std::string_view(ictx->param_buf, ictx->param_len));
	state_write_bytes(w, INPUT_TAG_STRING, ictx->string_buf);
	state_write_int(w, INPUT_TAG_STRING_END, ictx->string_end);
	// A character begun travels as the bytes held so far plus the length it will reach. Without
	// one, both fields are left out.
	if (ictx->utf8started) {
		state_write_bytes(w, INPUT_TAG_UTF8,
		    std::string_view((const char *)ictx->utf8data.data, ictx->utf8data.have));
		state_write_int(w, INPUT_TAG_UTF8_SIZE, ictx->utf8data.size);
	}
	state_write_int(w, INPUT_TAG_JOINER, ictx->joiner);
	state_write_int(w, INPUT_TAG_CH, ictx->ch);
	state_write_int(w, INPUT_TAG_LAST, ictx->last);
	state_write_int(w, INPUT_TAG_FLAGS, ictx->flags);
	state_write_int(w, INPUT_TAG_STATE, ictx->state);
	state_write_int(w, INPUT_TAG_TIMER, ictx->timer_running);
	state_write_bytes(w, INPUT_TAG_SINCE_GROUND, ictx->since_ground);
	state_write_close(w);
}

bool
input_state_read(state_reader *r, const state_field &f, input_parser *ictx, bool *timer_running)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	input_cell cell, old_cell;
	// Defaults used when a field is missing: the string ends with ST, last is -1, and no character
	// is begun.
	unsigned old_cx = 0, old_cy = 0, string_end = INPUT_END_ST, utf8_size = 0, state = 0;
	unsigned flags = 0;
	int32_t old_mode = 0, ch = 0, last = -1;
	bool joiner = false, timer = false, have_utf8 = false;
	std::string inter, param, string, utf8, since_ground;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case INPUT_TAG_CELL:
			input_cell_read(&n, g, &cell);
			break;
		case INPUT_TAG_OLD_CELL:
			input_cell_read(&n, g, &old_cell);
			break;
		case INPUT_TAG_OLD_CX:
			get_bounded(&n, g, UINT32_MAX, &old_cx);
			break;
		case INPUT_TAG_OLD_CY:
			get_bounded(&n, g, UINT32_MAX, &old_cy);
			break;
		case INPUT_TAG_OLD_MODE:
			state_get_i32(&n, g, &old_mode);
			break;
		case INPUT_TAG_INTER:
			state_get_bytes(&n, g, &inter);
			break;
		case INPUT_TAG_PARAM:
			state_get_bytes(&n, g, &param);
			break;
		case INPUT_TAG_STRING:
			state_get_bytes(&n, g, &string);
			break;
		case INPUT_TAG_STRING_END:
			get_bounded(&n, g, INPUT_END_BEL, &string_end);
			break;
		case INPUT_TAG_UTF8:
			// have_utf8 becomes true only when the UTF8 field was read successfully, even if its
			// bytes are empty; the check below then rejects the empty case.
			have_utf8 = state_get_bytes(&n, g, &utf8);
			break;
		case INPUT_TAG_UTF8_SIZE:
			get_bounded(&n, g, UTF8_SIZE, &utf8_size);
			break;
		case INPUT_TAG_JOINER:
			state_get_bool(&n, g, &joiner);
			break;
		case INPUT_TAG_CH:
			state_get_i32(&n, g, &ch);
			break;
		case INPUT_TAG_LAST:
			state_get_i32(&n, g, &last);
			break;
		case INPUT_TAG_FLAGS:
			get_bounded(&n, g, INPUT_DISCARD, &flags);
			break;
		case INPUT_TAG_STATE:
			get_bounded(&n, g, INPUT_STATE_COUNT - 1, &state);
			break;
		case INPUT_TAG_TIMER:
			state_get_bool(&n, g, &timer);
			break;
		case INPUT_TAG_SINCE_GROUND:
			state_get_bytes(&n, g, &since_ground);
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	// The buffers must fit their fixed limits, and the bytes held may not exceed the announced
	// length. For example, 2 bytes with size 3 passes, but 2 bytes with a missing size (0) fails.
	if (inter.size() > INPUT_INTER_MAX || param.size() > INPUT_PARAM_MAX ||
	    string.size() > INPUT_STRING_MAX || since_ground.size() > INPUT_PENDING_MAX ||
	    utf8.size() > utf8_size || (have_utf8 && utf8.empty()))
		return state_reader_fail(r, "bad parser state");

	ictx->cell = cell;
	ictx->old_cell = old_cell;
	ictx->old_cx = old_cx;
	ictx->old_cy = old_cy;
	ictx->old_mode = old_mode;
	// The fixed buffers are zeroed before the copy, so nothing from the old parse state is left
	// past the new length.
	memset(ictx->inter_buf, 0, sizeof ictx->inter_buf);
	memcpy(ictx->inter_buf, inter.data(), inter.size());
	ictx->inter_len = inter.size();
	memset(ictx->param_buf, 0, sizeof ictx->param_buf);
	memcpy(ictx->param_buf, param.data(), param.size());
	ictx->param_len = param.size();
	ictx->string_buf = std::move(string);
	ictx->string_end = (input_end_type)string_end;
	ictx->utf8data = utf8_glyph{};
	ictx->utf8started = have_utf8;
	if (have_utf8) {
		memcpy(ictx->utf8data.data, utf8.data(), utf8.size());
		ictx->utf8data.have = (uint8_t)utf8.size();
		ictx->utf8data.size = (uint8_t)utf8_size;
	}
	ictx->joiner = joiner;
	ictx->ch = ch;
	ictx->last = last;
	ictx->flags = (int)flags;
	ictx->state = (input_state_id)state;
	ictx->since_ground = std::move(since_ground);
	// The parser's timer is left stopped, and the saved value goes back through *timer_running, so
	// the caller decides whether to start it again.
	ictx->timer_running = false;
	*timer_running = timer;
	return true;
}
