// The server's model of one client's terminal: opening and closing it (raw
// mode, start and stop sequences), the output buffer with its back-off when
// the terminal cannot keep up, and the drawing primitives, which remember
// the cursor, scroll region, margins, attributes and modes so that only
// changes are sent, with the cheapest sequence the terminal knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

#include "base/unique_fd.h"
#include "emulation/grid_cell.h"
#include "terminal/tty_term.h"

struct event_base;
struct pane_palette;
struct screen;
struct client_tty;

// tty flags.
constexpr int TF_HIDE_CURSOR = 0x1;
constexpr int TF_FROZEN = 0x2;
constexpr int TF_TIMER_ON = 0x4;
constexpr int TF_WRITE_WAIT = 0x8;
constexpr int TF_RUNNING = 0x10;
constexpr int TF_OPEN = 0x20;
constexpr int TF_CLIPBOARD_ASKED = 0x40;
constexpr int TF_BLOCKED = 0x80;
constexpr int TF_GOT_DA = 0x100;
constexpr int TF_GOT_XDA = 0x200;
constexpr int TF_SYNC = 0x400;
constexpr int TF_KEYBOARD_PUSHED = 0x800; // keyboard protocol flags pushed, to pop on leaving
constexpr int TF_JOINS_CLUSTERS = 0x1000; // reported mode 2027 (grapheme clusters) set
// The terminal's modes are not known (forgotten): the next tty_apply_mode
// sends each of them as the screen wants it.
constexpr int TF_MODES_UNKNOWN = 0x2000;

// client_tty::cursor_style when the terminal's cursor style is not known.
constexpr int TTY_CURSOR_STYLE_UNKNOWN = -1;

constexpr unsigned TTY_UNKNOWN = 0xffffffffu;

// Where the terminal's bytes go and what the owner is told. Each member may
// be null: write then uses write(2) on the descriptor, the others do nothing.
struct tty_io_ops {
	// Writes up to size bytes; the count written, or -1 with errno.
	ssize_t (*write)(client_tty *tty, const void *data, size_t size);
	// The whole client must be redrawn (output was dropped).
	void (*redraw)(client_tty *tty);
	// Bytes read from the terminal (keys, mouse, replies). Without it the
	// terminal is not read.
	void (*input)(client_tty *tty, const char *data, size_t size);
};

// One per client, owned by the client's record; term is owned here.
struct client_tty {
	void *client = nullptr; // the owner, for the ops
	const tty_io_ops *ops = nullptr;
	event_base *base = nullptr; // null: no events (the owner drives writes)
	int fd = -1; // the client's terminal (not owned)
	std::string name; // for log lines
	bool utf8 = false; // the client declared UTF-8 support

	unsigned width = 80, height = 24;
	unsigned x_pixels = 0, y_pixels = 0;
	unsigned cursor_x = TTY_UNKNOWN, cursor_y = TTY_UNKNOWN;
	int cursor_style = 0;
	int cursor_colour = -1;

	bool offset_flag = false;
	unsigned offset_x = 0, offset_y = 0, offset_w = 0, offset_h = 0;

	int mode = 0;
	unsigned region_top = TTY_UNKNOWN, region_bottom = TTY_UNKNOWN;
	unsigned margin_left = TTY_UNKNOWN, margin_right = TTY_UNKNOWN;

	// Output buffer: bytes from out_start on are still to be written.
	std::string out;
	size_t out_start = 0;
	// The owner writes what is pending at the end of each pass of its loop
	// (and arms the write event when the terminal has no room), so adding
	// output does not arm it.
	bool owner_flushes = false;
	event_ptr read_event;
	event_ptr write_event;
	event_ptr backoff_timer;
	event_ptr start_timer;
	event_ptr clipboard_timer;
	std::vector<unsigned> clipboard_panes; // ids of panes waiting for the answer
	size_t discarded = 0; // dropped since the last back-off tick
	uint64_t written_total = 0; // bytes queued for the terminal
	uint64_t discarded_total = 0;
	size_t redraw_wait = 0; // bytes of a redraw the client still waits for

	struct termios saved_termios {};
	bool have_termios = false;

