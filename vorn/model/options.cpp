// Option sets, entries and arrays, typed access and the conversion of user
// text to values with its validation messages.
#include "model/options.h"

#include <cerrno>
#include <utility>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <map>
#include <memory>
#include <unordered_map>
#include <strings.h>

#include "base/log.h"
#include "base/number.h"
#include "base/str_printf.h"
#include "emulation/colour.h"
#include "emulation/key_string.h"
#include "model/options_values.h"
#include "model/style.h"

// One item of an array option, owned by its entry.
struct options_array_item {
	// The back pointer to the entry and the item's index let options_list_next find the following
	// item without a separate iterator.
	options_entry *entry = nullptr;
	unsigned index = 0;
	std::string string; // string arrays
	long long number = 0; // colour arrays
	// One reference is held, and free_item releases it. Non-command items leave this null.
	cmd_list *commands = nullptr; // command arrays, one reference held
};

// One option of a set, owned by the set.
struct options_entry {
	options *owner = nullptr;
	std::string name;
	const option_definition *definition = nullptr; // null for user options
	std::string string;
	long long number = 0;
	// Items are kept sorted by index and may have gaps. For example, indexes 0 and 3 can exist
	// without 1 and 2.
	std::map<unsigned, options_array_item> array;
	// cached_style is valid only while style_cached is set. put_string and user-option appends
	// clear the flag when the text changes.
	style cached_style;
	bool style_cached = false;
};

// An option set; the parent outlives it (globals, or the owning object's parent).
struct options {
	// Keyed by a view of the entry's own name, which never changes.
	std::map<std::string_view, std::unique_ptr<options_entry>> tree;
	options *parent = nullptr;
};

// The three global sets have no parent. options_create_globals creates them and fills them from
// the table.
options *global_server_options;
options *global_session_options;
options *global_window_options;

// Recent lookups through the parents (the server reads a handful of
// options several times a pass, each a walk of up to four sets). Any change
// to which entries exist, or to a set's parent, makes every slot stale.
namespace {
// A slot is trusted only when its generation equals lookup_generation and oo matches. Any insert,
// delete, destroy or reparent moves the generation on.
struct lookup_slot {
	const options *oo = nullptr;
	options_entry *entry = nullptr;
	uint64_t generation = 0;
};
// The generation starts at 1, so the zero-initialised slots (generation 0) can never match.
uint64_t lookup_generation = 1;
// 256 slots used as 128 pairs. Each pair is one two-way bucket.
lookup_slot lookup_cache[256];

void
lookups_changed()
{
	lookup_generation++;
}
} // namespace

// Each from name is an alternative spelling of a table name. It is consulted only when the exact
// name is not found.
static const struct {
	const char *from;
	const char *to;
} alternative_names[] = {
	{ "display-panes-color", "display-panes-colour" },
	{ "display-panes-active-color", "display-panes-active-colour" },
	{ "clock-mode-color", "clock-mode-colour" },
	{ "cursor-color", "cursor-colour" },
	{ "pane-colors", "pane-colours" },
};

static bool
is_array(const options_entry *o)
{
	return o->definition != nullptr && (o->definition->flags & OPT_IS_ARRAY);
}

static bool
is_string(const options_entry *o)
{
	// User options (no definition) always count as strings.
	return o->definition == nullptr || o->definition->type == OPT_STRING;
}

static bool
is_number_type(option_type type)
{
	return type == OPT_NUMBER || type == OPT_KEY || type == OPT_COLOUR || type == OPT_FLAG ||
	    type == OPT_CHOICE;
}

static void
free_item(options_array_item *a)
{
	if (a->commands != nullptr) {
		options_values_commands_release(a->commands);
		a->commands = nullptr;
	}
}

static void
invalidate_style(options_entry *o)
{
	o->style_cached = false;
}

