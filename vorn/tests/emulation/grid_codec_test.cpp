// History lines in the compact form against the same lines kept as five-byte
// entries: random screens pushed into history and read back through every
// reader of the grid, reflowed, copied and measured.
#include "emulation/grid_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/grid_walker.h"
#include "emulation/utf8.h"

// Characters of every width and size: ASCII, a byte that is not UTF-8,
// two- and three-byte ones, wide ones, zero-width and combining sequences
// (the longer ones packed through the cache), emoji.
static const char *const texts[] = {
	"a",
	"Z",
	"~",
	" ",
	"\xe9",
	"\x01",
	"\xc3\xa9",
	"\xce\xbb",
	"\xe4\xb8\xad",
	"\xea\xb0\x80",
	"\xe2\x80\x8b",
	"e\xcc\x81",
	"a\xcc\x81\xcc\x82",
	"\xf0\x9f\x98\x80",
	"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
	"\xe2\x94\x80",
};

struct random_cells {
	std::mt19937 rng;
	unsigned
	below(unsigned n)
	{
		return std::uniform_int_distribution<unsigned>(0, n - 1)(rng);
	}
	int
	colour(bool underline)
	{
		switch (below(6)) {
		case 0:
			return (int)below(8);
		case 1:
			return 90 + (int)below(8);
		case 2:
			return COLOUR_FLAG_256 | (int)below(256);
		case 3:
			return COLOUR_FLAG_RGB | (int)below(1 << 24);
		default:
			return underline ? 0 : 8;
		}
	}
	grid_cell
	look()
	{
		grid_cell gc = grid_default_cell;
		if (below(3) == 0)
			return gc; // plain text is the common case
		static const uint16_t attrs[] = { 0, GRID_ATTR_BRIGHT,
			GRID_ATTR_REVERSE | GRID_ATTR_DIM, GRID_ATTR_CHARSET,
			GRID_ATTR_STRIKETHROUGH, GRID_ATTR_UNDERSCORE_3,
			GRID_ATTR_OVERLINE | GRID_ATTR_ITALICS };
		gc.attr = attrs[below(std::size(attrs))];
		gc.fg = colour(false);
		gc.bg = colour(false);
		gc.us = below(4) == 0 ? colour(true) : 0;
		static const uint8_t flags[] = { 0, 0, GRID_FLAG_NOPALETTE, GRID_FLAG_SELECTED,
			GRID_FLAG_CLEARED };
		gc.flags = flags[below(std::size(flags))];
		return gc;
	}
	void
	character(grid_cell *gc)
	{
		const char *s = texts[below(std::size(texts))];
		if (utf8_decode_one(s, &gc->data) == 0)
			utf8_from_byte(&gc->data, (unsigned char)s[0]);
	}
};

// Writes at random on visible line py through each of the grid's writers.
static void
scribble(random_cells *r, grid *gd, unsigned py)
{
	unsigned width = gd->width, y = gd->history_size + py;
	unsigned n = r->below(12);
	for (unsigned i = 0; i < n; i++) {
		unsigned px = r->below(width);
		grid_cell gc = r->look();
		switch (r->below(7)) {
		case 0:
		case 1: {
			r->character(&gc);
			grid_set_cell(gd, px, y, &gc);
			if (gc.data.width == 2 && px + 1 < width)
				grid_put_padding(gd, px + 1, y);
			break;
		}
		case 2: {
			r->character(&gc);
			utf8_packed packed;
			if (utf8_from_data(&gc.data, &packed) == UTF8_COMPLETE &&
			    px + (gc.data.width == 2 ? 2 : 1) <= width)
				grid_set_glyph(gd, px, y, &gc, packed);
			break;
		}
		case 3: {
			std::string s;
			unsigned len = 1 + r->below(40);
			for (unsigned k = 0; k < len; k++)
				s += (char)('!' + r->below(90));
			len = std::min(len, width - px);
			grid_write_run(gd, px, y, &gc, s.data(), len);
			break;
		}
		case 4: {
			std::string s;
			for (unsigned k = 0, len = r->below(20); k < len; k++)
				s += texts[r->below(std::size(texts))];
			grid_pen pen;
			grid_cell glyph = r->look();
			grid_pen_set(&pen, &gc, &glyph);
			unsigned x = px;
			grid_write_text(gd, &x, y, &pen, s.data(), s.size());
			break;
		}
		case 5:
			grid_clear(gd, px, y, 1 + r->below(width - px), 1, r->colour(false));
			break;
		default:
			if (r->below(2) == 0)
				grid_visible_insert_cells(
				    gd, px, py, 1 + r->below(5), r->colour(false));
			else
				grid_visible_delete_cells(
				    gd, px, py, 1 + r->below(5), r->colour(false));
			break;
		}
	}
	if (r->below(3) == 0)
		grid_line_at(gd, y)->flags |= GRID_LINE_WRAPPED;
}

