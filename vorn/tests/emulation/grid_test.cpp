/*
 * Checks the grid's cell storage and everything built on it: cells written and read back, runs and
 * packed characters against one-at-a-time writes, where the text writer stops, lazy line
 * allocation, coloured clears, history scrolling and trimming, block reuse, rewrap, text export
 * with escape codes, unwrapped positions and walker motions. The helpers cell_of, put, text and
 * rows build cells, write strings with wide-character padding, and read lines back as plain text.
 * Many tests write the same content two ways into twin grids and compare them with grid_equal,
 * which returns 0 when they match.
 */
#include "emulation/grid.h"

#include <gtest/gtest.h>

#include <cstring>

#include "emulation/colour.h"
#include "emulation/grid_private.h"
#include "emulation/grid_walker.h"
#include "emulation/utf8.h"

// Builds a cell from the first character of s; if s does not start with a complete UTF-8
// character, only its first byte is kept. The defaults fg and bg 8 and us 0 are the plain look
// that the clears below also pass as 8.
static grid_cell
cell_of(const char *s, uint16_t attr = 0, int fg = 8, int bg = 8, int us = 0)
{
	grid_cell gc = grid_default_cell;
	// A return of 0 means no whole character was decoded, as for a bad byte or a cut-off sequence.
	if (utf8_decode_one(s, &gc.data) == 0)
		utf8_from_byte(&gc.data, (unsigned char)s[0]);
	gc.attr = attr;
	gc.fg = fg;
	gc.bg = bg;
	gc.us = us;
	return gc;
}

// Writes ASCII text (and wide characters with their padding) on a line.
static void
put(grid *gd, unsigned px, unsigned py, const char *s, const grid_cell &base = grid_default_cell)
{
	// i advances by the bytes decoded and px by the character's width, so "a\xe4\xb8\xad" takes
	// four bytes and fills columns 0, 1 and 2.
	for (size_t i = 0; s[i] != '\0';) {
		grid_cell gc = base;
		size_t n = utf8_decode_one(s + i, &gc.data);
		if (n == 0) {
			utf8_from_byte(&gc.data, (unsigned char)s[i]);
			n = 1;
		}
		grid_set_cell(gd, px, py, &gc);
		// A width-2 character gets one padding cell after it, which is what the readers below skip
		// or report as padding.
		for (unsigned w = 1; w < gc.data.width; w++)
			grid_put_padding(gd, px + w, py);
		px += gc.data.width;
		i += n;
	}
}

static std::string
text(const grid *gd, unsigned py)
{
	// Row py from column 0 across the full width, with no previous cell and no codes. As
	// cells_text_codes shows, the last flag drops trailing spaces, so an unwritten line reads as
	// "".
	return grid_cells_text(gd, 0, py, gd->width, nullptr, false, false, true);
}

TEST(grid, cell_round_trip)
{
	auto gd = grid_create(80, 2, 0);
	const grid_cell cases[] = {
		cell_of("a"),
		cell_of("b", GRID_ATTR_BRIGHT | GRID_ATTR_REVERSE, 1, 4),
		cell_of("c", 0, 200 | COLOUR_FLAG_256, 17 | COLOUR_FLAG_256),
		cell_of("d", 0, 93, 97),
		cell_of("e", GRID_ATTR_OVERLINE),
		cell_of("f", 0, 0x123456 | COLOUR_FLAG_RGB),
		cell_of("g", 0, 8, 0x654321 | COLOUR_FLAG_RGB),
		cell_of("h", GRID_ATTR_UNDERSCORE_3, 8, 8, 5 | COLOUR_FLAG_256),
		cell_of("\xc3\xa9"),
		cell_of("\xe4\xb8\xad"),
		cell_of("\xf0\x9f\x98\x80", GRID_ATTR_ITALICS, 3),
	};
	unsigned px = 0;
	for (const grid_cell &gc : cases)
		grid_set_cell(gd.get(), px++, 1, &gc);
	px = 0;
	for (const grid_cell &want : cases) {
		grid_cell got;
		grid_get_cell(gd.get(), px, 1, &got);
		EXPECT_TRUE(grid_cell_same(&got, &want)) << "column " << px;
		px++;
	}
	// Rewriting an extended cell with a plain one reuses its record.
	const grid_line *gl = grid_peek_line(gd.get(), 1);
	// Column 5 holds "f", whose RGB foreground needed a record. Rewriting it with a plain cell
	// must leave the record count unchanged.
	unsigned records = gl->extended_count;
	grid_cell plain = cell_of("z");
	grid_set_cell(gd.get(), 5, 1, &plain);
	grid_cell got;
	grid_get_cell(gd.get(), 5, 1, &got);
	EXPECT_TRUE(grid_cell_same(&got, &plain));
	EXPECT_EQ(gl->extended_count, records);

	// Out of range reads give the default cell; writes do nothing.
	grid_get_cell(gd.get(), 0, 7, &got);
	EXPECT_TRUE(grid_cell_same(&got, &grid_default_cell));
	grid_set_cell(gd.get(), 0, 7, &plain);
	grid_get_cell(gd.get(), 79, 0, &got);
	EXPECT_TRUE(grid_cell_same(&got, &grid_default_cell));
}

