// Server-side client records.
#include "process/file_stream.h"
#include "process/server_client.h"

#include "base/log.h"
#include "base/osdep.h"
#include "base/paths.h"
#include "base/str_printf.h"
#include "commands/cfg.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "control/control.h"
#include "format/format_job.h"
#include "format/status.h"
#include "model/environ.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"
#include "process/entry.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server.h"
#include "model/server_ops.h"

#include <algorithm>
#include <cstring>
#include <event2/event.h>
#include <unistd.h>


// Seconds a new connection has to finish identifying before it is closed:
// a real client sends everything at once, and one that never does would
// otherwise hold its descriptor and record for good.
static constexpr time_t client_identify_seconds = 5;

// What a client is told when the server had no descriptor numbers left
// for what it sent.
static const char too_many_files[] = "too many open files";

// True only while the client still has its connection and that connection's framing layer has
// counted descriptors it could not take. After client_lost the connection is null, so this is
// false. The result picks the "too many open files" text over the usual one at MSG_IDENTIFY_END
// and in client_open_terminal.
static bool
client_descriptors_lost(const client *c)
{
	return c->connection != nullptr && c->connection->buf.descriptors_lost != 0;
}

// Armed in client_create for client_identify_seconds. MSG_IDENTIFY_END resets the timer, so this
// fires only for a connection that never finished identifying. client_lost then cancels the
// client's events, this timer included.
static void
identify_timer_fired(evutil_socket_t, short, void *arg)
{
	client *c = static_cast<client *>(arg);
	log_line("client %p did not identify in %lld seconds, dropping client", (void *)c,
	    (long long)client_identify_seconds);
	client_lost(c);
}

// Cancels every timer and event the client owns (status, message and
// prompt, key repeat and clicks, overlay, redraw, identify, control mode,
// terminal). Run when the client is lost and again before its record is
// freed: a queued command may have started one for it in between.
static void
client_drop_events(client *c)
{
	client_input_destroy(c);
	status_teardown(c);
	control_end(c);
	c->tty.reset();
	c->redraw_timer.reset();
	c->identify_timer.reset();
}

// Takes over sock. The record is owned by model().clients, and the pointer returned stays valid
// until client_free_released frees it, which can be passes after client_lost. The uid comes from
// the peer, which holds all bits set when the other end's user is unknown.
client *
client_create(int sock)
{
	descriptor_blocking(sock, false);
	auto owned = std::make_unique<client>();
	client *c = owned.get();
	if (gettimeofday(&c->created_at, nullptr) != 0)
		fatal("gettimeofday failed");
	c->activity_at = c->created_at;
	c->flags = client_flag_focused;
	client_switch_key_table(c, "root");
	// Every message on this connection reaches client_dispatch with c as its argument. The peer is
	// destroyed in client_lost, never here.
	c->connection = peer_create(server_process, sock, client_dispatch, c);
	c->uid = c->connection->uid;
	c->identify_timer.reset(evtimer_new(server_process->base, identify_timer_fired, c));
	struct timeval tv = { client_identify_seconds, 0 };
	evtimer_add(c->identify_timer.get(), &tv);
	// Appended last, so the front of the list is the oldest client still connected;
	// MSG_IDENTIFY_END relies on this to start loading the configuration once.
	model().clients.push_back(std::move(owned));
	log_line("new client %p", (void *)c);
	return c;
}