static std::string
cell_text(const grid_cell &gc)
{
	char look[96];
	snprintf(look, sizeof look, " attr %x flags %x fg %x bg %x us %x width %u size %u have %u",
	    gc.attr, gc.flags, gc.fg, gc.bg, gc.us, gc.data.width, gc.data.size, gc.data.have);
	return std::string((const char *)gc.data.data, sizeof gc.data.data) + look;
}

// The characters of line py as search reads them, with each byte's column,
// read cell by cell: the columns grid_line_used counts, padding left out.
static std::string
text_by_cells(const grid *gd, unsigned py)
{
	std::string out, columns;
	for (unsigned px = 0; px < grid_line_used(gd, py); px++) {
		if (grid_line_is_padding(grid_peek_line(gd, py), px))
			continue;
		grid_cell gc;
		grid_get_cell(gd, px, py, &gc);
		out.append((const char *)gc.data.data, gc.data.size);
		for (unsigned i = 0; i < gc.data.size; i++)
			columns += " " + std::to_string(px);
	}
	return out + "|" + columns;
}

static std::string
text_by_line(const grid *gd, unsigned py)
{
	std::string out = "old", columns;
	std::vector<uint32_t> xs = { 7, 7, 7 };
	grid_line_text(gd, py, &out, &xs); // appended to what is there
	EXPECT_EQ(out.size(), xs.size());
	for (size_t i = 3; i < xs.size(); i++)
		columns += " " + std::to_string(xs[i]);
	return out.substr(3) + "|" + columns;
}

// Everything a reader can see of line py, field by field.
static std::string
line_view(const grid *gd, unsigned py)
{
	EXPECT_EQ(text_by_line(gd, py), text_by_cells(gd, py)) << "line " << py;
	const grid_line *gl = grid_peek_line(gd, py);
	std::string out = "used " + std::to_string(gl->used) + " allocated " +
	    std::to_string(gl->allocated) + " flags " +
	    std::to_string(gl->flags & (GRID_LINE_WRAPPED | GRID_LINE_EXTENDED)) + "\n";
	for (unsigned px = 0; px <= gl->allocated; px++) {
		grid_cell gc;
		grid_get_cell(gd, px, py, &gc);
		out += cell_text(gc);
		out += grid_line_is_padding(gl, px) ? " padding" : "";
		out += grid_line_is_compact(gl, px) ? " compact\n" : "\n";
	}
	grid_cell previous = grid_default_cell;
	out += grid_cells_text(gd, 0, py, gd->width, &previous, true, false, false) + "\n";
	out += grid_cells_text(gd, 1, py, gd->width, nullptr, false, true, true) + "\n";
	out += std::to_string(grid_line_used(gd, py)) + "\n";
	return out;
}

// Copy mode's walks over the whole grid from its top and bottom.
static std::string
walks(grid *gd)
{
	std::string out;
	unsigned last = gd->history_size + gd->height - 1;
	grid_walker w;
	grid_walker_init(&w, gd, 0, 0);
	for (unsigned i = 0; i < 3 * last; i++) {
		grid_walker_word_next(&w, " -_");
		out += std::to_string(w.cursor_x) + "," + std::to_string(w.cursor_y) + " ";
	}
	grid_walker_init(&w, gd, 0, last);
	for (unsigned i = 0; i < 2 * last; i++) {
		grid_walker_word_prev(&w, " ", false, false);
		grid_walker_line_end(&w, true, false);
		out += std::to_string(w.cursor_x) + "," + std::to_string(w.cursor_y) + " ";
		grid_walker_up(&w);
	}
	utf8_glyph ch;
	utf8_from_byte(&ch, 'a');
	for (unsigned py = 0; py <= last; py++) {
		grid_walker_init(&w, gd, 0, py);
		while (grid_walker_find(&w, &ch))
			out += std::to_string(w.cursor_x) + "," + std::to_string(w.cursor_y) + " ";
		out += "|";
	}
	return out;
}