// Runs of one-byte characters and packed characters written at once leave
// the same cells as writing them one at a time, whatever was there.
TEST(grid, runs_match_single_cells)
{
	// All of these are spaces. The character in each column comes from text_run, so only the look
	// varies between cases.
	const grid_cell looks[] = {
		cell_of(" "),
		cell_of(" ", GRID_ATTR_BRIGHT, 1, 200 | COLOUR_FLAG_256),
		cell_of(" ", 0, 0x123456 | COLOUR_FLAG_RGB),
		cell_of(" ", GRID_ATTR_OVERLINE | GRID_ATTR_UNDERSCORE_2, 3),
		cell_of(" ", 0, 8, 8, 3 | COLOUR_FLAG_256),
	};
	// An RGB background needs a record, so text written over this base leaves records behind for
	// the runs to overwrite.
	const grid_cell rgb = cell_of(" ", 0, 8, 0x010203 | COLOUR_FLAG_RGB);
	const char *const before[] = {
		"",
		"plain text across most of the line, then some more of it....",
		"\xe4\xb8\xad\xc3\xa9 mixed \xf0\x9f\x98\x80 wide \xe6\x96\x87\xe6\x96\x87 end",
	};
	const struct {
		unsigned px, len;
	} spans[] = { { 0, 5 }, { 3, 20 }, { 9, 7 }, { 0, 60 }, { 50, 10 } };
	char text_run[61];
	for (unsigned i = 0; i < 60; i++)
		text_run[i] = (char)('!' + i);
	for (const grid_cell &look : looks) {
		for (const char *b : before) {
			for (const grid_cell *base : { &grid_default_cell, &rgb }) {
				for (const auto &span : spans) {
					auto one = grid_create(60, 1, 0),
					     run = grid_create(60, 1, 0);
					put(one.get(), 0, 0, b, *base);
					put(run.get(), 0, 0, b, *base);
					// Twice: the second time over the first's records.
					for (int pass = 0; pass < 2; pass++) {
						grid_set_cells(run.get(), span.px, 0, &look,
						    text_run, span.len);
						for (unsigned i = 0; i < span.len; i++) {
							grid_cell gc = look;
							utf8_from_byte(
							    &gc.data, (unsigned char)text_run[i]);
							grid_set_cell(
							    one.get(), span.px + i, 0, &gc);
						}
						EXPECT_EQ(grid_equal(one.get(), run.get()), 0)
						    << b << " at " << span.px << " pass " << pass;
					}
				}
			}
			// A two-byte character, a wide three-byte one and a four-byte wide one. Column 58 puts
			// a wide character in the last two columns.
			for (const char *ch : { "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80" }) {
				for (unsigned px : { 0u, 1u, 5u, 58u }) {
					auto one = grid_create(60, 1, 0),
					     glyph = grid_create(60, 1, 0);
					put(one.get(), 0, 0, b, rgb);
					put(glyph.get(), 0, 0, b, rgb);
					grid_cell gc = look;
					size_t size = utf8_decode_one(ch, &gc.data);
					utf8_packed packed;
					ASSERT_EQ(
					    utf8_decode_packed(ch, strlen(ch), &packed), size);
					grid_set_glyph(glyph.get(), px, 0, &gc, packed);
					// The slow side writes the padding itself, because grid_set_glyph covers both
					// columns of a wide character in one call.
					if (gc.data.width > 1)
						grid_put_padding(one.get(), px + 1, 0);
					grid_set_cell(one.get(), px, 0, &gc);
					EXPECT_EQ(grid_equal(one.get(), glyph.get()), 0)
					    << ch << " at " << px;
				}
			}
		}
	}
}

// Characters of the default look are kept in their entries, without
// records; any other look, or an entry that has a record, takes one.
TEST(grid, plain_characters_packed)
{
	// The line holds é in column 0, 中 in columns 1–2, 😀 in columns 3–4 and a in column 5. Column 2
	// is therefore padding, and only the one-byte a counts as compact.
	auto gd = grid_create(20, 1, 0);
	put(gd.get(), 0, 0,
	    "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"
	    "a");
	const grid_line *gl = grid_peek_line(gd.get(), 0);
	EXPECT_EQ(gl->extended_count, 0u);
	EXPECT_TRUE(gl->flags & GRID_LINE_EXTENDED);
	EXPECT_EQ(text(gd.get(), 0),
	    "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"
	    "a");
	grid_cell got;
	grid_get_cell(gd.get(), 2, 0, &got);
	EXPECT_TRUE(grid_cell_same(&got, &grid_padding_cell));
	EXPECT_FALSE(grid_line_is_compact(gl, 1));
	EXPECT_TRUE(grid_line_is_compact(gl, 5));

	// A bright look cannot live in the plain entry, so writing it takes the line's first record.
	grid_cell bold = cell_of("\xc3\xa8", GRID_ATTR_BRIGHT);
	grid_set_cell(gd.get(), 0, 0, &bold);
	EXPECT_EQ(gl->extended_count, 1u);
	grid_get_cell(gd.get(), 0, 0, &got);
	EXPECT_TRUE(grid_cell_same(&got, &bold));
	// Back to the default look: the record is kept for the entry.
	grid_cell plain = cell_of("\xc3\xa9");
	grid_set_cell(gd.get(), 0, 0, &plain);
	EXPECT_EQ(gl->extended_count, 1u);
	grid_get_cell(gd.get(), 0, 0, &got);
	EXPECT_TRUE(grid_cell_same(&got, &plain));
}