void
options_create_globals()
{
	global_server_options = options_create(nullptr);
	global_session_options = options_create(nullptr);
	global_window_options = options_create(nullptr);
	// A definition goes into every global set whose scope bit it has, so one row can produce
	// entries in several sets.
	for (unsigned i = 0; i < options_table_size; i++) {
		const option_definition *oe = &options_table[i];
		if (oe->scope & SCOPE_SERVER)
			options_insert_default(global_server_options, oe);
		if (oe->scope & SCOPE_SESSION)
			options_insert_default(global_session_options, oe);
		if (oe->scope & SCOPE_WINDOW)
			options_insert_default(global_window_options, oe);
	}
	options_copy_emulation_settings();
}

void
options_free_globals()
{
	options_destroy(global_server_options);
	options_destroy(global_session_options);
	options_destroy(global_window_options);
	global_server_options = nullptr;
	global_session_options = nullptr;
	global_window_options = nullptr;
}

options *
options_create(options *parent)
{
	options *oo = new options;
	oo->parent = parent;
	return oo;
}

void
options_destroy(options *oo)
{
	if (oo == nullptr)
		return;
	// Array items are released first so their command lists drop their references before the
	// entries go.
	for (auto &[name, o] : oo->tree) {
		if (is_array(o.get()))
			options_list_clear(o.get());
	}
	delete oo;
	// The generation is bumped because cached slots may point at entries of the deleted set.
	lookups_changed();
}

options *
options_parent_of(options *oo)
{
	return oo->parent;
}

void
options_reparent(options *oo, options *parent)
{
	oo->parent = parent;
	// Cached answers were found through the old parent chain, so all of them become stale.
	lookups_changed();
}

options_entry *
options_iter_first(options *oo)
{
	if (oo->tree.empty())
		return nullptr;
	return oo->tree.begin()->second.get();
}

options_entry *
options_iter_next(options_entry *o)
{
	auto &tree = o->owner->tree;
	// The next entry is found by name, not by iterator, so inserting other entries between calls
	// is allowed. o itself must still exist, because its owner is read.
	auto it = tree.upper_bound(o->name);
	if (it == tree.end())
		return nullptr;
	return it->second.get();
}

const char *
options_alternative_name(std::string_view name)
{
	// The substring test rules out most names before the table is scanned.
	if (name.find("color") == std::string_view::npos)
		return nullptr;
	for (const auto &alt : alternative_names) {
		if (name == alt.from)
			return alt.to;
	}
	return nullptr;
}

options_entry *
options_lookup_local(options *oo, std::string_view name)
{
	auto it = oo->tree.find(name);
	if (it == oo->tree.end()) {
		// The alternative spelling is tried only when the exact name is absent. An entry stored
		// under the exact name is preferred.
		const char *alt = options_alternative_name(name);
		if (alt != nullptr)
			it = oo->tree.find(std::string_view(alt));
	}
	if (it == oo->tree.end())
		return nullptr;
	return it->second.get();
}

// A lookup the cache did not answer: walks the parents and remembers the
// answer in the slot pair, pushing the older way out.
[[gnu::noinline]] static options_entry *
options_lookup_walk(options *oo, std::string_view name, lookup_slot *pair)
{
	// The slot records the set that was asked, not the parent where the entry was found. A repeat
	// query from the same set therefore hits.
	options *from = oo;
	for (; oo != nullptr; oo = oo->parent) {
		options_entry *o = options_lookup_local(oo, name);
		if (o != nullptr) {
			// The older answer moves to the second way, and the previous second way is dropped.
			// Misses are never cached.
			pair[1] = pair[0];
			pair[0] = lookup_slot{ from, o, lookup_generation };
			return o;
		}
	}
	return nullptr;
}

options_entry *
options_lookup(options *oo, std::string_view name)
{
	// Slots are picked by where the name is (callers mostly pass the same
	// literals) and checked by its text. Two ways per slot, so two names
	// that land on one slot (as two read every pass may) do not push each
	// other out. The server reads options a dozen times for each typed
	// key: the answer from the cache stays short.
	size_t h = ((uintptr_t)oo >> 4) ^ ((uintptr_t)name.data() >> 3) ^ name.size();
	// (h ^ (h >> 8)) & 127 picks one of 128 pairs. Multiplying by 2 gives the pair's first slot.
	lookup_slot *pair = &lookup_cache[((h ^ (h >> 8)) & 127) * 2];
	uint64_t generation = lookup_generation;
	for (int way = 0; way < 2; way++) {
		const lookup_slot *slot = &pair[way];
		if (slot->generation == generation && slot->oo == oo) {
			// slot->entry is readable here because any change that could free an entry bumps the
			// generation, and stale slots fail the test above.
			const std::string &text = slot->entry->name;
			if (text.size() == name.size() &&
			    memcmp(text.data(), name.data(), name.size()) == 0)
				return slot->entry;
		}
	}
	return options_lookup_walk(oo, name, pair);
}

