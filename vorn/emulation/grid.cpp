// Grid storage: the cells of a line (packed entries and extended records),
// writing runs of text, the compact form, and clearing and moving cells.
// Lines as a whole, history, the visible view and the buffers kept for
// reuse are grid_history.cpp.
#include "emulation/grid.h"

#include <algorithm>
#include <cstring>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/grid_codec.h"
#include "emulation/grid_private.h"
#include "emulation/utf8.h"

static grid_cell
make_cell(const char *ch, unsigned size, unsigned width, uint8_t flags)
{
	grid_cell gc;
	memcpy(gc.data.data, ch, size);
	gc.data.size = gc.data.have = (uint8_t)size;
	gc.data.width = (uint8_t)width;
	gc.flags = flags;
	return gc;
}

const grid_cell grid_default_cell = make_cell(" ", 1, 1, 0);
const grid_cell grid_cleared_cell = make_cell(" ", 1, 1, GRID_FLAG_CLEARED);
const grid_cell grid_padding_cell = make_cell("!", 0, 0, GRID_FLAG_PADDING);

static inline unsigned char *
line_entry(grid_line *gl, unsigned px)
{
	return gl->cells.get() + (size_t)px * GRID_ENTRY_SIZE;
}

static inline const unsigned char *
line_entry(const grid_line *gl, unsigned px)
{
	return gl->cells.get() + (size_t)px * GRID_ENTRY_SIZE;
}

static inline uint32_t
entry_index(const unsigned char *e)
{
	uint32_t index;
	memcpy(&index, e + 1, sizeof index);
	return index;
}

static inline void
entry_set_index(unsigned char *e, uint32_t index)
{
	memcpy(e + 1, &index, sizeof index);
}

std::unique_ptr<grid>
grid_create(unsigned width, unsigned height, unsigned history_limit)
{
	auto gd = std::make_unique<grid>();
	gd->flags = history_limit != 0 ? GRID_HISTORY : 0;
	gd->width = width;
	gd->height = height;
	gd->history_limit = history_limit;
	gd->lines.resize(height);
	return gd;
}

void
grid_release(grid *gd)
{
	gd->lines.clear();
	gd->lines.shrink_to_fit();
	gd->history_block.reset();
	gd->history_size = gd->scrolled = 0;
}

bool
grid_cell_same_look(const grid_cell *a, const grid_cell *b)
{
	return a->fg == b->fg && a->bg == b->bg && a->us == b->us && a->attr == b->attr &&
	    a->flags == b->flags;
}

bool
grid_cell_same(const grid_cell *a, const grid_cell *b)
{
	return grid_cell_same_look(a, b) && a->data.width == b->data.width &&
	    utf8_same(&a->data, &b->data);
}

int
grid_equal(const grid *a, const grid *b)
{
	if (a->width != b->width || a->height != b->height)
		return 1;
	if (a->lines.size() != b->lines.size())
		return 1;
	for (unsigned yy = 0; yy < a->lines.size(); yy++) {
		const grid_line *la = &a->lines[yy], *lb = &b->lines[yy];
		if (la->allocated != lb->allocated)
			return 1;
		for (unsigned xx = 0; xx < la->allocated; xx++) {
			grid_cell ca, cb;
			grid_get_cell(a, xx, yy, &ca);
			grid_get_cell(b, xx, yy, &cb);
			if (!grid_cell_same(&ca, &cb))
				return 1;
		}
	}
	return 0;
}

// Reads one cell of a line, whatever grid it belongs to.
void
grid_line_get_cell(const grid_line *gl, unsigned px, grid_cell *gc)
{
	if (gl->flags & GRID_LINE_COMPACT)
		gl = grid_codec_view(gl);
	if (px >= gl->allocated) {
		*gc = grid_default_cell;
		return;
	}
	const unsigned char *e = line_entry(gl, px);
	if (e[0] & GRID_FLAG_EXTENDED) {
		uint32_t index = entry_index(e);
		if (index >= gl->extended_count) {
			*gc = grid_default_cell;
			return;
		}
		const grid_extd_entry &x = gl->extended[index];
		gc->flags = (uint8_t)(x.flags | (e[0] & GRID_FLAG_CLEARED));
		gc->attr = x.attr;
		gc->fg = x.fg;
		gc->bg = x.bg;
		gc->us = x.us;
		utf8_to_data(x.data, &gc->data);
		return;
	}
	if (e[0] & GRID_FLAG_PACKED) {
		utf8_packed packed;
		memcpy(&packed, e + 1, sizeof packed);
		gc->flags = (uint8_t)(e[0] & ~GRID_FLAG_PACKED);
		gc->attr = 0;
		gc->fg = gc->bg = 8;
		gc->us = 0;
		utf8_to_data(packed, &gc->data);
		return;
	}
	gc->flags = (uint8_t)(e[0] & ~(GRID_FLAG_FG256 | GRID_FLAG_BG256));
	gc->attr = e[1];
	gc->fg = e[2];
	if (e[0] & GRID_FLAG_FG256)
		gc->fg |= COLOUR_FLAG_256;
	gc->bg = e[3];
	if (e[0] & GRID_FLAG_BG256)
		gc->bg |= COLOUR_FLAG_256;
	gc->us = 0;
	utf8_from_byte(&gc->data, e[4]);
}

