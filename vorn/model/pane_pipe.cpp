// A pane's pipe to a shell command.
#include "model/pane_pipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>

#include "base/event_loop.h"
#include "base/log.h"
#include "base/str_printf.h"
#include "model/notify.h"
#include "model/window.h"

// The pane may have been waiting only for its pipe to drain.
static void
pipe_done(window_pane *wp)
{
	// Called both when the pipe's output has fully drained and after a pipe error, and notifies
	// only when pane_can_be_destroyed agrees at that moment.
	if (pane_can_be_destroyed(wp))
		notify_pane_program_gone(wp);
}

static void
pipe_read_callback(bufferevent *bev, void *arg)
{
	window_pane *wp = (window_pane *)arg;
	evbuffer *in = bufferevent_get_input(bev);
	size_t size = evbuffer_get_length(in);
	log_line("%%%u pipe read %zu", wp->id, size);
	// Data read after the program's descriptor is closed (fd -1) is dropped, but the whole input
	// is drained below either way, so nothing is kept or delivered twice.
	if (size != 0 && wp->fd != -1)
		pane_queue_input(wp, evbuffer_pullup(in, -1), size);
	evbuffer_drain(in, size);
}

static void
pipe_write_callback(bufferevent *, void *arg)
{
	window_pane *wp = (window_pane *)arg;
	log_line("%%%u pipe empty", wp->id);
	// Runs when the pipe's output buffer has been written out, so a pane waiting on the pipe may
	// now be finished.
	pipe_done(wp);
}

static void
pipe_error_callback(bufferevent *, short, void *arg)
{
	window_pane *wp = (window_pane *)arg;
	log_line("%%%u pipe error", wp->id);
	// The pipe is closed before pipe_done, so the pane is checked with its pipe already gone.
	pane_pipe_close(wp);
	pipe_done(wp);
}

[[noreturn]] static void
pipe_child(const std::string &command, int end, bool to_command, bool from_command)
{
	// The child inherits the server's handlers and the all-blocked mask set around fork; both go
	// back to defaults before the command runs.
	for (int sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	// /dev/null stands in for each standard stream the command is not meant to use, so it never
	// touches the server's own descriptors.
	int null = open("/dev/null", O_RDWR);
	if (null == -1)
		_exit(1);
	if (dup2(to_command ? end : null, STDIN_FILENO) == -1 ||
	    dup2(from_command ? end : null, STDOUT_FILENO) == -1 || dup2(null, STDERR_FILENO) == -1)
		_exit(1);
	// This closes the original socket end and the /dev/null descriptor too, leaving the command
	// only its three standard streams.
	closefrom(STDERR_FILENO + 1);
	// execl returns only on failure; _exit skips the server's atexit handlers and stdio buffers.
	execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
	_exit(1);
}

int
pane_pipe_open(window_pane *wp, const std::string &command, bool to_command, bool from_command,
    std::string *cause)
{
	int pair[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
		*cause = string_printf("socketpair error: %s", strerror(errno));
		return -1;
	}
	sigset_t all, old;
	sigfillset(&all);
	// Every signal is blocked across fork so no server handler runs in the child before pipe_child
	// resets them; the parent restores its old mask afterwards.
	sigprocmask(SIG_BLOCK, &all, &old);
	pid_t pid = fork();
	if (pid == -1) {
		// errno is saved because sigprocmask and close may change it before it is reported.
		int saved = errno;
		sigprocmask(SIG_SETMASK, &old, nullptr);
		close(pair[0]);
		close(pair[1]);
		*cause = string_printf("fork error: %s", strerror(saved));
		return -1;
	}
	if (pid == 0) {
		close(pair[0]);
		pipe_child(command, pair[1], to_command, from_command);
	}
	sigprocmask(SIG_SETMASK, &old, nullptr);
	close(pair[1]);

	wp->pipe_descriptor = pair[0];
	int flags = fcntl(pair[0], F_GETFL);
	if (flags != -1)
		fcntl(pair[0], F_SETFL, flags | O_NONBLOCK);
	fcntl(pair[0], F_SETFD, FD_CLOEXEC);
	// Only output that arrives from now on goes to the command.
	size_t end = wp->buffer_base;
	if (wp->io_event != nullptr)
		end += evbuffer_get_length(bufferevent_get_input(wp->io_event.get()));
	wp->pipe_consumed = end;
	wp->pipe_output = to_command;
	wp->pipe_event.reset(bufferevent_socket_new(event_loop_base(), pair[0], 0));
	if (wp->pipe_event == nullptr)
		fatal("bufferevent_socket_new failed");
	bufferevent_setcb(
	    wp->pipe_event.get(), pipe_read_callback, pipe_write_callback, pipe_error_callback, wp);
	// Writing is always enabled so the write callback reports a drained pipe; reading is enabled
	// only when the command's output is meant for the program.
	short events = EV_WRITE;
	if (from_command)
		events |= EV_READ;
	bufferevent_enable(wp->pipe_event.get(), events);
	log_line("%%%u pipe to %s (pid %ld)", wp->id, command.c_str(), (long)pid);
	return 0;
}

void
pane_pipe_close(window_pane *wp)
{
	// The bufferevent was made with no options, so freeing it does not close the descriptor; that
	// is closed separately.
	wp->pipe_event.reset();
	if (wp->pipe_descriptor != -1) {
		close(wp->pipe_descriptor);
		wp->pipe_descriptor = -1;
	}
	wp->pipe_output = false;
}

void
pane_pipe_feed(window_pane *wp)
{
	if (wp->pipe_descriptor == -1)
		return;
	size_t size;
	// The mark advances even when output is not sent (a from_command-only pipe), so the pane's
	// unread output is not held back for the pipe.
	const char *data = pane_unread_output(wp, &wp->pipe_consumed, &size);
	if (size == 0)
		return;
	if (wp->pipe_output && wp->pipe_event != nullptr)
		bufferevent_write(wp->pipe_event.get(), data, size);
	pane_consume_output(wp, &wp->pipe_consumed, size);
}