void
client_lost(client *c)
{
	// Set first: from here on client_dispatch only closes descriptors, and client_check_exit and
	// client_switch_session refuse this client.
	c->flags |= client_flag_dead;
	stream_client_lost(c);
	auto it = std::find_if(model().clients.begin(), model().clients.end(),
	    [c](const std::unique_ptr<client> &x) { return x.get() == c; });
	// A client already lost is no longer in the list, so a second call stops here, after only the
	// flag and the stream call.
	if (it == model().clients.end())
		return;
	// Ownership moves to a local so the record outlives its erasure from the list. At the end it
	// moves again, into clients_released.
	std::unique_ptr<client> owned = std::move(*it);
	model().clients.erase(it);
	// Window sizes follow the clients showing sessions: a command client
	// that never had one leaves them as they are.
	bool had_session = c->session != nullptr || (c->flags & client_flag_attached);
	log_line("lost client %p", (void *)c);
	client_drop_events(c);
	// Any client may be a window's latest (a command client that made
	// it): none keeps pointing at this one.
	for (auto &[id, w] : model().windows) {
		if (w->latest != c)
			continue;
		client *best = nullptr;
		for (auto &o : model().clients) {
			if (o->session == nullptr || o->session->current_winlink == nullptr ||
			    o->session->current_winlink->win != w.get())
				continue;
			if (best == nullptr || timercmp(&o->activity_at, &best->activity_at, >))
				best = o.get();
		}
		w->latest = best;
	}
	if (c->flags & client_flag_attached) {
		log_line("lost attached client %p", (void *)c);
		raise_client_event("client-detached", c);
	}
	c->session = nullptr;
	c->previous_session = nullptr;
	recount_attached();

	// The connection is destroyed and nulled, so later sends are skipped and
	// client_descriptors_lost is false. The descriptors the client sent are closed as well.
	if (c->connection != nullptr)
		peer_destroy(c->connection);
	c->connection = nullptr;
	c->uid = static_cast<uid_t>(-1);
	if (c->output_fd != -1)
		close(c->output_fd);
	c->output_fd = -1;
	if (c->fd != -1)
		close(c->fd);
	c->fd = -1;
	// The record waits in clients_released, and client_free_released frees it only once its
	// references reach zero. Queued commands that still point at it meanwhile find the dead flag.
	model().clients_released.push_back(std::move(owned));
	client_unref(c);

	// Accepting may be waiting one second after hitting the open-files limit; the descriptors just
	// closed let it resume at once.
	listen_resume(0);
	if (had_session)
		recalculate_all_sizes();
	server_check_unattached();
	socket_mode_update();
}

// Runs once each pass of the server loop. A record still referenced is kept for a later pass. A
// freed record has its events dropped a second time, and its format jobs are told it is gone.
void
client_free_released()
{
	std::erase_if(model().clients_released, [](const std::unique_ptr<client> &c) {
		if (c->references > 0)
			return false;
		log_line("free client %p (%d references)", (void *)c.get(), c->references);
		client_drop_events(c.get());
		format_job_client_gone(c.get());
		return true;
	});
}

// Sends exactly one exit message. It needs exit_pending set and neither exit_sent nor dead. The
// server calls it each pass for every exit-pending client, so an early return only waits for a
// later pass.
void
client_check_exit(client *c)
{
	if (!(c->flags & client_flag_exit_pending) ||
	    (c->flags & (client_flag_exit_sent | client_flag_dead)))
		return;
	// The server does not wait for a control client that stopped reading
	// before it goes.
	if (c->exit_kind == exit_kind_shutdown)
		control_discard(c);
	if (client_output_pending(c) || !control_drained(c)) {
		log_line("client %p exit waits for %s", (void *)c,
		    client_output_pending(c) ? "its streams" : "control output");
		return;
	}
	// Set before sending, so every later call returns at the first check.
	c->flags |= client_flag_exit_sent;
	client_terminal_stop(c);
	switch (c->exit_kind) {
	case exit_kind_shutdown:
		peer_send_message(c->connection, MSG_SHUTDOWN, -1, nullptr, 0);
		break;
	case exit_kind_return: {
		std::vector<uint8_t> payload(sizeof(int));
		memcpy(payload.data(), &c->exit_value, sizeof(int));
		if (!c->exit_text.empty()) {
			// The payload is the int, then the text cut to fit, then a NUL, within
			// msg_max_payload. Where int is four bytes, exit value 1 with "access not allowed"
			// makes 4 + 18 + 1 = 23 bytes. With empty text only the int is sent.
			size_t room = msg_max_payload - sizeof(int) - 1;
			size_t n = std::min(c->exit_text.size(), room);
			payload.insert(
			    payload.end(), c->exit_text.begin(), c->exit_text.begin() + n);
			payload.push_back('\0');
		}
		peer_send_message(c->connection, MSG_EXIT, -1, payload.data(), payload.size());
		break;
	}
	case exit_kind_detach:
		// The session name was saved when the detach was asked for, since the session pointer may
		// have been cleared by now; its NUL is included.
		peer_send_message(c->connection, c->detach_message_type, -1,
		    c->detach_session_name.c_str(), c->detach_session_name.size() + 1);
		break;
	}
}

// A malformed message: only this client is dropped, the server and its
// other clients carry on.
static void
client_bad_message(client *c, const char *what)
{
	log_line("client %p: %s, dropping client", (void *)c, what);
	client_lost(c);
}

// Null for an empty payload. Read as a string only for IDENTIFY_STRING rules, whose check
// guarantees a trailing NUL.
static const char *
payload_text(const peer_message *m)
{
	return reinterpret_cast<const char *>(m->data);
}

// The only payload shape each identify message type may have.
enum identify_payload {
	IDENTIFY_INT,
	IDENTIFY_U64,
	IDENTIFY_STRING,
	IDENTIFY_EMPTY
};

