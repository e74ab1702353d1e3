// What the choose modes need from the layers above them: running command
// text on a client's queue, a callback queued after those commands, showing
// a menu, killing sessions, windows and panes. The server installs its
// table at start-up; with none installed these do nothing.
#pragma once

#include <cstdint>

#include "emulation/keycode.h"

struct client;
struct find_state;
struct session;
struct window;
struct window_pane;
struct winlink;

// One entry of a menu table: a null name ends the table, an empty name is
// a separator, a name beginning with "-" is shown dimmed and cannot be
// chosen. The command is null for menus whose caller takes the key.
struct menu_item {
	const char *name;
	keycode key;
	const char *command;
};

// Called when a menu closes: the chosen index and key, or UINT32_MAX and
// KEYCODE_NONE when nothing was chosen.
using menu_done_fn = void (*)(client *c, uint32_t idx, keycode key, void *data);

// Called when the editor of edit_text is done: the file's contents, or
// null (and 0) when the editor failed or left nothing.
using mode_edit_done_fn = void (*)(const char *data, size_t size, void *arg);

struct mode_host_ops {
	// Replaces "%%" in template with text and runs the result on the
	// client's queue with a target of (s, wl, wp) when s is given; a parse
	// error becomes a status message.
	void (*run_template)(client *c, session *s, winlink *wl, window_pane *wp,
	    const char *template_text, const char *text);
	// Queues fn(data) on the client's queue behind what is already there.
	void (*queue_callback)(client *c, const char *name, void (*fn)(void *data), void *data);
	// Shows a menu at x, y on the client's terminal; false when it does
	// not fit (done is then never called).
	bool (*menu_show)(client *c, const char *title, const menu_item *items, unsigned x,
	    unsigned y, menu_done_fn done, void *data);
	void (*kill_pane)(window_pane *wp);
	void (*kill_window)(window *w);
	void (*kill_session)(session *s, const char *from);
	void (*renumber_all_sessions)();
	// The session, winlink and pane of a command's target (the record
	// belongs to the commands layer); any may come back null.
	void (*read_target)(find_state *fs, session **s, winlink **wl, window_pane **wp);
	// Opens the data in an editor in a popup on the client's terminal;
	// false when that cannot be done (done is then never called).
	bool (*edit_text)(
	    client *c, const char *data, size_t size, mode_edit_done_fn done, void *arg);
	// Detaches the client (with hangup, its parent process is hung up too).
	void (*detach_client)(client *c, bool hangup);
	void (*suspend_client)(client *c);
};

void mode_host_install(const mode_host_ops *ops);
const mode_host_ops *mode_host();
