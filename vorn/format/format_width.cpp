// Display width and column-exact trimming of expanded format text: "#[...]"
// style directives take no columns and survive trimming, runs of "#" show
// half their length, and characters count their display width.
#include "format/format.h"

#include "emulation/utf8.h"

namespace {

enum piece_kind {
	PIECE_CHAR,
	PIECE_HASHES,
	PIECE_DIRECTIVE,
	PIECE_SKIP,
	PIECE_BROKEN
};

// One element of the text: a character, the "#" a run shows, a directive,
// a byte that is not drawn, or an unterminated directive (the rest).
struct piece {
	piece_kind kind = PIECE_SKIP;
	size_t start = 0, length = 0;
	unsigned width = 0; // columns (for PIECE_HASHES the number of "#" shown)
	bool single = false; // PIECE_HASHES: a lone "#" written as itself
};

// Splits off the piece at *at and moves past it. A run of n "#" is one piece
// of shown hashes followed, for odd n before "[", by a directive.
piece
next_piece(std::string_view s, size_t *at)
{
	size_t i = *at, n = s.size();
	piece p;
	p.start = i;
	unsigned char c = (unsigned char)s[i];
	if (c == '#') {
		size_t run = 0;
		while (i + run < n && s[i + run] == '#')
			run++;
		bool bracket = i + run < n && s[i + run] == '[';
		if (bracket && run == 1) {
			size_t end = s.find(']', i + 2);
			if (end == std::string_view::npos) {
				p.kind = PIECE_BROKEN;
				p.length = n - i;
				*at = n;
				return p;
			}
			p.kind = PIECE_DIRECTIVE;
			p.length = end + 1 - i;
			*at = end + 1;
			return p;
		}
		p.kind = PIECE_HASHES;
		if (bracket) {
			// Odd runs leave their last "#" to open the directive.
			size_t used = run % 2 == 1 ? run - 1 : run;
			p.width = (unsigned)(run / 2);
			p.length = used;
		} else {
			p.width = (unsigned)(run / 2 + run % 2);
			p.length = run;
			p.single = run == 1;
		}
		*at = i + p.length;
		return p;
	}
	if (c >= 0x80) {
		utf8_glyph g;
		size_t len = utf8_decode_one(s.substr(i), &g);
		if (len > 0 && g.width != 0xff) {
			p.kind = PIECE_CHAR;
			p.length = len;
			p.width = g.width;
			*at = i + len;
			return p;
		}
	} else if (c >= 0x20 && c <= 0x7e) {
		p.kind = PIECE_CHAR;
		p.length = 1;
		p.width = 1;
		*at = i + 1;
		return p;
	}
	p.kind = PIECE_SKIP;
	p.length = 1;
	*at = i + 1;
	return p;
}

// A lone "#" stays single when a character or the end follows it; before
// anything else (once dropped bytes are gone) it could join a directive, so
// it is written escaped, which shows the same.
bool
single_stays(std::string_view s, size_t at)
{
	if (at >= s.size())
		return true;
	return next_piece(s, &at).kind == PIECE_CHAR;
}

void
put_hashes(std::string *out, unsigned count, bool single)
{
	if (single && count == 1) {
		*out += '#';
		return;
	}
	out->append((size_t)count * 2, '#');
}

} // namespace

unsigned
format_display_width(std::string_view text)
{
	unsigned width = 0;
	size_t at = 0;
	while (at < text.size()) {
		piece p = next_piece(text, &at);
		if (p.kind == PIECE_BROKEN)
			return 0;
		if (p.kind == PIECE_CHAR || p.kind == PIECE_HASHES)
			width += p.width;
	}
	return width;
}

std::string
format_keep_left(std::string_view text, unsigned limit)
{
	std::string out;
	unsigned width = 0;
	size_t at = 0;
	while (at < text.size() && width < limit) {
		piece p = next_piece(text, &at);
		switch (p.kind) {
		case PIECE_CHAR:
			if (width + p.width > limit)
				return out;
			out.append(text.substr(p.start, p.length));
			width += p.width;
			break;
		case PIECE_HASHES: {
			unsigned shown = p.width < limit - width ? p.width : limit - width;
			put_hashes(&out, shown, p.single && single_stays(text, at));
			width += shown;
			break;
		}
		case PIECE_DIRECTIVE:
			out.append(text.substr(p.start, p.length));
			break;
		case PIECE_BROKEN:
		case PIECE_SKIP:
			break;
		}
	}
	return out;
}

std::string
format_keep_right(std::string_view text, unsigned limit)
{
	unsigned total = format_display_width(text);
	if (total <= limit)
		return std::string(text);
	unsigned skip = total - limit, passed = 0;
	std::string out;
	size_t at = 0;
	while (at < text.size()) {
		piece p = next_piece(text, &at);
		switch (p.kind) {
		case PIECE_CHAR:
			if (passed >= skip)
				out.append(text.substr(p.start, p.length));
			passed += p.width;
			break;
		case PIECE_HASHES: {
			unsigned after = passed + p.width > skip ? passed + p.width - skip : 0;
			if (after > p.width)
				after = p.width;
			if (after > 0)
				put_hashes(&out, after, p.single && single_stays(text, at));
			passed += p.width;
			break;
		}
		case PIECE_DIRECTIVE:
			out.append(text.substr(p.start, p.length));
			break;
		case PIECE_BROKEN:
		case PIECE_SKIP:
			break;
		}
	}
	return out;
}
