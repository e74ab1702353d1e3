// Terminal descriptions: the capability table, reading terminfo in the
// client, building terms in the server, overrides and accessors.
#include "terminal/tty_term.h"

#include "base/log.h"
#include "base/str_printf.h"
#include "model/options.h"
#include "terminal/tty_features.h"

#define LIBBSD_NETBSD_VIS
#include <bsd/stdlib.h>
#include <bsd/vis.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <fnmatch.h>
#include <term.h>

// Sorted case-insensitively; other code refers to rows by index.
const tty_code_entry tty_capability_table[TTYC_COUNT] = {
	{ "acsc", TTYCODE_STRING },
	{ "am", TTYCODE_FLAG },
	{ "AX", TTYCODE_FLAG },
	{ "bce", TTYCODE_FLAG },
	{ "bel", TTYCODE_STRING },
	{ "Bidi", TTYCODE_STRING },
	{ "blink", TTYCODE_STRING },
	{ "bold", TTYCODE_STRING },
	{ "civis", TTYCODE_STRING },
	{ "clear", TTYCODE_STRING },
	{ "Clmg", TTYCODE_STRING },
	{ "Cmg", TTYCODE_STRING },
	{ "cnorm", TTYCODE_STRING },
	{ "colors", TTYCODE_NUMBER },
	{ "Cr", TTYCODE_STRING },
	{ "Cs", TTYCODE_STRING },
	{ "csr", TTYCODE_STRING },
	{ "cub", TTYCODE_STRING },
	{ "cub1", TTYCODE_STRING },
	{ "cud", TTYCODE_STRING },
	{ "cud1", TTYCODE_STRING },
	{ "cuf", TTYCODE_STRING },
	{ "cuf1", TTYCODE_STRING },
	{ "cup", TTYCODE_STRING },
	{ "cuu", TTYCODE_STRING },
	{ "cuu1", TTYCODE_STRING },
	{ "cvvis", TTYCODE_STRING },
	{ "dch", TTYCODE_STRING },
	{ "dch1", TTYCODE_STRING },
	{ "dim", TTYCODE_STRING },
	{ "dl", TTYCODE_STRING },
	{ "dl1", TTYCODE_STRING },
	{ "Dsbp", TTYCODE_STRING },
	{ "Dseks", TTYCODE_STRING },
	{ "Dsfcs", TTYCODE_STRING },
	{ "Dsmg", TTYCODE_STRING },
	{ "E3", TTYCODE_STRING },
	{ "ech", TTYCODE_STRING },
	{ "ed", TTYCODE_STRING },
	{ "el", TTYCODE_STRING },
	{ "el1", TTYCODE_STRING },
	{ "enacs", TTYCODE_STRING },
	{ "Enbp", TTYCODE_STRING },
	{ "Eneks", TTYCODE_STRING },
	{ "Enfcs", TTYCODE_STRING },
	{ "Enmg", TTYCODE_STRING },
	{ "fsl", TTYCODE_STRING },
	{ "home", TTYCODE_STRING },
	{ "hpa", TTYCODE_STRING },
	{ "ich", TTYCODE_STRING },
	{ "ich1", TTYCODE_STRING },
	{ "il", TTYCODE_STRING },
	{ "il1", TTYCODE_STRING },
	{ "indn", TTYCODE_STRING },
	{ "invis", TTYCODE_STRING },
	{ "kcbt", TTYCODE_STRING },
	{ "kcub1", TTYCODE_STRING },
	{ "kcud1", TTYCODE_STRING },
	{ "kcuf1", TTYCODE_STRING },
	{ "kcuu1", TTYCODE_STRING },
	{ "kDC", TTYCODE_STRING },
	{ "kDC3", TTYCODE_STRING },
	{ "kDC4", TTYCODE_STRING },
	{ "kDC5", TTYCODE_STRING },
	{ "kDC6", TTYCODE_STRING },
	{ "kDC7", TTYCODE_STRING },
	{ "kdch1", TTYCODE_STRING },
	{ "kDN", TTYCODE_STRING },
	{ "kDN3", TTYCODE_STRING },
	{ "kDN4", TTYCODE_STRING },
	{ "kDN5", TTYCODE_STRING },
	{ "kDN6", TTYCODE_STRING },
	{ "kDN7", TTYCODE_STRING },
	{ "kend", TTYCODE_STRING },
	{ "kEND", TTYCODE_STRING },
	{ "kEND3", TTYCODE_STRING },
	{ "kEND4", TTYCODE_STRING },
	{ "kEND5", TTYCODE_STRING },
	{ "kEND6", TTYCODE_STRING },
	{ "kEND7", TTYCODE_STRING },
	{ "kf1", TTYCODE_STRING },
	{ "kf10", TTYCODE_STRING },
	{ "kf11", TTYCODE_STRING },
	{ "kf12", TTYCODE_STRING },
	{ "kf13", TTYCODE_STRING },
	{ "kf14", TTYCODE_STRING },
	{ "kf15", TTYCODE_STRING },
	{ "kf16", TTYCODE_STRING },
	{ "kf17", TTYCODE_STRING },
	{ "kf18", TTYCODE_STRING },
	{ "kf19", TTYCODE_STRING },
	{ "kf2", TTYCODE_STRING },
	{ "kf20", TTYCODE_STRING },
	{ "kf21", TTYCODE_STRING },
	{ "kf22", TTYCODE_STRING },
	{ "kf23", TTYCODE_STRING },
	{ "kf24", TTYCODE_STRING },
	{ "kf25", TTYCODE_STRING },
	{ "kf26", TTYCODE_STRING },
	{ "kf27", TTYCODE_STRING },
	{ "kf28", TTYCODE_STRING },
	{ "kf29", TTYCODE_STRING },
	{ "kf3", TTYCODE_STRING },
	{ "kf30", TTYCODE_STRING },
	{ "kf31", TTYCODE_STRING },
	{ "kf32", TTYCODE_STRING },
	{ "kf33", TTYCODE_STRING },
	{ "kf34", TTYCODE_STRING },
	{ "kf35", TTYCODE_STRING },
	{ "kf36", TTYCODE_STRING },
	{ "kf37", TTYCODE_STRING },
	{ "kf38", TTYCODE_STRING },
	{ "kf39", TTYCODE_STRING },
	{ "kf4", TTYCODE_STRING },
	{ "kf40", TTYCODE_STRING },
	{ "kf41", TTYCODE_STRING },
	{ "kf42", TTYCODE_STRING },
	{ "kf43", TTYCODE_STRING },
	{ "kf44", TTYCODE_STRING },
	{ "kf45", TTYCODE_STRING },
	{ "kf46", TTYCODE_STRING },
	{ "kf47", TTYCODE_STRING },
	{ "kf48", TTYCODE_STRING },
	{ "kf49", TTYCODE_STRING },
	{ "kf5", TTYCODE_STRING },
	{ "kf50", TTYCODE_STRING },
	{ "kf51", TTYCODE_STRING },
	{ "kf52", TTYCODE_STRING },
	{ "kf53", TTYCODE_STRING },
	{ "kf54", TTYCODE_STRING },
	{ "kf55", TTYCODE_STRING },
	{ "kf56", TTYCODE_STRING },
	{ "kf57", TTYCODE_STRING },
	{ "kf58", TTYCODE_STRING },
	{ "kf59", TTYCODE_STRING },
	{ "kf6", TTYCODE_STRING },
	{ "kf60", TTYCODE_STRING },
	{ "kf61", TTYCODE_STRING },
	{ "kf62", TTYCODE_STRING },
	{ "kf63", TTYCODE_STRING },
	{ "kf7", TTYCODE_STRING },
	{ "kf8", TTYCODE_STRING },
	{ "kf9", TTYCODE_STRING },
	{ "kHOM", TTYCODE_STRING },
	{ "kHOM3", TTYCODE_STRING },
	{ "kHOM4", TTYCODE_STRING },
	{ "kHOM5", TTYCODE_STRING },
	{ "kHOM6", TTYCODE_STRING },
	{ "kHOM7", TTYCODE_STRING },
	{ "khome", TTYCODE_STRING },
	{ "kIC", TTYCODE_STRING },
	{ "kIC3", TTYCODE_STRING },
	{ "kIC4", TTYCODE_STRING },
	{ "kIC5", TTYCODE_STRING },
	{ "kIC6", TTYCODE_STRING },
	{ "kIC7", TTYCODE_STRING },
	{ "kich1", TTYCODE_STRING },
	{ "kind", TTYCODE_STRING },
	{ "kLFT", TTYCODE_STRING },
	{ "kLFT3", TTYCODE_STRING },
	{ "kLFT4", TTYCODE_STRING },
	{ "kLFT5", TTYCODE_STRING },
	{ "kLFT6", TTYCODE_STRING },
	{ "kLFT7", TTYCODE_STRING },
	{ "kmous", TTYCODE_STRING },
	{ "knp", TTYCODE_STRING },
	{ "kNXT", TTYCODE_STRING },
	{ "kNXT3", TTYCODE_STRING },
	{ "kNXT4", TTYCODE_STRING },
	{ "kNXT5", TTYCODE_STRING },
	{ "kNXT6", TTYCODE_STRING },
	{ "kNXT7", TTYCODE_STRING },
	{ "kpp", TTYCODE_STRING },
	{ "kPRV", TTYCODE_STRING },
	{ "kPRV3", TTYCODE_STRING },
	{ "kPRV4", TTYCODE_STRING },
	{ "kPRV5", TTYCODE_STRING },
	{ "kPRV6", TTYCODE_STRING },
	{ "kPRV7", TTYCODE_STRING },
	{ "kri", TTYCODE_STRING },
	{ "kRIT", TTYCODE_STRING },
	{ "kRIT3", TTYCODE_STRING },
	{ "kRIT4", TTYCODE_STRING },
	{ "kRIT5", TTYCODE_STRING },
	{ "kRIT6", TTYCODE_STRING },
	{ "kRIT7", TTYCODE_STRING },
	{ "kUP", TTYCODE_STRING },
	{ "kUP3", TTYCODE_STRING },
	{ "kUP4", TTYCODE_STRING },
	{ "kUP5", TTYCODE_STRING },
	{ "kUP6", TTYCODE_STRING },
	{ "kUP7", TTYCODE_STRING },
	{ "Ms", TTYCODE_STRING },
	{ "ol", TTYCODE_STRING },
	{ "op", TTYCODE_STRING },
	{ "Rect", TTYCODE_STRING },
	{ "rev", TTYCODE_STRING },
	{ "RGB", TTYCODE_FLAG },
	{ "ri", TTYCODE_STRING },
	{ "rin", TTYCODE_STRING },
	{ "rmacs", TTYCODE_STRING },
	{ "rmcup", TTYCODE_STRING },
	{ "rmkx", TTYCODE_STRING },
	{ "Se", TTYCODE_STRING },
	{ "setab", TTYCODE_STRING },
	{ "setaf", TTYCODE_STRING },
	{ "setal", TTYCODE_STRING },
	{ "setrgbb", TTYCODE_STRING },
	{ "setrgbf", TTYCODE_STRING },
	{ "Setulc", TTYCODE_STRING },
	{ "sgr0", TTYCODE_STRING },
	{ "sitm", TTYCODE_STRING },
	{ "smacs", TTYCODE_STRING },
	{ "smcup", TTYCODE_STRING },
	{ "smkx", TTYCODE_STRING },
	{ "Smol", TTYCODE_STRING },
	{ "smso", TTYCODE_STRING },
	{ "smul", TTYCODE_STRING },
	{ "Smulx", TTYCODE_STRING },
	{ "smxx", TTYCODE_STRING },
	{ "Ss", TTYCODE_STRING },
	{ "Swd", TTYCODE_STRING },
	{ "Sync", TTYCODE_STRING },
	{ "Tc", TTYCODE_FLAG },
	{ "tsl", TTYCODE_STRING },
	{ "U8", TTYCODE_NUMBER },
	{ "vpa", TTYCODE_STRING },
	{ "XT", TTYCODE_FLAG },
};