	grid_cell cell; // attributes in effect on the terminal
	grid_cell last_drawn; // the last cell passed to tty_apply_cell_style
	int flags = 0;

	tty_description *term = nullptr;
	int features = 0; // the client's feature set
};

// Lifecycle.
bool tty_setup(client_tty *tty, int fd, std::string *cause);
bool tty_connect(
    client_tty *tty, const char *name, const std::vector<std::string> &caps, std::string *cause);
void tty_enter(client_tty *tty);
void tty_leave(client_tty *tty);
void tty_disconnect(client_tty *tty);
void tty_release(client_tty *tty);
// Releases and deletes a record made with new (the deleter of a client's
// terminal).
void tty_destroy(client_tty *tty);
void tty_resize(client_tty *tty);
void tty_store_size(
    client_tty *tty, unsigned width, unsigned height, unsigned x_pixels, unsigned y_pixels);
void tty_forget_state(client_tty *tty);
void tty_refresh_features(client_tty *tty);
void tty_query_terminal(client_tty *tty);
// Asks the terminal for extended keys as the "extended-keys" option says.
void tty_start_extended_keys(client_tty *tty);
void tty_start_timer_fired(client_tty *tty);
void tty_open_log();

// Output.
void tty_out_bytes(client_tty *tty, const void *data, size_t size);
void tty_out_string(client_tty *tty, std::string_view s);
void tty_out_char(client_tty *tty, unsigned char ch);
void tty_out_width(client_tty *tty, const void *data, size_t size, unsigned width);
void tty_out_spaces(client_tty *tty, unsigned n);
void tty_out_cap(client_tty *tty, tty_code_code code);
void tty_out_cap1(client_tty *tty, tty_code_code code, int a);
void tty_out_cap2(client_tty *tty, tty_code_code code, int a, int b);
void tty_out_cap3(client_tty *tty, tty_code_code code, int a, int b, int c);
void tty_out_cap_s(client_tty *tty, tty_code_code code, const char *a);
void tty_out_cap_ss(client_tty *tty, tty_code_code code, const char *a, const char *b);
void tty_write_direct(client_tty *tty, std::string_view s);
// Writes what the terminal takes from the buffer (the write event's work)
// and applies the back-off rules; the back-off tick is the timer's.
void tty_write_ready(client_tty *tty);
// Arms the write event: the pending output goes when the terminal has room.
void tty_enable_write(client_tty *tty);
void tty_backoff_tick(client_tty *tty);
size_t tty_out_pending(const client_tty *tty);

// State.
void tty_cursor(client_tty *tty, unsigned cx, unsigned cy);
void tty_set_region(client_tty *tty, unsigned top, unsigned bottom);
void tty_full_region(client_tty *tty);
void tty_set_margins(client_tty *tty, unsigned left, unsigned right);
void tty_full_margins(client_tty *tty);
void tty_attr_reset(client_tty *tty);
void tty_apply_cell_style(
    client_tty *tty, const grid_cell *gc, const grid_cell *defaults, const pane_palette *palette);
void tty_cell_defaults(
    client_tty *tty, const grid_cell *defaults, const pane_palette *palette, int bg);
void tty_apply_mode(client_tty *tty, int mode, const screen *s);
void tty_apply_cursor_colour(client_tty *tty, int colour);
void tty_send_title(client_tty *tty, const char *title);
void tty_send_path(client_tty *tty, const char *path);
// Sets the selections named by the OSC 52 letters (null: the clipboard,
// "c") to the data.
void tty_send_clipboard(client_tty *tty, const char *selection, const void *data, size_t size);
// Asks the terminal for its clipboard; the query is abandoned after five
// seconds (tty_clipboard_timer_fired) unless the answer arrives first.
void tty_ask_clipboard(client_tty *tty);
void tty_clipboard_timer_fired(client_tty *tty);
void tty_begin_sync(client_tty *tty);
void tty_end_sync(client_tty *tty);
void tty_fit_charset(const client_tty *tty, grid_cell *gc);

bool tty_line_drawing_needed(const client_tty *tty);
const char *tty_line_drawing_char(const client_tty *tty, unsigned char key);
