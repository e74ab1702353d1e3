// Operating-system services: process title, the foreground program and
// directory of a pane's terminal (from /proc), the event base (never
// epoll), descriptor helpers and the monotonic clock. Closing descriptors
// from a number up and a socket peer's credentials come from libbsd
// (closefrom, getpeereid).
#pragma once

#include <cstdint>
#include <sys/types.h>

struct event_base;

// Sets the thread name to "<program>: <title>", cut to 15 characters.
void os_setproctitle(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Builds the name os_setproctitle would set (for tests).
void os_proctitle_text(const char *program, const char *title, char out[16]);

// Argument zero of the terminal's foreground process, or null.
char *pane_process_name(int fd);
// Whether process pid runs the program file (symbolic links followed).
bool process_runs_file(pid_t pid, const char *file);
// Working directory of the terminal's foreground process (or session
// leader), in a static buffer; null when unknown.
char *pane_process_cwd(int fd);

// A new event base, created without the epoll back end.
struct event_base *event_base_create();

// Whether at least n (up to 8) descriptor numbers are free below the
// open-files limit; fd is any open descriptor to duplicate.
bool os_descriptor_room(int fd, unsigned n);

// state true clears O_NONBLOCK, false sets it.
void descriptor_blocking(int fd, bool state);
// Milliseconds from the monotonic clock.
uint64_t monotonic_ms();

// The invoked program name (last path component), set once by the entry.
const char *program_name();
void program_name_set(const char *argv0);