// Every description of the process, oldest first; the list owns them.
static std::vector<std::unique_ptr<tty_description>> tty_descriptions;

// Longest string value or override field kept.
constexpr size_t TTY_FIELD_MAX = 8191;

// Line-drawing characters for terminals without "acsc": the nearest ASCII.
static const char tty_acs_fallback[] = "a#j+k+l+m+n+o-p-q-r-s-t+u+v+w+x|y<z>~.";

// The vector keeps unique_ptrs, so a tty_description stays at one address while the vector grows;
// pointers from tty_description_build stay valid until tty_description_release erases that entry.
const std::vector<std::unique_ptr<tty_description>> &
tty_description_list()
{
	return tty_descriptions;
}

unsigned
tty_cap_count()
{
	return TTYC_COUNT;
}

// Linear, case-sensitive match against the table's names, so "kend" and "kEND" find different
// rows; returns -1 for a name not in the table.
static int
tty_code_find(std::string_view name)
{
	for (unsigned i = 0; i < TTYC_COUNT; i++) {
		if (name == tty_capability_table[i].name)
			return (int)i;
	}
	return -1;
}

bool
tty_description_exists(const char *name)
{
	int err = 0;
	// setupterm replaces the library's current terminal, so the caller's one is kept here and put
	// back on both paths.
	TERMINAL *saved = cur_term;
	if (setupterm(const_cast<char *>(name), -1, &err) != OK) {
		set_curterm(saved);
		return false;
	}
	// The entry just loaded is only a probe and is freed before the old current terminal is
	// restored.
	del_curterm(cur_term);
	set_curterm(saved);
	return true;
}

