// Handing the server over to another binary: the trial in a child watched
// by the loop, the holder process, the exec in place, giving the state back
// and what a process started for any of them does.
//
// Why a holder: the successor runs in the server's own process so that the
// panes' programs stay its children, and a process that dies takes its
// descriptors with it. Before the exec, the server starts its own binary
// again as a holder that inherits the pane terminals, the listening socket,
// the state and the asking client's connection, and waits on a socket pair
// whose other end the successor inherits. The successor writes "taken" on
// it just before its loop runs; nothing reads a pane before that, so when
// the other end closes without it (the successor crashed, exited, was
// killed, or did not take over in time), the holder takes the same state
// with the old binary and serves: no program is hung up and no byte is
// lost. What it costs: a fork and exec of the old binary per hand-over (it
// holds descriptors only, not the server's memory); after such a failure
// the server runs in the holder's process, so its pid changes and the
// panes' programs are no longer its children (an ended program is seen
// when its terminal closes, without an exit status, and a remain-on-exit
// pane shows no exit message). A successor that merely refuses the state
// still gives it back in the same process. Binaries that do not know the
// holder (they answer the trial with a plain "ready") are handed over
// without one.
#include "process/upgrade_handover.h"

#include "base/event_loop.h"
#include "base/log.h"
#include "base/osdep.h"
#include "base/str_printf.h"
#include "base/unique_fd.h"
#include "commands/cmd_queue.h"
#include "commands/key_bindings.h"
#include "emulation/input_keys.h"
#include "format/status.h"
#include "model/client.h"
#include "model/message_log.h"
#include "model/pane_pipe.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "process/entry.h"
#include "process/framer.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server.h"
#include "process/server_client.h"
#include "process/server_upgrade.h"
#include "process/services.h"
#include "terminal/overlay.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

// Names the descriptors a server hands to the program it runs:
// "try:STATE:REPLY[:hold]" for a trial (with hold, a binary that knows the
// holder answers "ready hold"); "take:STATE:LISTEN:PREVIOUS:LOG[:CONFIRM:
// REPORT]" to take over (LOG: the -v level, the log going on in the same
// file); "hold:STATE:LISTEN:CONFIRM:REPORT:LOG:SERVER" for the holder.
static const char handover_variable[] = "VORN_UPGRADE";
// What the client that asked is told by a server that was given the state
// back.
static const char outcome_variable[] = "VORN_UPGRADE_OUTCOME";
// How long a trial may take before the binary counts as refusing (the loop
// goes on meanwhile).
static constexpr int trial_timeout_ms = 10000;
// How long the holder waits for the successor to take over before it ends
// it and takes over itself, and how long the server waits for the holder
// to start.
static constexpr int takeover_timeout_ms = 30000;
static constexpr int holder_start_timeout_ms = 5000;

// A trial running: the child, its answer so far and the timer that ends it.
struct upgrade_trial {
	std::string program;
	pid_t pid = -1;
	unique_fd pidfd; // -1 when the kernel has none
	unique_fd state;
	unique_fd reply;
	event_ptr reply_event;
	event_ptr timer;
	std::string answer;
};
static std::unique_ptr<upgrade_trial> trial;

// The command waiting for the outcome, and its client (referenced).
static queue_item *asking_item;
static client *asking_client;

// The hand-over due at the end of this pass.
static bool pending;
static std::string pending_program;
static bool pending_holder;

static bool
variable_is(const char *entry, const char *name)
{
	size_t len = strlen(name);
	return strncmp(entry, name, len) == 0 && entry[len] == '=';
}

// The environment of this process with the hand-over variable set; given
// back to the previous program, without the version this one was told to
// read and with what its client is to be told.
static std::vector<std::string>
handover_environment(const std::string &value, const std::string *outcome = nullptr)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++) {
		if (variable_is(*e, handover_variable) || variable_is(*e, outcome_variable) ||
		    (outcome != nullptr && variable_is(*e, server_state_version_variable)))
			continue;
		env.emplace_back(*e);
	}
	env.push_back(std::string(handover_variable) + "=" + value);
	if (outcome != nullptr)
		env.push_back(std::string(outcome_variable) + "=" + *outcome);
	return env;
}

static std::vector<char *>
pointers(std::vector<std::string> &words)
{
	std::vector<char *> out;
	for (auto &w : words)
		out.push_back(w.data());
	out.push_back(nullptr);
	return out;
}

