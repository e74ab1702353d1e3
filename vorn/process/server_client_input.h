// The server's per-client input path: keys and mouse events decoded from a
// client's terminal go to a status message, an overlay or the prompt, or are
// queued and matched against the key tables (prefix keys, repeatable
// bindings, the any-key fallback) and otherwise sent to the pane. Mouse
// events are classified into mouse keys by kind, button and location,
// including double and triple clicks. Also the per-client key decoder glue. Everything here works on records owned by the client list;
// timers hold the client's address and are freed with the client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulation/keycode.h"
#include "model/client.h"

struct client;
struct queue_event;
struct screen;
struct session;
struct tty_description;
struct tty_keys;
struct window_pane;
struct winlink;

// What the status line, prompt and terminal layers tell the input path.
// Members may be null: then there is no message, no prompt, no status
// ranges, and the view is the whole window at the terminal's size.
struct client_input_hooks {
	// 0: no message shown; 1: one is shown; 2: one is shown and swallows keys.
	int (*message_state)(client *c);
	void (*message_clear)(client *c);
	// -1: no prompt; 0: the prompt did not use the key; 1: it did.
	int (*prompt_key)(client *c, queue_event *event);
	// The status-line range at column x of status row y: 0 none, 1 left,
	// 2 right, 3 a window (*idx its index), 4 a range of another kind, -1 a
	// range of no kind.
	int (*status_range)(client *c, unsigned x, unsigned y, int *idx);
	// The terminal's size and the visible part of the window.
	void (*terminal_size)(client *c, unsigned *sx, unsigned *sy);
	void (*view)(client *c, unsigned *ox, unsigned *oy, unsigned *sx, unsigned *sy);
	// Redraw requests (status line, whole client).
	void (*status_redraw)(client *c);
};
void client_input_set_hooks(const client_input_hooks *hooks);

// Key tables.
const char *client_default_key_table(client *c);
void client_switch_key_table(client *c, const char *name);

// Offers a decoded key to the client; true when it was queued or held.
// While items of the client's queue wait to run, keys are held and taken
// in order once it has run, each after the commands of the one before.
bool client_accept_key(client *c, const queue_event *event);
void client_take_held_keys(client *c);
// The same for every client holding keys (after the queues have run).
void clients_take_held_keys();
// The mouse key for an event, or KEYCODE_UNKNOWN when the event is dropped.
keycode client_classify_mouse(client *c, queue_event *event);
void client_mark_latest(client *c);

// Timers of a client: the repeat timer fired, the click timer fired.
void client_repeat_timer_fired(client *c);
void client_click_timer_fired(client *c);

// The key decoder of the client's terminal: set up (the tree from the
// terminal description and "user-keys"), bytes read from the terminal, and
// clean-up (timers, overlay, decoder) when the client goes.
void client_keys_open(client *c, const tty_description *term, int erase);
void client_keys_rebuild_all();
void client_keys_input(client *c, const char *data, size_t size);
void client_input_destroy(client *c);
void tty_keys_destroy(tty_keys *k);
