// Key names: the name table (named keys, then the mouse keys in code order),
// parsing with modifier prefixes and the Ctrl conversion, and printing.
#include "emulation/key_string.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "emulation/utf8.h"

namespace {

// One name and the key code it stands for. The value may carry flag bits, which printing strips
// before comparing.
struct key_name_row {
	std::string name;
	keycode value;
};

} // namespace

static const char *const mouse_kind_names[] = { "MouseDown", "MouseUp", "MouseDrag",
	"MouseDragEnd" };
static const char *const click_kind_names[] = { "SecondClick", "DoubleClick", "TripleClick" };
// Button numbers that appear in mouse names; there are nine, and 4 and 5 are not among them.
static const unsigned mouse_buttons[] = { 1, 2, 3, 6, 7, 8, 9, 10, 11 };
static const char *const mouse_location_names[] = { "Pane", "Status", "StatusLeft", "StatusRight",
	"StatusDefault", "Border" };

// The names of the 65 mouse kinds in code order.
static std::vector<std::string>
mouse_kinds()
{
	std::vector<std::string> kinds;
	for (const char *kind : mouse_kind_names) {
		for (unsigned button : mouse_buttons)
			kinds.push_back(std::string(kind) + std::to_string(button));
	}
	// Four kinds times nine buttons give 36 names, then the two wheel names, then three click
	// kinds times nine buttons give 27, for 65 in all, matching KEYCODE_MOUSE_KINDS.
	kinds.push_back("WheelUp");
	kinds.push_back("WheelDown");
	for (const char *kind : click_kind_names) {
		for (unsigned button : mouse_buttons)
			kinds.push_back(std::string(kind) + std::to_string(button));
	}
	return kinds;
}

static std::vector<key_name_row>
build_table()
{
	std::vector<key_name_row> t;
	// F1 to F12 are consecutive codes starting at KEYCODE_F1.
	for (unsigned i = 0; i < 12; i++)
		t.push_back(
		    { "F" + std::to_string(i + 1), (KEYCODE_F1 + i) | KEYFLAG_IMPLIED_META });
	static const struct {
		const char *name;
		keycode value;
	} named[] = {
		{ "IC", KEYCODE_IC | KEYFLAG_IMPLIED_META },
		{ "Insert", KEYCODE_IC | KEYFLAG_IMPLIED_META },
		{ "DC", KEYCODE_DC | KEYFLAG_IMPLIED_META },
		{ "Delete", KEYCODE_DC | KEYFLAG_IMPLIED_META },
		{ "Home", KEYCODE_HOME | KEYFLAG_IMPLIED_META },
		{ "End", KEYCODE_END | KEYFLAG_IMPLIED_META },
		{ "NPage", KEYCODE_NPAGE | KEYFLAG_IMPLIED_META },
		{ "PageDown", KEYCODE_NPAGE | KEYFLAG_IMPLIED_META },
		{ "PgDn", KEYCODE_NPAGE | KEYFLAG_IMPLIED_META },
		{ "PPage", KEYCODE_PPAGE | KEYFLAG_IMPLIED_META },
		{ "PageUp", KEYCODE_PPAGE | KEYFLAG_IMPLIED_META },
		{ "PgUp", KEYCODE_PPAGE | KEYFLAG_IMPLIED_META },
		{ "Tab", 9 },
		{ "BTab", KEYCODE_BTAB },
		{ "Space", 32 },
		{ "BSpace", KEYCODE_BSPACE },
		{ "Enter", 13 },
		{ "Escape", 27 },
		{ "Up", KEYCODE_UP | KEYFLAG_CURSOR | KEYFLAG_IMPLIED_META },
		{ "Down", KEYCODE_DOWN | KEYFLAG_CURSOR | KEYFLAG_IMPLIED_META },
		{ "Left", KEYCODE_LEFT | KEYFLAG_CURSOR | KEYFLAG_IMPLIED_META },
		{ "Right", KEYCODE_RIGHT | KEYFLAG_CURSOR | KEYFLAG_IMPLIED_META },
	};
	for (const auto &n : named)
		t.push_back({ n.name, n.value });
	static const char *const keypad[] = { "KP/", "KP*", "KP-", "KP7", "KP8", "KP9", "KP+",
		"KP4", "KP5", "KP6", "KP1", "KP2", "KP3", "KPEnter", "KP0", "KP." };
	// Keypad codes are consecutive from KEYCODE_KP_SLASH, in the order of the keypad array, and
	// each carries KEYFLAG_KEYPAD.
	for (unsigned i = 0; i < 16; i++)
		t.push_back({ keypad[i], (KEYCODE_KP_SLASH + i) | KEYFLAG_KEYPAD });

	std::vector<std::string> kinds = mouse_kinds();
	for (unsigned kind = 0; kind < kinds.size(); kind++) {
		for (unsigned loc = 0; loc < KEYCODE_MOUSE_LOCATIONS; loc++) {
			// Each kind gets one name per location. For example kind 0 at location 1 is
			// "MouseDown1Status" with code KEYCODE_MOUSE_BASE + 1, and kind 1 ("MouseDown2") at
			// location 0 is KEYCODE_MOUSE_BASE + 6.
			t.push_back({ kinds[kind] + mouse_location_names[loc],
			    KEYCODE_MOUSE_BASE + KEYCODE_MOUSE_LOCATIONS * kind + loc });
		}
	}
	return t;
}

