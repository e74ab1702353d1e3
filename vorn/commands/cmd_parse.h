// The command language: a lexer and a hand-written parser that turn command
// text (configuration files, key bindings, the prompt, command arguments) or
// a client's argument vector into a cmd_list. Assignments and %if conditions
// take effect while parsing. Each call owns its own state, so a parse may
// start another (alias expansion does).
#ifndef VORN_COMMANDS_CMD_PARSE_H
#define VORN_COMMANDS_CMD_PARSE_H

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "commands/cmd_list_handle.h"

struct args_item;
struct client;
struct find_state;
struct queue_item;
struct queue_state;

enum {
	PARSE_QUIET = 0x1,
	PARSE_CHECK_ONLY = 0x2,
	PARSE_NO_ALIASES = 0x4,
	PARSE_VERBOSE = 0x8,
	PARSE_SINGLE_GROUP = 0x10,
};

// What the caller tells the parser; the parser advances line. The pointers
// are borrowed for the duration of the call.
struct parse_request {
	int flags = 0;
	std::string file; // for messages; empty when none
	unsigned line = 0; // current line, 1 for the start of a file
	queue_item *item = nullptr;
	client *c = nullptr;
	const find_state *target = nullptr;
};

enum parse_status {
	PARSE_FAILED = 0,
	PARSE_OK = 1,
};

struct parse_outcome {
	parse_status status = PARSE_FAILED;
	cmd_list_handle commands; // on success; the caller owns this reference
	std::string error; // on failure
};

parse_outcome parse_commands_file(FILE *stream, parse_request *pr);
parse_outcome parse_commands_buffer(std::string_view buffer, parse_request *pr);
parse_outcome parse_commands_text(std::string_view text, parse_request *pr);
parse_outcome parse_commands_words(std::span<const args_item> values, parse_request *pr);

// Parse text and queue the commands with state, right after an item or at
// the end of a client's queue (the global queue for null). On failure the
// message goes to *error when given.
parse_status parse_text_insert_after(
    const char *text, parse_request *pr, queue_item *after, queue_state *state, std::string *error);
parse_status parse_text_append(
    const char *text, parse_request *pr, client *c, queue_state *state, std::string *error);

#endif
