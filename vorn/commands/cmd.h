// The command table and command lists. Each row of the table describes one
// command (names, argument template, usage, how its source and target are
// found, flags, run operation); the rows live in the cmd_<family>.cpp files.
// A cmd_list is reference counted and owns its parsed commands.
#ifndef VORN_COMMANDS_CMD_H
#define VORN_COMMANDS_CMD_H

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/arguments.h"

struct queue_item;
struct parse_request;
struct parsed_command;

// Results of a command's run operation.
enum exec_result {
	EXEC_ERROR = -1,
	EXEC_DONE = 0,
	EXEC_WAIT = 1,
	EXEC_STOP = 2,
};

// What a target string names.
enum find_type {
	FIND_PANE = 0,
	FIND_WINDOW = 1,
	FIND_SESSION = 2,
};

// Find flags passed to target resolution.
enum {
	FIND_PREFER_UNATTACHED = 0x1,
	FIND_QUIET = 0x2,
	FIND_WINDOW_INDEX = 0x4,
	FIND_DEFAULT_MARKED = 0x8,
	FIND_EXACT_SESSION = 0x10,
	FIND_EXACT_WINDOW = 0x20,
	FIND_CANFAIL = 0x40,
};

// Bits of command_entry::flags.
enum {
	ENTRY_STARTS_SERVER = 0x1,
	ENTRY_READ_ONLY_OK = 0x2,
	ENTRY_AFTER_HOOK = 0x4,
	ENTRY_CLIENT_FROM_C = 0x8,
	ENTRY_CLIENT_FROM_T = 0x10,
	ENTRY_CLIENT_OPTIONAL = 0x20,
};

struct command_target_spec {
	char flag = 0; // 's' or 't'; 0 when the command has no such object
	find_type type = FIND_PANE;
	int find_flags = 0;
};

using command_exec_fn = exec_result (*)(parsed_command *cmd, queue_item *item);

// One row of the command table; rows are constant and never freed.
struct command_entry {
	const char *name = nullptr;
	const char *alias = nullptr;
	args_template args;
	const char *usage = "";
	command_target_spec source;
	command_target_spec target;
	int flags = 0;
	command_exec_fn exec = nullptr;
};

// One parsed command, owned by the cmd_list that holds it.
struct parsed_command {
	const command_entry *entry = nullptr;
	std::unique_ptr<args> arguments;
	unsigned group = 0;
	std::string file; // empty when not from a file
	unsigned line = 0;
};

// Commands in order; freed when the last reference is dropped.
struct cmd_list {
	int references = 1;
	unsigned group = 0;
	std::vector<std::unique_ptr<parsed_command>> commands;
};

// Services that other subsystems provide to the commands layer. Any member
// may be null; the commands layer then does without (no variables, no
// aliases) or fails with a message saying what is missing. Until a table is
// set, the global environment and the server option "command-alias" serve
// when they exist.
struct cmd_services {
	// Elements of the server option "command-alias" (each "name=value").
	void (*alias_list)(std::vector<std::string> *out);
	// Value of a variable of the global environment; false when absent or unset.
	bool (*environ_find)(const char *name, std::string *value);
	// Puts "NAME=value" into the global environment (hidden when asked).
	void (*environ_put)(const char *assignment, bool hidden);
	// Expands a %if condition format for the request.
	bool (*expand_condition)(const parse_request *pr, const std::string &format,
	    std::string *out, std::string *cause);
	// Reports an error or prints a line on behalf of a queue item; when
	// null, the command queue's own output (cmdq_error, cmdq_print) serves.
	void (*item_error)(queue_item *item, const char *message);
	void (*item_print)(queue_item *item, const char *message);
};
const cmd_services *cmd_services_get();
void cmd_services_set(const cmd_services *services);
// Gives the object model the parser and printer of command lists held in
// options (cmd_option_lists.cpp).
void cmd_option_lists_install();

// The table, in order, ended by nullptr.
extern const command_entry *const command_table[];
size_t command_table_size();

const command_entry *command_lookup(std::string_view name, std::string *cause);
bool command_alias_expansion(std::string_view name, std::string *value);

// Run operation of every command whose behaviour is not built yet: reports
// that the command is not available and fails.
exec_result cmd_exec_unavailable(parsed_command *cmd, queue_item *item);
// Per-argument callback shared by the commands whose every positional
// argument may be a { } block.
args_expect cmd_args_commands_or_string(args *a, unsigned index, std::string *cause);

std::unique_ptr<parsed_command> command_build(
    std::span<const args_item> values, const std::string &file, unsigned line, std::string *cause);
std::unique_ptr<parsed_command> command_duplicate(
    const parsed_command *cmd, std::span<const std::string> argv);
std::string command_to_text(const parsed_command *cmd);

cmd_list_handle cmd_list_create();
void cmd_list_push(cmd_list *list, std::unique_ptr<parsed_command> cmd);
void cmd_list_absorb(cmd_list *list, cmd_list *from);
void cmd_list_transfer(cmd_list *list, cmd_list *from);
cmd_list_handle cmd_list_copy(const cmd_list *list, std::span<const std::string> argv);
std::string cmd_list_to_text(const cmd_list *list, bool escape_separators);
bool cmd_list_every_flag(const cmd_list *list, int flag);
bool cmd_list_some_flag(const cmd_list *list, int flag);
// One line per command: "GROUP:LINE TEXT", groups numbered from 0 in order
// of appearance, so dumps compare across runs.
std::string cmd_list_dump(const cmd_list *list);

// Argument vectors.
void argv_prepend(std::vector<std::string> *argv, std::string_view arg);
void argv_append(std::vector<std::string> *argv, std::string_view arg);
int cmd_pack_argv(std::span<const std::string> argv, char *buf, size_t len);
int cmd_unpack_argv(const char *buf, size_t len, int argc, std::vector<std::string> *argv);
std::string cmd_stringify_argv(std::span<const std::string> argv);

#endif
