// The command queues.
#include "commands/cmd_queue.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <pwd.h>
#include <unistd.h>

#include "base/log.h"
#include "base/str_printf.h"
#include "commands/cfg.h"
#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/message_log.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"

// A queue of items. The global queue lives for the whole process; a client
// queue lives in client_queues while its client is known or it has items.
struct command_queue {
	// c is null only for the global queue. running is the item cmdq_next is on and is null between
	// passes. items run from the front.
	client *c = nullptr;
	queue_item *running = nullptr;
	std::list<queue_item *> items;
};

static command_queue global_queue;
// Each client queue is owned here, so pointers that queue_find returns stay valid until
// queue_destroy erases the queue.
static std::list<std::unique_ptr<command_queue>> client_queues;
// Counts fired items across all queues. Each fired item is stamped with the next value, which the
// control guard lines show.
static unsigned item_number;

// The item whose command or callback is executing right now, if any.
static queue_item *firing;
// Where the firing command's output began in a pane's view mode: the view
// is shown from there once the command is done, so that a list opens at its
// top (output that arrives later, from a job, follows the bottom).
struct view_output {
	uint32_t pane_id = 0;
	unsigned line = 0;
	bool written = false;
};
// Saved and restored around each fire in cmdq_next, like firing, so an item fired inside another
// item's run does not take over the outer item's position.
static view_output firing_view;
static void show_firing_view();

// "[name/0x...]", the address as "%p" writes it, without printf: every key
// typed makes an item.
static std::string
address_name(const char *name, const void *p)
{
	// Sized for every hex digit of uintptr_t. The digits come out lowest first and are written in
	// reverse: 0x1a2b is stored as "b2a1" and printed as "[name/0x1a2b]". The do-while still
	// writes "0" for a null pointer.
	char digits[2 * sizeof(uintptr_t)];
	int n = 0;
	uintptr_t v = reinterpret_cast<uintptr_t>(p);
	do {
		digits[n++] = "0123456789abcdef"[v & 15];
		v >>= 4;
	} while (v != 0);
	std::string out;
	// The 5 extra bytes are for "[", "/0x" and "]".
	out.reserve(strlen(name) + (size_t)n + 5);
	out += '[';
	out += name;
	out += "/0x";
	while (n > 0)
		out += digits[--n];
	out += ']';
	return out;
}

static command_queue *
queue_find(client *c)
{
	// A null client means the global queue, which always exists.
	if (c == nullptr)
		return &global_queue;
	for (auto &q : client_queues) {
		if (q->c == c)
			return q.get();
	}
	return nullptr;
}

static command_queue *
queue_obtain(client *c)
{
	command_queue *q = queue_find(c);
	if (q != nullptr)
		return q;
	// A new client gets its queue here on first use. drop_orphaned_queues removes it once the
	// client has left and the queue is empty.
	client_queues.push_back(std::make_unique<command_queue>());
	client_queues.back()->c = c;
	return client_queues.back().get();
}

static std::string
queue_name(const command_queue *q)
{
	if (q->c == nullptr)
		return "<global>";
	if (!q->c->name.empty())
		return "<" + q->c->name + ">";
	char buf[64];
	// A client without a name is shown by its address.
	snprintf(buf, sizeof buf, "<%p>", (void *)q->c);
	return buf;
}

// States.

queue_state_ptr
queue_state_create(const find_state *current, const queue_event *event, int flags)
{
	auto state = std::make_unique<queue_state>();
	state->flags = flags;
	if (event != nullptr)
		state->event = *event;
	// The current target is copied only when valid; otherwise it is cleared, so the state carries
	// no current target.
	if (current != nullptr && find_state_is_valid(current))
		find_state_copy(&state->current, current);
	else
		find_state_clear(&state->current, 0);
	return queue_state_ptr::adopt(state.release());
}

queue_state *
queue_state_ref(queue_state *state)
{
	state->references++;
	return state;
}

queue_state_ptr
queue_state_duplicate(const queue_state *state)
{
	// The new state is independent of the old one. Only current, event and flags are copied, not
	// the format variables.
	return queue_state_create(&state->current, &state->event, state->flags);
}

void
queue_state_unref(queue_state *state)
{
	// The last unref deletes the state.
	if (--state->references == 0)
		delete state;
}

void
queue_state_set_variable(queue_state *state, const char *key, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// Setting a key again replaces its old value.
	state->formats[key] = string_vprintf(fmt, ap);
	va_end(ap);
}

