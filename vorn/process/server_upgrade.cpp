// Upgrading the server in place: the state handed over, the trial run of
// the new binary, the hand-over itself and the successor's first steps.
#include "process/server_upgrade.h"

#include "base/event_loop.h"
#include "base/log.h"
#include "base/osdep.h"
#include "base/paths.h"
#include "base/state_codec.h"
#include "base/str_printf.h"
#include "base/unique_fd.h"
#include "commands/cfg.h"
#include "commands/key_bindings.h"
#include "emulation/input_keys.h"
#include "format/status.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/message_log.h"
#include "model/model_state.h"
#include "model/options.h"
#include "model/pane_pipe.h"
#include "model/resize.h"
#include "model/server_access.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "process/msg.h"
#include "process/entry.h"
#include "process/proc.h"
#include "process/server.h"
#include "process/server_client.h"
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Names the descriptors a server hands to the program it runs:
// "try:STATE:REPLY" for a trial, "take:STATE:LISTEN:PREVIOUS:LOG" to take
// over (LOG: the -v level, the log going on in the same file).
static const char handover_variable[] = "VORN_UPGRADE";
// The state format version this build reads, when set (tests of hand-overs
// between builds of different formats).
static const char version_variable[] = "VORN_STATE_VERSION";
// How long a trial may take before the binary counts as refusing (the
// server waits for it).
static constexpr int trial_timeout_ms = 10000;
// How long windows keep their sizes waiting for clients to come back.
static constexpr int hold_seconds = 5;

enum upgrade_tag : uint32_t {
	UPGRADE_SOCKET = 1,
	UPGRADE_START_FLAGS,
	UPGRADE_START_TIME,
	UPGRADE_SERVER_OPTIONS,
	UPGRADE_SESSION_OPTIONS,
	UPGRADE_WINDOW_OPTIONS,
	UPGRADE_ENVIRONMENT,
	UPGRADE_BINDINGS,
	UPGRADE_BUFFERS,
	UPGRADE_MESSAGES,
	UPGRADE_OBJECTS,
	UPGRADE_ACCESS, // ACCESS_*
	UPGRADE_CLIENT, // an attached client asked to come back: CLIENT_*
	UPGRADE_LATEST, // the client a window follows: LATEST_*
	UPGRADE_CONFIG_FILE,
};

enum access_tag : uint32_t {
	ACCESS_UID = 1,
	ACCESS_READ_ONLY,
};

enum client_tag : uint32_t {
	CLIENT_PID = 1,
	CLIENT_ACTIVITY,
	CLIENT_FLAGS, // the flags attach-session -f sets, as text
};

enum latest_tag : uint32_t {
	LATEST_WINDOW = 1,
	LATEST_PID,
};

static std::string program_path;
static uint64_t start_flags;

// The hand-over due at the end of this pass.
static bool pending;
static std::string pending_program;

// In a successor: the clients asked to come back, the client each window
// followed (by process id) and the timer that stops waiting for them.
struct expected_client {
	pid_t pid = -1;
	int64_t activity = 0;
	std::string flags;
};
static std::vector<expected_client> expected_clients;
static std::vector<std::pair<uint32_t, pid_t>> latest_clients;
static event_ptr hold_timer;

void
server_upgrade_note_program()
{
	char exe[4096];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
	if (n > 0)
		program_path.assign(exe, (size_t)n);
}

// The flags a client chose when it attached, which it does not ask for
// again when it comes back.
static std::string
chosen_flags(const client *c)
{
	static const struct {
		uint64_t flag;
		const char *name;
	} names[] = {
		{ client_flag_read_only, "read-only" },
		{ client_flag_ignore_size, "ignore-size" },
		{ client_flag_active_pane, "active-pane" },
	};
	std::string out;
	for (const auto &n : names) {
		if (c->flags & n.flag)
			out += std::string(out.empty() ? "" : ",") + n.name;
	}
	return out;
}

// Attached clients that understand the request to reconnect.
static bool
client_reconnects(const client *c)
{
	return c->session != nullptr && !(c->flags & client_flags_unattached) &&
	    !(c->flags & client_flag_control) && (c->flags & client_flag_reconnects);
}

