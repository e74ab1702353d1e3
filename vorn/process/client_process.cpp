// The client process.
#include "process/client_process.h"

#include "base/log.h"
#include "base/osdep.h"
#include "base/paths.h"
#include "base/str_printf.h"
#include "commands/arguments.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "model/environ.h"
#include "model/options.h"
#include "process/client_streams.h"
#include "process/entry.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server.h"
#include "terminal/tty_term.h"

#include <bsd/unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

struct client_state {
	proc *process = nullptr;
	peer *server = nullptr;
	uint64_t flags = 0;
	int attached = 0;
	int suspended = 0;
	int exit_flag = 0;
	int exit_reason = CLIENT_EXIT_NONE;
	uint32_t exit_type = 0;
	int exit_value = 0;
	std::string exit_session;
	std::string exit_message;
	std::string exec_command;
	std::string exec_shell;
	struct termios saved_tio {};
	// The terminal of an attached client: its settings before the server
	// took it, the capabilities to undo the server's modes with, and
	// whether the server has handed it back itself.
	bool tty_saved = false;
	bool tty_released = false;
	pid_t tty_owner = 0;
	std::vector<std::string> tty_caps;
	// What the client tells the server first.
	std::string id_term, id_tty, id_cwd;
	int id_features = 0;
	uint32_t first_msg = MSG_COMMAND;
	std::vector<char> first_payload;
	// The flags this client started with; the server's word replaces
	// cs.flags once attached.
	uint64_t own_flags = 0;
	// A server that goes before its first reply (it was exiting as this
	// client connected) is replaced once, when this client may start one.
	bool replied = false;
	bool retry = false;
	bool retried = false;
};

static client_state cs;

// Largest packed command line the client tries to send; lines between
// this and what fits in one message fail to send.
static const size_t client_command_limit = 16380;

const char *
client_process_exit_text(int reason, const char *session, const char *message, char buf[256])
{
	switch (reason) {
	case CLIENT_EXIT_NONE:
		return nullptr;
	case CLIENT_EXIT_DETACHED:
	case CLIENT_EXIT_DETACHED_HUP: {
		const char *what =
		    reason == CLIENT_EXIT_DETACHED ? "detached" : "detached and SIGHUP";
		if (session == nullptr)
			return what;
		snprintf(buf, 256, "%s (from session %s)", what, session);
		return buf;
	}
	case CLIENT_EXIT_LOST_TTY:
		return "lost tty";
	case CLIENT_EXIT_TERMINATED:
		return "terminated";
	case CLIENT_EXIT_LOST_SERVER:
		return "server exited unexpectedly";
	case CLIENT_EXIT_EXITED:
		return "exited";
	case CLIENT_EXIT_SERVER_EXITED:
		return "server exited";
	case CLIENT_EXIT_MESSAGE:
		snprintf(buf, 256, "%s", message != nullptr ? message : "");
		return buf;
	}
	return "unknown reason";
}

static const char *
client_reason_text(char buf[256])
{
	return client_process_exit_text(cs.exit_reason,
	    cs.exit_session.empty() ? nullptr : cs.exit_session.c_str(), cs.exit_message.c_str(),
	    buf);
}

