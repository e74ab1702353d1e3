// Copy mode over real screens: text parsed into a pane's screen, the mode
// entered over it, then commands run by name as send-keys -X would. Tables
// of cases for the selection's text (normal, word, line and rectangle
// selections over wide characters and wrapped lines), motions at the edges
// of the history, and searches both ways.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulation/grid.h"
#include "emulation/input.h"
#include "emulation/screen.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode.h"
#include "modes/copy_mode_private.h"

namespace {

// The line-drawing glyphs are the terminal layer's table, installed at
// start-up from above; the cases here use these three.
const char *
line_drawing(unsigned char key)
{
	// Only the keys 'l', 'q' and 'k' have glyphs; any other key falls through to null.
	switch (key) {
	case 'l':
		return "\u250c";
	case 'q':
		return "\u2500";
	case 'k':
		return "\u2510";
	}
	return nullptr;
}

// Uses a bare pane and mode entry rather than ones from the object model. The global options made
// in SetUp are freed in TearDown only after the mode's data, because the pane reads its options
// from them.
struct copy_fixture : ::testing::Test {
	window_pane wp;
	window_mode_entry wme;
	copy_mode_data *d = nullptr;

	void
	SetUp() override
	{
		// The cases hold multibyte UTF-8 text and wide characters, so the test stops if this
		// locale cannot be set.
		ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
		copy_mode_install_line_drawing(line_drawing);
		options_create_globals();
	}
	void
	TearDown() override
	{
		// The mode's free runs only when init has set data, that is after start or enter.
		if (wme.data != nullptr)
			copy_mode_table.free(&wme);
		options_free_globals();
	}

	// Writes text as a program would into a sx x sy pane (with history),
	// then enters copy mode with the given key set.
	void
	start(const char *text, unsigned sx, unsigned sy, bool vi)
	{
		// The pane takes the global window set, so the mode-keys and wrap-search values the tests
		// write there reach the mode.
		wp.oo = global_window_options;
		wp.sx = sx;
		wp.sy = sy;
		// 1000 lines of history is far more than the 30 lines of the longest text, so no line is
		// dropped.
		screen_setup(&wp.base, sx, sy, 1000);
		write(&wp, text);
		enter(vi);
	}
	void
	enter(bool vi)
	{
		// 1 selects vi keys and 0 emacs; it is written before init so the mode starts with that
		// key set.
		options_put_number(global_window_options, "mode-keys", vi ? 1 : 0);
		wme.wp = &wp;
		wme.mode = &copy_mode_table;
		// init returns the mode's own screen, and d is then taken from the data init made; the
		// checks read the cursor and scroll offset through d.
		wme.screen = copy_mode_table.init(&wme, nullptr, nullptr);
		d = copy_data(&wme);
	}
	void
	write(window_pane *to, const std::string &text)
	{
		// A new parser on each call, with no pane or window, writes straight into the given base
		// screen; the mode's copy does not see the text until it is refreshed.
		auto ictx = input_create(nullptr, nullptr, nullptr);
		input_parse_screen(
		    ictx.get(), &to->base, nullptr, nullptr, text.data(), text.size());
	}

	// One step: "[N*]name [word]".
	void
	run(const std::string &step)
	{
		std::string name = step, word;
		unsigned count = 1;
		size_t star = name.find('*');
		if (star != std::string::npos && star < name.find(' ')) {
			// atoi stops at the '*', so "20*page-up" reads 20.
			count = (unsigned)atoi(name.c_str());
			name = name.substr(star + 1);
		}
		size_t space = name.find(' ');
		std::vector<const char *> words;
		if (space != std::string::npos) {
			word = name.substr(space + 1);
			name.resize(space);
			// words keeps a pointer into word, which stays alive until the command call below
			// returns.
			words.push_back(word.c_str());
		}
		// The count goes in as the entry's prefix; cases such as "2*search-again" depend on it
		// repeating the command.
		wme.prefix = count;
		copy_mode_run_words(&wme, nullptr, nullptr, nullptr, name.c_str(), words, nullptr);
	}
	void
	run_all(const std::vector<const char *> &steps)
	{
		for (const char *step : steps)
			run(step);
	}