void
queue_item_add_variables(
    const queue_item *item, std::vector<std::pair<std::string, std::string>> *out)
{
	// "command" comes first, then the state's variables in the map's key order.
	if (item->kind == ITEM_KIND_COMMAND && item->cmd != nullptr)
		out->emplace_back("command", item->cmd->entry->name);
	for (auto &[key, value] : item->state->formats)
		out->emplace_back(key, value);
}

// Items.

static exec_result
empty_command_callback(queue_item *, void *)
{
	return EXEC_DONE;
}

queue_item *
queue_item_for_callback(const char *name, queue_callback_fn callback, void *data)
{
	// A callback item gets a fresh state of its own with no flags.
	queue_item *item = new queue_item;
	item->base_name = name;
	item->kind = ITEM_KIND_CALLBACK;
	item->callback = callback;
	item->data = data;
	item->state = queue_state_create(nullptr, nullptr, 0);
	return item;
}

queue_item *
cmdq_get_command(cmd_list *list, queue_state *state)
{
	// An empty list still gives one item, so callers always get a non-null batch.
	if (list->commands.empty())
		return queue_item_for_callback(
		    "cmdq_empty_command", empty_command_callback, nullptr);
	// Every command in the list shares one state, so a variable set while one runs is seen by the
	// next. created keeps a new state alive until the items share it.
	queue_state_ptr created;
	if (state == nullptr) {
		created = queue_state_create(nullptr, nullptr, 0);
		state = created.get();
	}
	queue_item *first = nullptr, *last = nullptr;
	for (auto &cmd : list->commands) {
		queue_item *item = new queue_item;
		item->base_name = cmd->entry->name;
		item->kind = ITEM_KIND_COMMAND;
		item->group = cmd->group;
		item->state = queue_state_ptr::share(state);
		item->list = list;
		// Each item holds a reference on the list because item->cmd points into list->commands.
		// item_remove drops the reference.
		cmd_list_addref(list);
		item->cmd = cmd.get();
		log_line("%s: %s group %u", __func__, queue_item_name(item), item->group);
		// The batch is chained through next until cmdq_append or cmdq_insert_after takes it apart.
		if (first == nullptr)
			first = item;
		else
			last->next = item;
		last = item;
	}
	return first;
}

static exec_result
error_callback(queue_item *item, void *data)
{
	cmdq_error_text(item, static_cast<std::string *>(data)->c_str());
	return EXEC_DONE;
}

queue_item *
queue_item_for_error(const char *text)
{
	return queue_item_for_owned_callback(
	    "cmdq_error_callback", error_callback, std::make_unique<std::string>(text));
}

static void
item_attach(queue_item *item, command_queue *q, client *c)
{
	// The item's own reference on its client is released in item_remove.
	item->queue = q;
	item->c = c;
	if (c != nullptr)
		client_ref(c);
}

queue_item *
cmdq_append(client *c, queue_item *batch)
{
	command_queue *q = queue_obtain(c);
	// Only the log shows it; a typed key goes through here.
	std::string qname = log_open ? queue_name(q) : std::string();
	while (batch != nullptr) {
		queue_item *next = batch->next;
		batch->next = nullptr;
		item_attach(batch, q, c);
		q->items.push_back(batch);
		log_line("%s %s: %s", __func__, qname.c_str(), queue_item_name(batch));
		batch = next;
	}
	// Returns the queue's last item: the batch's last item, or what was last before when the batch
	// was null.
	return q->items.empty() ? nullptr : q->items.back();
}

queue_item *
cmdq_insert_after(queue_item *after, queue_item *batch)
{
	command_queue *q = after->queue;
	// after has to be in its queue; anything else is fatal.
	auto at = std::find(q->items.begin(), q->items.end(), after);
	if (at == q->items.end())
		fatal_plain("item not in its queue");
	// at points just past after. list::insert puts each item before at, so the batch keeps its
	// order right after after, and every item takes after's client.
	++at;
	std::string qname = log_open ? queue_name(q) : std::string();
	queue_item *last = after;
	while (batch != nullptr) {
		queue_item *next = batch->next;
		batch->next = nullptr;
		item_attach(batch, q, after->c);
		q->items.insert(at, batch);
		log_line("%s %s: %s after %s", __func__, qname.c_str(), queue_item_name(batch),
		    queue_item_name(last));
		last = batch;
		batch = next;
	}
	return last;
}

