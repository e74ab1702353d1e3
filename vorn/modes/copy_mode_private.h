// The record of one pane's copy or view mode and the helpers its files
// share (drawing, motions, selection, search, the command table).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "emulation/screen.h"

struct args;
struct client;
struct mouse_report;
struct session;
struct window_mode_entry;
struct window_pane;
struct winlink;

enum copy_sel_mode {
	COPY_SEL_CHAR,
	COPY_SEL_WORD,
	COPY_SEL_LINE
};
enum copy_jump {
	COPY_JUMP_NONE,
	COPY_JUMP_FORWARD,
	COPY_JUMP_BACKWARD,
	COPY_JUMP_TO_FORWARD,
	COPY_JUMP_TO_BACKWARD
};
enum copy_search_dir {
	COPY_SEARCH_NONE,
	COPY_SEARCH_UP,
	COPY_SEARCH_DOWN
};

// Owned by the mode entry (data), freed with it. Coordinates: the cursor is
// relative to the view (cy 0 is the top row shown); selection ends and the
// mark are absolute lines of the backing grid.
struct copy_mode_data {
	std::unique_ptr<screen> backing; // the pane's screen cloned, or view mode's output
	screen scr; // what is drawn, pane-sized
	bool view = false; // view mode: read-only output
	bool view_written = false; // view mode: a line has been added
	uint32_t source_id = 0; // the pane whose screen was cloned (copy-mode -s)
	bool vi = false; // key set at entry
	unsigned oy = 0; // lines scrolled up from the bottom
	unsigned cx = 0, cy = 0; // cursor in the view
	unsigned lastcx = 0; // column wanted by up/down motions
	bool lastsx = false; // the cursor was at the end of its line

	bool has_sel = false;
	bool sel_moving = false; // the end follows the cursor
	copy_sel_mode sel_mode = COPY_SEL_CHAR;
	bool rectangle = false;
	unsigned selx = 0, sely = 0; // the anchor
	unsigned endx = 0, endy = 0; // the other end when not moving
	// Word and line selection: the anchor unit (word or logical line) runs
	// from selx, sely to anchor_ex, anchor_ey (exclusive in x); the moving
	// end extends by whole words (separators in word_sep) or lines.
	unsigned anchor_ex = 0, anchor_ey = 0;
	std::string word_sep;
	bool line_up = false; // a line selection extends upwards

	bool mark_shown = false;
	unsigned mx = 0, my = 0;

	copy_jump jump = COPY_JUMP_NONE;
	std::string jump_char;

	copy_search_dir search_dir = COPY_SEARCH_NONE;
	std::string search_text;
	bool search_regex = false;
	std::vector<uint8_t> marks; // match number per cell of the backing grid, row-major
	unsigned marks_width = 0;
	unsigned match_count = 0;
	bool match_more = false;
	bool timed_out = false;
	bool marks_shown = false;
	// Incremental search: where the cursor was when it began, so that a
	// changed text searches again from there.
	bool search_origin_set = false;
	unsigned search_ox = 0, search_oy = 0; // absolute position
	unsigned search_ooy = 0; // scroll offset

	bool hide_position = false;
	bool scroll_exit = false; // leave when scrolling reaches the bottom
	event_ptr drag_timer;
	int drag_dir = 0; // -1 up, 1 down while dragging past an edge
};

copy_mode_data *copy_data(window_mode_entry *wme);
grid *copy_grid(copy_mode_data *d);
unsigned copy_hsize(copy_mode_data *d);
unsigned copy_sx(copy_mode_data *d);
unsigned copy_sy(copy_mode_data *d);
// Absolute line of the cursor.
unsigned copy_abs_cy(copy_mode_data *d);
void copy_redraw(window_mode_entry *wme);
// Clones the source pane's screen again, keeping the view and the cursor.
void copy_refresh_from_pane(window_mode_entry *wme);
// The session's word-separators (the global value without a session).
std::string copy_word_separators(session *s);

