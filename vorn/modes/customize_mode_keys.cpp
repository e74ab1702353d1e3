// Customize mode's keys: setting an option at its own level or globally
// (flags and choices at once, other types through a prompt), editing a key
// binding's command, note and repeat flag, and unsetting or resetting the
// current or tagged items after a y/n confirmation.
#include <cctype>
#include <cstring>

#include "base/callback_arg.h"
#include "base/str_printf.h"
#include "format/status.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/customize_mode_private.h"

namespace {

// What an open prompt changes; it holds a reference to the mode's state.
struct option_prompt {
	// The prompt holds a reference to the state; option_prompt_free gives it up when the prompt
	// closes.
	customize_state *data;
	customize_scope scope; // the scope of the set it changes
	// The set and owner are captured when the prompt opens. option_prompt_input compares both with
	// a fresh lookup, so an answer is never written into a different set that happens to sit at
	// the same address.
	options *oo; // that set when the prompt opened
	uint32_t owner; // and the id of its session, window or pane
	std::string name;
	int idx; // an element's index; -1 for a whole option
	// True only for a whole array, where the answer is appended; an element keeps its idx and is
	// overwritten.
	bool array; // a whole array: the answer is added
};

struct key_prompt {
	customize_state *data;
	std::string table;
	keycode key;
	bool note; // the note, else the command
};

void
show_error(client *c, std::string cause)
{
	// With no client the error is dropped. Otherwise the cause is shown with its first letter
	// capitalised, so "bad value" reads "Bad value".
	if (c == nullptr)
		return;
	if (!cause.empty())
		cause[0] = (char)toupper((unsigned char)cause[0]);
	status_message_show(c, -1, false, false, cause.c_str());
}

unsigned
first_free_index(options_entry *o)
{
	// Returns the lowest unused index, so gaps are filled first: with elements 0, 1 and 3, the
	// answer goes to 2.
	unsigned idx = 0;
	while (options_list_get(o, idx) != nullptr)
		idx++;
	return idx;
}

// Setting options.

void
option_prompt_free(void *arg)
{
	// Taking the argument back makes op own the record, so it is freed when this function returns,
	// just after the reference is given up.
	auto op = callback_arg_take<option_prompt>(arg);
	customize_unref(op->data);
}

int
option_prompt_input(client *c, void *arg, const char *text, bool)
{
	auto *op = static_cast<option_prompt *>(arg);
	customize_state *data = op->data;
	// An empty answer, or an answer after the mode has ended, changes nothing.
	if (text == nullptr || *text == '\0' || data->dead)
		return 0;
	customize_target t = customize_resolve(data);
	// The set is looked up again from the current target. If the target has gone or the set
	// belongs to another owner, the answer is ignored.
	options *oo = customize_scope_set(t, op->scope);
	if (oo == nullptr || oo != op->oo || customize_scope_owner(t, op->scope) != op->owner)
		return 0;

	std::string cause;
	bool ok;
	// Elements and whole arrays are edited through the entry in the set itself. Every other option
	// is assigned by name, with its definition, from the text.
	if (op->idx != -1 || op->array) {
		options_entry *o = options_lookup_local(oo, op->name);
		if (o == nullptr)
			return 0;
		unsigned idx = op->array ? first_free_index(o) : (unsigned)op->idx;
		ok = options_list_put(o, idx, text, false, &cause);
	} else {
		const option_definition *oe = options_definition_find(op->name);
		ok = options_assign_text(oo, oe, op->name, text, false, &cause);
	}
	// A rejected value shows its cause and leaves the option unchanged.
	if (!ok) {
		show_error(c, cause);
		return 0;
	}
	// The change is pushed out first, then the tree is rebuilt so the new value appears.
	options_push_changes(op->name.c_str());
	customize_update(data);
	return 0;
}

// The scope of the set a change goes to.
customize_scope
set_scope(
    const customize_item *item, const option_definition *oe, bool array, bool global, bool pane)
{
	// Arrays are always changed in the item's own set, whatever global and pane say.
	if (array)
		return item->scope;
	switch (item->scope) {
	case CUST_SERVER:
		return CUST_SERVER;
	case CUST_GLOBAL_SESSION:
	case CUST_SESSION:
		return global ? CUST_GLOBAL_SESSION : CUST_SESSION;
	case CUST_GLOBAL_WINDOW:
	case CUST_WINDOW:
	case CUST_PANE:
		// Window and pane items: with global set, the change goes to the global window set. With
		// pane allowed and a definition that has the pane bit, it goes to the pane. Otherwise it
		// goes to the window: 'w' on a pane item changes its window.
		if (global)
			return CUST_GLOBAL_WINDOW;
		if (pane && oe != nullptr && (oe->scope & SCOPE_PANE))
			return CUST_PANE;
		return CUST_WINDOW;
	default:
		return CUST_NONE;
	}
}

// Sets the item's option at its own level (with pane when allowed) or
// globally: flags and choices at once, anything else through a prompt.
void
set_option(customize_state *data, client *c, customize_item *item, bool global, bool pane)
{
	if (!customize_item_valid(item))
		return;
	options_entry *o = customize_item_entry(item);
	if (o == nullptr)
		return;
	const option_definition *oe = options_entry_definition(o);
	bool array = options_entry_is_array(o);
	customize_scope scope = set_scope(item, oe, array, global, pane);
	customize_target t = customize_resolve(data);
	options *oo = customize_scope_set(t, scope);
	if (oo == nullptr)
		return;

	// Flags and choices change at once, without a prompt, so no client is needed. A flag is
	// negated; a choice steps to the next entry and wraps at the table's null end: with three
	// choices, value 2 becomes 0.
	if (oe != nullptr && !array && (oe->type == OPT_FLAG || oe->type == OPT_CHOICE)) {
		long long value = options_number(oo, item->name);
		if (oe->type == OPT_FLAG)
			value = !value;
		else if (oe->choices[value + 1] == nullptr)
			value = 0;
		else
			value++;
		options_put_number(oo, item->name, value);
		options_push_changes(item->name.c_str());
		return;
	}
	// Every other type needs a prompt, and a prompt needs a client.
	if (c == nullptr)
		return;

	std::string where;
	// The label tells where the value goes: global sets show ", global", except the server set,
	// which adds nothing; other sets show ", for " followed by customize_scope_text.
	if (customize_scope_is_global(scope)) {
		if (scope != CUST_SERVER)
			where = ", global";
	} else
		where = ", for " + customize_scope_text(t, scope);
	std::string prompt, input;
	// An element's prompt starts with its current text. A whole array shows "[+]" and starts
	// empty, because the answer is appended. A plain option starts with the value options_lookup
	// finds for it in the target set, and is empty when there is none.
	if (item->idx != -1) {
		prompt = string_printf("(%s[%d]%s) ", item->name.c_str(), item->idx, where.c_str());
		input = options_value_text(o, item->idx, false);
	} else if (array)
		prompt = string_printf("(%s[+]%s) ", item->name.c_str(), where.c_str());
	else {
		prompt = string_printf("(%s%s) ", item->name.c_str(), where.c_str());
		if (options_entry *seen = options_lookup(oo, item->name))
			input = options_value_text(seen, -1, false);
	}
	auto op = std::make_unique<option_prompt>(option_prompt{ data, scope, oo,
	    customize_scope_owner(t, scope), item->name, item->idx, array && item->idx == -1 });
	// The reference is taken before the prompt opens; option_prompt_free releases it however the
	// prompt ends.
	customize_ref(data);
	status_prompt_begin(c, nullptr, nullptr, nullptr, prompt.c_str(), input.c_str(),
	    option_prompt_input, option_prompt_free, callback_arg_give(std::move(op)),
	    STATUS_PROMPT_NOFORMAT, STATUS_PROMPT_COMMAND);
}

// Key bindings.

void
key_prompt_free(void *arg)
{
	auto kp = callback_arg_take<key_prompt>(arg);
	customize_unref(kp->data);
}

int
key_prompt_input(client *c, void *arg, const char *text, bool)
{
	auto *kp = static_cast<key_prompt *>(arg);
	customize_state *data = kp->data;
	// An empty answer, or an answer after the mode has ended, is ignored.
	if (text == nullptr || *text == '\0' || data->dead)
		return 0;
	// The binding is checked again because the key may have been unbound while the prompt was
	// open.
	customize_binding b;
	if (!customize_host->binding(kp->table.c_str(), kp->key, &b))
		return 0;
	if (kp->note)
		customize_host->set_note(kp->table.c_str(), kp->key, text);
	else {
		std::string cause;
		// Setting a note reports no error, but command text can fail to parse, and its cause is
		// then shown.
		if (!customize_host->set_commands(kp->table.c_str(), kp->key, text, &cause))
			show_error(c, cause);
	}
	customize_update(data);
	return 0;
}

// Enter or s on a key binding's line: by the line, toggles its repeat flag
// or opens a prompt for its command or note.
void
change_key(customize_state *data, client *c, customize_item *item)
{
	customize_binding b;
	if (!customize_host->binding(item->table.c_str(), item->key, &b))
		return;
	// The name of the current line chooses the action. "Repeat" toggles at once. "Note" and
	// "Command" open a prompt filled with the present text. Any other line does nothing.
	const char *line = mode_tree_get_current_name(data->tree);
	if (line == nullptr)
		return;
	if (strcmp(line, "Repeat") == 0) {
		customize_host->set_repeat(item->table.c_str(), item->key, !b.repeat);
		return;
	}
	bool note = strcmp(line, "Note") == 0;
	if ((!note && strcmp(line, "Command") != 0) || c == nullptr)
		return;
	std::string prompt = string_printf("(%s) ", item->name.c_str());
	const std::string &input = note ? b.note : b.command;
	auto kp = std::make_unique<key_prompt>(key_prompt{ data, item->table, item->key, note });
	customize_ref(data);
	status_prompt_begin(c, nullptr, nullptr, nullptr, prompt.c_str(), input.c_str(),
	    key_prompt_input, key_prompt_free, callback_arg_give(std::move(kp)),
	    STATUS_PROMPT_NOFORMAT, STATUS_PROMPT_COMMAND);
}

// Unsetting and resetting.

bool
is_current(customize_state *data, const customize_item *item)
{
	auto *current = static_cast<customize_item *>(mode_tree_get_current(data->tree));
	// Items are compared field by field rather than by pointer, because change_item works on a
	// copy.
	return current != nullptr && current->scope == item->scope && current->oo == item->oo &&
	    current->table == item->table && current->key == item->key &&
	    current->name == item->name && current->idx == item->idx;
}

// Puts every option set from oo up to the global one back to the default
// (a user option, which has none, is removed).
void
reset_option(options *oo, const std::string &name)
{
	// Walks from oo up through each parent, so a reset clears the option at every level above as
	// well. Sets with no local entry are skipped.
	for (; oo != nullptr; oo = options_parent_of(oo)) {
		options_entry *o = options_lookup_local(oo, name);
		if (o == nullptr)
			continue;
		if (const option_definition *oe = options_entry_definition(o))
			options_insert_default(oo, oe);
		else
			options_delete_entry(o);
	}
}

// Unsets or resets one item (a copy: the tree may be rebuilt meanwhile).
void
change_item(customize_state *data, customize_item item)
{
	// The copy is checked against what exists now, since the set or binding may have gone before
	// the answer came.
	if (!customize_item_valid(&item))
		return;
	if (item.scope == CUST_KEY) {
		customize_binding b;
		if (!customize_host->binding(item.table.c_str(), item.key, &b))
			return;
		// Resetting a binding that is already at its default does nothing.
		if (data->change == CUST_CHANGE_RESET && b.is_default)
			return;
		// For an unset, or a reset of a binding with no default, the current line is collapsed and
		// the cursor moved up before the binding is changed.
		if ((data->change == CUST_CHANGE_UNSET || !b.has_default) &&
		    is_current(data, &item)) {
			mode_tree_collapse_current(data->tree);
			mode_tree_up(data->tree, false);
		}
		if (data->change == CUST_CHANGE_UNSET)
			customize_host->remove(item.table.c_str(), item.key);
		else
			customize_host->restore(item.table.c_str(), item.key);
		return;
	}
	options_entry *o = customize_item_entry(&item);
	if (o == nullptr)
		return;
	if (data->change == CUST_CHANGE_UNSET) {
		// Unsetting an element that is the current line moves the cursor up one line first.
		if (item.idx != -1 && is_current(data, &item))
			mode_tree_up(data->tree, false);
		std::string cause;
		// A failure cause is collected but not shown.
		options_unset_entry(o, item.idx, &cause);
	} else {
		// Reset applies only to whole options; tagged elements reached through D are skipped.
		if (item.idx != -1)
			return;
		reset_option(item.oo, item.name);
	}
	options_push_changes(item.name.c_str());
}

bool
confirmed(const char *text)
{
	// Only a bare "y" or "Y" counts; "yes" and an empty answer are refusals.
	return text != nullptr && (strcmp(text, "y") == 0 || strcmp(text, "Y") == 0);
}

int
change_current_input(client *, void *arg, const char *text, bool)
{
	auto *data = static_cast<customize_state *>(arg);
	if (data->dead || !confirmed(text))
		return 0;
	// The item acted on is whichever is current when the answer arrives, not when the prompt
	// opened.
	if (auto *item = static_cast<customize_item *>(mode_tree_get_current(data->tree)))
		change_item(data, *item);
	customize_update(data);
	return 0;
}

int
change_tagged_input(client *, void *arg, const char *text, bool)
{
	auto *data = static_cast<customize_state *>(arg);
	if (data->dead || !confirmed(text))
		return 0;
	// Tagged items are copied before any change, because change_item can rebuild the tree
	// (mode_tree_collapse_current does) and free the items being walked.
	std::vector<customize_item> chosen;
	for (const mode_tree_line &line : data->tree->lines) {
		if (line.item->tagged && line.item->itemdata != nullptr)
			chosen.push_back(*static_cast<customize_item *>(line.item->itemdata));
	}
	for (const customize_item &item : chosen)
		change_item(data, item);
	customize_update(data);
	return 0;
}

void
confirm_free(void *arg)
{
	customize_unref(static_cast<customize_state *>(arg));
}

void
confirm(customize_state *data, client *c, customize_change change, const std::string &prompt,
    status_prompt_input_fn fn)
{
	if (c == nullptr)
		return;
	// The chosen action is stored in the state for the input callback to read; a later confirm
	// overwrites it.
	data->change = change;
	// The state itself is the prompt's argument; confirm_free drops the reference taken here.
	customize_ref(data);
	status_prompt_begin(c, nullptr, nullptr, nullptr, prompt.c_str(), "", fn, confirm_free,
	    data, STATUS_PROMPT_SINGLE | STATUS_PROMPT_NOFORMAT, STATUS_PROMPT_COMMAND);
}

} // namespace