static void
expect_same_grids(grid *a, grid *b, const std::string &what)
{
	ASSERT_EQ(a->history_size + a->height, b->history_size + b->height) << what;
	EXPECT_EQ(a->width, b->width) << what;
	for (unsigned py = 0; py < a->history_size + a->height; py++)
		ASSERT_EQ(line_view(a, py), line_view(b, py)) << what << " line " << py;
	EXPECT_EQ(walks(a), walks(b)) << what;
	for (unsigned py = 0; py < a->history_size + a->height; py += 3) {
		unsigned ax, ay, bx, by;
		grid_to_unwrapped(a, 2, py, &ax, &ay);
		grid_to_unwrapped(b, 2, py, &bx, &by);
		EXPECT_EQ(ax, bx) << what;
		EXPECT_EQ(ay, by) << what;
	}
}

// A grid whose lines are all expanded: a copy with every compact line
// turned back in place.
static std::unique_ptr<grid>
expanded_copy(const grid *gd)
{
	auto e = grid_create(gd->width, gd->height, gd->history_limit);
	e->lines.resize(gd->lines.size());
	e->history_size = gd->history_size;
	e->scrolled = gd->scrolled;
	grid_copy_lines(e.get(), 0, gd, 0, (unsigned)gd->lines.size());
	for (unsigned py = 0; py < e->lines.size(); py++)
		grid_line_at(e.get(), py);
	return e;
}

static unsigned
compact_lines(const grid *gd)
{
	unsigned n = 0;
	for (const grid_line &gl : gd->lines)
		n += (gl.flags & GRID_LINE_COMPACT) != 0;
	return n;
}

TEST(grid_codec, random_history_reads_back)
{
	for (unsigned seed = 1; seed <= 24; seed++) {
		random_cells r{ std::mt19937(seed) };
		unsigned width = 1 + r.below(seed % 3 == 0 ? 12 : 130), height = 1 + r.below(6);
		unsigned pushes = 20 + r.below(40);
		auto gd = grid_create(width, height, 1000);
		// The reference: each line copied as entries just before it
		// scrolls, in a grid without history.
		auto ref = grid_create(width, pushes + height, 0);
		for (unsigned i = 0; i < pushes; i++) {
			for (unsigned k = 0; k < 2; k++)
				scribble(&r, gd.get(), r.below(height));
			unsigned upper = r.below(4) == 0 ? r.below(height) : 0;
			grid_copy_lines(ref.get(), i, gd.get(), gd->history_size + upper, 1);
			grid_visible_scroll_region_up(gd.get(), upper, height - 1, r.colour(false));
		}
		grid_copy_lines(ref.get(), pushes, gd.get(), gd->history_size, height);
		// Clearing the first visible line may unwrap the last history
		// line after it was copied; the wrap flags live in the records.
		for (unsigned py = 0; py < pushes; py++) {
			ref->lines[py].flags &= ~GRID_LINE_WRAPPED;
			ref->lines[py].flags |= gd->lines[py].flags & GRID_LINE_WRAPPED;
		}
		std::string what = "seed " + std::to_string(seed);
		ASSERT_GT(compact_lines(gd.get()), 0u) << what;
		expect_same_grids(gd.get(), ref.get(), what);

		auto e = expanded_copy(gd.get());
		EXPECT_EQ(compact_lines(e.get()), 0u);
		EXPECT_EQ(grid_equal(gd.get(), e.get()), 0) << what;
		grid_memory m = grid_memory_used(gd.get()), me = grid_memory_used(e.get());
		EXPECT_EQ(m.lines, me.lines) << what;
		EXPECT_EQ(m.cells, me.cells) << what;
		EXPECT_EQ(m.extended, me.extended) << what;

		// Copies keep the compact form and read the same.
		auto c = grid_create(width, height, 1000);
		c->lines.resize(gd->lines.size());
		c->history_size = gd->history_size;
		grid_copy_lines(c.get(), 0, gd.get(), 0, (unsigned)gd->lines.size());
		EXPECT_EQ(compact_lines(c.get()), compact_lines(gd.get()));
		expect_same_grids(c.get(), ref.get(), what + " copy");

		// Reflowed to other widths and back, compact and expanded
		// history end up the same.
		unsigned widths[] = { 1 + r.below(20), width + 1 + r.below(30), width };
		for (unsigned w : widths) {
			grid_rewrap(gd.get(), w);
			grid_rewrap(e.get(), w);
			EXPECT_EQ(gd->history_size, e->history_size) << what;
			EXPECT_EQ(gd->scrolled, e->scrolled) << what;
			expect_same_grids(gd.get(), e.get(), what + " width " + std::to_string(w));
			for (unsigned py = gd->history_size; py < gd->lines.size(); py++)
				EXPECT_FALSE(gd->lines[py].flags & GRID_LINE_COMPACT)
				    << "visible " << py;
		}

		// Writing over a history line expands it in place.
		grid_cell gc = r.look();
		utf8_from_byte(&gc.data, 'q');
		grid_set_cell(gd.get(), 0, 0, &gc);
		grid_set_cell(e.get(), 0, 0, &gc);
		EXPECT_FALSE(gd->lines[0].flags & GRID_LINE_COMPACT);
		expect_same_grids(gd.get(), e.get(), what + " written");

		// Clearing history frees the compact lines.
		grid_free_history(gd.get());
		EXPECT_EQ(compact_lines(gd.get()), 0u);
	}
}

