// Key and mouse encoding for pane programs: the ordered sequence table and
// the encoders.
#include "emulation/input_keys.h"

#include <cstdio>
#include <map>

#include "emulation/emulation_log.h"
#include "emulation/screen.h"
#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"

namespace {

// One table row: a key with its flags and the bytes it sends, or, when KEYFLAG_BUILD_MODIFIERS is
// set, a template whose single '_' takes the modifier digit.
struct key_row {
	keycode key;
	const char *sequence;
};

} // namespace

static const key_row key_rows[] = {
	{ KEYCODE_PASTE_START, "\033[200~" },
	{ KEYCODE_PASTE_END, "\033[201~" },

	{ KEYCODE_F1 + 0, "\033OP" },
	{ KEYCODE_F1 + 1, "\033OQ" },
	{ KEYCODE_F1 + 2, "\033OR" },
	{ KEYCODE_F1 + 3, "\033OS" },
	{ KEYCODE_F1 + 4, "\033[15~" },
	{ KEYCODE_F1 + 5, "\033[17~" },
	{ KEYCODE_F1 + 6, "\033[18~" },
	{ KEYCODE_F1 + 7, "\033[19~" },
	{ KEYCODE_F1 + 8, "\033[20~" },
	{ KEYCODE_F1 + 9, "\033[21~" },
	{ KEYCODE_F1 + 10, "\033[23~" },
	{ KEYCODE_F1 + 11, "\033[24~" },
	{ KEYCODE_IC, "\033[2~" },
	{ KEYCODE_DC, "\033[3~" },
	{ KEYCODE_HOME, "\033[1~" },
	{ KEYCODE_END, "\033[4~" },
	{ KEYCODE_NPAGE, "\033[6~" },
	{ KEYCODE_PPAGE, "\033[5~" },
	{ KEYCODE_BTAB, "\033[Z" },

	{ KEYCODE_UP | KEYFLAG_CURSOR, "\033OA" },
	{ KEYCODE_DOWN | KEYFLAG_CURSOR, "\033OB" },
	{ KEYCODE_RIGHT | KEYFLAG_CURSOR, "\033OC" },
	{ KEYCODE_LEFT | KEYFLAG_CURSOR, "\033OD" },
	{ KEYCODE_UP, "\033[A" },
	{ KEYCODE_DOWN, "\033[B" },
	{ KEYCODE_RIGHT, "\033[C" },
	{ KEYCODE_LEFT, "\033[D" },

	// Keypad in application mode, then without it (same order: KP/ KP*
	// KP- KP7 KP8 KP9 KP+ KP4 KP5 KP6 KP1 KP2 KP3 KPEnter KP0 KP.).
	{ (KEYCODE_KP_SLASH + 0) | KEYFLAG_KEYPAD, "\033Oo" },
	{ (KEYCODE_KP_SLASH + 1) | KEYFLAG_KEYPAD, "\033Oj" },
	{ (KEYCODE_KP_SLASH + 2) | KEYFLAG_KEYPAD, "\033Om" },
	{ (KEYCODE_KP_SLASH + 3) | KEYFLAG_KEYPAD, "\033Ow" },
	{ (KEYCODE_KP_SLASH + 4) | KEYFLAG_KEYPAD, "\033Ox" },
	{ (KEYCODE_KP_SLASH + 5) | KEYFLAG_KEYPAD, "\033Oy" },
	{ (KEYCODE_KP_SLASH + 6) | KEYFLAG_KEYPAD, "\033Ok" },
	{ (KEYCODE_KP_SLASH + 7) | KEYFLAG_KEYPAD, "\033Ot" },
	{ (KEYCODE_KP_SLASH + 8) | KEYFLAG_KEYPAD, "\033Ou" },
	{ (KEYCODE_KP_SLASH + 9) | KEYFLAG_KEYPAD, "\033Ov" },
	{ (KEYCODE_KP_SLASH + 10) | KEYFLAG_KEYPAD, "\033Oq" },
	{ (KEYCODE_KP_SLASH + 11) | KEYFLAG_KEYPAD, "\033Or" },
	{ (KEYCODE_KP_SLASH + 12) | KEYFLAG_KEYPAD, "\033Os" },
	{ (KEYCODE_KP_SLASH + 13) | KEYFLAG_KEYPAD, "\033OM" },
	{ (KEYCODE_KP_SLASH + 14) | KEYFLAG_KEYPAD, "\033Op" },
	{ (KEYCODE_KP_SLASH + 15) | KEYFLAG_KEYPAD, "\033On" },
	{ KEYCODE_KP_SLASH + 0, "/" },
	{ KEYCODE_KP_SLASH + 1, "*" },
	{ KEYCODE_KP_SLASH + 2, "-" },
	{ KEYCODE_KP_SLASH + 3, "7" },
	{ KEYCODE_KP_SLASH + 4, "8" },
	{ KEYCODE_KP_SLASH + 5, "9" },
	{ KEYCODE_KP_SLASH + 6, "+" },
	{ KEYCODE_KP_SLASH + 7, "4" },
	{ KEYCODE_KP_SLASH + 8, "5" },
	{ KEYCODE_KP_SLASH + 9, "6" },
	{ KEYCODE_KP_SLASH + 10, "1" },
	{ KEYCODE_KP_SLASH + 11, "2" },
	{ KEYCODE_KP_SLASH + 12, "3" },
	{ KEYCODE_KP_SLASH + 13, "\n" },
	{ KEYCODE_KP_SLASH + 14, "0" },
	{ KEYCODE_KP_SLASH + 15, "." },

	// Templates: "_" becomes the xterm modifier digit.
	{ (KEYCODE_F1 + 0) | KEYFLAG_BUILD_MODIFIERS, "\033[1;_P" },
	{ (KEYCODE_F1 + 1) | KEYFLAG_BUILD_MODIFIERS, "\033[1;_Q" },
	{ (KEYCODE_F1 + 2) | KEYFLAG_BUILD_MODIFIERS, "\033[1;_R" },
	{ (KEYCODE_F1 + 3) | KEYFLAG_BUILD_MODIFIERS, "\033[1;_S" },
	{ (KEYCODE_F1 + 4) | KEYFLAG_BUILD_MODIFIERS, "\033[15;_~" },
	{ (KEYCODE_F1 + 5) | KEYFLAG_BUILD_MODIFIERS, "\033[17;_~" },
	{ (KEYCODE_F1 + 6) | KEYFLAG_BUILD_MODIFIERS, "\033[18;_~" },
	{ (KEYCODE_F1 + 7) | KEYFLAG_BUILD_MODIFIERS, "\033[19;_~" },
	{ (KEYCODE_F1 + 8) | KEYFLAG_BUILD_MODIFIERS, "\033[20;_~" },
	{ (KEYCODE_F1 + 9) | KEYFLAG_BUILD_MODIFIERS, "\033[21;_~" },
	{ (KEYCODE_F1 + 10) | KEYFLAG_BUILD_MODIFIERS, "\033[23;_~" },
	{ (KEYCODE_F1 + 11) | KEYFLAG_BUILD_MODIFIERS, "\033[24;_~" },
	{ KEYCODE_UP | KEYFLAG_BUILD_MODIFIERS, "\033[1;_A" },
	{ KEYCODE_DOWN | KEYFLAG_BUILD_MODIFIERS, "\033[1;_B" },
	{ KEYCODE_RIGHT | KEYFLAG_BUILD_MODIFIERS, "\033[1;_C" },
	{ KEYCODE_LEFT | KEYFLAG_BUILD_MODIFIERS, "\033[1;_D" },
	{ KEYCODE_HOME | KEYFLAG_BUILD_MODIFIERS, "\033[1;_H" },
	{ KEYCODE_END | KEYFLAG_BUILD_MODIFIERS, "\033[1;_F" },
	{ KEYCODE_PPAGE | KEYFLAG_BUILD_MODIFIERS, "\033[5;_~" },
	{ KEYCODE_NPAGE | KEYFLAG_BUILD_MODIFIERS, "\033[6;_~" },
	{ KEYCODE_IC | KEYFLAG_BUILD_MODIFIERS, "\033[2;_~" },
	{ KEYCODE_DC | KEYFLAG_BUILD_MODIFIERS, "\033[3;_~" },
};

