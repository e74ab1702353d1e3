// The client process: connects to the server (starting one under the lock
// file when none answers and the command allows it), identifies itself and
// its terminal, sends one command and then waits for the result or stays
// attached, relaying signals, until the server lets it go.
#pragma once

#include <cstdint>

struct event_base;

int client_process_run(
    struct event_base *base, int argc, char **argv, uint64_t flags, int feature_bits);

// Whether the command line holds a command that starts a server.
bool client_process_starts_server(int argc, char **argv);

// Exit reasons and their printed text (up to 255 characters).
enum client_exit_reason {
	CLIENT_EXIT_NONE,
	CLIENT_EXIT_DETACHED,
	CLIENT_EXIT_DETACHED_HUP,
	CLIENT_EXIT_LOST_TTY,
	CLIENT_EXIT_TERMINATED,
	CLIENT_EXIT_LOST_SERVER,
	CLIENT_EXIT_EXITED,
	CLIENT_EXIT_SERVER_EXITED,
	CLIENT_EXIT_MESSAGE,
};
// session and message may be null; null for CLIENT_EXIT_NONE.
const char *client_process_exit_text(
    int reason, const char *session, const char *message, char buf[256]);