// Text written at once leaves the cells written one by one would, and
// stops where the writer has to step in.
TEST(grid, write_text)
{
	// The grid is 8 columns wide. In the first case a, b, space, é, 中 (columns 4–5) and 😀 (columns
	// 6–7) use 1+1+1+2+3+4 = 12 bytes, leaving z with no column.
	const grid_cell looks[] = { grid_default_cell, cell_of(" ", GRID_ATTR_BRIGHT, 3),
		cell_of(" ", 0, 0x102030 | COLOUR_FLAG_RGB) };
	static const struct {
		const char *before;
		unsigned px;
		const char *text;
		size_t used; // bytes written
	} cases[] = {
		{ "", 0, "ab \xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z", 12 }, // z does not fit
		{ "", 3, "abc\x1b[m", 3 },
		{ "", 6, "ab\xe4\xb8\xad", 2 }, // the wide one does not fit
		{ "", 0,
		    "a\xe2\x80\x8d"
		    "b",
		    1 }, // the joiner
		{ "", 0, "a\xcc\x81", 1 }, // zero width
		{ "", 0, "a\xe4\xb8", 1 }, // incomplete
		{ "\xe4\xb8\xad\xe4\xb8\xad", 1, "x", 1 }, // ASCII over padding
		{ "\xe4\xb8\xad\xe4\xb8\xad", 1, "\xc3\xa9", 0 },
		{ "ab\xe4\xb8\xad", 1, "\xe6\x96\x87", 0 }, // padding after it
		{ "ab\xe4\xb8\xad", 0, "\xe6\x96\x87", 3 },
		{ "\xc3\xa9\xc3\xa9\xc3\xa9", 0, "\xe6\x96\x87x", 0 },
	};
	for (const grid_cell &look : looks) {
		for (const auto &c : cases) {
			// fast uses the text writer once. slow replays only the bytes it accepted, each
			// through the single-character writers.
			auto fast = grid_create(8, 1, 0), slow = grid_create(8, 1, 0);
			put(fast.get(), 0, 0, c.before);
			put(slow.get(), 0, 0, c.before);
			unsigned px = c.px;
			grid_pen pen;
			grid_pen_set(&pen, &look, &look);
			size_t used =
			    grid_write_text(fast.get(), &px, 0, &pen, c.text, strlen(c.text));
			EXPECT_EQ(used, c.used) << c.text;
			std::string written(c.text, used);
			unsigned x = c.px;
			// Single-byte characters of width 1 go through grid_write_run. Any other character
			// goes packed through grid_set_glyph, just as the writer would store it.
			for (size_t i = 0; i < written.size();) {
				grid_cell gc = look;
				size_t n = utf8_decode_one(written.c_str() + i, &gc.data);
				if (n == 0) {
					utf8_from_byte(&gc.data, (unsigned char)written[i]);
					n = 1;
				}
				if (gc.data.width == 1 && gc.data.size == 1)
					grid_write_run(
					    slow.get(), x, 0, &gc, written.c_str() + i, 1);
				else {
					utf8_packed packed;
					utf8_decode_packed(written.c_str() + i, n, &packed);
					grid_set_glyph(slow.get(), x, 0, &gc, packed);
				}
				x += gc.data.width;
				i += n;
			}
			// The writer's column must land where the summed widths of the accepted characters do.
			EXPECT_EQ(px, x) << c.text;
			EXPECT_EQ(grid_equal(fast.get(), slow.get()), 0)
			    << c.before << " / " << c.text;
			// used is compared separately because grid_equal may not look at it.
			EXPECT_EQ(grid_peek_line(fast.get(), 0)->used,
			    grid_peek_line(slow.get(), 0)->used);
		}
	}
}

