// Key tables and bindings: the table set, adding, removing and restoring
// bindings, the defaults, bind-key and unbind-key, and running a binding.
#include "commands/key_bindings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "commands/cmd_find.h"
#include "commands/cmd_host.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "emulation/input.h"
#include "emulation/key_string.h"
#include "emulation/screen_write.h"
#include "emulation/utf8.h"
#include "format/format.h"
#include "model/client.h"
#include "model/mouse_target.h"
#include "model/options.h"
#include "model/pane_keys.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"

// Tables by name (byte order); the set holds one reference to each. Never
// destroyed, so tables still held at exit stay reachable.
static std::map<std::string, key_table_ptr> &table_set = *new std::map<std::string, key_table_ptr>;

// Returns a borrowed pointer. When the name is absent and create is set, a new table starts with
// one reference, which the set takes through adopt under the table's own copy of the name; without
// create a missing table gives null.
binding_table *
key_table_find(const char *name, bool create)
{
	auto it = table_set.find(name);
	if (it != table_set.end())
		return it->second.get();
	if (!create)
		return nullptr;
	auto owned = std::make_unique<binding_table>();
	binding_table *table = owned.get();
	table->name = name;
	table_set[table->name] = key_table_ptr::adopt(owned.release());
	return table;
}

binding_table *
key_table_first()
{
	// Tables are walked in the set's byte order of names, so the first is the smallest name.
	return table_set.empty() ? nullptr : table_set.begin()->second.get();
}

binding_table *
key_table_next(binding_table *table)
{
	// The successor is found by name rather than by a stored iterator, so the walk still works
	// when tables were added or removed between calls, as long as table itself is still alive for
	// its name to be read.
	auto it = table_set.upper_bound(table->name);
	return it == table_set.end() ? nullptr : it->second.get();
}

void
key_table_ref(binding_table *table)
{
	table->references++;
}

void
key_table_unref(binding_table *table)
{
	// The table is deleted when its last reference goes, whichever holder (the set, a client or a
	// running item) drops it last.
	if (--table->references == 0)
		delete table;
}

void
key_table_remove(const char *name)
{
	auto it = table_set.find(name);
	if (it == table_set.end())
		return;
	// The set's reference moves into this local so the table outlives the erase and the client
	// loop below; it is released when the function returns.
	key_table_ptr table = std::move(it->second);
	table_set.erase(it);
	// Clients hold their own references; they go back to their default
	// table before the set lets go of its reference.
	for (auto &c : model().clients) {
		if (c->key_table == table.get())
			cmd_host()->switch_key_table(c.get(), nullptr);
	}
}

void
key_table_restore(const char *name)
{
	binding_table *table = key_table_find(name, false);
	if (table == nullptr)
		return;
	// A table without captured defaults has nothing to go back to, so restoring removes the table
	// and all its bindings.
	if (table->default_bindings.empty()) {
		key_table_remove(name);
		return;
	}
	// Keys are collected first because restoring a key with no default erases it from bindings
	// during the walk. Only current keys are visited, so a default key that was unbound stays
	// unbound.
	std::vector<keycode> keys;
	for (auto &[key, binding] : table->bindings)
		keys.push_back(key);
	for (keycode key : keys)
		key_bindings_restore(name, key);
}

binding_entry *
key_bindings_lookup(binding_table *table, keycode key)
{
	auto it = table->bindings.find(key);
	// Stored keys have their flag bits cleared, so callers must strip them before looking up.
	return it == table->bindings.end() ? nullptr : &it->second;
}

binding_entry *
key_bindings_lookup_default(binding_table *table, keycode key)
{
	auto it = table->default_bindings.find(key);
	return it == table->default_bindings.end() ? nullptr : &it->second;
}

binding_entry *
key_table_first_binding(binding_table *table)
{
	return table->bindings.empty() ? nullptr : &table->bindings.begin()->second;
}

binding_entry *
key_table_next_binding(binding_table *table, binding_entry *binding)
{
	// The successor is found by binding's key, so binding must still be alive when it is passed
	// in.
	auto it = table->bindings.upper_bound(binding->key);
	return it == table->bindings.end() ? nullptr : &it->second;
}

