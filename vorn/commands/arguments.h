// Command arguments: the flags and positional values of one command, built
// from parser values against a command's template, copied with %1-style
// substitution, printed back as command text, and read through getters.
// An args owns its values; command-list values hold one counted reference.
// Single-threaded, like the rest of the server.
#ifndef VORN_COMMANDS_ARGUMENTS_H
#define VORN_COMMANDS_ARGUMENTS_H

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cmd_list_handle.h"
#include "commands/find_state.h"

struct args;
struct client;
struct parsed_command;
struct queue_item;

enum args_item_kind {
	ARGS_ITEM_NONE = 0,
	ARGS_ITEM_STRING = 1,
	ARGS_ITEM_COMMANDS = 2,
};

// One value: a positional argument or the argument of one flag occurrence.
// Owned by its args (or by the caller's value array before parsing).
struct args_item {
	args_item_kind kind = ARGS_ITEM_NONE;
	std::string string; // ARGS_ITEM_STRING payload
	cmd_list_handle commands; // ARGS_ITEM_COMMANDS payload (one reference)
	mutable std::string cached; // printed form of commands, filled on demand
	mutable bool cached_set = false;
};

// One flag letter with its occurrence count and the values given with it,
// in the order given. Owned by its args.
struct args_flag {
	unsigned char flag = 0;
	unsigned count = 0;
	std::vector<args_item> values;
};

// Flags are kept sorted by the byte value of the flag character.
struct args {
	std::vector<args_flag> flags;
	std::vector<args_item> values; // positional arguments, in order
	std::string value_flags; // flags that take an argument (from the template)
};

enum args_expect {
	ARGS_EXPECT_INVALID = 0,
	ARGS_EXPECT_STRING = 1,
	ARGS_EXPECT_COMMANDS_OR_STRING = 2,
	ARGS_EXPECT_COMMANDS = 3,
};

// Called per positional argument with the args built so far and the
// zero-based index; may set *cause when returning ARGS_EXPECT_INVALID.
using args_expect_fn = args_expect (*)(args *a, unsigned index, std::string *cause);

// The argument part of a command table row.
struct args_template {
	const char *flags = ""; // flag characters, ':' after one that takes an argument
	int lower = 0; // minimum positional count, -1 for none
	int upper = 0; // maximum positional count, -1 for none
	args_expect_fn callback = nullptr;
};

// Construction. args_parse skips values[0] (the command name); on failure it
// returns nullptr with *cause set, or left empty when usage should be shown.
std::unique_ptr<args> args_new_empty();
std::unique_ptr<args> args_parse(
    const args_template *spec, std::span<const args_item> values, std::string *cause);
std::unique_ptr<args> args_copy(const args *a, std::span<const std::string> argv);
std::vector<args_item> args_items_from_argv(std::span<const std::string> argv);
void args_append_to_argv(const args *a, std::vector<std::string> *argv);
args_item args_item_from_string(std::string_view s);
args_item args_item_from_commands(cmd_list *list); // takes one more reference
void args_item_clear(args_item *value);

// Flags.
void args_add_flag(args *a, unsigned char flag, const args_item *value);
unsigned args_flag_count(const args *a, unsigned char flag);
const char *args_flag_text(const args *a, unsigned char flag); // nullptr: absent/no value
unsigned char args_flag_first(const args *a, size_t *cursor);
unsigned char args_flag_next(const args *a, size_t *cursor);
const std::vector<args_item> *args_flag_items(const args *a, unsigned char flag);

// Positional arguments.
unsigned args_positional_count(const args *a);
const args_item *args_positional(const args *a, unsigned index);
const char *args_positional_text(const args *a, unsigned index);
const std::string &args_item_text(const args_item *value);

long long args_flag_number(
    const args *a, unsigned char flag, long long min, long long max, std::string *cause);
long long args_flag_number_or_percent(const args *a, unsigned char flag, long long min,
    long long max, long long current, std::string *cause);

// Printing.
std::string args_to_text(const args *a);
std::string args_quote_word(std::string_view s);
std::string template_substitute(std::string_view text, std::string_view s, int index);

// A positional argument kept to be run later as commands: a { } block, or a
// string parsed when the commands are made. Owned by the command that waits;
// args_deferred_release drops the client reference it may hold.
struct deferred_commands {
	cmd_list_handle list; // set for a block
	std::string text; // the string otherwise
	std::string file; // where the command holding the argument came from
	unsigned line = 0;
	queue_item *item = nullptr; // the waiting item later commands follow, or null
	client *c = nullptr; // counted reference, or null
	find_state target; // current target for %if conditions
};

// Makes the command list: the block (copied with substitution when argv is
// not empty) or the text substituted with argv and parsed. nullptr with
// *error set on a parse error.
cmd_list_handle args_make_commands(
    const deferred_commands *state, std::span<const std::string> argv, std::string *error);
void args_deferred_release(deferred_commands *state);

// Prepares positional argument index of cmd for later (fallback when the
// argument is absent; null there is a programming error). With format_first
// the text is expanded against the item's target first; with hold_item the
// commands made later are inserted after the item.
void args_make_commands_prepare(deferred_commands *state, parsed_command *cmd, queue_item *item,
    unsigned index, const char *fallback, bool hold_item, bool format_first);
// Makes the argument's commands now; reports a parse error on the item and
// returns none.
cmd_list_handle args_commands_immediate(
    parsed_command *cmd, queue_item *item, unsigned index, bool format_first);
std::string args_deferred_label(const deferred_commands *state);

#endif
