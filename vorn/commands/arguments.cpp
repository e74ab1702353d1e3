// Command arguments: parsing against a template, copying, printing, getters.
#include "commands/arguments.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/number.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"
#include "model/client.h"

#define LIBBSD_OPENBSD_VIS 1
#include <bsd/vis.h>

args_item
args_item_from_string(std::string_view s)
{
	args_item v;
	v.kind = ARGS_ITEM_STRING;
	v.string.assign(s);
	return v;
}

// An extra reference is taken for the item, so the caller keeps its own.
args_item
args_item_from_commands(cmd_list *list)
{
	args_item v;
	v.kind = ARGS_ITEM_COMMANDS;
	cmd_list_addref(list);
	v.commands.reset(list);
	return v;
}

void
args_item_clear(args_item *value)
{
	value->string.clear();
	value->commands.reset(nullptr);
	value->cached.clear();
	value->cached_set = false;
	value->kind = ARGS_ITEM_NONE;
}

std::unique_ptr<args>
args_new_empty()
{
	return std::make_unique<args>();
}

static args_flag *
find_flag(args *a, unsigned char flag)
{
	for (auto &f : a->flags)
		if (f.flag == flag)
			return &f;
	return nullptr;
}

static const args_flag *
find_flag(const args *a, unsigned char flag)
{
	for (const auto &f : a->flags)
		if (f.flag == flag)
			return &f;
	return nullptr;
}

// Flags stay sorted by character, so "-b -a" is stored as a then b. count rises for each
// occurrence while values grow only when one is given, so count can exceed values.size().
void
args_add_flag(args *a, unsigned char flag, const args_item *value)
{
	args_flag *f = find_flag(a, flag);
	if (f == nullptr) {
		auto at = a->flags.begin();
		while (at != a->flags.end() && at->flag < flag)
			++at;
		f = &*a->flags.insert(at, args_flag{ flag, 0, {} });
	}
	f->count++;
	if (value != nullptr && value->kind != ARGS_ITEM_NONE)
		f->values.push_back(*value);
}

unsigned
args_flag_count(const args *a, unsigned char flag)
{
	const args_flag *f = find_flag(a, flag);
	return f ? f->count : 0;
}

const char *
args_flag_text(const args *a, unsigned char flag)
{
	const args_flag *f = find_flag(a, flag);
	if (f == nullptr || f->values.empty())
		return nullptr;
	// The last value given wins: "-t a -t b" yields "b".
	return args_item_text(&f->values.back()).c_str();
}

unsigned char
args_flag_first(const args *a, size_t *cursor)
{
	*cursor = 0;
	return args_flag_next(a, cursor);
}

// The cursor is an index into the sorted flags; 0 marks the end.
unsigned char
args_flag_next(const args *a, size_t *cursor)
{
	if (*cursor >= a->flags.size())
		return 0;
	return a->flags[(*cursor)++].flag;
}

const std::vector<args_item> *
args_flag_items(const args *a, unsigned char flag)
{
	const args_flag *f = find_flag(a, flag);
	return f ? &f->values : nullptr;
}

unsigned
args_positional_count(const args *a)
{
	return a->values.size();
}

const args_item *
args_positional(const args *a, unsigned index)
{
	return index < a->values.size() ? &a->values[index] : nullptr;
}

const char *
args_positional_text(const args *a, unsigned index)
{
	const args_item *v = args_positional(a, index);
	return v ? args_item_text(v).c_str() : nullptr;
}

const std::string &
args_item_text(const args_item *value)
{
	static const std::string empty;
	switch (value->kind) {
	case ARGS_ITEM_NONE:
		return empty;
	case ARGS_ITEM_STRING:
		return value->string;
	case ARGS_ITEM_COMMANDS:
		// The text of a command list is built once and cached in the item, so the returned
		// reference lasts as long as the item and its contents.
		if (!value->cached_set) {
			value->cached = cmd_list_to_text(value->commands.list, false);
			value->cached_set = true;
		}
		return value->cached;
	}
	fatal_plain("unexpected argument type");
}

std::vector<args_item>
args_items_from_argv(std::span<const std::string> argv)
{
	std::vector<args_item> out;
	out.reserve(argv.size());
	for (const auto &s : argv)
		out.push_back(args_item_from_string(s));
	return out;
}

void
args_append_to_argv(const args *a, std::vector<std::string> *argv)
{
	for (const auto &v : a->values) {
		if (v.kind != ARGS_ITEM_NONE)
			argv->push_back(args_item_text(&v));
	}
}