void
grid_get_cell(const grid *gd, unsigned px, unsigned py, grid_cell *gc)
{
	if (py >= gd->lines.size()) {
		EMULATION_LOG("%s: y out of range: %u", __func__, py);
		*gc = grid_default_cell;
		return;
	}
	grid_line_get_cell(&gd->lines[py], px, gc);
}

// Records are never shared between entries, so a line that has collected
// many unreferenced records (cells cleared or rewritten as compact) can be
// compacted at any time; this keeps rewriting a visible line from growing
// its array without bound.
static void
line_maybe_compact(grid_line *gl)
{
	if (gl->extended_count > 2 * gl->allocated + 16)
		grid_compact_line(gl);
}

// Takes a new extended record.
static uint32_t
line_new_extended(grid_line *gl)
{
	line_maybe_compact(gl);
	uint32_t index = gl->extended_count++;
	// The capacity changes at the first record and at each power of two
	// from eight on.
	if (index == 0 || (index >= 8 && (index & (index - 1)) == 0)) {
		gl->extended.reset((grid_extd_entry *)grid_spare_resize(gl->extended.release(),
		    grid_extended_capacity(index) * sizeof(grid_extd_entry),
		    grid_extended_capacity(gl->extended_count) * sizeof(grid_extd_entry),
		    (size_t)index * sizeof(grid_extd_entry)));
	}
	gl->flags |= GRID_LINE_EXTENDED;
	return index;
}

static void
line_clear_cell(grid_line *gl, unsigned px, int bg)
{
	unsigned char *e = line_entry(gl, px);
	if (e[0] & GRID_FLAG_EXTENDED)
		gl->flags |= GRID_LINE_STALE;
	e[0] = GRID_FLAG_CLEARED;
	e[1] = 0;
	e[2] = 8;
	e[3] = 8;
	e[4] = ' ';
	if (bg == 8)
		return;
	if (COLOUR_IS_RGB(bg)) {
		uint32_t index = line_new_extended(gl);
		grid_extd_entry &x = gl->extended[index];
		x.data = utf8_pack_ascii(' ');
		x.attr = 0;
		x.flags = 0;
		x.fg = 8;
		x.bg = bg;
		x.us = 0;
		e[0] = GRID_FLAG_CLEARED | GRID_FLAG_EXTENDED;
		entry_set_index(e, index);
		return;
	}
	if (COLOUR_IS_256(bg))
		e[0] |= GRID_FLAG_BG256;
	e[3] = (unsigned char)(bg & 0xff);
}

void
grid_line_grow(grid_line *gl, unsigned width, unsigned sx, int bg)
{
	if (sx < width / 4)
		sx = width / 4;
	else if (sx < width / 2)
		sx = width / 2;
	else if (sx < width)
		sx = width;
	size_t size = (size_t)sx * GRID_ENTRY_SIZE;
	size_t old_size = (size_t)gl->allocated * GRID_ENTRY_SIZE;
	gl->cells.reset(
	    (unsigned char *)grid_spare_resize(gl->cells.release(), old_size, size, old_size));
	if (sx <= gl->allocated)
		return;
	// Default cleared cells first: a reused buffer holds old entries, which
	// clearing with a colour must not take for extended ones. Copied from
	// a row of them made once.
	static const unsigned CLEARED_ROW = 256;
	static const auto cleared = [] {
		static unsigned char row[CLEARED_ROW * GRID_ENTRY_SIZE];
		static const unsigned char entry[GRID_ENTRY_SIZE] = { GRID_FLAG_CLEARED, 0, 8, 8,
			' ' };
		for (unsigned i = 0; i < CLEARED_ROW; i++)
			memcpy(row + i * GRID_ENTRY_SIZE, entry, GRID_ENTRY_SIZE);
		return (const unsigned char *)row;
	}();
	for (unsigned xx = gl->allocated; xx < sx;) {
		unsigned n = std::min(sx - xx, CLEARED_ROW);
		memcpy(line_entry(gl, xx), cleared, (size_t)n * GRID_ENTRY_SIZE);
		xx += n;
	}
	unsigned from = gl->allocated;
	// Records taken for the colour may compact the line, which must see
	// every column.
	gl->allocated = sx;
	if (bg != 8) {
		for (unsigned xx = from; xx < sx; xx++)
			line_clear_cell(gl, xx, bg);
	}
}

