// The server process: started by a client under the lock file, it listens
// on the socket, admits clients through the access list, runs one event
// loop, reaps children, answers signals and exits once it has nothing left
// to serve.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

struct event_base;
struct proc;
struct client;

extern proc *server_process;
extern int shutting_down;
extern time_t start_time;

// Forks the server. Returns the client's end of the socket pair in the
// client; never returns in the server.
int server_launch(
    proc *client_proc, uint64_t flags, struct event_base *base, int lockfd, const char *lockfile);

// A child stopped or ended (a wait status): panes running it are told.
void server_child_changed(pid_t pid, int status);

// The pane's program has gone: keep it as a dead pane (remain-on-exit) or
// remove it, and its window when it was the last pane.
struct window_pane;
void pane_program_gone(window_pane *wp, bool notify);

// The flags of the client that started the server, and the listening
// socket (-1 without one).
uint64_t server_start_flags();
int server_listen_fd();

// What a server hands to the program it runs in its place: the state
// stream's memfd and the descriptors that stay open across exec.
struct server_handover {
	int state_fd = -1;
	int listen_fd = -1;
	int previous_program_fd = -1; // the predecessor's binary, to give back to
	int confirm_fd = -1; // to the holder, told once the state is taken; -1: none
	int report_fd = -1; // the connection of the client that asked; -1: none
	std::string outcome; // what that client is told: empty when upgraded
};
// Takes over from a predecessor in this process: the state read back, the
// panes' programs read again, the holder and the asking client told; the
// server's loop until it is done. When the state cannot be read, the
// predecessor's program is run again with it.
[[noreturn]] void server_take_over(struct event_base *base, server_handover *h);

// Creates, binds and listens on socket_path; -1 with *cause on failure.
int listen_socket_create(uint64_t flags, std::string *cause);
// Sets the socket file's executable bits from whether any client is attached.
void socket_mode_update();
// The mode a socket file gets: executable bits follow the read bits when
// attached, all cleared otherwise.
mode_t socket_mode_for(mode_t mode, bool attached);
// Re-arms accepting; with a timeout (seconds) waits that long first.
void listen_resume(int timeout);
