/*
 * Checks the two-way mapping between key codes and their text names. key_name_parse builds a
 * keycode from a name by OR-ing modifier and flag bits into the base code. key_name_print turns a
 * keycode back into a name and, on request, adds a bracketed list of flag letters. Table tests pin
 * single results, and round-trip tests check that both directions agree for every named key. One
 * test switches the C library's LC_CTYPE locale for multibyte keys and restores it before it
 * returns.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "emulation/key_string.h"

namespace {

// One name and the keycode key_name_parse must return for it; KEYCODE_UNKNOWN marks a name that
// must be refused.
struct parse_case {
	const char *text;
	keycode want;
};

// Control over a letter, '@' or '?' folds into a plain control code with no modifier bit (C-a
// gives 1, C-? gives 127, C-M-x gives 24 with only Meta kept). Control over digits, '[', '/' or
// '-' keeps the character and sets KEYMOD_CTRL. "C-$" and "C-~" are refused, and case does not
// matter after C- or ^.
const parse_case parse_cases[] = {
	{ "C-a", 1 }, { "c-A", 1 }, { "^a", 1 }, { "^A", 1 }, { "C-Space", 0 }, { "C-?", 127 },
	{ "C-@", 0 }, { "C-[", '[' | KEYMOD_CTRL }, { "C-1", '1' | KEYMOD_CTRL },
	{ "C-$", KEYCODE_UNKNOWN }, { "C-~", KEYCODE_UNKNOWN }, { "C-Tab", 9 | KEYMOD_CTRL },
	{ "C-Escape", 27 | KEYMOD_CTRL }, { "C-Enter", 13 | KEYMOD_CTRL },
	{ "C-/", '/' | KEYMOD_CTRL },
	// Keys apart from Tab, Enter and Escape.
	{ "C-i", 'i' | KEYMOD_CTRL }, { "C-I", 'i' | KEYMOD_CTRL }, { "^i", 'i' | KEYMOD_CTRL },
	{ "C-m", 'm' | KEYMOD_CTRL }, { "C-S-i", 'i' | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ "M-C-m", 'm' | KEYMOD_CTRL | KEYMOD_META }, { "Tab", 9 }, { "Enter", 13 },
	{ "C-M-x", 24 | KEYMOD_META }, { "M-C-x", 24 | KEYMOD_META },
	{ "S-Up", KEYCODE_UP | KEYMOD_SHIFT | KEYFLAG_CURSOR },
	{ "M-F1", KEYCODE_F1 | KEYMOD_META | KEYFLAG_IMPLIED_META }, { "F1", KEYCODE_F1 },
	{ "f12", KEYCODE_F1 + 11 }, { "X-a", KEYCODE_UNKNOWN }, { "C-", KEYCODE_UNKNOWN },
	{ "M-", KEYCODE_UNKNOWN }, { "^", '^' }, { "-", '-' }, { "C--", '-' | KEYMOD_CTRL },
	{ "0", '0' }, { "0x41", 'A' }, { "0x7", 7 }, { "0x", KEYCODE_UNKNOWN },
	{ "0xzz", KEYCODE_UNKNOWN }, { "User999", KEYCODE_USER_BASE + 999 },
	{ "User0", KEYCODE_USER_BASE }, { "User1000", KEYCODE_UNKNOWN },
	{ "Userx", KEYCODE_UNKNOWN }, { "pagedown", KEYCODE_NPAGE }, { "PgDn", KEYCODE_NPAGE },
	{ "NPage", KEYCODE_NPAGE }, { "None", KEYCODE_NONE }, { "any", KEYCODE_ANY },
	{ "Space", ' ' }, { "M-Space", ' ' | KEYMOD_META },
	{ "KP0", (KEYCODE_KP_SLASH + 14) | KEYFLAG_KEYPAD },
	{ "KPEnter", (KEYCODE_KP_SLASH + 13) | KEYFLAG_KEYPAD }, { "BSpace", KEYCODE_BSPACE },
	{ "MouseDown1Pane", KEYCODE_MOUSE_BASE }, { "TripleClick11Border", KEYCODE_BASE + 0x193 },
	{ "WheelUpStatus", KEYCODE_MOUSE_BASE + 6 * 36 + 1 }, { "nosuchkey", KEYCODE_UNKNOWN },
	{ "\x01", KEYCODE_UNKNOWN }, { "\xc3", KEYCODE_UNKNOWN }, { "\xc3\xa9x", KEYCODE_UNKNOWN },
	{ "^\x7f", 127 | KEYMOD_CTRL }, // DEL keeps Ctrl (printed "C-C-?")
};

// The name is streamed into each failure, so a failing row can be told apart from the rest of the
// table.
TEST(key_string, parse_table)
{
	for (const parse_case &c : parse_cases)
		EXPECT_EQ(key_name_parse(c.text), c.want) << c.text;
}

// with_flags asks key_name_print to append the flag letters in brackets, as in "F1[I]" for
// KEYFLAG_IMPLIED_META.
struct print_case {
	keycode key;
	bool with_flags;
	const char *want;
};

// A code in the special range that has no name prints as "Invalid#" followed by the hex of the
// whole value, modifier bits included, as the Meta row shows. Cursor and keypad flags appear only
// with with_flags, so the same Up key prints as "Up" or as "Up[CI]".
const print_case print_cases[] = {
	{ 0, false, "C-Space" },
	{ 0 | KEYMOD_META, false, "M-C-@" },
	{ 1, false, "C-a" },
	{ 26, false, "C-z" },
	{ 27, false, "Escape" },
	{ 28, false, "C-\\" },
	{ 31, false, "C-_" },
	{ 127, false, "C-?" },
	{ 'A', false, "A" },
	{ ' ', false, "Space" },
	{ 9, false, "Tab" },
	{ '1' | KEYMOD_CTRL, false, "C-1" },
	{ 'x' | KEYMOD_CTRL | KEYMOD_META | KEYMOD_SHIFT, false, "C-M-S-x" },
	{ KEYCODE_NPAGE, false, "NPage" },
	{ KEYCODE_F1 | KEYFLAG_IMPLIED_META, true, "F1[I]" },
	{ (KEYCODE_KP_SLASH + 14) | KEYFLAG_KEYPAD, true, "KP0[K]" },
	{ KEYCODE_UP | KEYFLAG_CURSOR | KEYFLAG_IMPLIED_META, true, "Up[CI]" },
	{ KEYCODE_UP | KEYFLAG_CURSOR, false, "Up" },
	{ 'q' | KEYFLAG_LITERAL, true, "q[L]" },
	{ 'a' | KEYFLAG_BUILD_MODIFIERS, true, "a[B]" },
	{ KEYCODE_BASE + 0x7, false, "Invalid#10e007" },
	{ (KEYCODE_BASE + 0xc) | KEYMOD_META, false, "Invalid#10000010e00c" },
	{ KEYCODE_FOCUS_IN, false, "FocusIn" },
	{ KEYCODE_MOUSEMOVE_BORDER, false, "MouseMoveBorder" },
	{ KEYCODE_PASTE_END, false, "PasteEnd" },
	{ KEYCODE_USER_BASE + 42, false, "User42" },
	{ KEYCODE_UNKNOWN, false, "Unknown" },
	{ KEYCODE_NONE, false, "None" },
	{ KEYCODE_ANY, false, "Any" },
	{ KEYCODE_BASE + 0x193, false, "TripleClick11Border" },
};

// std::hex shows a failing key in the same base as the Invalid# names.
TEST(key_string, print_table)
{
	for (const print_case &c : print_cases)
		EXPECT_STREQ(key_name_print(c.key, c.with_flags), c.want) << std::hex << c.key;
}

// Every canonical name parses back to its key, flags aside.
TEST(key_string, round_trip)
{
	// Each name must print back unchanged, so this list fixes the canonical spelling: the order
	// C-M-S, "NPage" rather than "PgDn", and "Any" rather than "any". C-z folds into code 26, so
	// in "M-S-C-z" the C- stays next to the letter, after M-S-.
	const char *names[] = { "C-a", "C-Space", "C-?", "C-1", "C-Tab", "M-F1", "S-Up", "NPage",
		"PPage", "IC", "DC", "Home", "End", "BTab", "BSpace", "Enter", "Escape", "Space",
		"Tab", "KP/", "KP.", "KPEnter", "User7", "MouseUp3StatusLeft", "WheelDownPane",
		"SecondClick9Status", "DoubleClick2StatusDefault", "C-M-S-1", "M-S-C-z", "M-C-\\",
		"~", "None", "Any", "a", "Z", "C-Enter", "F12" };
	for (const char *name : names) {
		keycode key = key_name_parse(name);
		// This stops at a name that fails to parse, because printing KEYCODE_UNKNOWN would only
		// add a second, misleading failure.
		ASSERT_NE(key, KEYCODE_UNKNOWN) << name;
		EXPECT_STREQ(key_name_print(key, false), name) << name;
	}
	// Every code of the special range with a name prints and parses back.
	for (keycode key = KEYCODE_MOUSE_BASE; key <= KEYCODE_KP_PERIOD; key++) {
		std::string name = key_name_print(key, false);
		// Parsing can add flag bits, such as KEYFLAG_KEYPAD for "KP0", that the bare loop codes
		// lack, so these bits are masked off before comparing.
		EXPECT_EQ(key_name_parse(name.c_str()) & ~KEYFLAG_MASK, key) << name;
	}
}

TEST(key_string, all_modifiers_and_flags)
{
	// One key with every modifier and four flags: the letters come out in the order K, C, I, B,
	// and without with_flags only the bracket is dropped.
	keycode key = (KEYCODE_BASE + 0x193) | KEYMOD_CTRL | KEYMOD_META | KEYMOD_SHIFT |
	    KEYFLAG_KEYPAD | KEYFLAG_CURSOR | KEYFLAG_IMPLIED_META | KEYFLAG_BUILD_MODIFIERS;
	EXPECT_STREQ(key_name_print(key, true), "C-M-S-TripleClick11Border[KCIB]");
	EXPECT_STREQ(key_name_print(key, false), "C-M-S-TripleClick11Border");
}

TEST(key_string, utf8_keys)
{
	// The string setlocale returns may be overwritten by the next setlocale call, so it is copied
	// before the switch.
	const char *old = setlocale(LC_CTYPE, nullptr);
	std::string saved = old != nullptr ? old : "C";
	// Multibyte names depend on the ctype locale; without a UTF-8 locale the test is skipped
	// before anything is changed.
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		GTEST_SKIP() << "no UTF-8 locale";
	keycode e = key_name_parse("\xc3\xa9");
	// A character key's code lies above the whole User0–User999 range, so the two kinds cannot
	// collide.
	EXPECT_GT(e & KEYCODE_MASK, KEYCODE_USER_BASE + 999);
	EXPECT_STREQ(key_name_print(e, false), "\xc3\xa9");
	EXPECT_EQ(key_name_parse("M-\xc3\xa9"), e | KEYMOD_META);
	EXPECT_STREQ(key_name_print(e | KEYMOD_META, false), "M-\xc3\xa9");
	EXPECT_EQ(key_name_parse("0xe9"), e);
	keycode snow = key_name_parse("\xe2\x98\x83");
	EXPECT_STREQ(key_name_print(snow, false), "\xe2\x98\x83");
	// Only non-fatal EXPECTs come before this line, so the locale is always restored once it has
	// been switched.
	setlocale(LC_CTYPE, saved.c_str());
}

} // namespace

// Every key that has a name: the name parses to the key and the key prints
// to the name, with and without modifiers.
TEST(key_string, every_named_key_round_trips)
{
	std::vector<keycode> keys;
	for (keycode k = 0; k < 128; k++) {
		if (k != 27 && k != 9 && k != 13 && k != 32) // named below as Escape, Tab ...
			keys.push_back(k);
	}
	keys.push_back(9);
	keys.push_back(13);
	keys.push_back(27);
	keys.push_back(32);
	// The event keys below the mouse keys (FocusIn ... MouseMoveBorder)
	// are printed in listings but are not in the name table.
	keys.push_back(KEYCODE_ANY);
	// Every code from the mouse keys through the keypad keys.
	for (keycode k = KEYCODE_MOUSE_BASE; k <= KEYCODE_KP_PERIOD; k++)
		keys.push_back(k);
	// User keys from KEYCODE_USER_BASE up to KEYCODE_USER_COUNT - 1.
	for (keycode k = 0; k < KEYCODE_USER_COUNT; k++)
		keys.push_back(KEYCODE_USER_BASE + k);
	keys.push_back(KEYCODE_NONE);

	for (keycode key : keys) {
		std::string name = key_name_print(key, false);
		// An empty name would make the parse and modifier checks below meaningless, so this stops
		// there.
		ASSERT_FALSE(name.empty()) << std::hex << key;
		EXPECT_EQ(key_name_parse(name.c_str()) & ~KEYFLAG_MASK, key) << name;
		// Meta and Shift keep the key as it is; printing puts them in a
		// fixed order.
		if (key == KEYCODE_NONE || key == KEYCODE_ANY || key == 0)
			continue;
		// Key 0 is skipped here because with Meta it prints as "M-C-@" (see the print table), not
		// "M-S-C-Space". None and Any take no modifiers.
		std::string modified = "M-S-" + name;
		keycode mkey = key_name_parse(modified.c_str());
		EXPECT_EQ(mkey & ~KEYFLAG_MASK, key | KEYMOD_META | KEYMOD_SHIFT) << modified;
		EXPECT_EQ(key_name_print(mkey, false), modified) << modified;
	}
}
