/*
 * Checks the bytes produced for keys and mouse events. Each test walks a static table of cases
 * through input_key, input_key_table_find or input_mouse_sequence and compares the output against
 * an expected string. The output is first rendered by show so that control bytes read as text, and
 * every case carries a label that is streamed into any failure. The key tests vary the screen mode
 * bits, the backspace option and, through input_key's fifth argument, the keyboard protocol flags.
 * The mouse test fills a mouse_report and passes mode bits plus 0-based coordinates.
 */
#include "emulation/input_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "emulation/screen.h"
#include "emulation/utf8.h"

// Bytes shown with ESC as "^[" and other control bytes as "\xNN".
static std::string
show(const std::string &s)
{
	std::string out;
	for (unsigned char c : s) {
		// ESC (27) has to be tested first, because it would also fall into the c < 32 branch. DEL
		// (127) and every byte from 128 up get the hex form, so a UTF-8 sequence shows as one \xNN
		// per byte.
		if (c == 033)
			out += "^[";
		else if (c < 32 || c >= 127) {
			// Eight bytes easily hold the five that "\xNN" needs with its terminator.
			char buf[8];
			snprintf(buf, sizeof buf, "\\x%02x", c);
			out += buf;
		} else
			out += (char)c;
	}
	return out;
}

namespace {
// One input_key call. mode holds the screen mode bits and key the keycode with its modifier and
// flag bits. result is the expected return value, 0 when encoded and -1 when refused, and bytes is
// the expected output as show renders it.
struct key_case {
	const char *what;
	int mode;
	keycode key;
	int result;
	const char *bytes;
};
} // namespace

// Cursor keys carry KEYFLAG_CURSOR. The MODE_KCURSOR cases show that this flag picks the ESC O
// form ("^[OA") over the CSI form ("^[[A").
constexpr keycode UP_NAMED = KEYCODE_UP | KEYFLAG_CURSOR; // "Up" as typed or parsed
// Keypad keys are offsets from KEYCODE_KP_SLASH with KEYFLAG_KEYPAD added. The cases show KP5
// typing "5" and KPEnter a newline byte unless MODE_KKEYPAD asks for the ESC O forms.
constexpr keycode KP5 = (KEYCODE_KP_SLASH + 8) | KEYFLAG_KEYPAD;
constexpr keycode KPENTER = (KEYCODE_KP_SLASH + 13) | KEYFLAG_KEYPAD;

