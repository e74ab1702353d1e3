// String sequences: OSC (titles, path, palette and default colours, cursor
// colour, clipboard), DCS pass-through, APC titles and ESC k renames.
#include <resolv.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/input_private.h"
#include "emulation/utf8_string.h"

// Acts on string sequences once the parser has collected their text in string_buf. input_exit_osc
// reads the leading number and hands the rest to handlers for titles, the path, palette entries,
// default and cursor colours and the clipboard. APC text becomes the title, ESC k text becomes a
// rename, and DCS text that starts with "vorn;" is written out raw. Colour texts go through
// input_osc_parse_colour, and queries are answered by input_osc_answer_colour, which ends each
// reply the way the request ended (BEL or ESC backslash, chosen by input_string_end). Changes that
// affect the whole display are followed by screen_write_fullredraw.
static const char *
input_string_end(const input_parser *ictx)
{
	return ictx->string_end == INPUT_END_BEL ? "\a" : "\033\\";
}

static void
title_changed(input_parser *ictx)
{
	// ops is null when there is no pane, and a callback may be left unset; in either case the
	// notice is skipped.
	if (ictx->ops != nullptr && ictx->ops->title_changed != nullptr)
		ictx->ops->title_changed(ictx->arg);
}

static void
style_changed(input_parser *ictx)
{
	if (ictx->ops != nullptr && ictx->ops->style_changed != nullptr)
		ictx->ops->style_changed(ictx->arg);
}

// Writes "\033]<prefix>;rgb:rrrr/gggg/bbbb" for a colour query.
static void
input_osc_answer_colour(input_parser *ictx, const char *prefix, int colour)
{
	// -1 means no colour, so a query about an unset colour gets no reply at all.
	if (colour == -1)
		return;
	int rgb = colour_to_rgb(colour);
	if (rgb == -1)
		return;
	unsigned char r, g, b;
	colour_rgb_parts(rgb, &r, &g, &b);
	// Each 8-bit channel is printed twice to fill the 16-bit form, so red 0x12 becomes 1212.
	input_reply(ictx, "\033]%s;rgb:%02hhx%02hhx/%02hhx%02hhx/%02hhx%02hhx%s", prefix, r, r, g,
	    g, b, b, input_string_end(ictx));
}

int
input_osc_parse_colour(const char *p)
{
	size_t len = strlen(p);
	unsigned r, g, b;
	int ir, ig, ib;
	double c, m, y, k = 0;
	int colour = -1;
	char tail;

	// The %c after the last field only matches when more text follows, so a count of 3 rather than
	// 4, together with the exact length, rejects trailing bytes; for example "rgb:12/34/56" is
	// exactly 12 characters.
	if ((len == 12 && sscanf(p, "rgb:%02x/%02x/%02x%c", &r, &g, &b, &tail) == 3) ||
	    (len == 7 && sscanf(p, "#%02x%02x%02x%c", &r, &g, &b, &tail) == 3))
		colour = colour_make_rgb((unsigned char)r, (unsigned char)g, (unsigned char)b);
	else if (sscanf(p, "%d,%d,%d", &ir, &ig, &ib) == 3)
		colour = colour_make_rgb((unsigned char)(ir & 0xff), (unsigned char)(ig & 0xff),
		    (unsigned char)(ib & 0xff));
	else if ((len == 18 && sscanf(p, "rgb:%04x/%04x/%04x%c", &r, &g, &b, &tail) == 3) ||
	    (len == 13 && sscanf(p, "#%04x%04x%04x%c", &r, &g, &b, &tail) == 3))
		colour = colour_make_rgb(
		    (unsigned char)(r >> 8), (unsigned char)(g >> 8), (unsigned char)(b >> 8));
	else if ((sscanf(p, "cmyk:%lf/%lf/%lf/%lf", &c, &m, &y, &k) == 4 ||
	             sscanf(p, "cmy:%lf/%lf/%lf", &c, &m, &y) == 3) &&
	    c >= 0 && c <= 1 && m >= 0 && m <= 1 && y >= 0 && y <= 1 && k >= 0 && k <= 1)
		colour = colour_make_rgb((unsigned char)((1 - c) * (1 - k) * 255),
		    (unsigned char)((1 - m) * (1 - k) * 255),
		    (unsigned char)((1 - y) * (1 - k) * 255));
	else {
		// Anything else is taken as a colour name with leading and trailing spaces trimmed, and
		// the lookup result is returned even when it is -1.
		std::string name(p);
		while (!name.empty() && name.back() == ' ')
			name.pop_back();
		size_t start = name.find_first_not_of(' ');
		name = start == std::string::npos ? "" : name.substr(start);
		colour = colour_lookup_name(name.c_str());
	}
	EMULATION_LOG("%s: %s = %s", __func__, p, colour_to_text(colour));
	return colour;
}

