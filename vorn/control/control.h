// Control mode: the line protocol a client started with -C speaks instead
// of a drawn terminal. Lines read from the client run as commands; command
// output, notifications, pane output ("%output") and subscription values go
// back as lines. Pane output waits in per-pane queues of blocks written
// fairly across panes; a pane that falls behind is paused or the client
// dropped. The state is owned by the client record (client::control).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct client;
struct session;
struct window;
struct window_pane;

// A control pane's output state for this client.
enum : int {
	control_pane_flag_off = 0x1,
	control_pane_flag_paused = 0x2,
};

// Subscription kinds (refresh-client -B).
enum control_sub_type {
	CONTROL_SUB_SESSION = 0,
	CONTROL_SUB_PANE = 1,
	CONTROL_SUB_ALL_PANES = 2,
	CONTROL_SUB_WINDOW = 3,
	CONTROL_SUB_ALL_WINDOWS = 4,
};

// Bytes one client may have waiting: the pane output queued for it and not
// yet written, stored lines, and its output buffer. Past this it is as far
// behind as output too old makes it: the pane is paused for it
// (pause-after) or the client is told to leave "too far behind". A pane's
// output is kept until its slowest reader has it, so this also bounds what
// the server holds of each pane however many clients lag.
inline constexpr size_t control_max_queued = 8 << 20;

// Starts control mode on an identified client: its descriptors become the
// protocol's input and output (one descriptor both ways with -CC).
void control_begin(client *c);
// Starts reading command lines from the client's input. Called once the
// command the client was started with is queued, so that it runs before
// any line the client sends (an empty line read first would end the
// client before its own command ran).
void control_start_reading(client *c);
// Frees the control state (the client is lost).
void control_end(client *c);
void control_drop_all(client *c);
// Throws away the queued output and everything written later (the client
// is leaving and may not be reading).
void control_discard(client *c);
// No output queued and nothing left to write.
bool control_drained(const client *c);
// One line to the client, after any pane output already queued.
void control_write(client *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void control_write_text(client *c, const std::string &line);
// Queues the pane's output read since the last call for every attached
// control client (installed as the panes' output listener).
void control_pane_output(window_pane *wp);
void control_write_output(client *c, window_pane *wp);
// How far the client has used the pane's output: false when it gives no
// offset; *off is true when it wants no more output for now (or, with no
// offset, none of this pane's output at all: no-output, paused or off).
bool control_pane_progress(client *c, window_pane *wp, size_t *offset, bool *off);
void control_unmute_pane(client *c, window_pane *wp);
void control_mute_pane(client *c, window_pane *wp);
void control_resume_pane(client *c, window_pane *wp);
void control_set_paused(client *c, window_pane *wp);
void control_forget_panes(client *c);

// The clock queued output's age is measured with, in milliseconds (a test
// seam; null restores the monotonic clock).
void control_set_clock(uint64_t (*now)());

// Format subscriptions, sent once a second when their value changes.
void control_subscribe(
    client *c, const char *name, control_sub_type type, uint32_t id, const char *format);
void control_unsubscribe(client *c, const char *name);

// Object-model events for the control clients (the event, its client,
// session, window and pane id or -1), installed into the event handler.
void control_notify(const char *name, client *c, session *s, window *w, int pane);
