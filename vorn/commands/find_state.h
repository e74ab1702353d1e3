// The result of target resolution: a session, winlink, window and pane (any
// may be empty) and a window index. It points at objects owned by the
// object model and owns nothing; check it with find_state_is_valid before
// trusting it after the server loop has run.
#pragma once

struct session;
struct window;
struct window_pane;
struct winlink;

struct find_state {
	int flags = 0; // FIND_* in force
	find_state *current = nullptr; // only while resolving
	session *s = nullptr;
	winlink *wl = nullptr;
	window *w = nullptr;
	window_pane *wp = nullptr;
	int idx = -1; // window index, -1 when none
};
