// Run operations of list-keys (bindings as bind-key commands, or their
// notes) and list-commands.
#include <algorithm>
#include <cstring>
#include <string>

#include "commands/arguments.h"
#include "commands/cmd_option_exec.h"
#include "commands/cmd_queue.h"
#include "commands/key_bindings.h"
#include "emulation/keycode.h"
#include "emulation/key_string.h"
#include "format/format.h"
#include "format/status.h"
#include "model/options.h"

namespace {

// KEYCODE_NONE means no key filter, so every binding passes. Otherwise the binding's key must
// equal the filter exactly; the caller has already masked the filter down to key and modifier
// bits.
bool
binding_listed(const binding_entry *b, keycode only)
{
	return only == KEYCODE_NONE || b->key == only;
}

// A note counts only when it is flagged and non-empty. A flagged but empty note is treated as no
// note, so under -a the binding's command text is shown in its place.
bool
has_note(const binding_entry *b)
{
	return b->has_note && !b->note.empty();
}

// Pads with spaces up to width. Text already at or past width comes back unchanged and is never
// cut. Example: "C-b" at width 5 becomes "C-b  ".
std::string
padded(std::string text, size_t width)
{
	if (text.size() < width)
		text.append(width - text.size(), ' ');
	return text;
}

// The widest key name among the bindings with notes.
size_t
notes_key_width(const char *table_name, keycode only)
{
	// A missing table gives width 0. list_notes reads 0 from the prefix table as "nothing to show
	// there".
	binding_table *table = key_table_find(table_name, false);
	size_t width = 0;
	if (table == nullptr)
		return 0;
	for (binding_entry *b = key_table_first_binding(table); b != nullptr;
	     b = key_table_next_binding(table, b)) {
		// Mouse keys and bindings without a note are skipped, so the width covers only the keys
		// that print_notes lists without -a.
		if (!binding_listed(b, only) || keycode_is_mouse(b->key) || !has_note(b))
			continue;
		// The width is measured on the same printed key name that print_notes writes, so the note
		// columns line up.
		width = std::max(width, std::string(key_name_print(b->key, false)).size());
	}
	return width;
}

bool
print_notes(queue_item *item, const args *a, const char *table_name, size_t width, keycode only,
    const std::string &prefix)
{
	binding_table *table = key_table_find(table_name, false);
	if (table == nullptr)
		return false;
	// The target client matters only for -1. When there is one, the single line goes to its status
	// line.
	client *tc = queue_item_target_client(item);
	bool all = args_flag_count(a, 'a') != 0;
	bool first_only = args_flag_count(a, '1') != 0;
	bool found = false;
	for (binding_entry *b = key_table_first_binding(table); b != nullptr;
	     b = key_table_next_binding(table, b)) {
		if (!binding_listed(b, only) || keycode_is_mouse(b->key) || (!has_note(b) && !all))
			continue;
		found = true;
		// A binding without a note is reachable only under -a. It shows its command list as text
		// instead.
		std::string note = has_note(b) ? b->note : cmd_list_to_text(b->commands.list, true);
		// The key column is width+1 wide, so at least one space separates key and note. Example:
		// width 5 and key "C-b" give "C-b" followed by three spaces, then the note.
		std::string line = prefix + padded(key_name_print(b->key, false), width + 1) + note;
		// Under -1 only the first listed binding is shown. Without a target client it is printed
		// instead, and the loop stops either way.
		if (first_only && tc != nullptr)
			status_message_show(tc, -1, true, false, line.c_str());
		else
			cmdq_print(item, "%s", line.c_str());
		if (first_only)
			break;
	}
	return found;
}

bool
list_notes(queue_item *item, const args *a, const char *table_name, keycode only)
{
	if (table_name != nullptr) {
		const char *start = args_flag_text(a, 'P');
		return print_notes(item, a, table_name, notes_key_width(table_name, only), only,
		    start != nullptr ? start : "");
	}
	// Without -T, the root and prefix tables are listed together. Prefix-table lines start with
	// the prefix key's name and a space, so they read as the whole key sequence. Root lines start
	// with as many spaces, so the key columns stay aligned. Example: prefix C-b gives "C-b " and
	// four spaces for root lines. -P replaces that start text.
	keycode prefix_key = (keycode)options_number(global_session_options, "prefix");
	std::string start;
	if (args_flag_text(a, 'P') != nullptr)
		start = args_flag_text(a, 'P');
	else if (prefix_key != KEYCODE_NONE)
		start = std::string(key_name_print(prefix_key, false)) + " ";
	// One width is shared by both tables. If the prefix table has no noted binding for the filter,
	// it is skipped entirely, even under -a.
	size_t width = notes_key_width("root", only);
	if (prefix_key != KEYCODE_NONE) {
		size_t prefix_width = notes_key_width("prefix", only);
		if (prefix_width == 0)
			prefix_key = KEYCODE_NONE;
		else
			width = std::max(width, prefix_width);
	}
	// The root table is printed first, then the prefix table. found is true if either printed a
	// line.
	bool found = print_notes(item, a, "root", width, only, std::string(start.size(), ' '));
	if (prefix_key != KEYCODE_NONE && print_notes(item, a, "prefix", width, only, start))
		found = true;
	return found;
}

// Calls fn(table, binding) for every listed binding, tables and keys in order.
template <typename Fn>
bool
visit_bindings(const char *table_name, keycode only, Fn fn)
{
	bool found = false;
	// Tables and bindings come in the order key_table_first/next give them. A -T name is compared
	// by content with each table's name.
	for (binding_table *t = key_table_first(); t != nullptr; t = key_table_next(t)) {
		if (table_name != nullptr && t->name != table_name)
			continue;
		for (binding_entry *b = key_table_first_binding(t); b != nullptr;
		     b = key_table_next_binding(t, b)) {
			if (binding_listed(b, only)) {
				found = true;
				fn(t, b);
			}
		}
	}
	return found;
}

bool
list_bindings(queue_item *item, const char *table_name, keycode only)
{
	// Runs two passes over the same bindings. The first finds the widest table name and quoted
	// key, and whether any binding repeats. The second prints using those widths.
	bool repeat = false;
	size_t table_width = 0, key_width = 0;
	visit_bindings(table_name, only, [&](binding_table *t, binding_entry *b) {
		repeat = repeat || (b->flags & KEY_BINDING_REPEAT);
		table_width = std::max(table_width, t->name.size());
		key_width =
		    std::max(key_width, args_quote_word(key_name_print(b->key, false)).size());
	});
	// The second pass visits the same bindings, so its result is also whether anything was listed.
	return visit_bindings(table_name, only, [&](binding_table *t, binding_entry *b) {
		std::string line;
		line.reserve(256);
		// The -r column appears only if some listed binding repeats. Bindings without the flag get
		// three spaces so the columns stay aligned.
		if (repeat)
			line += (b->flags & KEY_BINDING_REPEAT) ? "-r " : "   ";
		line += "-T " + padded(t->name, table_width) + " ";
		line += padded(args_quote_word(key_name_print(b->key, false)), key_width);
		line += " " + cmd_list_to_text(b->commands.list, true);
		cmdq_print(item, "bind-key %s", line.c_str());
	});
}

} // namespace