// OSC 4: index;colour pairs, "?" queries an entry.
static void
input_osc_4(input_parser *ictx, const char *p)
{
	bool redraw = false;
	while (*p != '\0') {
		const char *semi = strchr(p, ';');
		// Each entry needs a non-empty index of at most three characters before a semicolon. The
		// first bad entry ends the whole list, but entries already applied stay in place.
		if (semi == nullptr || semi == p || semi - p > 3) {
			EMULATION_LOG("bad OSC 4: %s", p);
			break;
		}
		unsigned idx = 0;
		bool ok = true;
		// A non-digit clears ok but still feeds idx; that value is thrown away by the check below.
		for (const char *q = p; q < semi; q++) {
			if (!isdigit((unsigned char)*q))
				ok = false;
			idx = idx * 10 + (unsigned)(*q - '0');
		}
		if (!ok || idx > 255) {
			EMULATION_LOG("bad OSC 4: %s", p);
			break;
		}
		const char *colour_text = semi + 1;
		const char *next = strchr(colour_text, ';');
		// The colour runs to the next semicolon or to the end, so "1;red;2;blue" is read as two
		// pairs.
		std::string s = next != nullptr ? std::string(colour_text, next) : colour_text;
		if (s == "?") {
			int c = pane_palette_lookup(ictx->palette, (int)idx | COLOUR_FLAG_256);
			char prefix[16];
			snprintf(prefix, sizeof prefix, "4;%u", idx);
			input_osc_answer_colour(ictx, prefix, c);
		} else {
			int c = input_osc_parse_colour(s.c_str());
			// A redraw is requested only once, after the loop, and only if some store reported a
			// change.
			if (c != -1 && pane_palette_store(ictx->palette, idx, c))
				redraw = true;
		}
		if (next == nullptr)
			break;
		p = next + 1;
	}
	if (redraw)
		screen_write_fullredraw(ictx->ctx);
}

// OSC 10 and 11: the default foreground and background.
static void
input_osc_default_colour(input_parser *ictx, unsigned which, const char *p)
{
	bool background = which == 11;
	// A query needs a pane and a default_colour callback; without either one nothing is answered.
	if (strcmp(p, "?") == 0) {
		if (!input_has_pane(ictx) || ictx->ops->default_colour == nullptr)
			return;
		int c = ictx->ops->default_colour(ictx->arg, background);
		input_osc_answer_colour(ictx, background ? "11" : "10", c);
		return;
	}
	int c = input_osc_parse_colour(p);
	if (c == -1) {
		EMULATION_LOG("bad OSC %u: %s", which, p);
		return;
	}
	// Without a palette the colour is dropped, but the style notice and the redraw still happen.
	if (ictx->palette != nullptr) {
		if (background)
			ictx->palette->bg = c;
		else
			ictx->palette->fg = c;
	}
	style_changed(ictx);
	screen_write_fullredraw(ictx->ctx);
}

static void
input_osc_12(input_parser *ictx, const char *p)
{
	screen *s = ictx->ctx->s;
	if (strcmp(p, "?") == 0) {
		if (!input_has_pane(ictx))
			return;
		// A query reports the colour set by OSC 12, or the screen default when none is set (-1).
		int c = s->cursor_colour != -1 ? s->cursor_colour : s->default_cursor_colour;
		input_osc_answer_colour(ictx, "12", c);
		return;
	}
	int c = input_osc_parse_colour(p);
	if (c == -1) {
		EMULATION_LOG("bad OSC 12: %s", p);
		return;
	}
	// Only the screen's value changes; no redraw is requested here.
	screen_store_cursor_colour(s, c);
}

