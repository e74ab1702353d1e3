// Waiting for output from the panes' programs.
//
// The server's event base is made without the epoll back end (the program's
// rule for its loop), so it polls every descriptor it holds on each pass,
// and a server with hundreds of mostly idle panes spent most of every pass
// asking each pseudo-terminal whether it had output. The pane descriptors
// are kept in a kernel readiness set of their own instead (epoll, which
// pseudo-terminals support), and the event base watches only that set's one
// descriptor: a pass costs the same with two panes as with two hundred.
// Measured on the 2-core build machine, one non-blocking pass of a poll
// event base with idle pseudo-terminals: 2 panes 0.32 us, 200 panes 21 us
// when each pane is in the base; 0.23 us for either count through the set.
#pragma once

#include <cstdint>

struct event_base;

// Called for a pane whose descriptor is readable (or hung up).
using pane_watch_ready_fn = void (*)(uint32_t pane_id);

// Starts watching fd for the pane; readiness is reported through ready, from
// an event on base. Returns false when the set could not be made or the
// descriptor could not be added.
bool pane_watch_add(event_base *base, int fd, uint32_t pane_id, pane_watch_ready_fn ready);
// Reading pauses until resumed. Pausing is lazy: the descriptor stays in the
// set until it next reports ready while paused, so the usual pause in a
// read callback and resume at the end of the pass cost no system calls.
void pane_watch_pause(int fd);
void pane_watch_resume(int fd);
// Whether fd is in the watch (reading or paused).
bool pane_watch_knows(int fd);
// Stops watching fd; call before closing it.
void pane_watch_remove(int fd);
// Frees the set and its event (before the event base is freed).
void pane_watch_release();
