// Event-loop wrapper, signals and peers.
#include "process/proc.h"

#include "base/log.h"
#include "base/osdep.h"
#include "process/entry.h"

#include <bsd/unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <event2/event.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

static const int proc_signals[] = { SIGINT, SIGHUP, SIGCHLD, SIGCONT, SIGTERM, SIGUSR1, SIGUSR2,
	SIGWINCH };

static void peer_update_event(peer *pr);

const char *
signal_name(int signo)
{
	const char *name = sigabbrev_np(signo);
	return name != nullptr ? name : "unknown";
}

bool
msg_payload_is_string(const peer_message *m)
{
	return m->len != 0 && m->data[m->len - 1] == '\0';
}

proc *
process_begin(struct event_base *base, const char *name)
{
	log_start(name);
	os_setproctitle("%s (%s)", name, socket_path.c_str());

	struct utsname u;
	if (uname(&u) != 0)
		memset(&u, 0, sizeof u);
	log_line("%s started (%ld): version %s, socket %s, protocol %d", name, (long)getpid(),
	    VORN_VERSION, socket_path.c_str(), (int)wire_protocol_version);
	log_line("on %s %s %s", u.sysname, u.release, u.version);
	log_line("using libevent %s (%s); ncurses 6.3", event_get_version(),
	    event_base_get_method(base));

	proc *p = new proc;
	p->name = name;
	p->base = base;
	return p;
}

// A write that fails is left queued for the peer's event to handle, and so
// is a broken peer, whose event closes it once its last messages are out.
void
peer_write_now(peer *pr)
{
	if (framer_queued(&pr->buf) == 0 || (pr->flags & peer_flag_broken))
		return;
	while (framer_queued(&pr->buf) != 0 && framer_write(&pr->buf) > 0)
		;
	if (framer_queued(&pr->buf) == 0)
		peer_update_event(pr);
}

// Messages queued during a pass go out before the loop waits again, rather
// than after a wait that only reports the socket writable: a request and
// its answer then cost one pass of the loop, not two.
static void
process_write_queued(proc *p)
{
	for (auto &owned : p->peers)
		peer_write_now(owned.get());
}

void
process_run_loop(proc *p, proc_loop_cb loopcb)
{
	log_line("%s loop enter", p->name.c_str());
	while (!p->exit) {
		process_write_queued(p);
		event_base_loop(p->base, EVLOOP_ONCE);
		if (loopcb != nullptr && loopcb())
			break;
	}
	log_line("%s loop exit", p->name.c_str());
}

void
process_request_exit(proc *p)
{
	for (auto &pr : p->peers)
		peer_flush(pr.get());
	p->exit = 1;
}

static void
proc_signal_event(int signo, short, void *arg)
{
	proc *p = static_cast<proc *>(arg);
	if (p->signal_cb != nullptr)
		p->signal_cb(signo);
}

void
process_install_signals(proc *p, proc_signal_cb cb)
{
	p->signal_cb = cb;
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	sa.sa_handler = SIG_IGN;
	for (int s : { SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGQUIT })
		sigaction(s, &sa, nullptr);

	p->signal_events.clear();
	for (int s : proc_signals) {
		event_ptr ev(evsignal_new(p->base, s, proc_signal_event, p));
		evsignal_add(ev.get(), nullptr);
		p->signal_events.push_back(std::move(ev));
	}
}

void
process_reset_signals(proc *p, bool defaults)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	sa.sa_handler = SIG_DFL;
	sigaction(SIGPIPE, &sa, nullptr);
	sigaction(SIGTSTP, &sa, nullptr);
	p->signal_events.clear();
	if (defaults) {
		for (int s : { SIGINT, SIGQUIT, SIGHUP, SIGCHLD, SIGCONT, SIGTERM, SIGUSR1, SIGUSR2,
		         SIGWINCH })
			sigaction(s, &sa, nullptr);
	}
}

void
process_toggle_log(proc *p)
{
	log_flip(p->name.c_str());
}