// Runs of text stop at the first byte that is not printable ASCII wherever
// it sits (the scan takes eight bytes at a time).
TEST(grid, write_text_stops)
{
	// Stop bytes are NUL, LF, ESC, the last C0 control, DEL, a continuation byte, a lead byte
	// (here followed by ASCII, so left alone) and a byte that is never valid in UTF-8.
	for (unsigned char stop : { 0x00, 0x0a, 0x1b, 0x1f, 0x7f, 0x80, 0xc3, 0xff }) {
		// Positions 0 to 29 put the stop at every offset within several eight-byte chunks.
		for (size_t at = 0; at < 30; at++) {
			std::string text(40, 'x');
			for (size_t i = 0; i < text.size(); i++)
				text[i] = (char)(0x20 + (i * 7) % 95); // every printable byte
			text[at] = (char)stop;
			auto gd = grid_create(60, 1, 0);
			grid_pen pen;
			grid_pen_set(&pen, &grid_default_cell, &grid_default_cell);
			unsigned px = 0;
			size_t used =
			    grid_write_text(gd.get(), &px, 0, &pen, text.data(), text.size());
			// A lone lead byte or a bad byte stops it too.
			EXPECT_EQ(used, at) << (int)stop << " at " << at;
			EXPECT_EQ(px, at);
		}
	}
}

// A new line has no cells allocated. Allocation grows to cover the written column: 6 columns take
// 20, 31 take 40, and 51 take the full width of 80.
TEST(grid, lazy_expansion)
{
	auto gd = grid_create(80, 3, 0);
	EXPECT_EQ(grid_peek_line(gd.get(), 0)->allocated, 0u);
	grid_cell gc = cell_of("x", 0, 8, 0x102030 | COLOUR_FLAG_RGB);
	grid_set_cell(gd.get(), 5, 0, &gc);
	const grid_line *gl = grid_peek_line(gd.get(), 0);
	EXPECT_EQ(gl->allocated, 20u);
	EXPECT_EQ(gl->used, 6u);
	EXPECT_TRUE(gl->flags & GRID_LINE_EXTENDED);

	grid_cell plain = cell_of("y");
	grid_set_cell(gd.get(), 30, 1, &plain);
	EXPECT_EQ(grid_peek_line(gd.get(), 1)->allocated, 40u);
	grid_set_cell(gd.get(), 50, 2, &plain);
	EXPECT_EQ(grid_peek_line(gd.get(), 2)->allocated, 80u);
	EXPECT_FALSE(grid_peek_line(gd.get(), 2)->flags & GRID_LINE_EXTENDED);
}

TEST(grid, clear_with_colour)
{
	auto gd = grid_create(20, 2, 0);
	// Clears three columns, 2 to 4, of one line with background 4. Column 5 keeps the default 8.
	grid_clear(gd.get(), 2, 0, 3, 1, 4);
	grid_cell gc;
	grid_get_cell(gd.get(), 3, 0, &gc);
	EXPECT_EQ(gc.bg, 4);
	EXPECT_TRUE(gc.flags & GRID_FLAG_CLEARED);
	grid_get_cell(gd.get(), 5, 0, &gc);
	EXPECT_EQ(gc.bg, 8);

	grid_clear(gd.get(), 0, 1, 20, 1, 0x112233 | COLOUR_FLAG_RGB);
	grid_get_cell(gd.get(), 19, 1, &gc);
	EXPECT_EQ(gc.bg, 0x112233 | COLOUR_FLAG_RGB);

	// Clearing the same cells over and over does not pile up records.
	for (int i = 0; i < 1000; i++)
		grid_clear(gd.get(), 1, 1, 18, 1, 0x445566 | COLOUR_FLAG_RGB);
	// The bound holds after a thousand clears, so each clear reuses the existing records instead
	// of adding new ones.
	EXPECT_LE(grid_peek_line(gd.get(), 1)->extended_count, 2u * 20 + 17);
	// Column 0 lies outside the repeated clear, which starts at column 1, so it keeps the first
	// colour.
	grid_get_cell(gd.get(), 0, 1, &gc);
	EXPECT_EQ(gc.bg, 0x112233 | COLOUR_FLAG_RGB);
	grid_get_cell(gd.get(), 1, 1, &gc);
	EXPECT_EQ(gc.bg, 0x445566 | COLOUR_FLAG_RGB);

	// A default clear does not allocate.
	grid_clear(gd.get(), 0, 0, 10, 1, 8);
	grid_get_cell(gd.get(), 3, 0, &gc);
	EXPECT_EQ(gc.bg, 8);
}