static inline void
line_expand(grid_line *gl, unsigned width, unsigned sx, int bg)
{
	if (sx > gl->allocated)
		grid_line_grow(gl, width, sx, bg);
}

static bool
cell_needs_extended(const grid_cell *gc)
{
	return gc->attr > 0xff || gc->data.size != 1 || gc->data.width != 1 ||
	    COLOUR_IS_RGB(gc->fg) || COLOUR_IS_RGB(gc->bg) || gc->us != 0;
}

// Whether a cell's attributes and colours are the defaults, so that any
// character of it fits a packed entry.
static inline bool
cell_plain(const grid_cell *gc)
{
	return gc->attr == 0 && gc->fg == 8 && gc->bg == 8 && gc->us == 0;
}

// The record an extended entry points to, or a new one for an entry not
// yet extended (taken from room already made when room_made).
static uint32_t
entry_record(grid_line *gl, unsigned char *e, bool room_made)
{
	uint32_t index;
	if (e[0] & GRID_FLAG_EXTENDED) {
		index = entry_index(e);
		if (index >= gl->extended_count)
			emulation_fatal("offset too big");
		return index;
	}
	index = room_made ? gl->extended_count++ : line_new_extended(gl);
	entry_set_index(e, index);
	return index;
}

static grid_extd_entry
extended_record(const grid_cell *gc, utf8_packed packed)
{
	grid_extd_entry x;
	x.data = packed;
	x.attr = gc->attr;
	x.flags = (uint8_t)(gc->flags & ~GRID_FLAG_CLEARED);
	x.fg = gc->fg;
	x.bg = gc->bg;
	x.us = gc->us;
	return x;
}

static inline uint8_t
extended_entry_flags(const grid_cell *gc)
{
	return (
	    uint8_t)((gc->flags & ~(GRID_FLAG_EXTENDED | GRID_FLAG_CLEARED)) | GRID_FLAG_EXTENDED);
}

static void
line_store_extended_packed(grid_line *gl, unsigned char *e, const grid_cell *gc, utf8_packed packed)
{
	uint32_t index = entry_record(gl, e, false);
	e[0] = extended_entry_flags(gc);
	gl->extended[index] = extended_record(gc, packed);
}

// Stores len one-byte characters from px, all extended with the attributes
// of gc, as line_store_extended_packed would one by one: entries already
// extended keep their records, the others take new ones, made room for at
// once.
static void
line_store_extended_run(grid_line *gl, unsigned px, const grid_cell *gc, const char *s, size_t len)
{
	unsigned char *first = line_entry(gl, px);
	size_t fresh = 0;
	for (size_t i = 0; i < len; i++)
		fresh += !(first[i * GRID_ENTRY_SIZE] & GRID_FLAG_EXTENDED);
	if (fresh != 0) {
		line_maybe_compact(gl);
		uint32_t count = gl->extended_count;
		size_t have = grid_extended_capacity(count),
		       want = grid_extended_capacity(count + (uint32_t)fresh);
		if (want != have) {
			gl->extended.reset(
			    (grid_extd_entry *)grid_spare_resize(gl->extended.release(),
			        have * sizeof(grid_extd_entry), want * sizeof(grid_extd_entry),
			        (size_t)count * sizeof(grid_extd_entry)));
		}
		gl->flags |= GRID_LINE_EXTENDED;
	}
	grid_extd_entry x = extended_record(gc, 0);
	uint8_t flags = extended_entry_flags(gc);
	for (size_t i = 0; i < len; i++) {
		unsigned char *e = first + i * GRID_ENTRY_SIZE;
		uint32_t index = entry_record(gl, e, true);
		e[0] = flags;
		x.data = utf8_pack_ascii((unsigned char)s[i]);
		gl->extended[index] = x;
	}
}

// A character packed in the entry itself, for a cell of default look.
static inline void
line_store_packed(grid_line *gl, unsigned char *e, uint8_t flags, utf8_packed packed)
{
	e[0] = (uint8_t)((flags & ~(GRID_FLAG_EXTENDED | GRID_FLAG_CLEARED)) | GRID_FLAG_PACKED);
	memcpy(e + 1, &packed, sizeof packed);
	gl->flags |= GRID_LINE_EXTENDED;
}