static void
descriptor_inherited(int fd, bool inherited)
{
	if (fd != -1)
		fcntl(fd, F_SETFD, inherited ? 0 : FD_CLOEXEC);
}

static int
state_memfd(const std::string &state, std::string *cause)
{
	int fd = memfd_create("vorn-state", MFD_CLOEXEC);
	if (fd == -1) {
		*cause = string_printf("cannot hand over the state (%s)", strerror(errno));
		return -1;
	}
	size_t done = 0;
	while (done < state.size()) {
		ssize_t n = write(fd, state.data() + done, state.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			*cause = string_printf("cannot hand over the state (%s)", strerror(errno));
			close(fd);
			return -1;
		}
		done += (size_t)n;
	}
	return fd;
}

// The words and environment a program is run with, kept until the exec.
struct exec_words {
	std::vector<std::string> env;
	std::vector<std::string> args;
	std::vector<char *> envp;
	std::vector<char *> argv;
};

static void
exec_words_set(exec_words *w, const std::string &value, const std::string *outcome = nullptr)
{
	w->env = handover_environment(value, outcome);
	w->envp = pointers(w->env);
	w->args = { program_name() };
	w->argv = pointers(w->args);
}

// fork with every signal blocked around it (they stay blocked in the
// child); -1 with *error on failure.
static pid_t
fork_blocked(int *error)
{
	sigset_t all, old;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &old);
	pid_t pid = fork();
	if (pid == 0)
		return 0;
	*error = errno;
	sigprocmask(SIG_SETMASK, &old, nullptr);
	return pid;
}

// In a child between fork and exec: the server's handlers (which write to
// its loop's signal pipe) go, and signals are let in again unless blocked
// is set.
static void
child_signals(bool blocked)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = SIG_DFL;
	sigemptyset(&sa.sa_mask);
	for (int sig = 1; sig < NSIG; sig++) {
		if (sig != SIGPIPE)
			sigaction(sig, &sa, nullptr);
	}
	if (!blocked) {
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
	}
}

// A descriptor naming the process pid (-1 where the kernel has none),
// and SIGKILL sent through one.
static int
open_pidfd(pid_t pid)
{
	return (int)syscall(SYS_pidfd_open, pid, 0);
}