// A line emptied with a colour that needs records takes a buffer another
// line left, full of old extended entries: each column must get a record of
// its own.
TEST(grid, empty_line_with_colour_in_reused_buffer)
{
	auto gd = grid_create(80, 2, 0);
	std::string row(80, 'r');
	grid_cell rgb = cell_of("r", 0, 0x102030 | COLOUR_FLAG_RGB);
	grid_set_cells(gd.get(), 0, 0, &rgb, row.data(), row.size());
	int bg = 0x405060 | COLOUR_FLAG_RGB;
	grid_clear_lines(gd.get(), 0, 1, 8); // the buffer goes spare
	grid_clear_lines(gd.get(), 1, 1, bg); // and is taken here
	grid_cell x = cell_of("x");
	grid_set_cell(gd.get(), 0, 1, &x);
	grid_cell got;
	grid_get_cell(gd.get(), 0, 1, &got);
	EXPECT_TRUE(grid_cell_same(&got, &x));
	// Columns 1 to 79 must show the cleared line's space and background, not anything left in the
	// reused buffer.
	for (unsigned px = 1; px < 80; px++) {
		grid_get_cell(gd.get(), px, 1, &got);
		EXPECT_EQ(got.data.data[0], ' ') << px;
		EXPECT_EQ(got.bg, bg) << px;
	}
	// And a run over the line rewrites only its own columns.
	grid_set_cells(gd.get(), 40, 1, &rgb, "abc", 3);
	grid_get_cell(gd.get(), 0, 1, &got);
	EXPECT_TRUE(grid_cell_same(&got, &x));
}

TEST(grid, history_trim_in_chunks)
{
	struct {
		unsigned limit, removed;
	} cases[] = { { 2000, 200 }, { 5, 1 } };
	for (const auto &c : cases) {
		auto gd = grid_create(10, 4, c.limit);
		// Trimming before each push keeps history at the limit, so only the later scroll goes past
		// it.
		for (unsigned i = 0; i < c.limit; i++) {
			grid_trim_history(gd.get());
			grid_push_history(gd.get(), 8);
		}
		EXPECT_EQ(gd->history_size, c.limit);
		grid_visible_scroll_region_up(gd.get(), 0, 3, 8);
		EXPECT_EQ(gd->history_size, c.limit - c.removed + 1) << c.limit;
		EXPECT_EQ(gd->lines.size(), gd->history_size + 4);
		EXPECT_LE(gd->scrolled, gd->history_size);
	}
}

// Lines scrolled into history share blocks. Each block is given back when
// the last of its lines goes, however they go (trimmed, written over,
// history freed, grid destroyed), and a grid that scrolls little never
// keeps the blocks of one that scrolls a lot.
TEST(grid, history_blocks_given_back)
{
	// grid_block_count is a count shared by every grid, so each check uses the difference from
	// this starting value.
	size_t before = grid_block_count();
	auto busy = grid_create(40, 2, 50), quiet = grid_create(40, 2, 1000);
	// busy scrolls 5000 times with a limit of 50. quiet scrolls at i = 0, 1000, 2000, 3000 and
	// 4000, giving it five history lines.
	for (unsigned i = 0; i < 5000; i++) {
		put(busy.get(), 0, busy->history_size + 1, "a line of history text to fill blocks");
		grid_visible_scroll_region_up(busy.get(), 0, 1, 8);
		if (i % 1000 == 0) {
			put(quiet.get(), 0, quiet->history_size + 1, "quiet");
			grid_visible_scroll_region_up(quiet.get(), 0, 1, 8);
		}
	}
	EXPECT_EQ(quiet->history_size, 5u);
	// Fifty lines kept of five thousand: a block or two in use.
	EXPECT_LE(grid_block_count() - before, 3u);
	busy.reset();
	// The one block left holds quiet's five lines.
	EXPECT_EQ(grid_block_count() - before, 1u);

	// Row 1 is in quiet's history, since its history size is 5, so this writes over a history line
	// and must expand it in place.
	put(quiet.get(), 0, 1, "Q");
	EXPECT_EQ(text(quiet.get(), 1), "Quiet");
	EXPECT_EQ(text(quiet.get(), 2), "quiet");
	grid_free_history(quiet.get());
	EXPECT_EQ(grid_block_count(), before);
	// Once history has been freed, a single scroll needs one block again.
	grid_visible_scroll_region_up(quiet.get(), 0, 1, 8);
	EXPECT_EQ(grid_block_count() - before, 1u);
	quiet.reset();
	EXPECT_EQ(grid_block_count(), before);
}

TEST(grid, scroll_into_history)
{
	auto gd = grid_create(10, 3, 100);
	put(gd.get(), 0, 0, "one");
	put(gd.get(), 0, 1, "two");
	put(gd.get(), 0, 2, "three");
	grid_visible_scroll_region_up(gd.get(), 0, 2, 8);
	// Row 0 is now the history line "one". The visible rows are 1 to 3, and the new bottom row, 3,
	// is empty.
	EXPECT_EQ(gd->history_size, 1u);
	EXPECT_EQ(text(gd.get(), 0), "one");
	EXPECT_EQ(text(gd.get(), 1), "two");
	EXPECT_EQ(text(gd.get(), 3), "");

	// A region that is not the whole screen sends its top line to history.
	grid_visible_scroll_region_up(gd.get(), 1, 2, 8);
	EXPECT_EQ(gd->history_size, 2u);
	EXPECT_EQ(text(gd.get(), 0), "one");
	EXPECT_EQ(text(gd.get(), 1), "three");
	EXPECT_EQ(text(gd.get(), 2), "two");
	EXPECT_EQ(text(gd.get(), 3), "");
	EXPECT_EQ(text(gd.get(), 4), "");

	grid_free_history(gd.get());
	EXPECT_EQ(gd->history_size, 0u);
	// With history gone, row 0 is the first visible line again.
	EXPECT_EQ(text(gd.get(), 0), "two");
}