bool
customize_key_common(customize_state *data, client *c, keycode key, mouse_report *m)
{
	mode_tree_data *mtd = data->tree;
	unsigned x = 0, y = 0;
	// The tree handles navigation first and may rewrite key through the pointer; the current item
	// is read afterwards.
	int finished = mode_tree_key(mtd, c, &key, m, &x, &y);
	auto *item = static_cast<customize_item *>(mode_tree_get_current(mtd));

	switch (key) {
	case '\r':
	case 's':
		if (item == nullptr)
			break;
		if (item->scope == CUST_KEY)
			change_key(data, c, item);
		else
			set_option(data, c, item, false, true);
		// The tree is rebuilt so the changed value or binding shows at once.
		mode_tree_build(mtd);
		break;
	case 'w':
	case 'S':
	case 'W':
		if (item == nullptr || item->scope == CUST_KEY)
			break;
		// 'S' and 'W' set the option globally; 'w' sets it at the item's own level, without the
		// pane.
		set_option(data, c, item, key != 'w', false);
		mode_tree_build(mtd);
		break;
	case 'd':
		// 'd' resets whole options only; on an element it does nothing.
		if (item != nullptr && item->idx == -1)
			confirm(data, c, CUST_CHANGE_RESET,
			    string_printf("Reset %s to default? ", item->name.c_str()),
			    change_current_input);
		break;
	case 'u':
		if (item == nullptr)
			break;
		if (item->idx != -1)
			confirm(data, c, CUST_CHANGE_UNSET,
			    string_printf("Unset %s[%d]? ", item->name.c_str(), item->idx),
			    change_current_input);
		else
			confirm(data, c, CUST_CHANGE_UNSET,
			    string_printf("Unset %s? ", item->name.c_str()), change_current_input);
		break;
	case 'D':
	case 'U': {
		// With nothing tagged, 'D' and 'U' do nothing. Otherwise the prompt states the count, for
		// example "Unset 3 tagged?".
		unsigned tagged = mode_tree_count_tagged(mtd);
		if (tagged == 0)
			break;
		if (key == 'D')
			confirm(data, c, CUST_CHANGE_RESET,
			    string_printf("Reset %u tagged to default? ", tagged),
			    change_tagged_input);
		else
			confirm(data, c, CUST_CHANGE_UNSET,
			    string_printf("Unset %u tagged? ", tagged), change_tagged_input);
		break;
	}
	case 'H':
		// Only the flag is flipped here; rebuilding the tree applies it.
		data->hide_global = !data->hide_global;
		mode_tree_build(mtd);
		break;
	default:
		break;
	}
	return mode_tree_key_done(mtd, finished != 0);
}
