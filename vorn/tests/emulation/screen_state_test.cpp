// A pane's screen, palette and parser through the state stream: output cut
// at an awkward byte, the first part parsed and carried over, the rest
// parsed on both sides must leave the same screens; damaged records are
// refused.
#include "emulation/screen_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/state_codec.h"
#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation_test_util.h"

// Written by state_writer_start and required by state_reader_start; a stream made with a different
// version is refused at the start.
constexpr uint32_t TEST_VERSION = 1;

// One pane's worth of emulator state: the screen, its palette, and a parser that input_destroy
// frees when the unique_ptr goes away.
struct emulated_pane {
	screen s;
	pane_palette palette;
	std::unique_ptr<input_parser, void (*)(input_parser *)> ictx{ nullptr, input_destroy };
};

static void
pane_init(emulated_pane *p, unsigned width, unsigned height, unsigned history)
{
	screen_setup(&p->s, width, height, history);
	pane_palette_init(&p->palette);
	// The parser is created after the palette is initialised and is given its address.
	p->ictx = input_create(nullptr, nullptr, &p->palette);
}

static void
pane_feed(emulated_pane *p, std::string_view bytes)
{
	input_parse_screen(p->ictx.get(), &p->s, nullptr, nullptr, bytes.data(), bytes.size());
}

// The top-level tags that pane_read dispatches on; the damage tests below address fields by these
// numbers, the screen as 1 and the parser as 3.
enum pane_tag : uint32_t {
	TAG_SCREEN = 1,
	TAG_PALETTE,
	TAG_INPUT
};

static std::string
pane_write(const emulated_pane *p)
{
	state_writer w;
	state_writer_start(&w, TEST_VERSION);
	screen_state_write(&w, TAG_SCREEN, &p->s);
	pane_palette_state_write(&w, TAG_PALETTE, &p->palette);
	input_state_write(&w, TAG_INPUT, p->ictx.get());
	return state_writer_finish(&w);
}

// error is handed only to state_reader_start, yet the damage tests read record errors from it, so
// the reader keeps the pointer. Fields with unknown tags are passed over by the loop.
static bool
pane_read(std::string_view stream, emulated_pane *p, std::string *error)
{
	state_reader r;
	if (!state_reader_start(&r, stream, TEST_VERSION, error))
		return false;
	state_field f;
	// An output of input_state_read that this test does not check.
	bool timer = false;
	while (state_read_next(&r, &f)) {
		if (f.tag == TAG_SCREEN)
			screen_state_read(&r, f, &p->s);
		else if (f.tag == TAG_PALETTE)
			pane_palette_state_read(&r, f, &p->palette);
		else if (f.tag == TAG_INPUT)
			input_state_read(&r, f, p->ictx.get(), &timer);
	}
	// Success is decided by the reader's state, not by the loop ending, so a damaged record found
	// mid-stream still returns false.
	return state_reader_ok(&r);
}

