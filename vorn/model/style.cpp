// Style text: tokens separated by spaces, commas and newlines, compared
// ignoring case; attribute names; printing back in a fixed order.
#include "model/style.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "emulation/colour.h"
#include "model/options.h"

// Maps each attribute name to its bit. "bright" and "bold" share 0x1. The table order is also the
// order attributes_to_text prints in, so bit 0x1 always prints as "bright".
static const struct {
	const char *name;
	int bit;
} attribute_names[] = {
	{ "acs", 0x80 },
	{ "bright", 0x1 },
	{ "bold", 0x1 },
	{ "dim", 0x2 },
	{ "underscore", 0x4 },
	{ "blink", 0x8 },
	{ "reverse", 0x10 },
	{ "hidden", 0x20 },
	{ "italics", 0x40 },
	{ "strikethrough", 0x100 },
	{ "double-underscore", 0x200 },
	{ "curly-underscore", 0x400 },
	{ "dotted-underscore", 0x800 },
	{ "dashed-underscore", 0x1000 },
	{ "overline", 0x2000 },
};

// Indexed by the style_align and style_list values. Slot 0 is null because the default or off
// value has no name, and neither parse_token nor style_to_text ever looks it up.
static const char *const align_names[] = { nullptr, "left", "centre", "right", "absolute-centre" };
static const char *const list_names[] = { nullptr, "on", "focus", "left-marker", "right-marker" };