void
key_bindings_add(
    const char *table_name, keycode key, const char *note, bool repeat, cmd_list *commands)
{
	binding_table *table = key_table_find(table_name, true);
	// Flag bits are stripped so a key and its flagged forms share one binding.
	key &= ~KEYFLAG_MASK;

	binding_entry *existing = key_bindings_lookup(table, key);
	// With null commands only the note of an existing binding changes and no binding is created,
	// though the find above has already created the table if it was missing.
	if (commands == nullptr) {
		if (existing != nullptr) {
			existing->has_note = note != nullptr;
			existing->note = note != nullptr ? note : "";
		}
		return;
	}
	// Erasing first makes the new entry start from default fields and lets go of the old binding's
	// commands before the new ones are stored.
	table->bindings.erase(key);

	binding_entry &binding = table->bindings[key];
	binding.key = key;
	binding.has_note = note != nullptr;
	binding.note = note != nullptr ? note : "";
	// Per the header's contract, the caller's reference to commands now belongs to the binding.
	binding.commands.reset(commands);
	binding.flags = repeat ? KEY_BINDING_REPEAT : 0;
	// The command text is only built when logging is on.
	if (log_level() > 0) {
		std::string text = cmd_list_to_text(commands, false);
		log_line("%s: %#llx %s = %s", "key_bindings_add", (unsigned long long)key,
		    key_name_print(key, true), text.c_str());
	}
}

void
key_bindings_remove(const char *table_name, keycode key)
{
	binding_table *table = key_table_find(table_name, false);
	if (table == nullptr)
		return;
	key &= ~KEYFLAG_MASK;
	auto it = table->bindings.find(key);
	if (it == table->bindings.end())
		return;
	log_line("%s: %#llx %s", "key_bindings_remove", (unsigned long long)key,
	    key_name_print(key, true));
	table->bindings.erase(it);
	// Removing the last binding of a table with no defaults removes the table too, so a table made
	// by bind-key -T disappears once emptied.
	if (table->bindings.empty() && table->default_bindings.empty())
		key_table_remove(table_name);
}

void
key_bindings_restore(const char *table_name, keycode key)
{
	binding_table *table = key_table_find(table_name, false);
	if (table == nullptr)
		return;
	key &= ~KEYFLAG_MASK;
	binding_entry *binding = key_bindings_lookup(table, key);
	if (binding == nullptr)
		return;
	binding_entry *def = key_bindings_lookup_default(table, key);
	if (def == nullptr) {
		key_bindings_remove(table_name, key);
		return;
	}
	// Overwrites the binding's commands, note and flags with the default's; the key is unchanged.
	binding->commands = def->commands;
	binding->has_note = def->has_note;
	binding->note = def->note;
	binding->flags = def->flags;
}

void
key_bindings_free_all()
{
	// Names are copied first because key_table_remove erases from the set being walked.
	std::vector<std::string> names;
	for (auto &[name, table] : table_set)
		names.push_back(name);
	for (const std::string &name : names)
		key_table_remove(name.c_str());
}

// Reports an error for bind-key and unbind-key: on the item, or into
// *cause when there is none (the defaults).
static void
report(queue_item *item, std::string *cause, const std::string &text)
{
	// With neither an item nor a cause pointer the error is dropped.
	if (item != nullptr)
		cmdq_error(item, "%s", text.c_str());
	else if (cause != nullptr)
		*cause = text;
}