// Every line of the grid (history too) with its escape codes, and the
// screen's other state, as one text.
static std::string
pane_dump(const emulated_pane *p)
{
	// Each grid line, history included, becomes text with its escape codes, and a trailing '+'
	// marks a wrapped line, so dumps differ if the text, attributes or wrapping differ. last
	// carries the previous cell across lines, so attribute codes continue from one line to the
	// next.
	const screen *s = &p->s;
	const grid *gd = s->gd.get();
	std::string out;
	grid_cell last = grid_default_cell;
	for (unsigned y = 0; y < gd->lines.size(); y++) {
		out += grid_cells_text(gd, 0, y, gd->width, &last, true, true, false);
		out += (grid_peek_line(gd, y)->flags & GRID_LINE_WRAPPED) ? "+\n" : "\n";
	}
	out += "title=" + s->title + " path=" + s->path +
	    " titles=" + std::to_string(s->titles.size());
	out += " cursor=" + std::to_string(s->cursor_x) + "," + std::to_string(s->cursor_y);
	out += " region=" + std::to_string(s->region_top) + "-" + std::to_string(s->region_bottom);
	out += " mode=" + std::to_string(s->mode) + " style=" + std::to_string(s->cursor_style);
	out += " colour=" + std::to_string(s->cursor_colour);
	out += " saved=" + std::to_string(s->saved_x) + "," + std::to_string(s->saved_y);
	out += " alt=" + std::to_string(s->alt_grid != nullptr);
	out += " history=" + std::to_string(gd->history_size);
	out += " state=" + std::string(input_state_name(p->ictx.get()));
	out += " pending=" + std::string(input_pending_bytes(p->ictx.get()));
	out += " fg=" + std::to_string(p->palette.fg);
	// Looking up colour 1 as a 256-colour index shows whether a changed palette entry was carried
	// over.
	out += " p1=" + std::to_string(pane_palette_lookup(&p->palette, 1 | COLOUR_FLAG_256));
	for (const screen_keyboard &kb : s->keyboard) {
		out += " keyboard=";
		// top is the index of the last entry, so the loop includes it.
		for (unsigned i = 0; i <= kb.top; i++)
			out += std::to_string(kb.entries[i]) + (i < kb.top ? "," : "");
	}
	// Tab stops become '|' and '.' per column, so any moved stop changes the dump.
	std::string tabs;
	for (bool t : s->tabs)
		tabs += t ? '|' : '.';
	return out + "\n" + tabs;
}

TEST(screen_state, carried_over_mid_stream)
{
	// Sixty lines on a ten-line screen push fifty into history, and the colour digit cycles
	// through 0–7 so neighbouring lines differ in attributes.
	std::string lines;
	for (int i = 0; i < 60; i++)
		lines += "line " + std::to_string(i) + " \033[1;3" + std::to_string(i % 8) +
		    "mcolour\033[m\r\n";
	struct carry_case {
		const char *name;
		std::string before, after;
	};
	// before is parsed before the state is written, and after is parsed by both panes. Most cuts
	// fall inside a sequence, so the parser's partial state must travel too.
	const carry_case cases[] = {
		{ "history and colours", lines, "tail\r\n" },
		{ "inside CSI", lines + "\033[3", "1;4mred underlined\033[m" },
		{ "inside UTF-8", "caf\xc3", "\xa9 cr\xc3\xa8me" },
		{ "inside OSC title", "\033]2;half a ti", "tle\007text" },
		{ "long characters",
		    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xf0\x9f\x98\x80" + lines,
		    "\xf0\x9f\x98\x80!" },
		{ "region, saved cursor, charsets", "\033[3;10r\033[5;7H\0337\033(0qqq\016",
		    "xx\033(B\0338after\033[r" },
		{ "alternate screen", lines + "\033[?1049h\033[2;2Hin alt\033[?1h\033[4 q",
		    "\033[?1049lback" },
		{ "tabs and modes", "\033[3g\033H\033[20G\033H\033[?25l\033[4h\033]4;1;#102030\007",
		    "\tT\tU" },
		{ "wrapped lines and wide characters",
		    std::string(100, 'w') + "\xe4\xb8\xad\xe6\x96\x87", std::string(50, 'v') },
		{ "title stack and path",
		    "\033]2;one\007\033[22t\033]2;two\007\033]7;file://h/tmp/x\007", "\033[23t" },
		{ "inside DCS", "\033P1$q", "m\033\\done" },
		{ "keyboard flags of both screens",
		    "\033[>1u\033[>5u\033[=2;3u\033[?1049h\033[>8u\033[=16;2u",
		    "\033[<u\033[?1049l\033[<u" },
	};
	for (const auto &c : cases) {
		emulated_pane one, two;
		pane_init(&one, 40, 10, 100);
		// A different size and history limit means a match can only come from the read replacing
		// the screen.
		pane_init(&two, 7, 3, 5); // overwritten by what is read
		pane_feed(&one, c.before);
		std::string stream = pane_write(&one);
		std::string error;
		ASSERT_TRUE(pane_read(stream, &two, &error)) << c.name << ": " << error;
		EXPECT_EQ(pane_dump(&two), pane_dump(&one)) << c.name;
		// grid_equal compares the grids themselves and returns 0 when they match, catching
		// differences the text dump may not show.
		EXPECT_EQ(grid_equal(one.s.gd.get(), two.s.gd.get()), 0) << c.name;
		pane_feed(&one, c.after);
		// Feeding the same rest to both panes checks that the half-parsed input left over from
		// before finishes the same way on each.
		pane_feed(&two, c.after);
		EXPECT_EQ(pane_dump(&two), pane_dump(&one)) << c.name;
		EXPECT_EQ(grid_equal(one.s.gd.get(), two.s.gd.get()), 0) << c.name;
		// The copy writes the same stream again.
		EXPECT_EQ(pane_write(&two), pane_write(&one)) << c.name;
	}
}