// Connects to the server socket, starting a server under the lock file
// when allowed. Returns the socket or -1 with errno.
static int
client_connect(struct event_base *base, const char *path, uint64_t flags)
{
	struct sockaddr_un sa;
	memset(&sa, 0, sizeof sa);
	sa.sun_family = AF_UNIX;
	if (strlen(path) >= sizeof sa.sun_path) {
		errno = ENAMETOOLONG;
		return -1;
	}
	strcpy(sa.sun_path, path);
	log_line("socket is %s", path);

	int lockfd = -1;
	std::string lockfile;
	bool lock_tried = false;
	for (;;) {
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd == -1)
			return -1;
		log_line("trying connect");
		if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) {
			if (lockfd != -1)
				close(lockfd);
			return fd;
		}
		int saved = errno;
		log_line("connect failed: %s", strerror(saved));
		close(fd);
		if ((saved != ECONNREFUSED && saved != ENOENT) ||
		    (flags & client_flag_never_start_server) ||
		    !(flags & client_flag_may_start_server)) {
			if (lockfd != -1)
				close(lockfd);
			// A missing socket file means no server as much as a refused
			// connection does.
			errno = saved == ENOENT ? ECONNREFUSED : saved;
			return -1;
		}

		if (!lock_tried) {
			lock_tried = true;
			lockfile = string_printf("%s.lock", path);
			log_line("lock file is %s", lockfile.c_str());
			lockfd = open(lockfile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
			if (lockfd == -1)
				log_line("open failed: %s", strerror(errno));
			else if (flock(lockfd, LOCK_EX | LOCK_NB) == 0)
				log_line("flock succeeded");
			else {
				log_line("flock failed: %s", strerror(errno));
				if (errno == EAGAIN) {
					// Another client is starting a server: wait for it.
					while (flock(lockfd, LOCK_EX) == -1 && errno == EINTR)
						;
					close(lockfd);
					lockfd = -1;
					log_line("didn't get lock (%d)", -2);
					lock_tried = false;
					continue;
				}
			}
			if (lockfd == -1) {
				log_line("didn't get lock (%d)", -1);
				lockfile.clear();
			}
			log_line("got lock (%d)", lockfd);
			continue; // another client may have started it meanwhile
		}

		if (lockfd != -1 && unlink(path) != 0 && errno != ENOENT) {
			int e = errno;
			close(lockfd);
			errno = e;
			return -1;
		}
		fd = server_launch(cs.process, flags, base, lockfd, lockfile.c_str());
		if (lockfd != -1)
			close(lockfd);
		if (fd == -1)
			errno = ECONNREFUSED;
		return fd;
	}
}

// Whether a server accepts connections on the socket (none is started).
static bool
client_server_answers(const char *path)
{
	struct sockaddr_un sa;
	memset(&sa, 0, sizeof sa);
	sa.sun_family = AF_UNIX;
	if (strlen(path) >= sizeof sa.sun_path)
		return false;
	strcpy(sa.sun_path, path);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd == -1)
		return false;
	bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0;
	close(fd);
	return ok;
}

[[noreturn]] static void
client_exec(const char *shell, const char *command)
{
	log_line("shell %s, command %s", shell, command);
	const char *slash = strrchr(shell, '/');
	std::string name = slash != nullptr && slash[1] != '\0' ? slash + 1 : shell;
	if (cs.flags & client_flag_login_shell)
		name = "-" + name;
	setenv("SHELL", shell, 1);
	process_reset_signals(cs.process, true);
	descriptor_blocking(STDIN_FILENO, true);
	descriptor_blocking(STDOUT_FILENO, true);
	descriptor_blocking(STDERR_FILENO, true);
	closefrom(STDERR_FILENO + 1);
	execl(shell, name.c_str(), "-c", command, static_cast<char *>(nullptr));
	fatal_exit("execl failed");
}

static void
client_send(uint32_t type, const void *data = nullptr, size_t len = 0)
{
	if (cs.server != nullptr) // gone once the connection is lost
		peer_send_message(cs.server, type, -1, data, len);
}

static void
client_set_tstp(void (*handler)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	sa.sa_handler = handler;
	if (sigaction(SIGTSTP, &sa, nullptr) != 0)
		fatal("sigaction failed");
}

static void
client_signal(int signo)
{
	log_line("%s: %s", "client_signal", signal_name(signo));
	if (signo == SIGCHLD) {
		int status;
		waitpid(WAIT_ANY, &status, WNOHANG);
		return;
	}
	if (!cs.attached) {
		if (signo == SIGTERM || signo == SIGHUP)
			process_request_exit(cs.process);
		return;
	}
	switch (signo) {
	case SIGHUP:
		cs.exit_reason = CLIENT_EXIT_LOST_TTY;
		cs.exit_value = 1;
		client_send(MSG_EXITING);
		break;
	case SIGTERM:
		if (!cs.suspended)
			cs.exit_reason = CLIENT_EXIT_TERMINATED;
		cs.exit_value = 1;
		client_send(MSG_EXITING);
		break;
	case SIGWINCH:
		client_send(MSG_RESIZE);
		break;
	case SIGCONT:
		client_set_tstp(SIG_IGN);
		client_send(MSG_WAKEUP);
		cs.suspended = 0;
		break;
	default:
		break;
	}
}

