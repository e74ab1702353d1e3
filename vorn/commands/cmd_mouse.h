// The mouse event carried with a key (filled by the terminal input layer)
// and the questions commands ask of it: which session, winlink and pane are
// under the pointer, and where the pointer is inside a pane.
#pragma once

#include <cstdint>

#include "commands/key_string.h"

struct session;
struct winlink;
struct window_pane;

// One decoded mouse event. Ids are -1 when the pointer is over no such
// object. Held by value by whoever keeps the key that carried it.
struct mouse_report {
	int valid = 0;
	int ignore = 0;
	keycode key = KEYCODE_NONE;
	int status_position = 0; // 0: status line at the top, 1: at the bottom
	uint32_t status_rows = 0;
	uint32_t x = 0, y = 0, b = 0;
	uint32_t last_x = 0, last_y = 0, last_b = 0;
	uint32_t ox = 0, oy = 0; // offset of the visible part of the window
	int s = -1, w = -1, wp = -1;
	uint32_t sgr_kind = 0, sgr_button = 0;
};

// Position inside the pane (the previous one with last); -1 when the
// pointer is outside it.
int cmd_mouse_at(window_pane *wp, const mouse_report *m, uint32_t *xp, uint32_t *yp, bool last);
// The winlink under the pointer and its session, or null.
winlink *mouse_target_winlink(const mouse_report *m, session **sp);
// The pane under the pointer with its session and winlink, or null.
window_pane *mouse_target_pane(const mouse_report *m, session **sp, winlink **wlp);
