// What the commands need from the server process, reached through a table
// the server installs at start-up: requests to a client's process (attach,
// detach, suspend, exec), its flags, terminal and key table, command-line
// output, files and standard streams read and written through a client,
// the socket's mode and control clients' refresh flags. With none
// installed (tests of the layers below the server) requests do nothing and
// streams end at once with ENOSYS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/cmd.h"

struct args;
struct client;
struct queue_item;
struct session;

// error is 0 or a system error number; data is everything read (less what
// a data callback took).
using stream_read_done_fn = void (*)(int error, std::string &data, void *arg);
// Each piece as it arrives, for callers that use the data as it comes.
using stream_read_data_fn = void (*)(std::string_view piece, void *arg);
using stream_write_done_fn = void (*)(int error, void *arg);

struct cmd_host_ops {
	// Attaches the client to s (null: to no session).
	void (*switch_session)(client *c, session *s);
	// Tells the client's process that it is attached and may draw.
	void (*client_ready)(client *c);
	// Asks the client's process to detach (with hangup, its parent process
	// is hung up too), to suspend itself or to replace itself with cmd.
	void (*detach)(client *c, bool hangup);
	void (*suspend)(client *c);
	void (*exec)(client *c, const char *cmd);
	// Applies client flags from text ("read-only,!active-pane", ...).
	void (*apply_flags)(client *c, const char *text);
	// Refuses terminals the server cannot take; 0, or -1 with *cause.
	int (*open_terminal)(client *c, std::string *cause);
	// null: the client's default table.
	void (*switch_key_table)(client *c, const char *name);
	// A line for the client's standard output (1) or error (2).
	void (*print_text)(client *c, int stream, std::string text);
	// Sessions were attached or detached: the socket's mode follows.
	void (*attached_changed)();
	// Reads path ("-": the client's standard input) through the client;
	// the callbacks run from a later loop pass. More than limit bytes end
	// the stream there with EFBIG.
	void (*stream_read)(client *c, const std::string &path, stream_read_done_fn done, void *arg,
	    stream_read_data_fn on_data, size_t limit);
	// Writes data to path ("-": the client's standard output), appending
	// when flags have O_APPEND and truncating otherwise.
	void (*stream_write)(client *c, const std::string &path, int flags, std::string data,
	    stream_write_done_fn done, void *arg);
	// Whether a stream of c ended because c has gone.
	bool (*stream_client_gone)(const client *c);
	// refresh-client's control-mode flags: -A, -B and -C.
	exec_result (*control_refresh)(queue_item *item, client *tc, const args *a);
	// server-upgrade: starts handing the server over to binary (null: its
	// own); the item waits and is resumed with the outcome. False with
	// *cause when that cannot start.
	bool (*server_upgrade)(queue_item *item, const char *binary, std::string *cause);
};

// Installs the server's table (null: the one that does nothing).
void cmd_host_install(const cmd_host_ops *ops);
const cmd_host_ops *cmd_host();