struct identify_rule {
	uint32_t type;
	identify_payload payload;
	const char *error; // logged when the payload does not fit
};

// Any type listed here is an identify message for client_dispatch. Once MSG_IDENTIFY_END has set
// the identified flag, every type in this table drops the client.
static const identify_rule identify_rules[] = {
	{ MSG_IDENTIFY_FLAGS, IDENTIFY_INT, "bad MSG_IDENTIFY_FLAGS size" },
	{ MSG_IDENTIFY_TERM, IDENTIFY_STRING, "bad MSG_IDENTIFY_TERM string" },
	{ MSG_IDENTIFY_TTYNAME, IDENTIFY_STRING, "bad MSG_IDENTIFY_TTYNAME string" },
	{ MSG_IDENTIFY_STDIN, IDENTIFY_EMPTY, "bad MSG_IDENTIFY_STDIN size" },
	{ MSG_IDENTIFY_ENVIRON, IDENTIFY_STRING, "bad MSG_IDENTIFY_ENVIRON string" },
	{ MSG_IDENTIFY_END, IDENTIFY_EMPTY, "bad MSG_IDENTIFY_END size" },
	{ MSG_IDENTIFY_CLIENTPID, IDENTIFY_INT, "bad MSG_IDENTIFY_CLIENTPID size" },
	{ MSG_IDENTIFY_CWD, IDENTIFY_STRING, "bad MSG_IDENTIFY_CWD string" },
	{ MSG_IDENTIFY_FEATURES, IDENTIFY_INT, "bad MSG_IDENTIFY_FEATURES size" },
	{ MSG_IDENTIFY_STDOUT, IDENTIFY_EMPTY, "bad MSG_IDENTIFY_STDOUT size" },
	{ MSG_IDENTIFY_LONGFLAGS, IDENTIFY_U64, "bad MSG_IDENTIFY_LONGFLAGS size" },
	{ MSG_IDENTIFY_TERMINFO, IDENTIFY_STRING, "bad MSG_IDENTIFY_TERMINFO string" },
};

// Linear search; null for any type not in the table, which client_dispatch then handles as an
// ordinary message.
static const identify_rule *
identify_rule_find(uint32_t type)
{
	for (const auto &r : identify_rules) {
		if (r.type == type)
			return &r;
	}
	return nullptr;
}

// Sizes are exact: an int payload of any other length fails. A string must be non-empty and end in
// NUL, so a TERM of "\0" passes while an empty TERM payload does not.
static bool
identify_payload_fits(const identify_rule *r, const peer_message *m)
{
	switch (r->payload) {
	case IDENTIFY_INT:
		return m->len == sizeof(int);
	case IDENTIFY_U64:
		return m->len == sizeof(uint64_t);
	case IDENTIFY_STRING:
		return msg_payload_is_string(m);
	case IDENTIFY_EMPTY:
		return m->len == 0;
	}
	return false;
}