// The modifier bits each xterm modifier digit from 2 to 8 stands for.
static const keycode digit_modifiers[] = {
	KEYMOD_SHIFT,
	KEYMOD_META | KEYFLAG_IMPLIED_META,
	KEYMOD_SHIFT | KEYMOD_META | KEYFLAG_IMPLIED_META,
	KEYMOD_CTRL,
	KEYMOD_SHIFT | KEYMOD_CTRL,
	KEYMOD_META | KEYMOD_CTRL | KEYFLAG_IMPLIED_META,
	KEYMOD_SHIFT | KEYMOD_META | KEYMOD_CTRL | KEYFLAG_IMPLIED_META,
};

// Filled by input_key_build and read by the encoders; an empty map means it has not been built
// yet.
static std::map<keycode, std::string> key_table;

void
input_key_build()
{
	if (!key_table.empty())
		return;
	for (const key_row &row : key_rows) {
		if (!(row.key & KEYFLAG_BUILD_MODIFIERS)) {
			key_table[row.key] = row.sequence;
			continue;
		}
		// A template yields seven keys, one per digit 2 to 8. For Up with i = 3 the digit is '5'
		// and the bits are KEYMOD_CTRL, so Up with Ctrl maps to ESC [1;5A. The Meta forms also
		// carry KEYFLAG_IMPLIED_META, which encode relies on.
		for (unsigned i = 0; i < std::size(digit_modifiers); i++) {
			std::string sequence = row.sequence;
			// Every template row must contain '_', since the index comes straight from find.
			sequence[sequence.find('_')] = (char)('2' + i);
			keycode key = (row.key & ~KEYFLAG_BUILD_MODIFIERS) | digit_modifiers[i];
			key_table[key] = sequence;
		}
	}
	if (emulation_log_enabled()) {
		for (const auto &[key, sequence] : key_table) {
			std::string shown = utf8_escape_alloc(sequence, 0);
			emulation_log("input_key_build: 0x%llx is %s", (unsigned long long)key,
			    shown.c_str());
		}
	}
}