options_entry *
options_insert_entry(options *oo, std::string_view name)
{
	// An entry found under the name or its alternative spelling is deleted first, along with its
	// array items. The new entry always takes the name as given.
	options_entry *old = options_lookup_local(oo, name);
	if (old != nullptr)
		options_delete_entry(old);
	auto o = std::make_unique<options_entry>();
	o->owner = oo;
	o->name = std::string(name);
	options_entry *p = o.get();
	// Sets are mostly filled in name order: try the end first.
	auto hint = oo->tree.end();
	// For example, with "a" and "c" in the set, inserting "b" finds the last key "c" greater than
	// "b". The hint becomes lower_bound, the position of "c".
	if (!oo->tree.empty() && std::prev(hint)->first > p->name)
		hint = oo->tree.lower_bound(p->name);
	// The key is a view of p->name, which lives inside the entry and never changes while the entry
	// exists.
	oo->tree.emplace_hint(hint, p->name, std::move(o));
	lookups_changed();
	return p;
}

void
options_delete_entry(options_entry *o)
{
	if (is_array(o))
		options_list_clear(o);
	options *oo = o->owner;
	// Erasing destroys the entry, so o must not be used after this call.
	oo->tree.erase(o->name);
	lookups_changed();
}

// The table's rows by name, built on first use: every format variable and
// option command looks names up here. The first row of a name wins.
const option_definition *
options_definition_find(std::string_view name)
{
	// The map is built once, on the first call. emplace never overwrites, so the first table row
	// of a repeated name wins.
	static const std::unordered_map<std::string_view, const option_definition *> by_name = [] {
		std::unordered_map<std::string_view, const option_definition *> m;
		m.reserve(options_table_size);
		for (unsigned i = 0; i < options_table_size; i++)
			m.emplace(options_table[i].name, &options_table[i]);
		return m;
	}();
	auto it = by_name.find(name);
	return it != by_name.end() ? it->second : nullptr;
}

bool
options_name_possible(std::string_view name)
{
	// Any name starting with '@' is accepted as a user option without a table check.
	if (!name.empty() && name[0] == '@')
		return true;
	if (options_definition_find(name) != nullptr)
		return true;
	const char *alt = options_alternative_name(name);
	return alt != nullptr && options_definition_find(alt) != nullptr;
}

options_entry *
options_insert_blank(options *oo, const option_definition *oe)
{
	options_entry *o = options_insert_entry(oo, oe->name);
	o->definition = oe;
	return o;
}

options_entry *
options_insert_default(options *oo, const option_definition *oe)
{
	options_entry *o = options_insert_blank(oo, oe);
	if (oe->flags & OPT_IS_ARRAY) {
		// default_arr is a null-terminated list put at indexes 0, 1, 2 and so on. Otherwise
		// default_str is split by the option's separator.
		if (oe->default_arr != nullptr) {
			for (unsigned i = 0; oe->default_arr[i] != nullptr; i++)
				options_list_put(o, i, oe->default_arr[i], false, nullptr);
		} else if (oe->default_str != nullptr)
			options_list_assign_text(o, oe->default_str, nullptr);
	} else if (oe->type == OPT_STRING)
		o->string = oe->default_str != nullptr ? oe->default_str : "";
	else
		o->number = oe->default_num;
	return o;
}