static const std::vector<key_name_row> &
name_table()
{
	// Built once, on first use, and shared by parsing and printing.
	static const std::vector<key_name_row> table = build_table();
	return table;
}

// Applies Ctrl to a key of 127 or below; KEYCODE_UNKNOWN when it has no
// control form.
static keycode
ctrl_convert(keycode key, keycode modifiers)
{
	// Without Ctrl the modifiers are simply merged into the key.
	if (!(modifiers & KEYMOD_CTRL))
		return key | modifiers;
	// These characters keep Ctrl as a modifier instead of being turned into a control code. key !=
	// 0 is needed because strchr finds the terminating NUL when searching for 0.
	if (strchr("!#()+,-.0123456789:;<=>'\r\t\177`/", (int)key) != nullptr && key != 0)
		return key | modifiers;
	// Ctrl with i, m or [ is a key of its own, apart from Tab, Enter and
	// Escape (the terminal tells them apart when it reports extended keys).
	if (key == 'i' || key == 'I' || key == 'm' || key == 'M' || key == '[')
		return (key == '[' ? key : (key | 0x20)) | modifiers;
	// Otherwise Ctrl is used up by the conversion: C-a becomes 1, C-@ becomes 0 and C-? becomes
	// 127, while Escape keeps Ctrl as a modifier.
	modifiers &= ~KEYMOD_CTRL;
	if (key == 27)
		return key | modifiers | KEYMOD_CTRL;
	if (key == ' ')
		key = 0;
	else if (key == '?')
		key = 127;
	else if (key >= 64 && key <= 95)
		key -= 64;
	else if (key >= 'a' && key <= 'z')
		key -= 96;
	else
		return KEYCODE_UNKNOWN;
	return key | modifiers;
}

// "0x" followed by a hexadecimal character number.
static keycode
parse_hex(const char *text)
{
	// Skips the "0x" prefix.
	const char *digits = text + 2;
	if (*digits == '\0')
		return KEYCODE_UNKNOWN;
	char *end;
	errno = 0;
	unsigned long long value = strtoull(digits, &end, 16);
	// strtoull would accept a sign, so a leading sign is rejected here explicitly, along with
	// trailing text and values out of range.
	if (*end != '\0' || errno != 0 || *digits == '-' || *digits == '+')
		return KEYCODE_UNKNOWN;
	// Values below 32 are returned as the raw control code, so 0x1b gives 27.
	if (value < 32)
		return value;
	if (value > INT_MAX)
		return KEYCODE_UNKNOWN;
	char bytes[MB_LEN_MAX > 16 ? MB_LEN_MAX : 16];
	// wctomb encodes using the current locale, and the result must then decode as exactly one
	// UTF-8 character.
	int size = wctomb(bytes, (wchar_t)value);
	if (size < 1 || size > 16)
		return KEYCODE_UNKNOWN;
	if (size == 1)
		return (unsigned char)bytes[0] < 128 ? (unsigned char)bytes[0] : KEYCODE_UNKNOWN;
	std::string_view s(bytes, (size_t)size);
	utf8_glyph ch;
	if (utf8_decode_one(s, &ch) != (size_t)size)
		return KEYCODE_UNKNOWN;
	utf8_packed packed;
	if (utf8_from_data(&ch, &packed) != UTF8_COMPLETE)
		return KEYCODE_UNKNOWN;
	return packed;
}

