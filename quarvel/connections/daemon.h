// The daemon itself: start-up, inetd and daemon modes, the pid file,
// chroot and privilege drop, binding the services, the main loop over the
// listening sockets and the signal pipe, reload, the housekeeping threads
// and the cleanup that joins every thread. Main thread only.
#pragma once

struct conn_record;
struct SERVICE_OPTIONS;

// Runs the program; returns its exit status.
int daemon_main(int argc, char *argv[]);

// Descriptor bound and clients allowed for an open-files limit L.
struct fd_limits {
	int fd_limit;        // 0 = none
	int clients_allowed; // 0 = none
};
fd_limits daemon_fd_limits(long limit);

// On a worker's loop, with conf_lock held shared: accepts one connection of
// S on its listening descriptor FD, checks the limits and makes its record
// into *OUT (null when it was refused). false when there was none to accept
// (or accepting failed); *SUSPEND is set when descriptors ran out.
bool daemon_accept_one(SERVICE_OPTIONS *s, int fd, bool *suspend, conn_record **out);
// Whether the daemon stopped accepting to let connections finish.
bool daemon_draining();