// bind-key: also used to load the defaults (item null, errors to *cause).
static exec_result
bind_key(parsed_command *cmd, queue_item *item, std::string *cause)
{
	const args *a = cmd->arguments.get();
	const char *name = args_positional_text(a, 0);
	// A missing or empty key name counts as unknown without calling the parser.
	keycode key = name != nullptr && *name != '\0' ? key_name_parse(name) : KEYCODE_UNKNOWN;
	if (key == KEYCODE_UNKNOWN) {
		report(item, cause, std::string("unknown key: ") + (name != nullptr ? name : ""));
		return EXEC_ERROR;
	}
	const char *table = args_flag_text(a, 'T');
	// -T names the table; without it -n picks root, otherwise prefix.
	if (table == nullptr)
		table = args_flag_count(a, 'n') ? "root" : "prefix";
	bool repeat = args_flag_count(a, 'r') != 0;
	const char *note = args_flag_text(a, 'N');

	unsigned count = args_positional_count(a);
	// A key alone only sets or clears the note of an existing binding and leaves its commands.
	if (count == 1) {
		key_bindings_add(table, key, note, repeat, nullptr);
		return EXEC_DONE;
	}
	const args_item *first = args_positional(a, 1);
	cmd_list *list = nullptr;
	// A single argument already parsed as a command block is reused, with an extra reference taken
	// because key_bindings_add takes one over; other forms are parsed here.
	if (count == 2 && first->kind == ARGS_ITEM_COMMANDS) {
		list = first->commands.list;
		cmd_list_addref(list);
	} else {
		parse_request pr;
		pr.item = item;
		pr.c = item != nullptr ? queue_item_client(item) : nullptr;
		parse_outcome outcome;
		// One word is parsed as a whole command string, for example "split-window -h"; several
		// words are parsed as separate arguments, for example "split-window" and "-h".
		if (count == 2)
			outcome = parse_commands_text(args_item_text(first), &pr);
		else {
			std::vector<args_item> words;
			for (unsigned i = 1; i < count; i++)
				words.push_back(*args_positional(a, i));
			outcome = parse_commands_words(words, &pr);
		}
		if (outcome.status != PARSE_OK) {
			report(item, cause, outcome.error);
			return EXEC_ERROR;
		}
		// release hands the parsed list's reference on to key_bindings_add.
		list = outcome.commands.release();
	}
	key_bindings_add(table, key, note, repeat, list);
	return EXEC_DONE;
}

exec_result
cmd_bind_key_exec(parsed_command *cmd, queue_item *item)
{
	return bind_key(cmd, item, nullptr);
}

exec_result
cmd_unbind_key_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	bool quiet = args_flag_count(a, 'q') != 0;
	const char *name = args_positional_text(a, 0);
	const char *table = args_flag_text(a, 'T');
	// Only a table named with -T must exist; a missing default root or prefix table just makes the
	// removal do nothing.
	bool table_given = table != nullptr;
	if (table == nullptr)
		table = args_flag_count(a, 'n') ? "root" : "prefix";

	// -a removes every binding in the table and takes no key.
	if (args_flag_count(a, 'a')) {
		if (name != nullptr) {
			if (!quiet)
				cmdq_error(item, "key given with -a");
			return EXEC_ERROR;
		}
		binding_table *t = key_table_find(table, false);
		if (t == nullptr) {
			if (!quiet)
				cmdq_error(item, "table %s doesn't exist", table);
			return EXEC_ERROR;
		}
		// Keys are copied first because each removal erases from bindings, and the last one may
		// remove and free the table itself.
		std::vector<keycode> keys;
		for (auto &[key, binding] : t->bindings)
			keys.push_back(key);
		for (keycode key : keys)
			key_bindings_remove(table, key);
		return EXEC_DONE;
	}

	if (name == nullptr) {
		if (!quiet)
			cmdq_error(item, "missing key");
		return EXEC_ERROR;
	}
	keycode key = key_name_parse(name);
	if (key == KEYCODE_UNKNOWN) {
		if (!quiet)
			cmdq_error(item, "unknown key: %s", name);
		return EXEC_ERROR;
	}
	if (table_given && key_table_find(table, false) == nullptr) {
		if (!quiet)
			cmdq_error(item, "table %s doesn't exist", table);
		return EXEC_ERROR;
	}
	key_bindings_remove(table, key);
	return EXEC_DONE;
}