// The visible lines, each followed by "|".
static std::string
rows(const grid *gd)
{
	std::string out;
	for (unsigned i = 0; i < gd->height; i++)
		out += text(gd, gd->history_size + i) + "|";
	return out;
}

TEST(grid, region_without_history)
{
	auto gd = grid_create(10, 4, 0);
	const char *lines[] = { "a", "b", "c", "d" };
	for (unsigned i = 0; i < 4; i++)
		put(gd.get(), 0, i, lines[i]);
	// With a history limit of 0, the region's top line b is dropped instead of kept.
	grid_visible_scroll_region_up(gd.get(), 1, 2, 8);
	EXPECT_EQ(rows(gd.get()), "a|c||d|");

	grid_visible_scroll_region_down(gd.get(), 0, 2, 8);
	EXPECT_EQ(rows(gd.get()), "|a|c|d|");

	grid_visible_insert_lines_region(gd.get(), 2, 1, 1, 8);
	EXPECT_EQ(rows(gd.get()), "||a|d|");

	// Deleting two lines at the top pulls a and d up and fills the bottom with blank lines.
	grid_visible_delete_lines(gd.get(), 0, 2, 8);
	EXPECT_EQ(rows(gd.get()), "a|d|||");
}

TEST(grid, insert_delete_cells)
{
	auto gd = grid_create(8, 1, 0);
	put(gd.get(), 0, 0, "abcdefgh");
	// Three blanks inserted at column 2 push f, g and h off the 8-column line.
	grid_visible_insert_cells(gd.get(), 2, 0, 3, 8);
	EXPECT_EQ(text(gd.get(), 0), "ab   cde");
	grid_visible_delete_cells(gd.get(), 1, 0, 2, 8);
	EXPECT_EQ(text(gd.get(), 0), "a  cde");
	grid_visible_insert_cells(gd.get(), 4, 0, 1, 8);
	EXPECT_EQ(text(gd.get(), 0), "a  c de");
	// Inserting at the last column pushes only a blank off, so the text is unchanged.
	grid_visible_insert_cells(gd.get(), 7, 0, 1, 8);
	EXPECT_EQ(text(gd.get(), 0), "a  c de");
	// A count past the line's end deletes everything from column 3 onward.
	grid_visible_delete_cells(gd.get(), 3, 0, 50, 8);
	EXPECT_EQ(text(gd.get(), 0), "a");
}

TEST(grid, move_lines_clears_wrap)
{
	auto gd = grid_create(10, 4, 0);
	put(gd.get(), 0, 0, "x");
	grid_line_at(gd.get(), 0)->flags |= GRID_LINE_WRAPPED;
	grid_line_at(gd.get(), 1)->flags |= GRID_LINE_WRAPPED;
	grid_clear_lines(gd.get(), 1, 1, 8);
	EXPECT_FALSE(grid_peek_line(gd.get(), 0)->flags & GRID_LINE_WRAPPED);
	EXPECT_EQ(grid_peek_line(gd.get(), 1)->flags, 0);

	// Out of range requests do nothing.
	grid_move_lines(gd.get(), 0, 3, 5, 8);
	EXPECT_EQ(text(gd.get(), 0), "x");
}

TEST(grid, rewrap_split_and_join)
{
	auto gd = grid_create(100, 3, 100);
	std::string line;
	for (int i = 0; i < 100; i++)
		line.push_back((char)('a' + i % 26));
	put(gd.get(), 0, 0, line.c_str());

	// The 100 characters split into lines of 40, 40 and 20. The first two are marked wrapped so
	// that the return to width 100 can join them.
	grid_rewrap(gd.get(), 40);
	ASSERT_GE(gd->lines.size(), 3u);
	EXPECT_EQ(gd->width, 40u);
	EXPECT_TRUE(gd->lines[0].flags & GRID_LINE_WRAPPED);
	EXPECT_TRUE(gd->lines[1].flags & GRID_LINE_WRAPPED);
	EXPECT_FALSE(gd->lines[2].flags & GRID_LINE_WRAPPED);
	EXPECT_EQ(text(gd.get(), 0) + text(gd.get(), 1) + text(gd.get(), 2), line);
	EXPECT_EQ(gd->lines[2].used, 20u);
	EXPECT_EQ(gd->lines.size(), gd->history_size + gd->height);

	grid_rewrap(gd.get(), 100);
	EXPECT_EQ(text(gd.get(), 0), line);
	EXPECT_FALSE(gd->lines[0].flags & GRID_LINE_WRAPPED);
	EXPECT_EQ(gd->lines[0].used, 100u);
	EXPECT_EQ(gd->lines.size(), gd->history_size + gd->height);
}

