// The server's record of one connected client: what it sent at identify,
// its flags, session, per-window choices, key-input state and terminal. The
// record is data only; the protocol half (messages, identify, exit) lives in
// the process layer. Owned by the model's list of clients (client_create in
// the process layer inserts it and returns the record), then by its list of
// released clients until the last reference goes; others hold raw pointers
// only while it is in the list, or take a reference (references).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <sys/time.h>
#include <sys/types.h>
#include <vector>

#include "base/unique_fd.h"
#include "emulation/keycode.h"
#include "model/client_flags.h"
#include "model/server_model.h"

struct binding_table;
struct client;
struct client_tty;
struct control_client_state;
struct peer;
struct queue_event;
struct screen;
struct session;
struct tty_keys;
struct window;
struct window_pane;

// A visible part of a line next to an overlay.
struct overlay_range {
	unsigned px = 0, nx = 0;
};
struct overlay_ranges {
	overlay_range ranges[3];
};

// An overlay (menu or popup) over a client's panes. Any callback may be null.
struct client_overlay {
	// Which parts of a line segment are not covered by the overlay.
	void (*check)(client *c, void *data, unsigned px, unsigned py, unsigned nx,
	    overlay_ranges *r) = nullptr;
	// The overlay's screen and where its cursor is.
	screen *(*mode)(client *c, void *data, unsigned *cx, unsigned *cy) = nullptr;
	void (*draw)(client *c, void *data, void *ctx) = nullptr;
	// 0: the key was used; 1: close the overlay and stop; else close and go on.
	int (*key)(client *c, void *data, queue_event *event) = nullptr;
	void (*free)(client *c, void *data) = nullptr;
	void (*resize)(client *c, void *data) = nullptr;
	void *data = nullptr;
	struct event *timer = nullptr;
};

// What a client keeps about one window: its own active pane there (with
// the "active-pane" flag) and a size a control client set for it.
struct client_window {
	uint32_t window_id = 0;
	uint32_t pane_id = UINT32_MAX; // the chosen pane's id; UINT32_MAX: none
	uint32_t sx = 0, sy = 0; // 0: no size set
};

enum client_exit_kind {
	exit_kind_return,
	exit_kind_shutdown,
	exit_kind_detach
};

struct client {
	std::string name;
	peer *connection = nullptr;
	uid_t uid = static_cast<uid_t>(
	    -1); // the connected process's user; all bits set when unknown or lost
	pid_t pid = -1;
	int fd = -1; // terminal input from identify, -1 when none
	int output_fd = -1; // terminal output from identify, closed after identify
	int exit_value = 0;
	struct timeval created_at {};
	struct timeval activity_at {};
	std::vector<std::string> environment; // "NAME=value"
	std::string cwd;
	std::string terminal_name;
	int terminal_features = 0;
	std::vector<std::string> terminal_caps;
	std::string ttyname;
	uint64_t flags = 0;
	int exit_kind = exit_kind_return;
	uint32_t detach_message_type = 0;
	std::string detach_session_name;
	std::string exit_text; // empty: MSG_EXIT carries the value only
	int references = 1;
	struct session *session = nullptr; // attached session, or null
	struct session *previous_session = nullptr;
	std::map<uint32_t, client_window> windows; // by window id
	// Key input (server_client_input.cpp): the current key table (one
	// reference), the repeat and click timers and the last click.
	binding_table *key_table = nullptr;
	event_ptr repeat_timer;
	event_ptr click_timer;
	event_ptr key_timer; // a partial key waits for the rest until it fires
	std::string terminal_type; // as the terminal reports itself
	uint32_t last_click_button = 0;
	mouse_report last_click_event;
	uint32_t mouse_drag_state = 0; // button bits of a drag in progress plus one
	// Set by a mode that follows a drag itself.
	void (*mouse_drag_update)(client *c, mouse_report *m) = nullptr;
	void (*mouse_drag_release)(client *c, mouse_report *m) = nullptr;
	// Keys that arrived while the commands of earlier keys had yet to run:
	// each is taken once the client's queue has run, in order, as if typed
	// one after another.
	struct held_key {
		keycode key = KEYCODE_NONE;
		mouse_report m;
	};
	std::deque<held_key> held_keys;
	// The last key looked up went to the pane as input (paste detection
	// counts a burst as pasted only from such a key on).
	bool last_key_to_pane = false;
	client_overlay overlay;
	// Decodes the bytes typed at the client's terminal.
	// Set with its deleter by the input layer that makes it.
	std::unique_ptr<tty_keys, void (*)(tty_keys *)> keys{ nullptr, nullptr };
	// Buffered command-line output for standard output (1) and error (2);
	// open_sent once MSG_WRITE_OPEN went, ready once the client answered.
	struct print_stream {
		std::string pending;
		bool open_sent = false;
		bool ready = false;
		bool failed = false; // the client could not open it
	} streams[2];
	// The terminal, from identify; set with its deleter by the process layer.
	std::unique_ptr<client_tty, void (*)(client_tty *)> tty{ nullptr, nullptr };
	// Control mode (-C), set with its deleter by the control layer.
	std::unique_ptr<control_client_state, void (*)(control_client_state *)> control{ nullptr,
		nullptr };
	uint32_t pause_after_ms = 0; // "pause-after" limit; 0: as soon as output waits
	uint32_t control_sx = 0, control_sy = 0; // size a control client set (refresh-client -C)
	uint64_t panes_to_redraw = 0; // bit per pane position, while a redraw waits
	std::string title, path; // last terminal title and path set
	event_ptr redraw_timer;
	event_ptr identify_timer; // closes a connection that has not identified in time
};

// User id of the client's process, all bits set when unknown.
uid_t client_peer_uid(const client *c);
// Takes one reference: the record stays (possibly marked dead) until the
// matching client_unref.
void client_ref(client *c);
// Drops one reference; the process layer frees released records at the end
// of the loop pass.
void client_unref(client *c);
// Clients with a session and none of the unattached flags.
unsigned attached_client_count();
std::string client_flags_text(const client *c);
// Where new panes of s start for this client (either may be null).
std::string client_working_directory(client *c, session *s);
// True when the client runs inside one of this server's panes.
bool client_is_nested(const client *c);
// The value of a variable in the client's environment, or null.
const char *client_environ_value(const client *c, const char *name);
// Per-window records and the client's own active pane.
client_window *client_window_find(client *c, uint32_t window_id);
client_window *client_window_add(client *c, uint32_t window_id);
// The pane the client works in: its chosen pane with "active-pane", else
// the active pane of its session's current window; null without a session.
window_pane *client_current_pane(client *c);
void client_choose_pane(client *c, window_pane *wp);
// Every client forgets wp as its chosen pane.
void client_forget_pane(window_pane *wp);