static void
input_osc_52(input_parser *ictx, const char *p)
{
	// Clipboard access is honoured only with a pane and only when the global set_clipboard setting
	// is 2.
	if (!input_has_pane(ictx) || emulation_global.set_clipboard != 2)
		return;
	const char *semi = strchr(p, ';');
	if (semi == nullptr)
		return;
	const char *rest = semi + 1;
	if (*rest == '\0')
		return;
	EMULATION_LOG("%s: %s", __func__, rest);
	// The selections the program named go on to the outer terminals: the
	// letters xterm knows, at most eight of them.
	std::string selection;
	// Letters outside the set are skipped, and an empty field before the semicolon leaves
	// selection empty.
	for (const char *q = p; q != semi && selection.size() < 8; q++) {
		if (strchr("cpqs01234567", *q) != nullptr && *q != '\0')
			selection.push_back(*q);
	}

	// A "?" asks for the clipboard. input_answer_clipboard gets null and 0 when there is no getter
	// or the getter reports nothing.
	if (strcmp(rest, "?") == 0) {
		std::string data;
		bool have = ictx->ops->clipboard_get != nullptr &&
		    ictx->ops->clipboard_get(ictx->arg, &data);
		input_answer_clipboard(ictx->ops, ictx->arg, have ? data.data() : nullptr,
		    have ? data.size() : 0, input_string_end(ictx));
		return;
	}
	size_t len = strlen(rest);
	// Base64 turns each 4 characters into at most 3 bytes, so "aGk=" gets a 3-byte buffer and
	// decodes to 2 bytes. Text shorter than one group, or text that fails to decode, is ignored.
	if (len < 4)
		return;
	std::string out((len / 4) * 3, '\0');
	int n = b64_pton(rest, (unsigned char *)out.data(), out.size());
	if (n < 0)
		return;
	out.resize((size_t)n);
	// The decoded bytes go to the outer terminals and also, if the callback is set, to
	// clipboard_set.
	screen_write_send_clipboard(ictx->ctx, selection.c_str(), out.data(), out.size());
	if (ictx->ops->clipboard_set != nullptr)
		ictx->ops->clipboard_set(ictx->arg, out.data(), out.size());
}

static void
input_osc_104(input_parser *ictx, const char *p)
{
	if (ictx->palette == nullptr)
		return;
	// An empty OSC 104 resets the whole palette; otherwise each index separated by semicolons is
	// reset by storing -1.
	if (*p == '\0') {
		ictx->palette->palette.reset();
		screen_write_fullredraw(ictx->ctx);
		return;
	}
	bool redraw = false;
	// strtok_r writes into its input, so it works on a copy. It also skips empty fields, so "1;;2"
	// resets entries 1 and 2.
	std::string copy(p);
	char *save = nullptr;
	for (char *tok = strtok_r(copy.data(), ";", &save); tok != nullptr;
	     tok = strtok_r(nullptr, ";", &save)) {
		bool ok = *tok != '\0' && strlen(tok) <= 3;
		unsigned idx = 0;
		for (const char *q = tok; ok && *q != '\0'; q++) {
			if (!isdigit((unsigned char)*q))
				ok = false;
			else
				idx = idx * 10 + (unsigned)(*q - '0');
		}
		if (!ok || idx > 255) {
			EMULATION_LOG("bad OSC 104: %s", p);
			break;
		}
		if (pane_palette_store(ictx->palette, idx, -1))
			redraw = true;
	}
	if (redraw)
		screen_write_fullredraw(ictx->ctx);
}