bool
tty_description_read(const char *name, int fd, std::vector<std::string> *caps, std::string *cause)
{
	int err = 0;
	// On failure setupterm reports why in err: 1 for a hardcopy terminal, 0 for no usable entry,
	// -1 when the database is not found.
	if (setupterm(const_cast<char *>(name), fd, &err) != OK) {
		switch (err) {
		case 1:
			*cause = string_printf("can't use hardcopy terminal: %s", name);
			break;
		case 0:
			*cause = string_printf("missing or unsuitable terminal: %s", name);
			break;
		case -1:
			*cause = "can't find terminfo database";
			break;
		default:
			*cause = "unknown error";
			break;
		}
		return false;
	}

	// The list is rebuilt from scratch, one "name=value" string per capability the entry gives, in
	// table order.
	caps->clear();
	for (const tty_code_entry &ent : tty_capability_table) {
		char *capname = const_cast<char *>(ent.name);
		switch (ent.type) {
		case TTYCODE_NONE:
			break;
		case TTYCODE_STRING: {
			char *s = tigetstr(capname);
			// tigetstr gives null for an absent capability and (char *)-1 when the name is not a
			// string capability; neither is sent.
			if (s == nullptr || s == (char *)-1)
				break;
			caps->push_back(std::string(ent.name) + "=" + s);
			break;
		}
		case TTYCODE_NUMBER: {
			int n = tigetnum(capname);
			// -1 means absent and -2 means not a numeric capability.
			if (n == -1 || n == -2)
				break;
			caps->push_back(string_printf("%s=%d", ent.name, n));
			break;
		}
		case TTYCODE_FLAG: {
			int n = tigetflag(capname);
			// Only -1 (not a boolean capability) is skipped; an absent flag reads as 0 and is
			// still sent, as "name=0".
			if (n == -1)
				break;
			caps->push_back(string_printf("%s=%d", ent.name, n != 0));
			break;
		}
		}
	}
	// Frees the terminal setupterm made current.
	del_curterm(cur_term);
	return true;
}