TEST(screen_state, long_characters_travel_as_text)
{
	// Their packed form is an index into this process's cache, so the
	// stream must hold the bytes themselves.
	emulated_pane p;
	pane_init(&p, 20, 3, 10);
	// The man and the joiner: one cell of seven bytes.
	std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d";
	// The line breaks push the first copy into the three-line screen's history, so the stream must
	// hold the bytes in both places.
	pane_feed(&p, family + "\xf0\x9f\x91\xa9\r\n\n\n\n" + family + "\xf0\x9f\x91\xa9");
	std::string stream = pane_write(&p);
	size_t first = stream.find(family);
	ASSERT_NE(first, std::string::npos);
	// Searching from first + 1 finds a second copy, the one left on the screen.
	EXPECT_NE(stream.find(family, first + 1), std::string::npos) << "history line";
}

// Copies the fields of r into w, the integer at path (tags from the top,
// first occurrence at each level) replaced by value.
static void
rewrite_fields(state_reader *r, state_writer *w, std::vector<uint32_t> path, int64_t value,
    const std::string *bytes = nullptr)
{
	state_field f;
	bool done = false;
	while (state_read_next(r, &f)) {
		// Only the first field at each level with the path's tag is followed; done stops later
		// duplicates from matching.
		bool on_path = !done && !path.empty() && f.tag == path[0];
		// Records are rebuilt field by field. An off-path record gets an empty path and is copied
		// unchanged.
		if (f.kind == STATE_RECORD) {
			state_reader n;
			state_get_record(r, f, &n);
			state_write_open(w, f.tag);
			std::vector<uint32_t> rest;
			if (on_path)
				rest.assign(path.begin() + 1, path.end());
			rewrite_fields(&n, w, rest, value, bytes);
			state_write_close(w);
		} else if (f.kind == STATE_BYTES) {
			std::string v;
			state_get_bytes(r, f, &v);
			// Bytes are replaced only at the path's last tag and only when bytes is given;
			// otherwise they are copied as they are.
			state_write_bytes(
			    w, f.tag, on_path && path.size() == 1 && bytes != nullptr ? *bytes : v);
		} else {
			int64_t v;
			state_get_int(r, f, &v);
			// A path that ends on a record tag replaces nothing; only an integer at the last tag
			// takes value.
			state_write_int(w, f.tag, on_path && path.size() == 1 ? value : v);
		}
		done = done || on_path;
	}
}

static std::string
rewrite(const std::string &stream, std::vector<uint32_t> path, int64_t value,
    const std::string *bytes = nullptr)
{
	std::string error;
	state_reader r;
	// EXPECT is used because ASSERT cannot appear in a function that returns a value.
	EXPECT_TRUE(state_reader_start(&r, stream, TEST_VERSION, &error));
	state_writer w;
	state_writer_start(&w, TEST_VERSION);
	rewrite_fields(&r, &w, path, value, bytes);
	return state_writer_finish(&w);
}

