// Windows and panes: the records, the global indexes by id, creation,
// reference counting and destruction, and the operations on the active and
// last pane, indexes and positions. A window owns its panes; winlinks and
// temporary holders keep a window alive through its reference count.
// Single-threaded (the server loop).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <sys/types.h>
#include <vector>

#include "base/unique_fd.h"
#include "emulation/colour.h"
#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "model/server_model.h"
#include "model/window_mode.h"

struct bufferevent;
struct client;
struct layout_cell;
struct options;
struct session;
struct winlink;
struct window_mode_entry;
struct window_pane;

enum : int {
	window_state_bell = 0x1,
	window_state_activity = 0x2,
	window_state_silence = 0x4,
	window_state_alerts = 0x7,
	window_state_zoomed = 0x8,
	window_state_was_zoomed = 0x10,
	window_state_resize_pending = 0x20,
};

enum : int {
	pane_flag_redraw = 0x1,
	pane_flag_focused = 0x4,
	pane_flag_input_off = 0x40,
	pane_flag_changed = 0x80,
	pane_flag_exited = 0x100,
	pane_flag_status_ready = 0x200,
	pane_flag_status_drawn = 0x400,
	pane_flag_empty = 0x800,
	pane_flag_style_changed = 0x1000,
	pane_flag_started = 0x2000, // its program has been seen running
	pane_flag_sync_held = 0x4000, // drawing held by synchronized output
};

// Spawn flags that place a new pane.
enum : int {
	spawn_flag_before = 0x8,
	spawn_flag_full_size = 0x20,
};

// One area of the screen divided into panes. Owned by the windows index
// while its reference count is above zero.
struct window {
	uint32_t id = 0;
	client *latest = nullptr; // the client that most recently used it
	std::string name; // escaped for display
	timeval auto_named_at = {};
	event_ptr rename_timer; // wakes the loop to rename later
	bool rename_due = false; // the timer fired: the pass after it renames
	timeval activity_at = {};
	window_pane *active = nullptr;
	window_pane *last = nullptr;
	std::vector<std::unique_ptr<window_pane>> panes; // display order
	int last_preset = -1;
	std::unique_ptr<layout_cell> layout_tree;
	std::unique_ptr<layout_cell> unzoomed_tree; // the tree to restore while zoomed
	std::string previous_layout_text; // empty: none
	uint32_t sx = 0, sy = 0;
	uint32_t manual_width = 0, manual_height = 0;
	uint32_t x_pixels = 0, y_pixels = 0;
	uint32_t pending_width = 0, pending_height = 0;
	uint32_t pending_x_pixels = 0, pending_y_pixels = 0;
	std::string fill_glyph; // empty: none
	int flags = 0;
	bool on_alert_queue = false;
	options *oo = nullptr; // parent: global_window_options
	uint32_t references = 0; // winlinks plus temporary holders
	std::vector<winlink *> links;
};

// Frees a pane's buffered event.
struct bufferevent_free_fn {
	void operator()(bufferevent *bev) const;
};

// A size change not yet told to the program.
struct window_pane_resize_entry {
	uint32_t sx, sy; // new size
	uint32_t old_sx, old_sy; // size before
};