// Stores a character already packed with the look of gc: in the entry when
// the look is the default and the entry holds no record, else in a record.
static inline void
line_store_glyph(grid_line *gl, unsigned char *e, const grid_cell *gc, utf8_packed packed)
{
	if (!(e[0] & GRID_FLAG_EXTENDED) && cell_plain(gc))
		line_store_packed(gl, e, gc->flags, packed);
	else
		line_store_extended_packed(gl, e, gc, packed);
}

static void
line_store_extended(grid_line *gl, unsigned char *e, const grid_cell *gc)
{
	utf8_packed packed;
	utf8_from_data(&gc->data, &packed);
	line_store_glyph(gl, e, gc, packed);
}

static inline void
line_store_compact(unsigned char *e, const grid_cell *gc, unsigned char byte)
{
	uint8_t flags = (uint8_t)(gc->flags & ~GRID_FLAG_CLEARED);
	if (COLOUR_IS_256(gc->fg))
		flags |= GRID_FLAG_FG256;
	if (COLOUR_IS_256(gc->bg))
		flags |= GRID_FLAG_BG256;
	e[0] = flags;
	e[1] = (unsigned char)gc->attr;
	e[2] = (unsigned char)(gc->fg & 0xff);
	e[3] = (unsigned char)(gc->bg & 0xff);
	e[4] = byte;
}

// A line about to be changed, in the expanded form.
static inline grid_line *
line_writable(grid_line *gl)
{
	if (gl->flags & GRID_LINE_COMPACT)
		grid_line_from_compact(gl);
	return gl;
}

// Out of line: the callers of line_writable find the expanded form almost
// always, and the decoding inlined would make each save registers first.
__attribute__((noinline)) void
grid_line_from_compact(grid_line *gl)
{
	if (!(gl->flags & GRID_LINE_COMPACT))
		return;
	uint32_t records = grid_codec_line_records(gl);
	auto *cells = (unsigned char *)grid_spare_alloc((size_t)gl->allocated * GRID_ENTRY_SIZE);
	grid_extd_entry *extended = records != 0 ? grid_extended_alloc(records) : nullptr;
	grid_codec_decode(gl->cells.get(), gl->extended_count, cells, extended);
	gl->cells.reset(cells);
	gl->extended.reset(extended);
	gl->extended_count = records;
	gl->flags &= ~GRID_LINE_COMPACT;
}

void
grid_line_set_cell(grid_line *gl, unsigned width, unsigned px, const grid_cell *gc)
{
	line_writable(gl);
	line_expand(gl, width, px + 1, 8);
	if (gl->used < px + 1)
		gl->used = px + 1;
	unsigned char *e = line_entry(gl, px);
	if ((e[0] & GRID_FLAG_EXTENDED) || cell_needs_extended(gc))
		line_store_extended(gl, e, gc);
	else
		line_store_compact(e, gc, gc->data.data[0]);
}

void
grid_set_cell(grid *gd, unsigned px, unsigned py, const grid_cell *gc)
{
	if (py >= gd->lines.size()) {
		EMULATION_LOG("%s: y out of range: %u", __func__, py);
		return;
	}
	grid_line_set_cell(&gd->lines[py], gd->width, px, gc);
}

// The packed form of the padding cell, worked out once.
utf8_packed
grid_padding_packed()
{
	static const utf8_packed packed = [] {
		utf8_packed p;
		utf8_from_data(&grid_padding_cell.data, &p);
		return p;
	}();
	return packed;
}

// The line to write up to column end-1 of, expanded and marked used that
// far; null (and logged) when py is out of range.
static grid_line *
line_for_write(grid *gd, unsigned end, unsigned py)
{
	if (py >= gd->lines.size()) {
		EMULATION_LOG("%s: y out of range: %u", "grid_set_cell", py);
		return nullptr;
	}
	grid_line *gl = line_writable(&gd->lines[py]);
	line_expand(gl, gd->width, end, 8);
	if (gl->used < end)
		gl->used = end;
	return gl;
}

// The second column of every wide character.
void
grid_put_padding(grid *gd, unsigned px, unsigned py)
{
	grid_line *gl = line_for_write(gd, px + 1, py);
	if (gl != nullptr)
		line_store_glyph(gl, line_entry(gl, px), &grid_padding_cell, grid_padding_packed());
}

