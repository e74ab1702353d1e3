// The generated parts of the manual page: commands with their usage in mdoc
// macros, options by scope with type and default, hooks, the default key
// bindings of each table, the names of the format variables, the copy-mode
// commands, the preset layouts, the mouse keys and the style attributes.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "commands/cmd.h"
#include "commands/key_bindings.h"
#include "doc/doc_gen.h"
#include "doc/doc_texts.h"
#include "emulation/key_string.h"
#include "emulation/keycode.h"
#include "model/layout.h"
#include "model/options.h"
#include "model/style.h"
#include "modes/copy_mode.h"
#include "process/format_table.h"

// A usage text ("[-dr] [-t target-pane] key ...") as mdoc macro calls:
// brackets become Oo/Oc, flags Fl, the "|" between alternatives stays a
// delimiter, and every other word is an argument.
static std::string
usage_macros(std::string_view usage)
{
	// Words are split at spaces, and each bracket or bar becomes a token of its own even when it
	// touches a word: "[-t target-pane]" gives "[", "-t", "target-pane", "]".
	std::vector<std::string> tokens;
	std::string word;
	auto flush = [&]() {
		if (!word.empty())
			tokens.push_back(word);
		word.clear();
	};
	for (char ch : usage) {
		if (ch == ' ') {
			flush();
		} else if (ch == '[' || ch == ']' || ch == '|') {
			flush();
			tokens.push_back(std::string(1, ch));
		} else {
			word += ch;
		}
	}
	flush();

	std::string out;
	for (const std::string &t : tokens) {
		if (!out.empty())
			out += ' ';
		// Each token maps to one macro word, and all of them go on one macro line: "[-t
		// target-pane]" becomes Oo Fl "\&t" Ar "\&target-pane" Oc. A lone "-" has size 1, so it is
		// an argument, not a flag.
		if (t == "[")
			out += "Oo";
		else if (t == "]")
			out += "Oc";
		else if (t == "|")
			out += "|";
		else if (t == "...")
			out += "No \\&...";
		else if (t.size() > 1 && t[0] == '-')
			out += "Fl " + doc_roff_quoted(t.substr(1));
		else
			out += "Ar " + doc_roff_quoted(t);
	}
	return out;
}

bool
doc_man_commands(std::string *out, std::string *cause)
{
	std::span<const doc_text> texts = doc_command_texts();
	std::set<std::string> described;
	out->clear();
	*out += ".Bl -tag -width Ds\n";
	// Every command must have a text. The first command without one stops generation with a cause
	// naming it, and out then holds only a partial list.
	for (const command_entry *const *e = command_table; *e != nullptr; e++) {
		const command_entry *ce = *e;
		const char *text = nullptr;
		// The text is looked up by full name across the whole list; an alias needs no text of its
		// own.
		for (const doc_text &t : texts) {
			if (std::strcmp(t.name, ce->name) == 0)
				text = t.text;
		}
		if (text == nullptr) {
			*cause = std::string("command ") + ce->name +
			    " has no description in doc/command_texts.cpp";
			return false;
		}
		described.insert(ce->name);
		*out += ".It Xo Ic " + std::string(ce->name) + "\n";
		// A command with an empty usage gets no usage line between Xo and Xc.
		if (*ce->usage != '\0')
			*out += "." + usage_macros(ce->usage) + "\n";
		*out += ".Xc\n";
		if (ce->alias != nullptr)
			*out += "(alias: " + std::string("\\fB") + ce->alias + "\\fP)\n";
		*out += doc_roff_text(text) + "\n";
		// Commands whose exec is cmd_exec_unavailable are still listed, with a sentence saying
		// that they fail.
		if (ce->exec == cmd_exec_unavailable)
			*out +=
			    "This command is not available in this release: it fails with a message.\n";
	}
	*out += ".El\n";
	// This is the reverse check: a text whose name matched no command row also fails generation,
	// so the table and the texts stay one to one.
	for (const doc_text &t : texts) {
		if (described.count(t.name) == 0) {
			*cause = std::string("doc/command_texts.cpp describes ") + t.name +
			    ", which is not a command";
			return false;
		}
	}
	return true;
}

// The scope part of the page an option belongs to.
static const char *
option_section(const option_definition *oe)
{
	// The narrowest scope bit wins, so an option flagged for both window and pane is listed among
	// the pane options. An option with none of the three bits is a server option.
	if (oe->scope & SCOPE_PANE)
		return "pane";
	if (oe->scope & SCOPE_WINDOW)
		return "window";
	if (oe->scope & SCOPE_SESSION)
		return "session";
	return "server";
}