static void
pidfd_kill(int pidfd)
{
	syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// Ends a child started here: through its pidfd, which cannot name another
// process, or by pid while it cannot have been reaped yet.
static void
end_child(int pidfd, pid_t pid, bool by_pid)
{
	if (pidfd != -1)
		pidfd_kill(pidfd);
	else if (by_pid)
		kill(pid, SIGKILL);
}

static bool
send_text(int fd, const char *text)
{
	size_t len = strlen(text);
	ssize_t n;
	do
		n = send(fd, text, len, MSG_NOSIGNAL);
	while (n == -1 && errno == EINTR);
	return n == (ssize_t)len;
}

// The asking command is done: with an error when cause is not empty.
static void
asking_finish(const std::string &cause)
{
	if (asking_item != nullptr) {
		if (!cause.empty())
			cmdq_error(asking_item, "%s", cause.c_str());
		queue_item_resume(asking_item);
	}
	if (asking_client != nullptr)
		client_unref(asking_client);
	asking_item = nullptr;
	asking_client = nullptr;
}

static void
trial_end(bool timed_out)
{
	std::unique_ptr<upgrade_trial> t = std::move(trial);
	// Whatever it does now is not waited for.
	end_child(t->pidfd.get(), t->pid, timed_out);
	std::string answer = t->answer.substr(0, t->answer.find('\n'));
	log_line("server upgrade: %s answers: %s", t->program.c_str(), answer.c_str());
	std::string cause;
	if ((answer == "ready" || answer == "ready hold") && !timed_out) {
		if (!shutting_down) {
			pending = true;
			pending_program = t->program;
			pending_holder = answer == "ready hold";
			return;
		}
		cause = "server upgrade refused: the server is exiting";
	} else if (answer.rfind("refused: ", 0) == 0)
		cause = "server upgrade refused: " + answer.substr(9);
	else if (timed_out)
		cause = "server upgrade refused: " + t->program + " did not answer";
	else
		cause = "server upgrade refused: " + t->program + " gave no answer";
	asking_finish(cause);
}

static void
trial_readable(evutil_socket_t fd, short, void *)
{
	char buf[512];
	ssize_t n = read(fd, buf, sizeof buf);
	if (n < 0 && (errno == EINTR || errno == EAGAIN))
		return;
	if (n > 0) {
		trial->answer.append(buf, (size_t)n);
		// One line is the whole answer.
		if (trial->answer.find('\n') == std::string::npos && trial->answer.size() < 4096)
			return;
	}
	trial_end(false);
}

static void
trial_timed_out(evutil_socket_t, short, void *)
{
	trial_end(true);
}

// Starts binary on the state in a child; its answer is read by the loop.
static bool
trial_start(const std::string &binary, std::string *cause)
{
	auto t = std::make_unique<upgrade_trial>();
	t->program = binary;
	t->state.reset(state_memfd(server_state_write(), cause));
	if (!t->state)
		return false;
	int fds[2];
	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
		*cause = string_printf("cannot start %s (%s)", binary.c_str(), strerror(errno));
		return false;
	}
	t->reply.reset(fds[0]);
	unique_fd child_end(fds[1]);
	// The child's end blocks: its answer is written whole.
	fcntl(fds[1], F_SETFL, 0);
	exec_words w;
	exec_words_set(&w, string_printf("try:%d:%d:hold", t->state.get(), fds[1]));
	int error = 0;
	pid_t pid = fork_blocked(&error);
	if (pid == 0) {
		child_signals(false);
		descriptor_inherited(t->state.get(), true);
		descriptor_inherited(fds[1], true);
		execve(binary.c_str(), w.argv.data(), w.envp.data());
		std::string why =
		    string_printf("refused: cannot run %s (%s)\n", binary.c_str(), strerror(errno));
		(void)!write(fds[1], why.data(), why.size());
		_exit(127);
	}
	if (pid == -1) {
		*cause = string_printf("cannot start %s (%s)", binary.c_str(), strerror(error));
		return false;
	}
	t->pid = pid;
	t->pidfd.reset(open_pidfd(pid));
	child_end.reset();
	t->reply_event.reset(event_new(
	    event_loop_base(), t->reply.get(), EV_READ | EV_PERSIST, trial_readable, nullptr));
	t->timer.reset(evtimer_new(event_loop_base(), trial_timed_out, nullptr));
	event_add(t->reply_event.get(), nullptr);
	struct timeval tv = { trial_timeout_ms / 1000, (trial_timeout_ms % 1000) * 1000 };
	evtimer_add(t->timer.get(), &tv);
	trial = std::move(t);
	return true;
}

bool
upgrade_handover_request(queue_item *item, const char *binary, std::string *cause)
{
	if (pending || trial != nullptr || asking_item != nullptr) {
		*cause = "a server upgrade is already running";
		return false;
	}
	std::string path = binary != nullptr && *binary != '\0' ? binary : server_upgrade_program();
	if (path.empty()) {
		*cause = "the server's program is not known";
		return false;
	}
	if (access(path.c_str(), X_OK) != 0) {
		*cause = string_printf("cannot run %s (%s)", path.c_str(), strerror(errno));
		return false;
	}
	if (!trial_start(path, cause))
		return false;
	asking_item = item;
	asking_client = queue_item_client(item);
	if (asking_client != nullptr)
		client_ref(asking_client);
	return true;
}

// The client told the outcome on its connection by whichever server takes
// over: one that ran the command from its command line and waits for it.
static client *
reporting_client()
{
	client *c = asking_client;
	if (c == nullptr || (c->flags & (client_flag_dead | client_flag_exit_sent)) ||
	    c->connection == nullptr || c->session != nullptr || (c->flags & client_flag_control))
		return nullptr;
	return c;
}

