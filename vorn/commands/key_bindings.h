// Key tables: named sets of bindings from a key to a command list, each with
// an optional note and a repeat flag, plus a snapshot of the default
// bindings of each table for restoring them. Also the built-in defaults, the
// bind-key and unbind-key commands, and the dispatch of a binding's commands
// onto a command queue. Tables are owned by the table set and by reference
// counts (clients using a table, items running from it); bindings are owned
// by their table. Single-threaded (the server loop).
#pragma once

#include <map>
#include <string>

#include "base/counted_ref.h"
#include "commands/cmd.h"
#include "commands/cmd_list_handle.h"
#include "emulation/keycode.h"

struct client;
struct find_state;
struct queue_event;
struct queue_item;
struct state_field;
struct state_reader;
struct state_writer;

enum {
	KEY_BINDING_REPEAT = 0x1,
};

// One binding; owned by its table.
struct binding_entry {
	keycode key = KEYCODE_NONE; // flag bits always clear
	bool has_note = false;
	std::string note;
	cmd_list_handle commands;
	int flags = 0; // KEY_BINDING_*
};

// A named table; owned by the table set while listed, and by the holders of
// its references.
struct binding_table {
	std::string name;
	std::map<keycode, binding_entry> bindings; // ascending key code
	std::map<keycode, binding_entry> default_bindings; // captured once
	int references = 1;
};

// Tables.
binding_table *key_table_find(const char *name, bool create);
binding_table *key_table_first();
binding_table *key_table_next(binding_table *table);
void key_table_ref(binding_table *table);
void key_table_unref(binding_table *table);
using key_table_ptr = counted_ref<binding_table, key_table_unref>;
void key_table_remove(const char *name);
void key_table_restore(const char *name);

// Bindings.
binding_entry *key_bindings_lookup(binding_table *table, keycode key);
binding_entry *key_bindings_lookup_default(binding_table *table, keycode key);
binding_entry *key_table_first_binding(binding_table *table);
binding_entry *key_table_next_binding(binding_table *table, binding_entry *binding);
// Takes over the caller's reference to commands (which may be null).
void key_bindings_add(
    const char *table_name, keycode key, const char *note, bool repeat, cmd_list *commands);
void key_bindings_remove(const char *table_name, keycode key);
void key_bindings_restore(const char *table_name, keycode key);

// Loads the built-in defaults and captures them as each table's defaults;
// once, at server start.
void key_bindings_load_defaults();
extern const char *const key_bindings_default_strings[];
extern const unsigned key_bindings_default_count;

// Queues the binding's commands for client c (after item when given) with
// the key event and target; returns the last queued item.
queue_item *key_bindings_run(binding_entry *binding, queue_item *item, client *c,
    const queue_event *event, const find_state *target);

// Every table's bindings in the state stream (key_bindings_state.cpp); the
// reader replaces all bindings, keeping each table's captured defaults.
void key_bindings_state_write(state_writer *w, uint32_t tag);
bool key_bindings_state_read(state_reader *r, const state_field &f);

// Frees every table (for tests and server exit).
void key_bindings_free_all();

// The bind-key, unbind-key, send-keys and send-prefix run operations.
exec_result cmd_bind_key_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_unbind_key_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_send_keys_exec(parsed_command *cmd, queue_item *item);
exec_result cmd_send_prefix_exec(parsed_command *cmd, queue_item *item);
