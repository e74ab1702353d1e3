// Keys and mouse events turned back into the bytes a terminal would send,
// for the program in a pane: the table of key sequences (with the xterm
// modifier forms expanded from templates), the key encoder honouring the
// screen's cursor, keypad and extended-key modes, and the mouse encoder for
// the legacy, UTF-8 and SGR encodings. The table is process-wide, built once
// and read-only after; callers write the bytes to the pane themselves.
#pragma once

#include <string>

#include "emulation/keycode.h"

// Builds the sequence table (done on first use when not called).
void input_key_build();
// The sequence of a key in the table exactly as given (with its flags), or
// null; for tests and listings.
const char *input_key_table_find(keycode key);

// Appends the bytes for key to *out for a program whose screen has the given
// mode bits. backspace is the key BSpace stands for (the "backspace"
// option). Returns 0 when handled (also when nothing needed writing) and -1
// when the key has no encoding.
int input_key(int mode, keycode key, keycode backspace, std::string *out);

// Appends the report of a mouse event at pane position x, y for a program
// whose screen has the given mode bits; false when nothing is to be sent
// (no mouse mode, motion not asked for, coordinates out of range).
bool input_mouse_sequence(
    int mode, const mouse_report *m, unsigned x, unsigned y, std::string *out);