static std::string
option_type_text(const option_definition *oe)
{
	std::string type;
	switch (oe->type) {
	case OPT_STRING:
		// String options flagged as styles are shown as "style".
		type = (oe->flags & OPT_IS_STYLE) ? "style" : "string";
		break;
	case OPT_NUMBER:
		type = "number";
		break;
	case OPT_KEY:
		type = "key";
		break;
	case OPT_COLOUR:
		type = "colour";
		break;
	case OPT_FLAG:
		type = "on | off";
		break;
	case OPT_CHOICE:
		// The choices are joined by " | ": choices a and b give "a | b".
		for (const char *const *c = oe->choices; *c != nullptr; c++)
			type += std::string(type.empty() ? "" : " | ") + *c;
		break;
	case OPT_COMMAND:
		type = "command";
		break;
	}
	// The array flag wraps whatever type was built above, for example "array of colour".
	if (oe->flags & OPT_IS_ARRAY)
		type = "array of " + type;
	return type;
}

// Values up to this length are shown inline; longer ones (formats, menus)
// in a display wrapped at spaces into lines of at most this length (or cut
// within a longer word), which fills no column.
static constexpr size_t inline_max = 60;

static std::string
literal_block(std::string_view value)
{
	// Each line is cut at the last space within the first inline_max characters, and that space is
	// dropped. A word longer than the limit, or a space only at position 0, forces a hard cut at
	// inline_max. A leading \& keeps a line that starts with a period or a quote from being read
	// as a request.
	std::string out = ".Bd -literal -offset indent\n";
	while (!value.empty()) {
		size_t cut = value.size();
		if (cut > inline_max) {
			cut = value.rfind(' ', inline_max);
			if (cut == std::string_view::npos || cut == 0)
				cut = inline_max;
		}
		out += "\\&" + doc_roff_text(value.substr(0, cut)) + "\n";
		value.remove_prefix(cut);
		if (!value.empty() && value.front() == ' ')
			value.remove_prefix(1);
	}
	return out + ".Ed\n";
}

static std::string
default_text(std::string_view value)
{
	// There are three forms: empty, an inline Ql for up to 60 characters, and a wrapped literal
	// block otherwise, so a 61-character value takes the block.
	if (value.empty())
		return "Default: empty.\n";
	if (value.size() <= inline_max)
		return "Default:\n.Ql " + doc_roff_quoted(value) + " .\n";
	return "Default (one line, wrapped here):\n" + literal_block(value);
}

// The default items of an array option, each shown as a default of its own.
static std::string
array_default_text(const option_definition *oe)
{
	// The items come from default_arr when it is set, otherwise they are split out of default_str.
	std::vector<std::string> items;
	if (oe->default_arr != nullptr) {
		for (const char *const *d = oe->default_arr; *d != nullptr; d++)
			items.push_back(*d);
	} else if (oe->default_str != nullptr) {
		// default_str is split at any of the separator characters (space or comma unless the
		// option names its own). Empty pieces between adjacent separators are skipped, so "a,,b"
		// gives the two items "a" and "b".
		const char *separators = oe->separator != nullptr ? oe->separator : " ,";
		std::string_view rest = oe->default_str;
		while (!rest.empty() && *separators != '\0') {
			size_t at = rest.find_first_of(separators);
			if (at != 0)
				items.emplace_back(rest.substr(0, at));
			if (at == std::string_view::npos)
				break;
			rest.remove_prefix(at + 1);
		}
		// With an empty separator string the loop never runs, and the whole default_str is one
		// item.
		if (*separators == '\0' && !rest.empty())
			items.emplace_back(rest);
	}
	if (items.empty())
		return "Default: no items.\n";
	std::string out;
	for (size_t i = 0; i < items.size(); i++) {
		std::string text = default_text(items[i]);
		// default_text is reused by dropping its initial "D": "Default: empty.\n" becomes "Item 0,
		// default: empty.\n".
		out += ".Pp\nItem " + std::to_string(i) + ", d" + text.substr(1);
	}
	return out;
}

std::string
doc_man_options(std::string_view section)
{
	std::string out = ".Bl -tag -width Ds\n";
	for (unsigned i = 0; i < options_table_size; i++) {
		const option_definition *oe = &options_table[i];
		// Hooks are listed separately by doc_man_hooks. Every other option lands in exactly one
		// section, the one option_section picks.
		if ((oe->flags & OPT_IS_HOOK) || section != option_section(oe))
			continue;
		out += ".It Ic " + std::string(oe->name) + " Ar " +
		    doc_roff_quoted(option_type_text(oe)) + "\n";
		if (oe->text != nullptr)
			out += doc_roff_text(oe->text) + "\n";
		// Number options state their range and unit: minimum 0, maximum 100 and unit "lines" print
		// "From 0 to 100 lines.".
		if (oe->type == OPT_NUMBER) {
			out += "From " + std::to_string(oe->minimum) + " to " +
			    std::to_string(oe->maximum);
			out += oe->unit != nullptr ? std::string(" ") + oe->unit + ".\n" : ".\n";
		}
		if (oe->flags & OPT_IS_ARRAY)
			out += array_default_text(oe);
		else
			out += default_text(options_default_text(oe));
	}
	return out + ".El\n";
}

