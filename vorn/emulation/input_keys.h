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
// mode bits and keyboard protocol flags (KEYBOARD_* of screen.h, 0 when it
// pushed none). backspace is the key BSpace stands for (the "backspace"
// option). Returns 0 when handled (also when nothing needed writing) and -1
// when the key has no encoding.
int input_key(
    int mode, keycode key, keycode backspace, std::string *out, unsigned keyboard_flags = 0);
// The key a terminal without extended keys sends for C-i, C-m and C-[: Tab,
// Enter and Escape (other modifiers kept); any other key as it is. What
// has no binding or meaning of its own as C-i does what Tab does.
keycode input_key_legacy(keycode key);
// Appends the report of key in the progressive keyboard protocol for the
// given flags; -1 when the flags leave the key to its legacy bytes (or the
// protocol has no report for it).
int input_key_protocol(unsigned flags, keycode key, std::string *out);

// Appends the report of a mouse event at pane position x, y for a program
// whose screen has the given mode bits; false when nothing is to be sent
// (no mouse mode, motion not asked for, coordinates out of range).
bool input_mouse_sequence(
    int mode, const mouse_report *m, unsigned x, unsigned y, std::string *out);