TEST(input_keys, encode)
{
	// Modifier parameters are 1 + Shift 1 + Meta 2 + Ctrl 4, so S-F3 gives 2, M-Up 3, C-Up 5,
	// C-S-Right 6 and C-M-S-DC 8. Meta counts in the parameter only with KEYFLAG_IMPLIED_META;
	// without that flag the plain sequence gets an ESC prefix. Ctrl with '%' yields no bytes yet
	// returns 0, while S-a and C-S-a return -1 unless MODE_KEXTENDED turns them into CSI u.
	static const key_case cases[] = {
		{ "Up", 0, UP_NAMED, 0, "^[[A" },
		{ "Up, cursor keys", MODE_KCURSOR, UP_NAMED, 0, "^[OA" },
		{ "M-Up", 0, UP_NAMED | KEYMOD_META | KEYFLAG_IMPLIED_META, 0, "^[[1;3A" },
		{ "M-Up, cursor keys", MODE_KCURSOR, UP_NAMED | KEYMOD_META | KEYFLAG_IMPLIED_META,
		    0, "^[[1;3A" },
		{ "Meta from ESC Up", 0, UP_NAMED | KEYMOD_META, 0, "^[^[[A" },
		{ "C-S-Right", 0, KEYCODE_RIGHT | KEYFLAG_CURSOR | KEYMOD_CTRL | KEYMOD_SHIFT, 0,
		    "^[[1;6C" },
		{ "C-Up", MODE_KCURSOR, KEYCODE_UP | KEYMOD_CTRL, 0, "^[[1;5A" },
		{ "F1", 0, KEYCODE_F1, 0, "^[OP" },
		{ "F5", 0, KEYCODE_F1 + 4, 0, "^[[15~" },
		{ "F12", 0, KEYCODE_F1 + 11, 0, "^[[24~" },
		{ "S-F3", 0, (KEYCODE_F1 + 2) | KEYMOD_SHIFT, 0, "^[[1;2R" },
		{ "C-F10", 0, (KEYCODE_F1 + 9) | KEYMOD_CTRL, 0, "^[[21;5~" },
		{ "M-F1 (name)", 0, KEYCODE_F1 | KEYMOD_META | KEYFLAG_IMPLIED_META, 0, "^[[1;3P" },
		{ "M-F1 (ESC F1)", 0, KEYCODE_F1 | KEYMOD_META, 0, "^[^[OP" },
		{ "C-M-S-DC", 0,
		    KEYCODE_DC | KEYMOD_CTRL | KEYMOD_META | KEYMOD_SHIFT | KEYFLAG_IMPLIED_META, 0,
		    "^[[3;8~" },
		{ "Home", 0, KEYCODE_HOME, 0, "^[[1~" },
		{ "BTab", 0, KEYCODE_BTAB, 0, "^[[Z" },
		{ "PasteStart", 0, KEYCODE_PASTE_START, 0, "^[[200~" },
		{ "KP5", 0, KP5, 0, "5" },
		{ "KP5, keypad", MODE_KKEYPAD, KP5, 0, "^[Ou" },
		{ "KPEnter", 0, KPENTER, 0, "\\x0a" },
		{ "KPEnter, keypad", MODE_KKEYPAD, KPENTER, 0, "^[OM" },
		{ "a", 0, 'a', 0, "a" },
		{ "M-a", 0, 'a' | KEYMOD_META, 0, "^[a" },
		{ "literal", 0, 0xfe | KEYFLAG_LITERAL, 0, "\\xfe" },
		{ "BSpace", 0, KEYCODE_BSPACE, 0, "\\x7f" },
		{ "M-BSpace", 0, KEYCODE_BSPACE | KEYMOD_META, 0, "^[\\x7f" },
		{ "C-a", 0, 1, 0, "\\x01" },
		{ "A with Ctrl", 0, 'A' | KEYMOD_CTRL, 0, "\\x01" },
		{ "a with Ctrl", 0, 'a' | KEYMOD_CTRL, 0, "\\x01" },
		{ "^ with Ctrl", 0, '^' | KEYMOD_CTRL, 0, "\\x1e" },
		{ "space with Ctrl", 0, ' ' | KEYMOD_CTRL, 0, "\\x00" },
		{ "? with Ctrl", 0, '?' | KEYMOD_CTRL, 0, "\\x7f" },
		{ "% with Ctrl", 0, '%' | KEYMOD_CTRL, 0, "" },
		{ "S-a", 0, 'a' | KEYMOD_SHIFT, -1, "" },
		{ "S-a, extended", MODE_KEXTENDED, 'a' | KEYMOD_SHIFT, 0, "^[[97;2u" },
		{ "C-S-a", 0, 1 | KEYMOD_SHIFT, -1, "" },
		{ "C-S-a, extended", MODE_KEXTENDED, 1 | KEYMOD_SHIFT, 0, "^[[65;6u" },
		{ "C-Tab, extended", MODE_KEXTENDED, 9 | KEYMOD_CTRL, 0, "^[[9;5u" },
		// Keys read with modifiers a program without extended keys cannot be
		// told go as the plain keys a terminal sends.
		{ "C-Enter", 0, 13 | KEYMOD_CTRL, 0, "\\x0d" },
		{ "S-Enter", 0, 13 | KEYMOD_SHIFT, 0, "\\x0d" },
		{ "M-S-Enter", 0, 13 | KEYMOD_SHIFT | KEYMOD_META, 0, "^[\\x0d" },
		{ "S-Tab", 0, 9 | KEYMOD_SHIFT, 0, "^[[Z" },
		{ "C-Tab", 0, 9 | KEYMOD_CTRL, 0, "\\x09" },
		{ "C-Escape", 0, 27 | KEYMOD_CTRL, 0, "^[" },
		{ "C-BSpace", 0, KEYCODE_BSPACE | KEYMOD_CTRL, 0, "\\x08" },
		{ "S-BSpace", 0, KEYCODE_BSPACE | KEYMOD_SHIFT, 0, "\\x7f" },
		// C-i, C-m and C-[ are keys of their own: the control character
		// without extended keys, CSI u with them.
		{ "C-i", 0, 'i' | KEYMOD_CTRL, 0, "\\x09" },
		{ "C-m", 0, 'm' | KEYMOD_CTRL, 0, "\\x0d" },
		{ "C-[", 0, '[' | KEYMOD_CTRL, 0, "^[" },
		{ "C-i, extended", MODE_KEXTENDED, 'i' | KEYMOD_CTRL, 0, "^[[105;5u" },
		{ "C-m, extended", MODE_KEXTENDED, 'm' | KEYMOD_CTRL, 0, "^[[109;5u" },
		{ "Tab, extended", MODE_KEXTENDED, 9, 0, "\\x09" },
		{ "S-Enter, extended", MODE_KEXTENDED, 13 | KEYMOD_SHIFT, 0, "^[[13;2u" },
		{ "C-M-x, extended", MODE_KEXTENDED, 'x' | KEYMOD_CTRL | KEYMOD_META, 0,
		    "^[[120;7u" },
		{ "mouse key", ALL_MOUSE_MODES, KEYCODE_MOUSE_BASE, 0, "" },
		{ "focus in", 0, KEYCODE_FOCUS_IN, -1, "" },
		{ "None", 0, KEYCODE_NONE, -1, "" },
		{ "Unknown", 0, KEYCODE_UNKNOWN, -1, "" },
	};
	// Each case writes into an empty string so its bytes are checked alone. A backspace option of
	// 127 keeps BSpace as DEL.
	for (const key_case &c : cases) {
		std::string out;
		EXPECT_EQ(input_key(c.mode, c.key, 127, &out), c.result) << c.what;
		EXPECT_EQ(show(out), c.bytes) << c.what;
	}
}