// Applies one identify message whose payload has been checked.
static void
client_identify(client *c, const identify_rule *rule, peer_message *m)
{
	if (!identify_payload_fits(rule, m)) {
		client_bad_message(c, rule->error);
		return;
	}
	// Zero unless the rule is IDENTIFY_INT. The LONGFLAGS case copies its own value.
	int ivalue = 0;
	if (rule->payload == IDENTIFY_INT)
		memcpy(&ivalue, m->data, sizeof ivalue);
	const char *text = payload_text(m);
	switch (m->hdr.type) {
	case MSG_IDENTIFY_FLAGS:
		// The int is sign-extended before masking. ivalue 0x80000000 becomes 0xFFFFFFFF80000000,
		// and only bits in client_flags_from_client are kept.
		c->flags |=
		    static_cast<uint64_t>(static_cast<int64_t>(ivalue)) & client_flags_from_client;
		log_line("client %p IDENTIFY_FLAGS %#x", (void *)c, ivalue);
		break;
	case MSG_IDENTIFY_LONGFLAGS: {
		uint64_t lf;
		memcpy(&lf, m->data, sizeof lf);
		// Flags accumulate over repeated messages and are never cleared here; bits outside
		// client_flags_from_client are ignored.
		c->flags |= lf & client_flags_from_client;
		log_line("client %p IDENTIFY_LONGFLAGS %#llx", (void *)c, (unsigned long long)lf);
		break;
	}
	case MSG_IDENTIFY_TERM:
		// A TERM of just the NUL becomes "unknown".
		c->terminal_name = *text == '\0' ? "unknown" : text;
		log_line("client %p IDENTIFY_TERM %s", (void *)c, text);
		break;
	case MSG_IDENTIFY_TERMINFO:
		// One entry per message; the capability lines accumulate in the order received.
		c->terminal_caps.emplace_back(text);
		log_line("client %p IDENTIFY_TERMINFO %s", (void *)c, text);
		break;
	case MSG_IDENTIFY_TTYNAME:
		c->ttyname = text;
		log_line("client %p IDENTIFY_TTYNAME %s", (void *)c, text);
		break;
	case MSG_IDENTIFY_CWD:
		// A directory the server cannot search is replaced by the home directory, or by "/" when
		// that is empty.
		if (access(text, X_OK) == 0)
			c->cwd = text;
		else {
			c->cwd = home_directory();
			if (c->cwd.empty())
				c->cwd.assign(1, '/');
		}
		log_line("client %p IDENTIFY_CWD %s", (void *)c, text);
		break;
	case MSG_IDENTIFY_STDIN:
	case MSG_IDENTIFY_STDOUT: {
		bool in = m->hdr.type == MSG_IDENTIFY_STDIN;
		// Refers to c->fd or c->output_fd. A descriptor from an earlier message of the same type
		// is closed, so a repeat does not leave it open.
		int &slot = in ? c->fd : c->output_fd;
		if (slot != -1)
			close(slot);
		slot = m->fd;
		// Taken from the message so that the close at the end of client_dispatch leaves it alone.
		m->fd = -1;
		log_line(in ? "client %p IDENTIFY_STDIN %d" : "client %p IDENTIFY_STDOUT %d",
		    (void *)c, slot);
		break;
	}
	case MSG_IDENTIFY_ENVIRON:
		// Entries without '=' are dropped but still logged.
		if (strchr(text, '=') != nullptr)
			c->environment.emplace_back(text);
		log_line("client %p IDENTIFY_ENVIRON %s", (void *)c, text);
		break;
	case MSG_IDENTIFY_CLIENTPID:
		c->pid = ivalue;
		log_line("client %p IDENTIFY_CLIENTPID %ld", (void *)c, (long)c->pid);
		break;
	case MSG_IDENTIFY_FEATURES:
		// Features are OR-ed in, so several messages combine.
		c->terminal_features |= ivalue;
		log_line("client %p IDENTIFY_FEATURES %s", (void *)c,
		    entry_features_names(ivalue).c_str());
		break;
	case MSG_IDENTIFY_END:
		c->flags |= client_flag_identified;
		// Identifying is done, so the timer that would drop the client is cancelled.
		c->identify_timer.reset();
		// With no terminal name the pid is used: pid 4242 gives "client-4242".
		if (c->ttyname.empty())
			c->name = string_printf("client-%ld", (long)c->pid);
		else
			c->name = c->ttyname;
		log_line("client %p name is %s", (void *)c, c->name.c_str());
		client_terminal_init(c);
		// A control client's output descriptor stays open for its
		// protocol (client_lost closes it). Without the descriptors it
		// sent (the server had no numbers left) it cannot be served.
		if ((c->flags & client_flag_control) && client_descriptors_lost(c)) {
			c->exit_text = too_many_files;
			c->exit_value = 1;
			c->flags |= client_flag_exit_pending;
		} else if (c->flags & client_flag_control)
			control_begin(c);
		else if (c->output_fd != -1) {
			// Only a control client keeps its output descriptor. Any other client's is closed once
			// identified.
			close(c->output_fd);
			c->output_fd = -1;
		}
		// The configuration starts loading once, from the oldest connected client, and only if
		// that client is not already on its way out.
		if (!(c->flags & client_flag_exit_pending) && !cfg_loaded &&
		    !model().clients.empty() && model().clients.front().get() == c)
			cfg_begin();
		break;
	}
}

// Queued in place of the whole command list when a read-only client sends any command lacking
// ENTRY_READ_ONLY_OK; the command done callback still follows it.
static exec_result
client_read_only_callback(queue_item *item, void *)
{
	cmdq_error(item, "client is read-only");
	return EXEC_ERROR;
}

// The command line has run: a client that never attached leaves with its
// result.
static exec_result
client_command_done(queue_item *item, void *)
{
	// Queued after every command line. An attached client stays, while a command client is marked
	// to leave, and client_check_exit sends its result.
	client *c = queue_item_client(item);
	if (c != nullptr && !(c->flags & client_flag_attached))
		c->flags |= client_flag_exit_pending;
	return EXEC_DONE;
}


