// Key codes: a key (a byte, a packed UTF-8 character, a special key or a
// user key) with modifier and flag bits in one 64-bit value, and the mouse
// event record that travels with the mouse keys. Plain constants and one
// record held by value; shared by the terminal decoder, the key tables and
// the encoder that writes keys to pane programs.
#pragma once

#include <cstdint>

// A key: the key in bits 0-43, modifiers in 44-47, flags in 48-55.
typedef uint64_t keycode;

constexpr keycode KEYMOD_META = 0x100000000000ULL;
constexpr keycode KEYMOD_CTRL = 0x200000000000ULL;
constexpr keycode KEYMOD_SHIFT = 0x400000000000ULL;
constexpr keycode KEYMOD_MASK = 0xf00000000000ULL;

constexpr keycode KEYFLAG_LITERAL = 0x1000000000000ULL;
constexpr keycode KEYFLAG_KEYPAD = 0x2000000000000ULL;
constexpr keycode KEYFLAG_CURSOR = 0x4000000000000ULL;
constexpr keycode KEYFLAG_IMPLIED_META = 0x8000000000000ULL;
constexpr keycode KEYFLAG_BUILD_MODIFIERS = 0x10000000000000ULL;
constexpr keycode KEYFLAG_MASK = 0xff000000000000ULL;

constexpr keycode KEYCODE_MASK = 0xfffffffffffULL;
constexpr keycode KEYCODE_NONE = 0xff000000000ULL;
constexpr keycode KEYCODE_UNKNOWN = 0xfe000000000ULL;

// Special keys.
constexpr keycode KEYCODE_BASE = 0x10e000ULL;
constexpr keycode KEYCODE_FOCUS_IN = KEYCODE_BASE + 0x0;
constexpr keycode KEYCODE_FOCUS_OUT = KEYCODE_BASE + 0x1;
constexpr keycode KEYCODE_ANY = KEYCODE_BASE + 0x2;
constexpr keycode KEYCODE_PASTE_START = KEYCODE_BASE + 0x3;
constexpr keycode KEYCODE_PASTE_END = KEYCODE_BASE + 0x4;
constexpr keycode KEYCODE_MOUSE = KEYCODE_BASE + 0x5;
constexpr keycode KEYCODE_DRAGGING = KEYCODE_BASE + 0x6;
constexpr keycode KEYCODE_DOUBLE_CLICK = KEYCODE_BASE + 0x7;
constexpr keycode KEYCODE_MOUSEMOVE_PANE = KEYCODE_BASE + 0x8;
constexpr keycode KEYCODE_MOUSEMOVE_STATUS = KEYCODE_BASE + 0x9;
constexpr keycode KEYCODE_MOUSEMOVE_STATUS_LEFT = KEYCODE_BASE + 0xa;
constexpr keycode KEYCODE_MOUSEMOVE_STATUS_RIGHT = KEYCODE_BASE + 0xb;
constexpr keycode KEYCODE_MOUSEMOVE_STATUS_DEFAULT = KEYCODE_BASE + 0xc;
constexpr keycode KEYCODE_MOUSEMOVE_BORDER = KEYCODE_BASE + 0xd;
// Mouse keys: KEYCODE_MOUSE_BASE + 6 * kind + location.
constexpr keycode KEYCODE_MOUSE_BASE = KEYCODE_BASE + 0xe;
constexpr unsigned KEYCODE_MOUSE_KINDS = 65;
constexpr unsigned KEYCODE_MOUSE_LOCATIONS = 6;
constexpr keycode KEYCODE_BSPACE = KEYCODE_BASE + 0x194;
constexpr keycode KEYCODE_F1 = KEYCODE_BASE + 0x195; // to F12 at + 11
constexpr keycode KEYCODE_IC = KEYCODE_BASE + 0x1a1;
constexpr keycode KEYCODE_DC = KEYCODE_BASE + 0x1a2;
constexpr keycode KEYCODE_HOME = KEYCODE_BASE + 0x1a3;
constexpr keycode KEYCODE_END = KEYCODE_BASE + 0x1a4;
constexpr keycode KEYCODE_NPAGE = KEYCODE_BASE + 0x1a5;
constexpr keycode KEYCODE_PPAGE = KEYCODE_BASE + 0x1a6;
constexpr keycode KEYCODE_BTAB = KEYCODE_BASE + 0x1a7;
constexpr keycode KEYCODE_UP = KEYCODE_BASE + 0x1a8;
constexpr keycode KEYCODE_DOWN = KEYCODE_BASE + 0x1a9;
constexpr keycode KEYCODE_LEFT = KEYCODE_BASE + 0x1aa;
constexpr keycode KEYCODE_RIGHT = KEYCODE_BASE + 0x1ab;
// Keypad keys in the order "KP/", "KP*", "KP-", "KP7" ... "KP0", "KP.".
constexpr keycode KEYCODE_KP_SLASH = KEYCODE_BASE + 0x1ac;
constexpr keycode KEYCODE_KP_PERIOD = KEYCODE_BASE + 0x1bb;
constexpr keycode KEYCODE_USER_BASE = 0x10f000ULL;
constexpr unsigned KEYCODE_USER_COUNT = 1000;

// Last mouse key (TripleClick11Border).
constexpr keycode KEYCODE_MOUSE_LAST =
    KEYCODE_MOUSE_BASE + KEYCODE_MOUSE_KINDS * KEYCODE_MOUSE_LOCATIONS - 1;

// Whether the key part (no modifiers or flags) is one of the mouse keys,
// from "Mouse" to the last of the mouse keys.
constexpr bool
keycode_is_mouse(keycode key)
{
	key &= KEYCODE_MASK;
	return key >= KEYCODE_MOUSE && key <= KEYCODE_MOUSE_LAST;
}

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
