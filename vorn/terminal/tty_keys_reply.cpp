// Replies and reports the outer terminal sends among the keys: clipboard
// contents, device attributes, the terminal's version, mouse reports and
// extended keys.
#include <cstring>
#include <resolv.h>

#include "base/log.h"
#include "emulation/key_string.h"
#include "emulation/utf8.h"
#include "emulation/utf8_string.h"
#include "terminal/tty_features.h"
#include "terminal/tty_keys_private.h"
#include "terminal/tty_term.h"

// Compares the buffer with a fixed prefix: REPLY_YES when the buffer starts
// with all of it, REPLY_PARTIAL when the buffer is a shorter part of it.
static tty_keys_reply
has_prefix(std::string_view buf, std::string_view prefix)
{
	size_t n = std::min(buf.size(), prefix.size());
	if (buf.substr(0, n) != prefix.substr(0, n))
		return REPLY_NO;
	return n == prefix.size() ? REPLY_YES : REPLY_PARTIAL;
}

static tty_keys_reply read_number(std::string_view buf, size_t *at, char stop, uint32_t *value);

// ESC ] 5 2 ; ... ; DATA BEL (or ESC \).
tty_keys_reply
tty_keys_clipboard_reply(tty_keys *k, std::string_view buf, size_t *size)
{
	tty_keys_reply r = has_prefix(buf, "\033]52;");
	if (r != REPLY_YES)
		return r;
	size_t end = 5, terminator = 0;
	for (; end < buf.size(); end++) {
		if (buf[end] == '\a') {
			terminator = 1;
			break;
		}
		if (buf[end] == '\033' && end + 1 < buf.size() && buf[end + 1] == '\\') {
			terminator = 2;
			break;
		}
	}
	if (terminator == 0)
		return REPLY_PARTIAL;
	*size = end + terminator;

	if (!(k->flags & TTY_KEYS_CLIPBOARD_ASKED))
		return REPLY_YES;
	k->flags &= ~TTY_KEYS_CLIPBOARD_ASKED;

	std::string_view body = buf.substr(5, end - 5);
	size_t semicolon = body.find(';');
	std::string data;
	bool ok = false;
	if (semicolon != std::string_view::npos) {
		std::string encoded(body.substr(semicolon + 1));
		data.resize((encoded.size() / 4) * 3);
		int n = encoded.size() >= 4
		    ? b64_pton(encoded.c_str(), (unsigned char *)data.data(), data.size())
		    : -1;
		if (n >= 0) {
			data.resize((size_t)n);
			ok = true;
			log_line("%s: %.*s", "tty_keys_clipboard", (int)data.size(), data.data());
		} else
			data.clear();
	}
	if (k->ops != nullptr && k->ops->clipboard != nullptr)
		k->ops->clipboard(k->owner, data, ok);
	return REPLY_YES;
}

// ESC [ > params c (secondary) or ESC [ ? params c (primary, ignored).
tty_keys_reply
tty_keys_device_attributes_reply(tty_keys *k, std::string_view buf, size_t *size)
{
	tty_keys_reply r = has_prefix(buf, "\033[");
	if (r != REPLY_YES)
		return r;
	if (buf.size() == 2)
		return REPLY_PARTIAL;
	if (buf[2] != '>' && buf[2] != '?')
		return REPLY_NO;
	size_t end = 3;
	while (end < buf.size() && buf[end] != 'c') {
		unsigned char ch = (unsigned char)buf[end];
		if (!((ch >= '0' && ch <= '9') || ch == ';' || ch == ':'))
			return REPLY_NO;
		if (end - 3 >= 62)
			return REPLY_NO;
		end++;
	}
	if (end == buf.size())
		return REPLY_PARTIAL;
	*size = end + 1;
	if (buf[2] == '?')
		return REPLY_YES;

	std::string_view params = buf.substr(3, end - 3);
	log_line("%s: received secondary DA %.*s", k->name.c_str(), (int)*size, buf.data());
	int features = 0;
	tty_features_from_secondary_da(&features, params);
	k->flags |= TTY_KEYS_GOT_DA;
	if (k->ops != nullptr && k->ops->features != nullptr)
		k->ops->features(k->owner, features, nullptr);
	return REPLY_YES;
}