void
grid_set_glyph(grid *gd, unsigned px, unsigned py, const grid_cell *gc, utf8_packed packed)
{
	unsigned end = px + (utf8_packed_width(packed) > 1 ? 2 : 1);
	grid_line *gl = line_for_write(gd, end, py);
	if (gl == nullptr)
		return;
	if (end == px + 2)
		line_store_glyph(
		    gl, line_entry(gl, px + 1), &grid_padding_cell, grid_padding_packed());
	line_store_glyph(gl, line_entry(gl, px), gc, packed);
}

// Stores len one-byte characters from px on a line, expanding it.
static void
line_set_run(
    grid_line *gl, unsigned width, unsigned px, const grid_cell *gc, const char *s, size_t len)
{
	line_expand(gl, width, px + (unsigned)len, 8);
	if (gl->used < px + len)
		gl->used = px + (unsigned)len;

	bool extended =
	    gc->attr > 0xff || COLOUR_IS_RGB(gc->fg) || COLOUR_IS_RGB(gc->bg) || gc->us != 0;
	if (extended) {
		line_store_extended_run(gl, px, gc, s, len);
		return;
	}
	// Compact entries of the run all take the same four leading bytes;
	// when no entry of the line is extended, none needs checking.
	unsigned char first[GRID_ENTRY_SIZE];
	line_store_compact(first, gc, 0);
	unsigned char *e = line_entry(gl, px);
	if (!(gl->flags & GRID_LINE_EXTENDED)) {
		for (size_t i = 0; i < len; i++, e += GRID_ENTRY_SIZE) {
			memcpy(e, first, GRID_ENTRY_SIZE - 1);
			e[GRID_ENTRY_SIZE - 1] = (unsigned char)s[i];
		}
		return;
	}
	for (size_t i = 0; i < len; i++, e += GRID_ENTRY_SIZE) {
		if (!(e[0] & GRID_FLAG_EXTENDED)) {
			memcpy(e, first, GRID_ENTRY_SIZE - 1);
			e[GRID_ENTRY_SIZE - 1] = (unsigned char)s[i];
			continue;
		}
		line_store_extended_packed(gl, e, gc, utf8_pack_ascii((unsigned char)s[i]));
	}
}

void
grid_set_cells(grid *gd, unsigned px, unsigned py, const grid_cell *gc, const char *s, size_t len)
{
	if (py >= gd->lines.size()) {
		EMULATION_LOG("%s: y out of range: %u", __func__, py);
		return;
	}
	if (len != 0)
		line_set_run(line_writable(&gd->lines[py]), gd->width, px, gc, s, len);
}

void
grid_write_run(grid *gd, unsigned px, unsigned py, const grid_cell *gc, const char *s, size_t len)
{
	if (py >= gd->lines.size()) {
		EMULATION_LOG("%s: y out of range: %u", "grid_set_cells", py);
		return;
	}
	if (len == 0)
		return;
	grid_line *gl = line_writable(&gd->lines[py]);
	unsigned width = gd->width;
	if (px != 0 && (gl->flags & GRID_LINE_EXTENDED)) {
		unsigned xx = px;
		while (xx > 0 && grid_line_is_padding(gl, xx)) {
			grid_line_set_cell(gl, width, xx, &grid_default_cell);
			xx--;
		}
		// Only an extended or packed entry can hold a wide character.
		if (!grid_line_is_compact(gl, xx)) {
			grid_cell gc_at;
			grid_line_get_cell(gl, xx, &gc_at);
			if (gc_at.data.width > 1)
				grid_line_set_cell(gl, width, xx, &grid_default_cell);
		}
	}
	line_set_run(gl, width, px, gc, s, len);
	for (unsigned xx = px + (unsigned)len; xx < width && grid_line_is_padding(gl, xx); xx++)
		grid_line_set_cell(gl, width, xx, &grid_default_cell);
}

// How many bytes at the start of p (of n) are printable ASCII, eight at a
// time while there are eight: a byte is flagged when its top bit is set,
// when adding one sets it (0x7f) or when taking 0x20 borrows (below 0x20).
// Carries and borrows only run upwards from a flagged byte, so the lowest
// flag is exact.
static inline size_t
printable_prefix(const char *p, size_t n)
{
	const uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
	size_t j = 0;
	for (; j + 8 <= n; j += 8) {
		uint64_t w;
		memcpy(&w, p + j, sizeof w);
		uint64_t flags = (w | ((w + ones) & ~w) | ((w - 0x20 * ones) & ~w)) & tops;
		if (flags != 0)
			return j + (size_t)(std::countr_zero(flags) / 8);
	}
	while (j < n && (unsigned char)p[j] >= 0x20 && (unsigned char)p[j] < 0x7f)
		j++;
	return j;
}