std::string
server_state_write()
{
	state_writer w;
	state_writer_start(&w, server_state_version);
	state_write_bytes(&w, UPGRADE_SOCKET, socket_path);
	state_write_int(&w, UPGRADE_START_FLAGS, (int64_t)server_start_flags());
	state_write_int(&w, UPGRADE_START_TIME, start_time);
	for (const std::string &path : config_file_list)
		state_write_bytes(&w, UPGRADE_CONFIG_FILE, path);
	options_state_write(&w, UPGRADE_SERVER_OPTIONS, global_server_options);
	options_state_write(&w, UPGRADE_SESSION_OPTIONS, global_session_options);
	options_state_write(&w, UPGRADE_WINDOW_OPTIONS, global_window_options);
	env_state_write(&w, UPGRADE_ENVIRONMENT, global_environment);
	key_bindings_state_write(&w, UPGRADE_BINDINGS);
	buffers_state_write(&w, UPGRADE_BUFFERS);
	message_log_state_write(&w, UPGRADE_MESSAGES);
	model_objects_state_write(&w, UPGRADE_OBJECTS);
	for (const auto &[uid, read_only] : model().access_list) {
		state_write_open(&w, UPGRADE_ACCESS);
		state_write_int(&w, ACCESS_UID, uid);
		state_write_int(&w, ACCESS_READ_ONLY, read_only);
		state_write_close(&w);
	}
	for (const auto &c : model().clients) {
		if (!client_reconnects(c.get()))
			continue;
		state_write_open(&w, UPGRADE_CLIENT);
		state_write_int(&w, CLIENT_PID, c->pid);
		state_write_int(&w, CLIENT_ACTIVITY, state_time_value(c->activity_at));
		state_write_bytes(&w, CLIENT_FLAGS, chosen_flags(c.get()));
		state_write_close(&w);
	}
	for (const auto &[id, win] : model().windows) {
		if (win->latest == nullptr || !client_reconnects(win->latest))
			continue;
		state_write_open(&w, UPGRADE_LATEST);
		state_write_int(&w, LATEST_WINDOW, id);
		state_write_int(&w, LATEST_PID, win->latest->pid);
		state_write_close(&w);
	}
	return state_writer_finish(&w);
}

static bool
access_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	uint32_t uid = UINT32_MAX;
	bool read_only = false;
	state_field g;
	while (state_read_next(&n, &g)) {
		if (g.tag == ACCESS_UID)
			state_get_u32(&n, g, &uid);
		else if (g.tag == ACCESS_READ_ONLY)
			state_get_bool(&n, g, &read_only);
	}
	if (state_reader_ok(&n) && uid != UINT32_MAX)
		model().access_list[(uid_t)uid] = read_only;
	return state_reader_ok(&n);
}

static bool
client_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	expected_client e;
	state_field g;
	while (state_read_next(&n, &g)) {
		if (g.tag == CLIENT_PID)
			state_get_i32(&n, g, &e.pid);
		else if (g.tag == CLIENT_ACTIVITY)
			state_get_int(&n, g, &e.activity);
		else if (g.tag == CLIENT_FLAGS)
			state_get_bytes(&n, g, &e.flags);
	}
	if (state_reader_ok(&n) && e.pid > 0)
		expected_clients.push_back(e);
	return state_reader_ok(&n);
}

static bool
latest_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	uint32_t id = UINT32_MAX;
	int32_t pid = -1;
	state_field g;
	while (state_read_next(&n, &g)) {
		if (g.tag == LATEST_WINDOW)
			state_get_u32(&n, g, &id);
		else if (g.tag == LATEST_PID)
			state_get_i32(&n, g, &pid);
	}
	if (state_reader_ok(&n) && id != UINT32_MAX && pid > 0)
		latest_clients.emplace_back(id, (pid_t)pid);
	return state_reader_ok(&n);
}