TEST(screen_state, damaged_records_refused)
{
	emulated_pane p;
	pane_init(&p, 20, 3, 10);
	// The pane ends in the alternate screen, so the stream holds the alternate grid (field 18)
	// that one damage case rewrites.
	pane_feed(&p, "some text\r\nmore\033[5;1H\033[?1049h");
	std::string good = pane_write(&p);
	// An empty path must give back the same bytes, which makes the != checks below meaningful.
	EXPECT_EQ(rewrite(good, {}, 0), good);

	// Paths of tags: screen 1 (grid 5: height 3, line 7: used 2; cursor y
	// 7; region bottom 13; saved x 16; alternate grid 18: width 2),
	// parser 3 (cell 1: set 2; state 16).
	struct damage_case {
		const char *name;
		std::vector<uint32_t> path;
		int64_t value;
		const char *error;
	};
	// Rows and the cursor count from 0, so the value 3 on a three-line grid is one past the last
	// row.
	const damage_case cases[] = {
		{ "cursor below the grid", { 1, 7 }, 3,
		    "screen cursor or region outside its grid" },
		{ "region below the grid", { 1, 13 }, 3,
		    "screen cursor or region outside its grid" },
		{ "grid taller than its lines", { 1, 5, 3 }, 4,
		    "grid size does not match its lines" },
		{ "line used past its cells", { 1, 5, 7, 2 }, 500, "line used past its cells" },
		{ "half a saved cursor", { 1, 16 }, (int64_t)SCREEN_NO_SAVED, "bad saved cursor" },
		{ "alternate grid too wide", { 1, 18, 2 }, 0x10000,
		    "value out of range in field 2" },
		{ "shifted into G4", { 3, 1, 2 }, 4, "value out of range in field 2" },
		{ "unknown parser state", { 3, 16 }, 99, "value out of range in field 16" },
	};
	for (const auto &c : cases) {
		std::string bad = rewrite(good, c.path, c.value);
		// A path that names no field would leave the stream unchanged, and the read would then
		// succeed for the wrong reason.
		ASSERT_NE(bad, good) << c.name;
		emulated_pane q;
		pane_init(&q, 5, 5, 0);
		std::string error;
		EXPECT_FALSE(pane_read(bad, &q, &error)) << c.name;
		// The whole message is compared, so the reader's wording is part of what these tests fix.
		EXPECT_EQ(error, c.error) << c.name;
	}
}

TEST(screen_state, keyboard_flag_stacks_bounded)
{
	emulated_pane p;
	pane_init(&p, 20, 3, 10);
	// One flag push on the main screen and one on the alternate screen, so both stacks (fields 22
	// and 23) are in the stream.
	pane_feed(&p, "\033[>1u\033[?1049h\033[>3u");
	std::string good = pane_write(&p);

	// Screen 1: keyboard stack of the main screen 22, of the alternate 23.
	struct damage_case {
		const char *name;
		uint32_t tag;
		std::string bytes;
		const char *error;
	};
	const damage_case cases[] = {
		{ "no entries", 22, "", "keyboard flag stack of a bad depth" },
		{ "deeper than the stack", 23, std::string(SCREEN_KEYBOARD_DEPTH + 1, '\1'),
		    "keyboard flag stack of a bad depth" },
		{ "unknown flag", 22, std::string("\0\x20", 2), "unknown keyboard flags" },
	};
	for (const auto &c : cases) {
		// value is ignored here because bytes replaces the stack's contents.
		std::string bad = rewrite(good, { 1, c.tag }, 0, &c.bytes);
		ASSERT_NE(bad, good) << c.name;
		emulated_pane q;
		pane_init(&q, 5, 5, 0);
		std::string error;
		EXPECT_FALSE(pane_read(bad, &q, &error)) << c.name;
		EXPECT_EQ(error, c.error) << c.name;
	}
	// The deepest stack there can be is read back as it was.
	std::string full(SCREEN_KEYBOARD_DEPTH, '\x1f');
	emulated_pane q;
	pane_init(&q, 5, 5, 0);
	std::string error;
	ASSERT_TRUE(pane_read(rewrite(good, { 1, 23 }, 0, &full), &q, &error)) << error;
	EXPECT_EQ(q.s.keyboard[1].top, SCREEN_KEYBOARD_DEPTH - 1);
	// The pane was written while in the alternate screen, so the current flags come from stack 1,
	// the one rewritten to full depth.
	EXPECT_EQ(screen_keyboard_flags(&q.s), 0x1fu);
}