// Before the hand-over: modes, overlays and pipes end, and every client
// except the one that asked is told to go, those that can come back with
// the session they showed.
static void
handover_prepare(client *reporter)
{
	for (auto &[id, wp] : model().pane_registry) {
		pane_pop_all_modes(wp);
		pane_pipe_close(wp);
	}
	std::vector<client *> all;
	for (auto &c : model().clients)
		all.push_back(c.get());
	for (client *c : all) {
		overlay_clear(c);
		if (c == reporter) {
			peer_flush(c->connection);
			continue;
		}
		if (c->flags & (client_flag_dead | client_flag_exit_sent)) {
			// Its exit message may still be queued.
			if (c->connection != nullptr)
				peer_flush(c->connection);
			continue;
		}
		if (server_upgrade_client_reconnects(c)) {
			client_request_detach(c, MSG_RECONNECT);
			c->detach_session_name = string_printf("$%u", c->session->id);
		} else if (c->session != nullptr && !(c->flags & client_flags_unattached) &&
		    !(c->flags & client_flag_control))
			client_request_detach(c, MSG_DETACH);
		else if (c == asking_client && !(c->flags & client_flag_control)) {
			// A successor without a holder cannot tell it the
			// outcome: it has done what it could.
			c->flags |= client_flag_exit_pending;
			c->exit_kind = exit_kind_return;
		} else if (!(c->flags & client_flag_exit_pending)) {
			c->flags |= client_flag_exit_pending;
			c->exit_kind = exit_kind_return;
			c->exit_value = 1;
			c->exit_text = "server upgraded";
		}
		client_check_exit(c);
		if (c->connection != nullptr)
			peer_flush(c->connection);
	}
}

// Starts the holder from this server's binary with the descriptors in held
// (at the same numbers) and the socket pair's other end; true once it says
// it holds them, with *confirm the server's end.
static bool
holder_start(int previous, const std::vector<int> &held, int state, int listen, int report,
    unique_fd *confirm, std::string *cause)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
		*cause = string_printf("cannot start the holder (%s)", strerror(errno));
		return false;
	}
	unique_fd ours(sv[0]), theirs(sv[1]);
	exec_words w;
	exec_words_set(&w,
	    string_printf("hold:%d:%d:%d:%d:%d:%ld", state, listen, sv[1], report, log_level(),
	        (long)getpid()));
	int error = 0;
	pid_t pid = fork_blocked(&error);
	if (pid == 0) {
		// Signals stay blocked while it holds.
		child_signals(true);
		for (int fd : held)
			descriptor_inherited(fd, true);
		descriptor_inherited(sv[1], true);
		fexecve(previous, w.argv.data(), w.envp.data());
		_exit(127);
	}
	if (pid == -1) {
		*cause = string_printf("cannot start the holder (%s)", strerror(error));
		return false;
	}
	unique_fd pidfd(open_pidfd(pid));
	theirs.reset();
	std::string got;
	uint64_t deadline = monotonic_ms() + holder_start_timeout_ms;
	while (got.find('\n') == std::string::npos) {
		uint64_t now = monotonic_ms();
		if (now >= deadline)
			break;
		struct pollfd pfd = { ours.get(), POLLIN, 0 };
		int rc = poll(&pfd, 1, (int)(deadline - now));
		if (rc < 0 && errno == EINTR)
			continue;
		if (rc <= 0)
			continue;
		char buf[64];
		ssize_t n = read(ours.get(), buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		got.append(buf, (size_t)n);
	}
	if (got != "held\n") {
		// Not reaped yet whatever it did: the loop's reaping waits for
		// this pass to end.
		end_child(pidfd.get(), pid, true);
		*cause = "cannot start the holder";
		return false;
	}
	*confirm = std::move(ours);
	return true;
}

static void
handover_failed(const std::string &cause)
{
	log_line("server upgrade: %s", cause.c_str());
	record_server_message("%s", cause.c_str());
	asking_finish(cause);
}