// ESC [ ? mode ; value $ y, the answer to DECRQM: asked at the start for
// synchronized output (2026), which the terminal has when it reports the
// mode set or reset (1 or 2) or always set (3), and for grapheme clusters
// (2027), told to the owner with every other mode.
tty_keys_reply
tty_keys_mode_reply(tty_keys *k, std::string_view buf, size_t *size)
{
	tty_keys_reply r = has_prefix(buf, "\033[?");
	if (r != REPLY_YES)
		return r;
	size_t at = 3;
	uint32_t mode, value;
	if ((r = read_number(buf, &at, ';', &mode)) != REPLY_YES)
		return r;
	at++;
	if ((r = read_number(buf, &at, '$', &value)) != REPLY_YES)
		return r;
	if (++at == buf.size())
		return REPLY_PARTIAL;
	if (buf[at] != 'y')
		return REPLY_NO;
	*size = at + 1;
	log_line("%s: received mode report %.*s", k->name.c_str(), (int)*size, buf.data());
	if (mode == 2026 && value >= 1 && value <= 3) {
		int features = 0;
		tty_features_add(&features, "sync", ",");
		if (k->ops != nullptr && k->ops->features != nullptr)
			k->ops->features(k->owner, features, nullptr);
	}
	if (k->ops != nullptr && k->ops->mode != nullptr)
		k->ops->mode(k->owner, mode, value);
	return REPLY_YES;
}

// ESC P > | text ESC \.
tty_keys_reply
tty_keys_version_reply(tty_keys *k, std::string_view buf, size_t *size)
{
	tty_keys_reply r = has_prefix(buf, "\033P>|");
	if (r != REPLY_YES)
		return r;
	size_t end = 4;
	while (end < buf.size() && buf[end] != '\033') {
		if (end - 4 >= 126)
			return REPLY_NO;
		end++;
	}
	if (end + 1 >= buf.size())
		return REPLY_PARTIAL;
	if (buf[end + 1] != '\\')
		return REPLY_NO;
	*size = end + 2;
	std::string text(buf.substr(4, end - 4));
	log_line("%s: received extended DA %.*s", k->name.c_str(), (int)*size, buf.data());
	int features = 0;
	tty_features_from_version(&features, text);
	k->flags |= TTY_KEYS_GOT_XDA;
	if (k->ops != nullptr && k->ops->features != nullptr)
		k->ops->features(k->owner, features, text.c_str());
	return REPLY_YES;
}

// Reads a decimal number ended by stop; REPLY_PARTIAL when the buffer ends
// first, REPLY_NO on any other byte or a number too large.
static tty_keys_reply
read_number(std::string_view buf, size_t *at, char stop, uint32_t *value)
{
	uint64_t n = 0;
	size_t start = *at;
	for (;;) {
		if (*at == buf.size())
			return REPLY_PARTIAL;
		char ch = buf[*at];
		if (ch == stop || (stop == 'M' && ch == 'm'))
			break;
		if (ch < '0' || ch > '9')
			return REPLY_NO;
		n = n * 10 + (uint64_t)(ch - '0');
		if (n > 0xffffffffULL)
			return REPLY_NO;
		(*at)++;
	}
	if (*at == start)
		return REPLY_NO;
	*value = (uint32_t)n;
	return REPLY_YES;
}