static void
client_exit_payload(const peer_message *m)
{
	if (m->len == 0)
		return;
	if (m->len < sizeof(int))
		fatal_exit_plain("bad MSG_EXIT size");
	int value;
	memcpy(&value, m->data, sizeof value);
	cs.exit_value = value;
	if (m->len > sizeof(int)) {
		const char *text = reinterpret_cast<const char *>(m->data) + sizeof(int);
		cs.exit_message.assign(text, strnlen(text, m->len - sizeof(int)));
		cs.exit_reason = CLIENT_EXIT_MESSAGE;
	}
}

// Ends the loop once the write streams have nothing left to write.
static void
client_try_exit()
{
	if (client_streams_output_pending())
		return;
	process_request_exit(cs.process);
}

// A write stream has written everything it had.
static void
client_streams_drained()
{
	if (cs.exit_flag)
		client_try_exit();
}

static void
client_set_flags(const peer_message *m)
{
	if (m->len != sizeof(uint64_t))
		fatal_exit_plain("bad MSG_FLAGS string");
	memcpy(&cs.flags, m->data, sizeof cs.flags);
	log_line("new flags are %#llx", (unsigned long long)cs.flags);
}

static void
client_dispatch_wait(const peer_message *m)
{
	switch (m->hdr.type) {
	case MSG_EXIT:
	case MSG_SHUTDOWN:
		client_exit_payload(m);
		cs.exit_flag = 1;
		client_try_exit();
		break;
	case MSG_READY:
		if (m->len != 0)
			fatal_exit_plain("bad MSG_READY size");
		cs.attached = 1;
		client_send(MSG_RESIZE);
		break;
	case MSG_VERSION:
		if (m->len != 0)
			fatal_exit_plain("bad MSG_VERSION size");
		fprintf(stderr, "protocol version mismatch (client %d, server %u)\n",
		    (int)wire_protocol_version, m->hdr.peerid & 0xff);
		cs.exit_value = 1;
		process_request_exit(cs.process);
		break;
	case MSG_FLAGS:
		client_set_flags(m);
		break;
	case MSG_SHELL:
		if (!msg_payload_is_string(m))
			fatal_exit_plain("bad MSG_SHELL string");
		client_exec(reinterpret_cast<const char *>(m->data), startup_shell_command.c_str());
	case MSG_DETACH:
	case MSG_DETACH_HANGUP:
		client_send(MSG_EXITING);
		break;
	case MSG_EXITED:
		process_request_exit(cs.process);
		break;
	case MSG_OLDSTDERR:
	case MSG_OLDSTDIN:
	case MSG_OLDSTDOUT:
		fprintf(stderr, "server version is too old for client\n");
		cs.exit_value = 1; // a failure, not a success
		process_request_exit(cs.process);
		break;
	case MSG_WRITE_OPEN:
		client_stream_write_open(cs.process->base, cs.server, m);
		break;
	case MSG_WRITE:
		client_stream_write(m);
		break;
	case MSG_WRITE_CLOSE:
		client_stream_write_close(m);
		break;
	case MSG_READ_OPEN:
		client_stream_read_open(
		    cs.process->base, cs.server, m, !(cs.flags & client_flag_control));
		break;
	default:
		break;
	}
}

static void client_dispatch(peer_message *m, void *);
static bool client_greet();

// Packs words as the first command; false when they do not fit.
static bool
client_set_command(const std::vector<std::string> &words)
{
	size_t size = 0;
	for (const auto &w : words)
		size += w.size() + 1;
	int argc = static_cast<int>(words.size());
	cs.first_msg = MSG_COMMAND;
	cs.first_payload.resize(sizeof(int) + size);
	memcpy(cs.first_payload.data(), &argc, sizeof(int));
	return size <= client_command_limit &&
	    cmd_pack_argv(words, cs.first_payload.data() + sizeof(int), size) == 0;
}