// One program in a pseudo-terminal. Owned by its window.
struct window_pane {
	uint32_t id = 0;
	uint32_t activation_stamp = 0; // larger is more recently active
	window *win = nullptr;
	options *oo = nullptr; // parent: the window's options
	layout_cell *layout_node = nullptr;
	layout_cell *unzoomed_cell = nullptr;
	uint32_t sx = 0, sy = 0;
	uint32_t x_offset = 0, y_offset = 0;
	unsigned history_limit = 0; // lines of history its screen keeps
	int flags = 0;
	std::vector<std::string> argv; // empty: the shell
	std::string shell;
	std::string cwd;
	pid_t pid = -1;
	std::string tty;
	int status = 0; // wait status, valid with pane_flag_status_ready
	timeval died_at = {};
	int fd = -1; // pseudo-terminal master
	std::unique_ptr<bufferevent, bufferevent_free_fn> io_event; // reads and writes on fd
	std::string input_pending; // input written at the end of the pass (panes_flush_input)
	bool reading_paused = false; // after a read, until the output is used
	bool output_held = false; // left unread until released (pane_hold_output)
	size_t offset = 0; // bytes of the read buffer the parser has used
	size_t buffer_base = 0; // bytes drained from the front of the read buffer
	std::unique_ptr<input_parser, void (*)(input_parser *)> parser{ nullptr, input_destroy };
	event_ptr input_timer; // ends a string sequence that never finishes
	event_ptr sync_timer; // ends synchronized output a program never ended
	int pipe_descriptor = -1; // the pane's end of its pipe (model/pane_pipe.h), or -1
	size_t pipe_consumed = 0; // output offset the pipe has had
	bool pipe_output = false; // the pane's output goes down the pipe
	std::unique_ptr<bufferevent, bufferevent_free_fn> pipe_event;
	pane_palette palette; // defaults from the pane-colours option
	grid_cell inactive_style_cell; // resolved window-style
	grid_cell active_style_cell; // resolved window-active-style
	std::vector<window_pane_resize_entry> pending_resizes; // oldest first
	struct screen base; // the program's screen
	struct screen border_status_screen; // 1x1 until the border status is drawn
	struct screen *screen = nullptr; // shown: base, or the topmost mode's
	std::vector<std::unique_ptr<window_mode_entry>> modes; // topmost first
	std::string search_text; // the last copy-mode search, for the next copy mode
	bool search_regex = false;
};

window *window_create(uint32_t sx, uint32_t sy, uint32_t x_pixels, uint32_t y_pixels);
// Makes c the client that most recently used w; a client already lost
// (a command of it still running) is never kept, as nothing would clear it.
void window_set_latest(window *w, client *c);
// A window under no id in no index, for a reader that learns its id later;
// its holder frees it until window_list takes it.
std::unique_ptr<window> window_create_unlisted(uint32_t sx, uint32_t sy);
// Lists an unlisted window under id, taking it; false (w kept) when id is
// MODEL_ID_NONE or another window's.
bool window_list(std::unique_ptr<window> &w, uint32_t id);
void window_ref(window *w, const char *from);
void window_unref(window *w, const char *from);
window *window_by_id_text(std::string_view text);
window *window_by_id(uint32_t id);
window_pane *pane_by_id_text(std::string_view text);
window_pane *pane_by_id(uint32_t id);
// Parses "$12", "@3" or "%7" with the given leading character.
bool id_text_parse(std::string_view text, char lead, uint32_t *id);

window_pane *window_add_pane(window *w, window_pane *other, unsigned history_lines, int flags);
// A pane at the end of w under no id, for a reader that learns it later
// (pane_list); freed with w if never listed.
window_pane *window_add_pane_unlisted(window *w, unsigned history_lines);
// Lists the pane under id; false when id is MODEL_ID_NONE or another pane's.
bool pane_list(window_pane *wp, uint32_t id);
void window_drop_pane(window *w, window_pane *wp);

// Takes a pane out of its window's list without freeing it (the window
// forgets it as active, last or marked pane); null when it is not there.
std::unique_ptr<window_pane> window_detach_pane(window *w, window_pane *wp);
// Puts a detached pane into w after (or before) other, or at the end
// without other; its options now defer to the window's. Returns the pane.
window_pane *window_attach_pane(
    window *w, window_pane *other, std::unique_ptr<window_pane> wp, bool before);