void
client_switch_session(client *c, session *s)
{
	session *old = c->session;
	// A lost client whose commands are still running attaches nowhere.
	if (s != nullptr && (c->flags & client_flag_dead))
		return;
	if (s != nullptr) {
		c->flags |= client_flag_focused;
		// The previous session changes only when switching to a different session; re-attaching to
		// the same one keeps the earlier previous_session.
		if (old != nullptr && old != s)
			c->previous_session = old;
		// The old window is updated while c still points at the old session, and the new window
		// after c->session is set.
		if (old != nullptr && old->current_winlink != nullptr)
			window_update_focus(old->current_winlink->win);
		c->session = s;
		// The attached counts are recounted before sizes are recalculated, since sizes follow the
		// clients showing each session.
		recount_attached();
		recalculate_all_sizes();
		if (s->current_winlink != nullptr)
			window_update_focus(s->current_winlink->win);
		session_touch(s, nullptr);
		gettimeofday(&s->attached_at, nullptr);
		if (s->current_winlink != nullptr) {
			winlink_clear_alerts(s->current_winlink);
			window_set_latest(s->current_winlink->win, c);
		}
		raise_client_event("client-session-changed", c);
		status_timer_begin(c);
		redraw_client(c);
	} else {
		c->session = nullptr;
		c->previous_session = nullptr;
		recount_attached();
		recalculate_all_sizes();
		if (old != nullptr && old->current_winlink != nullptr)
			window_update_focus(old->current_winlink->win);
	}
	// Both attaching and detaching can change whether any session is attached, so unattached
	// sessions and the socket's mode are rechecked.
	server_check_unattached();
	socket_mode_update();
}

// Whether the lock command's program can be run: its first word found as a
// path or in PATH. A command using the shell's own syntax is left to it.
static bool
lock_program_exists(const std::string &cmd, std::string *program)
{
	// A blank command gives false with an empty program name.
	size_t start = cmd.find_first_not_of(" \t");
	if (start == std::string::npos)
		return false;
	size_t end = cmd.find_first_of(" \t", start);
	*program = cmd.substr(start, end == std::string::npos ? std::string::npos : end - start);
	// A first word using shell syntax is not looked up; the shell gets to judge it.
	if (program->find_first_of("\"'$`\\;&|<>(){}=*?[~") != std::string::npos)
		return true;
	if (program->find('/') != std::string::npos)
		return access(program->c_str(), X_OK) == 0;
	const char *path = getenv("PATH");
	// Without PATH in the environment, two fixed directories are searched.
	std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
	// The loop runs to the end of the string inclusive, so an empty entry (a leading or trailing
	// colon) means the current directory. "/bin:" tries "/bin/prog" and then "./prog".
	for (size_t at = 0; at <= dirs.size();) {
		size_t colon = dirs.find(':', at);
		if (colon == std::string::npos)
			colon = dirs.size();
		std::string dir = dirs.substr(at, colon - at);
		std::string file = (dir.empty() ? std::string(".") : dir) + "/" + *program;
		if (access(file.c_str(), X_OK) == 0)
			return true;
		at = colon + 1;
	}
	return false;
}

// Control and already-suspended clients, and clients without a session, are never locked.
void
client_request_lock(client *c)
{
	if (c->flags & (client_flag_control | client_flag_suspended))
		return;
	if (c->session == nullptr)
		return;
	const std::string &cmd = options_text(c->session->oo, "lock-command");
	// The command and its NUL must fit in one message; otherwise nothing happens.
	if (cmd.empty() || cmd.size() + 1 > msg_max_payload)
		return;
	std::string program;
	if (!lock_program_exists(cmd, &program)) {
		// Locking would silently do nothing: say why instead.
		status_message_show(c, -1, false, false,
		    string_printf("lock-command not found: %s", program.c_str()).c_str());
		return;
	}
	// The terminal is stopped and the client suspended before MSG_LOCK goes out. Its MSG_LOCK_DONE
	// is handled like MSG_WAKEUP, which restarts the terminal.
	client_terminal_stop(c);
	c->flags |= client_flag_suspended;
	peer_send_message(c->connection, MSG_LOCK, -1, cmd.c_str(), cmd.size() + 1);
	recount_attached();
}

// Returns 0 on success and -1 with *cause otherwise; a control client needs no terminal.
int
client_open_terminal(client *c, std::string *cause)
{
	if (c->flags & client_flag_control)
		return 0;
	if (c->ttyname == "/dev/tty") {
		*cause = string_printf("can't use %s", c->ttyname.c_str());
		return -1;
	}
	// The client's terminal may not be the terminal of any of the server's own descriptors 0 to 2.
	for (int fd = 0; fd <= 2; fd++) {
		const char *own = ttyname(fd);
		if (own != nullptr && !c->ttyname.empty() && c->ttyname == own) {
			*cause = string_printf("can't use %s", c->ttyname.c_str());
			return -1;
		}
	}
	if (!(c->flags & client_flag_has_terminal)) {
		*cause = client_descriptors_lost(c) ? too_many_files : "not a terminal";
		return -1;
	}
	return client_terminal_open(c, cause) ? 0 : -1;
}