TEST(grid, rewrap_wide_character)
{
	auto gd = grid_create(10, 2, 0);
	put(gd.get(), 0, 0,
	    "abcd\xe4\xb8\xad"
	    "ef");
	grid_rewrap(gd.get(), 5);
	EXPECT_TRUE(gd->lines[0].flags & GRID_LINE_WRAPPED);
	EXPECT_EQ(text(gd.get(), 0), "abcd");
	EXPECT_EQ(gd->lines[0].used, 4u);
	EXPECT_EQ(text(gd.get(), 1),
	    "\xe4\xb8\xad"
	    "ef");
	grid_cell gc;
	grid_get_cell(gd.get(), 1, 1, &gc);
	EXPECT_TRUE(gc.flags & GRID_FLAG_PADDING);

	grid_rewrap(gd.get(), 10);
	EXPECT_EQ(text(gd.get(), gd->history_size),
	    "abcd\xe4\xb8\xad"
	    "ef");
}

TEST(grid, rewrap_partial_join)
{
	auto gd = grid_create(4, 3, 0);
	put(gd.get(), 0, 0, "abcd");
	gd->lines[0].flags |= GRID_LINE_WRAPPED;
	put(gd.get(), 0, 1, "efgh");
	gd->lines[1].flags |= GRID_LINE_WRAPPED;
	put(gd.get(), 0, 2, "ij");
	// At width 6, the 4+4+2 characters become abcdef, still wrapped, followed by ghij, which ends
	// the logical line, and then an empty row.
	grid_rewrap(gd.get(), 6);
	EXPECT_EQ(text(gd.get(), 0), "abcdef");
	EXPECT_TRUE(gd->lines[0].flags & GRID_LINE_WRAPPED);
	EXPECT_EQ(text(gd.get(), 1), "ghij");
	EXPECT_FALSE(gd->lines[1].flags & GRID_LINE_WRAPPED);
	EXPECT_EQ(text(gd.get(), 2), "");
}

TEST(grid, cells_text_codes)
{
	auto gd = grid_create(10, 1, 0);
	put(gd.get(), 0, 0, "a");
	grid_cell bold = cell_of("b", GRID_ATTR_BRIGHT, 1);
	grid_set_cell(gd.get(), 1, 0, &bold);
	put(gd.get(), 2, 0, "c");
	grid_cell prev = grid_default_cell;
	// Codes are written only when the look changes. The change from the bright red b back to plain
	// c resets attributes, foreground and background separately.
	EXPECT_EQ(grid_cells_text(gd.get(), 0, 0, 10, &prev, true, false, false),
	    "a\033[1m\033[31mb\033[0m\033[39m\033[49mc");
	prev = grid_default_cell;
	EXPECT_EQ(
	    grid_cells_text(gd.get(), 1, 0, 1, &prev, true, true, false), "\\033[1m\\033[31mb");
	EXPECT_EQ(prev.fg, 1);

	grid_cell fancy = cell_of("d", GRID_ATTR_UNDERSCORE_3 | GRID_ATTR_CHARSET,
	    0x0a0b0c | COLOUR_FLAG_RGB, 99 | COLOUR_FLAG_256, 3 | COLOUR_FLAG_256);
	grid_set_cell(gd.get(), 3, 0, &fancy);
	prev = grid_default_cell;
	// The codes cover underline style 3, the RGB foreground 10,11,12, 256-colour background and
	// underline colours, and the shift-out byte that selects the charset.
	EXPECT_EQ(grid_cells_text(gd.get(), 3, 0, 1, &prev, true, false, false),
	    "\033[4:3m\033[38;2;10;11;12m\033[48;5;99m\033[58;5;3m\016d");

	put(gd.get(), 4, 0, "\\  ");
	// The escape flag doubles the backslash, and the trailing two spaces are trimmed.
	EXPECT_EQ(grid_cells_text(gd.get(), 4, 0, 10, nullptr, false, true, true), "\\\\");
	EXPECT_EQ(grid_cells_text(gd.get(), 0, 5, 10, nullptr, false, false, false), "");
}

TEST(grid, line_used)
{
	auto gd = grid_create(10, 3, 0);
	// A line of spaces counts as unused. A wide character counts both of its columns, and interior
	// spaces count while trailing ones do not.
	put(gd.get(), 0, 0, "    ");
	EXPECT_EQ(grid_line_used(gd.get(), 0), 0u);
	put(gd.get(), 0, 1, "ab\xe4\xb8\xad");
	EXPECT_EQ(grid_line_used(gd.get(), 1), 4u);
	put(gd.get(), 0, 2, "a b  ");
	EXPECT_EQ(grid_line_used(gd.get(), 2), 3u);
}