std::unique_ptr<args>
args_parse(const args_template *spec, std::span<const args_item> values, std::string *cause)
{
	cause->clear();
	auto a = args_new_empty();
	// values[0] is the command name and is skipped; with no values at all the empty result is
	// returned without the count checks.
	if (values.empty())
		return a;
	// A letter or digit followed by ':' in the template takes an argument.
	for (const char *p = spec->flags; *p != '\0'; p++) {
		if (isalnum((unsigned char)*p) && p[1] == ':')
			a->value_flags.push_back(*p);
	}

	size_t i = 1;
	// Flag words stop at the first non-string, a word not starting with '-', "-" alone, or just
	// after "--".
	while (i < values.size()) {
		const args_item &v = values[i];
		if (v.kind != ARGS_ITEM_STRING || v.string.empty() || v.string[0] != '-' ||
		    v.string == "-")
			break;
		i++;
		if (v.string == "--")
			break;
		log_line("args_parse: %s", v.string.c_str());
		const std::string &word = v.string;
		for (size_t at = 1; at < word.size(); at++) {
			unsigned char flag = word[at];
			// '?' fails with an empty cause.
			if (flag == '?')
				return nullptr;
			if (!isalnum(flag)) {
				*cause = "invalid flag -";
				cause->push_back(flag);
				return nullptr;
			}
			const char *found = strchr(spec->flags, flag);
			if (found == nullptr) {
				*cause = "unknown flag -";
				cause->push_back(flag);
				return nullptr;
			}
			if (found[1] != ':') {
				log_line("args_parse: -%c", flag);
				args_add_flag(a.get(), flag, nullptr);
				continue;
			}
			// The value is either the rest of the word ("-tfoo") or the next item ("-t foo");
			// either way the word ends here, so in "-at foo" 'a' is plain and 't' takes "foo".
			if (at + 1 < word.size()) {
				args_item arg =
				    args_item_from_string(std::string_view(word).substr(at + 1));
				log_line("args_parse: -%c = %s", flag, arg.string.c_str());
				args_add_flag(a.get(), flag, &arg);
			} else if (i < values.size()) {
				if (values[i].kind != ARGS_ITEM_STRING) {
					*cause = "-";
					cause->push_back(flag);
					*cause += " argument must be a string";
					return nullptr;
				}
				log_line("args_parse: -%c = %s", flag, values[i].string.c_str());
				args_add_flag(a.get(), flag, &values[i]);
				i++;
			} else
				args_add_flag(a.get(), flag, nullptr);
			break;
		}
	}

	log_line("args_parse: flags end at %zu of %zu", i, values.size());
	for (; i < values.size(); i++) {
		const args_item &v = values[i];
		unsigned index = a->values.size();
		log_line("args_parse: %u = %s (type %d)", index, args_item_text(&v).c_str(),
		    (int)v.kind);
		// Without a callback every positional argument must be a string; an item of kind none is
		// refused whatever the callback says.
		args_expect expect = ARGS_EXPECT_STRING;
		if (spec->callback != nullptr) {
			expect = spec->callback(a.get(), index, cause);
			if (expect == ARGS_EXPECT_INVALID)
				return nullptr;
		}
		if (expect == ARGS_EXPECT_STRING && v.kind != ARGS_ITEM_STRING) {
			*cause = "argument " + std::to_string(index + 1) + " must be \"string\"";
			return nullptr;
		}
		if (expect == ARGS_EXPECT_COMMANDS && v.kind != ARGS_ITEM_COMMANDS) {
			*cause = "argument " + std::to_string(index + 1) + " must be { commands }";
			return nullptr;
		}
		if (v.kind == ARGS_ITEM_NONE) {
			*cause = "argument " + std::to_string(index + 1) + " must be \"string\"";
			return nullptr;
		}
		args_item copy = v;
		// The cache is reset so the copy builds its own text.
		copy.cached.clear();
		copy.cached_set = false;
		a->values.push_back(std::move(copy));
	}

	unsigned count = a->values.size();
	// A bound of -1 means no bound.
	if (spec->lower != -1 && count < (unsigned)spec->lower) {
		*cause = "too few arguments (need at least " + std::to_string(spec->lower) + ")";
		return nullptr;
	}
	if (spec->upper != -1 && count > (unsigned)spec->upper) {
		*cause = "too many arguments (need at most " + std::to_string(spec->upper) + ")";
		return nullptr;
	}
	return a;
}