// Ignored without a session, or once the client is dead or already leaving. The detach message
// itself goes out later, through client_check_exit.
void
client_request_detach(client *c, uint32_t msgtype)
{
	if (c->session == nullptr || (c->flags & (client_flag_dead | client_flag_exit_pending)))
		return;
	c->flags |= client_flag_exit_pending;
	c->exit_kind = exit_kind_detach;
	c->detach_message_type = msgtype;
	c->detach_session_name = c->session->name;
	recount_attached();
}

void
client_request_suspend(client *c)
{
	// Skipped for clients carrying any of the client_flags_unattached bits. The client's
	// MSG_WAKEUP undoes the suspension.
	if (c->session == nullptr || (c->flags & client_flags_unattached))
		return;
	client_terminal_stop(c);
	c->flags |= client_flag_suspended;
	peer_send_message(c->connection, MSG_SUSPEND, -1, nullptr, 0);
	recount_attached();
}

void
client_request_exec(client *c, const char *cmd)
{
	if (cmd == nullptr || *cmd == '\0')
		return;
	options *oo = c->session != nullptr ? c->session->oo : global_session_options;
	std::string shell = options_text(oo, "default-shell");
	if (!shell_usable(shell.c_str()))
		shell = "/bin/sh";
	// The payload is the command, then the shell, each ending in NUL. "top" with "/bin/sh" gives
	// "top\0/bin/sh\0", 12 bytes. A payload over msg_max_payload is dropped without a word.
	std::string payload = std::string(cmd) + '\0' + shell + '\0';
	if (payload.size() > msg_max_payload)
		return;
	peer_send_message(c->connection, MSG_EXEC, -1, payload.data(), payload.size());
}

void
client_apply_flags(client *c, const char *text)
{
	std::string all = text != nullptr ? text : "";
	size_t at = 0;
	// Items are split on commas, and a leading '!' clears a flag. Running to the end inclusive
	// means empty text still makes one empty item, which matches nothing.
	while (at <= all.size()) {
		size_t comma = all.find(',', at);
		std::string item =
		    all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
		at = comma == std::string::npos ? all.size() + 1 : comma + 1;
		bool clear = !item.empty() && item[0] == '!';
		std::string name = clear ? item.substr(1) : item;
		uint64_t flag = 0;
		bool control = (c->flags & client_flag_control) != 0;
		if (control && name == "pause-after") {
			flag = client_flag_pause_after;
			c->pause_after_ms = 0;
		} else if (control && name.compare(0, 12, "pause-after=") == 0) {
			unsigned seconds;
			char tail;
			if (sscanf(name.c_str() + 12, "%u%c", &seconds, &tail) != 1)
				continue;
			flag = client_flag_pause_after;
			c->pause_after_ms = seconds * 1000;
		} else if (control && name == "no-output")
			flag = client_flag_no_output;
		else if (control && name == "wait-exit")
			flag = client_flag_wait_exit;
		else if (name == "read-only")
			flag = client_flag_read_only;
		else if (name == "ignore-size")
			flag = client_flag_ignore_size;
		else if (name == "active-pane")
			flag = client_flag_active_pane;
		if (flag == 0)
			continue;
		log_line("client %s set flag %s", c->name.c_str(), item.c_str());
		uint64_t before = c->flags;
		if (clear) {
			// Read-only can be set but never cleared here.
			if (flag != client_flag_read_only)
				c->flags &= ~flag;
		} else
			c->flags |= flag;
		// Only an actual change of no-output makes the control layer forget its panes.
		if (flag == client_flag_no_output && c->flags != before)
			control_forget_panes(c);
	}
	// The full flag set is always sent back, even when no item matched.
	peer_send_message(c->connection, MSG_FLAGS, -1, &c->flags, sizeof c->flags);
}