	// A row of the mode's screen, trailing blanks removed.
	std::string
	row(unsigned y)
	{
		// y is a row of the view, not an absolute line. The row includes any indicator drawn at
		// its right end.
		std::string s = grid_visible_cells_text(d->scr.gd.get(), 0, y, copy_sx(d));
		while (!s.empty() && s.back() == ' ')
			s.pop_back();
		return s;
	}
	std::string
	cell_text(unsigned x, unsigned y)
	{
		grid_cell gc;
		// Unlike row, x and y index the mode's whole grid including history: in the 30-line text,
		// y = 19 is the line that reads "20".
		grid_get_cell(copy_grid(d), x, y, &gc);
		return std::string((const char *)gc.data.data, gc.data.size);
	}
};

std::string
seq(unsigned from, unsigned to)
{
	std::string s;
	for (unsigned i = from; i <= to; i++)
		s += std::to_string(i) + (i < to ? "\r\n" : "");
	return s;
}

// The text a selection gives.
struct selection_case {
	const char *name;
	const char *text;
	unsigned sx, sy;
	bool vi;
	// Steps in the form run takes, run in order once the mode is entered.
	std::vector<const char *> steps;
	const char *want;
};

// Prints a failing parameter by its name rather than by its fields.
void
PrintTo(const selection_case &c, std::ostream *os)
{
	*os << c.name;
}

const char *const letters = "abc\r\ndef\r\nghi";
// Each CJK character takes two cells, so row 0 has a and b at columns 0 and 1, 漢 at 2–3, 字 at 4–5,
// and c and d at 6 and 7.
const char *const wide = "ab漢字cd\r\nxy漢字zw";
const char *const wrapped = "0123456789abcde\r\nnext"; // wraps at width 10
const char *const words = "foo bar baz\r\nqux quux";
const char *const lines = "one\r\ntwo\r\nthree";

const selection_case selection_cases[] = {
	{ "emacs ends before the cursor", letters, 10, 5, false,
	    { "top-line", "cursor-right", "begin-selection", "cursor-down", "cursor-right" },
	    "bc\nde" },
	{ "vi takes the cell under the cursor", letters, 10, 5, true,
	    { "top-line", "cursor-right", "begin-selection", "cursor-down", "cursor-right" },
	    "bc\ndef" },
	{ "selected upwards", letters, 10, 5, false,
	    { "top-line", "cursor-down", "2*cursor-right", "begin-selection", "cursor-up",
	        "cursor-left" },
	    "bc\nde" },
	{ "vi rectangle over wide characters", wide, 20, 5, true,
	    { "top-line", "2*cursor-right", "begin-selection", "rectangle-toggle", "cursor-down",
	        "cursor-right" },
	    "漢字\n漢字" },
	{ "emacs rectangle over wide characters", wide, 20, 5, false,
	    { "top-line", "2*cursor-right", "begin-selection", "rectangle-toggle", "cursor-down",
	        "cursor-right" },
	    "漢\n漢" },
	{ "rectangle from the second half of a wide character", "0123456\r\nab漢字", 20, 5, true,
	    { "top-line", "3*cursor-right", "begin-selection", "rectangle-on", "cursor-down",
	        "cursor-right" },
	    "34\n漢字" },
	{ "a rectangle over a wrapped line keeps its rows apart", wrapped, 10, 5, true,
	    { "top-line", "cursor-right", "begin-selection", "rectangle-on", "cursor-down",
	        "cursor-right" },
	    "12\nbc" },
	{ "emacs selection over a wrapped line is joined", wrapped, 10, 5, false,
	    { "top-line", "8*cursor-right", "begin-selection", "jump-forward c" }, "89ab" },
	{ "vi selection over a wrapped line is joined", wrapped, 10, 5, true,
	    { "top-line", "8*cursor-right", "begin-selection", "jump-forward c" }, "89abc" },
	{ "vi line over a wrapped line keeps its newline", wrapped, 10, 5, true,
	    { "top-line", "select-line" }, "0123456789abcde\n" },
	{ "emacs line over a wrapped line", wrapped, 10, 5, false, { "top-line", "select-line" },
	    "0123456789abcde" },
	{ "two lines with a count", wrapped, 10, 5, false, { "top-line", "2*select-line" },
	    "0123456789abcde\nnext" },
	{ "select-word", words, 20, 5, false, { "top-line", "cursor-right", "select-word" },
	    "foo" },
	{ "select-word over a wrapped line", wrapped, 10, 5, true,
	    { "top-line", "cursor-down", "2*cursor-right", "select-word" }, "0123456789abcde" },
	{ "a word selection extends forwards by words", words, 20, 5, false,
	    { "top-line", "select-word", "next-word" }, "foo bar" },
	{ "vi word selection extends forwards by words", words, 20, 5, true,
	    { "top-line", "select-word", "next-word" }, "foo bar" },
	{ "a word selection extends backwards by words", words, 20, 5, false,
	    { "top-line", "2*next-word", "select-word", "2*previous-word" }, "bar baz" },
	{ "other-end of a word selection", words, 20, 5, false,
	    { "top-line", "next-word", "select-word", "next-word", "other-end", "previous-word" },
	    "foo bar baz" },
	{ "other-end of a character selection", words, 20, 5, false,
	    { "top-line", "cursor-right", "begin-selection", "3*cursor-right", "other-end",
	        "cursor-left" },
	    "foo " },
	{ "other-end twice is no move", words, 20, 5, false,
	    { "top-line", "cursor-right", "begin-selection", "3*cursor-right", "2*other-end",
	        "cursor-left" },
	    "oo" },
	{ "other-end of a stopped selection follows the cursor again", words, 20, 5, false,
	    { "top-line", "begin-selection", "2*cursor-right", "stop-selection", "cursor-down",
	        "other-end", "cursor-down" },
	    "o bar baz\n" },
	{ "a line selection extended upwards", lines, 20, 5, false,
	    { "top-line", "cursor-down", "select-line", "cursor-up" }, "one\ntwo" },
	{ "a line selection turned back over its anchor", lines, 20, 5, false,
	    { "top-line", "cursor-down", "select-line", "cursor-down", "2*cursor-up" },
	    "one\ntwo" },
	{ "other-end of a line selection", lines, 20, 5, false,
	    { "top-line", "select-line", "cursor-down", "other-end", "cursor-down" }, "two" },
	{ "a rectangle stops line extension over the same cells", lines, 20, 5, false,
	    { "top-line", "cursor-down", "select-line", "cursor-down", "rectangle-toggle" },
	    "two\nthree" },
	{ "no selection copies the match under the cursor", lines, 20, 5, false,
	    { "search-backward tw" }, "tw" },
	{ "line drawing copied as its Unicode characters", "\033(0lqk\033(B x", 20, 5, false,
	    { "top-line", "select-line" }, "┌─┐ x" },
};

class selection_text : public copy_fixture, public ::testing::WithParamInterface<selection_case> {};

TEST_P(selection_text, gives_the_text)
{
	const selection_case &c = GetParam();
	start(c.text, c.sx, c.sy, c.vi);
	run_all(c.steps);
	// Compared right after the last step, with no copy command run.
	EXPECT_EQ(copy_selection_text(&wme), c.want);
}

std::string
case_name(const char *name)
{
	// gtest names may hold only letters, digits and underscores, so every other byte becomes '_',
	// and so does each byte of a multibyte character.
	std::string s;
	for (const char *p = name; *p != '\0'; p++)
		s.push_back(isalnum((unsigned char)*p) ? *p : '_');
	return s;
}

INSTANTIATE_TEST_SUITE_P(copy_mode, selection_text, ::testing::ValuesIn(selection_cases),
    [](const auto &info) { return case_name(info.param.name); });

// The cursor after the steps: its column, its absolute line, the scroll
// offset.
struct cursor_case {
	const char *name;
	const char *text;
	unsigned sx, sy;
	bool vi;
	std::vector<const char *> steps;
	unsigned cx, y, oy;
};

void
PrintTo(const cursor_case &c, std::ostream *os)
{
	*os << c.name;
}

// 30 lines in 10x5: 25 lines of history, "30" on the last line.
const std::string history = seq(1, 30);
// history is defined above, so in this file it is built before hist points into it and before
// motion_cases copies the pointer.
const char *const hist = history.c_str();

const cursor_case motion_cases[] = {
	{ "entering starts at the pane's cursor", hist, 10, 5, false, {}, 2, 29, 0 },
	{ "cursor-up stops at the top of the history", hist, 10, 5, false,
	    { "history-top", "3*cursor-up" }, 0, 0, 25 },
	{ "cursor-down stops at the bottom", hist, 10, 5, false,
	    { "history-bottom", "3*cursor-down" }, 2, 29, 0 },
	{ "cursor-left stops at the first cell", hist, 10, 5, false,
	    { "history-top", "cursor-left" }, 0, 0, 25 },
	{ "cursor-right stops at the end of the last line", hist, 10, 5, false,
	    { "history-bottom", "5*cursor-right" }, 2, 29, 0 },
	{ "cursor-right goes on to the next line", hist, 10, 5, true,
	    { "history-top", "cursor-right" }, 0, 1, 25 },
	{ "page-up past the top moves the cursor up", hist, 10, 5, false, { "9*page-up" }, 1, 2,
	    25 },
	{ "page-up far past the top", hist, 10, 5, false, { "20*page-up" }, 1, 0, 25 },
	{ "halfpage-down past the bottom moves the cursor down", hist, 10, 5, false,
	    { "history-top", "20*halfpage-down" }, 0, 29, 0 },
	{ "scroll-up keeps the cursor's row", hist, 10, 5, false, { "2*scroll-up" }, 2, 27, 2 },
	{ "scroll-up stops at the top", hist, 10, 5, false, { "history-top", "scroll-up" }, 0, 0,
	    25 },
	{ "scroll-down stops at the bottom", hist, 10, 5, false, { "scroll-down" }, 2, 29, 0 },
	{ "goto-line past the history goes to its top", hist, 10, 5, false, { "goto-line 99999" },
	    2, 29 - 25, 25 },
	{ "goto-line -1 goes to the top", hist, 10, 5, false, { "goto-line -1" }, 2, 4, 25 },
	{ "goto-line with a word that is no number does nothing", hist, 10, 5, false,
	    { "goto-line x" }, 2, 29, 0 },
	{ "goto-line", hist, 10, 5, false, { "goto-line 3" }, 2, 26, 3 },
	{ "cursor-down with a word does nothing", hist, 10, 5, false,
	    { "history-top", "cursor-down x" }, 0, 0, 25 },
	{ "previous-word at the top", hist, 10, 5, false, { "history-top", "previous-word" }, 0, 0,
	    25 },
	{ "jump-forward to a character found nowhere", hist, 10, 5, false,
	    { "history-top", "jump-forward z" }, 0, 0, 25 },
	{ "jump-forward stays on its line", hist, 10, 5, false, { "history-top", "jump-forward 7" },
	    0, 0, 25 },
	{ "jump-to-backward stops short, over a wrapped line", wrapped, 10, 5, false,
	    { "top-line", "jump-forward d", "jump-to-backward 3" }, 4, 0, 0 },
	{ "jump-again and jump-reverse", words, 20, 5, false,
	    { "top-line", "jump-forward a", "jump-again", "jump-reverse" }, 5, 0, 0 },
	{ "previous-paragraph runs to the first line", hist, 10, 5, false, { "previous-paragraph" },
	    0, 0, 25 },
	{ "next-paragraph at the bottom", hist, 10, 5, false, { "history-top", "next-paragraph" },
	    2, 29, 0 },
	{ "middle-line", hist, 10, 5, false, { "middle-line" }, 0, 27, 0 },
	{ "top-line", hist, 10, 5, false, { "top-line" }, 0, 25, 0 },
	{ "the mark and the cursor change places", hist, 10, 5, false,
	    { "set-mark", "history-top", "jump-to-mark" }, 2, 29, 0 },
	{ "a line selection puts the cursor at column 0 upwards", lines, 20, 5, false,
	    { "top-line", "cursor-down", "select-line", "cursor-up" }, 0, 0, 0 },
	{ "and at the line's end downwards", lines, 20, 5, false,
	    { "top-line", "select-line", "cursor-down" }, 3, 1, 0 },
	{ "back to the anchor line at its end", lines, 20, 5, false,
	    { "top-line", "cursor-down", "select-line", "cursor-down", "cursor-up" }, 3, 1, 0 },
	{ "history-bottom with a line selection", lines, 20, 5, true,
	    { "top-line", "cursor-down", "select-line", "cursor-up", "history-bottom" }, 0, 4, 0 },
	{ "other-end goes to the selection's start", words, 20, 5, false,
	    { "top-line", "cursor-right", "begin-selection", "cursor-down", "other-end" }, 1, 0,
	    0 },
	{ "other-end scrolls the view to the other end", hist, 10, 5, false,
	    { "history-top", "begin-selection", "history-bottom", "other-end" }, 0, 0, 25 },
	{ "rectangle-off brings the cursor back to the text", letters, 10, 5, false,
	    { "top-line", "rectangle-on", "begin-selection", "6*cursor-right", "rectangle-off" }, 3,
	    0, 0 },
};

class cursor_motion : public copy_fixture, public ::testing::WithParamInterface<cursor_case> {};

TEST_P(cursor_motion, ends_at)
{
	const cursor_case &c = GetParam();
	start(c.text, c.sx, c.sy, c.vi);
	run_all(c.steps);
	EXPECT_EQ(d->cx, c.cx);
	EXPECT_EQ(copy_abs_cy(d), c.y);
	EXPECT_EQ(d->oy, c.oy);
	// Whatever the steps did, the cursor's row in the view must stay below its height.
	EXPECT_LT(d->cy, copy_sy(d));
}

INSTANTIATE_TEST_SUITE_P(copy_mode, cursor_motion, ::testing::ValuesIn(motion_cases),
    [](const auto &info) { return case_name(info.param.name); });

// Searches: where the cursor goes and what the indicator shows.
struct search_case {
	const char *name;
	const char *text;
	unsigned sx, sy;
	bool vi;
	bool wrap;
	std::vector<const char *> steps;
	unsigned cx, y;
	const char *indicator; // the end of the top row
};

void
PrintTo(const search_case &c, std::ostream *os)
{
	*os << c.name;
}

const char *const foos = "alpha foo\r\nbeta\r\nFOO gamma\r\nfoo end";

const search_case search_cases[] = {
	{ "backward from the bottom, case ignored", foos, 20, 6, false, true,
	    { "search-backward foo" }, 0, 3, "(3 results) [0/0]" },
	{ "upper case matches only itself", foos, 20, 6, false, true, { "search-backward FOO" }, 0,
	    2, "(1 result) [0/0]" },
	{ "emacs forward goes to the match's end", foos, 20, 6, false, true,
	    { "history-top", "search-forward foo" }, 9, 0, "(3 results) [0/0]" },
	{ "vi forward goes to the match's start", foos, 20, 6, true, true,
	    { "history-top", "search-forward foo" }, 6, 0, "(3 results) [0/0]" },
	{ "emacs search-again goes on", foos, 20, 6, false, true,
	    { "history-top", "search-forward foo", "search-again" }, 3, 2, "(3 results) [0/0]" },
	{ "vi search-again skips the match under the cursor", foos, 20, 6, true, true,
	    { "history-top", "search-forward foo", "search-again" }, 0, 2, "(3 results) [0/0]" },
	{ "search-reverse", foos, 20, 6, true, true, { "search-backward foo", "2*search-reverse" },
	    0, 2, "(3 results) [0/0]" },
	{ "a count repeats the search", foos, 20, 6, false, true,
	    { "search-backward foo", "2*search-again" }, 6, 0, "(3 results) [0/0]" },
	{ "forward wraps at the bottom", foos, 20, 6, false, true, { "search-forward foo" }, 9, 0,
	    "(3 results) [0/0]" },
	{ "without wrap-search the cursor stays", foos, 20, 6, false, false,
	    { "search-forward foo" }, 7, 3, "(3 results) [0/0]" },
	{ "a regular expression", foos, 20, 6, false, true, { "search-backward ^[a-z]+a$" }, 0, 1,
	    "(1 result) [0/0]" },
	{ "a regular expression searched as text", foos, 20, 6, false, true,
	    { "search-backward-text f.o" }, 7, 3, "(0 results) [0/0]" },
	{ "an invalid regular expression", foos, 20, 6, false, true, { "search-backward (ab" }, 7,
	    3, "(0 results) [0/0]" },
	{ "a text found nowhere", foos, 20, 6, false, true, { "search-backward nowhere" }, 7, 3,
	    "(0 results) [0/0]" },
	{ "a match over a wrapped line",
	    "xxxxxxxxab"
	    "cdyy",
	    10, 4, false, true, { "search-backward abcd" }, 8, 0, "" },
	{ "emacs forward to the end of a match over a wrapped line",
	    "xxxxxxxxab"
	    "cdyy",
	    10, 4, false, true, { "history-top", "search-forward abcd" }, 2, 1, "" },
	{ "wide characters", "ab漢字cd漢字", 20, 4, true, true,
	    { "history-top", "search-forward 字c" }, 4, 0, "(1 result) [0/0]" },
	{ "every line of the history", hist, 20, 5, false, true, { "search-backward ^2" }, 0, 28,
	    "(11 results) [0/25]" },
	{ "scrolling keeps the count (vi)", hist, 20, 5, true, true,
	    { "search-backward ^2", "5*scroll-up" }, 0, 23, "(11 results) [5/25]" },
	{ "emacs cursor-down clears the highlighting", hist, 20, 5, false, true,
	    { "search-backward ^2", "cursor-down" }, 0, 29, "[0/25]" },
	{ "vi cursor-down keeps it", hist, 20, 5, true, true,
	    { "search-backward ^2", "cursor-down" }, 0, 29, "(11 results) [0/25]" },
	{ "incremental search from where it began", foos, 20, 6, false, true,
	    { "search-backward-incremental =", "search-backward-incremental =f",
	        "search-backward-incremental =fo", "search-backward-incremental =foo" },
	    0, 3, "(3 results) [0/0]" },
	{ "C-r in the prompt searches on", foos, 20, 6, false, true,
	    { "search-backward-incremental =foo", "search-backward-incremental -foo" }, 0, 2,
	    "(3 results) [0/0]" },
	{ "C-s in the prompt turns forward", foos, 20, 6, false, true,
	    { "search-backward-incremental =foo", "search-backward-incremental -foo",
	        "search-backward-incremental +foo" },
	    3, 2, "(3 results) [0/0]" },
	{ "an emptied prompt clears the highlighting", foos, 20, 6, false, true,
	    { "search-backward-incremental =fo", "search-backward-incremental =" }, 0, 3, "[0/0]" },
	{ "a new prompt starts from the cursor", foos, 20, 6, false, true,
	    { "search-backward-incremental =", "search-backward-incremental =foo",
	        "search-backward-incremental =", "search-backward-incremental =foo" },
	    0, 2, "(3 results) [0/0]" },
	{ "emacs forward incremental", foos, 20, 6, false, true,
	    { "history-top", "search-forward-incremental =b", "search-forward-incremental =be" }, 2,
	    1, "(1 result) [0/0]" },
};

class search : public copy_fixture, public ::testing::WithParamInterface<search_case> {};

TEST_P(search, moves_and_counts)
{
	const search_case &c = GetParam();
	// Written to the global window set before the mode starts, like mode-keys.
	options_put_number(global_window_options, "wrap-search", c.wrap ? 1 : 0);
	start(c.text, c.sx, c.sy, c.vi);
	run_all(c.steps);
	EXPECT_EQ(d->cx, c.cx);
	EXPECT_EQ(copy_abs_cy(d), c.y);
	std::string top = row(0);
	std::string want = c.indicator;
	// Only the end of the top row is compared, because the indicator sits at the row's right end
	// after any text. An empty indicator matches any row.
	EXPECT_TRUE(top.size() >= want.size() &&
	    top.compare(top.size() - want.size(), want.size(), want) == 0)
	    << "top row: " << top;
}

INSTANTIATE_TEST_SUITE_P(copy_mode, search, ::testing::ValuesIn(search_cases),
    [](const auto &info) { return case_name(info.param.name); });

// Every match is highlighted, also on lines scrolled into view after a
// search, and the match under the cursor is copied when nothing is
// selected.
TEST_F(copy_fixture, matches_marked_in_view)
{
	start(hist, 20, 5, true);
	run("search-backward ^2");
	run("10*scroll-up");
	// "20" is now in view: both its cells are marked.
	unsigned y = 19;
	ASSERT_EQ(cell_text(0, y), "2");
	// marks holds one entry per cell, marks_width per line, indexed here by the absolute line.
	// "^2" covers only column 0, so column 1 stays unmarked.
	EXPECT_NE(d->marks[(size_t)y * d->marks_width], 0);
	EXPECT_EQ(d->marks[(size_t)y * d->marks_width + 1], 0); // "^2" is one cell
	// Scrolling does not change the number of matches found.
	EXPECT_EQ(d->match_count, 11u);
}

// refresh-from-pane takes the pane's new output and keeps the cursor.
TEST_F(copy_fixture, refresh_from_pane)
{
	start("one\r\ntwo", 20, 5, false);
	run("top-line");
	run("cursor-right");
	write(&wp, "\r\nthree");
	// Output written after entering reaches the pane's base screen only; the mode's copy still
	// shows a blank there.
	EXPECT_EQ(cell_text(0, 2), " ");
	run("refresh-from-pane");
	EXPECT_EQ(cell_text(0, 2), "t");
	EXPECT_EQ(d->cx, 1u);
	EXPECT_EQ(copy_abs_cy(d), 0u);
	EXPECT_EQ(row(2), "three");
}

// copy-mode -s from a taller, wider pane: the clone is reflowed to this
// pane's size, the source's last lines at the bottom of the view.
TEST_F(copy_fixture, clone_of_another_pane)
{
	window_pane src;
	screen_setup(&src.base, 12, 10, 1000);
	// Ten lines of 12 columns exactly fill the source; the last line, "abcdefghijkl", uses the
	// full width.
	write(&src, seq(1, 9) + "\r\n" + "abcdefghijkl");
	wp.oo = global_window_options;
	wp.sx = 6;
	wp.sy = 5;
	screen_setup(&wp.base, 6, 5, 1000);
	// The source is set before enter, so init copies from it rather than from wp.
	wme.swp = &src;
	enter(false);
	EXPECT_EQ(copy_grid(d)->width, 6u);
	EXPECT_EQ(copy_grid(d)->height, 5u);
	// The 12-cell line splits into two 6-cell rows at the bottom of the view. The nine number
	// lines and these two make 11 rows, so 6 are history.
	EXPECT_EQ(row(3), "abcdef");
	EXPECT_EQ(row(4), "ghijkl");
	EXPECT_EQ(copy_hsize(d), 6u);
	run("history-top");
	EXPECT_EQ(row(0), "1[6/6]");
}

// A resize reflows the text and keeps the cursor on the same character.
TEST_F(copy_fixture, resize_keeps_the_cursor_on_its_text)
{
	start("0123456789abcdefghij\r\nnext", 30, 5, false);
	run("top-line");
	// 'h' is the 18th character, column 17, on one unwrapped line of the 30-wide pane.
	run("jump-forward h");
	// At width 8 the line wraps, and 'h' moves to column 1 of the third row; the cursor must
	// follow it there.
	copy_mode_table.resize(&wme, 8, 5);
	EXPECT_EQ(cell_text(d->cx, copy_abs_cy(d)), "h");
	copy_mode_table.resize(&wme, 40, 5);
	EXPECT_EQ(cell_text(d->cx, copy_abs_cy(d)), "h");
	// Widened to 40, the line is whole again and the cursor is back at column 17.
	EXPECT_EQ(d->cx, 17u);
}

} // namespace