void
grid_pen_set(grid_pen *pen, const grid_cell *ascii, const grid_cell *glyph)
{
	pen->ascii = ascii;
	pen->glyph = glyph;
	pen->compact = ascii->attr <= 0xff && !COLOUR_IS_RGB(ascii->fg) &&
	    !COLOUR_IS_RGB(ascii->bg) && ascii->us == 0;
	unsigned char entry[GRID_ENTRY_SIZE];
	line_store_compact(entry, ascii, 0);
	memcpy(pen->prefix, entry, sizeof pen->prefix);
	pen->plain = cell_plain(glyph);
	pen->packed_flags = (uint8_t)((glyph->flags & ~(GRID_FLAG_EXTENDED | GRID_FLAG_CLEARED)) |
	    GRID_FLAG_PACKED);
}

size_t
grid_write_text(grid *gd, unsigned *px, unsigned py, const grid_pen *pen, const char *p, size_t n)
{
	if (py >= gd->lines.size())
		return 0;
	grid_line *gl = line_writable(&gd->lines[py]);
	unsigned width = gd->width, x = *px;
	const utf8_packed padding = grid_padding_packed();
	size_t i = 0;
	while (i < n && x < width) {
		unsigned char c = (unsigned char)p[i];
		if (c >= 0x20 && c < 0x7f) {
			size_t limit = std::min(n, i + (width - x)), j = i + 1;
			j += printable_prefix(p + j, limit - j);
			unsigned k = (unsigned)(j - i), end = x + k;
			if ((gl->flags & GRID_LINE_EXTENDED) &&
			    ((x != 0 && !grid_line_is_compact(gl, x)) ||
			        grid_line_is_padding(gl, end)))
				grid_write_run(
				    gd, x, py, pen->ascii, p + i, k); // wide ones to clear
			else if (!pen->compact)
				line_set_run(gl, width, x, pen->ascii, p + i, k);
			else {
				line_expand(gl, width, end, 8);
				if (gl->used < end)
					gl->used = end;
				unsigned char *e = line_entry(gl, x);
				const unsigned char *from = (const unsigned char *)p + i;
				// Without records no entry is extended.
				if (gl->extended_count == 0) {
					for (unsigned m = 0; m < k; m++, e += GRID_ENTRY_SIZE) {
						memcpy(e, pen->prefix, GRID_ENTRY_SIZE - 1);
						e[GRID_ENTRY_SIZE - 1] = from[m];
					}
				} else {
					for (unsigned m = 0; m < k; m++, e += GRID_ENTRY_SIZE) {
						if (e[0] & GRID_FLAG_EXTENDED) {
							line_store_extended_packed(gl, e,
							    pen->ascii, utf8_pack_ascii(from[m]));
							continue;
						}
						memcpy(e, pen->prefix, GRID_ENTRY_SIZE - 1);
						e[GRID_ENTRY_SIZE - 1] = from[m];
					}
				}
			}
			x = end;
			i = j;
			continue;
		}
		if (c < 0xc2)
			break;
		utf8_packed packed;
		size_t size = utf8_decode_spacing(p + i, n - i, &packed);
		unsigned w = utf8_packed_width(packed);
		if (size == 0 || x + w > width)
			break;
		// Over part of a wide character the caller clears it first.
		if ((gl->flags & GRID_LINE_EXTENDED) &&
		    (!grid_line_is_compact(gl, x) || (w == 2 && grid_line_is_padding(gl, x + 2))))
			break;
		unsigned end = x + w;
		line_expand(gl, width, end, 8);
		if (gl->used < end)
			gl->used = end;
		unsigned char *e = line_entry(gl, x);
		if (w == 2) {
			unsigned char *pe = e + GRID_ENTRY_SIZE;
			if (!(pe[0] & GRID_FLAG_EXTENDED)) {
				pe[0] = GRID_FLAG_PADDING | GRID_FLAG_PACKED;
				memcpy(pe + 1, &padding, sizeof padding);
			} else
				line_store_extended_packed(gl, pe, &grid_padding_cell, padding);
		}
		if (pen->plain && !(e[0] & GRID_FLAG_EXTENDED)) {
			e[0] = pen->packed_flags;
			memcpy(e + 1, &packed, sizeof packed);
		} else
			line_store_extended_packed(gl, e, pen->glyph, packed);
		gl->flags |= GRID_LINE_EXTENDED;
		x = end;
		i += size;
	}
	*px = x;
	return i;
}