void
key_bindings_load_defaults()
{
	// Each default string must parse to exactly one command, which is run through bind_key with no
	// item so its errors land in cause; any failure is fatal at start-up.
	for (unsigned i = 0; i < key_bindings_default_count; i++) {
		const char *text = key_bindings_default_strings[i];
		parse_request pr;
		parse_outcome outcome = parse_commands_text(text, &pr);
		std::string cause;
		if (outcome.status != PARSE_OK)
			cause = outcome.error;
		else {
			cmd_list *list = outcome.commands.list;
			if (list->commands.size() != 1 ||
			    bind_key(list->commands[0].get(), nullptr, &cause) != EXEC_DONE) {
				// A command count other than one leaves cause empty, so this message fills it
				// before the fatal exit.
				if (cause.empty())
					cause = "not a single bind-key";
			}
		}
		if (!cause.empty()) {
			log_line("%s", cause.c_str());
			fatal_plain("bad default key: %s", text);
		}
	}
	// The defaults are captured once, before any configuration runs.
	for (auto &[name, table] : table_set) {
		// A table whose defaults are already set is skipped, so a later call cannot replace the
		// first snapshot.
		if (!table->default_bindings.empty())
			continue;
		table->default_bindings = table->bindings;
	}
}

// Queued in place of the binding's commands so the refusal is reported at the point in the queue
// where they would have run.
static exec_result
read_only_callback(queue_item *item, void *)
{
	cmdq_error(item, "client is read-only");
	return EXEC_ERROR;
}

queue_item *
key_bindings_run(binding_entry *binding, queue_item *item, client *c, const queue_event *event,
    const find_state *target)
{
	queue_item *batch;
	// A read-only client gets the error callback instead of the commands unless
	// cmd_list_every_flag passes for ENTRY_READ_ONLY_OK on the binding's list.
	if (c != nullptr && (c->flags & client_flag_read_only) &&
	    !cmd_list_every_flag(binding->commands.list, ENTRY_READ_ONLY_OK))
		batch =
		    queue_item_for_callback("key_bindings_read_only", read_only_callback, nullptr);
	else {
		// A repeat binding marks its new queue state as repeating.
		int flags = (binding->flags & KEY_BINDING_REPEAT) ? STATE_REPEATING : 0;
		batch = cmdq_get_command(
		    binding->commands.list, queue_state_create(target, event, flags).get());
	}
	// With an item the batch goes straight after it and the returned item lets a caller chain the
	// next binding behind this one; without one it is appended to client c's queue.
	if (item != nullptr)
		return cmdq_insert_after(item, batch);
	return cmdq_append(c, batch);
}

// send-prefix: the session's prefix key (prefix2 with -2) goes to the pane,
// or runs its binding in the table of the pane's mode.
exec_result
cmd_send_prefix_exec(parsed_command *cmd, queue_item *item)
{
	find_state *target = queue_item_target(item);
	window_pane *wp = target->wp;
	session *s = target->s;
	if (wp == nullptr || s == nullptr)
		return EXEC_DONE;
	const char *option = args_flag_count(cmd->arguments.get(), '2') ? "prefix2" : "prefix";
	keycode key = (keycode)options_number(s->oo, option);
	// A prefix option set to none sends nothing.
	if (key == KEYCODE_NONE)
		return EXEC_DONE;

	window_mode_entry *wme = pane_top_mode(wp);
	const char *table_name =
	    wme != nullptr && wme->mode->key_table != nullptr ? wme->mode->key_table(wme) : nullptr;
	// With no mode table the key goes straight to the pane, with the triggering event's mouse data
	// when there is an event.
	if (table_name == nullptr) {
		queue_event *event = queue_item_event(item);
		pane_send_key(wp, queue_item_target_client(item), s, target->wl, key,
		    event != nullptr ? &event->m : nullptr);
		return EXEC_DONE;
	}
	// The mode's table is created if missing so the lookup always has a table, and the key is
	// looked up without its flag bits.
	binding_table *table = key_table_find(table_name, true);
	binding_entry *binding = key_bindings_lookup(table, key & ~KEYFLAG_MASK);
	if (binding != nullptr) {
		// A fresh event holding only the prefix key is passed, not the item's own event.
		queue_event event;
		event.key = key;
		key_bindings_run(binding, item, queue_item_target_client(item), &event, target);
	}
	return EXEC_DONE;
}

