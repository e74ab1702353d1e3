// The daemon itself: start-up, inetd and daemon modes, the pid file,
// chroot and privilege drop, binding the services, the main loop over the
// listening sockets and the signal pipe, reload, the housekeeping threads
// and the cleanup that joins every thread. Main thread only.
#pragma once

// Runs the program; returns its exit status.
int daemon_main(int argc, char *argv[]);

// Descriptor bound and clients allowed for an open-files limit L.
struct fd_limits {
	int fd_limit;        // 0 = none
	int clients_allowed; // 0 = none
};
fd_limits daemon_fd_limits(long limit);