std::string
doc_man_hooks()
{
	std::string out;
	// Names are joined as ".Ic name ,", with " ." after the last; with no hooks the result is only
	// " .\n".
	bool first = true;
	for (unsigned i = 0; i < options_table_size; i++) {
		const option_definition *oe = &options_table[i];
		if (!(oe->flags & OPT_IS_HOOK))
			continue;
		if (!first)
			out += " ,\n";
		out += ".Ic " + std::string(oe->name);
		first = false;
	}
	return out + " .\n";
}

// The text shown for one binding: its note, else its commands.
static std::string
binding_text(const binding_entry &b)
{
	std::string text;
	// A note, when set, is shown instead of the commands. Commands longer than inline_max go into
	// a wrapped literal block, as long option defaults do.
	if (b.has_note) {
		text = doc_roff_text(b.note) + "\n";
	} else {
		std::string commands = cmd_list_to_text(b.commands.list, false);
		if (commands.size() <= inline_max)
			text = ".Li " + doc_roff_quoted(commands) + "\n";
		else
			text = "Runs (one line, wrapped here):\n" + literal_block(commands);
	}
	if (b.flags & KEY_BINDING_REPEAT)
		text += "(repeats)\n";
	return text;
}

std::string
doc_man_key_bindings()
{
	std::string out;
	// Tables without default bindings get no subsection. The bindings are listed in the iteration
	// order of default_bindings.
	for (binding_table *t = key_table_first(); t != nullptr; t = key_table_next(t)) {
		if (t->default_bindings.empty())
			continue;
		out += ".Ss The " + t->name + " table\n";
		out += ".Bl -tag -width \"XXXXXXXXXXXXXX\" -compact\n";
		for (const auto &[key, b] : t->default_bindings) {
			out += ".It Li " + doc_roff_quoted(key_name_print(key, false)) + "\n";
			out += binding_text(b);
		}
		out += ".El\n";
	}
	return out;
}

std::string
doc_man_format_variables()
{
	// Names are read into a fixed array of 512, and the first n are printed, each followed by a
	// comma except the last, which gets a period.
	const char *names[512];
	size_t n = format_table_names(names, std::size(names));
	std::string out;
	for (size_t i = 0; i < n; i++)
		out += ".Va " + std::string(names[i]) + (i + 1 < n ? " ,\n" : " .\n");
	return out;
}

// A list of names as mdoc lines: each name through the macro, separated by
// commas, "and" before the last, which is followed by the punctuation end
// (none when empty).
static std::string
name_list(const std::vector<std::string> &names, const char *macro, const char *end)
{
	std::string out;
	for (size_t i = 0; i < names.size(); i++) {
		// Three names a, b, c with end "." give ".Ql a ,", ".Ql b", "and", ".Ql c .". Two give
		// ".Ql a", "and", ".Ql b .", and one gives only ".Ql a .".
		if (i + 1 == names.size() && i > 0)
			out += "and\n";
		out += "." + std::string(macro) + " " + doc_roff_quoted(names[i]);
		if (i + 2 < names.size())
			out += " ,";
		else if (i + 1 == names.size() && *end != '\0')
			out += std::string(" ") + end;
		out += "\n";
	}
	return out;
}

std::string
doc_man_copy_mode_commands()
{
	std::string out;
	const char *name;
	unsigned least, most;
	// The list ends when copy_mode_command_at returns false. Each command shows least required
	// words and most minus least optional ones: least 1 and most 2 give " Ar word Op Ar word".
	for (size_t i = 0; copy_mode_command_at(i, &name, &least, &most); i++) {
		out += ".Ic " + std::string(name);
		for (unsigned w = 0; w < most; w++)
			out += w < least ? " Ar word" : " Op Ar word";
		out += " ,\n";
	}
	// The last " ,\n" becomes " .\n" to end the sentence, which relies on every entry ending with
	// that three-character suffix.
	if (!out.empty())
		out.replace(out.size() - 3, 3, " .\n");
	return out;
}