// The key table of the pane's top mode, or null when its keys go to the
// program.
static const char *
mode_key_table(window_pane *wp)
{
	window_mode_entry *wme = pane_top_mode(wp);
	if (wme == nullptr || wme->mode->key_table == nullptr)
		return nullptr;
	return wme->mode->key_table(wme);
}

// send-keys injects one key: to the pane's program, or through the key
// table of the pane's mode, the binding queued after *after (the binding
// of the previous key) so that bindings run in order. False when the key
// could not be sent to the program.
static bool
send_keys_inject(queue_item **after, client *tc, find_state *target, keycode key)
{
	window_pane *wp = target->wp;
	const char *table_name = mode_key_table(wp);
	// For a key bound for the program the result is whether pane_send_key returned zero; through a
	// mode table it is always true, even when no binding matches and the key is dropped.
	if (table_name == nullptr)
		return pane_send_key(wp, tc, target->s, target->wl, key, nullptr) == 0;
	binding_table *table = key_table_find(table_name, true);
	binding_entry *binding = key_bindings_lookup(table, key & ~KEYFLAG_MASK);
	if (binding != nullptr) {
		// A reference holds the table, and so the binding, for the duration of key_bindings_run.
		key_table_ref(table);
		queue_event event;
		event.key = key;
		*after = key_bindings_run(binding, *after, tc, &event, target);
		key_table_unref(table);
	}
	return true;
}

// One send-keys argument: a hexadecimal byte with -H; otherwise a key name,
// or (with -l, for text that names no key, or a key that could not be
// sent) each character of the text as a key.
static void
send_keys_argument(
    queue_item **after, client *tc, find_state *target, const char *text, bool hex, bool literal)
{
	// -H takes one byte written in hex, for example "1b" gives 27; empty text, trailing
	// characters, a range error or a value above 255 drops the argument without an error.
	if (hex) {
		char *end;
		errno = 0;
		long n = strtol(text, &end, 16);
		if (*text == '\0' || *end != '\0' || errno != 0 || n < 0 || n > 255)
			return;
		send_keys_inject(after, tc, target, (keycode)n | KEYFLAG_LITERAL);
		return;
	}
	if (!literal) {
		keycode key = key_name_parse(text);
		// With -l no name is tried, so "Enter" is sent as the five characters E, n, t, e and r.
		if (key != KEYCODE_UNKNOWN && key != KEYCODE_NONE &&
		    send_keys_inject(after, tc, target, key))
			return;
	}
	std::string_view rest(text);
	while (!rest.empty()) {
		unsigned char byte = (unsigned char)rest[0];
		// Bytes below 0x80 are sent as their own key codes; anything else is decoded as one UTF-8
		// character and sent in packed form.
		if (byte < 0x80) {
			send_keys_inject(after, tc, target, byte);
			rest.remove_prefix(1);
			continue;
		}
		utf8_glyph ch;
		size_t size = utf8_decode_one(rest, &ch);
		utf8_packed packed;
		// An undecodable sequence still skips at least one byte, so the loop always advances.
		if (size == 0 || utf8_from_data(&ch, &packed) != UTF8_COMPLETE) {
			rest.remove_prefix(size == 0 ? 1 : size); // not a character
			continue;
		}
		send_keys_inject(after, tc, target, (keycode)packed);
		rest.remove_prefix(size);
	}
}