// No flag fallback here, unlike encode: a key with KEYFLAG_CURSOR finds only the
// application-cursor row.
const char *
input_key_table_find(keycode key)
{
	input_key_build();
	auto it = key_table.find(key);
	return it != key_table.end() ? it->second.c_str() : nullptr;
}

static void
write_bytes(std::string *out, const char *data, size_t size)
{
	EMULATION_LOG("input_key: %.*s", (int)size, data);
	out->append(data, size);
}

// A byte, preceded by ESC for Meta.
static void
write_byte(std::string *out, keycode key, unsigned char byte)
{
	if (key & KEYMOD_META)
		out->push_back('\033');
	write_bytes(out, (const char *)&byte, 1);
}

// The control character for a key typed with Ctrl alone; -1 when the key
// has none.
static int
ctrl_character(keycode part)
{
	// 'C' and 'c' both give 3, '[' gives 27; space and '2' give NUL, '?' gives DEL.
	if (part == ' ' || part == '2')
		return 0;
	if (part == '|')
		return 28;
	if (part == '6')
		return 30;
	if (part == '-' || part == '/')
		return 31;
	if (part == '?')
		return 127;
	if (part >= 'A' && part <= '_')
		return (int)(part - 64);
	if (part >= 'a' && part <= '~')
		return (int)(part - 96);
	return -1;
}