// Sends what is buffered for a stream the client has opened.
static void
client_push_stream(client *c, int stream)
{
	// Nothing goes out until the client has answered MSG_WRITE_OPEN with MSG_WRITE_READY. Each
	// message carries the stream number, then at most room bytes. With pending at 2.5 times room,
	// three messages go: room, room and the last half.
	client::print_stream &ps = c->streams[stream - 1];
	if (!ps.ready || c->connection == nullptr)
		return;
	size_t room = msg_max_payload - sizeof(int);
	// Sent from an offset and dropped once: erasing each piece from the
	// front would move the rest of a large output every time.
	size_t sent = 0;
	std::vector<uint8_t> payload;
	while (sent < ps.pending.size()) {
		size_t n = std::min(room, ps.pending.size() - sent);
		payload.resize(sizeof(int) + n);
		memcpy(payload.data(), &stream, sizeof(int));
		memcpy(payload.data() + sizeof(int), ps.pending.data() + sent, n);
		// The first failed send stops the loop; whatever was not sent stays pending for the next
		// call.
		if (peer_send_message(
		        c->connection, MSG_WRITE, -1, payload.data(), payload.size()) != 0)
			break;
		sent += n;
		log_line("file %d sent %zu, left %zu", stream, n, ps.pending.size() - sent);
	}
	ps.pending.erase(0, sent);
}

static void client_write_stream(client *c, int stream, std::string data);

void
client_print(client *c, int stream, const char *text)
{
	client_print_text(c, stream, text);
}

void
client_print_text(client *c, int stream, std::string text)
{
	// Each printed text gets one newline.
	text += '\n';
	client_write_stream(c, stream, std::move(text));
}

void
client_write_bytes(client *c, int stream, const void *data, size_t size)
{
	client_write_stream(c, stream, std::string(static_cast<const char *>(data), size));
}

// Queues output for stream 1 or 2, opening the stream first if needed.
static void
client_write_stream(client *c, int stream, std::string data)
{
	if (c->flags & client_flag_dead || c->connection == nullptr)
		return;
	// Output to an attached client that is not a control client is dropped.
	if (c->session != nullptr && !(c->flags & client_flag_control))
		return;
	client::print_stream &ps = c->streams[stream - 1];
	// Once the client has reported the stream failed, output for it is discarded.
	if (ps.failed)
		return;
	if (ps.pending.empty())
		ps.pending = std::move(data); // a large capture is not copied again
	else
		ps.pending += data;
	// The first write opens the stream and only buffers the data. The buffer is sent once
	// MSG_WRITE_READY arrives.
	if (!ps.open_sent) {
		int open[3] = { stream, stream, 0 };
		peer_send_message(c->connection, MSG_WRITE_OPEN, -1, open, sizeof open);
		// Out at once: the client answers while the command goes on
		// printing, so the output can follow as soon as it is done.
		peer_write_now(c->connection);
		ps.open_sent = true;
		return;
	}
	client_push_stream(c, stream);
}

static void
client_write_ready(client *c, const peer_message *m)
{
	// The payload is two ints: the stream and a result. Streams other than 1 and 2 belong to the
	// file streams.
	if (m->len != 2 * sizeof(int))
		return client_bad_message(c, "bad MSG_WRITE_READY size");
	int v[2];
	memcpy(v, m->data, sizeof v);
	if (v[0] != 1 && v[0] != 2)
		return stream_on_write_ready(c, m);
	client::print_stream &ps = c->streams[v[0] - 1];
	// A nonzero result empties the buffer and marks the stream failed and ready, so
	// client_output_pending stops holding the client's exit for it.
	if (v[1] != 0) {
		ps.pending.clear();
		ps.failed = true;
		ps.ready = true;
		return;
	}
	ps.ready = true;
	client_push_stream(c, v[0]);
}

bool
client_output_pending(const client *c)
{
	// A stream is pending when it was opened but not yet answered, or still holds data;
	// client_check_exit waits while any is.
	for (const auto &ps : c->streams) {
		if (ps.open_sent && (!ps.ready || !ps.pending.empty()))
			return true;
	}
	return false;
}

static void
client_command(client *c, const peer_message *m)
{
	// Commands arriving after the client was marked to leave are ignored.
	if (c->flags & client_flag_exit_pending)
		return;
	if (m->len < sizeof(int))
		return client_bad_message(c, "bad MSG_COMMAND size");
	int argc;
	memcpy(&argc, m->data, sizeof argc);
	const uint8_t *words = m->data + sizeof(int);
	size_t left = m->len - sizeof(int);
	// The payload is argc followed by packed words, and its last byte must be NUL.
	if (left != 0 && words[left - 1] != '\0')
		return client_bad_message(c, "bad MSG_COMMAND string");

	std::vector<std::string> argv;
	// A failure queues an error item and marks the client to leave.
	if (cmd_unpack_argv(reinterpret_cast<const char *>(words), left, argc, &argv) != 0) {
		cmdq_append(c, queue_item_for_error("command too long"));
		c->flags |= client_flag_exit_pending;
		return;
	}
	std::vector<args_item> values;
	// An empty command line means new-session.
	if (argv.empty())
		values.push_back(args_item_from_string("new-session"));
	for (const auto &w : argv)
		values.push_back(args_item_from_string(w));
	parse_request pr;
	pr.c = c;
	parse_outcome out = parse_commands_words(values, &pr);
	if (out.status != PARSE_OK) {
		cmdq_append(c, queue_item_for_error(out.error.c_str()));
		c->flags |= client_flag_exit_pending;
		return;
	}
	cmd_list *list = out.commands.list;
	if ((c->flags & client_flag_read_only) && !cmd_list_every_flag(list, ENTRY_READ_ONLY_OK))
		cmdq_append(c,
		    queue_item_for_callback(
		        "server_client_read_only", client_read_only_callback, nullptr));
	else
		cmdq_append(c, cmdq_get_command(list, nullptr));
	// Always queued last, whether the commands or the read-only error went before.
	cmdq_append(
	    c, queue_item_for_callback("server_client_command_done", client_command_done, nullptr));
}

