/*
 * Keeps the descriptors a thread waits on as a vector of pollfd entries, at most one per
 * descriptor. pollset_reset empties the set and, if it exists, watches the read end of the signal
 * pipe (main set) or the terminate pipe (any other set). pollset_watch and pollset_unwatch edit
 * the entries. s_poll_wait fills their revents, and the query functions read those results until
 * the next wait.
 */
#include "core/pollset.h"

#include "core/log.h"
#include "core/loop.h"
#include "core/process.h"

#include <cerrno>
#include <pthread.h>

pollset *pollset_create()
{
	pollset *set = new pollset;
	set->entries.reserve(4);
	return set;
}

void pollset_destroy(pollset *set)
{
	delete set;
}

void pollset_reset(pollset *set, bool main)
{
	set->entries.clear();
	set->main = main;
	int fd = main ? process_signal_pipe[0] : process_terminate_pipe[0];
	if (fd >= 0)
		pollset_watch(set, fd, true, false);
}

static pollfd *entry_find(pollset *set, int fd)
{
	for (pollfd &p : set->entries)
		if (p.fd == fd)
			return &p;
	return nullptr;
}

static const pollfd *entry_find(const pollset *set, int fd)
{
	for (const pollfd &p : set->entries)
		if (p.fd == fd)
			return &p;
	return nullptr;
}

void pollset_watch(pollset *set, int fd, bool read, bool write)
{
	pollfd *p = entry_find(set, fd);
	if (!p) {
		// Grows capacity by exactly one, not by the vector's usual doubling. Pointers into entries
		// go stale when it grows, so p is taken only after push_back.
		if (set->entries.size() == set->entries.capacity())
			set->entries.reserve(set->entries.size() + 1);
		set->entries.push_back({fd, 0, 0});
		p = &set->entries.back();
	}
	// Flags only accumulate here: dropping read or write interest takes pollset_unwatch and a new
	// watch.
	if (read)
		p->events |= POLLIN | POLLRDHUP;
	if (write)
		p->events |= POLLOUT;
}

void pollset_unwatch(pollset *set, int fd)
{
	for (auto it = set->entries.begin(); it != set->entries.end(); ++it) {
		if (it->fd == fd) {
			set->entries.erase(it);
			return;
		}
	}
}

static short revents_of(const pollset *set, int fd)
{
	const pollfd *p = entry_find(set, fd);
	// A descriptor not in the set reads as no events, so every query below returns false for it.
	return p ? p->revents : 0;
}

bool pollset_readable(const pollset *set, int fd)
{
	// POLLERR counts as readable (and writable), so the caller's next read or write reports the
	// error.
	return revents_of(set, fd) & (POLLIN | POLLERR);
}

bool pollset_writable(const pollset *set, int fd)
{
	return revents_of(set, fd) & (POLLOUT | POLLERR);
}

bool pollset_hangup(const pollset *set, int fd)
{
	return revents_of(set, fd) & POLLHUP;
}

bool pollset_peer_shut(const pollset *set, int fd)
{
	return revents_of(set, fd) & POLLRDHUP;
}

bool pollset_failed(const pollset *set, int fd)
{
	return revents_of(set, fd) & POLLERR;
}

void pollset_log(const pollset *set, int level)
{
	for (const pollfd &p : set->entries)
		log_message(level, "FD=%ld events=0x%X revents=0x%X", (long)p.fd,
		    (unsigned)(unsigned short)p.events, (unsigned)(unsigned short)p.revents);
}

int s_poll_wait(pollset *set, int seconds, int milliseconds)
{
	// Example: seconds 2 and milliseconds 500 give 2500 ms; any negative seconds waits forever and
	// ignores milliseconds.
	int timeout = seconds < 0 ? -1 : seconds * 1000 + milliseconds;
	int ready;
	do {
		for (pollfd &p : set->entries)
			p.revents = 0;
		// An EINTR retry starts over with the full timeout.
		ready = poll(set->entries.data(), set->entries.size(), timeout);
	} while (ready < 0 && errno == EINTR);
	if (ready > 0 && !set->main && process_terminate_pipe[0] >= 0 &&
	    (revents_of(set, process_terminate_pipe[0]) & (POLLIN | POLLERR))) {
		// A loop's thread is not ended under its coroutines: the wait
		// fails, and the loop ends them itself.
		if (loop_current()) {
			errno = ECANCELED;
			return -1;
		}
		pthread_exit(nullptr);
	}
	return ready;
}

void pollset_nap(int seconds, int milliseconds)
{
	pollset set; // on the stack: freed also when the thread is ended
	pollset_reset(&set, false);
	s_poll_wait(&set, seconds, milliseconds);
}