void
queue_insert_hook(session *s, queue_item *item, const find_state *current, const char *fmt, ...)
{
	// Hook states carry STATE_NO_HOOKS, so commands run by a hook run no hooks themselves, which
	// stops hooks from starting each other.
	if (item != nullptr && (item->state->flags & STATE_NO_HOOKS))
		return;
	va_list ap;
	va_start(ap, fmt);
	std::string name = string_vprintf(fmt, ap);
	va_end(ap);

	// Without a session, the global session options are used.
	options *oo = s != nullptr ? s->oo : global_session_options;
	if (oo == nullptr)
		return;
	options_entry *o = options_lookup(oo, name);
	if (o == nullptr || !options_entry_is_array(o))
		return;
	log_line("running hook %s (parent %p)", name.c_str(), (void *)item);

	// The hook state copies the parent's event and the given current target.
	queue_state_ptr state = queue_state_create(
	    current, item != nullptr ? &item->state->event : nullptr, STATE_NO_HOOKS);
	queue_state_set_variable(state.get(), "hook", "%s", name.c_str());
	if (item != nullptr && item->kind == ITEM_KIND_COMMAND && item->cmd != nullptr) {
		const args *a = item->cmd->arguments.get();
		queue_state_set_variable(
		    state.get(), "hook_arguments", "%s", args_to_text(a).c_str());
		// Example: "new-window -n x foo" sets hook_argument_0 to "foo", hook_flag_n to "x" and
		// hook_flag_n_0 to "x". A flag without a value gets "1".
		for (unsigned i = 0; i < args_positional_count(a); i++) {
			char key[64];
			snprintf(key, sizeof key, "hook_argument_%u", i);
			queue_state_set_variable(
			    state.get(), key, "%s", args_positional_text(a, i));
		}
		size_t cursor = 0;
		for (unsigned char flag = args_flag_first(a, &cursor); flag != 0;
		     flag = args_flag_next(a, &cursor)) {
			char key[64];
			snprintf(key, sizeof key, "hook_flag_%c", flag);
			const char *last = args_flag_text(a, flag);
			queue_state_set_variable(
			    state.get(), key, "%s", last != nullptr ? last : "1");
			const std::vector<args_item> *values = args_flag_items(a, flag);
			if (values == nullptr)
				continue;
			for (size_t i = 0; i < values->size(); i++) {
				snprintf(key, sizeof key, "hook_flag_%c_%zu", flag, i);
				queue_state_set_variable(
				    state.get(), key, "%s", args_item_text(&(*values)[i]).c_str());
			}
		}
	}

	// Each array entry's batch goes after the previous one, so the entries run in order right
	// after the parent item. Without a parent they are appended to the global queue.
	queue_item *after = item;
	for (options_array_item *a = options_list_first(o); a != nullptr;
	     a = options_list_next(a)) {
		cmd_list *list = options_list_item_commands(a);
		if (list == nullptr)
			continue;
		queue_item *batch = cmdq_get_command(list, state.get());
		if (after != nullptr)
			after = cmdq_insert_after(after, batch);
		else
			cmdq_append(nullptr, batch);
	}
}

void
queue_item_resume(queue_item *item)
{
	// Only clears the flag and runs nothing. The item is already fired, so the next cmdq_next pass
	// removes it and goes on.
	item->flags &= ~ITEM_WAITING;
}

queue_item *
queue_firing_item()
{
	return firing;
}

queue_item *
queue_running_item(client *c)
{
	command_queue *q = queue_find(c);
	// A running item that is waiting is not reported as running.
	if (q == nullptr || q->running == nullptr || (q->running->flags & ITEM_WAITING))
		return nullptr;
	return q->running;
}

bool
cmdq_runnable(client *c)
{
	command_queue *q = queue_find(c);
	// A queue is runnable only when its front item is not waiting.
	return q != nullptr && !q->items.empty() && !(q->items.front()->flags & ITEM_WAITING);
}