// Mouse reports: ESC [ M b x y, or ESC [ < b ; x ; y M (or m).
tty_keys_reply
tty_keys_mouse_report_reply(
    tty_keys *k, std::string_view buf, size_t *size, mouse_report *m, bool *discard)
{
	*discard = false;
	tty_keys_reply r = has_prefix(buf, "\033[");
	if (r != REPLY_YES)
		return r;
	if (buf.size() == 2)
		return REPLY_PARTIAL;

	uint32_t b, x, y, sgr_b = 0;
	char kind;
	if (buf[2] == 'M') {
		if (buf.size() < 6)
			return REPLY_PARTIAL;
		log_line("%s: mouse input: %.*s", k->name.c_str(), 6, buf.data());
		b = (unsigned char)buf[3];
		x = (unsigned char)buf[4];
		y = (unsigned char)buf[5];
		if (b < 32 || x < 33 || y < 33)
			return REPLY_NO;
		b -= 32;
		x -= 33;
		y -= 33;
		kind = ' ';
		*size = 6;
	} else if (buf[2] == '<') {
		size_t at = 3;
		if ((r = read_number(buf, &at, ';', &sgr_b)) != REPLY_YES)
			return r;
		at++;
		if ((r = read_number(buf, &at, ';', &x)) != REPLY_YES)
			return r;
		at++;
		if ((r = read_number(buf, &at, 'M', &y)) != REPLY_YES)
			return r;
		kind = buf[at];
		*size = at + 1;
		log_line("%s: mouse input (SGR): %.*s", k->name.c_str(), (int)*size, buf.data());
		if (x < 1 || y < 1)
			return REPLY_NO;
		x--;
		y--;
		b = sgr_b;
		if (kind == 'm') {
			if ((b & 64) && !(b & 128) && !(b & 2)) {
				*discard = true;
				return REPLY_YES;
			}
			b = 3;
		}
	} else
		return REPLY_NO;

	m->last_x = k->mouse_last_x;
	m->last_y = k->mouse_last_y;
	m->last_b = k->mouse_last_b;
	m->x = x;
	m->y = y;
	m->b = b;
	m->sgr_kind = (uint32_t)(unsigned char)kind;
	m->sgr_button = sgr_b;
	k->mouse_last_x = x;
	k->mouse_last_y = y;
	k->mouse_last_b = b;
	return REPLY_YES;
}