// Removes padding delays ("$<...>") from a string capability.
static std::string
tty_strip_delays(std::string_view s)
{
	std::string out;
	size_t i = 0;
	// Output stops at TTY_FIELD_MAX characters. Example: "ab$<5>c" gives "abc"; a "$<" with no
	// later '>' is copied as it stands.
	while (i < s.size() && out.size() < TTY_FIELD_MAX) {
		if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
			size_t end = s.find('>', i + 2);
			if (end != std::string_view::npos) {
				i = end + 1;
				continue;
			}
		}
		out.push_back(s[i++]);
	}
	return out;
}

// Splits "pattern:rest" at the first single colon ("::" is a colon of the
// pattern). False when there is no rest.
static bool
tty_split_pattern(std::string_view text, std::string *pattern, std::string_view *rest)
{
	// Example: "xterm*::x:RGB" gives pattern "xterm*:x" and rest "RGB"; "xterm*:" gives an empty
	// rest and true; text with no single colon gives false.
	pattern->clear();
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != ':') {
			pattern->push_back(text[i]);
			continue;
		}
		if (i + 1 < text.size() && text[i + 1] == ':') {
			pattern->push_back(':');
			i++;
			continue;
		}
		*rest = text.substr(i + 1);
		return true;
	}
	return false;
}

// Calls fn(pattern-matched rest) for each item of an array option whose
// pattern matches name.
template <typename F>
static void
tty_each_matching_item(const char *option, const std::string &name, F fn)
{
	// Nothing matches before the server options exist or when the option is missing or not an
	// array.
	if (global_server_options == nullptr)
		return;
	options_entry *o = options_lookup(global_server_options, option);
	if (o == nullptr || !options_entry_is_array(o))
		return;
	for (options_array_item *a = options_list_first(o); a != nullptr;
	     a = options_list_next(a)) {
		const std::string &item = options_list_item_string(a);
		std::string pattern;
		std::string_view rest;
		// Items with no single colon are skipped.
		if (!tty_split_pattern(item, &pattern, &rest))
			continue;
		// fnmatch with no flags, so "*" also crosses "/" and matching is case-sensitive.
		if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
			fn(rest);
	}
}