const char *
queue_item_name(const queue_item *item)
{
	// The name is built on first use and kept in the item.
	if (item->name.empty())
		item->name = address_name(item->base_name, item);
	return item->name.c_str();
}
client *
queue_item_client(const queue_item *item)
{
	return item->c;
}
client *
queue_item_target_client(const queue_item *item)
{
	return item->target_client;
}
queue_state *
queue_item_state(const queue_item *item)
{
	return item->state.get();
}
find_state *
queue_item_source(queue_item *item)
{
	return &item->source;
}
find_state *
queue_item_target(queue_item *item)
{
	return &item->target;
}
queue_event *
queue_item_event(const queue_item *item)
{
	return &item->state->event;
}
find_state *
queue_item_current(const queue_item *item)
{
	return &item->state->current;
}
int
queue_item_state_flags(const queue_item *item)
{
	return item->state->flags;
}

// Running.

static void
item_remove(command_queue *q, std::list<queue_item *>::iterator it)
{
	queue_item *item = *it;
	q->items.erase(it);
	if (item->c != nullptr)
		client_unref(item->c);
	if (item->list != nullptr)
		cmd_list_unref(item->list);
	delete item;
}

static void
remove_group(command_queue *q, queue_item *failed)
{
	// Group 0 means no group, so nothing is removed.
	if (failed->group == 0)
		return;
	auto it = std::find(q->items.begin(), q->items.end(), failed);
	if (it == q->items.end())
		return;
	// Drops the later items of the same group that have not fired yet, the rest of the failed
	// command's list. Items of other groups stay.
	for (++it; it != q->items.end();) {
		queue_item *item = *it;
		if (item->group == failed->group && !(item->flags & ITEM_FIRED)) {
			auto next = std::next(it);
			item_remove(q, it);
			it = next;
		} else
			++it;
	}
}

// Writes nothing for clients that are not control clients. The line is "%word time number flag",
// where the flag is 1 when the command came from a control client.
static void
guard(queue_item *item, const char *word, bool from_control)
{
	client *c = item->c;
	if (c == nullptr || !(c->flags & client_flag_control))
		return;
	char text[128];
	snprintf(text, sizeof text, "%%%s %ld %u %d", word, (long)item->time, item->number,
	    from_control ? 1 : 0);
	const cmdq_output_ops *ops = cmdq_get_output();
	if (ops->control_guard != nullptr)
		ops->control_guard(c, text);
	else
		cmdq_print_text(item, text);
}

// "[user]" when the client runs as a user other than the server's.
static std::string
user_part(const client *c)
{
	uid_t uid = client_peer_uid(c);
	// An unknown peer uid, given as -1, or the server's own uid gives no user part.
	if (uid == static_cast<uid_t>(-1) || uid == getuid())
		return {};
	struct passwd *pw = getpwuid(uid);
	if (pw == nullptr)
		return "[unknown]";
	return std::string("[") + pw->pw_name + "]";
}

static void
add_message(queue_item *item, const std::string &text)
{
	client *c = item->c;
	if (c == nullptr) {
		record_server_message("command: %s", text.c_str());
		return;
	}
	std::string user = user_part(c);
	keycode key = item->state->event.key;
	// A key-triggered command from a client with a session is logged with the key's name.
	if (c->session != nullptr && key != KEYCODE_NONE) {
		record_server_message("%s%s key %s: %s", c->name.c_str(), user.c_str(),
		    key_name_print(key, false), text.c_str());
	} else
		record_server_message(
		    "%s%s command: %s", c->name.c_str(), user.c_str(), text.c_str());
}

// Resolves one source or target specification of the command.
static int
resolve_spec(queue_item *item, const command_target_spec *spec, find_state *fs)
{
	// A spec without a flag takes its state from the target client.
	if (spec->flag == 0) {
		cmd_find_from_client(fs, item->target_client, 0);
		return 0;
	}
	const char *value = args_flag_text(item->cmd->arguments.get(), (unsigned char)spec->flag);
	// A failed lookup clears fs and returns -1, so the command does not run and its result stays
	// EXEC_ERROR.
	if (cmd_find_target(fs, item, value, spec->type, spec->find_flags) != 0) {
		find_state_clear(fs, 0);
		return -1;
	}
	return 0;
}

