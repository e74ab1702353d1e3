// The stack of modes that can cover a pane's screen (copy mode, tree modes,
// views): each mode is a table of operations; each use of one on a pane is
// an entry owned by the pane's stack, topmost first.
#pragma once

#include "emulation/key_string.h"

struct args;
struct client;
struct find_state;
struct mouse_report;
struct screen;
struct session;
struct window_mode_entry;
struct window_pane;
struct winlink;

// A mode's operations; any but name and init may be null.
struct window_mode {
	const char *name;
	// Sets the mode up and returns the screen to show.
	struct screen *(*init)(window_mode_entry *wme, find_state *fs, args *a);
	void (*free)(window_mode_entry *wme);
	void (*resize)(window_mode_entry *wme, unsigned sx, unsigned sy);
	void (*key)(window_mode_entry *wme, client *c, session *s, winlink *wl, keycode key,
	    mouse_report *m);
	// The key table whose bindings the mode's keys run, or null.
	const char *(*key_table)(window_mode_entry *wme);
	// Runs a command of the mode by name (send-keys -X): the arguments are
	// the command's words; m is the mouse event, or null. Null for modes
	// that take no commands.
	void (*command)(window_mode_entry *wme, client *c, session *s, winlink *wl, args *a,
	    mouse_report *m) = nullptr;
	// Brings the mode up to date with the objects it lists (called when a
	// client showing the pane redraws its status line), or null.
	void (*update)(window_mode_entry *wme) = nullptr;
	// Whether the mode has a command of that name (send-keys -X names one
	// it does not know: an error), or null to take any name.
	bool (*has_command)(const char *name) = nullptr;
};

// One mode on one pane. Owned by the pane's mode stack; data belongs to the
// mode and is freed by its free operation.
struct window_mode_entry {
	window_pane *wp = nullptr;
	window_pane *swp = nullptr; // the pane shown, for modes that show another: during init only
	const window_mode *mode = nullptr;
	void *data = nullptr;
	struct screen *screen = nullptr;
	unsigned prefix = 1; // repeat count typed before a command
};

// Puts mode on top of the pane's stack (moving it up if already there);
// 1 when it already was the topmost mode, else 0.
int pane_push_mode(
    window_pane *wp, window_pane *swp, const window_mode *mode, find_state *fs, args *a);
void window_pane_reset_mode(window_pane *wp);
void pane_pop_all_modes(window_pane *wp);
// The topmost mode entry, or null.
window_mode_entry *pane_top_mode(window_pane *wp);
