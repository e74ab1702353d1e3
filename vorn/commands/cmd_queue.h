// The command queues: one global queue and one per client. Items (a command
// of a command list, or an internal callback) run strictly in order; a
// command that returns EXEC_WAIT holds its queue until it is resumed, and a
// failed command drops the rest of its group. After-hooks are inserted right
// after the command that triggered them. Also the output of commands
// (cmdq_print, cmdq_error) and where it goes. Items are owned by their
// queue; a waiting item stays valid until it is resumed and the queue runs
// again. Single-threaded (the server loop).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback_arg.h"
#include "base/counted_ref.h"
#include "commands/cmd.h"
#include "commands/cmd_find.h"
#include "model/mouse_target.h"

struct client;
struct command_queue;
struct session;
struct window_pane;

enum {
	STATE_REPEATING = 0x1,
	STATE_FROM_CONTROL = 0x2,
	STATE_NO_HOOKS = 0x4,
};

enum {
	ITEM_FIRED = 0x1,
	ITEM_WAITING = 0x2,
};

enum queue_item_kind {
	ITEM_KIND_COMMAND = 0,
	ITEM_KIND_CALLBACK = 1,
};

// The key (KEYCODE_NONE when none) and mouse event that caused commands.
struct queue_event {
	keycode key = KEYCODE_NONE;
	mouse_report m;
};

// Shared by a batch of items; freed when the last reference goes.
struct queue_state {
	int references = 1;
	int flags = 0; // STATE_*
	std::map<std::string, std::string> formats; // extra format variables
	queue_event event;
	find_state current; // cleared when not valid
};
void queue_state_unref(queue_state *state);
using queue_state_ptr = counted_ref<queue_state, queue_state_unref>;

using queue_callback_fn = exec_result (*)(queue_item *item, void *data);

struct queue_item {
	const char *base_name = ""; // what made it, for logs
	mutable std::string name; // "[base_name/address]", made when first asked for
	command_queue *queue = nullptr;
	queue_item *next = nullptr; // only while a batch is being inserted
	client *c = nullptr; // counted; null on the global queue
	client *target_client = nullptr;
	queue_item_kind kind = ITEM_KIND_COMMAND;
	unsigned group = 0;
	unsigned number = 0;
	time_t time = 0;
	int flags = 0; // ITEM_*
	queue_state_ptr state;
	find_state source;
	find_state target;
	cmd_list *list = nullptr; // one reference, commands only
	parsed_command *cmd = nullptr;
	queue_callback_fn callback = nullptr;
	void *data = nullptr;
	callback_arg_owner owned_data{ nullptr, nullptr }; // data, when the item owns it
};

// States.
queue_state_ptr queue_state_create(const find_state *current, const queue_event *event, int flags);
queue_state *queue_state_ref(queue_state *state);
queue_state_ptr queue_state_duplicate(const queue_state *state);
void queue_state_set_variable(queue_state *state, const char *key, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Appends "command" (for a command item) and then the state's variables.
void queue_item_add_variables(
    const queue_item *item, std::vector<std::pair<std::string, std::string>> *out);

// Items. The batch functions return the first item of a batch linked by next.
queue_item *cmdq_get_command(cmd_list *list, queue_state *state);
queue_item *queue_item_for_callback(const char *name, queue_callback_fn callback, void *data);
// The same with data the item owns: freed with the item, run or not.
template <class T>
queue_item *
queue_item_for_owned_callback(const char *name, queue_callback_fn callback, std::unique_ptr<T> data)
{
	queue_item *item = queue_item_for_callback(name, callback, data.get());
	item->owned_data = callback_arg_hold(std::move(data));
	return item;
}
queue_item *queue_item_for_error(const char *text);
queue_item *cmdq_append(client *c, queue_item *batch);
queue_item *cmdq_insert_after(queue_item *after, queue_item *batch);
void queue_insert_hook(session *s, queue_item *item, const find_state *current, const char *fmt,
    ...) __attribute__((format(printf, 4, 5)));
void queue_item_resume(queue_item *item);
queue_item *queue_running_item(client *c);
// The item executing right now on any queue (null between items).
queue_item *queue_firing_item();

// Accessors.
const char *queue_item_name(const queue_item *item);
client *queue_item_client(const queue_item *item);
client *queue_item_target_client(const queue_item *item);
queue_state *queue_item_state(const queue_item *item);
find_state *queue_item_source(queue_item *item);
find_state *queue_item_target(queue_item *item);
queue_event *queue_item_event(const queue_item *item);
find_state *queue_item_current(const queue_item *item);
int queue_item_state_flags(const queue_item *item);

// Runs the client's queue (the global queue for null) as far as it can;
// returns the number of items that ran.
unsigned cmdq_next(client *c);
// Runs the global queue and every client queue, including those of clients
// that are gone but still have items.
void cmdq_next_all();
// Whether the client's queue (the global queue for null) has items to run
// at its next turn: not empty and not held by a waiting item.
bool cmdq_runnable(client *c);
// Whether any queue has items (for tests and exit checks).
bool cmdq_any_pending();
// Frees empty queues of clients; a queue with items left is a fatal error.
void queue_destroy(command_queue *queue);

void cmdq_print(queue_item *item, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void cmdq_error(queue_item *item, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void cmdq_print_text(queue_item *item, const char *text);
void cmdq_error_text(queue_item *item, const char *text);

// Where command output goes. Members left null fall back to a place that
// keeps the text (the client's exit text, the server message log) so that
// nothing is lost before the real destination exists.
struct cmdq_output_ops {
	// A line for the client's standard output or standard error (file streams).
	void (*client_stdout)(client *c, const char *text);
	void (*client_stderr)(client *c, const char *text);
	// A control-mode output line.
	void (*control_line)(client *c, const char *text);
	// A guard line ("%begin ...") for a control client.
	void (*control_guard)(client *c, const char *text);
	// A status-line message on an attached client.
	void (*status_message)(client *c, const char *text);
	// A line added to the pane's view mode (entering it first when needed);
	// returns the line of the mode's grid it starts on.
	unsigned (*view_mode_line)(window_pane *wp, const char *text);
	// The pane's view mode scrolled to show from that line at the top.
	void (*view_mode_show_from)(window_pane *wp, unsigned line);
};
void cmdq_set_output(const cmdq_output_ops *ops);
const cmdq_output_ops *cmdq_get_output();

// Format expansion for an item against a target (which may be empty),
// installed by the format layer. Without one, text is used as it is.
using cmdq_expand_fn = bool (*)(
    queue_item *item, const find_state *target, const std::string &text, std::string *out);
void cmdq_set_expander(cmdq_expand_fn fn);
// The text expanded for the item, or the text itself without an expander.
std::string cmdq_expand(queue_item *item, const find_state *target, const std::string &text);

// Text made safe for a terminal that is not UTF-8.
std::string cmdq_safe_text(const client *c, const char *text);