std::string
template_substitute(std::string_view text, std::string_view s, int index)
{
	if (text.find('%') == std::string_view::npos)
		return std::string(text);
	std::string out;
	bool replaced_double = false;
	for (size_t i = 0; i < text.size(); i++) {
		char ch = text[i];
		if (ch != '%' || i + 1 >= text.size()) {
			out.push_back(ch);
			continue;
		}
		char next = text[i + 1];
		bool match = false;
		if (next == '%') {
			if (replaced_double) {
				// A later "%%" is kept whole.
				out += "%%";
				i++;
				continue;
			}
			replaced_double = true;
			match = true;
		} else if (next >= '1' && next <= '9' && next - '0' == index)
			match = true;
		if (!match) {
			out.push_back(ch);
			continue;
		}
		i++;
		bool quote = false;
		if (i + 1 < text.size() && text[i + 1] == '%') {
			quote = true;
			i++;
		}
		for (char c : s) {
			if (quote && std::string_view("\"\\$;~").find(c) != std::string_view::npos)
				out.push_back('\\');
			out.push_back(c);
		}
	}
	return out;
}

static std::string
substitute_all(std::string_view text, std::span<const std::string> argv)
{
	std::string out(text);
	// One pass per argument: each pass replaces only the first remaining "%%", so "%% %%" with
	// arguments a and b becomes "a %%" and then "a b".
	for (size_t i = 0; i < argv.size(); i++)
		out = template_substitute(out, argv[i], (int)i + 1);
	return out;
}

// Strings get the substitutions, command lists are copied with argv, and an item of kind none
// becomes an empty item.
static args_item
copy_item(const args_item &v, std::span<const std::string> argv)
{
	switch (v.kind) {
	case ARGS_ITEM_STRING:
		return args_item_from_string(substitute_all(v.string, argv));
	case ARGS_ITEM_COMMANDS: {
		args_item out;
		out.kind = ARGS_ITEM_COMMANDS;
		out.commands = cmd_list_copy(v.commands.list, argv);
		return out;
	}
	case ARGS_ITEM_NONE:
		break;
	}
	return args_item{};
}

std::unique_ptr<args>
args_copy(const args *a, std::span<const std::string> argv)
{
	for (size_t i = 0; i < argv.size(); i++)
		log_line("args_copy: argv[%zu]=%s", i, argv[i].c_str());
	auto out = args_new_empty();
	// value_flags is copied so bare value flags still print last.
	out->value_flags = a->value_flags;
	for (const auto &f : a->flags) {
		args_flag copy{ f.flag, f.count, {} };
		for (const auto &v : f.values)
			copy.values.push_back(copy_item(v, argv));
		out->flags.push_back(std::move(copy));
	}
	for (const auto &v : a->values)
		out->values.push_back(copy_item(v, argv));
	return out;
}

static void
append_value(std::string *out, const args_item &v)
{
	switch (v.kind) {
	case ARGS_ITEM_NONE:
		break;
	case ARGS_ITEM_STRING:
		*out += args_quote_word(v.string);
		break;
	case ARGS_ITEM_COMMANDS:
		*out += "{ " + cmd_list_to_text(v.commands.list, false) + " }";
		break;
	}
}

static void
append_separated(std::string *out, const args_item &v)
{
	// An item of kind none adds nothing, not even a separator.
	if (v.kind == ARGS_ITEM_NONE)
		return;
	if (!out->empty())
		out->push_back(' ');
	append_value(out, v);
}

// Flags print first: those without values as one word, then each value
// with its flag, then the positional arguments. A flag that takes an
// argument but was given none (only possible as the last word) goes at the
// end so it cannot swallow the next word when the text is parsed again, and
// a first positional argument that looks like a flag is preceded by "--".
std::string
args_to_text(const args *a)
{
	// For example flags a and t with value x, and positional "-v", print as "-a -t x -- -v".
	std::string out;
	std::string trailing;
	for (const auto &f : a->flags) {
		if (!f.values.empty())
			continue;
		// A value flag given n times without values adds n separate words to the trailing part.
		if (a->value_flags.find(f.flag) != std::string::npos) {
			for (unsigned n = 0; n < f.count; n++) {
				trailing += trailing.empty() ? "-" : " -";
				trailing.push_back(f.flag);
			}
			continue;
		}
		if (out.empty())
			out.push_back('-');
		for (unsigned n = 0; n < f.count; n++)
			out.push_back(f.flag);
	}
	for (const auto &f : a->flags) {
		for (const auto &v : f.values) {
			if (!out.empty())
				out.push_back(' ');
			out.push_back('-');
			out.push_back(f.flag);
			out.push_back(' ');
			append_value(&out, v);
		}
	}
	bool first = true;
	for (const auto &v : a->values) {
		// Only the first positional argument can be taken for a flag, as flag parsing stops there.
		if (first && v.kind == ARGS_ITEM_STRING && v.string.size() > 1 &&
		    v.string[0] == '-')
			out += out.empty() ? "--" : " --";
		if (v.kind != ARGS_ITEM_NONE)
			first = false;
		append_separated(&out, v);
	}
	if (!trailing.empty()) {
		if (!out.empty())
			out.push_back(' ');
		out += trailing;
	}
	return out;
}

