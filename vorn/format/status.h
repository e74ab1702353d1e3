// Each attached client's status line: zero to five lines at the top or
// bottom of its terminal, drawn from the "status-format" lines into a screen
// of their own with the clickable ranges of each line, refreshed by a timer;
// and the pushed screen that a message or the prompt puts over its last
// line. The per-client records are owned here, made on first use and freed
// by status_teardown when the client goes. Single-threaded (the server loop).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulation/keycode.h"

struct client;
struct screen;
struct session;
struct style_range;
struct window_pane;
struct winlink;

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
// The status lines themselves (without a message or the prompt), or null
// before the first update.
screen *status_lines_screen(client *c);
// Whether a message or the prompt is shown.
bool status_pushed_shown(client *c);
// The range of status line `line` that covers column x, or null.
const style_range *status_range_at(client *c, unsigned x, unsigned line);

// Messages: shown on the last status line (the last terminal line without
// one) for delay milliseconds (-1: the session's "display-time"; 0 until a
// key is pressed), as plain text with ignore_styles. With ignore_keys,
// keys neither remove it nor reach anything else while it shows.
void status_message_show(
    client *c, int delay, bool ignore_styles, bool ignore_keys, const char *text);
void status_message_remove(client *c);
// 0: no message; 1: one is shown; 2: one is shown and ignores keys.
int status_message_state(client *c);
bool status_message_draw(client *c);

// The prompt: a line editor over the last status line. The input callback
// gets the text (null when cancelled) and whether it is final; it returns
// non-zero to keep the prompt open. The free callback gets data when the
// prompt ends.
enum status_prompt_type {
	STATUS_PROMPT_COMMAND,
	STATUS_PROMPT_SEARCH,
	STATUS_PROMPT_TARGET,
	STATUS_PROMPT_WINDOW_TARGET,
	STATUS_PROMPT_INVALID = 255,
};
constexpr unsigned STATUS_PROMPT_TYPES = 4;
enum : int {
	STATUS_PROMPT_SINGLE = 0x1, // one key ends it
	STATUS_PROMPT_NUMERIC = 0x2, // digits only; another key ends it
	STATUS_PROMPT_INCREMENTAL = 0x4, // the callback follows every change
	STATUS_PROMPT_NOFORMAT = 0x8, // the input is not expanded
	STATUS_PROMPT_KEY = 0x10, // the callback gets the next key's name
};
using status_prompt_input_fn = int (*)(client *c, void *data, const char *text, bool done);
using status_prompt_free_fn = void (*)(void *data);

// Formats in the prompt and input are expanded for the client, or for the
// given session, winlink and pane when s is not null.
void status_prompt_begin(client *c, session *s, winlink *wl, window_pane *wp, const char *prompt,
    const char *input, status_prompt_input_fn input_fn, status_prompt_free_fn free_fn, void *data,
    int flags, int type);
void status_prompt_end(client *c);
void status_prompt_replace(client *c, const char *prompt, const char *input);
bool status_prompt_shown(client *c);
bool status_prompt_draw(client *c);
// 0: the key was used; 1: a numeric prompt ended on it and it should be
// handled as an ordinary key.
int status_prompt_handle_key(client *c, keycode key);

// Prompt history, per type, oldest first; saved to and loaded from the
// server option "history-file".
void status_history_add(const char *text, int type);
const std::vector<std::string> &status_history_entries(int type);
void status_history_clear(int type);
void status_history_load();
void status_history_save();
int status_prompt_type_lookup(const char *name);
const char *status_prompt_type_name(int type);

// Command names and aliases for completion, from the commands layer.
void status_prompt_set_command_names(void (*fn)(std::vector<std::string> *out));

// What the target after a command's flag names, for completion: sessions
// only, windows, panes, anything when the command is unknown, or nothing
// when the command's flag takes no target.
enum status_target_kind {
	STATUS_TARGET_ANY,
	STATUS_TARGET_NONE,
	STATUS_TARGET_SESSION,
	STATUS_TARGET_WINDOW,
	STATUS_TARGET_PANE,
};
void status_prompt_set_target_kind(status_target_kind (*fn)(const std::string &command, char flag));

// What the status line needs from the layers above (installed at start-up;
// members may be null): stop or restart drawing pane output and the cursor
// while a message or the prompt is shown, and keep a message in the
// server's message log.
struct status_host_ops {
	void (*freeze)(client *c, bool frozen);
	void (*log_message)(client *c, const char *text);
	// Shows the prompt's completion candidates (see status_menu_show).
	void (*complete_menu)(client *c, const std::vector<std::string> &items, unsigned x,
	    unsigned bottom, void (*choose)(client *c, const char *choice));
};
void status_set_host_ops(const status_host_ops *ops);