static exec_result
fire_command(queue_item *item)
{
	parsed_command *cmd = item->cmd;
	const command_entry *entry = cmd->entry;
	const args *a = cmd->arguments.get();
	bool from_control = (item->state->flags & STATE_FROM_CONTROL) != 0;
	std::string text = command_to_text(cmd);

	if (cfg_loaded)
		add_message(item, text);
	if (log_level() > 1) {
		log_line("%s %s: (%u) %s", "cmdq_fire_command", queue_name(item->queue).c_str(),
		    item->group, text.c_str());
	}
	guard(item, "begin", from_control);

	client *saved = item->c;
	// A command without a client runs with the best client found. item->c is restored afterwards
	// because item_remove unrefs item->c, and only the client attached with item_attach holds a
	// reference.
	if (item->c == nullptr)
		item->c = cmd_find_client(item, nullptr, true);

	exec_result result = EXEC_ERROR;
	// For an optional client the lookup is quiet and a miss is not an error.
	bool quiet = (entry->flags & ENTRY_CLIENT_OPTIONAL) != 0;
	client *tc = nullptr;
	bool client_failed = false;
	if (entry->flags & ENTRY_CLIENT_FROM_C) {
		tc = cmd_find_client(item, args_flag_text(a, 'c'), quiet);
		client_failed = tc == nullptr && !quiet;
	} else if (entry->flags & ENTRY_CLIENT_FROM_T) {
		tc = cmd_find_client(item, args_flag_text(a, 't'), quiet);
		client_failed = tc == nullptr && !quiet;
	} else
		tc = cmd_find_client(item, nullptr, true);
	item->target_client = tc;

	// The source is resolved before the target, and the target is not resolved when the source
	// fails.
	if (!client_failed && resolve_spec(item, &entry->source, &item->source) == 0 &&
	    resolve_spec(item, &entry->target, &item->target) == 0) {
		result = entry->exec != nullptr ? entry->exec(cmd, item) : EXEC_DONE;
		// The after hook runs on success or wait. Its target is the command's target, else the
		// state's current target, else the one found from the client.
		if (result != EXEC_ERROR && (entry->flags & ENTRY_AFTER_HOOK)) {
			find_state from_client;
			const find_state *fs = nullptr;
			if (find_state_is_valid(&item->target))
				fs = &item->target;
			else if (find_state_is_valid(&item->state->current))
				fs = &item->state->current;
			else if (cmd_find_from_client(&from_client, item->c, 0) == 0)
				fs = &from_client;
			if (fs != nullptr)
				queue_insert_hook(fs->s, item, fs, "after-%s", entry->name);
		}
	}

	item->c = saved;
	guard(item, result == EXEC_ERROR ? "error" : "end", from_control);
	return result;
}

unsigned
cmdq_next(client *c)
{
	command_queue *q = queue_find(c);
	if (q == nullptr || q->items.empty()) {
		if (q != nullptr)
			log_line("%s %s: empty", __func__, queue_name(q).c_str());
		return 0;
	}
	std::string qname = log_open ? queue_name(q) : std::string();
	// A waiting front item blocks the whole queue, and the call returns 0.
	if (q->items.front()->flags & ITEM_WAITING) {
		log_line("%s %s: waiting", __func__, qname.c_str());
		return 0;
	}
	log_line("%s %s: enter", __func__, qname.c_str());
	unsigned ran = 0;
	for (;;) {
		if (q->items.empty()) {
			log_line("%s %s: exit (empty)", __func__, qname.c_str());
			break;
		}
		queue_item *item = q->items.front();
		q->running = item;
		log_line("%s %s: %s (%d), flags %x", __func__, qname.c_str(), queue_item_name(item),
		    (int)item->kind, (unsigned)item->flags);
		if (item->flags & ITEM_WAITING) {
			log_line("%s %s: exit (wait)", __func__, qname.c_str());
			break;
		}
		// An item already fired, such as a resumed waiting item, is not run again; it is only
		// removed.
		if (!(item->flags & ITEM_FIRED)) {
			item->time = time(nullptr);
			item->number = ++item_number;
			exec_result result = EXEC_DONE;
			// The outer firing item and view are kept because a command or callback may start
			// cmdq_next again.
			queue_item *outer = firing;
			view_output outer_view = firing_view;
			firing = item;
			firing_view = {};
			switch (item->kind) {
			case ITEM_KIND_COMMAND:
				result = fire_command(item);
				// A failed command drops the rest of its group.
				if (result == EXEC_ERROR)
					remove_group(q, item);
				break;
			case ITEM_KIND_CALLBACK:
				result = item->callback(item, item->data);
				break;
			}
			// The view is shown with this item's position before the outer item's position is
			// restored.
			firing = outer;
			show_firing_view();
			firing_view = outer_view;
			item->flags |= ITEM_FIRED;
			// EXEC_WAIT leaves the item at the front, marked waiting, and ends the pass. It is not
			// counted in ran.
			if (result == EXEC_WAIT) {
				item->flags |= ITEM_WAITING;
				log_line("%s %s: exit (wait)", __func__, qname.c_str());
				break;
			}
			ran++;
		}
		// The item is found again by value, not taken as the front, and removed only if it is
		// still in the queue.
		auto it = std::find(q->items.begin(), q->items.end(), item);
		if (it != q->items.end())
			item_remove(q, it);
	}
	q->running = nullptr;
	log_line("%s %s: exit", __func__, qname.c_str());
	// Counts the fired items that finished; items left waiting are not counted.
	return ran;
}