tty_description *
tty_description_build(client_tty *tty, const char *name, const std::vector<std::string> &caps,
    int *features, std::string *cause)
{
	log_line("adding term %s", name);
	// The term joins the list before anything can fail, so the failure paths below can drop it
	// through tty_description_release like any other term.
	tty_description *term =
	    tty_descriptions.emplace_back(std::make_unique<tty_description>()).get();
	term->name = name;
	term->tty = tty;

	for (const std::string &s : caps) {
		size_t eq = s.find('=');
		// Entries with no '=' or an empty name, and names not in the table, are ignored; a later
		// entry for the same name replaces an earlier one.
		if (eq == std::string::npos || eq == 0)
			continue;
		int code = tty_code_find(std::string_view(s).substr(0, eq));
		if (code == -1)
			continue;
		const char *value = s.c_str() + eq + 1;
		tty_code &c = term->codes[code];
		switch (tty_capability_table[code].type) {
		case TTYCODE_NONE:
			break;
		case TTYCODE_STRING:
			c.type = TTYCODE_STRING;
			c.string = tty_strip_delays(value);
			break;
		case TTYCODE_NUMBER:
			c.type = TTYCODE_NUMBER;
			// Base ten; text that is not a number gives 0.
			c.number = (int)strtol(value, nullptr, 10);
			break;
		case TTYCODE_FLAG:
			c.type = TTYCODE_FLAG;
			// Only a value starting with '1' makes the flag true, so "name=0" stores a flag that
			// is present but false.
			c.flag = (*value == '1');
			break;
		}
	}

	// Feature items from the terminal-features option are added before any test below, so they
	// reach tty_features_apply together with the client's bits.
	tty_each_matching_item("terminal-features", term->name,
	    [&](std::string_view rest) { tty_features_add(features, rest, ":"); });

	if (cur_term != nullptr)
		del_curterm(cur_term);

	// Overrides run before the clear and cup checks, so an override can supply either one or
	// remove it.
	tty_description_apply_overrides(term);

	if (!tty_cap_present(term, TTYC_clear)) {
		*cause = "terminal does not support clear";
		// Releasing erases the term from the list, which destroys it; the caller gets only null
		// and the cause.
		tty_description_release(term);
		return nullptr;
	}
	if (!tty_cap_present(term, TTYC_cup)) {
		*cause = "terminal does not support cup";
		tty_description_release(term);
		return nullptr;
	}

	// A term counts as VT100-like when it sets XT or its clear starts with ESC '['; clear is known
	// to be present here, so the string compared is never the empty fallback.
	if (tty_cap_flag(term, TTYC_XT) ||
	    strncmp(tty_cap_string(term, TTYC_clear), "\033[", 2) == 0) {
		term->flags |= DESC_VT100;
		tty_features_add(features, "bpaste,focus,title", ",");
	}
	// Terminals that announce direct colour through Tc or RGB but lack either setrgbf or setrgbb
	// get the RGB feature added, which is left to tty_features_apply.
	if ((tty_cap_flag(term, TTYC_Tc) || tty_cap_present(term, TTYC_RGB)) &&
	    (!tty_cap_present(term, TTYC_setrgbf) || !tty_cap_present(term, TTYC_setrgbb)))
		tty_features_add(features, "RGB", ",");

	// When tty_features_apply returns true the overrides and the flags derived from capabilities
	// are applied again, after the feature step.
	if (tty_features_apply(term, *features))
		tty_description_apply_overrides(term);

	if (log_level() > 0) {
		// At any log level above zero every row is logged, present or not, prefixed with the
		// term's name.
		for (unsigned i = 0; i < TTYC_COUNT; i++)
			log_line("%s%s", term->name.c_str(), tty_cap_describe(term, i).c_str());
	}
	return term;
}

void
tty_description_release(tty_description *term)
{
	// Null is accepted and ignored.
	if (term == nullptr)
		return;
	log_line("removing term %s", term->name.c_str());
	// Destroys the term; any pointer to it still held elsewhere is left dangling. A pointer not in
	// the list leaves the list unchanged.
	std::erase_if(tty_descriptions,
	    [term](const std::unique_ptr<tty_description> &t) { return t.get() == term; });
}