void
input_exit_osc(input_parser *ictx)
{
	screen *s = ictx->ctx->s;
	const std::string &str = ictx->string_buf;
	// Text that was discarded, is empty or does not start with a digit is ignored.
	if ((ictx->flags & INPUT_DISCARD) || str.empty() || !isdigit((unsigned char)str[0]))
		return;
	EMULATION_LOG("%s: \"%s\" (end %s)", __func__, str.c_str(),
	    ictx->string_end == INPUT_END_BEL ? "BEL" : "ST");

	const char *p = str.c_str();
	unsigned option = 0;
	while (isdigit((unsigned char)*p)) {
		option = option * 10 + (unsigned)(*p++ - '0');
		// The cap keeps the number from overflowing; any value this large matches no case anyway.
		if (option > 100000)
			return;
	}
	// The semicolon after the number is optional, so "104" with nothing after it leaves an empty
	// p.
	if (*p == ';')
		p++;

	switch (option) {
	case 0:
	case 2:
		if (screen_store_title(s, p))
			title_changed(ictx);
		break;
	case 4:
		input_osc_4(ictx, p);
		break;
	case 7:
		// Only valid UTF-8 is stored as the path, and screen_store_path escapes it.
		if (utf8_string_valid(p)) {
			screen_store_path(s, p);
			if (ictx->ops != nullptr && ictx->ops->path_changed != nullptr)
				ictx->ops->path_changed(ictx->arg);
		}
		break;
	case 10:
	case 11:
		input_osc_default_colour(ictx, option, p);
		break;
	case 12:
		input_osc_12(ictx, p);
		break;
	case 52:
		input_osc_52(ictx, p);
		break;
	case 104:
		input_osc_104(ictx, p);
		break;
	case 110:
	case 111:
		// OSC 110 and 111 take no argument and do nothing when given one; otherwise the default is
		// set back to 8.
		if (*p != '\0')
			break;
		if (ictx->palette != nullptr) {
			if (option == 110)
				ictx->palette->fg = 8;
			else
				ictx->palette->bg = 8;
		}
		style_changed(ictx);
		screen_write_fullredraw(ictx->ctx);
		break;
	case 112:
		// OSC 112 with no argument sets the cursor colour to -1, so later queries fall back to the
		// default.
		if (*p == '\0')
			screen_store_cursor_colour(s, -1);
		break;
	default:
		EMULATION_LOG("%s: unknown '%u'", __func__, option);
		break;
	}
}

void
input_exit_apc(input_parser *ictx)
{
	if (ictx->flags & INPUT_DISCARD)
		return;
	EMULATION_LOG("%s: \"%s\"", __func__, ictx->string_buf.c_str());
	// APC text becomes the title only if it is valid UTF-8; this is the same test
	// screen_store_title applies to OSC 0 and 2.
	if (screen_store_title(ictx->ctx->s, ictx->string_buf.c_str()))
		title_changed(ictx);
}

void
input_exit_rename(input_parser *ictx)
{
	if (!input_has_pane(ictx) || (ictx->flags & INPUT_DISCARD))
		return;
	// Renaming is refused only when an option callback exists and says no; without the callback it
	// is allowed.
	if (ictx->ops->option != nullptr && !ictx->ops->option(ictx->arg, INPUT_ALLOW_RENAME))
		return;
	if (!utf8_string_valid(ictx->string_buf))
		return;
	EMULATION_LOG("%s: \"%s\"", __func__, ictx->string_buf.c_str());
	if (ictx->ops->rename != nullptr)
		ictx->ops->rename(ictx->arg, ictx->string_buf.c_str());
}

void
input_dcs_dispatch(input_parser *ictx)
{
	if (!input_has_pane(ictx) || (ictx->flags & INPUT_DISCARD))
		return;
	// Unlike renaming, pass-through needs the option callback to be present and to allow it.
	if (ictx->ops->option == nullptr || !ictx->ops->option(ictx->arg, INPUT_ALLOW_PASSTHROUGH))
		return;
	const std::string &str = ictx->string_buf;
	EMULATION_LOG("%s: \"%s\"", __func__, str.c_str());
	static const char prefix[] = "vorn;";
	// Only strings starting with "vorn;" are passed on, with the prefix removed. sizeof counts the
	// terminating NUL, hence the - 1.
	if (str.compare(0, sizeof prefix - 1, prefix) == 0)
		screen_write_send_raw(
		    ictx->ctx, str.data() + sizeof prefix - 1, str.size() - (sizeof prefix - 1));
}
