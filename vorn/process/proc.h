// The per-process event-loop wrapper (proc) with its signal events, and the
// per-connection endpoint (peer) that frames messages, checks the protocol
// version and hands each message to a dispatch callback.
// A proc owns its peers; everything runs on the process's one event loop.
#pragma once

#include "process/framer.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct event_base;
struct proc;

// The received message as given to a dispatch callback; null when the
// connection is gone. The payload belongs to the framing layer; the
// descriptor (fd, -1 when none) belongs to the callback.
struct peer_message {
	msg_header hdr;
	const uint8_t *data; // null when len is 0
	size_t len; // payload length (header len minus 16)
	int fd;
};

using peer_dispatch_cb = void (*)(peer_message *msg, void *arg);

inline constexpr int peer_flag_broken = 0x1;

struct peer {
	proc *parent = nullptr;
	framer buf;
	unique_fd sock;
	event_ptr ev;
	uid_t uid = static_cast<uid_t>(-1); // other end's user, all bits set when unknown
	int flags = 0;
	peer_dispatch_cb dispatch = nullptr;
	void *arg = nullptr;
	bool *destroyed = nullptr; // set while dispatching, so a callback may destroy the peer
};

using proc_signal_cb = void (*)(int signo);
using proc_loop_cb = int (*)();

struct proc {
	std::string name;
	struct event_base *base = nullptr;
	int exit = 0;
	proc_signal_cb signal_cb = nullptr;
	std::vector<event_ptr> signal_events;
	std::vector<std::unique_ptr<peer>> peers; // in order of creation
};

proc *process_begin(struct event_base *base, const char *name);
void process_run_loop(proc *p, proc_loop_cb loopcb);
void process_request_exit(proc *p);
void process_install_signals(proc *p, proc_signal_cb cb);
void process_reset_signals(proc *p, bool defaults);
void process_toggle_log(proc *p);
// Forks a detached child joined by a socket pair; *fd gets this side's end.
// Returns the child's pid in the parent and 0 in the child.
pid_t process_fork_daemon(proc *p, int *fd);

// Takes over sock.
peer *peer_create(proc *p, int sock, peer_dispatch_cb dispatch, void *arg);
void peer_destroy(peer *pr);
// Takes over fd (-1 for none) whatever the result. -1 when broken or too large.
int peer_send_message(peer *pr, uint32_t type, int fd, const void *data, size_t len);
void peer_mark_broken(peer *pr);
// Writes what is queued for the peer as far as the socket takes it now,
// without waiting; the rest stays queued for its write event.
void peer_write_now(peer *pr);
// Handles whatever the peer has already sent, as its read event would; the
// peer may be gone afterwards.
void peer_read_now(peer *pr);
void peer_flush(peer *pr);

// Payload checks shared by both ends.
// A string payload: non-empty and ending in NUL.
bool msg_payload_is_string(const peer_message *m);
// The name of a signal for log lines.
const char *signal_name(int signo);