static bool
equal_nocase(std::string_view a, std::string_view b)
{
	// Sizes are checked first, so a word matches only a name of the same length, never a prefix of
	// it, and strncasecmp never reads past the shorter text.
	return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

static bool
starts_nocase(std::string_view text, std::string_view prefix)
{
	// A prefix test that ignores case, so "FG=red" starts with "fg=".
	return text.size() >= prefix.size() &&
	    strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

int
attributes_from_text(std::string_view text)
{
	static const char separators[] = " ,|";
	// A separator at either end is rejected outright, so " bold" and "bold," return -1. Runs such
	// as "bold,,dim" also fail later, because the empty word between them matches no name.
	if (text.empty() || strchr(separators, text.front()) != nullptr ||
	    strchr(separators, text.back()) != nullptr)
		return -1;
	// These count only as the whole text; "bold,none" fails because "none" is not in the table.
	if (equal_nocase(text, "default") || equal_nocase(text, "none"))
		return 0;

	int attr = 0;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find_first_of(separators, start);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view word = text.substr(start, end - start);
		bool found = false;
		// A linear search in which the first matching name wins. Example: "Bold|dim" gives 0x1 |
		// 0x2 = 0x3.
		for (const auto &a : attribute_names) {
			if (equal_nocase(word, a.name)) {
				attr |= a.bit;
				found = true;
				break;
			}
		}
		if (!found)
			return -1;
		// Steps over the single separator at end; after the last word, end + 1 passes the size and
		// ends the loop.
		start = end + 1;
	}
	return attr;
}

std::string
attributes_to_text(int attr)
{
	if (attr == 0)
		return "none";
	std::string out;
	// done records bits already printed, so a bit shared by two names is written once. Example:
	// 0x11 gives "bright,reverse", and "bold" is skipped because 0x1 is already done.
	int done = 0;
	for (const auto &a : attribute_names) {
		if ((attr & a.bit) && !(done & a.bit)) {
			if (!out.empty())
				out += ",";
			out += a.name;
			done |= a.bit;
		}
	}
	return out;
}

// Every field except the cell goes back to its default, so a reused style keeps no list, range,
// align or fill from before.
void
style_from_cell(style *sy, const grid_cell *cell)
{
	*sy = style{};
	sy->cell = *cell;
}

void
style_duplicate(style *dst, const style *src)
{
	*dst = *src;
}

static int
parse_colour(std::string_view value)
{
	// Copied because a string_view need not end in a null byte, and colour_from_text takes a C
	// string.
	std::string v(value);
	return colour_from_text(v.c_str());
}

// Applies one token; false on error.
static bool
parse_token(style *sy, const grid_cell *base, std::string_view token)
{
	// Resets colours, attributes and flags to the base cell; list, range, align, fill and ignore
	// are left as they were.
	if (equal_nocase(token, "default")) {
		sy->cell.fg = base->fg;
		sy->cell.bg = base->bg;
		sy->cell.attr = base->attr;
		sy->cell.flags = base->flags;
	} else if (equal_nocase(token, "ignore"))
		sy->ignore = true;
	else if (equal_nocase(token, "noignore"))
		sy->ignore = false;
	else if (equal_nocase(token, "push-default"))
		sy->default_type = STYLE_DEFAULT_PUSH;
	else if (equal_nocase(token, "pop-default"))
		sy->default_type = STYLE_DEFAULT_POP;
	else if (equal_nocase(token, "nolist"))
		sy->list = STYLE_LIST_OFF;
	else if (starts_nocase(token, "list=")) {
		// Compares names 1 to 4, so the null slot 0 is never touched. i reaching 5 means no match,
		// and a match's index is the enum value, e.g. "focus" gives 2.
		std::string_view value = token.substr(5);
		unsigned i;
		for (i = 1; i < 5; i++) {
			if (equal_nocase(value, list_names[i]))
				break;
		}
		if (i == 5)
			return false;
		sy->list = (style_list)i;
	} else if (equal_nocase(token, "norange")) {
		sy->range_type = STYLE_RANGE_NONE;
		sy->range_argument = 0;
	} else if (starts_nocase(token, "range=")) {
		std::string_view value = token.substr(6);
		std::string_view argument;
		bool has_argument = false;
		// Text after '|' is the argument and must be one or more decimal digits; e.g.
		// "range=window|12" splits into "window" and "12".
		size_t bar = value.find('|');
		if (bar != std::string_view::npos) {
			argument = value.substr(bar + 1);
			value = value.substr(0, bar);
			has_argument = true;
			if (argument.empty())
				return false;
			for (char c : argument) {
				if (!isdigit((unsigned char)c))
					return false;
			}
		}
		// left and right refuse an argument; window requires one.
		if (equal_nocase(value, "left")) {
			if (has_argument)
				return false;
			sy->range_type = STYLE_RANGE_LEFT;
			sy->range_argument = 0;
		} else if (equal_nocase(value, "right")) {
			if (has_argument)
				return false;
			sy->range_type = STYLE_RANGE_RIGHT;
			sy->range_argument = 0;
		} else if (equal_nocase(value, "window")) {
			if (!has_argument)
				return false;
			unsigned long n = 0;
			// Checked after each digit so the value never exceeds 32 bits; "4294967296" is
			// rejected on its last digit.
			for (char c : argument) {
				n = n * 10 + (unsigned long)(c - '0');
				if (n > UINT32_MAX)
					return false;
			}
			sy->range_type = STYLE_RANGE_WINDOW;
			sy->range_argument = (uint32_t)n;
		}
	} else if (equal_nocase(token, "noalign"))
		sy->align = STYLE_ALIGN_DEFAULT;
	else if (starts_nocase(token, "align=")) {
		std::string_view value = token.substr(6);
		unsigned i;
		for (i = 1; i < 5; i++) {
			if (equal_nocase(value, align_names[i]))
				break;
		}
		if (i == 5)
			return false;
		sy->align = (style_align)i;
	} else if (starts_nocase(token, "fill=")) {
		int c = parse_colour(token.substr(5));
		if (c == -1)
			return false;
		sy->fill = c;
	} else if (starts_nocase(token, "fg=") || starts_nocase(token, "bg=")) {
		int c = parse_colour(token.substr(3));
		if (c == -1)
			return false;
		// Colour 8 takes the base cell's colour rather than being stored as is. Both prefixes are
		// three characters long, so the first letter alone tells fg from bg.
		bool fg = token[0] == 'f' || token[0] == 'F';
		if (fg)
			sy->cell.fg = c == 8 ? base->fg : c;
		else
			sy->cell.bg = c == 8 ? base->bg : c;
	} else if (equal_nocase(token, "none"))
		sy->cell.attr = 0;
	else if (token.size() > 2 && starts_nocase(token, "no")) {
		// Reached only after the named tokens above, so "noalign", "nolist", "norange" and
		// "noignore" never get here. "nobold|dim" clears 0x1 and 0x2.
		int attr = attributes_from_text(token.substr(2));
		if (attr == -1)
			return false;
		sy->cell.attr &= (uint16_t)~attr;
	} else {
		// Any other token is read as attribute names and ORed in; e.g. "bold|italics" adds 0x41.
		int attr = attributes_from_text(token);
		if (attr == -1)
			return false;
		sy->cell.attr |= (uint16_t)attr;
	}
	return true;
}

int
style_parse(style *sy, const grid_cell *base, std::string_view text)
{
	if (text.empty())
		return 0;
	// The snapshot is taken before any token applies, so a failure partway through restores sy to
	// exactly this state.
	style saved = *sy;
	std::string t(text);
	log_line("%s: %s", "style_parse", t.c_str());

	// Only spaces, commas and newlines split tokens here; '|' stays inside a token for
	// attributes_from_text and for range arguments.
	static const char separators[] = " ,\n";
	size_t start = 0;
	while (start < text.size()) {
		// Skips runs of separators, so "bold,, dim" is two tokens.
		start = text.find_first_not_of(separators, start);
		if (start == std::string_view::npos)
			break;
		size_t end = text.find_first_of(separators, start);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view token = text.substr(start, end - start);
		std::string tk(token);
		log_line("%s: %s", "style_parse", tk.c_str());
		// A token over 255 characters is refused like a bad token, rolling back every earlier one.
		if (token.size() > 255 || !parse_token(sy, base, token)) {
			*sy = saved;
			return -1;
		}
		start = end;
	}
	return 0;
}

std::string
style_to_text(const style *sy)
{
	std::string out;
	auto add = [&out](const std::string &part) {
		if (!out.empty())
			out += ",";
		out += part;
	};
	// Parts come out in a fixed order: list, range, align, push/pop default, fill, fg, bg, then
	// attributes. E.g. align right plus underscore prints "align=right,underscore".
	if (sy->list != STYLE_LIST_OFF)
		add(std::string("list=") + list_names[sy->list]);
	if (sy->range_type == STYLE_RANGE_LEFT)
		add("range=left");
	else if (sy->range_type == STYLE_RANGE_RIGHT)
		add("range=right");
	else if (sy->range_type == STYLE_RANGE_WINDOW)
		add("range=window|" + std::to_string(sy->range_argument));
	if (sy->align != STYLE_ALIGN_DEFAULT)
		add(std::string("align=") + align_names[sy->align]);
	if (sy->default_type == STYLE_DEFAULT_PUSH)
		add("push-default");
	else if (sy->default_type == STYLE_DEFAULT_POP)
		add("pop-default");
	// Colour 8 is left out, matching the fill default of 8.
	if (sy->fill != 8)
		add(std::string("fill=") + colour_to_text(sy->fill));
	if (sy->cell.fg != 8)
		add(std::string("fg=") + colour_to_text(sy->cell.fg));
	if (sy->cell.bg != 8)
		add(std::string("bg=") + colour_to_text(sy->cell.bg));
	if (sy->cell.attr != 0)
		add(attributes_to_text(sy->cell.attr));
	// A style with nothing set prints as "default".
	if (out.empty())
		return "default";
	return out;
}