// send-keys: keys, text or bytes to a pane's program (or through its mode's
// key table), a command to its mode (-X), the mouse event (-M), or a reset
// of its terminal state (-R).
exec_result
cmd_send_keys_exec(parsed_command *cmd, queue_item *item)
{
	args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	window_pane *wp = target->wp;
	session *s = target->s;
	winlink *wl = target->wl;
	if (wp == nullptr || s == nullptr)
		return EXEC_DONE;
	client *tc = queue_item_target_client(item);
	queue_event *event = queue_item_event(item);
	window_mode_entry *wme = pane_top_mode(wp);
	unsigned positional = args_positional_count(a);

	// Without -N everything is sent once; -N gives a count between 1 and UINT_MAX.
	unsigned count = 1;
	if (args_flag_count(a, 'N') != 0) {
		std::string cause;
		count = (unsigned)args_flag_number(a, 'N', 1, UINT_MAX, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "repeat count %s", cause.c_str());
			return EXEC_ERROR;
		}
		// With a mode, and either -X or no keys, the count becomes the mode's repeat prefix rather
		// than a number of sends; a mode without a command handler is an error here.
		if (wme != nullptr && (args_flag_count(a, 'X') != 0 || positional == 0)) {
			if (wme->mode->command == nullptr) {
				cmdq_error(item, "not in a mode");
				return EXEC_ERROR;
			}
			wme->prefix = count;
		}
	}

	// -X finishes the command, so -M, -R and keys are not acted on; the mouse report is passed
	// only when the event holds a valid one.
	if (args_flag_count(a, 'X') != 0) {
		if (wme == nullptr || wme->mode->command == nullptr) {
			cmdq_error(item, "not in a mode");
			return EXEC_ERROR;
		}
		const char *name = positional != 0 ? args_positional_text(a, 0) : nullptr;
		if (name != nullptr && wme->mode->has_command != nullptr &&
		    !wme->mode->has_command(name)) {
			cmdq_error(item, "unknown command: %s", name);
			return EXEC_ERROR;
		}
		mouse_report *m = event != nullptr && event->m.valid ? &event->m : nullptr;
		wme->mode->command(wme, tc, s, wl, a, m);
		return EXEC_DONE;
	}

	// -M resends the triggering mouse event to the pane under the mouse; ms starts as the target
	// session and is passed for mouse_target_pane to fill in.
	if (args_flag_count(a, 'M') != 0) {
		window_pane *mwp = nullptr;
		session *ms = s;
		if (event != nullptr && event->m.valid)
			mwp = mouse_target_pane(&event->m, &ms, nullptr);
		if (mwp == nullptr) {
			cmdq_error(item, "no mouse target");
			return EXEC_ERROR;
		}
		// event is non-null here, since mwp is only set when the event held a valid mouse report.
		pane_send_key(mwp, tc, ms, wl, event->m.key, &event->m);
		return EXEC_DONE;
	}

	if (args_flag_count(a, 'R') != 0) {
		// -R resets the palette and restarts the parser on the pane's base screen, then marks
		// style and redraw; it does not return, so keys given with it are still sent.
		pane_palette_reset(&wp->palette);
		if (wp->parser != nullptr) {
			// The program's screen, not a mode's, and the clients are
			// told by the redraw.
			screen_writer ctx;
			screen_write_start(&ctx, &wp->base);
			input_restart(wp->parser.get(), &ctx);
			screen_write_stop(&ctx);
		}
		wp->flags |= pane_flag_style_changed | pane_flag_redraw;
	}

	queue_item *after = item;
	// With no keys, -N or -R alone is complete; otherwise the triggering key is sent again count
	// times, so a binding of send-keys with no arguments passes its own key on.
	if (positional == 0) {
		if (args_flag_count(a, 'N') != 0 || args_flag_count(a, 'R') != 0)
			return EXEC_DONE;
		if (event == nullptr || event->key == KEYCODE_NONE || event->key == KEYCODE_UNKNOWN)
			return EXEC_DONE;
		for (unsigned i = 0; i < count; i++)
			send_keys_inject(&after, tc, target, event->key);
		return EXEC_DONE;
	}
	bool hex = args_flag_count(a, 'H') != 0;
	bool literal = args_flag_count(a, 'l') != 0;
	std::vector<std::string> words;
	for (unsigned j = 0; j < positional; j++) {
		const char *text = args_positional_text(a, j);
		// -F expands formats in each argument once, before any repeat.
		if (args_flag_count(a, 'F') != 0)
			words.push_back(format_expand_for(text, item, tc, s, wl, wp));
		else
			words.emplace_back(text);
	}
	// Each repeat sends the whole argument list, so -N 2 with a and b sends a, b, a, b.
	for (unsigned i = 0; i < count; i++) {
		for (const std::string &word : words)
			send_keys_argument(&after, tc, target, word.c_str(), hex, literal);
	}
	return EXEC_DONE;
}