// Double quotes when the word holds a character the parser treats
// specially; single quotes when it holds only a double quote. Escapes are
// only read back inside double quotes, so a word whose escaped form holds a
// backslash is always double quoted.
std::string
args_quote_word(std::string_view s)
{
	// Words are C strings: nothing after a zero byte is part of the word.
	s = s.substr(0, s.find('\0'));
	if (s.empty())
		return "''";
	enum {
		NONE,
		SINGLE,
		DOUBLE
	} quotes = NONE;
	if (s.find_first_of(" #';${}%") != std::string_view::npos)
		quotes = DOUBLE;
	else if (s.find('"') != std::string_view::npos)
		quotes = SINGLE;
	// A one-character word needing quotes, or "~", is written with a backslash: "$" becomes "\$";
	// a single space instead falls through to double quotes.
	if ((s.size() == 1 && quotes != NONE && s[0] != ' ') || s == "~")
		return std::string("\\") + s[0];

	int flags = VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL;
	if (quotes == SINGLE) {
		std::string escaped = utf8_escape_alloc(s, flags);
		if (escaped.find('\\') == std::string::npos)
			return "'" + escaped + "'";
		quotes = DOUBLE;
	}
	if (quotes == DOUBLE) {
		std::string escaped = utf8_escape_alloc(s, flags | VIS_DQ);
		// A leading tilde gets a backslash in the quoted and the unquoted forms alike.
		if (escaped[0] == '~')
			return "\"\\" + escaped + "\"";
		return "\"" + escaped + "\"";
	}
	std::string escaped = utf8_escape_alloc(s, flags);
	if (escaped[0] == '~')
		return "\\" + escaped;
	return escaped;
}

long long
args_flag_number(
    const args *a, unsigned char flag, long long min, long long max, std::string *cause)
{
	// With no value, cause is "missing" and 0 is returned.
	const char *text = args_flag_text(a, flag);
	if (text == nullptr) {
		*cause = "missing";
		return 0;
	}
	return number_parse(text, min, max, cause);
}

long long
args_flag_number_or_percent(const args *a, unsigned char flag, long long min, long long max,
    long long current, std::string *cause)
{
	const char *text = args_flag_text(a, flag);
	if (text == nullptr) {
		*cause = "missing";
		return 0;
	}
	return number_or_percent(text, min, max, current, cause);
}

cmd_list_handle
args_make_commands(
    const deferred_commands *state, std::span<const std::string> argv, std::string *error)
{
	// A parsed list is returned unchanged when there are no arguments and copied with substitution
	// otherwise.
	if (state->list.list != nullptr) {
		if (argv.empty())
			return state->list;
		return cmd_list_copy(state->list.list, argv);
	}
	// Text is substituted and then parsed with the saved file, line, item, client and target; on a
	// parse error *error is set and an empty handle returned.
	std::string text = substitute_all(state->text, argv);
	parse_request pr;
	pr.file = state->file;
	pr.line = state->line;
	pr.item = state->item;
	pr.c = state->c;
	pr.target = &state->target;
	parse_outcome out = parse_commands_text(text, &pr);
	if (out.status != PARSE_OK) {
		*error = out.error;
		return {};
	}
	return std::move(out.commands);
}

void
args_deferred_release(deferred_commands *state)
{
	state->list.reset(nullptr);
	state->text.clear();
	// The client reference is dropped; the item is only forgotten.
	if (state->c != nullptr)
		client_unref(state->c);
	state->c = nullptr;
	state->item = nullptr;
}

std::string
args_deferred_label(const deferred_commands *state)
{
	// The name of the first command, or the text up to its first space or comma; an empty list
	// gives "".
	if (state->list.list != nullptr) {
		const cmd_list *l = state->list.list;
		if (l->commands.empty())
			return "";
		return l->commands.front()->entry->name;
	}
	return state->text.substr(0, state->text.find_first_of(" ,"));
}