keycode
key_name_parse(const char *text)
{
	if (strcasecmp(text, "None") == 0)
		return KEYCODE_NONE;
	if (strcasecmp(text, "Any") == 0)
		return KEYCODE_ANY;
	// A hex key number takes the whole text, so no modifier prefixes may come before it.
	if (text[0] == '0' && text[1] == 'x')
		return parse_hex(text);

	keycode modifiers = 0;
	// A leading ^ means Ctrl, but a lone "^" is the caret key itself.
	if (text[0] == '^' && text[1] != '\0') {
		modifiers |= KEYMOD_CTRL;
		text++;
	}
	// Modifier prefixes are letter-dash pairs, any number of them in any order, as in "C-M-x".
	// Something must follow each one, so "C-" alone is unknown.
	while (text[0] != '\0' && text[1] == '-') {
		switch (text[0]) {
		case 'C':
		case 'c':
			modifiers |= KEYMOD_CTRL;
			break;
		case 'M':
		case 'm':
			modifiers |= KEYMOD_META;
			break;
		case 'S':
		case 's':
			modifiers |= KEYMOD_SHIFT;
			break;
		default:
			return KEYCODE_UNKNOWN;
		}
		text += 2;
		if (*text == '\0')
			return KEYCODE_UNKNOWN;
	}

	size_t length = strlen(text);
	unsigned char first = (unsigned char)text[0];
	// A single character from 32 to 127 is the key itself, with Ctrl applied by ctrl_convert.
	if (length == 1) {
		if (first < 32 || first > 127)
			return KEYCODE_UNKNOWN;
		return ctrl_convert(first, modifiers);
	}
	// Longer text that starts with a non-ASCII byte must be exactly one UTF-8 character; modifiers
	// are added to it without any Ctrl conversion.
	if (first >= 128) {
		utf8_glyph ch;
		if (utf8_decode_one(std::string_view(text, length), &ch) != length)
			return KEYCODE_UNKNOWN;
		utf8_packed packed;
		if (utf8_from_data(&ch, &packed) != UTF8_COMPLETE)
			return KEYCODE_UNKNOWN;
		return (keycode)packed | modifiers;
	}

	// Names match without regard to case, and the first match wins; aliases such as "Insert" share
	// IC's code.
	for (const key_name_row &row : name_table()) {
		if (strcasecmp(row.name.c_str(), text) != 0)
			continue;
		keycode value = row.value;
		if (value == KEYCODE_UNKNOWN)
			return KEYCODE_UNKNOWN;
		// The implied-Meta flag is kept only when M- was given.
		if (!(modifiers & KEYMOD_META))
			value &= ~KEYFLAG_IMPLIED_META;
		// Special keys above 127 keep Ctrl as a modifier. Table keys of 127 or below go through
		// ctrl_convert, so "C-Space" gives 0 while "C-Tab" keeps Ctrl as a modifier.
		if ((value & KEYCODE_MASK) > 127)
			return value | modifiers;
		return ctrl_convert(value, modifiers);
	}

	unsigned n;
	char extra;
	// A user key is "User" followed only by decimal digits, below KEYCODE_USER_COUNT; for example
	// "User5" is KEYCODE_USER_BASE + 5. The %c and text[4] checks reject trailing text and a sign.
	if (strncasecmp(text, "User", 4) == 0 && sscanf(text + 4, "%u%c", &n, &extra) == 1 &&
	    text[4] >= '0' && text[4] <= '9' && n < KEYCODE_USER_COUNT)
		return (KEYCODE_USER_BASE + n) | modifiers;
	return KEYCODE_UNKNOWN;
}