pid_t
process_fork_daemon(proc *p, int *fd)
{
	(void)p;
	int pair[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
		fatal("socketpair failed");
	pid_t pid = fork();
	switch (pid) {
	case -1:
		fatal("fork failed");
	case 0:
		break;
	default:
		close(pair[1]);
		*fd = pair[0];
		return pid;
	}
	close(pair[0]);
	*fd = pair[1];
	if (daemon(1, 0) != 0)
		fatal("daemon failed");
	return 0;
}

// Dispatches "connection gone". Returns with the peer possibly freed.
static void
peer_lost(peer *pr)
{
	pr->dispatch(nullptr, pr->arg);
}

// Reads a readiness event may make before the loop moves on.
static constexpr int peer_reads_per_event = 16;

static void
peer_event(int, short events, void *arg)
{
	peer *pr = static_cast<peer *>(arg);

	// Read until the socket is drained (a client sends its identify
	// messages and command in several writes, split where descriptors go),
	// so that what was sent together is handled in one pass; bounded, so a
	// peer that never stops writing cannot hold up the rest of the loop.
	for (int reads = 0;
	     reads < peer_reads_per_event && !(pr->flags & peer_flag_broken) && (events & EV_READ);
	     reads++) {
		ssize_t n = framer_read(&pr->buf);
		if ((n == -1 && errno != EAGAIN) || n == 0) {
			peer_lost(pr);
			return;
		}
		for (;;) {
			framer_message m;
			int got = framer_take(&pr->buf, &m);
			if (got == -1) {
				peer_lost(pr);
				return;
			}
			if (got == 0)
				break;
			log_line("peer %p message %d", (void *)pr, (int)m.hdr.type);
			if (m.hdr.type != MSG_VERSION && m.hdr.peerid != wire_protocol_version) {
				log_line("peer %p bad version %d", (void *)pr, (int)m.hdr.peerid);
				peer_send_message(pr, MSG_VERSION, -1, nullptr, 0);
				pr->flags |= peer_flag_broken;
				if (m.fd != -1)
					close(m.fd);
				break;
			}
			peer_message pm{ m.hdr, m.data(), m.len(), m.fd };
			bool destroyed = false;
			pr->destroyed = &destroyed;
			pr->dispatch(&pm, pr->arg);
			if (destroyed)
				return;
			pr->destroyed = nullptr;
		}
		if (n == -1)
			break;
	}

	if ((events & EV_WRITE) && framer_queued(&pr->buf) != 0) {
		ssize_t n = framer_write(&pr->buf);
		if (n <= 0 && errno != EAGAIN) {
			peer_lost(pr);
			return;
		}
	}

	if ((pr->flags & peer_flag_broken) && framer_queued(&pr->buf) == 0) {
		peer_lost(pr);
		return;
	}
	peer_update_event(pr);
}

static void
peer_update_event(peer *pr)
{
	event_del(pr->ev.get());
	// A broken peer reads nothing more; watching for input would only spin
	// while its last messages wait to be written.
	short events = (pr->flags & peer_flag_broken) ? 0 : EV_READ;
	if (framer_queued(&pr->buf) != 0)
		events |= EV_WRITE;
	event_assign(pr->ev.get(), pr->parent->base, pr->sock.get(), events, peer_event, pr);
	event_add(pr->ev.get(), nullptr);
}

peer *
peer_create(proc *p, int sock, peer_dispatch_cb dispatch, void *arg)
{
	auto owned = std::make_unique<peer>();
	peer *pr = owned.get();
	pr->parent = p;
	pr->sock.reset(sock);
	framer_init(&pr->buf, sock);
	pr->dispatch = dispatch;
	pr->arg = arg;
	uid_t uid;
	gid_t gid;
	if (getpeereid(sock, &uid, &gid) == 0)
		pr->uid = uid;
	log_line("add peer %p: %d (%p)", (void *)pr, sock, arg);
	pr->ev.reset(event_new(p->base, sock, EV_READ, peer_event, pr));
	p->peers.push_back(std::move(owned));
	peer_update_event(pr);
	return pr;
}

void
peer_destroy(peer *pr)
{
	proc *p = pr->parent;
	log_line("remove peer %p", (void *)pr);
	if (pr->destroyed != nullptr)
		*pr->destroyed = true;
	auto it = std::find_if(p->peers.begin(), p->peers.end(),
	    [pr](const std::unique_ptr<peer> &x) { return x.get() == pr; });
	if (it != p->peers.end())
		p->peers.erase(it); // frees the event, queues and socket
}

int
peer_send_message(peer *pr, uint32_t type, int fd, const void *data, size_t len)
{
	if (pr->flags & peer_flag_broken) {
		if (fd != -1)
			close(fd);
		return -1;
	}
	log_line("sending message %d to peer %p (%zu bytes)", (int)type, (void *)pr, len);
	if (framer_compose(&pr->buf, type, wire_protocol_version, 0xFFFFFFFFu, fd, data, len) != 0)
		return -1;
	peer_update_event(pr);
	return 0;
}

void
peer_read_now(peer *pr)
{
	peer_event(pr->sock.get(), EV_READ, pr);
}

void
peer_mark_broken(peer *pr)
{
	pr->flags |= peer_flag_broken;
}

void
peer_flush(peer *pr)
{
	while (framer_queued(&pr->buf) != 0) {
		ssize_t n = framer_write(&pr->buf);
		if (n > 0)
			continue;
		if (n == -1 && errno == EAGAIN) {
			struct pollfd pfd = { pr->sock.get(), POLLOUT, 0 };
			if (poll(&pfd, 1, -1) == -1 && errno != EINTR)
				break;
			continue;
		}
		break;
	}
}
