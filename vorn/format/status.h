// Each attached client's status line: zero to five lines at the top or
// bottom of its terminal, drawn from the "status-format" lines into a screen
// of their own with the clickable ranges of each line, refreshed by a timer;
// and the pushed screen that a message or the prompt puts over its last
// line. The per-client records are owned here, made on first use and freed
// by status_teardown when the client goes. Single-threaded (the server loop).
#pragma once

#include <cstdint>

struct client;
struct screen;
struct session;
struct style_range;

// Status lines the client shows: 0 without a session, for control clients,
// when hidden, or when the terminal is not taller than them.
unsigned status_line_count(const client *c);
// The first terminal row of the status lines; -1 when there are none.
int status_line_row(const client *c);

void status_teardown(client *c);
// (Re)arms the refresh timer; the status is redrawn at once when shown.
void status_timer_begin(client *c);
void status_timer_begin_all();

// Brings whichever screen is active (message, prompt or status lines) up to
// date; whether it changed and must be drawn again.
bool status_update(client *c);
// The status lines; whether they changed.
bool status_redraw(client *c);
// The screen to draw in the status area (the pushed one while a message or
// the prompt is shown), or null before the first update.
screen *status_active_screen(client *c);
// Whether a message or the prompt is shown.
bool status_pushed_shown(client *c);
// The range of status line `line` that covers column x, or null.
const style_range *status_range_at(client *c, unsigned x, unsigned line);

// Messages: shown on the last status line (the last terminal line without
// one) for delay milliseconds (-1: the session's "display-time"; 0 until a
// key is pressed), as plain text with ignore_styles. With ignore_keys,
// keys neither remove it nor reach anything else while it shows.
void status_message_show(client *c, int delay, bool ignore_styles, bool ignore_keys,
    const char *text);
void status_message_remove(client *c);
// 0: no message; 1: one is shown; 2: one is shown and ignores keys.
int status_message_state(client *c);
bool status_message_draw(client *c);

// What the status line needs from the layers above (installed at start-up;
// members may be null): stop or restart drawing pane output and the cursor
// while a message or the prompt is shown, and keep a message in the
// server's message log.
struct status_host_ops {
	void (*freeze)(client *c, bool frozen);
	void (*log_message)(client *c, const char *text);
};
void status_set_host_ops(const status_host_ops *ops);