// Motions (copy_mode_motion.cpp).
void copy_set_cursor_abs(window_mode_entry *wme, unsigned x, unsigned y);
void copy_cursor_up(window_mode_entry *wme, bool scroll_only);
void copy_cursor_down(window_mode_entry *wme, bool scroll_only);
void copy_cursor_left(window_mode_entry *wme);
void copy_cursor_right(window_mode_entry *wme);
void copy_start_of_line(window_mode_entry *wme);
void copy_end_of_line(window_mode_entry *wme);
void copy_back_to_indentation(window_mode_entry *wme);
// Scrolls by n lines (up when n < 0 ... positive means towards the top).
void copy_scroll_up(window_mode_entry *wme, unsigned n);
void copy_scroll_down(window_mode_entry *wme, unsigned n);
void copy_page_up(window_mode_entry *wme, bool half);
// Returns true when the view reached the bottom.
bool copy_page_down(window_mode_entry *wme, bool half);
void copy_word_motion(window_mode_entry *wme, int kind, const char *separators);
bool copy_jump_run(window_mode_entry *wme, copy_jump kind, const std::string &ch);
void copy_paragraph(window_mode_entry *wme, bool up);
void copy_matching_bracket(window_mode_entry *wme, bool next);
unsigned copy_line_length(copy_mode_data *d, unsigned py);
enum {
	COPY_WORD_NEXT,
	COPY_WORD_END,
	COPY_WORD_PREV
};

// Selection (copy_mode_select.cpp).
void copy_begin_selection(window_mode_entry *wme);
void copy_clear_selection(window_mode_entry *wme);
void copy_select_line(window_mode_entry *wme, unsigned count);
void copy_select_word(window_mode_entry *wme, session *s);
void copy_other_end(window_mode_entry *wme);
// After the cursor moved up or down from line from_y: a line selection
// being extended puts the cursor at the end of its line when extending
// downwards, at the start when upwards; a move off the anchor line turns
// it the move's way.
void copy_line_selection_follow(window_mode_entry *wme, unsigned from_y, bool up);
// Word or line extension stops: the selection becomes a character
// selection over the same cells.
void copy_selection_to_char(window_mode_entry *wme);
// Ordered selection bounds in absolute coordinates, end exclusive in x;
// false without a selection.
bool copy_selection_bounds(
    copy_mode_data *d, unsigned *sx, unsigned *sy, unsigned *ex, unsigned *ey);
// The cells a selection covers, worked out once for drawing.
struct copy_sel_range {
	bool present = false;
	bool rectangle = false;
	unsigned sx = 0, sy = 0, ex = 0, ey = 0; // as copy_selection_bounds
};
copy_sel_range copy_selection_range(copy_mode_data *d);
bool copy_range_has(const copy_sel_range *r, unsigned px, unsigned py);
std::string copy_selection_text(window_mode_entry *wme);
void copy_to_buffer(
    window_mode_entry *wme, session *s, const char *prefix, std::string text, bool append);
void copy_pipe_text(
    window_mode_entry *wme, session *s, const char *command, const std::string &text);

// Search (copy_mode_search.cpp).
// Searches from the cursor, marks every match and moves the cursor to the
// one found; false when nothing matched.
bool copy_search(window_mode_entry *wme, bool down, bool regex);
// Marks the matches of the last search on the visible lines again (after
// the view moved or the grid changed), the count left as it is.
void copy_search_mark_visible(window_mode_entry *wme);
void copy_search_clear(window_mode_entry *wme);
std::string copy_search_match_text(window_mode_entry *wme);
bool copy_search_ignore_case(const std::string &text);

// Commands (copy_mode_commands.cpp).
bool copy_mode_has_command(const char *name);
void copy_mode_command(
    window_mode_entry *wme, client *c, session *s, winlink *wl, args *a, mouse_report *m);
// Runs a command by name with its words (what send-keys -X gives).
void copy_mode_run_words(window_mode_entry *wme, client *c, session *s, winlink *wl,
    const char *name, const std::vector<const char *> &words, mouse_report *m);
void copy_mode_key(
    window_mode_entry *wme, client *c, session *s, winlink *wl, uint64_t key, mouse_report *m);