void
queue_destroy(command_queue *q)
{
	// Destroying a queue that still has items is fatal.
	if (!q->items.empty())
		fatal_plain("queue not empty");
	std::erase_if(
	    client_queues, [q](const std::unique_ptr<command_queue> &x) { return x.get() == q; });
}

static bool
client_listed(const client *c)
{
	for (auto &x : model().clients) {
		if (x.get() == c)
			return true;
	}
	return false;
}

// Drops the empty queues of clients that have left the client list; their
// records may already be freed, so nothing else about them is read.
static void
drop_orphaned_queues()
{
	// The queues are collected first because queue_destroy erases from client_queues, which would
	// break the loop over it.
	std::vector<command_queue *> done;
	for (auto &q : client_queues) {
		if (q->items.empty() && !client_listed(q->c))
			done.push_back(q.get());
	}
	for (command_queue *q : done)
		queue_destroy(q);
}

void
cmdq_next_all()
{
	drop_orphaned_queues();
	// The global queue runs first, then each client's queue.
	cmdq_next(nullptr);
	// The owners as they are now, kept in one list from call to call (it
	// runs every pass); a nested call stacks its own after them.
	static std::vector<client *> owners;
	// Only the snapshot range [first, end) is run, because cmdq_next may add queues or call this
	// function again. Example: the outer call sees 2 owners (first 0, end 2); a nested call pushes
	// after them (first 2, end 4) and shrinks the list back to 2.
	size_t first = owners.size();
	for (auto &q : client_queues)
		owners.push_back(q->c);
	size_t end = owners.size();
	for (size_t i = first; i < end; i++)
		cmdq_next(owners[i]);
	owners.resize(first);
	drop_orphaned_queues();
}

bool
cmdq_any_pending()
{
	// True when any queue, global or client, has items.
	if (!global_queue.items.empty())
		return true;
	for (auto &q : client_queues) {
		if (!q->items.empty())
			return true;
	}
	return false;
}

// Output.

static void
append_exit_text(client *c, const char *text)
{
	// Successive texts are separated by newlines.
	if (!c->exit_text.empty())
		c->exit_text += "\n";
	c->exit_text += text;
}

static const cmdq_output_ops default_output = {
	.client_stdout = append_exit_text,
	.client_stderr = append_exit_text,
	.control_line = nullptr,
	.control_guard = nullptr,
	.status_message = nullptr,
	.view_mode_line = nullptr,
	.view_mode_show_from = nullptr,
};
// The default collects stdout and stderr text in the client's exit_text and leaves every other
// operation null.
static const cmdq_output_ops *output = &default_output;

static void
show_firing_view()
{
	// Only when the firing command wrote into a view and there is an op to show it. The pane is
	// looked up by id because it may have closed.
	if (!firing_view.written || output->view_mode_show_from == nullptr)
		return;
	if (window_pane *wp = pane_by_id(firing_view.pane_id))
		output->view_mode_show_from(wp, firing_view.line);
}

void
cmdq_set_output(const cmdq_output_ops *ops)
{
	// A null ops resets to the default.
	output = ops != nullptr ? ops : &default_output;
}

const cmdq_output_ops *
cmdq_get_output()
{
	return output;
}

static cmdq_expand_fn expander;

void
cmdq_set_expander(cmdq_expand_fn fn)
{
	expander = fn;
}

std::string
cmdq_expand(queue_item *item, const find_state *target, const std::string &text)
{
	std::string out;
	// Without an expander, or when it fails, the text is returned unchanged.
	if (expander == nullptr) {
		log_line("%s: no format expansion, using %s as it is", __func__, text.c_str());
		return text;
	}
	if (!expander(item, target, text, &out))
		return text;
	return out;
}