// The server is being replaced: it has handed the terminal back, and the
// client connects to the same socket again and attaches to the session it
// showed, which the new server draws in full.
static void
client_reconnect(const peer_message *m)
{
	if (!msg_payload_is_string(m))
		fatal_exit_plain("bad MSG_RECONNECT string");
	std::string target = reinterpret_cast<const char *>(m->data);
	peer_destroy(cs.server);
	cs.server = nullptr;
	cs.attached = 0;
	// The listening socket stays open across the hand-over; a server that
	// went meanwhile refuses at once, and is given a moment to come back.
	cs.flags = cs.own_flags;
	uint64_t flags = cs.flags & ~client_flag_may_start_server;
	int fd = -1;
	for (int tries = 0; fd == -1 && tries < 50; tries++) {
		fd = client_connect(cs.process->base, socket_path.c_str(), flags);
		if (fd == -1)
			usleep(100000);
	}
	if (fd == -1 || !client_set_command({ "attach-session", "-t", target })) {
		if (fd != -1)
			close(fd);
		cs.exit_reason = CLIENT_EXIT_LOST_SERVER;
		cs.exit_value = 1;
		process_request_exit(cs.process);
		return;
	}
	descriptor_blocking(fd, false);
	cs.server = peer_create(cs.process, fd, client_dispatch, nullptr);
	if (!client_greet()) {
		cs.exit_reason = CLIENT_EXIT_LOST_SERVER;
		cs.exit_value = 1;
		process_request_exit(cs.process);
	}
}

static void
client_dispatch_attached(const peer_message *m)
{
	switch (m->hdr.type) {
	case MSG_FLAGS:
		client_set_flags(m);
		break;
	case MSG_DETACH:
	case MSG_DETACH_HANGUP:
		if (!msg_payload_is_string(m))
			fatal_exit_plain("bad MSG_DETACH string");
		cs.exit_session = reinterpret_cast<const char *>(m->data);
		cs.exit_type = m->hdr.type;
		cs.exit_reason = m->hdr.type == MSG_DETACH_HANGUP ? CLIENT_EXIT_DETACHED_HUP
		                                                  : CLIENT_EXIT_DETACHED;
		client_send(MSG_EXITING);
		break;
	case MSG_RECONNECT:
		client_reconnect(m);
		break;
	case MSG_EXEC: {
		const char *data = reinterpret_cast<const char *>(m->data);
		size_t first = m->len != 0 ? strnlen(data, m->len) : 0;
		if (m->len == 0 || first >= m->len || !msg_payload_is_string(m) ||
		    first + 1 >= m->len)
			fatal_exit_plain("bad MSG_EXEC string");
		cs.exec_command = data;
		cs.exec_shell = data + first + 1;
		cs.exit_type = MSG_EXEC;
		client_send(MSG_EXITING);
		break;
	}
	case MSG_EXIT:
		client_exit_payload(m);
		if (cs.exit_reason == CLIENT_EXIT_NONE)
			cs.exit_reason = CLIENT_EXIT_EXITED;
		client_send(MSG_EXITING);
		break;
	case MSG_EXITED:
		if (m->len != 0)
			fatal_exit_plain("bad MSG_EXITED size");
		cs.tty_released = true; // the server has left the terminal as it found it
		process_request_exit(cs.process);
		break;
	case MSG_SHUTDOWN:
		if (m->len != 0)
			fatal_exit_plain("bad MSG_SHUTDOWN size");
		client_send(MSG_EXITING);
		cs.exit_reason = CLIENT_EXIT_SERVER_EXITED;
		cs.exit_value = 1;
		break;
	case MSG_SUSPEND: {
		if (m->len != 0)
			fatal_exit_plain("bad MSG_SUSPEND size");
		client_set_tstp(SIG_DFL);
		cs.suspended = 1;
		kill(getpid(), SIGTSTP);
		break;
	}
	case MSG_LOCK:
		if (!msg_payload_is_string(m))
			fatal_exit_plain("bad MSG_LOCK string");
		if (system(reinterpret_cast<const char *>(m->data)) == -1)
			log_line("lock command failed: %s", strerror(errno));
		client_send(MSG_LOCK_DONE);
		break;
	default:
		break;
	}
}

