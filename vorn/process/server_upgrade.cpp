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

// How long windows keep their sizes waiting for clients to come back.
static constexpr int hold_seconds = 5;

// These are the tags of the top-level records in the state stream, numbered from 1 in this order.
// A successor reads them by number, so inserting or reordering entries changes what it reads.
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

// Nested tags are numbered from 1 within their own record, so they can repeat values from
// upgrade_tag.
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

// The predecessor's executable path. It stays empty if readlink fails.
static std::string program_path;
// Filled only from UPGRADE_START_FLAGS when state is read.
static uint64_t start_flags;

// In a successor: the clients asked to come back, the client each window
// followed (by process id) and the timer that stops waiting for them.
struct expected_client {
	// A pid of -1 means none was read. client_read keeps only entries with a positive pid.
	pid_t pid = -1;
	int64_t activity = 0;
	std::string flags;
};
static std::vector<expected_client> expected_clients;
// Pairs of a window id and the pid of the client it followed.
static std::vector<std::pair<uint32_t, pid_t>> latest_clients;
static event_ptr hold_timer;

void
server_upgrade_note_program()
{
	char exe[4096];
	// readlink does not NUL-terminate the result, so the returned length is used. Failure or an
	// empty result leaves program_path as it was.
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
	// Names are joined with commas in table order. For example, read-only and active-pane give
	// "read-only,active-pane"; no flags give "".
	for (const auto &n : names) {
		if (c->flags & n.flag)
			out += std::string(out.empty() ? "" : ",") + n.name;
	}
	return out;
}

const std::string &
server_upgrade_program()
{
	return program_path;
}

bool
server_upgrade_client_reconnects(const client *c)
{
	// Only clients attached to a session, not control clients, and flagged to reconnect are handed
	// over.
	return c->session != nullptr && !(c->flags & client_flags_unattached) &&
	    !(c->flags & client_flag_control) && (c->flags & client_flag_reconnects);
}

std::string
server_state_write()
{
	state_writer w;
	// Fields are written as tagged records. Repeated items such as config files, access entries,
	// clients and latest links each get their own record under the same tag.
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
		if (!server_upgrade_client_reconnects(c.get()))
			continue;
		state_write_open(&w, UPGRADE_CLIENT);
		state_write_int(&w, CLIENT_PID, c->pid);
		state_write_int(&w, CLIENT_ACTIVITY, state_time_value(c->activity_at));
		state_write_bytes(&w, CLIENT_FLAGS, chosen_flags(c.get()));
		state_write_close(&w);
	}
	// Followed only to a client still listed: the pointer is never
	// taken on trust.
	for (const auto &c : model().clients) {
		if (!server_upgrade_client_reconnects(c.get()))
			continue;
		for (const auto &[id, win] : model().windows) {
			if (win->latest != c.get())
				continue;
			state_write_open(&w, UPGRADE_LATEST);
			// The window is named by id and the client by pid, because pointers mean nothing in
			// the successor process.
			state_write_int(&w, LATEST_WINDOW, id);
			state_write_int(&w, LATEST_PID, c->pid);
			state_write_close(&w);
		}
	}
	return state_writer_finish(&w);
}

static bool
access_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// UINT32_MAX marks a missing uid. Such a record is skipped, while unknown tags inside it are
	// ignored.
	uint32_t uid = UINT32_MAX;
	bool read_only = false;
	state_field g;
	while (state_read_next(&n, &g)) {
		if (g.tag == ACCESS_UID)
			state_get_u32(&n, g, &uid);
		else if (g.tag == ACCESS_READ_ONLY)
			state_get_bool(&n, g, &read_only);
	}
	// A later record for the same uid overwrites an earlier one.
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
	// The lists are cleared first, so reading a second stream does not append to the first.
	model().access_list.clear();
	config_file_list.clear();
	expected_clients.clear();
	latest_clients.clear();
	state_field f;
	while (state_read_next(&r, &f)) {
		// Tags this build does not know fall through the switch and are skipped.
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
	// A broken stream fails even when every required record was seen. A cause already set by a
	// reader is kept.
	if (!state_reader_ok(&r)) {
		if (cause->empty())
			*cause = "damaged state";
		return false;
	}
	// The socket and the objects are the minimum a successor needs. Everything else may be
	// missing.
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
	const char *v = getenv(server_state_version_variable);
	// The variable is parsed as decimal; text that is not a number gives 0.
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
	// The size comes from fstat and the data is read with pread from offset 0, whatever the
	// descriptor's current position. An empty file gives empty data and succeeds.
	data->resize((size_t)sb.st_size);
	size_t done = 0;
	while (done < data->size()) {
		ssize_t n = pread(fd, data->data() + done, data->size() - done, (off_t)done);
		if (n < 0 && errno == EINTR)
			continue;
		// End of file before the expected size, or any error other than EINTR, fails.
		if (n <= 0) {
			*cause = "state stream is truncated";
			return false;
		}
		done += (size_t)n;
	}
	return true;
}

bool
server_upgrade_read_state(int fd, std::string *cause)
{
	std::string data;
	return state_load(fd, &data, cause) && server_state_read(data, version_read(), cause);
}

// Windows take their sizes from the clients again, following the clients
// they followed before.
static void
hold_release()
{
	// Clients still expected are given up on.
	hold_timer.reset();
	expected_clients.clear();
	for (const auto &[id, pid] : latest_clients) {
		window *w = window_by_id(id);
		if (w == nullptr)
			continue;
		// A window follows a client with the saved pid only if it is attached to a session. If
		// several clients match, the last one in the list wins.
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
		// A matching entry is consumed, so each expected client is restored at most once. The
		// break is needed because erase invalidates the iterator.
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
	// Once every expected client is back, sizes are released at once instead of waiting for the
	// timer.
	if (expected_clients.empty())
		hold_release();
}

bool
server_upgrade_take_state(const server_handover *h, std::string *cause)
{
	if (!server_upgrade_read_state(h->state_fd, cause))
		return false;
	for (auto &[id, wp] : model().pane_registry) {
		// F_GETFD fails on a descriptor that is not open. A pane whose inherited descriptor did
		// not survive the hand-over fails the whole take-over.
		if (wp->fd != -1 && fcntl(wp->fd, F_GETFD) == -1) {
			*cause = string_printf("pane %%%u: descriptor %d is not open", id, wp->fd);
			return false;
		}
	}
	// The hand-over descriptors are closed only after the state has been read and checked.
	close(h->state_fd);
	if (h->previous_program_fd != -1)
		close(h->previous_program_fd);
	cfg_loaded = true;
	status_history_load();
	// Sizes are held, and the timer started, only when some client is expected back. The timer
	// caps the wait at hold_seconds.
	if (!expected_clients.empty()) {
		window_sizes_held = true;
		hold_timer.reset(evtimer_new(event_loop_base(), hold_timer_fired, nullptr));
		struct timeval tv = { hold_seconds, 0 };
		evtimer_add(hold_timer.get(), &tv);
	}
	log_line("server upgrade: took over %zu sessions", model().sessions.size());
	return true;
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
		// F_SETFD replaces the descriptor flags with just FD_CLOEXEC, so later child processes do
		// not inherit the pane. Reading then starts.
		fcntl(wp->fd, F_SETFD, FD_CLOEXEC);
		pane_start_reading(wp);
	}
}