// What each preset layout does; a layout without a text fails the build.
static const doc_text layout_texts[] = {
	{ "even-horizontal", "The panes side by side from left to right, of equal widths." },
	{ "even-vertical", "The panes one above the other from top to bottom, of equal heights." },
	{ "main-horizontal",
	    "The first pane across the top, main-pane-height high; the others side by side below it, other-pane-height high when that is not 0. The first pane gives way so that the others keep at least that height, or 5 lines when it is 0, up to half the window." },
	{ "main-vertical",
	    "The first pane down the left, main-pane-width wide; the others one above the other to its right, other-pane-width wide when that is not 0. The first pane gives way so that the others keep at least that width, or 20 columns when it is 0, up to half the window." },
	{ "tiled", "The panes in rows and columns of sizes as equal as the window allows." },
};

bool
doc_man_layouts(std::string *out, std::string *cause)
{
	*out = ".Bl -tag -width Ds\n";
	// Every preset layout must have a text in layout_texts; the first one without a text stops
	// generation with a cause naming it.
	for (int i = 0; i < preset_count; i++) {
		const char *name = preset_name(i);
		const char *text = nullptr;
		for (const doc_text &t : layout_texts) {
			if (std::strcmp(t.name, name) == 0)
				text = t.text;
		}
		if (text == nullptr) {
			*cause = std::string("layout ") + name + " has no description";
			return false;
		}
		*out += ".It Ic " + std::string(name) + "\n" + doc_roff_text(text) + "\n";
	}
	*out += ".El\n";
	return true;
}

// The mouse keys are a kind (with a button number) and a location: both
// read back from the key names of the first kind and the first location.
std::string
doc_man_mouse_keys()
{
	// The two loops read codes as kind-major: kind k at location l is KEYCODE_MOUSE_BASE + k *
	// KEYCODE_MOUSE_LOCATIONS + l, and first_kind is kind 0 at location 0.
	std::string first_kind = key_name_print(KEYCODE_MOUSE_BASE, false);
	std::vector<std::string> locations;
	for (unsigned loc = 0; loc < KEYCODE_MOUSE_LOCATIONS; loc++) {
		std::string name = key_name_print(KEYCODE_MOUSE_BASE + loc, false);
		// Each location name is the part after the first digit of the first kind's key name at
		// that location.
		locations.push_back(name.substr(name.find_first_of("0123456789") + 1));
	}
	std::vector<std::string> kinds, buttons;
	for (unsigned kind = 0; kind < KEYCODE_MOUSE_KINDS; kind++) {
		std::string name =
		    key_name_print(KEYCODE_MOUSE_BASE + kind * KEYCODE_MOUSE_LOCATIONS, false);
		// The suffix of location 0 is cut off, leaving the kind with any button number.
		// Consecutive numbered kinds with the same base fold into one "baseN" entry, and button
		// numbers are collected only from the first such group.
		name.resize(name.size() - locations[0].size());
		size_t digits = name.find_first_of("0123456789");
		std::string base = name.substr(0, digits);
		if (digits != std::string::npos) {
			if (kind == 0 || kinds.back() != base + "N")
				kinds.push_back(base + "N");
			if (kinds.size() == 1)
				buttons.push_back(name.substr(digits));
		} else
			kinds.push_back(base);
	}
	// Moves over a place that has no key name are not bound.
	std::vector<std::string> moves;
	for (keycode k = KEYCODE_MOUSEMOVE_PANE; k <= KEYCODE_MOUSEMOVE_BORDER; k++) {
		std::string name = key_name_print(k, false);
		// A move key is listed only if its printed name parses back to the same code.
		if (key_name_parse(name.c_str()) == k)
			moves.push_back(name);
	}
	std::string out = "A mouse key is a kind followed by a location.\nThe kinds are\n";
	out += name_list(kinds, "Ql", ",");
	out += "where\n.Ql N\nis the button\n" + name_list(buttons, "Ql", ".");
	out += "The locations are\n" + name_list(locations, "Ql", ",");
	out += "so that\n.Ql " + first_kind + "\nis the first button pressed over a pane.\n";
	if (moves.empty())
		out += "A move of the pointer without a button has no key of its own;\n"
		       "it goes to the pane when the program there asks for such moves.\n";
	else
		out += "A move of the pointer without a button is\n" + name_list(moves, "Ql", ".");
	return out;
}

std::string
doc_man_style_attributes()
{
	std::vector<std::string> names;
	// Each of the 16 low bits is tried alone. A bit is listed when its text is a single name (no
	// comma) that reads back to that same bit.
	for (int bit = 1; bit <= 0x8000; bit <<= 1) {
		std::string name = attributes_to_text(bit);
		if (name.find(',') == std::string::npos && attributes_from_text(name) == bit)
			names.push_back(name);
	}
	return name_list(names, "Ql", ".");
}