exec_result
cmd_list_keys_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	const char *table_name = args_flag_text(a, 'T');
	// A -T naming a table that does not exist is an error before anything is printed.
	if (table_name != nullptr && key_table_find(table_name, false) == nullptr) {
		cmdq_error(item, "table %s doesn't exist", table_name);
		return EXEC_ERROR;
	}
	keycode only = KEYCODE_NONE;
	if (args_positional_count(a) != 0) {
		only = key_name_parse(args_positional_text(a, 0));
		if (only == KEYCODE_UNKNOWN) {
			cmdq_error(item, "invalid key: %s", args_positional_text(a, 0));
			return EXEC_ERROR;
		}
		// Keeps only the key and modifier bits of the parsed key for the comparison against each
		// binding.
		only &= KEYCODE_MASK | KEYMOD_MASK;
	}
	bool found = args_flag_count(a, 'N') != 0 ? list_notes(item, a, table_name, only)
	                                          : list_bindings(item, table_name, only);
	// Empty output is an error only when a key was named. Listing with no filter and no bindings
	// still succeeds.
	if (only != KEYCODE_NONE && !found) {
		cmdq_error(item, "unknown key: %s", args_positional_text(a, 0));
		return EXEC_ERROR;
	}
	return EXEC_DONE;
}

exec_result
cmd_list_commands_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	const char *only = args_positional_count(a) != 0 ? args_positional_text(a, 0) : nullptr;
	const char *templ = args_flag_text(a, 'F');
	if (templ == nullptr)
		templ = "#{command_list_name}#{?command_list_alias, (#{command_list_alias}),} "
		        "#{command_list_usage}";
	for (size_t i = 0; i < command_table_size(); i++) {
		const command_entry *e = command_table[i];
		// The argument must equal the command's name or its alias exactly.
		if (only != nullptr && strcmp(e->name, only) != 0 &&
		    (e->alias == nullptr || strcmp(e->alias, only) != 0))
			continue;
		// Each command gets its own format context, so no variable carries over from the previous
		// one.
		format_context_ptr ft_owner =
		    format_context_create(queue_item_client(item), item, 0, 0);
		format_context *ft = ft_owner.get();
		format_set_text(ft, "command_list_name", "%s", e->name);
		format_set_text(
		    ft, "command_list_alias", "%s", e->alias != nullptr ? e->alias : "");
		format_set_text(
		    ft, "command_list_usage", "%s", e->usage != nullptr ? e->usage : "");
		std::string line = format_expand_text(ft, templ);
		// A line that expands to nothing is not printed.
		if (!line.empty())
			cmdq_print(item, "%s", line.c_str());
	}
	return EXEC_DONE;
}
