// Keys in the progressive keyboard protocol, for programs that pushed its
// flags: CSI code[:shifted] ; modifiers [; text] u for text, Enter, Tab,
// Backspace and Escape, CSI number ; modifiers ~ (or a letter) for the
// function and cursor keys, and keypad keys under their own codes.
#include <cstdio>

#include "emulation/input_keys.h"
#include "emulation/screen.h"
#include "emulation/utf8_glyph.h"

namespace {

// A key taken apart the way the protocol reports it.
struct protocol_key {
	uint32_t code = 0; // the key's code point, or the function key's number
	uint32_t shifted = 0; // the key Shift makes of it, 0 when unknown
	unsigned modifiers = 0; // 1 Shift, 2 Alt, 4 Ctrl
	char final = 'u'; // u, ~ or the letter of a cursor or function key
	bool text = false; // a key that types its code point
	bool keypad = false; // a keypad key under its own code
};

struct function_key {
	keycode key;
	uint32_t number;
	char final;
};

} // namespace

// The keys that keep their CSI forms: a number (1 for the letter forms)
// and the final byte. F3 is 13 ~, since CSI R is the cursor report.
static const function_key function_keys[] = {
	{ KEYCODE_UP, 1, 'A' },
	{ KEYCODE_DOWN, 1, 'B' },
	{ KEYCODE_RIGHT, 1, 'C' },
	{ KEYCODE_LEFT, 1, 'D' },
	{ KEYCODE_HOME, 1, 'H' },
	{ KEYCODE_END, 1, 'F' },
	{ KEYCODE_F1 + 0, 1, 'P' },
	{ KEYCODE_F1 + 1, 1, 'Q' },
	{ KEYCODE_F1 + 2, 13, '~' },
	{ KEYCODE_F1 + 3, 1, 'S' },
	{ KEYCODE_F1 + 4, 15, '~' },
	{ KEYCODE_F1 + 5, 17, '~' },
	{ KEYCODE_F1 + 6, 18, '~' },
	{ KEYCODE_F1 + 7, 19, '~' },
	{ KEYCODE_F1 + 8, 20, '~' },
	{ KEYCODE_F1 + 9, 21, '~' },
	{ KEYCODE_F1 + 10, 23, '~' },
	{ KEYCODE_F1 + 11, 24, '~' },
	{ KEYCODE_IC, 2, '~' },
	{ KEYCODE_DC, 3, '~' },
	{ KEYCODE_PPAGE, 5, '~' },
	{ KEYCODE_NPAGE, 6, '~' },
};

// The protocol's codes of the keypad keys, in vorn's keypad order (KP/ KP*
// KP- KP7 KP8 KP9 KP+ KP4 KP5 KP6 KP1 KP2 KP3 KPEnter KP0 KP.).
static const uint32_t keypad_codes[] = { 57410, 57411, 57412, 57406, 57407, 57408, 57413, 57403,
	57404, 57405, 57400, 57401, 57402, 57414, 57399, 57409 };
static_assert(std::size(keypad_codes) == KEYCODE_KP_PERIOD - KEYCODE_KP_SLASH + 1);

// The code point of a packed character, 0 when it has none.
static uint32_t
packed_code_point(keycode part)
{
	if (part > 0xffffffffULL)
		return 0;
	utf8_glyph ch;
	utf8_to_data((utf8_packed)part, &ch);
	const unsigned char *p = ch.data;
	switch (ch.size) {
	case 2:
		return ((p[0] & 0x1fu) << 6) | (p[1] & 0x3fu);
	case 3:
		return ((p[0] & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu);
	case 4:
		return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3fu) << 12) | ((p[2] & 0x3fu) << 6) |
		    (p[3] & 0x3fu);
	}
	return 0;
}