// Tries the encodings in order: a literal byte, the backspace key, plain bytes, packed characters,
// the sequence table with its flag fallbacks, the extended CSI u form, then the
// Tab/Enter/Escape/Backspace and Ctrl conversions, which re-enter with converted set so at most
// one conversion happens.
static int
encode(int mode, keycode key, keycode backspace, std::string *out, bool converted)
{
	const keycode meta_bits = KEYMOD_META | KEYFLAG_IMPLIED_META;
	keycode part = key & KEYCODE_MASK;

	if (key & KEYFLAG_LITERAL) {
		unsigned char byte = (unsigned char)(key & 0xff);
		write_bytes(out, (const char *)&byte, 1);
		return 0;
	}

	// BSpace sends the key of the backspace option, with anything beyond ASCII cut to DEL and the
	// original modifiers kept; with backspace 127, Meta-BSpace writes ESC then 0x7f.
	if (part == KEYCODE_BSPACE) {
		keycode with = backspace & KEYCODE_MASK;
		if (with >= 128)
			with = 127;
		key = (key & ~KEYCODE_MASK) | with;
		part = with;
		if ((key & ~meta_bits) < 128) {
			write_byte(out, key, (unsigned char)(key & ~meta_bits));
			return 0;
		}
	} else if ((key & ~meta_bits) < 128) {
		write_byte(out, key, (unsigned char)(key & ~meta_bits));
		return 0;
	}

	// Codes past ASCII outside the named key range are packed UTF-8 characters, written as their
	// bytes.
	if (part >= 128 && (part < KEYCODE_BASE || part > KEYCODE_KP_PERIOD)) {
		// Only 32-bit packed characters exist; anything larger (the
		// markers) has no bytes.
		if (part > 0xffffffffULL)
			return -1;
		utf8_glyph ch;
		utf8_to_data((utf8_packed)part, &ch);
		if (ch.size == 0)
			return -1;
		if (key & KEYMOD_META)
			out->push_back('\033');
		write_bytes(out, (const char *)ch.data, ch.size);
		return 0;
	}

	input_key_build();
	// With the screen's keypad or cursor application mode off, the flag is dropped so the lookup
	// lands on the plain rows.
	if (!(mode & MODE_KKEYPAD))
		key &= ~KEYFLAG_KEYPAD;
	if (!(mode & MODE_KCURSOR))
		key &= ~KEYFLAG_CURSOR;
	// Meta typed by itself (not implied by a modifier digit) has no row: the lookup retries
	// without Meta and prefixes ESC instead, so Meta-Up gives ESC ESC [A, while Up with Meta and
	// KEYFLAG_IMPLIED_META matches ESC [1;3A directly.
	bool escape = (key & KEYMOD_META) && !(key & KEYFLAG_IMPLIED_META);
	auto it = key_table.find(key);
	if (it == key_table.end() && escape) {
		it = key_table.find(key & ~KEYMOD_META);
		if (it != key_table.end()) {
			out->push_back('\033');
			escape = false;
		}
	}
	// Modified keys have no application-mode rows, so Ctrl-Up with KEYFLAG_CURSOR retries without
	// it and finds ESC [1;5A.
	if (it == key_table.end() && (key & KEYFLAG_CURSOR))
		it = key_table.find(key & ~KEYFLAG_CURSOR);
	if (it == key_table.end() && (key & KEYFLAG_KEYPAD))
		it = key_table.find(key & ~KEYFLAG_KEYPAD);
	if (it != key_table.end()) {
		EMULATION_LOG(
		    "found key 0x%llx: \"%s\"", (unsigned long long)key, it->second.c_str());
		// escape is still set when only the cursor or keypad fallback matched, so Meta is sent as
		// a leading ESC there too.
		if (escape)
			out->push_back('\033');
		write_bytes(out, it->second.data(), it->second.size());
		return 0;
	}

	keycode modifiers = key & KEYMOD_MASK;
	if (mode & MODE_KEXTENDED) {
		// Control characters other than Tab, Enter and Escape are reported as letter plus Ctrl: 1
		// with Shift becomes 65 with Shift and Ctrl, written ESC [65;6u. A key with no Shift, Meta
		// or Ctrl has no digit and is refused.
		if (part < 32 && part != 9 && part != 13 && part != 27) {
			part += 64;
			modifiers |= KEYMOD_CTRL;
		}
		char digit;
		switch (modifiers & (KEYMOD_SHIFT | KEYMOD_META | KEYMOD_CTRL)) {
		case KEYMOD_SHIFT:
			digit = '2';
			break;
		case KEYMOD_META:
			digit = '3';
			break;
		case KEYMOD_SHIFT | KEYMOD_META:
			digit = '4';
			break;
		case KEYMOD_CTRL:
			digit = '5';
			break;
		case KEYMOD_SHIFT | KEYMOD_CTRL:
			digit = '6';
			break;
		case KEYMOD_META | KEYMOD_CTRL:
			digit = '7';
			break;
		case KEYMOD_SHIFT | KEYMOD_META | KEYMOD_CTRL:
			digit = '8';
			break;
		default:
			EMULATION_LOG("key 0x%llx missing", (unsigned long long)key);
			return -1;
		}
		char buf[64];
		int n = snprintf(buf, sizeof buf, "\033[%llu;%cu", (unsigned long long)part, digit);
		write_bytes(out, buf, (size_t)n);
		return 0;
	}

	// Tab, Enter, Escape and Backspace read with Shift or Ctrl (from a
	// terminal that reports them) go as a terminal without such reports
	// sends them: Shift-Tab as back tab, Ctrl-Backspace as ^H, the rest as
	// the key alone.
	if ((part == 9 || part == 13 || part == 27 || part == 127) &&
	    (modifiers & (KEYMOD_SHIFT | KEYMOD_CTRL)) && !converted) {
		// Shift-Tab goes through the table as back tab (ESC [Z) with Meta kept; Ctrl-Backspace
		// becomes 8, and anything else the bare key byte.
		if (part == 9 && modifiers & KEYMOD_SHIFT && !(modifiers & KEYMOD_CTRL))
			return encode(
			    mode, KEYCODE_BTAB | (key & KEYMOD_META), backspace, out, true);
		unsigned char byte =
		    part == 127 && (modifiers & KEYMOD_CTRL) ? 8 : (unsigned char)part;
		write_byte(out, key, byte);
		return 0;
	}
	// Only Ctrl on its own reaches the control-character conversion, and only on the first pass.
	if (modifiers != KEYMOD_CTRL || converted) {
		EMULATION_LOG("key 0x%llx missing", (unsigned long long)key);
		return -1;
	}
	// Ctrl-c becomes 3, keeping only the KEYFLAG_MASK bits of the key, and the second pass writes
	// it as one byte.
	int ch = ctrl_character(part);
	// A key with no control character counts as handled though nothing is written.
	if (ch < 0)
		return 0;
	key = (key & KEYFLAG_MASK) | (keycode)ch;
	return encode(mode, key, backspace, out, true);
}