// The text of a number-like value of the given type.
static std::string
number_text(const option_definition *oe, long long value, bool numeric)
{
	// OPT_NUMBER, and OPT_FLAG when numeric is set, break out to plain decimal. For example, a
	// flag of 1 gives "1" when numeric and "on" otherwise.
	switch (oe->type) {
	case OPT_NUMBER:
		break;
	case OPT_KEY:
		return key_name_print((keycode)value, false);
	case OPT_COLOUR:
		return colour_to_text((int)value);
	case OPT_FLAG:
		if (numeric)
			break;
		return value ? "on" : "off";
	case OPT_CHOICE:
		return oe->choices[value];
	default:
		fatal_plain("unknown option type");
	}
	char buf[32];
	snprintf(buf, sizeof buf, "%lld", value);
	return buf;
}

std::string
options_default_text(const option_definition *oe)
{
	if (oe->type == OPT_STRING || oe->type == OPT_COMMAND)
		return oe->default_str != nullptr ? oe->default_str : "";
	// Only number-like types are left here: string and command types returned above, and any other
	// type aborts.
	fatal_assert(is_number_type(oe->type));
	return number_text(oe, oe->default_num, false);
}

const char *
options_entry_name(const options_entry *o)
{
	return o->name.c_str();
}

options *
options_entry_set(const options_entry *o)
{
	return o->owner;
}

const option_definition *
options_entry_definition(const options_entry *o)
{
	return o->definition;
}

bool
options_entry_is_array(const options_entry *o)
{
	return is_array(o);
}

bool
options_entry_is_text(const options_entry *o)
{
	return is_string(o);
}

void
options_list_clear(options_entry *o)
{
	for (auto &[idx, a] : o->array)
		free_item(&a);
	o->array.clear();
}

options_array_item *
options_list_get(options_entry *o, unsigned idx)
{
	auto it = o->array.find(idx);
	if (it == o->array.end())
		return nullptr;
	return &it->second;
}

options_array_item *
options_list_first(options_entry *o)
{
	if (o->array.empty())
		return nullptr;
	return &o->array.begin()->second;
}

options_array_item *
options_list_next(options_array_item *a)
{
	auto &array = a->entry->array;
	auto it = array.upper_bound(a->index);
	if (it == array.end())
		return nullptr;
	return &it->second;
}

unsigned
options_list_item_index(const options_array_item *a)
{
	return a->index;
}

const std::string &
options_list_item_string(const options_array_item *a)
{
	return a->string;
}

long long
options_list_item_number(const options_array_item *a)
{
	return a->number;
}

cmd_list *
options_list_item_commands(const options_array_item *a)
{
	return a->commands;
}

std::string
options_list_item_value(const options_entry *o, const options_array_item *a)
{
	// User options have no definition and always hold string items.
	if (o->definition == nullptr)
		return a->string;
	switch (o->definition->type) {
	case OPT_COMMAND:
		return options_values_commands_text(a->commands);
	case OPT_COLOUR:
		return colour_to_text((int)a->number);
	default:
		return a->string;
	}
}