std::vector<std::string>
tty_split_fields(std::string_view text)
{
	std::vector<std::string> fields;
	std::string field;
	// The loop runs one step past the end so the last field is flushed. Example: "a::b:c" gives
	// "a:b" and "c"; "" gives one empty field; "a:" gives "a" and an empty field.
	for (size_t i = 0; i <= text.size(); i++) {
		if (i < text.size() && text[i] == ':' && i + 1 < text.size() &&
		    text[i + 1] == ':') {
			field.push_back(':');
			i++;
		} else if (i == text.size() || text[i] == ':') {
			fields.push_back(std::move(field));
			field.clear();
			continue;
		} else
			field.push_back(text[i]);
		// A field over TTY_FIELD_MAX ends the split: it and everything after it are dropped, while
		// earlier fields are kept.
		if (field.size() > TTY_FIELD_MAX)
			break;
	}
	return fields;
}

void
tty_description_override(tty_description *term, std::string_view text, bool quiet)
{
	for (const std::string &field : tty_split_fields(text)) {
		// Empty fields, such as those from "::" at the start or a trailing ":", are skipped.
		if (field.empty())
			continue;
		std::string name, value;
		bool remove = false;
		size_t eq = field.find('=');
		if (eq != std::string::npos) {
			name = field.substr(0, eq);
			std::string raw = field.substr(eq + 1);
			// strunvis never writes more bytes than it reads, so the raw length plus the
			// terminator is enough.
			std::vector<char> decoded(raw.size() + 1);
			// Escapes in the value are decoded with strunvis; if decoding fails the text is kept
			// undecoded.
			if (strunvis(decoded.data(), raw.c_str()) == -1)
				value = raw;
			else
				value = decoded.data();
			if (!quiet)
				log_line("%s override: %s=%s", term->name.c_str(), name.c_str(),
				    value.c_str());
		} else if (field.back() == '@') {
			name = field.substr(0, field.size() - 1);
			remove = true;
			if (!quiet)
				log_line("%s override: %s@", term->name.c_str(), name.c_str());
		} else {
			// A bare name sets a string capability to the empty string and a flag to true; for a
			// number it fails the strtonum check below, so the number is left as it was.
			name = field;
			if (!quiet)
				log_line("%s override: %s", term->name.c_str(), name.c_str());
		}

		int code = tty_code_find(name);
		// Unknown names are still logged above but change nothing.
		if (code == -1)
			continue;
		tty_code &c = term->codes[code];
		if (remove) {
			// "name@" makes the capability absent again, whatever its type.
			c = tty_code();
			continue;
		}
		switch (tty_capability_table[code].type) {
		case TTYCODE_NONE:
			break;
		case TTYCODE_STRING:
			c.type = TTYCODE_STRING;
			c.string = value;
			break;
		case TTYCODE_NUMBER: {
			const char *error = nullptr;
			// Only 0 to INT_MAX is accepted; anything else, or non-numeric text, leaves the
			// capability unchanged.
			long long n = strtonum(value.c_str(), 0, INT_MAX, &error);
			if (error != nullptr)
				break;
			c.type = TTYCODE_NUMBER;
			c.number = (int)n;
			break;
		}
		case TTYCODE_FLAG:
			c.type = TTYCODE_FLAG;
			// Any "name=value" or bare name for a flag sets it true; the value itself is not
			// looked at.
			c.flag = true;
			break;
		}
	}
}

static void
tty_set_flag(tty_description *term, int flag, bool on, const char *label)
{
	// Each call logs the flag's new state, set or cleared.
	if (on)
		term->flags |= flag;
	else
		term->flags &= ~flag;
	log_line("%s flag is %d", label, on);
}

void
tty_description_apply_overrides(tty_description *term)
{
	// Overrides run in the option's array order, so for one capability the last matching item
	// wins.
	tty_each_matching_item("terminal-overrides", term->name,
	    [&](std::string_view rest) { tty_description_override(term, rest, false); });

	// These flags are recomputed from the capabilities after every override pass, so overrides
	// that add or remove setrgbf, Cmg, Rect or am move them too.
	tty_set_flag(term, RGBCOLOURS,
	    tty_cap_present(term, TTYC_setrgbf) && tty_cap_present(term, TTYC_setrgbb),
	    "RGBCOLOURS");
	tty_set_flag(term, DECSLRM,
	    tty_cap_present(term, TTYC_Cmg) && tty_cap_present(term, TTYC_Clmg), "DECSLRM");
	tty_set_flag(term, DECFRA, tty_cap_present(term, TTYC_Rect), "DECFRA");
	tty_set_flag(term, NOAM, !tty_cap_flag(term, TTYC_am), "NOAM");

	// The table is rebuilt from zero each time, so pairs from an old acsc do not linger.
	memset(term->acs, 0, sizeof term->acs);
	const char *acs = tty_acs_fallback;
	if (tty_cap_present(term, TTYC_acsc))
		acs = tty_cap_string(term, TTYC_acsc);
	// acsc is read as pairs of key and terminal byte; for example "q-" sets acs['q'][0] to '-'. A
	// lone trailing character is ignored, and only the first column of each row is written.
	for (; acs[0] != '\0' && acs[1] != '\0'; acs += 2)
		term->acs[(unsigned char)acs[0]][0] = (unsigned char)acs[1];
}

