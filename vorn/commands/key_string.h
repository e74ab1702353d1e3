// Key codes and their text names: parsing a name typed by the user (option
// values, bind commands, configuration) and printing the canonical name back.
// No state beyond the static name table and one print buffer.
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

// The key named by text, or KEYCODE_UNKNOWN.
keycode key_name_parse(const char *text);
// The canonical name, in a buffer the next call overwrites (at most 63
// characters). with_flags appends the flag letters, as "[KC]".
const char *key_name_print(keycode key, bool with_flags);