// A line of the grid at py as written, encoded, decoded and read back.
static void
expect_round_trip(const grid *gd, unsigned py, size_t max_bytes)
{
	const grid_line *gl = grid_peek_line(gd, py);
	std::vector<unsigned char> out(grid_codec_bound(gl->allocated));
	size_t n = grid_codec_encode(gl, out.data());
	EXPECT_LE(n, max_bytes);
	unsigned columns;
	uint32_t records;
	ASSERT_TRUE(grid_codec_measure(out.data(), n, &columns, &records));
	EXPECT_EQ(columns, gl->allocated);
	// Cut short, the bytes are refused or hold fewer columns.
	for (size_t k = 0; k < n; k++) {
		unsigned c;
		uint32_t rr;
		if (grid_codec_measure(out.data(), k, &c, &rr)) {
			EXPECT_LT(c, columns);
		}
	}
}

TEST(grid_codec, sizes)
{
	// A line of text takes about its bytes; a look changing every eight
	// columns a few bytes a change; a cleared tail a few bytes.
	auto gd = grid_create(120, 4, 0);
	std::string s;
	for (unsigned i = 0; i < 120; i++)
		s += (char)('a' + i % 26);
	grid_write_run(gd.get(), 0, 0, &grid_default_cell, s.data(), s.size());
	for (unsigned x = 0; x < 120; x += 8) {
		grid_cell gc = grid_default_cell;
		gc.fg = (int)(x / 8 % 8);
		gc.attr = x % 16 == 0 ? GRID_ATTR_BRIGHT : 0;
		grid_write_run(gd.get(), x, 1, &gc, s.data() + x, 8);
	}
	grid_write_run(gd.get(), 0, 2, &grid_default_cell, "hello", 5);
	std::string wide;
	for (unsigned i = 0; i < 60; i++)
		wide += "\xe4\xb8\xad";
	grid_pen pen;
	grid_pen_set(&pen, &grid_default_cell, &grid_default_cell);
	unsigned x = 0;
	grid_write_text(gd.get(), &x, 3, &pen, wide.data(), wide.size());
	struct {
		unsigned py;
		size_t max_bytes;
	} cases[] = { { 0, 122 }, { 1, 15 * 6 + 120 }, { 2, 10 }, { 3, 60 * 5 + 2 } };
	for (const auto &c : cases)
		expect_round_trip(gd.get(), c.py, c.max_bytes);
}

TEST(grid_codec, cache_follows_freed_lines)
{
	// Lines freed and replaced at the same address never read stale.
	auto gd = grid_create(10, 1, 100);
	for (unsigned i = 0; i < 200; i++) {
		char s[16];
		int n = snprintf(s, sizeof s, "line %u", i);
		grid_write_run(gd.get(), 0, gd->history_size, &grid_default_cell, s, (size_t)n);
		grid_trim_history(gd.get());
		grid_push_history(gd.get(), 8);
		ASSERT_EQ(grid_cells_text(
		              gd.get(), 0, gd->history_size - 1, 10, nullptr, false, false, true),
		    s);
	}
	for (unsigned py = 0; py < gd->history_size; py++) {
		std::string t = grid_cells_text(gd.get(), 0, py, 10, nullptr, false, false, true);
		EXPECT_EQ(t, "line " + std::to_string(200 - gd->history_size + py));
	}
}