static void set_cause(std::string *cause, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

static void
set_cause(std::string *cause, const char *fmt, ...)
{
	// A null cause means the caller does not want the message, and nothing is formatted.
	if (cause == nullptr)
		return;
	va_list ap;
	va_start(ap, fmt);
	*cause = string_vprintf(fmt, ap);
	va_end(ap);
}

static options_array_item *
new_item(options_entry *o, unsigned idx)
{
	// try_emplace keeps an existing item whole. Entry and index are set only for a new item, so
	// appending to a string item extends its text.
	auto [it, inserted] = o->array.try_emplace(idx);
	options_array_item *a = &it->second;
	if (inserted) {
		a->entry = o;
		a->index = idx;
	}
	return a;
}

bool
options_list_put(options_entry *o, unsigned idx, const char *value, bool append, std::string *cause)
{
	if (!is_array(o)) {
		set_cause(cause, "not an array");
		return false;
	}
	// A null value removes the item at idx. An index with no item is not an error.
	if (value == nullptr) {
		auto it = o->array.find(idx);
		if (it != o->array.end()) {
			free_item(&it->second);
			o->array.erase(it);
		}
		return true;
	}

	switch (o->definition->type) {
	case OPT_COMMAND: {
		std::string error;
		// The commands are parsed before the item is touched, so a bad value leaves any existing
		// item as it was.
		cmd_list *cmds = options_values_commands_parse(value, &error);
		if (cmds == nullptr) {
			if (cause != nullptr)
				*cause = error;
			return false;
		}
		options_array_item *a = new_item(o, idx);
		// The old command list is released before the new one is stored, so the item never holds
		// two references.
		free_item(a);
		a->commands = cmds;
		return true;
	}
	case OPT_STRING: {
		options_array_item *a = new_item(o, idx);
		// Appending concatenates directly, with no separator.
		if (append)
			a->string += value;
		else
			a->string = value;
		return true;
	}
	case OPT_COLOUR: {
		// A bad colour returns before new_item, so no empty item is created.
		int colour = colour_from_text(value);
		if (colour == -1) {
			set_cause(cause, "bad colour: %s", value);
			return false;
		}
		options_array_item *a = new_item(o, idx);
		a->number = colour;
		return true;
	}
	default:
		set_cause(cause, "wrong array type");
		return false;
	}
}

// The lowest index not in use.
static unsigned
first_free_index(const options_entry *o)
{
	// The walk relies on the map's sorted keys. For example, indexes 0, 1 and 3 give 2.
	unsigned idx = 0;
	for (const auto &[i, a] : o->array) {
		if (i != idx)
			break;
		idx++;
	}
	return idx;
}

bool
options_list_assign_text(options_entry *o, std::string_view text, std::string *cause)
{
	// A null separator means splitting on spaces and commas. An empty separator string puts the
	// whole text in as one item.
	const char *separator = o->definition->separator;
	if (separator == nullptr)
		separator = " ,";
	if (*separator == '\0') {
		if (text.empty())
			return true;
		std::string value(text);
		return options_list_put(o, first_free_index(o), value.c_str(), false, cause);
	}

	size_t start = 0;
	// The <= lets the piece after the last separator be processed, and empty pieces are skipped.
	// For example, "a, b" gives "a" then "b" at the first free indexes. A failing piece stops the
	// loop, but the pieces before it stay stored.
	while (start <= text.size()) {
		size_t end = text.find_first_of(separator, start);
		if (end == std::string_view::npos)
			end = text.size();
		if (end > start) {
			std::string piece(text.substr(start, end - start));
			if (!options_list_put(o, first_free_index(o), piece.c_str(), false, cause))
				return false;
		}
		start = end + 1;
	}
	return true;
}

std::string
options_value_text(const options_entry *o, int idx, bool numeric)
{
	if (is_array(o)) {
		// Asking for a whole array (idx -1), or an absent index, gives empty text.
		if (idx == -1)
			return "";
		auto it = o->array.find((unsigned)idx);
		if (it == o->array.end())
			return "";
		return options_list_item_value(o, &it->second);
	}
	if (is_string(o))
		return o->string;
	return number_text(o->definition, o->number, numeric);
}

bool
options_split_index(std::string_view text, std::string *name, int *idx)
{
	if (text.empty())
		return false;
	size_t open = text.find('[');
	if (open == std::string_view::npos) {
		*name = std::string(text);
		*idx = -1;
		return true;
	}
	// The text must end in a digit followed by ']'. For example, "x[3]" gives name "x" and index
	// 3, while "x[]" and "x[a]" fail.
	if (text.back() != ']' || text.size() < 2 ||
	    !(text[text.size() - 2] >= '0' && text[text.size() - 2] <= '9'))
		return false;
	std::string_view digits = text.substr(open + 1, text.size() - open - 2);
	if (digits.empty())
		return false;
	// Read as "[%d]": an optional sign then digits, nothing else.
	size_t i = 0;
	bool negative = false;
	if (digits[0] == '+' || digits[0] == '-') {
		negative = digits[0] == '-';
		i = 1;
	}
	if (i == digits.size())
		return false;
	long long value = 0;
	for (; i < digits.size(); i++) {
		if (digits[i] < '0' || digits[i] > '9')
			return false;
		value = value * 10 + (digits[i] - '0');
		// Digits are checked against INT_MAX as they accumulate, so the cast to int below cannot
		// overflow.
		if (value > INT_MAX)
			return false;
	}
	// A sign is accepted but no negative index is. "x[-0]" gives 0, and "x[-1]" fails.
	if (negative && value != 0)
		return false;
	*name = std::string(text.substr(0, open));
	*idx = (int)value;
	return true;
}

options_entry *
options_lookup_indexed(options *oo, std::string_view text, int *idx, bool only)
{
	std::string name;
	if (!options_split_index(text, &name, idx))
		return nullptr;
	// With only set, the lookup stays in this set and does not walk the parents.
	if (only)
		return options_lookup_local(oo, name);
	return options_lookup(oo, name);
}

std::string
options_resolve_name(std::string_view text, int *idx, bool *ambiguous)
{
	*ambiguous = false;
	std::string name;
	if (!options_split_index(text, &name, idx))
		return "";
	// User option names are returned as given, without any check against the table.
	if (name[0] == '@')
		return name;

	const char *alt = options_alternative_name(name);
	if (alt != nullptr)
		name = alt;

	// The table is scanned in order. An exact name returns at once; otherwise one row whose name
	// starts with the text is accepted, and a second such row makes the result ambiguous and
	// empty.
	const option_definition *found = nullptr;
	for (unsigned i = 0; i < options_table_size; i++) {
		const option_definition *oe = &options_table[i];
		if (name == oe->name)
			return oe->name;
		if (strncmp(oe->name, name.c_str(), name.size()) == 0) {
			if (found != nullptr) {
				*ambiguous = true;
				return "";
			}
			found = oe;
		}
	}
	if (found == nullptr)
		return "";
	return found->name;
}

options_entry *
options_resolve_lookup(options *oo, std::string_view text, int *idx, bool only, bool *ambiguous)
{
	std::string name = options_resolve_name(text, idx, ambiguous);
	if (name.empty())
		return nullptr;
	if (only)
		return options_lookup_local(oo, name);
	return options_lookup(oo, name);
}

int
options_choice_index(const option_definition *oe, std::string_view value, std::string *cause)
{
	// The choices list is null-terminated. The returned index is what the entry stores as its
	// number.
	for (unsigned i = 0; oe->choices[i] != nullptr; i++) {
		if (value == oe->choices[i])
			return (int)i;
	}
	std::string v(value);
	set_cause(cause, "unknown value: %s", v.c_str());
	return -1;
}

// The definition of name as found through the parents, and the entry of
// this set, creating it with that default when missing.
static options_entry *
local_entry_with_default(options *oo, std::string_view name)
{
	options_entry *o = options_lookup_local(oo, name);
	if (o != nullptr)
		return o;
	if (oo->parent == nullptr)
		fatal_plain("no parent options for %.*s", (int)name.size(), name.data());
	// The definition is found through the parents. A missing parent or a missing entry is fatal,
	// not an error return.
	options_entry *po = options_lookup(oo->parent, name);
	if (po == nullptr)
		fatal_plain("%.*s not in parent options", (int)name.size(), name.data());
	// A user option found in a parent becomes a bare local entry. A table option gets its table
	// default, which the caller then overwrites.
	if (po->definition == nullptr)
		return options_insert_entry(oo, name);
	return options_insert_default(oo, po->definition);
}

static options_entry *
put_string(options *oo, std::string_view name, bool append, const std::string &value)
{
	options_entry *o = options_lookup_local(oo, name);
	// Appending adds the definition's separator, if any, between the old text and the new.
	if (o != nullptr && append && is_string(o)) {
		const char *separator = nullptr;
		if (o->definition != nullptr)
			separator = o->definition->separator;
		if (separator != nullptr)
			o->string += separator;
		o->string += value;
		invalidate_style(o);
		return o;
	}
	if (o == nullptr) {
		// A new '@' name gets a bare entry. Any other name needs a parent holding its definition.
		if (!name.empty() && name[0] == '@')
			o = options_insert_entry(oo, name);
		else
			o = local_entry_with_default(oo, name);
	}
	if (!is_string(o))
		fatal_plain("option %.*s is not a string", (int)name.size(), name.data());
	o->string = value;
	invalidate_style(o);
	return o;
}

options_entry *
options_put_text(options *oo, std::string_view name, bool append, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string value = string_vprintf(fmt, ap);
	va_end(ap);
	return put_string(oo, name, append, value);
}

options_entry *
options_put_number(options *oo, std::string_view name, long long value)
{
	// User options hold only strings, so setting one as a number aborts.
	if (!name.empty() && name[0] == '@')
		fatal_plain("user option %.*s must be a string", (int)name.size(), name.data());
	options_entry *o = local_entry_with_default(oo, name);
	// Arrays and non-number types abort instead of returning an error.
	if (o->definition == nullptr || !is_number_type(o->definition->type) || is_array(o))
		fatal_plain("option %.*s is not a number", (int)name.size(), name.data());
	o->number = value;
	return o;
}

const std::string &
options_text(options *oo, std::string_view name)
{
	// The lookup goes through the parents, so an inherited value is returned without a local entry
	// being made.
	options_entry *o = options_lookup(oo, name);
	if (o == nullptr)
		fatal_plain("missing option %.*s", (int)name.size(), name.data());
	if (!is_string(o))
		fatal_plain("option %.*s is not a string", (int)name.size(), name.data());
	return o->string;
}

long long
options_number(options *oo, std::string_view name)
{
	options_entry *o = options_lookup(oo, name);
	if (o == nullptr)
		fatal_plain("missing option %.*s", (int)name.size(), name.data());
	if (o->definition == nullptr || !is_number_type(o->definition->type) || is_array(o))
		fatal_plain("option %.*s is not a number", (int)name.size(), name.data());
	return o->number;
}

// Checks a whole string value after it was set; true when acceptable.
static bool
check_string(const option_definition *oe, const std::string &value, std::string *cause)
{
	// default-shell is the only option checked by name. Others are checked only by their pattern
	// and style flag.
	if (strcmp(oe->name, "default-shell") == 0 && !options_values_shell_usable(value.c_str())) {
		set_cause(cause, "not a suitable shell: %s", value.c_str());
		return false;
	}
	if (oe->pattern != nullptr && fnmatch(oe->pattern, value.c_str(), 0) != 0) {
		set_cause(cause, "value is invalid: %s", value.c_str());
		return false;
	}
	// Styles containing "#{" are not checked here. They are expanded when used, in
	// options_string_to_style.
	if ((oe->flags & OPT_IS_STYLE) && value.find("#{") == std::string::npos &&
	    !options_values_style_valid(value.c_str())) {
		set_cause(cause, "invalid style: %s", value.c_str());
		return false;
	}
	return true;
}

static bool
ascii_equal(const char *a, const char *b)
{
	return strcasecmp(a, b) == 0;
}

bool
options_assign_text(options *oo, const option_definition *oe, std::string_view name,
    const char *value, bool append, std::string *cause)
{
	if (oe == nullptr) {
		if (name.empty() || name[0] != '@') {
			set_cause(cause, "bad option name");
			return false;
		}
		options_entry *o = options_lookup_local(oo, name);
		// Appending to a user option concatenates with no separator. Otherwise the value replaces
		// the text, and a null value is stored as empty.
		if (o != nullptr && append) {
			o->string += value != nullptr ? value : "";
			invalidate_style(o);
		} else
			put_string(oo, name, false, value != nullptr ? value : "");
		return true;
	}

	// Only flags and choices take a null value, which toggles them.
	if (value == nullptr && oe->type != OPT_FLAG && oe->type != OPT_CHOICE) {
		set_cause(cause, "empty value");
		return false;
	}

	long long number;
	switch (oe->type) {
	case OPT_STRING: {
		options_entry *o = options_lookup_local(oo, oe->name);
		bool had = o != nullptr;
		// The old text is kept so a rejected value can be undone. An entry that did not exist
		// before is deleted instead.
		std::string old = had ? o->string : "";
		o = put_string(oo, oe->name, append, value);
		if (!check_string(oe, o->string, cause)) {
			if (had)
				put_string(oo, oe->name, false, old);
			else
				options_delete_entry(o);
			return false;
		}
		return true;
	}
	case OPT_NUMBER: {
		std::string failure;
		// number_parse enforces the definition's minimum and maximum. Its failure text goes into
		// the cause.
		number = number_parse(value, oe->minimum, oe->maximum, &failure);
		if (!failure.empty()) {
			set_cause(cause, "value is %s: %s", failure.c_str(), value);
			return false;
		}
		options_put_number(oo, oe->name, number);
		return true;
	}
	case OPT_KEY: {
		keycode key = key_name_parse(value);
		if (key == KEYCODE_UNKNOWN) {
			set_cause(cause, "bad key: %s", value);
			return false;
		}
		options_put_number(oo, oe->name, (long long)key);
		return true;
	}
	case OPT_COLOUR: {
		int colour = colour_from_text(value);
		if (colour == -1) {
			set_cause(cause, "bad colour: %s", value);
			return false;
		}
		options_put_number(oo, oe->name, colour);
		return true;
	}
	case OPT_FLAG:
		// An empty or null value toggles the value seen through the parents and sets the result
		// locally. For example, an inherited 1 becomes a local 0.
		if (value == nullptr || *value == '\0')
			number = !options_number(oo, oe->name);
		else if (strcmp(value, "1") == 0 || ascii_equal(value, "on") ||
		    ascii_equal(value, "yes"))
			number = 1;
		else if (strcmp(value, "0") == 0 || ascii_equal(value, "off") ||
		    ascii_equal(value, "no"))
			number = 0;
		else {
			set_cause(cause, "bad value: %s", value);
			return false;
		}
		options_put_number(oo, oe->name, number);
		return true;
	case OPT_CHOICE:
		if (value == nullptr) {
			// Toggling a choice swaps 0 and 1. A value of 2 or more is stored unchanged.
			number = options_number(oo, oe->name);
			if (number < 2)
				number = !number;
		} else {
			number = options_choice_index(oe, value, cause);
			if (number == -1)
				return false;
		}
		options_put_number(oo, oe->name, number);
		return true;
	// Command options are not set here. They return false with no cause set.
	case OPT_COMMAND:
		break;
	}
	return false;
}

bool
options_unset_entry(options_entry *o, int idx, std::string *cause)
{
	// When an index is given, only that array item is removed.
	if (idx != -1)
		return options_list_put(o, (unsigned)idx, nullptr, false, cause);

	options *oo = o->owner;
	const option_definition *oe = o->definition;
	// In a global set a table option is reset to its default, since there is no parent to fall
	// back on. Elsewhere the entry is deleted so lookups reach the parent, and user options are
	// always deleted.
	if (oe != nullptr &&
	    (oo == global_server_options || oo == global_session_options ||
	        oo == global_window_options))
		options_insert_default(oo, oe);
	else
		options_delete_entry(o);
	return true;
}

// style_expander stays null until options_set_expander is called. Until then, "#{" styles get only
// the default cell.
static options_expand_fn style_expander;

void
options_set_expander(options_expand_fn expand)
{
	style_expander = expand;
}

const style *
options_string_to_style(options *oo, std::string_view name, format_context *ft)
{
	options_entry *o = options_lookup(oo, name);
	if (o == nullptr || !is_string(o) || is_array(o))
		return nullptr;
	// A cached style is returned without parsing until the text changes.
	if (o->style_cached)
		return &o->cached_style;

	log_line("%s: %s is '%s'", __func__, o->name.c_str(), o->string.c_str());
	grid_cell base = grid_default_cell;
	// The style starts from the default cell, so attributes the text leaves out keep their
	// defaults.
	style_from_cell(&o->cached_style, &base);
	// Values containing "#{" are expanded on each call and never marked cached, because the result
	// depends on ft. Without ft or an expander, the default-cell style is returned.
	if (o->string.find("#{") != std::string::npos) {
		if (ft != nullptr && style_expander != nullptr) {
			std::string expanded = style_expander(ft, o->string);
			if (style_parse(&o->cached_style, &base, expanded) != 0)
				return nullptr;
		}
		return &o->cached_style;
	}
	if (style_parse(&o->cached_style, &base, o->string) != 0)
		return nullptr;
	// Only a successful parse of plain text sets the cache. A failed parse returns null and is
	// retried on the next call.
	o->style_cached = true;
	return &o->cached_style;
}
