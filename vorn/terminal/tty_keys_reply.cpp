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
// mode set or reset (1 or 2) or always set (3).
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

// ESC [ 27 ; modifier ; key ~ or ESC [ key ; modifier u.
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
		if (ch == '~' || ch == 'u')
			break;
		if (!((ch >= '0' && ch <= '9') || ch == ';'))
			return REPLY_NO;
		if (end - 2 >= 63)
			return REPLY_NO;
	}
	std::string params(buf.substr(2, end - 2));
	unsigned modifier, number, prefix;
	char extra;
	if (buf[end] == '~') {
		if (sscanf(params.c_str(), "%u;%u;%u%c", &prefix, &modifier, &number, &extra) !=
		        3 ||
		    prefix != 27)
			return REPLY_NO;
	} else {
		if (sscanf(params.c_str(), "%u;%u%c", &number, &modifier, &extra) != 2)
			return REPLY_NO;
	}
	// sscanf accepts what the digits-and-semicolons check let through, but
	// not "27;;5" style gaps; make sure every field had digits.
	if (params.find(";;") != std::string::npos || params.front() == ';' || params.back() == ';')
		return REPLY_NO;

	keycode nkey;
	if (k->erase >= 0 && number == (unsigned)k->erase)
		nkey = KEYCODE_BSPACE;
	else {
		nkey = code_point_key(number);
		if (nkey == KEYCODE_UNKNOWN)
			return REPLY_NO;
	}
	switch (modifier) {
	case 2:
		nkey |= KEYMOD_SHIFT;
		break;
	case 3:
		nkey |= META_IMPLIED;
		break;
	case 4:
		nkey |= KEYMOD_SHIFT | META_IMPLIED;
		break;
	case 5:
		nkey |= KEYMOD_CTRL;
		break;
	case 6:
		nkey |= KEYMOD_SHIFT | KEYMOD_CTRL;
		break;
	case 7:
		nkey |= KEYMOD_META | KEYMOD_CTRL;
		break;
	case 8:
		nkey |= KEYMOD_SHIFT | META_IMPLIED | KEYMOD_CTRL;
		break;
	case 9:
		nkey |= META_IMPLIED;
		break;
	}

	if (nkey & KEYMOD_CTRL) {
		keycode part = nkey & KEYCODE_MASK;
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
		if (folded != KEYCODE_UNKNOWN)
			nkey =
			    (nkey & ~(KEYCODE_MASK | KEYMOD_CTRL | KEYFLAG_IMPLIED_META)) | folded;
	}
	*key = nkey;
	*size = end + 1;
	if (log_level() > 0) {
		log_line("%s: extended key %.*s is %llx (%s)", k->name.c_str(), (int)*size,
		    buf.data(), (unsigned long long)nkey, key_name_print(nkey, false));
	}
	return REPLY_YES;
}