bool
tty_cap_present(const tty_description *term, tty_code_code code)
{
	// A flag read as false still counts as present, since only TTYCODE_NONE means absent.
	return term->codes[code].type != TTYCODE_NONE;
}

const char *
tty_cap_string(const tty_description *term, tty_code_code code)
{
	// The check uses the table's type for the row, not the term's, so asking for the wrong kind
	// stops the process even when the capability is absent.
	if (tty_capability_table[code].type != TTYCODE_STRING)
		fatal_plain("not a string: %d", (int)code);
	// An absent string reads as "", never null, so callers can pass it to string functions
	// directly.
	if (term->codes[code].type == TTYCODE_NONE)
		return "";
	return term->codes[code].string.c_str();
}

int
tty_cap_number(const tty_description *term, tty_code_code code)
{
	if (tty_capability_table[code].type != TTYCODE_NUMBER)
		fatal_plain("not a number: %d", (int)code);
	// An absent number reads as 0.
	if (term->codes[code].type == TTYCODE_NONE)
		return 0;
	return term->codes[code].number;
}

bool
tty_cap_flag(const tty_description *term, tty_code_code code)
{
	if (tty_capability_table[code].type != TTYCODE_FLAG)
		fatal_plain("not a flag: %d", (int)code);
	// An absent flag reads as false.
	if (term->codes[code].type == TTYCODE_NONE)
		return false;
	return term->codes[code].flag;
}

// Whether the text has any string conversion (%s with any flags, width or
// precision, or %l): the terminal library then reads parameters back as
// pointers, and strange texts make it fault even on real ones.
static bool
tty_has_string_conversion(const char *s)
{
	size_t len = strlen(s);
	// Scanning from the second character, each 's' is walked back over flag, width and precision
	// characters; a '%' before them marks a conversion. Example: "%p1%-10s" and "%l" both give
	// true.
	for (size_t i = 1; i < len; i++) {
		if (s[i] == 'l' && s[i - 1] == '%')
			return true;
		if (s[i] != 's')
			continue;
		size_t j = i;
		while (j > 0 && strchr(":-+# .0123456789", s[j - 1]) != nullptr)
			j--;
		if (j > 0 && s[j - 1] == '%')
			return true;
	}
	return false;
}

// Whether a text uses the terminal library's static variables (%P or %g
// with a capital letter), so that its expansion depends on earlier ones.
static bool
tty_uses_static_variables(const char *s)
{
	for (const char *p = strchr(s, '%'); p != nullptr; p = strchr(p + 1, '%')) {
		// Example: "%PA" and "%gZ" give true, "%Pa" gives false.
		if ((p[1] == 'P' || p[1] == 'g') && p[2] >= 'A' && p[2] <= 'Z')
			return true;
		// "%%" is skipped as one literal percent, so "%%PA" does not count.
		if (p[1] == '%')
			p++;
	}
	return false;
}

// Recent expansions: drawing asks for the same colours and positions over
// and over, and the terminal library's expansion is slow. An entry is used
// only for the same text and parameters, so a changed capability (an
// override, a feature) or a term freed and another made at its address
// never gets a stale answer.
struct tty_cap_memo {
	// Parameters and text of the cached expansion; together they form the key compared on lookup.
	long a = 0, b = 0, c = 0;
	std::string text;
	std::string out;
	bool used = false;
};
// A direct-mapped cache: each key goes to one slot and a new entry there replaces the old one.
static tty_cap_memo tty_cap_memos[512];