void
upgrade_handover_run_pending()
{
	if (!pending)
		return;
	pending = false;
	std::string program = std::move(pending_program);
	bool holder = pending_holder;

	// Written before the clients go, so that the clients asked back are
	// listed.
	std::string state = server_state_write();
	std::string cause;
	unique_fd state_fd(state_memfd(state, &cause));
	if (!state_fd) {
		handover_failed("server upgrade failed: " + cause);
		return;
	}
	unique_fd previous(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
	int listen = server_listen_fd();
	client *reporter = holder ? reporting_client() : nullptr;
	int report = reporter != nullptr ? reporter->connection->sock.get() : -1;
	std::vector<int> held = { state_fd.get(), listen, report };
	for (auto &[id, wp] : model().pane_registry) {
		if (wp->fd != -1)
			held.push_back(wp->fd);
	}
	unique_fd confirm;
	if (holder) {
		if (!previous) {
			handover_failed(string_printf(
			    "server upgrade failed: cannot open the server's program (%s)",
			    strerror(errno)));
			return;
		}
		if (!holder_start(
		        previous.get(), held, state_fd.get(), listen, report, &confirm, &cause)) {
			handover_failed("server upgrade failed: " + cause);
			return;
		}
	}
	handover_prepare(reporter);

	std::vector<int> kept = held;
	kept.push_back(previous.get());
	kept.push_back(confirm.get());
	for (int fd : kept)
		descriptor_inherited(fd, true);
	std::string value =
	    string_printf("take:%d:%d:%d:%d", state_fd.get(), listen, previous.get(), log_level());
	if (holder)
		value += string_printf(":%d:%d", confirm.get(), report);
	exec_words w;
	exec_words_set(&w, value);
	sigset_t all, old;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &old);
	status_history_save();
	log_line("server upgrade: running %s", program.c_str());
	execve(program.c_str(), w.argv.data(), w.envp.data());

	int error = errno;
	sigprocmask(SIG_SETMASK, &old, nullptr);
	for (int fd : kept)
		descriptor_inherited(fd, false);
	// The holder lets go: this server goes on.
	if (confirm)
		send_text(confirm.get(), "resumed\n");
	handover_failed(string_printf(
	    "server upgrade failed: cannot run %s (%s)", program.c_str(), strerror(error)));
}

// Tells the client that asked how it went, as its last message.
static void
report_outcome(int fd, const std::string &outcome)
{
	framer f;
	framer_init(&f, fd);
	int value = outcome.empty() ? 0 : 1;
	std::vector<uint8_t> payload(sizeof value);
	memcpy(payload.data(), &value, sizeof value);
	if (!outcome.empty()) {
		size_t n = std::min(outcome.size(), msg_max_payload - sizeof value - 1);
		payload.insert(payload.end(), outcome.begin(), outcome.begin() + (ptrdiff_t)n);
		payload.push_back('\0');
	}
	if (framer_compose(&f, MSG_EXIT, wire_protocol_version, 0xFFFFFFFFu, -1, payload.data(),
	        payload.size()) != 0)
		return;
	while (framer_queued(&f) != 0) {
		ssize_t n = framer_write(&f);
		if (n > 0)
			continue;
		if (n == -1 && (errno == EAGAIN || errno == EINTR)) {
			struct pollfd pfd = { fd, POLLOUT, 0 };
			if (poll(&pfd, 1, 1000) > 0 || errno == EINTR)
				continue;
		}
		break;
	}
	framer_clear(&f);
}

void
upgrade_handover_confirm(server_handover *h)
{
	if (h->confirm_fd != -1) {
		send_text(h->confirm_fd, "taken\n");
		close(h->confirm_fd);
		h->confirm_fd = -1;
	}
	if (!h->outcome.empty()) {
		log_line("server upgrade: %s", h->outcome.c_str());
		record_server_message("%s", h->outcome.c_str());
	}
	if (h->report_fd != -1) {
		report_outcome(h->report_fd, h->outcome);
		close(h->report_fd);
		h->report_fd = -1;
	}
}

void
upgrade_handover_give_back(const server_handover *h, const std::string &cause)
{
	log_line("server upgrade: refused: %s", cause.c_str());
	if (h->previous_program_fd != -1) {
		std::string outcome = "server upgrade refused: " + cause;
		std::string value =
		    string_printf("take:%d:%d:-1:%d", h->state_fd, h->listen_fd, log_level());
		if (h->confirm_fd != -1)
			value += string_printf(":%d:%d", h->confirm_fd, h->report_fd);
		exec_words w;
		exec_words_set(&w, value, &outcome);
		descriptor_inherited(h->confirm_fd, true);
		descriptor_inherited(h->report_fd, true);
		fexecve(h->previous_program_fd, w.argv.data(), w.envp.data());
		log_line(
		    "server upgrade: cannot run the previous server again (%s)", strerror(errno));
	}
	// The holder takes the state with the previous program when this
	// process ends.
	if (h->confirm_fd != -1)
		_exit(1);
	if (h->previous_program_fd == -1)
		fatal_plain("server upgrade: cannot read the state");
	fatal("server upgrade: cannot run the previous server again");
}

// A trial: reads the state into this process's own model and answers.
[[noreturn]] static void
trial_answer(int state_fd, int reply_fd, bool holder)
{
	std::string cause;
	bool ok = server_upgrade_read_state(state_fd, &cause);
	std::string answer =
	    ok ? (holder ? "ready hold\n" : "ready\n") : "refused: " + cause + "\n";
	(void)!write(reply_fd, answer.data(), answer.size());
	_exit(ok ? 0 : 1);
}

