// Descriptor sets waited on with poll. A set always starts with the signal
// pipe (main thread) or the terminate pipe (every other thread), so any wait
// outside the main thread ends when the process terminates. Each set belongs
// to one thread.
#pragma once

#include <poll.h>

#include <vector>

struct pollset {
	std::vector<pollfd> entries; // capacity 4 at creation, grows by one
	bool main = false;
};

pollset *pollset_create();
void pollset_destroy(pollset *set);
void pollset_reset(pollset *set, bool main);
void pollset_watch(pollset *set, int fd, bool read, bool write);
void pollset_unwatch(pollset *set, int fd);
bool pollset_readable(const pollset *set, int fd);
bool pollset_writable(const pollset *set, int fd);
bool pollset_hangup(const pollset *set, int fd);
bool pollset_peer_shut(const pollset *set, int fd);
bool pollset_failed(const pollset *set, int fd);
void pollset_log(const pollset *set, int level);
// Waits SECONDS x 1000 + MILLISECONDS (forever when SECONDS < 0); returns
// the number of ready entries, 0 on time-out, -1 on error.
int s_poll_wait(pollset *set, int seconds, int milliseconds);
// Sleeps, but ends the calling thread when the process terminates.
void pollset_nap(int seconds, int milliseconds);