const grid_line *
grid_peek_line(const grid *gd, unsigned py)
{
	if (py >= gd->lines.size())
		return nullptr;
	const grid_line *gl = &gd->lines[py];
	if (gl->flags & GRID_LINE_COMPACT)
		return grid_codec_view(gl);
	return gl;
}

grid_line *
grid_line_at(grid *gd, unsigned py)
{
	return line_writable(&gd->lines[py]);
}

unsigned
grid_line_used(const grid *gd, unsigned py)
{
	const grid_line *gl = grid_peek_line(gd, py);
	if (gl == nullptr)
		return 0;
	unsigned px = std::min(gl->allocated, gd->width);
	grid_cell gc;
	while (px > 0) {
		grid_line_get_cell(gl, px - 1, &gc);
		if ((gc.flags & GRID_FLAG_PADDING) || gc.data.size != 1 || gc.data.data[0] != ' ')
			break;
		px--;
	}
	return px;
}

void
grid_line_text(const grid *gd, unsigned py, std::string *text, std::vector<uint32_t> *columns)
{
	if (py >= gd->lines.size())
		return;
	const grid_line *gl = &gd->lines[py];
	size_t start = text->size();
	unsigned n = std::min(gl->allocated, gd->width);
	if (gl->flags & GRID_LINE_COMPACT) {
		if (!grid_codec_text(gl->cells.get(), gl->extended_count, n, text, columns))
			emulation_fatal("bad compact line");
	} else {
		for (unsigned x = 0; x < n; x++) {
			const unsigned char *e = line_entry(gl, x);
			if (e[0] & GRID_FLAG_PADDING)
				continue;
			if (!(e[0] & (GRID_FLAG_EXTENDED | GRID_FLAG_PACKED))) {
				text->push_back((char)e[4]);
				columns->push_back(x);
				continue;
			}
			grid_cell gc;
			grid_line_get_cell(gl, x, &gc);
			text->append((const char *)gc.data.data, gc.data.size);
			columns->insert(columns->end(), gc.data.size, x);
		}
	}
	while (text->size() > start && text->back() == ' ') {
		text->pop_back();
		columns->pop_back();
	}
}

void
grid_compact_line(grid_line *gl)
{
	if (gl->extended == nullptr)
		return;
	if (!(gl->flags & GRID_LINE_STALE))
		return; // no record has lost its entry
	gl->flags &= ~GRID_LINE_STALE;
	unsigned count = 0;
	for (unsigned xx = 0; xx < gl->allocated; xx++) {
		const unsigned char *e = line_entry(gl, xx);
		if ((e[0] & GRID_FLAG_EXTENDED) && entry_index(e) < gl->extended_count)
			count++;
	}
	if (count == 0) {
		grid_spare_put(gl->extended.release(),
		    grid_extended_capacity(gl->extended_count) * sizeof(grid_extd_entry));
		gl->extended_count = 0;
		return;
	}
	if (count == gl->extended_count)
		return; // every record is still in use
	grid_extd_entry *p = grid_extended_alloc(count);
	uint32_t next = 0;
	for (unsigned xx = 0; xx < gl->allocated; xx++) {
		unsigned char *e = line_entry(gl, xx);
		if (!(e[0] & GRID_FLAG_EXTENDED))
			continue;
		uint32_t index = entry_index(e);
		if (index >= gl->extended_count)
			continue;
		p[next] = gl->extended[index];
		entry_set_index(e, next++);
	}
	grid_spare_put(gl->extended.release(),
	    grid_extended_capacity(gl->extended_count) * sizeof(grid_extd_entry));
	gl->extended.reset(p);
	gl->extended_count = count;
}

bool
grid_lines_in_range(const grid *gd, unsigned py, unsigned ny, const char *from)
{
	if (py >= gd->lines.size()) {
		EMULATION_LOG("%s: y out of range: %u", from, py);
		return false;
	}
	if (ny > gd->lines.size() - py) {
		EMULATION_LOG("%s: y out of range: %u", from, py + ny - 1);
		return false;
	}
	return true;
}

// Widens columns [*start, *end) so that they cut no wide character: a
// terminal erases a wide character whole when any column of it is erased.
static void
line_widen_span(const grid_line *gl, unsigned width, unsigned *start, unsigned *end)
{
	while (*start > 0 && grid_line_is_padding(gl, *start))
		(*start)--;
	while (*end < width && grid_line_is_padding(gl, *end))
		(*end)++;
}