TEST(grid, copy_and_equal)
{
	auto a = grid_create(10, 2, 0);
	auto b = grid_create(10, 2, 0);
	put(a.get(), 0, 0, "x\xf0\x9f\x98\x80y");
	EXPECT_NE(grid_equal(a.get(), b.get()), 0);
	grid_copy_lines(b.get(), 0, a.get(), 0, 2);
	EXPECT_EQ(grid_equal(a.get(), b.get()), 0);
	put(b.get(), 0, 1, "z");
	EXPECT_NE(grid_equal(a.get(), b.get()), 0);
}

TEST(grid, unwrapped_positions)
{
	auto gd = grid_create(5, 4, 0);
	put(gd.get(), 0, 0, "abcde");
	gd->lines[0].flags |= GRID_LINE_WRAPPED;
	put(gd.get(), 0, 1, "fgh");
	put(gd.get(), 0, 2, "ij");
	unsigned wx, wy, px, py;
	grid_to_unwrapped(gd.get(), 2, 1, &wx, &wy);
	EXPECT_EQ(wx, 7u);
	EXPECT_EQ(wy, 0u);
	grid_from_unwrapped(gd.get(), &px, &py, wx, wy);
	EXPECT_EQ(px, 2u);
	EXPECT_EQ(py, 1u);
	// Column 4 is past row 2's two used cells, so it maps to all ones. Mapping that back lands on
	// column 2, the end of the used cells.
	grid_to_unwrapped(gd.get(), 4, 2, &wx, &wy);
	EXPECT_EQ(wx, 0xffffffffu);
	EXPECT_EQ(wy, 1u);
	grid_from_unwrapped(gd.get(), &px, &py, wx, wy);
	EXPECT_EQ(px, 2u);
	EXPECT_EQ(py, 2u);
}

TEST(grid, walker_motions)
{
	auto gd = grid_create(10, 3, 0);
	put(gd.get(), 0, 0, "foo bar-ba");
	gd->lines[0].flags |= GRID_LINE_WRAPPED;
	put(gd.get(), 0, 1, "z  qux");
	grid_walker w;
	grid_walker_init(&w, gd.get(), 0, 0);
	// With "-" as a separator, the cursor stops at b (column 4), then the "-" (column 7), then ba
	// (column 8). Row 0 is wrapped, so baz is one word and the next stop is q at (3, 1).
	grid_walker_word_next(&w, "-");
	EXPECT_EQ(w.cursor_x, 4u);
	grid_walker_word_next(&w, "-");
	EXPECT_EQ(w.cursor_x, 7u);
	grid_walker_word_next(&w, "-");
	EXPECT_EQ(w.cursor_x, 8u);
	grid_walker_word_next(&w, "-");
	EXPECT_EQ(w.cursor_y, 1u);
	EXPECT_EQ(w.cursor_x, 3u);
	grid_walker_word_prev(&w, "-", false, false);
	EXPECT_EQ(w.cursor_x, 3u);
	grid_walker_word_prev(&w, "-", true, false);
	EXPECT_EQ(w.cursor_y, 0u);
	EXPECT_EQ(w.cursor_x, 8u);

	grid_walker_init(&w, gd.get(), 5, 1);
	// The true flag lets the motions cross the wrap, so the start is (0, 0) and the end is column
	// 6 on row 1, just past "qux".
	grid_walker_line_start(&w, true);
	EXPECT_EQ(w.cursor_y, 0u);
	EXPECT_EQ(w.cursor_x, 0u);
	grid_walker_line_end(&w, true, false);
	EXPECT_EQ(w.cursor_y, 1u);
	EXPECT_EQ(w.cursor_x, 6u);

	utf8_glyph q;
	utf8_from_byte(&q, 'q');
	grid_walker_init(&w, gd.get(), 0, 0);
	EXPECT_TRUE(grid_walker_find(&w, &q));
	EXPECT_EQ(w.cursor_y, 1u);
	EXPECT_EQ(w.cursor_x, 3u);
	utf8_from_byte(&q, 'f');
	EXPECT_TRUE(grid_walker_find_back(&w, &q));
	EXPECT_EQ(w.cursor_y, 0u);
	EXPECT_EQ(w.cursor_x, 0u);
	utf8_from_byte(&q, '#');
	// When a search finds nothing, the cursor stays where it was.
	EXPECT_FALSE(grid_walker_find(&w, &q));
	EXPECT_EQ(w.cursor_x, 0u);

	grid_walker_init(&w, gd.get(), 9, 0);
	// The first step goes one past the last column, to 10. The next crosses into the wrapped row.
	grid_walker_right(&w, true, false);
	EXPECT_EQ(w.cursor_x, 10u);
	grid_walker_right(&w, true, false);
	EXPECT_EQ(w.cursor_y, 1u);
	EXPECT_EQ(w.cursor_x, 0u);
	grid_walker_left(&w, false);
	EXPECT_EQ(w.cursor_y, 0u);

	put(gd.get(), 0, 2, "   xy");
	grid_walker_init(&w, gd.get(), 4, 2);
	// The indent of "   xy" is its first non-space column, 3.
	grid_walker_indent(&w);
	EXPECT_EQ(w.cursor_x, 3u);
}