static const char *
special_name(keycode key)
{
	switch (key) {
	case KEYCODE_FOCUS_IN:
		return "FocusIn";
	case KEYCODE_FOCUS_OUT:
		return "FocusOut";
	case KEYCODE_ANY:
		return "Any";
	case KEYCODE_PASTE_START:
		return "PasteStart";
	case KEYCODE_PASTE_END:
		return "PasteEnd";
	case KEYCODE_MOUSE:
		return "Mouse";
	case KEYCODE_DRAGGING:
		return "Dragging";
	case KEYCODE_MOUSEMOVE_PANE:
		return "MouseMovePane";
	case KEYCODE_MOUSEMOVE_STATUS:
		return "MouseMoveStatus";
	case KEYCODE_MOUSEMOVE_STATUS_LEFT:
		return "MouseMoveStatusLeft";
	case KEYCODE_MOUSEMOVE_STATUS_RIGHT:
		return "MouseMoveStatusRight";
	case KEYCODE_MOUSEMOVE_BORDER:
		return "MouseMoveBorder";
	case KEYCODE_UNKNOWN:
		return "Unknown";
	case KEYCODE_NONE:
		return "None";
	}
	return nullptr;
}

// The name of the key part alone (no modifiers); false when it has none
// and the whole text must be replaced.
static bool
key_part_name(keycode key, std::string *out)
{
	const char *special = special_name(key);
	if (special != nullptr) {
		*out += special;
		return true;
	}
	if (key >= KEYCODE_USER_BASE && key < KEYCODE_USER_BASE + KEYCODE_USER_COUNT) {
		*out += "User" + std::to_string(key - KEYCODE_USER_BASE);
		return true;
	}
	for (const key_name_row &row : name_table()) {
		// Table values carry flags, so these are stripped before comparing. The first row wins, so
		// KEYCODE_IC prints as "IC" and not "Insert".
		if ((row.value & ~KEYFLAG_MASK) == key) {
			*out += row.name;
			return true;
		}
	}
	// Other codes of 128 or more that lie outside the special-key range are taken as packed UTF-8
	// characters.
	if (key >= 128 && (key < KEYCODE_BASE || key > KEYCODE_KP_PERIOD)) {
		utf8_glyph ch;
		utf8_to_data((utf8_packed)key, &ch);
		out->append((const char *)ch.data, ch.size);
		return true;
	}
	// Remaining codes below 256 are bytes, and control codes print in C- form: 1 prints as "C-a",
	// 28 as "C-\" and 127 as "C-?".
	if (key >= 256)
		return false;
	if (key == 0)
		*out += "C-@";
	else if (key <= 26) {
		*out += "C-";
		*out += (char)('a' + key - 1);
	} else if (key >= 28 && key <= 31) {
		*out += "C-";
		*out += (char)('\\' + key - 28);
	} else if (key == 127)
		*out += "C-?";
	else
		*out += (char)key;
	return true;
}

const char *
key_name_print(keycode key, bool with_flags)
{
	// The result lives in this static buffer, so each call overwrites the previous text and
	// anything past 63 characters is cut off.
	static char out[64];
	std::string text;

	// A literal key prints as its low byte alone, with no modifiers.
	if (key & KEYFLAG_LITERAL)
		text = std::string(1, (char)(key & 0xff));
	else if (key == 0)
		text = "C-Space";
	else {
		if (key & KEYMOD_CTRL)
			text += "C-";
		if (key & KEYMOD_META)
			text += "M-";
		if (key & KEYMOD_SHIFT)
			text += "S-";
		// Modifiers print in the order C-, M-, S-. A key part with no name replaces the whole text
		// with Invalid# and the full value in hex, modifiers included.
		if (!key_part_name(key & KEYCODE_MASK, &text)) {
			char buf[64];
			snprintf(buf, sizeof buf, "Invalid#%llx", (unsigned long long)key);
			text = buf;
		}
	}

	// Flag letters are added only when asked for and when some flag is set, as in "[KC]" for
	// keypad and cursor.
	if (with_flags && (key & KEYFLAG_MASK)) {
		text += '[';
		if (key & KEYFLAG_LITERAL)
			text += 'L';
		if (key & KEYFLAG_KEYPAD)
			text += 'K';
		if (key & KEYFLAG_CURSOR)
			text += 'C';
		if (key & KEYFLAG_IMPLIED_META)
			text += 'I';
		if (key & KEYFLAG_BUILD_MODIFIERS)
			text += 'B';
		text += ']';
	}
	snprintf(out, sizeof out, "%s", text.c_str());
	return out;
}
