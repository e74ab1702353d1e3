// The mouse event carried with a key (filled by the terminal input layer)
// and the questions commands ask of it: which session, winlink and pane are
// under the pointer, and where the pointer is inside a pane.
#pragma once

#include <cstdint>

#include "emulation/key_string.h"
#include "emulation/keycode.h"

struct session;
struct winlink;
struct window_pane;

// Position inside the pane (the previous one with last); -1 when the
// pointer is outside it.
int mouse_target_at(window_pane *wp, const mouse_report *m, uint32_t *xp, uint32_t *yp, bool last);
// The winlink under the pointer and its session, or null.
winlink *mouse_target_winlink(const mouse_report *m, session **sp);
// The pane under the pointer with its session and winlink, or null.
window_pane *mouse_target_pane(const mouse_report *m, session **sp, winlink **wlp);