void
client_dispatch(peer_message *m, void *arg)
{
	client *c = static_cast<client *>(arg);
	// A lost client's late messages are ignored, and any descriptor they carry is closed.
	if (c->flags & client_flag_dead) {
		if (m != nullptr && m->fd != -1)
			close(m->fd);
		return;
	}
	// A null message means the connection is gone.
	if (m == nullptr) {
		client_lost(c);
		return;
	}

	uint32_t type = m->hdr.type;
	const identify_rule *rule = identify_rule_find(type);
	if (rule != nullptr) {
		if (c->flags & client_flag_identified)
			client_bad_message(c, "out-of-order identify message");
		else
			client_identify(c, rule, m);
	} else {
		switch (type) {
		case MSG_COMMAND:
			client_command(c, m);
			// A control client starts reading after each command message.
			if (c->flags & client_flag_control)
				control_start_reading(c);
			break;
		case MSG_EXITING:
			if (m->len != 0)
				return client_bad_message(c, "bad MSG_EXITING size");
			// The client is leaving: it is detached, its terminal and input descriptor are
			// released, and MSG_EXITED is its last reply.
			c->session = nullptr;
			recount_attached();
			recalculate_all_sizes();
			server_check_unattached();
			socket_mode_update();
			c->tty.reset();
			if (c->fd != -1) {
				close(c->fd);
				c->fd = -1;
			}
			peer_send_message(c->connection, MSG_EXITED, -1, nullptr, 0);
			break;
		case MSG_RESIZE:
			if (m->len != 0)
				return client_bad_message(c, "bad MSG_RESIZE size");
			// A control client has no terminal size to take.
			if (c->flags & client_flag_control)
				break;
			if (c->session != nullptr && c->session->current_winlink != nullptr)
				window_set_latest(c->session->current_winlink->win, c);
			client_terminal_size_changed(c);
			if (c->session != nullptr)
				raise_client_event("client-resized", c);
			break;
		case MSG_SHELL: {
			if (m->len != 0)
				return client_bad_message(c, "bad MSG_SHELL size");
			const char *shell =
			    options_text(global_session_options, "default-shell").c_str();
			if (!shell_usable(shell))
				shell = "/bin/sh";
			peer_send_message(c->connection, MSG_SHELL, -1, shell, strlen(shell) + 1);
			// Marked broken after the reply, so later sends to this client return -1.
			peer_mark_broken(c->connection);
			break;
		}
		case MSG_LOCK_DONE:
		case MSG_WAKEUP:
			if (m->len != 0)
				return client_bad_message(c, "bad MSG_WAKEUP size");
			// Only a suspended client wakes. Its terminal restarts only if it still has its input
			// descriptor and a session.
			if (!(c->flags & client_flag_suspended))
				break;
			c->flags &= ~client_flag_suspended;
			if (c->fd != -1 && c->session != nullptr) {
				if (gettimeofday(&c->activity_at, nullptr) != 0)
					fatal("gettimeofday failed");
				client_terminal_start(c);
				redraw_client(c);
				session_touch(c->session, nullptr);
			}
			recount_attached();
			break;
		case MSG_WRITE_READY:
			client_write_ready(c, m);
			break;
		case MSG_READ_DATA:
			if (m->len < sizeof(int))
				return client_bad_message(c, "bad MSG_READ_DATA size");
			stream_on_read_data(c, m);
			break;
		case MSG_READ_DONE:
			if (m->len != 2 * sizeof(int))
				return client_bad_message(c, "bad MSG_READ_DONE size");
			stream_on_read_done(c, m);
			break;
		default:
			break;
		}
	}
	// Any descriptor that no handler took is closed here.
	if (m->fd != -1) {
		close(m->fd);
		m->fd = -1;
	}
}