static void
client_dispatch(peer_message *m, void *)
{
	if (m == nullptr) {
		if (!cs.replied && !cs.retried && (cs.flags & client_flag_may_start_server) &&
		    !(cs.flags & client_flag_never_start_server)) {
			log_line("server gone before replying; starting again");
			cs.retry = true;
			process_request_exit(cs.process);
			peer_destroy(cs.server);
			cs.server = nullptr;
			return;
		}
		if (!cs.exit_flag) {
			cs.exit_reason = CLIENT_EXIT_LOST_SERVER;
			cs.exit_value = 1;
		}
		process_request_exit(cs.process);
		// Nothing more can arrive; stop watching the socket.
		client_streams_close();
		peer_destroy(cs.server);
		cs.server = nullptr;
		return;
	}
	cs.replied = true;
	if (m->fd != -1 && !(cs.flags & client_flag_control)) {
		close(m->fd);
		m->fd = -1;
	}
	if (cs.attached)
		client_dispatch_attached(m);
	else
		client_dispatch_wait(m);
}

static void
client_send_int(uint32_t type, int value)
{
	client_send(type, &value, sizeof value);
}

static void
client_send_string(uint32_t type, const std::string &s)
{
	client_send(type, s.c_str(), s.size() + 1);
}

static void
client_identify(const std::string &term, const std::string &ttyname, const std::string &cwd,
    int feature_bits, const std::vector<std::string> &caps)
{
	int lowflags = static_cast<int>(cs.flags & 0xffffffffULL);
	client_send_int(MSG_IDENTIFY_FLAGS, lowflags);
	client_send(MSG_IDENTIFY_LONGFLAGS, &cs.flags, sizeof cs.flags);
	client_send_string(MSG_IDENTIFY_TERM, term);
	client_send_int(MSG_IDENTIFY_FEATURES, feature_bits);
	client_send_string(MSG_IDENTIFY_TTYNAME, ttyname);
	client_send_string(MSG_IDENTIFY_CWD, cwd);
	for (const auto &cap : caps) {
		if (cap.size() + 1 <= msg_max_payload)
			client_send_string(MSG_IDENTIFY_TERMINFO, cap);
	}

	int fd = dup(STDIN_FILENO);
	if (fd == -1)
		fatal("dup failed");
	peer_send_message(cs.server, MSG_IDENTIFY_STDIN, fd, nullptr, 0);
	fd = dup(STDOUT_FILENO);
	if (fd == -1)
		fatal("dup failed");
	peer_send_message(cs.server, MSG_IDENTIFY_STDOUT, fd, nullptr, 0);

	client_send_int(MSG_IDENTIFY_CLIENTPID, static_cast<int>(getpid()));
	for (char **e = environ; *e != nullptr; e++) {
		size_t size = strlen(*e) + 1;
		if (size > msg_max_payload)
			continue;
		client_send(MSG_IDENTIFY_ENVIRON, *e, size);
	}
	client_send(MSG_IDENTIFY_END);
	peer_flush(cs.server);
}

static void
client_restore_tio()
{
	tcsetattr(STDOUT_FILENO, TCSADRAIN, &cs.saved_tio);
}

static std::string_view
client_cap(std::string_view name)
{
	for (const std::string &cap : cs.tty_caps) {
		if (cap.size() > name.size() && cap.compare(0, name.size(), name) == 0 &&
		    cap[name.size()] == '=')
			return std::string_view(cap).substr(name.size() + 1);
	}
	return {};
}