// Takes the state in this process and serves, logging at level (the
// server's -v count, the log going on in a file of this process's).
[[noreturn]] static void
take_over(server_handover *h, int level, const char *who)
{
	for (int i = 0; i < level && i < 8; i++)
		log_raise_level();
	log_line("server upgrade: %s takes over", who);
	struct event_base *base = event_base_create();
	if (base == nullptr)
		fatal_plain("event_base_create failed");
	server_take_over(base, h);
}

// The holder: keeps what it inherited until the successor says it has
// taken over (or the server that started it goes on), and otherwise takes
// the state itself with this binary and serves.
[[noreturn]] static void
holder_run(int state, int listen, int confirm, int report, int level, pid_t server)
{
	descriptor_inherited(confirm, false);
	// Only a process that is still the parent is ever ended from here.
	unique_fd pidfd(getppid() == server ? open_pidfd(server) : -1);
	if (pidfd && getppid() != server)
		pidfd.reset();
	send_text(confirm, "held\n");
	std::string got;
	uint64_t deadline = monotonic_ms() + takeover_timeout_ms;
	bool timed_out = false;
	for (;;) {
		// Without a pidfd it cannot end the successor safely: it waits.
		int wait = -1;
		if (!timed_out && pidfd) {
			uint64_t now = monotonic_ms();
			wait = now < deadline ? (int)(deadline - now) : 0;
		}
		struct pollfd pfd = { confirm, POLLIN, 0 };
		int rc = poll(&pfd, 1, wait);
		if (rc < 0 && errno == EINTR)
			continue;
		if (rc == 0) {
			// It never took over: it ends, and its end of the socket
			// closes with it.
			timed_out = true;
			pidfd_kill(pidfd.get());
			continue;
		}
		char buf[64];
		ssize_t n = read(confirm, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		got.append(buf, (size_t)n);
		if (!timed_out &&
		    (got.find("taken\n") != std::string::npos ||
		        got.find("resumed\n") != std::string::npos))
			_exit(0);
	}
	close(confirm);
	server_handover h;
	h.state_fd = state;
	h.listen_fd = listen;
	h.report_fd = report;
	h.outcome = timed_out ? string_printf("server upgrade failed: the new server did not take "
	                                      "over within %d seconds",
	                            takeover_timeout_ms / 1000)
	                      : "server upgrade failed: the new server ended before it took over";
	take_over(&h, level, "the holder");
}

void
upgrade_handover_entry()
{
	const char *value = getenv(handover_variable);
	if (value == nullptr)
		return;
	std::string text = value;
	unsetenv(handover_variable);
	const char *outcome = getenv(outcome_variable);
	std::string outcome_text = outcome != nullptr ? outcome : "";
	unsetenv(outcome_variable);
	int a = -1, b = -1, c = -1, level = 0, confirm = -1, report = -1;
	long server = -1;
	char holder[8] = "";
	if (sscanf(text.c_str(), "try:%d:%d:%4s", &a, &b, holder) >= 2) {
		// What reading the state needs of a server, without running
		// its loop.
		struct event_base *base = event_base_create();
		if (base != nullptr)
			event_loop_set(base);
		entry_seed_global_options();
		server_services_install();
		input_key_build();
		key_bindings_load_defaults();
		trial_answer(a, b, strcmp(holder, "hold") == 0);
	}
	if (sscanf(text.c_str(), "hold:%d:%d:%d:%d:%d:%ld", &a, &b, &confirm, &report, &level,
	        &server) == 6)
		holder_run(a, b, confirm, report, level, (pid_t)server);
	if (sscanf(text.c_str(), "take:%d:%d:%d:%d:%d:%d", &a, &b, &c, &level, &confirm, &report) >=
	    3) {
		// Nothing this process starts may hold the holder's socket.
		descriptor_inherited(confirm, false);
		descriptor_inherited(report, false);
		server_handover h;
		h.state_fd = a;
		h.listen_fd = b;
		h.previous_program_fd = c;
		h.confirm_fd = confirm;
		h.report_fd = report;
		h.outcome = outcome_text;
		take_over(&h, level, "a new server");
	}
	fprintf(stderr, "%s: bad %s\n", program_name(), handover_variable);
	exit(1);
}