std::string
cmdq_safe_text(const client *c, const char *text)
{
	// UTF-8 clients get the text as it is; others get utf8_make_safe's version.
	if (c->flags & client_flag_utf8)
		return text;
	return utf8_make_safe(text);
}

static void
to_stdout(client *c, const char *text)
{
	if (output->client_stdout != nullptr)
		output->client_stdout(c, text);
	else
		append_exit_text(c, text);
}

static void
to_stderr(client *c, const char *text)
{
	if (output->client_stderr != nullptr)
		output->client_stderr(c, text);
	else
		append_exit_text(c, text);
}

static void
to_control(client *c, const char *text)
{
	if (output->control_line != nullptr)
		output->control_line(c, text);
	else
		to_stdout(c, text);
}

void
cmdq_print_text(queue_item *item, const char *text)
{
	log_line("%s: %s", "cmdq_print", text);
	client *c = item != nullptr ? item->c : nullptr;
	// With no client, or a dead one, the text is only logged.
	if (c == nullptr || (c->flags & client_flag_dead))
		return;
	// Detached and control clients get the text on a stream. Attached clients get it in the active
	// pane's view mode, or in the server messages when there is none.
	if (c->session == nullptr || (c->flags & client_flag_control)) {
		std::string safe = cmdq_safe_text(c, text);
		if (c->flags & client_flag_control)
			to_control(c, safe.c_str());
		else
			to_stdout(c, safe.c_str());
		return;
	}
	window_pane *wp = c->session->current_winlink != nullptr
	    ? c->session->current_winlink->win->active
	    : nullptr;
	if (output->view_mode_line != nullptr && wp != nullptr) {
		unsigned line = output->view_mode_line(wp, text);
		// Only the firing item's first line is recorded, so the view opens where its output began.
		if (item == firing && !firing_view.written)
			firing_view = { .pane_id = wp->id, .line = line, .written = true };
	} else
		record_server_message("%s message: %s", c->name.c_str(), text);
}

void
cmdq_error_text(queue_item *item, const char *text)
{
	log_line("%s: %s", "cmdq_error", text);
	client *c = item != nullptr ? item->c : nullptr;
	// An error from a command read from a file says where it was.
	const parsed_command *cmd = item != nullptr ? item->cmd : nullptr;
	std::string placed = text;
	// Example: "a.conf:3: unknown command".
	if (cmd != nullptr && !cmd->file.empty())
		placed = string_printf("%s:%u: %s", cmd->file.c_str(), cmd->line, text);
	// Without a client the error goes to the config errors.
	if (c == nullptr) {
		cfg_record_error("%s", placed.c_str());
		return;
	}
	if (c->session == nullptr || (c->flags & client_flag_control)) {
		record_server_message("%s message: %s", c->name.c_str(), placed.c_str());
		if (!(c->flags & client_flag_dead)) {
			std::string safe = cmdq_safe_text(c, placed.c_str());
			if (c->flags & client_flag_control)
				to_control(c, safe.c_str());
			else
				to_stderr(c, safe.c_str());
		}
		// Detached and control clients get exit value 1, even when the client is dead.
		c->exit_value = 1;
		return;
	}
	// The errors of a file an attached client sources are kept and shown
	// together once the file has run.
	if (cfg_loaded && cmd != nullptr && !cmd->file.empty() &&
	    item->state->formats.count("current_file") != 0) {
		cfg_record_error("%s", placed.c_str());
		return;
	}
	std::string shown = placed;
	// The first letter is capitalised for the status line: "no such window" becomes "No such
	// window".
	if (!shown.empty())
		shown[0] = (char)toupper((unsigned char)shown[0]);
	if (output->status_message != nullptr && !(c->flags & client_flag_dead))
		output->status_message(c, shown.c_str());
	else
		record_server_message("%s message: %s", c->name.c_str(), shown.c_str());
}

void
cmdq_print(queue_item *item, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// Listings print each line as "%s": no need to format it again.
	if (strcmp(fmt, "%s") == 0) {
		const char *line = va_arg(ap, const char *);
		va_end(ap);
		cmdq_print_text(item, line);
		return;
	}
	std::string text = string_vprintf(fmt, ap);
	va_end(ap);
	cmdq_print_text(item, text.c_str());
}

void
cmdq_error(queue_item *item, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = string_vprintf(fmt, ap);
	va_end(ap);
	cmdq_error_text(item, text.c_str());
}