bool
server_state_read(std::string_view data, uint32_t version, std::string *cause)
{
	state_reader r;
	if (!state_reader_start(&r, data, version, cause))
		return false;
	bool have_socket = false, have_objects = false;
	model().access_list.clear();
	config_file_list.clear();
	expected_clients.clear();
	latest_clients.clear();
	state_field f;
	while (state_read_next(&r, &f)) {
		switch (f.tag) {
		case UPGRADE_SOCKET:
			have_socket = state_get_bytes(&r, f, &socket_path);
			break;
		case UPGRADE_START_FLAGS: {
			uint64_t v = 0;
			if (state_get_uint(&r, f, &v))
				start_flags = v;
			break;
		}
		case UPGRADE_START_TIME: {
			int64_t v = 0;
			if (state_get_int(&r, f, &v))
				start_time = (time_t)v;
			break;
		}
		case UPGRADE_CONFIG_FILE:
			config_file_list.emplace_back();
			state_get_bytes(&r, f, &config_file_list.back());
			break;
		case UPGRADE_SERVER_OPTIONS:
			options_state_read(&r, f, global_server_options);
			break;
		case UPGRADE_SESSION_OPTIONS:
			options_state_read(&r, f, global_session_options);
			break;
		case UPGRADE_WINDOW_OPTIONS:
			options_state_read(&r, f, global_window_options);
			break;
		case UPGRADE_ENVIRONMENT:
			// The predecessor's environment as it was, variables it
			// removed included.
			env_table_destroy(global_environment);
			global_environment = env_table_create().release();
			env_state_read(&r, f, global_environment);
			break;
		case UPGRADE_BINDINGS:
			key_bindings_state_read(&r, f);
			break;
		case UPGRADE_BUFFERS:
			buffers_state_read(&r, f);
			break;
		case UPGRADE_MESSAGES:
			message_log_state_read(&r, f);
			break;
		case UPGRADE_OBJECTS:
			have_objects = model_objects_state_read(&r, f);
			break;
		case UPGRADE_ACCESS:
			access_read(&r, f);
			break;
		case UPGRADE_CLIENT:
			client_read(&r, f);
			break;
		case UPGRADE_LATEST:
			latest_read(&r, f);
			break;
		}
	}
	if (!state_reader_ok(&r)) {
		if (cause->empty())
			*cause = "damaged state";
		return false;
	}
	if (!have_socket || !have_objects) {
		*cause = "state without the socket or the sessions";
		return false;
	}
	return true;
}

// The version this build reads: its own unless the environment names
// another.
static uint32_t
version_read()
{
	const char *v = getenv(version_variable);
	if (v != nullptr && *v != '\0')
		return (uint32_t)strtoul(v, nullptr, 10);
	return server_state_version;
}

static bool
state_load(int fd, std::string *data, std::string *cause)
{
	struct stat sb;
	if (fstat(fd, &sb) != 0) {
		*cause = string_printf("state not readable (%s)", strerror(errno));
		return false;
	}
	data->resize((size_t)sb.st_size);
	size_t done = 0;
	while (done < data->size()) {
		ssize_t n = pread(fd, data->data() + done, data->size() - done, (off_t)done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			*cause = "state stream is truncated";
			return false;
		}
		done += (size_t)n;
	}
	return true;
}

static bool
variable_is(const char *entry, const char *name)
{
	size_t len = strlen(name);
	return strncmp(entry, name, len) == 0 && entry[len] == '=';
}

// The environment of this process with the hand-over variable set; given
// back to the previous program, without the version this one was told to
// read.
static std::vector<std::string>
handover_environment(const std::string &value, bool give_back = false)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++) {
		if (variable_is(*e, handover_variable) ||
		    (give_back && variable_is(*e, version_variable)))
			continue;
		env.emplace_back(*e);
	}
	env.push_back(std::string(handover_variable) + "=" + value);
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

// Runs binary on the state in a child and reads its answer.
static bool
trial_run(const std::string &binary, int state_fd, std::string *cause)
{
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		*cause = string_printf("cannot start %s (%s)", binary.c_str(), strerror(errno));
		return false;
	}
	unique_fd reply(fds[0]), child_end(fds[1]);
	std::string value = string_printf("try:%d:%d", state_fd, fds[1]);
	std::vector<std::string> env = handover_environment(value);
	std::vector<char *> envp = pointers(env);
	std::vector<std::string> args = { program_name() };
	std::vector<char *> argv = pointers(args);

	pid_t pid = fork();
	if (pid == -1) {
		*cause = string_printf("cannot start %s (%s)", binary.c_str(), strerror(errno));
		return false;
	}
	if (pid == 0) {
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		descriptor_inherited(state_fd, true);
		descriptor_inherited(fds[1], true);
		execve(binary.c_str(), argv.data(), envp.data());
		std::string why =
		    string_printf("refused: cannot run %s (%s)\n", binary.c_str(), strerror(errno));
		(void)!write(fds[1], why.data(), why.size());
		_exit(127);
	}
	child_end.reset();

	std::string answer;
	uint64_t deadline = monotonic_ms() + trial_timeout_ms;
	bool timed_out = false;
	for (;;) {
		uint64_t now = monotonic_ms();
		if (now >= deadline) {
			timed_out = true;
			break;
		}
		struct pollfd pfd = { reply.get(), POLLIN, 0 };
		int rc = poll(&pfd, 1, (int)(deadline - now));
		if (rc < 0 && errno == EINTR)
			continue;
		if (rc <= 0)
			continue;
		char buf[512];
		ssize_t n = read(reply.get(), buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		answer.append(buf, (size_t)n);
	}
	if (timed_out)
		kill(pid, SIGKILL);
	int status = 0;
	while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
		;
	while (!answer.empty() && answer.back() == '\n')
		answer.pop_back();
	log_line("server upgrade: %s answers: %s", binary.c_str(), answer.c_str());
	if (answer == "ready" && !timed_out)
		return true;
	if (answer.rfind("refused: ", 0) == 0)
		*cause = "server upgrade refused: " + answer.substr(9);
	else if (timed_out)
		*cause = "server upgrade refused: " + binary + " did not answer";
	else
		*cause = "server upgrade refused: " + binary + " gave no answer";
	return false;
}