// Hands the terminal back as it was before attaching when the server could
// not do it (gone, a broken connection, a fatal error): the saved settings,
// and the modes the server may have left on turned off.
static void
client_restore_tty()
{
	if (!cs.tty_saved || !cs.attached || getpid() != cs.tty_owner)
		return;
	cs.tty_saved = false;
	if (!cs.tty_released) {
		std::string s(client_cap("sgr0"));
		s += "\033[r"; // the whole screen scrolls again
		s += "\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l\033[?1015l";
		s += "\033[?1004l\033[?2004l";
		// Extended keys off: modifyOtherKeys reset and the keyboard
		// protocol's flags popped (before the alternate screen goes).
		s += "\033[>4m\033[<u";
		s += client_cap("cnorm");
		s += client_cap("rmkx");
		s += client_cap("rmcup");
		descriptor_blocking(STDOUT_FILENO, true);
		for (size_t done = 0; done < s.size();) {
			ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
			if (n <= 0 && errno != EINTR)
				break;
			if (n > 0)
				done += static_cast<size_t>(n);
		}
	}
	tcsetattr(STDIN_FILENO, TCSADRAIN, &cs.saved_tio);
}

static void
client_restore_tty_at_exit()
{
	client_restore_tty();
}

// Connects (or starts a server) and makes the server's peer; the error is
// shown when that fails.
static bool
client_open_server(struct event_base *base)
{
	int fd = client_connect(base, socket_path.c_str(), cs.flags);
	if (fd == -1) {
		if (errno == ECONNREFUSED)
			fprintf(stderr, "no server running on %s\n", socket_path.c_str());
		else
			fprintf(stderr, "error connecting to %s (%s)\n", socket_path.c_str(),
			    strerror(errno));
		return false;
	}
	descriptor_blocking(fd, false);
	cs.server = peer_create(cs.process, fd, client_dispatch, nullptr);
	return true;
}

// Identifies to the server and sends the first message.
static bool
client_greet()
{
	client_identify(cs.id_term, cs.id_tty, cs.id_cwd, cs.id_features, cs.tty_caps);
	if (cs.first_msg != MSG_COMMAND) {
		client_send(MSG_SHELL);
		return true;
	}
	return peer_send_message(cs.server, MSG_COMMAND, -1, cs.first_payload.data(),
	           cs.first_payload.size()) == 0;
}

// Parses the command line as the server will: whether any command asks for
// a server start, or the error (empty when it parses).
static bool
client_parse_line(int argc, char **argv, std::string *error)
{
	std::vector<args_item> values;
	for (int i = 0; i < argc; i++)
		values.push_back(args_item{ ARGS_ITEM_STRING, argv[i], {}, {}, false });
	parse_request pr;
	parse_outcome out = parse_commands_words(values, &pr);
	if (out.status != PARSE_OK) {
		*error = out.error.empty() ? "parse error" : out.error;
		return false;
	}
	return cmd_list_some_flag(out.commands.list, ENTRY_STARTS_SERVER);
}

bool
client_process_starts_server(int argc, char **argv)
{
	std::string error;
	return client_parse_line(argc, argv, &error);
}

