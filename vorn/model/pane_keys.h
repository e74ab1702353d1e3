// Keys and mouse events sent to the program in a pane: through the pane's
// mode when it has one, otherwise encoded for the program's terminal modes
// and written to its pseudo-terminal (and to the panes synchronized with it).
#pragma once

#include "emulation/keycode.h"

struct client;
struct session;
struct window_pane;
struct winlink;

// 0 when the key went to the mode or the program, -1 when it could not be
// sent (a mouse key without its event, a key with no encoding).
int pane_send_key(
    window_pane *wp, client *c, session *s, winlink *wl, keycode key, const mouse_report *m);
// Encodes and writes one key (mouse keys with their event) to the program.
int input_key_to_pane(window_pane *wp, keycode key, const mouse_report *m);
// Writes a mouse event to the program when it asked for mouse reports and
// the event is over this pane.
void input_key_mouse(window_pane *wp, const mouse_report *m);
