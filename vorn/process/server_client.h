// The server's record of one connected client: identification, the command
// it sent, and its way out (exit, shutdown or detach messages). Owned by the
// server's client list; others hold raw pointers only while it is in the
// list. Sessions, terminals and file streams join this record later.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/time.h>
#include <sys/types.h>
#include <vector>

#include "emulation/keycode.h"
#include "process/server_client_input.h"
#include "process/unique_fd.h"

struct binding_table;
struct client_tty;
struct peer;
struct peer_message;
struct session;
struct window;
struct window_pane;

// What a client keeps about one window: its own active pane there (with
// the "active-pane" flag) and a size a control client set for it.
struct client_window {
	uint32_t window_id = 0;
	uint32_t pane_id = UINT32_MAX; // the chosen pane's id; UINT32_MAX: none
	uint32_t sx = 0, sy = 0;       // 0: no size set
};

// Closes and frees a client's terminal record.
struct client_tty_free {
	void operator()(client_tty *tty) const;
};

enum client_exit_kind { exit_kind_return, exit_kind_shutdown, exit_kind_detach };

struct client {
	std::string name;
	peer *connection = nullptr;
	pid_t pid = -1;
	int fd = -1;        // terminal input from identify, -1 when none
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
	client_overlay overlay;
	// Decodes the bytes typed at the client's terminal.
	std::unique_ptr<tty_keys, void (*)(tty_keys *)> keys{ nullptr, tty_keys_destroy };
	// Buffered command-line output for standard output (1) and error (2);
	// open_sent once MSG_WRITE_OPEN went, ready once the client answered.
	struct print_stream {
		std::string pending;
		bool open_sent = false;
		bool ready = false;
		bool failed = false; // the client could not open it
	} streams[2];
	std::unique_ptr<client_tty, client_tty_free> tty; // the terminal, from identify
	uint64_t panes_to_redraw = 0; // bit per pane position, while a redraw waits
	std::string title, path;      // last terminal title and path set
	event_ptr redraw_timer;
};

// Server-wide list of clients in connection order.
extern std::vector<std::unique_ptr<client>> clients;

client *client_create(int sock);
// The connection is gone (or the client misbehaved): drop it.
void client_lost(client *c);
void client_release(client *c);
// Frees released records; run once per loop pass.
void client_free_released();
// Sends the exit message to clients that are due to leave.
void client_check_exit(client *c);
// Clients with a session and none of the unattached flags.
unsigned attached_client_count();
// User id of the client's process, all bits set when unknown.
uid_t client_peer_uid(const client *c);
// The server side of the protocol for one client.
void client_dispatch(peer_message *m, void *arg);

// Recounts each session's attached clients (after attach, detach, switch,
// suspend or loss).
void recount_attached();
// Attaches the client to s (null: to no session).
void client_switch_session(client *c, session *s);
// Refuses terminals the server cannot take; 0, or -1 with *cause.
int client_open_terminal(client *c, std::string *cause);
void client_request_detach(client *c, uint32_t msgtype);
void client_request_suspend(client *c);
void client_request_exec(client *c, const char *cmd);
void client_apply_flags(client *c, const char *text);
std::string client_flags_text(const client *c);
// Where new panes of s start for this client (either may be null).
std::string client_working_directory(client *c, session *s);
// True when the client runs inside one of this server's panes.
bool client_is_nested(const client *c);
// The value of a variable in the client's environment, or null.
const char *client_environ_value(const client *c, const char *name);
// Per-window records and the client's own active pane (client_window.cpp).
client_window *client_window_find(client *c, uint32_t window_id);
client_window *client_window_add(client *c, uint32_t window_id);
// The pane the client works in: its chosen pane with "active-pane", else
// the active pane of its session's current window; null without a session.
window_pane *client_current_pane(client *c);
void client_choose_pane(client *c, window_pane *wp);
// Every client forgets wp as its chosen pane.
void client_forget_pane(window_pane *wp);
// The client's terminal (server_client_loop.cpp): set up at identify,
// opened at attach, resized, stopped and restarted.
void client_terminal_init(client *c);
bool client_terminal_open(client *c, std::string *cause);
void client_terminal_size_changed(client *c);
void client_terminal_stop(client *c);
void client_terminal_start(client *c);
// Redraws, terminal modes and pane sizes after each pass of the loop.
void clients_after_pass();
// Writes what the pass queued for the clients' terminals and then for the
// panes' programs (panes_flush_input), before the loop waits.
void clients_flush_output();
// Tells a pane's program the sizes queued for it, spaced out in time.
void check_pane_resizes(window_pane *wp);
// Command-line output: lines for the client's standard output or error.
void client_print(client *c, int stream, const char *text);
// Whether buffered command-line output is still to be sent.
bool client_output_pending(const client *c);