// Expands a string with numeric parameters through the terminal library;
// texts converting strings expand to nothing (they come from the user).
static std::string
tty_cap_expand(const tty_description *term, tty_code_code code, long a, long b, long c)
{
	const char *s = tty_cap_string(term, code);
	if (*s == '\0')
		return "";
	// Example: code 23 (cup) with a=10, b=5, c=0 gives 3013 + 310 + 35 = 3358, and 3358 % 512 =
	// 286.
	size_t slot = ((size_t)code * 131 + (size_t)a * 31 + (size_t)b * 7 + (size_t)c) %
	    (sizeof tty_cap_memos / sizeof tty_cap_memos[0]);
	tty_cap_memo &m = tty_cap_memos[slot];
	// Entries are only stored for texts without string conversions, so a hit never skips the check
	// below.
	if (m.used && m.a == a && m.b == b && m.c == c && m.text == s)
		return m.out;
	if (tty_has_string_conversion(s))
		return "";
	// The result is copied at once into a std::string, as tparm returns the library's own buffer;
	// a null result becomes "".
	char *expanded = tparm(s, a, b, c, 0L, 0L, 0L, 0L, 0L, 0L);
	std::string out = expanded == nullptr ? std::string() : std::string(expanded);
	// Texts using static variables are not cached, because the same key can expand differently
	// after other expansions.
	if (!tty_uses_static_variables(s)) {
		m.a = a;
		m.b = b;
		m.c = c;
		m.text = s;
		m.out = out;
		m.used = true;
	}
	return out;
}

// Expands a string with text parameters: only "%pN%s" for a given
// parameter and "%%" are understood, anything else expands to nothing.
// Done here rather than by the terminal library, which faults on some
// malformed texts when given strings.
static std::string
tty_cap_expand_strings(
    const tty_description *term, tty_code_code code, const char *a, const char *b)
{
	const char *s = tty_cap_string(term, code);
	// params[0] is used for %p1 and params[1] for %p2.
	const char *params[2] = { a, b };
	std::string out;
	while (*s != '\0') {
		if (*s != '%') {
			out.push_back(*s++);
			continue;
		}
		if (s[1] == '%') {
			out.push_back('%');
			s += 2;
			continue;
		}
		// The NUL at the end stops the && chain before reading past it. Example: "x%p2%sy" with b
		// "Q" gives "xQy".
		if (s[1] == 'p' && (s[2] == '1' || s[2] == '2') && s[3] == '%' && s[4] == 's') {
			const char *p = params[s[2] - '1'];
			// A parameter that is null gives "", so tty_cap_format_s expands any text using %p2 to
			// nothing.
			if (p == nullptr)
				return "";
			out += p;
			s += 5;
			continue;
		}
		// Any other '%' sequence, including a lone '%' at the end, makes the whole result "".
		return "";
	}
	return out;
}

std::string
tty_cap_format1(const tty_description *term, tty_code_code code, int a)
{
	// The int parameters are widened to long, and unused ones are passed as 0; all three forms
	// share the one cache.
	return tty_cap_expand(term, code, a, 0, 0);
}

std::string
tty_cap_format2(const tty_description *term, tty_code_code code, int a, int b)
{
	return tty_cap_expand(term, code, a, b, 0);
}

std::string
tty_cap_format3(const tty_description *term, tty_code_code code, int a, int b, int c)
{
	return tty_cap_expand(term, code, a, b, c);
}

std::string
tty_cap_format_s(const tty_description *term, tty_code_code code, const char *a)
{
	// The second parameter is null, so only %p1 can be filled.
	return tty_cap_expand_strings(term, code, a, nullptr);
}

std::string
tty_cap_format_ss(const tty_description *term, tty_code_code code, const char *a, const char *b)
{
	return tty_cap_expand_strings(term, code, a, b);
}

std::string
tty_cap_describe(const tty_description *term, unsigned index)
{
	const tty_code_entry &ent = tty_capability_table[index];
	const tty_code &c = term->codes[index];
	switch (c.type) {
	case TTYCODE_NONE:
		break;
	case TTYCODE_STRING: {
		// strvis can turn each byte into up to four, plus the terminator.
		std::vector<char> out(c.string.size() * 4 + 1);
		strvis(out.data(), c.string.c_str(), VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL);
		return string_printf("%4u: %s: (string) %s", index, ent.name, out.data());
	}
	case TTYCODE_NUMBER:
		return string_printf("%4u: %s: (number) %d", index, ent.name, c.number);
	case TTYCODE_FLAG:
		return string_printf(
		    "%4u: %s: (flag) %s", index, ent.name, c.flag ? "true" : "false");
	}
	// Absent capabilities are shown as "[missing]" with their index and name.
	return string_printf("%4u: %s: [missing]", index, ent.name);
}