// Takes a key apart; false for keys the protocol does not report (mouse,
// paste, focus and user keys, the markers).
static bool
split_key(keycode key, protocol_key *pk)
{
	keycode part = key & KEYCODE_MASK;
	if (key & KEYMOD_SHIFT)
		pk->modifiers |= 1;
	if (key & KEYMOD_META)
		pk->modifiers |= 2;
	if (key & KEYMOD_CTRL)
		pk->modifiers |= 4;

	if (part == KEYCODE_BSPACE || part == 127) {
		pk->code = 127;
		return true;
	}
	if (part == 9 || part == 13 || part == 27) {
		pk->code = (uint32_t)part;
		return true;
	}
	if (part == KEYCODE_BTAB) {
		pk->code = 9;
		pk->modifiers |= 1;
		return true;
	}
	if (part < 32) {
		// A control character is its key with Ctrl.
		pk->modifiers |= 4;
		if (part == 0)
			pk->code = ' ';
		else if (part <= 26)
			pk->code = (uint32_t)('a' + part - 1);
		else
			pk->code = (uint32_t)('\\' + part - 28);
		if ((pk->modifiers & 1) && pk->code >= 'a' && pk->code <= 'z')
			pk->shifted = pk->code - 'a' + 'A';
		pk->text = true;
		return true;
	}
	if (part < 128) {
		pk->code = (uint32_t)part;
		if (part >= 'A' && part <= 'Z') {
			pk->code = (uint32_t)(part - 'A' + 'a');
			pk->shifted = (uint32_t)part;
			pk->modifiers |= 1;
		} else if ((pk->modifiers & 1) && part >= 'a' && part <= 'z')
			pk->shifted = (uint32_t)(part - 'a' + 'A');
		pk->text = true;
		return true;
	}
	if (part >= KEYCODE_KP_SLASH && part <= KEYCODE_KP_PERIOD) {
		pk->code = keypad_codes[part - KEYCODE_KP_SLASH];
		pk->keypad = true;
		return true;
	}
	for (const function_key &fk : function_keys) {
		if (fk.key == part) {
			pk->code = fk.number;
			pk->final = fk.final;
			return true;
		}
	}
	if (part >= KEYCODE_BASE && part < KEYCODE_USER_BASE + KEYCODE_USER_COUNT)
		return false;
	pk->code = packed_code_point(part);
	pk->text = pk->code != 0;
	return pk->text;
}

int
input_key_protocol(unsigned flags, keycode key, std::string *out)
{
	if (!(flags & (KEYBOARD_DISAMBIGUATE | KEYBOARD_ALL_KEYS)) || (key & KEYFLAG_LITERAL))
		return -1;
	protocol_key pk;
	if (!split_key(key, &pk))
		return -1;

	bool all = (flags & KEYBOARD_ALL_KEYS) != 0;
	if (!all) {
		// Only what bytes cannot tell apart is reported: Escape, text
		// with Alt or Ctrl, Enter, Tab and Backspace with any modifier,
		// F3 with modifiers (whose legacy form is the cursor report).
		// Everything else keeps its legacy bytes.
		bool escape;
		if (pk.text)
			escape = (pk.modifiers & 6) != 0;
		else if (pk.code == 27 && pk.final == 'u')
			escape = true;
		else if (pk.final == 'u' && !pk.keypad)
			escape = pk.modifiers != 0;
		else
			escape = pk.final == '~' && pk.code == 13 && pk.modifiers != 0;
		if (!escape)
			return -1;
	}

	char buf[32];
	std::string text = "\033[";
	if (pk.final != 'u' && pk.code == 1 && pk.modifiers == 0) {
		// CSI A, CSI P and the like: no number without modifiers.
	} else {
		snprintf(buf, sizeof buf, "%u", pk.code);
		text += buf;
	}
	if ((flags & KEYBOARD_ALTERNATE_KEYS) && pk.shifted != 0 && (pk.modifiers & 1)) {
		snprintf(buf, sizeof buf, ":%u", pk.shifted);
		text += buf;
	}
	// The text a key types, with every key as an escape sequence.
	uint32_t typed = 0;
	if (all && (flags & KEYBOARD_TEXT) && pk.text && !(pk.modifiers & 6))
		typed = (pk.modifiers & 1) && pk.shifted != 0 ? pk.shifted : pk.code;
	if (pk.modifiers != 0 || typed != 0) {
		snprintf(buf, sizeof buf, ";%u", pk.modifiers + 1);
		text += buf;
	}
	if (typed != 0) {
		snprintf(buf, sizeof buf, ";%u", typed);
		text += buf;
	}
	text += pk.final;
	out->append(text);
	return 0;
}