bool
server_upgrade_request(const char *binary, std::string *cause)
{
	if (pending) {
		*cause = "a server upgrade is already due";
		return false;
	}
	std::string path = binary != nullptr && *binary != '\0' ? binary : program_path;
	if (path.empty()) {
		*cause = "the server's program is not known";
		return false;
	}
	if (access(path.c_str(), X_OK) != 0) {
		*cause = string_printf("cannot run %s (%s)", path.c_str(), strerror(errno));
		return false;
	}
	unique_fd fd(state_memfd(server_state_write(), cause));
	if (!fd || !trial_run(path, fd.get(), cause))
		return false;
	pending = true;
	pending_program = path;
	return true;
}

// Before the hand-over: modes, overlays and pipes end, and every client is
// told to go, those that can come back with the session they showed.
static void
handover_prepare()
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
		if (c->flags & (client_flag_dead | client_flag_exit_sent)) {
			// Its exit message may still be queued.
			if (c->connection != nullptr)
				peer_flush(c->connection);
			continue;
		}
		if (client_reconnects(c)) {
			client_request_detach(c, MSG_RECONNECT);
			c->detach_session_name = string_printf("$%u", c->session->id);
		} else if (c->session != nullptr && !(c->flags & client_flags_unattached) &&
		    !(c->flags & client_flag_control))
			client_request_detach(c, MSG_DETACH);
		else if (!(c->flags & client_flag_exit_pending)) {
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

void
server_upgrade_run_pending()
{
	if (!pending)
		return;
	pending = false;
	std::string program = std::move(pending_program);

	// Written before the clients go, so that the clients asked back are
	// listed.
	std::string state = server_state_write();
	handover_prepare();
	std::string cause;
	unique_fd state_fd(state_memfd(state, &cause));
	if (!state_fd) {
		log_line("server upgrade: %s", cause.c_str());
		record_server_message("server upgrade failed: %s", cause.c_str());
		return;
	}
	unique_fd previous(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
	int listen = server_listen_fd();
	std::vector<int> kept = { state_fd.get(), listen, previous.get() };
	for (auto &[id, wp] : model().pane_registry) {
		if (wp->fd != -1)
			kept.push_back(wp->fd);
	}
	for (int fd : kept)
		descriptor_inherited(fd, true);

	std::vector<std::string> env = handover_environment(
	    string_printf("take:%d:%d:%d:%d", state_fd.get(), listen, previous.get(), log_level()));
	std::vector<char *> envp = pointers(env);
	std::vector<std::string> args = { program_name() };
	std::vector<char *> argv = pointers(args);
	sigset_t all, old;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &old);
	status_history_save();
	log_line("server upgrade: running %s", program.c_str());
	execve(program.c_str(), argv.data(), envp.data());

	int error = errno;
	sigprocmask(SIG_SETMASK, &old, nullptr);
	for (int fd : kept)
		descriptor_inherited(fd, false);
	log_line("server upgrade: cannot run %s (%s)", program.c_str(), strerror(error));
	record_server_message(
	    "server upgrade failed: cannot run %s (%s)", program.c_str(), strerror(error));
}

// Windows take their sizes from the clients again, following the clients
// they followed before.
static void
hold_release()
{
	hold_timer.reset();
	expected_clients.clear();
	for (const auto &[id, pid] : latest_clients) {
		window *w = window_by_id(id);
		if (w == nullptr)
			continue;
		for (const auto &c : model().clients) {
			if (c->pid == pid && c->session != nullptr)
				w->latest = c.get();
		}
	}
	latest_clients.clear();
	window_sizes_held = false;
	recalculate_all_sizes();
}

static void
hold_timer_fired(evutil_socket_t, short, void *)
{
	hold_release();
}

void
server_upgrade_check_clients()
{
	if (!window_sizes_held)
		return;
	for (const auto &c : model().clients) {
		if (c->session == nullptr || (c->flags & client_flags_unattached))
			continue;
		for (auto it = expected_clients.begin(); it != expected_clients.end(); ++it) {
			if (it->pid != c->pid)
				continue;
			// Back as it was: its activity and the flags it chose.
			c->activity_at = state_value_time(it->activity);
			if (!it->flags.empty())
				client_apply_flags(c.get(), it->flags.c_str());
			expected_clients.erase(it);
			break;
		}
	}
	if (expected_clients.empty())
		hold_release();
}

bool
server_upgrade_take_state(const server_handover *h, std::string *cause)
{
	std::string data;
	if (!state_load(h->state_fd, &data, cause))
		return false;
	if (!server_state_read(data, version_read(), cause))
		return false;
	for (auto &[id, wp] : model().pane_registry) {
		if (wp->fd != -1 && fcntl(wp->fd, F_GETFD) == -1) {
			*cause = string_printf("pane %%%u: descriptor %d is not open", id, wp->fd);
			return false;
		}
	}
	close(h->state_fd);
	if (h->previous_program_fd != -1)
		close(h->previous_program_fd);
	cfg_loaded = true;
	status_history_load();
	if (!expected_clients.empty()) {
		window_sizes_held = true;
		hold_timer.reset(evtimer_new(event_loop_base(), hold_timer_fired, nullptr));
		struct timeval tv = { hold_seconds, 0 };
		evtimer_add(hold_timer.get(), &tv);
	}
	log_line("server upgrade: took over %zu sessions", model().sessions.size());
	return true;
}

void
server_upgrade_give_back(const server_handover *h, const std::string &cause)
{
	log_line("server upgrade: refused: %s", cause.c_str());
	if (h->previous_program_fd == -1)
		fatal_plain("server upgrade: cannot read the state");
	std::vector<std::string> env = handover_environment(
	    string_printf("take:%d:%d:-1:%d", h->state_fd, h->listen_fd, log_level()), true);
	std::vector<char *> envp = pointers(env);
	std::vector<std::string> args = { program_name() };
	std::vector<char *> argv = pointers(args);
	fexecve(h->previous_program_fd, argv.data(), envp.data());
	fatal("server upgrade: cannot run the previous server again");
}

uint64_t
server_upgrade_start_flags()
{
	return start_flags;
}

void
server_upgrade_start_panes()
{
	for (auto &[id, wp] : model().pane_registry) {
		if (wp->fd == -1)
			continue;
		descriptor_inherited(wp->fd, false);
		pane_start_reading(wp);
	}
}

// A trial: reads the state into this process's own model and answers.
[[noreturn]] static void
trial_answer(int state_fd, int reply_fd)
{
	std::string data, cause;
	bool ok =
	    state_load(state_fd, &data, &cause) && server_state_read(data, version_read(), &cause);
	std::string answer = ok ? "ready\n" : "refused: " + cause + "\n";
	(void)!write(reply_fd, answer.data(), answer.size());
	_exit(ok ? 0 : 1);
}

void
server_upgrade_entry()
{
	const char *value = getenv(handover_variable);
	if (value == nullptr)
		return;
	std::string text = value;
	unsetenv(handover_variable);
	int a = -1, b = -1, c = -1, level = 0;
	if (sscanf(text.c_str(), "try:%d:%d", &a, &b) == 2) {
		// What reading the state needs of a server, without running
		// its loop.
		struct event_base *base = event_base_create();
		if (base != nullptr)
			event_loop_set(base);
		entry_seed_global_options();
		server_services_install();
		input_key_build();
		key_bindings_load_defaults();
		trial_answer(a, b);
	}
	if (sscanf(text.c_str(), "take:%d:%d:%d:%d", &a, &b, &c, &level) >= 3) {
		for (int i = 0; i < level && i < 8; i++)
			log_raise_level();
		server_handover h;
		h.state_fd = a;
		h.listen_fd = b;
		h.previous_program_fd = c;
		struct event_base *base = event_base_create();
		if (base == nullptr)
			fatal_plain("event_base_create failed");
		server_take_over(base, &h);
	}
	fprintf(stderr, "%s: bad %s\n", program_name(), handover_variable);
	exit(1);
}