namespace {
// Like key_case, but with flags for input_key's fifth argument and no expected result, since only
// the bytes are checked.
struct protocol_case {
	const char *what;
	unsigned flags;
	int mode;
	keycode key;
	const char *bytes;
};
} // namespace

// Keys for a program that pushed keyboard protocol flags.
TEST(input_keys, keyboard_protocol)
{
	// One-letter names let the cases combine flag bits. For example, D | A adds the shifted key
	// after a colon, so C-S-x reports "120:88;6u".
	const unsigned D = KEYBOARD_DISAMBIGUATE, A = KEYBOARD_ALTERNATE_KEYS,
	               K = KEYBOARD_ALL_KEYS, T = KEYBOARD_TEXT;
	static const protocol_case cases[] = {
		// What bytes cannot tell apart is reported; the rest as before.
		{ "C-i", D, 0, 'i' | KEYMOD_CTRL, "^[[105;5u" },
		{ "Tab", D, 0, 9, "\\x09" },
		{ "C-S-x", D, 0, 24 | KEYMOD_SHIFT, "^[[120;6u" },
		{ "C-S-x, shifted key", D | A, 0, 24 | KEYMOD_SHIFT, "^[[120:88;6u" },
		{ "Escape", D, 0, 27, "^[[27u" },
		{ "C-[", D, 0, '[' | KEYMOD_CTRL, "^[[91;5u" },
		{ "C-m", D, 0, 'm' | KEYMOD_CTRL, "^[[109;5u" },
		{ "Enter", D, 0, 13, "\\x0d" },
		{ "C-Enter", D, 0, 13 | KEYMOD_CTRL, "^[[13;5u" },
		{ "C-a (byte)", D, 0, 1, "^[[97;5u" },
		{ "C-Space", D, 0, 0, "^[[32;5u" },
		{ "M-a", D, 0, 'a' | KEYMOD_META | KEYFLAG_IMPLIED_META, "^[[97;3u" },
		{ "M-A", D, 0, 'A' | KEYMOD_META, "^[[97;4u" },
		{ "M-A, shifted key", D | A, 0, 'A' | KEYMOD_META, "^[[97:65;4u" },
		{ "a", D, 0, 'a', "a" },
		{ "A", D, 0, 'A', "A" },
		{ "BSpace", D, 0, KEYCODE_BSPACE, "\\x7f" },
		{ "C-BSpace", D, 0, KEYCODE_BSPACE | KEYMOD_CTRL, "^[[127;5u" },
		{ "BTab", D, 0, KEYCODE_BTAB, "^[[9;2u" },
		{ "Up", D, MODE_KCURSOR, UP_NAMED, "^[OA" },
		{ "C-Up", D, 0, KEYCODE_UP | KEYMOD_CTRL, "^[[1;5A" },
		{ "S-F3", D, 0, (KEYCODE_F1 + 2) | KEYMOD_SHIFT, "^[[13;2~" },
		{ "F3", D, 0, KEYCODE_F1 + 2, "^[OR" },
		{ "KP5", D, 0, KP5, "5" },
		{ "PasteStart", D, 0, KEYCODE_PASTE_START, "^[[200~" },
		// Flags without 1 or 8 change nothing.
		{ "C-i, event types only", KEYBOARD_EVENT_TYPES, 0, 'i' | KEYMOD_CTRL, "\\x09" },
		// Every key as an escape sequence, with the text it types.
		{ "a, all keys", K, 0, 'a', "^[[97u" },
		{ "A, all keys", K, 0, 'A', "^[[97;2u" },
		{ "A, all keys with text", K | T | A, 0, 'A', "^[[97:65;2;65u" },
		{ "a, all keys with text", K | T, 0, 'a', "^[[97;1;97u" },
		{ "C-a, all keys with text", K | T, 0, 1, "^[[97;5u" },
		{ "Enter, all keys", K, 0, 13, "^[[13u" },
		{ "Tab, all keys", K, 0, 9, "^[[9u" },
		{ "Up, all keys", K, MODE_KCURSOR, UP_NAMED, "^[[A" },
		{ "S-Up, all keys", K, 0, UP_NAMED | KEYMOD_SHIFT, "^[[1;2A" },
		{ "F1, all keys", K, 0, KEYCODE_F1, "^[[P" },
		{ "DC, all keys", K, 0, KEYCODE_DC, "^[[3~" },
		{ "KP5, all keys", K, 0, KP5, "^[[57404u" },
		{ "KPEnter, all keys", K, 0, KPENTER, "^[[57414u" },
		{ "User0, all keys", K, 0, KEYCODE_USER_BASE, "" },
	};
	for (const protocol_case &c : cases) {
		std::string out;
		// The return value is ignored here; out holds whatever the flags and mode produced.
		input_key(c.mode, c.key, 127, &out, c.flags);
		EXPECT_EQ(show(out), c.bytes) << c.what;
	}

	// A character with Ctrl; its text with every key as a sequence.
	utf8_glyph ch;
	// The two bytes decode to one glyph, which is packed so it can serve as a keycode; the
	// expected "233" below is its code point.
	ASSERT_EQ(utf8_decode_one("\xc3\xa9", &ch), 2u);
	utf8_packed packed;
	ASSERT_EQ(utf8_from_data(&ch, &packed), UTF8_COMPLETE);
	std::string out;
	// With Ctrl under D the character needs a CSI u sequence. Without modifiers it goes out as its
	// UTF-8 bytes. Under K | T it is reported with modifier field 1 and its code point as the text
	// field.
	input_key(0, packed | KEYMOD_CTRL, 127, &out, D);
	EXPECT_EQ(show(out), "^[[233;5u");
	out.clear();
	input_key(0, packed, 127, &out, D);
	EXPECT_EQ(out, "\xc3\xa9");
	out.clear();
	input_key(0, packed, 127, &out, K | T);
	EXPECT_EQ(show(out), "^[[233;1;233u");
}

