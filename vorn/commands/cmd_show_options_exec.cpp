// Run operation of show-options, show-window-options and show-hooks: one
// option, or every option of the chosen set (user options first, then the
// table in order), each as "name value" with inherited values marked "*".
#include <cstring>
#include <string>

#include "commands/arguments.h"
#include "commands/cmd_option_exec.h"
#include "commands/cmd_queue.h"
#include "model/options.h"

namespace {

// Prints one option, where idx -1 means the whole option. For an array, idx -1 recurses once per
// item with that item's own index, so each item prints as name[index]. An empty array prints only
// its name, with * when inherited, or nothing under -v. Under -v only the value is printed,
// unquoted; otherwise text values go through args_quote_word.
void
print_one(queue_item *item, const args *a, options_entry *o, int idx, bool inherited)
{
	const char *name = options_entry_name(o);
	if (idx == -1 && options_entry_is_array(o)) {
		options_array_item *ai = options_list_first(o);
		if (ai == nullptr) {
			if (args_flag_count(a, 'v') == 0)
				cmdq_print(item, inherited ? "%s*" : "%s", name);
			return;
		}
		for (; ai != nullptr; ai = options_list_next(ai))
			print_one(item, a, o, (int)options_list_item_index(ai), inherited);
		return;
	}
	std::string shown = name;
	if (idx != -1)
		shown += "[" + std::to_string(idx) + "]";
	std::string value = options_value_text(o, idx, false);
	if (args_flag_count(a, 'v') != 0) {
		cmdq_print(item, "%s", value.c_str());
		return;
	}
	if (options_entry_is_text(o))
		value = args_quote_word(value);
	cmdq_print(item, inherited ? "%s* %s" : "%s %s", shown.c_str(), value.c_str());
}

// The local entry, or with -A the inherited one (marked).
options_entry *
entry_to_show(const args *a, options *oo, std::string_view name, bool *inherited)
{
	options_entry *o = options_lookup_local(oo, name);
	*inherited = false;
	// The wider options_lookup is tried only with -A, and inherited becomes true only when that
	// lookup is what found the entry.
	if (o == nullptr && args_flag_count(a, 'A') != 0) {
		o = options_lookup(oo, name);
		*inherited = o != nullptr;
	}
	return o;
}

exec_result
show_all(queue_item *item, const args *a, bool window_command, bool hooks)
{
	options *oo = nullptr;
	std::string cause;
	int scope =
	    options_target_by_flags(a, window_command, queue_item_target(item), &oo, &cause);
	// With -q an unresolved scope ends quietly as success; otherwise cause holds the message.
	if (scope == SCOPE_NONE || oo == nullptr) {
		if (args_flag_count(a, 'q') != 0)
			return EXEC_DONE;
		cmdq_error(item, "%s", cause.c_str());
		return EXEC_ERROR;
	}
	// User options begin with @ and are not table rows, so they are found by walking oo itself;
	// show-hooks leaves them out.
	if (!hooks) {
		for (options_entry *o = options_iter_first(oo); o != nullptr;
		     o = options_iter_next(o)) {
			if (options_entry_name(o)[0] == '@')
				print_one(item, a, o, -1, false);
		}
	}
	bool with_hooks = hooks || args_flag_count(a, 'H') != 0;
	for (unsigned i = 0; i < options_table_size; i++) {
		const option_definition *oe = &options_table[i];
		// A table row is shown only when its scope bits meet the resolved scope. Hook rows need
		// show-hooks or -H, and show-hooks shows hook rows only; for example, show-options -H
		// prints both kinds.
		if (!(oe->scope & scope))
			continue;
		bool is_hook = (oe->flags & OPT_IS_HOOK) != 0;
		if ((is_hook && !with_hooks) || (hooks && !is_hook))
			continue;
		bool inherited;
		options_entry *o = entry_to_show(a, oo, oe->name, &inherited);
		if (o != nullptr)
			print_one(item, a, o, -1, inherited);
	}
	return EXEC_DONE;
}

} // namespace

exec_result
cmd_show_options_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	// One run operation serves three commands, and the entry name tells them apart.
	bool window_command = strcmp(cmd->entry->name, "show-window-options") == 0;
	bool hooks = strcmp(cmd->entry->name, "show-hooks") == 0;
	bool quiet = args_flag_count(a, 'q') != 0;
	find_state *target = queue_item_target(item);
	if (args_positional_count(a) == 0)
		return show_all(item, a, window_command, hooks);

	std::string text = cmdq_expand(item, target, args_positional_text(a, 0));
	int idx = -1;
	bool ambiguous = false;
	// idx can come back set when the text names one item of an array. An empty name means nothing
	// matched, and the error says ambiguous or invalid accordingly.
	std::string name = options_resolve_name(text, &idx, &ambiguous);
	if (name.empty()) {
		if (quiet)
			return EXEC_DONE;
		cmdq_error(
		    item, ambiguous ? "ambiguous option: %s" : "invalid option: %s", text.c_str());
		return EXEC_ERROR;
	}
	options *oo = nullptr;
	std::string cause;
	if (options_target_by_name(a, window_command, name, target, &oo, &cause) == SCOPE_NONE ||
	    oo == nullptr) {
		if (quiet)
			return EXEC_DONE;
		cmdq_error(item, "%s", cause.c_str());
		return EXEC_ERROR;
	}
	bool inherited;
	options_entry *o = entry_to_show(a, oo, name, &inherited);
	// A table option with no entry to show prints nothing and succeeds; only a missing @ option is
	// an error, unless -q is given.
	if (o != nullptr)
		print_one(item, a, o, idx, inherited);
	else if (name[0] == '@') {
		if (quiet)
			return EXEC_DONE;
		cmdq_error(item, "invalid option: %s", name.c_str());
		return EXEC_ERROR;
	}
	return EXEC_DONE;
}