// C-i becomes 9, C-m 13 and C-[ 27, with Ctrl removed and any other modifiers kept; without Ctrl,
// or for other keys, the key is returned unchanged.
keycode
input_key_legacy(keycode key)
{
	keycode part = key & KEYCODE_MASK;
	if (!(key & KEYMOD_CTRL) || (part != 'i' && part != 'm' && part != '['))
		return key;
	return (key & ~(KEYCODE_MASK | KEYMOD_CTRL)) | (part == 'i' ? 9 : part == 'm' ? 13 : 27);
}

int
input_key(int mode, keycode key, keycode backspace, std::string *out, unsigned keyboard_flags)
{
	// Mouse keys write nothing here and still count as handled.
	if (keycode_is_mouse(key))
		return 0;
	// The keyboard protocol goes first; when it declines with -1, the legacy encoder runs.
	if (keyboard_flags != 0 && input_key_protocol(keyboard_flags, key, out) == 0) {
		EMULATION_LOG("input_key: %s", out->c_str());
		return 0;
	}
	return encode(mode, key, backspace, out, false);
}

// Appends v + offset as one byte, or as two bytes when it does not fit in
// seven bits (the UTF-8 mouse encoding).
static void
utf8_coordinate(std::string *out, unsigned v)
{
	// Two bytes hold up to 2047: 200 becomes 0xc3 0x88.
	if (v < 128)
		out->push_back((char)v);
	else {
		out->push_back((char)(0xc0 | (v >> 6)));
		out->push_back((char)(0x80 | (v & 0x3f)));
	}
}

bool
input_mouse_sequence(int mode, const mouse_report *m, unsigned x, unsigned y, std::string *out)
{
	if (!(mode & ALL_MOUSE_MODES))
		return false;
	// Bit 0x20 marks motion, which is sent only in button or all-motion mode.
	if ((m->b & 0x20) && !(mode & (MODE_MOUSE_BUTTON | MODE_MOUSE_ALL)))
		return false;

	bool sgr = m->sgr_kind == 'M' || m->sgr_kind == 'm';
	if (!sgr) {
		// Motion with no button held (low bits 3) after an event that also had none is sent only
		// in all-motion mode; the masks ignore the modifier bits.
		if ((m->b & 0xe3) == 0x23 && (m->last_b & 0xc3) == 3 && !(mode & MODE_MOUSE_ALL))
			return false;
	} else {
		if ((m->sgr_button & 0xe3) == 0x23 && !(mode & MODE_MOUSE_ALL))
			return false;
		// An SGR event is written in SGR form only when the screen asked for it; otherwise it
		// falls through to the byte encodings using m->b.
		if (mode & MODE_MOUSE_SGR) {
			char buf[64];
			int n = snprintf(buf, sizeof buf, "\033[<%u;%u;%u%c", m->sgr_button, x + 1,
			    y + 1, (char)m->sgr_kind);
			out->append(buf, (size_t)n);
			return true;
		}
	}

	if (mode & MODE_MOUSE_UTF8) {
		// These limits keep b + 32 and x + 33 within 2047, the most two bytes can carry.
		if (m->b >= 2016 || x >= 2015 || y >= 2015)
			return false;
		out->append("\033[M");
		utf8_coordinate(out, m->b + 32);
		utf8_coordinate(out, x + 33);
		utf8_coordinate(out, y + 33);
		return true;
	}

	// Legacy form: the button must fit one byte, while coordinates past 222 are clamped to 255, so
	// x = 300 is sent as 255.
	if (m->b + 32 >= 256)
		return false;
	out->append("\033[M");
	out->push_back((char)(m->b + 32));
	out->push_back((char)(x + 33 > 255 ? 255 : x + 33));
	out->push_back((char)(y + 33 > 255 ? 255 : y + 33));
	return true;
}