int
client_process_run(struct event_base *base, int argc, char **argv, uint64_t flags, int feature_bits)
{
	signal(SIGCHLD, SIG_IGN);

	uint32_t first_msg = MSG_COMMAND;
	if (startup_shell_given) {
		first_msg = MSG_SHELL;
		flags |= client_flag_may_start_server;
	} else if (argc == 0)
		flags |= client_flag_may_start_server;
	std::string parse_error;
	if (first_msg == MSG_COMMAND && argc != 0 && client_parse_line(argc, argv, &parse_error))
		flags |= client_flag_may_start_server;
	// A line that does not parse is reported before connecting; only a name
	// the running server may know as an alias from its configuration is left
	// to it.
	if (!parse_error.empty() &&
	    (parse_error.rfind("unknown command: ", 0) != 0 ||
	        !client_server_answers(socket_path.c_str()))) {
		fprintf(stderr, "%s\n", parse_error.c_str());
		return 1;
	}

	cs.process = process_begin(base, "client");
	process_install_signals(cs.process, client_signal);
	cs.flags = flags | client_flag_reconnects;
	cs.own_flags = cs.flags;
	log_line("flags are %#llx", (unsigned long long)flags);

	if (!client_open_server(base))
		return 1;
	client_streams_on_drained(client_streams_drained);

	std::string cwd = current_directory();
	if (cwd.empty())
		cwd = home_directory();
	if (cwd.empty())
		cwd = "/";
	const char *tn = ttyname(STDIN_FILENO);
	std::string tty = tn != nullptr ? tn : "";
	const char *te = getenv("TERM");
	std::string term = te != nullptr ? te : "";
	std::vector<std::string> caps;
	if (isatty(STDIN_FILENO) && !term.empty()) {
		std::string cause;
		if (!tty_description_read(term.c_str(), STDIN_FILENO, &caps, &cause)) {
			fprintf(stderr, "%s\n", cause.c_str());
			return 1;
		}
	}

	if (isatty(STDIN_FILENO) && !(cs.flags & client_flag_control) &&
	    tcgetattr(STDIN_FILENO, &cs.saved_tio) == 0) {
		cs.tty_saved = true;
		cs.tty_owner = getpid();
		cs.tty_caps = caps;
		atexit(client_restore_tty_at_exit); // exits on a broken peer
		fatal_set_cleanup(client_restore_tty_at_exit); // aborts skip atexit
	}
	if (cs.flags & client_flag_control_raw) {
		if (tcgetattr(STDIN_FILENO, &cs.saved_tio) != 0) {
			fprintf(stderr, "tcgetattr failed: %s\n", strerror(errno));
			return 1;
		}
		struct termios tio = cs.saved_tio;
		cfmakeraw(&tio);
		tio.c_iflag = ICRNL | IXANY;
		tio.c_oflag = OPOST | ONLCR;
		tio.c_cflag = CREAD | CS8 | HUPCL;
		tio.c_cc[VMIN] = 1;
		tio.c_cc[VTIME] = 0;
		cfsetispeed(&tio, cfgetispeed(&cs.saved_tio));
		cfsetospeed(&tio, cfgetospeed(&cs.saved_tio));
		tcsetattr(STDIN_FILENO, TCSANOW, &tio);
	}

	cs.id_term = term;
	cs.id_tty = tty;
	cs.id_cwd = cwd;
	cs.id_features = feature_bits;
	cs.first_msg = first_msg;
	if (first_msg == MSG_COMMAND && !client_set_command({ argv, argv + argc })) {
		fprintf(stderr, "command too long\n");
		return 1;
	}
	cs.tty_caps = caps;
	for (;;) {
		if (!client_greet()) {
			fprintf(stderr, "failed to send command\n");
			return 1;
		}
		process_run_loop(cs.process, nullptr);
		if (!cs.retry)
			break;
		cs.retry = false;
		cs.retried = true;
		cs.process->exit = 0;
		if (!client_open_server(base))
			return 1;
	}
	// A server started from here has its own copies from before the fork.
	options_free_globals();
	env_table_destroy(global_environment);
	global_environment = nullptr;

	if (cs.exit_type == MSG_EXEC) {
		client_restore_tty();
		if (cs.flags & client_flag_control_raw)
			client_restore_tio();
		client_exec(cs.exec_shell.c_str(), cs.exec_command.c_str());
	}

	descriptor_blocking(STDIN_FILENO, true);
	descriptor_blocking(STDOUT_FILENO, true);
	descriptor_blocking(STDERR_FILENO, true);

	client_restore_tty();
	char buf[256];
	const char *reason = client_reason_text(buf);
	if (cs.attached) {
		if (reason != nullptr)
			printf("[%s]\n", reason);
		if (cs.exit_type == MSG_DETACH_HANGUP && getppid() > 1)
			kill(getppid(), SIGHUP);
	} else if (cs.flags & client_flag_control) {
		if (reason != nullptr)
			printf("%%exit %s\n", reason);
		else
			printf("%%exit\n");
		fflush(stdout);
		if (cs.flags & client_flag_wait_exit) {
			setvbuf(stdin, nullptr, _IOLBF, 0);
			char line[64];
			while (fgets(line, sizeof line, stdin) != nullptr) {
				if (strlen(line) <= 1)
					break;
			}
		}
		if (cs.flags & client_flag_control_raw) {
			printf("\033\\");
			fflush(stdout);
			client_restore_tio();
		}
	} else if (reason != nullptr)
		fprintf(stderr, "%s\n", reason);
	return cs.exit_value;
}