TEST(input_keys, characters_and_backspace_option)
{
	utf8_glyph ch;
	ASSERT_EQ(utf8_decode_one("\xc3\xa9", &ch), 2u);
	utf8_packed packed;
	ASSERT_EQ(utf8_from_data(&ch, &packed), UTF8_COMPLETE);
	std::string out;
	// Meta puts ESC before the UTF-8 bytes rather than building a sequence.
	EXPECT_EQ(input_key(0, packed | KEYMOD_META, 127, &out), 0);
	EXPECT_EQ(out, "\033\xc3\xa9");

	// The backspace option names another key: C-h is byte 8, a named key is
	// encoded from the table.
	out.clear();
	// The third argument is the backspace option, which decides what BSpace sends.
	EXPECT_EQ(input_key(0, KEYCODE_BSPACE, 8, &out), 0);
	EXPECT_EQ(out, "\b");
	out.clear();
	EXPECT_EQ(input_key(0, KEYCODE_BSPACE, KEYCODE_DC, &out), 0);
	EXPECT_EQ(out, "\x7f");
}

TEST(input_keys, table)
{
	// Templates expand to seven rows and are not present themselves.
	EXPECT_STREQ(input_key_table_find(KEYCODE_UP | KEYMOD_SHIFT), "\033[1;2A");
	EXPECT_STREQ(input_key_table_find(KEYCODE_NPAGE | KEYMOD_SHIFT | KEYMOD_META | KEYMOD_CTRL |
	                 KEYFLAG_IMPLIED_META),
	    "\033[6;8~");
	// Neither the template flag itself nor Meta without KEYFLAG_IMPLIED_META has a row, so both
	// lookups return nullptr.
	EXPECT_EQ(input_key_table_find(KEYCODE_UP | KEYFLAG_BUILD_MODIFIERS), nullptr);
	EXPECT_EQ(input_key_table_find(KEYCODE_UP | KEYMOD_META), nullptr);
}

