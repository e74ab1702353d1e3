// The screen writer: every change to a screen goes through it. It changes
// the grid and the screen state and, when a sink is attached (a pane that
// clients can see, or a popup), describes each change as a terminal
// command. Plain ASCII output is collected per line into runs, and line
// feeds at the bottom of the scroll region are counted, so bulk output
// reaches the terminals as few commands. A writer context lives on its
// caller's stack for one batch of writes (start, operations, stop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulation/grid_cell.h"

struct grid_pen;

struct screen;
struct pane_palette;

// The terminal commands a writer emits.
enum tty_command_kind {
	TTY_INSERT_CHARS,
	TTY_DELETE_CHARS,
	TTY_ERASE_CHARS,
	TTY_INSERT_LINES,
	TTY_DELETE_LINES,
	TTY_ERASE_LINE,
	TTY_ERASE_LINE_END,
	TTY_ERASE_LINE_START,
	TTY_REVERSE_INDEX,
	TTY_LINE_FEED,
	TTY_SCROLL_UP,
	TTY_SCROLL_DOWN,
	TTY_ERASE_SCREEN_END,
	TTY_ERASE_SCREEN_START,
	TTY_ERASE_SCREEN,
	TTY_FILL_TEST,
	TTY_CELL,
	TTY_CELLS,
	TTY_CLIPBOARD,
	TTY_RAW,
	TTY_SYNC_BEGIN,
	TTY_COMMAND_COUNT,
};

const char *tty_command_name(tty_command_kind kind);

// The context of one terminal command. Built on the writer's stack and
// valid only during the call that delivers it.
struct tty_command {
	screen *s = nullptr;
	unsigned width = 0, height = 0; // screen size

	unsigned cursor_col = 0, cursor_row = 0; // cursor when the change was made
	unsigned saved_top = 0, saved_bottom = 0; // scroll region

	grid_cell defaults; // the pane's default colours
	const pane_palette *palette = nullptr;

	unsigned count = 0; // lines, characters, or the sync argument
	int bg = 8; // background of cleared cells
	const grid_cell *cell = nullptr; // the cell(s) to draw
	bool wrapped = false; // a cells command continues a wrapped line
	const char *payload = nullptr; // text of a cells command, clipboard or raw data
	size_t payload_len = 0;
	// Clipboard: the selections to set (OSC 52 letters); null for the
	// clipboard ("c").
	const char *selection = nullptr;

	// Filled in by the terminal layer for each client.
	unsigned x_offset = 0, y_offset = 0;
	unsigned raw_x_offset = 0, raw_y_offset = 0;
	bool larger = false;
	unsigned win_x = 0, win_y = 0, win_width = 0, win_height = 0;
	void *client_arg = nullptr;
};

enum screen_write_option {
	SCREEN_WRITE_SCROLL_ON_CLEAR,
	SCREEN_WRITE_ALTERNATE_SCREEN,
};

// What the writer's owner provides; any member may be null.
struct screen_write_ops {
	// Fills in the defaults and palette of a new command context.
	void (*init)(void *arg, tty_command *ctx);
	// Delivers one command to the terminals.
	void (*command)(void *arg, tty_command_kind kind, tty_command *ctx);
	// Marks the whole pane for redraw.
	void (*redraw)(void *arg);
	// Reads a pane option (absent: the option's default, on).
	bool (*option)(void *arg, screen_write_option option);
	// The cursor moved (clients may need to re-centre on it).
	void (*cursor_moved)(void *arg);
};

enum screen_write_item_type {
	SCREEN_WRITE_TEXT, // one-byte characters, kept in the line's collection
	SCREEN_WRITE_CLEAR,
	// Text with characters of more than one byte (and one-byte ones beside
	// them), already in the grid and read from it when the line is flushed:
	// whatever changes the grid under a collected line first flushes it or
	// trims its items.
	SCREEN_WRITE_GRID,
};

// A change collected on one line: a run of text or a clear.
struct screen_write_item {
	unsigned x = 0;
	bool wrapped = false;
	screen_write_item_type type = SCREEN_WRITE_TEXT;
	unsigned used = 0;
	int bg = 8;
	grid_cell cell;
};

// The collection for one visible line: the characters of text runs at
// their columns, and the items in increasing, non-overlapping order.
struct screen_write_line {
	std::unique_ptr<char[]> data;
	std::vector<screen_write_item> items;
};

enum : int {
	SCREEN_WRITE_SYNC = 0x1,
	SCREEN_WRITE_ZWJ = 0x2,
};

struct screen_writer {
	const screen_write_ops *ops = nullptr;
	void *arg = nullptr;
	bool pane = false; // writing for a pane (options apply)

	screen *s = nullptr;
	int flags = 0;
	screen_write_item item; // the run being collected
	unsigned scrolled = 0; // lines scrolled since the last flush
	int bg = 8; // background of those lines
	// Lines whose lists may hold items: first to last, none when first
	// is above last.
	unsigned collected_first = 1, collected_last = 0;
};

// Whether commands go anywhere.
inline bool
screen_write_has_sink(const screen_writer *ctx)
{
	return ctx->ops != nullptr && ctx->ops->command != nullptr;
}

void screen_write_start(screen_writer *ctx, screen *s);
void screen_write_start_pane(screen_writer *ctx, screen *s, const screen_write_ops *ops, void *arg);
void screen_write_start_callback(
    screen_writer *ctx, screen *s, const screen_write_ops *ops, void *arg);