void window_rename(window *w, std::string_view name);
// Re-reads the fill-character option.
void window_load_fill_glyph(window *w);
// Reloads the pane's default palette from its pane-colours option.
void pane_load_palette(window_pane *wp);
void window_pane_send_resize(window_pane *wp, uint32_t sx, uint32_t sy);
void window_pane_resize(window_pane *wp, uint32_t sx, uint32_t sy);
// Applies the cursor-colour and cursor-style options to the pane's screen.
void pane_load_cursor_options(window_pane *wp);
bool pane_can_be_destroyed(window_pane *wp);
void window_resize(window *w, uint32_t sx, uint32_t sy, int x_pixels, int y_pixels);
bool window_contains_pane(const window *w, const window_pane *wp);
// Zoom (window_zoom.cpp): 0, or -1 when already zoomed / not zoomed or
// when the window has a single pane.
int window_zoom_on(window_pane *wp);
int window_zoom_off(window *w);
// Unzooms for a layout change, remembering (with flag) whether to zoom
// again; true when it unzoomed.
bool window_push_zoom(window *w, bool always, bool flag);
// Zooms the active pane again if window_push_zoom remembered to.
bool window_pop_zoom(window *w);
int window_set_active_pane(window *w, window_pane *wp, bool notify);
// Before wp becomes active: panes whose look depends on being active redraw.
void window_mark_style_switch(window *w, window_pane *wp);
// Works out whether the pane has focus and tells its program when that changed.
void window_pane_update_focus(window_pane *wp);
void window_update_focus(window *w);
// Where a pane's parsed output goes besides its screen: the clients showing
// the pane. The terminal layer installs these at start-up; with none
// installed, output only updates the screen and marks the pane for redraw.
struct pane_output_ops {
	// Fills in a screen writer command for the pane.
	void (*command_init)(window_pane *wp, tty_command *ctx);
	// Runs one command on each client showing the pane.
	void (*command)(window_pane *wp, tty_command_kind kind, tty_command *ctx);
	// Whether this output only updates the screen, the clients drawing the
	// pane later (bulk output drawn once a frame).
	bool (*absorb)(window_pane *wp, const char *data, size_t size);
};
void pane_set_output_ops(const pane_output_ops *ops);
// Told of each read of a pane's output before it is parsed (control clients
// queue it); null for none.
void pane_set_output_listener(void (*listener)(window_pane *wp));
// Starts reading the program's output: a buffered event on fd and a parser.
void pane_start_reading(window_pane *wp);
// Gives a pane without one its parser (and string timer).
void pane_ensure_parser(window_pane *wp);
// Starts the parser's string timer (a string carried half read).
void pane_restart_string_timer(window_pane *wp);
// Ends a hold of the pane's drawing by synchronized output: the pane is
// drawn whole at the end of the pass if anything was held.
void pane_sync_release(window_pane *wp);
// Output fed to a pane that runs no program, parsed as if a program had
// written it.
void pane_parse_fed(window_pane *wp, const char *data, size_t size);
// Sends text to the outer terminals showing the pane as their clipboard.
void pane_send_clipboard(window_pane *wp, const char *data, size_t size);
// Reads on after the clients have used what was read (reading pauses after
// each read).
void pane_resume_reading(window_pane *wp);
// Leaves the program's output unread until released (restored lines drawn
// first go above it).
void pane_hold_output(window_pane *wp, bool held);
// Queues bytes for the pane's program; the loop writes them before it next
// waits (panes_flush_input), or the write event does when they do not fit.
void pane_queue_input(window_pane *wp, const void *data, size_t len);
// Writes the input queued since the last call (the end of each pass).
void panes_flush_input();
// The output from *used to the end of the read buffer; *size gets its length.
const char *pane_unread_output(window_pane *wp, size_t *used, size_t *size);
void pane_consume_output(window_pane *wp, size_t *used, size_t size);
// Frees the pane's buffered event when its program is gone. Output still
// in the read buffer counts as drained, so offsets into the pane's output
// keep one origin and the next program's output starts at its first byte.
void pane_close_output(window_pane *wp);
// The first visible line (counting from 1) of the pane's screen that matches
// text, as a regular expression or as a substring; 0 when none matches.
unsigned window_pane_search(window_pane *wp, const char *text, bool regex, bool ignore_case);
void window_lost_pane(window *w, window_pane *wp);
bool pane_is_visible(const window_pane *wp);
window_pane *window_pane_at_point(window *w, uint32_t x, uint32_t y);
window_pane *window_pane_at_named_point(window *w, std::string_view where);
window_pane *pane_by_index(window *w, unsigned idx);
// The pane's index (counting from pane-base-index); -1 when not in its window.
int pane_index_of(const window_pane *wp, unsigned *idx);
window_pane *pane_step_forward(window *w, window_pane *wp, unsigned count);
window_pane *pane_step_back(window *w, window_pane *wp, unsigned count);
unsigned window_pane_total(const window *w);
window_pane *pane_above(window_pane *wp);
window_pane *pane_below(window_pane *wp);
window_pane *pane_left_of(window_pane *wp);
window_pane *pane_right_of(window_pane *wp);