// The key of a Unicode code point, or KEYCODE_UNKNOWN.
static keycode
code_point_key(uint32_t cp)
{
	if (cp < 128)
		return cp;
	if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
		return KEYCODE_UNKNOWN;
	char bytes[4];
	size_t n;
	if (cp < 0x800) {
		bytes[0] = (char)(0xc0 | (cp >> 6));
		bytes[1] = (char)(0x80 | (cp & 0x3f));
		n = 2;
	} else if (cp < 0x10000) {
		bytes[0] = (char)(0xe0 | (cp >> 12));
		bytes[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
		bytes[2] = (char)(0x80 | (cp & 0x3f));
		n = 3;
	} else {
		bytes[0] = (char)(0xf0 | (cp >> 18));
		bytes[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
		bytes[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
		bytes[3] = (char)(0x80 | (cp & 0x3f));
		n = 4;
	}
	utf8_glyph ch;
	if (utf8_decode_one(std::string_view(bytes, n), &ch) != n)
		return KEYCODE_UNKNOWN;
	utf8_packed packed;
	if (utf8_from_data(&ch, &packed) != UTF8_COMPLETE)
		return KEYCODE_UNKNOWN;
	return packed;
}

// The numbers of an extended key report: up to three fields split by ";",
// each of up to three parts split by ":" (0 where a part is empty or
// missing).
namespace {
struct report_numbers {
	uint32_t part[3][3] = {};
	unsigned parts[3] = {}; // parts given in each field
	unsigned fields = 0;
};
} // namespace

static bool
split_numbers(std::string_view params, report_numbers *rn)
{
	unsigned field = 0, part = 0;
	bool digits = false;
	rn->fields = 1;
	for (char ch : params) {
		if (ch == ';') {
			if (++field == 3)
				return false;
			part = 0;
			rn->fields = field + 1;
			digits = false;
			continue;
		}
		if (ch == ':') {
			// The text field may hold any number of characters; only
			// the first three parts are kept.
			if (++part == 3 && field < 2)
				return false;
			digits = false;
			continue;
		}
		if (part >= 3)
			continue;
		uint32_t &v = rn->part[field][part];
		if (v > 100000000)
			return false;
		v = v * 10 + (uint32_t)(ch - '0');
		if (!digits)
			rn->parts[field] = part + 1;
		digits = true;
	}
	return true;
}

// The modifier bits of a report's modifier number: one more than the sum of
// Shift 1, Alt 2 and Ctrl 4 (the higher bits, Super, Hyper, Meta and the
// locks, add nothing).
static keycode
report_modifiers(uint32_t number)
{
	static const keycode bits[] = {
		0,
		KEYMOD_SHIFT,
		META_IMPLIED,
		KEYMOD_SHIFT | META_IMPLIED,
		KEYMOD_CTRL,
		KEYMOD_SHIFT | KEYMOD_CTRL,
		KEYMOD_META | KEYMOD_CTRL,
		KEYMOD_SHIFT | META_IMPLIED | KEYMOD_CTRL,
	};
	if (number < 2)
		return 0;
	if (number == 9)
		return META_IMPLIED;
	return bits[(number - 1) & 7];
}

// The keys of the progressive keyboard protocol's own codes (from 57344,
// in Unicode's private use area) that vorn has: the keypad.
static keycode
private_code_key(uint32_t code)
{
	static const struct {
		uint32_t code;
		keycode key;
	} keys[] = {
		{ 57399, (KEYCODE_KP_SLASH + 14) | KEYFLAG_KEYPAD },
		{ 57400, (KEYCODE_KP_SLASH + 10) | KEYFLAG_KEYPAD },
		{ 57401, (KEYCODE_KP_SLASH + 11) | KEYFLAG_KEYPAD },
		{ 57402, (KEYCODE_KP_SLASH + 12) | KEYFLAG_KEYPAD },
		{ 57403, (KEYCODE_KP_SLASH + 7) | KEYFLAG_KEYPAD },
		{ 57404, (KEYCODE_KP_SLASH + 8) | KEYFLAG_KEYPAD },
		{ 57405, (KEYCODE_KP_SLASH + 9) | KEYFLAG_KEYPAD },
		{ 57406, (KEYCODE_KP_SLASH + 3) | KEYFLAG_KEYPAD },
		{ 57407, (KEYCODE_KP_SLASH + 4) | KEYFLAG_KEYPAD },
		{ 57408, (KEYCODE_KP_SLASH + 5) | KEYFLAG_KEYPAD },
		{ 57409, (KEYCODE_KP_SLASH + 15) | KEYFLAG_KEYPAD },
		{ 57410, (KEYCODE_KP_SLASH + 0) | KEYFLAG_KEYPAD },
		{ 57411, (KEYCODE_KP_SLASH + 1) | KEYFLAG_KEYPAD },
		{ 57412, (KEYCODE_KP_SLASH + 2) | KEYFLAG_KEYPAD },
		{ 57413, (KEYCODE_KP_SLASH + 6) | KEYFLAG_KEYPAD },
		{ 57414, (KEYCODE_KP_SLASH + 13) | KEYFLAG_KEYPAD },
		{ 57415, '=' },
		{ 57416, ',' },
		{ 57417, KEYCODE_LEFT | KEYFLAG_CURSOR },
		{ 57418, KEYCODE_RIGHT | KEYFLAG_CURSOR },
		{ 57419, KEYCODE_UP | KEYFLAG_CURSOR },
		{ 57420, KEYCODE_DOWN | KEYFLAG_CURSOR },
		{ 57421, KEYCODE_PPAGE },
		{ 57422, KEYCODE_NPAGE },
		{ 57423, KEYCODE_HOME },
		{ 57424, KEYCODE_END },
		{ 57425, KEYCODE_IC },
		{ 57426, KEYCODE_DC },
	};
	for (const auto &k : keys) {
		if (k.code == code)
			return k.key;
	}
	return KEYCODE_UNKNOWN;
}

// The key of a function or cursor key report with modifiers the xterm
// forms in the key tree do not have (an event type, Super or a lock):
// ESC [ number ; modifiers ~ or ESC [ 1 ; modifiers letter.
static keycode
function_report_key(uint32_t number, char final)
{
	static const struct {
		uint32_t number;
		char final;
		keycode key;
	} keys[] = {
		{ 1, 'A', KEYCODE_UP },
		{ 1, 'B', KEYCODE_DOWN },
		{ 1, 'C', KEYCODE_RIGHT },
		{ 1, 'D', KEYCODE_LEFT },
		{ 1, 'H', KEYCODE_HOME },
		{ 1, 'F', KEYCODE_END },
		{ 1, 'P', KEYCODE_F1 + 0 },
		{ 1, 'Q', KEYCODE_F1 + 1 },
		{ 1, 'S', KEYCODE_F1 + 3 },
		{ 13, '~', KEYCODE_F1 + 2 },
		{ 15, '~', KEYCODE_F1 + 4 },
		{ 17, '~', KEYCODE_F1 + 5 },
		{ 18, '~', KEYCODE_F1 + 6 },
		{ 19, '~', KEYCODE_F1 + 7 },
		{ 20, '~', KEYCODE_F1 + 8 },
		{ 21, '~', KEYCODE_F1 + 9 },
		{ 23, '~', KEYCODE_F1 + 10 },
		{ 24, '~', KEYCODE_F1 + 11 },
		{ 2, '~', KEYCODE_IC },
		{ 3, '~', KEYCODE_DC },
		{ 5, '~', KEYCODE_PPAGE },
		{ 6, '~', KEYCODE_NPAGE },
		{ 7, '~', KEYCODE_HOME },
		{ 8, '~', KEYCODE_END },
	};
	for (const auto &k : keys) {
		if (k.number == number && k.final == final)
			return k.key;
	}
	return KEYCODE_UNKNOWN;
}

// Folds Ctrl into the key as a terminal without extended keys would send it:
// a to z become 1 to 26, @ to _ 0 to 31, space 0 and ? 127. Ctrl stays a
// modifier where that would make Tab, Enter or Escape (so C-i, C-m and C-[
// stay keys of their own), on control characters Tab, Enter and Escape and
// on keys without a control form.
static keycode
fold_ctrl(keycode key)
{
	if (!(key & KEYMOD_CTRL))
		return key;
	keycode part = key & KEYCODE_MASK;
	keycode folded = KEYCODE_UNKNOWN;
	if (part >= 'a' && part <= 'z')
		folded = part - 96;
	else if (part >= '@' && part <= '_')
		folded = part - 64;
	else if (part == ' ')
		folded = 0;
	else if (part == '?')
		folded = 127;
	else if (part < 32 && part != 9 && part != 13 && part != 27)
		folded = part;
	if (folded == 9 || folded == 13 || folded == 27) {
		if (part >= 'A' && part <= 'Z')
			part |= 0x20;
		return (key & ~KEYCODE_MASK) | part;
	}
	if (folded == KEYCODE_UNKNOWN)
		return key;
	return (key & ~(KEYCODE_MASK | KEYMOD_CTRL | KEYFLAG_IMPLIED_META)) | folded;
}

// ESC [ code[:shifted[:base]] [; modifiers[:event] [; text]] u, the
// progressive keyboard protocol's report (also the CSI u form of extended
// keys). Sets *key to KEYCODE_UNKNOWN for a report to drop (a release, a key
// vorn has no code for).
static bool
protocol_report_key(tty_keys *k, const report_numbers &rn, keycode *key)
{
	if (rn.parts[0] == 0 || rn.part[0][0] == 0)
		return false;
	uint32_t code = rn.part[0][0], shifted = rn.part[0][1], base = rn.part[0][2];
	uint32_t event = rn.part[1][1];
	keycode modifiers = report_modifiers(rn.fields > 1 ? rn.part[1][0] : 1);
	if (event == 3) {
		*key = KEYCODE_UNKNOWN;
		return true;
	}

	// Ctrl and Alt go with the key of the base layout when the key itself is
	// outside ASCII (Ctrl with a Cyrillic letter is Ctrl with the Latin one
	// on the same key); Shift without Ctrl gives the shifted key itself.
	if ((modifiers & (KEYMOD_CTRL | KEYMOD_META)) && code >= 128 && base != 0 && base < 128)
		code = base;
	if ((modifiers & KEYMOD_SHIFT) && !(modifiers & KEYMOD_CTRL) && shifted != 0) {
		code = shifted;
		modifiers &= ~KEYMOD_SHIFT;
	}

	keycode nkey;
	if (code == 127 || (k->erase >= 0 && code == (unsigned)k->erase))
		nkey = KEYCODE_BSPACE;
	else if (code == 9 && modifiers == KEYMOD_SHIFT) {
		nkey = KEYCODE_BTAB;
		modifiers = 0;
	} else if (code >= 57344 && code <= 63743) {
		nkey = private_code_key(code);
		if (nkey == KEYCODE_UNKNOWN) {
			*key = KEYCODE_UNKNOWN;
			return true;
		}
	} else {
		nkey = code_point_key(code);
		if (nkey == KEYCODE_UNKNOWN)
			return false;
	}
	*key = fold_ctrl(nkey | modifiers);
	return true;
}

// Extended key reports: ESC [ 27 ; modifier ; key ~ (xterm's
// modifyOtherKeys), the CSI u reports of the progressive keyboard protocol,
// and its forms of function and cursor keys with modifiers beyond xterm's.
tty_keys_reply
tty_keys_extended_key_reply(tty_keys *k, std::string_view buf, size_t *size, keycode *key)
{
	tty_keys_reply r = has_prefix(buf, "\033[");
	if (r != REPLY_YES)
		return r;
	size_t end = 2;
	for (;; end++) {
		if (end == buf.size())
			return REPLY_PARTIAL;
		char ch = buf[end];
		if (strchr("u~ABCDFHPQS", ch) != nullptr && ch != '\0')
			break;
		if (!((ch >= '0' && ch <= '9') || ch == ';' || ch == ':'))
			return REPLY_NO;
		if (end - 2 >= 63)
			return REPLY_NO;
	}
	char final = buf[end];
	report_numbers rn;
	if (end == 2 || !split_numbers(buf.substr(2, end - 2), &rn))
		return REPLY_NO;

	keycode nkey;
	if (final == 'u') {
		if (!protocol_report_key(k, rn, &nkey))
			return REPLY_NO;
	} else if (final == '~' && rn.fields == 3 && rn.part[0][0] == 27) {
		// modifyOtherKeys: no ":" parts, every field given.
		for (unsigned i = 0; i < 3; i++) {
			if (rn.parts[i] != 1 ||
			    buf.substr(2, end - 2).find(':') != std::string_view::npos)
				return REPLY_NO;
		}
		uint32_t number = rn.part[2][0];
		if (k->erase >= 0 && number == (unsigned)k->erase)
			nkey = KEYCODE_BSPACE;
		else if ((nkey = code_point_key(number)) == KEYCODE_UNKNOWN)
			return REPLY_NO;
		nkey = fold_ctrl(nkey | report_modifiers(rn.part[1][0]));
	} else {
		// Leave the forms the key tree has (modifier numbers 2 to 9, no
		// event type) to it.
		if (rn.fields != 2 || rn.parts[0] != 1 || rn.parts[1] == 0)
			return REPLY_NO;
		uint32_t modifier = rn.part[1][0];
		if (rn.parts[1] == 1 && modifier >= 2 && modifier <= 9)
			return REPLY_NO;
		nkey = function_report_key(rn.part[0][0], final);
		if (nkey == KEYCODE_UNKNOWN)
			return REPLY_NO;
		if (rn.part[1][1] == 3)
			nkey = KEYCODE_UNKNOWN;
		else
			nkey |= report_modifiers(modifier);
	}
	*key = nkey;
	*size = end + 1;
	if (log_level() > 0) {
		log_line("%s: extended key %.*s is %llx (%s)", k->name.c_str(), (int)*size,
		    buf.data(), (unsigned long long)nkey, key_name_print(nkey, false));
	}
	return REPLY_YES;
}

// ESC [ ? flags u: the progressive keyboard protocol's answer to CSI ? u,
// which tells that the terminal speaks it.
tty_keys_reply
tty_keys_keyboard_reply(tty_keys *k, std::string_view buf, size_t *size)
{
	tty_keys_reply r = has_prefix(buf, "\033[?");
	if (r != REPLY_YES)
		return r;
	size_t at = 3;
	uint32_t flags;
	if ((r = read_number(buf, &at, 'u', &flags)) != REPLY_YES)
		return r;
	*size = at + 1;
	log_line("%s: received keyboard flags %.*s", k->name.c_str(), (int)*size, buf.data());
	int features = 0;
	tty_features_add(&features, "kitty-keys", ",");
	if (k->ops != nullptr && k->ops->features != nullptr)
		k->ops->features(k->owner, features, nullptr);
	return REPLY_YES;
}