namespace {
// b is this event's button code and last_b the previous one's. kind is ' ' for a classic report,
// or 'M' or 'm' for an SGR press or release, with sgr_button as its button. x and y are 0-based
// cells.
struct mouse_case {
	const char *what;
	int mode;
	uint32_t b, last_b;
	char kind;
	uint32_t sgr_button;
	unsigned x, y;
	const char *bytes; // null: nothing sent
};
} // namespace

TEST(input_keys, mouse)
{
	const int std_ = MODE_MOUSE_STANDARD;
	// Classic reports add 32 to the button and 33 to each 0-based coordinate, so a press of b 0 at
	// (0,1) gives ' ', '!' and '"'. Column 300 gives 333, which is sent as 0xff in one byte, or as
	// the UTF-8 pair c5 8d with MODE_MOUSE_UTF8. Column 2015 gives 2048, past two-byte UTF-8, so
	// nothing is sent. SGR uses 1-based decimals, so (9,4) becomes 10;5.
	static const mouse_case cases[] = {
		{ "no mouse mode", 0, 0, 0, ' ', 0, 1, 1, nullptr },
		{ "press, legacy", std_, 0, 3, ' ', 0, 0, 1, "^[[M !\"" },
		{ "column 300, legacy", std_, 0, 3, ' ', 0, 300, 0, "^[[M \\xff!" },
		{ "column 300, UTF-8", std_ | MODE_MOUSE_UTF8, 0, 3, ' ', 0, 300, 0,
		    "^[[M \\xc5\\x8d!" },
		{ "out of UTF-8 range", std_ | MODE_MOUSE_UTF8, 0, 3, ' ', 0, 2015, 0, nullptr },
		{ "wheel", std_, 64, 3, ' ', 0, 0, 0, "^[[M`!!" },
		{ "upper button too big for legacy", std_, 240, 3, ' ', 0, 0, 0, nullptr },
		{ "drag without button mode", std_, 32, 0, ' ', 0, 0, 0, nullptr },
		{ "drag with button mode", MODE_MOUSE_BUTTON, 32, 0, ' ', 0, 0, 0, "^[[M@!!" },
		{ "motion after release, button mode", MODE_MOUSE_BUTTON, 35, 3, ' ', 0, 0, 0,
		    nullptr },
		{ "motion after release, all motion", MODE_MOUSE_ALL, 35, 3, ' ', 0, 0, 0,
		    "^[[MC!!" },
		{ "SGR press to SGR program", std_ | MODE_MOUSE_SGR, 0, 3, 'M', 0, 9, 4,
		    "^[[<0;10;5M" },
		{ "SGR release keeps its button", std_ | MODE_MOUSE_SGR, 3, 0, 'm', 2, 0, 0,
		    "^[[<2;1;1m" },
		{ "SGR press to legacy program", std_, 0, 3, 'M', 0, 0, 0, "^[[M !!" },
		{ "classic release to SGR program", std_ | MODE_MOUSE_SGR, 3, 0, ' ', 0, 0, 0,
		    "^[[M#!!" },
		{ "SGR motion without all motion", MODE_MOUSE_BUTTON | MODE_MOUSE_SGR, 35, 3, 'M',
		    35, 0, 0, nullptr },
		{ "SGR large column", std_ | MODE_MOUSE_SGR, 0, 3, 'M', 0, 3000, 0,
		    "^[[<0;3001;1M" },
	};
	// Each case fills a fresh report and a fresh output string.
	for (const mouse_case &c : cases) {
		mouse_report m;
		m.b = c.b;
		m.last_b = c.last_b;
		m.sgr_kind = (uint32_t)c.kind;
		m.sgr_button = c.sgr_button;
		std::string out;
		bool sent = input_mouse_sequence(c.mode, &m, c.x, c.y, &out);
		// A null bytes field means the call must return false and write nothing.
		if (c.bytes == nullptr) {
			EXPECT_FALSE(sent) << c.what;
			EXPECT_EQ(out, "") << c.what;
		} else {
			EXPECT_TRUE(sent) << c.what;
			EXPECT_EQ(show(out), c.bytes) << c.what;
		}
	}
}
