#include "core/process.h"

#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

int process_fd_limit = 0;
std::atomic<int> process_active_clients{0};
int process_signal_pipe[2] = {-1, -1};
int process_terminate_pipe[2] = {-1, -1};

int fd_check(int fd, const char *name)
{
	if (fd < 0) {
		log_errno(name);
		return -1;
	}
	if (process_fd_limit && fd >= process_fd_limit) {
		log_message(LOG_ERR, "%s: FD=%ld out of range (max %d)", name, (long)fd,
		    process_fd_limit);
		close(fd);
		return -1;
	}
	return fd;
}

static int pipe_create(int fds[2], const char *name)
{
	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) {
		log_errno(name);
		fds[0] = fds[1] = -1;
		return 1;
	}
	if (fd_check(fds[0], name) < 0) {
		close(fds[1]);
		fds[0] = fds[1] = -1;
		return 1;
	}
	if (fd_check(fds[1], name) < 0) {
		close(fds[0]);
		fds[0] = fds[1] = -1;
		return 1;
	}
	return 0;
}

int process_pipes_create()
{
	if (process_signal_pipe[0] < 0 && pipe_create(process_signal_pipe, "pipe"))
		return 1;
	if (process_terminate_pipe[0] < 0 && pipe_create(process_terminate_pipe, "pipe"))
		return 1;
	return 0;
}

void process_pipes_close()
{
	for (int *p : {process_signal_pipe, process_terminate_pipe}) {
		for (int i = 0; i < 2; i++) {
			if (p[i] >= 0)
				close(p[i]);
			p[i] = -1;
		}
	}
}

void process_terminate_signal()
{
	if (process_terminate_pipe[1] >= 0) {
		char c = 0;
		ssize_t n = write(process_terminate_pipe[1], &c, 1);
		(void)n;
	}
}