// Blanks what moving cells left of wide characters: padding with no wide
// character before it, and a wide character missing its padding. A
// terminal shows neither, and drawing must never count them.
static void
line_mend_wide(grid_line *gl)
{
	unsigned need = 0, start = 0;
	for (unsigned xx = 0; xx < gl->allocated; xx++) {
		if (grid_line_is_padding(gl, xx)) {
			if (need == 0)
				line_clear_cell(gl, xx, 8);
			else
				need--;
			continue;
		}
		for (; need != 0 && start < xx; start++)
			line_clear_cell(gl, start, 8);
		need = 0;
		if (grid_line_is_compact(gl, xx))
			continue;
		grid_cell gc;
		grid_line_get_cell(gl, xx, &gc);
		if (gc.data.width > 1) {
			start = xx;
			need = gc.data.width - 1u;
		}
	}
	for (; need != 0 && start < gl->allocated; start++)
		line_clear_cell(gl, start, 8);
}

void
grid_clear(grid *gd, unsigned px, unsigned py, unsigned nx, unsigned ny, int bg)
{
	if (nx == 0 || ny == 0)
		return;
	if (px == 0 && nx == gd->width) {
		grid_clear_lines(gd, py, ny, bg);
		return;
	}
	if (!grid_lines_in_range(gd, py, ny, __func__))
		return;
	for (unsigned yy = py; yy < py + ny; yy++) {
		grid_line *gl = line_writable(&gd->lines[yy]);
		unsigned start = px, end = px + nx;
		if (gl->flags & GRID_LINE_EXTENDED)
			line_widen_span(gl, gd->width, &start, &end);
		if (bg == 8 || bg == 9) {
			end = std::min({ end, gd->width, gl->allocated });
			if (end <= start)
				continue;
		}
		line_expand(gl, gd->width, end, 8);
		for (unsigned xx = start; xx < end; xx++)
			line_clear_cell(gl, xx, bg);
		line_maybe_compact(gl);
	}
}

void
grid_widen_span(const grid *gd, unsigned py, unsigned *px, unsigned *nx)
{
	const grid_line *gl = grid_peek_line(gd, py);
	if (gl == nullptr || !(gl->flags & GRID_LINE_EXTENDED))
		return;
	unsigned start = *px, end = *px + *nx;
	line_widen_span(gl, gd->width, &start, &end);
	*px = start;
	*nx = end - start;
}

void
grid_move_cells(grid *gd, unsigned dx, unsigned px, unsigned py, unsigned nx, int bg)
{
	if (nx == 0 || px == dx)
		return;
	if (py >= gd->lines.size()) {
		EMULATION_LOG("%s: y out of range: %u", __func__, py);
		return;
	}
	grid_line *gl = line_writable(&gd->lines[py]);
	line_expand(gl, gd->width, px + nx, 8);
	line_expand(gl, gd->width, dx + nx, 8);
	memmove(line_entry(gl, dx), line_entry(gl, px), (size_t)nx * GRID_ENTRY_SIZE);
	gl->flags |= GRID_LINE_STALE;
	if (gl->used < dx + nx)
		gl->used = dx + nx;
	for (unsigned xx = px; xx < px + nx; xx++) {
		if (xx >= dx && xx < dx + nx)
			continue;
		line_clear_cell(gl, xx, bg);
	}
}

void
grid_visible_insert_cells(grid *gd, unsigned px, unsigned py, unsigned nx, int bg)
{
	unsigned sx = gd->width;
	py += gd->history_size;
	if (px >= sx)
		return;
	if (px == sx - 1 || nx >= sx - px) {
		grid_clear(gd, px, py, sx - px, 1, bg);
		return;
	}
	grid_move_cells(gd, px + nx, px, py, sx - px - nx, bg);
	// The move clears only the cells it leaves: fewer than nx when fewer
	// than nx cells move.
	grid_clear(gd, px, py, nx, 1, bg);
	if (gd->lines[py].flags & GRID_LINE_EXTENDED)
		line_mend_wide(line_writable(&gd->lines[py]));
}

void
grid_visible_delete_cells(grid *gd, unsigned px, unsigned py, unsigned nx, int bg)
{
	unsigned sx = gd->width;
	py += gd->history_size;
	if (px >= sx)
		return;
	if (nx >= sx - px) {
		grid_clear(gd, px, py, sx - px, 1, bg);
		return;
	}
	grid_move_cells(gd, px, px + nx, py, sx - px - nx, bg);
	grid_clear(gd, sx - nx, py, nx, 1, bg);
	if (gd->lines[py].flags & GRID_LINE_EXTENDED)
		line_mend_wide(line_writable(&gd->lines[py]));
}