void screen_write_stop(screen_writer *ctx);
void screen_write_alloc_lines(screen *s);
void screen_write_free_lines(screen *s);

// Cursor.
void screen_write_move_up(screen_writer *ctx, unsigned n);
void screen_write_move_down(screen_writer *ctx, unsigned n);
void screen_write_move_right(screen_writer *ctx, unsigned n);
void screen_write_move_left(screen_writer *ctx, unsigned n);
void screen_write_cursormove(screen_writer *ctx, int px, int py, bool origin);
void screen_write_return(screen_writer *ctx);
void screen_write_step_back(screen_writer *ctx);
void screen_write_linefeed(screen_writer *ctx, bool wrapped, int bg);
void screen_write_reverseindex(screen_writer *ctx, int bg);
void screen_write_scrollregion(screen_writer *ctx, unsigned top, unsigned bottom);

// Modes.
void screen_write_mode_set(screen_writer *ctx, int mode);
void screen_write_mode_clear(screen_writer *ctx, int mode);

// Editing.
void screen_write_insertcharacter(screen_writer *ctx, unsigned n, int bg);
void screen_write_deletecharacter(screen_writer *ctx, unsigned n, int bg);
void screen_write_clearcharacter(screen_writer *ctx, unsigned n, int bg);
void screen_write_insertline(screen_writer *ctx, unsigned n, int bg);
void screen_write_deleteline(screen_writer *ctx, unsigned n, int bg);
void screen_write_erase_line(screen_writer *ctx, int bg);
void screen_write_erase_line_end(screen_writer *ctx, int bg);
void screen_write_erase_line_start(screen_writer *ctx, int bg);
void screen_write_clearendofscreen(screen_writer *ctx, int bg);
void screen_write_clearstartofscreen(screen_writer *ctx, int bg);
void screen_write_erase_screen(screen_writer *ctx, int bg);
void screen_write_erase_history(screen_writer *ctx);
void screen_write_scrollup(screen_writer *ctx, unsigned n, int bg);
void screen_write_scrolldown(screen_writer *ctx, unsigned n, int bg);
void screen_write_fill_test(screen_writer *ctx);
void screen_write_full_reset(screen_writer *ctx);
void screen_write_fullredraw(screen_writer *ctx);

// Characters.
void screen_write_collect_add(screen_writer *ctx, const grid_cell *gc);
// Adds a run of printable ASCII bytes sharing the attributes of gc.
void screen_write_collect_string(screen_writer *ctx, const grid_cell *gc, const char *p, size_t n);
void screen_write_collect_end(screen_writer *ctx);
void screen_write_collect_flush(screen_writer *ctx, bool only_scroll, const char *from);
void screen_write_cell(screen_writer *ctx, const grid_cell *gc);
// Whether printable text may go straight to the grid: no commands are
// wanted and nobody follows the cursor, wrapping is on, insert mode off,
// nothing selected, no joiner pending and no run being collected.
bool screen_write_text_direct(const screen_writer *ctx);
// Writes printable text straight to the grid, when screen_write_text_direct
// allows it: one-byte characters with the pen's ascii look, complete UTF-8
// characters one or two columns wide with its glyph look (which must not be
// selected). Returns the bytes written; it stops at anything else
// (controls, incomplete or invalid UTF-8, zero-width characters), which the
// caller writes the general way.
size_t screen_write_text(screen_writer *ctx, const grid_pen *pen, const char *p, size_t n);
void screen_write_put_char(screen_writer *ctx, const grid_cell *gc, unsigned char ch);

// Pass-through to the outer terminals.
// Sets the selections named by the OSC 52 letters (null: the clipboard)
// of the outer terminals to the data.
void screen_write_send_clipboard(
    screen_writer *ctx, const char *selection, const char *data, size_t len);
void screen_write_send_raw(screen_writer *ctx, const char *data, size_t len);

// Alternate screen.
void screen_write_alternateon(screen_writer *ctx, grid_cell *gc, bool cursor);
void screen_write_alternateoff(screen_writer *ctx, grid_cell *gc, bool cursor);

// Drawing for menus, modes and popups.
void screen_write_print(screen_writer *ctx, const grid_cell *gc, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void screen_write_print_limited(screen_writer *ctx, int maxlen, const grid_cell *gc,
    const char *fmt, ...) __attribute__((format(printf, 4, 5)));
unsigned screen_write_text_width(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Word-wraps text into lines of at most width columns from column
// cursor_x, for at most lines lines; returns whether text was left over.
bool screen_write_wrapped_text(screen_writer *ctx, unsigned cursor_x, unsigned width,
    unsigned lines, bool more, const grid_cell *gc, const char *fmt, ...)
    __attribute__((format(printf, 7, 8)));
void screen_write_line_across(screen_writer *ctx, unsigned nx, bool left, bool right);
void screen_write_line_down(screen_writer *ctx, unsigned ny, bool top, bool bottom);
// A box of single lines; the title (plain text) from column 2.
void screen_write_frame(
    screen_writer *ctx, unsigned nx, unsigned ny, const grid_cell *gc, const char *title);
void screen_write_miniature(screen_writer *ctx, screen *src, unsigned nx, unsigned ny);
void screen_write_copy_cells(
    screen_writer *ctx, screen *src, unsigned px, unsigned py, unsigned nx, unsigned ny);
