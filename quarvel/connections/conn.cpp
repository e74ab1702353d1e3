#include "connections/conn.h"

#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/proxy_inbound.h"
#include "connections/net_socket.h"
#include "connections/transfer.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/pollset.h"
#include "core/process.h"
#include "core/tracked_alloc.h"
#include "tls/tls_conn.h"
#include "tls/tls_session.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <unistd.h>

extern char **environ;

static std::atomic<unsigned long long> next_conn_id{0};

// The two transfer buffers of a connection are a private mapping of their
// own: a page of them that no data has passed through is never made
// resident, and a quiet connection gives its buffer pages back
// (transfer_wait). The rest of the record is small and lives on the heap,
// so that an idle connection does not hold a page for it. Records of ended
// connections are kept for reuse with their buffers, up to RECORD_CACHE, so
// that a new connection rarely maps or unmaps any.
enum { RECORD_CACHE = 64 };
static constexpr size_t BUFFERS_SIZE = 2 * (size_t)CONN_BUFFER_SIZE;
struct record_kept {
	void *record;  // storage for a conn_record
	char *buffers; // BUFFERS_SIZE bytes, zero
};
static std::mutex record_lock;
static record_kept record_cache[RECORD_CACHE];
static int record_cached = 0;

static conn_record *record_new()
{
	record_kept k{};
	{
		std::lock_guard<std::mutex> hold(record_lock);
		if (record_cached > 0)
			k = record_cache[--record_cached];
	}
	if (!k.record) {
		void *p = mmap(nullptr, BUFFERS_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
		    -1, 0);
		k.record = malloc(sizeof(conn_record));
		if (p == MAP_FAILED || !k.record)
			INTERNAL_ERROR("Out of memory");
		k.buffers = (char *)p;
	}
	conn_record *c = new (k.record) conn_record;
	c->sock_buff = k.buffers; // left alone
	c->ssl_buff = k.buffers + CONN_BUFFER_SIZE;
	return c;
}

static void record_free(conn_record *c)
{
	// What passed through the buffers (and what a failed connection left
	// unsent) is wiped: the kept buffers are zero, as new ones are.
	OPENSSL_cleanse(c->sock_buff, (size_t)std::max(c->sock_used, c->sock_fill));
	OPENSSL_cleanse(c->ssl_buff, (size_t)std::max(c->ssl_used, c->ssl_fill));
	record_kept k{c, c->sock_buff};
	c->~conn_record();
	{
		std::lock_guard<std::mutex> hold(record_lock);
		if (record_cached < RECORD_CACHE) {
			record_cache[record_cached++] = k;
			return;
		}
	}
	munmap(k.buffers, BUFFERS_SIZE);
	free(k.record);
}

conn_record *conn_create(SERVICE_OPTIONS *s, int rfd, int wfd)
{
	conn_record *c = record_new();
	c->opt = s;
	c->section_hold.adopt(s);
	c->local_rfd.fd = rfd;
	c->local_wfd.fd = wfd;
	if (rfd >= 0 && rfd == wfd)
		c->local_owned.reset(rfd);
	c->id = next_conn_id++;
	c->seq = s->run->seq.fetch_add(1);
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	c->created_ms = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
	return c;
}

void conn_destroy(conn_record *c)
{
	record_free(c);
	tls_removed_sessions_free(); // the sessions its TLS object let go of
}

// ---------------------------------------------------------------------------
// Local peer and IDENT

static bool peer_of(conn_record *c, conn_fd *side, const char *label, bool store)
{
	SOCKET_ADDRESS addr;
	socklen_t len = sizeof addr;
	memset(&addr, 0, sizeof addr);
	if (getpeername(side->fd, &addr.sa, &len) == 0) {
		side->is_socket = true;
		if (store) {
			c->peer_addr = addr;
			c->peer_addr_len = len;
		}
		if (addr.sa.sa_family != AF_UNIX && sockopt_apply(c->opt, side->fd, SOCKOPT_LOCAL))
			log_message(LOG_WARNING, "Failed to set local socket options");
		return true;
	}
	if (errno == ENOTSOCK) {
		side->is_socket = false;
		return false;
	}
	log_errno(label);
	conn_abort(c, 1);
}

static task<void> ident_check(conn_record *c)
{
	if (c->peer_addr.sa.sa_family == AF_UNIX) {
		log_message(LOG_INFO, "IDENT not supported on Unix sockets");
		co_return;
	}
	int port = 113;
	if (servent *se = getservbyname("auth", "tcp"))
		port = ntohs((uint16_t)se->s_port);
	else
		log_message(LOG_WARNING, "Unknown service 'auth': using default 113");
	SOCKET_ADDRESS addr = c->peer_addr;
	unsigned peer_port;
	if (addr.sa.sa_family == AF_INET6) {
		peer_port = ntohs(addr.in6.sin6_port);
		addr.in6.sin6_port = htons((uint16_t)port);
	} else {
		peer_port = ntohs(addr.in.sin_port);
		addr.in.sin_port = htons((uint16_t)port);
	}
	c->fd.reset(s_socket(addr.sa.sa_family, SOCK_STREAM, 0, 1, "socket (auth_user)"));
	if (c->fd < 0)
		conn_abort(c, 1);
	if (co_await s_connect(c, &addr, addr_len(&addr), c->opt->timeout_connect))
		conn_abort(c, 1);
	log_message(LOG_DEBUG, "IDENT server connected");
	unsigned local_port = 0;
	if (!c->opt->local_addr.addr.empty()) {
		const SOCKET_ADDRESS &a = c->opt->local_addr.addr.front();
		local_port = ntohs(a.sa.sa_family == AF_INET6 ? a.in6.sin6_port : a.in.sin_port);
	}
	co_await fd_printf(c, c->fd, "%u , %u", peer_port, local_port);
	std::string line = co_await fd_getline(c, c->fd);
	c->fd.reset();
	size_t first = line.find(':');
	size_t second = first == std::string::npos ? first : line.find(':', first + 1);
	if (second == std::string::npos) {
		log_message(LOG_ERR, "Malformed IDENT response");
		conn_abort(c, 1);
	}
	if (line.substr(first + 1, second - first - 1) != " USERID ") {
		log_message(LOG_ERR, "Incorrect IDENT response type");
		conn_abort(c, 1);
	}
	size_t third = line.find(':', second + 1);
	if (third == std::string::npos) {
		log_message(LOG_ERR, "Malformed IDENT response");
		conn_abort(c, 1);
	}
	std::string user = line.substr(third + 1);
	user.erase(0, user.find_first_not_of(' '));
	if (user != c->opt->username) {
		log_message(LOG_WARNING, "Connection from %s REFUSED by IDENT (user \"%s\")",
		    c->accepted_address.c_str(), user.c_str());
		conn_abort(c, 1);
	}
	log_message(LOG_INFO, "IDENT authentication passed");
}

static task<void> local_identify(conn_record *c)
{
	bool rd = peer_of(c, &c->local_rfd, "getpeerbyname (local_rfd)", true);
	bool wr = rd;
	if (c->local_wfd.fd != c->local_rfd.fd)
		wr = peer_of(c, &c->local_wfd, "getpeerbyname (local_wfd)", !rd);
	else
		c->local_wfd.is_socket = c->local_rfd.is_socket;
	if (!rd && !wr) {
		if (c->opt->flags & SF_TRANSPARENT_SRC) {
			log_message(LOG_ERR, "Transparent source needs a socket");
			conn_abort(c, 1);
		}
		log_message(LOG_NOTICE, "Service [%s] accepted connection", c->opt->servname.c_str());
		co_return;
	}
	if (!c->opt->proxy_trusted.empty())
		co_await proxy_inbound_read(c);
	c->accepted_address = addr_text(&c->peer_addr, c->peer_addr_len);
	{
		std::lock_guard<std::mutex> hold(conn_list_lock);
		c->listed_peer = c->accepted_address;
	}
	if (!c->opt->username.empty())
		co_await ident_check(c);
	log_message(LOG_NOTICE, "Service [%s] accepted connection from %s", c->opt->servname.c_str(),
	    c->accepted_address.c_str());
}

// ---------------------------------------------------------------------------
// TLS handshake

// The TLS layer makes the TLS object and runs the handshake; the connection
// takes the section SNI switched to (its settings apply from here on, also
// to the closing line) and ends when the handshake failed.
static task<void> ssl_start(conn_record *c)
{
	bool ok = co_await tls_conn_start(c->ssl, c->opt, c->ssl_rfd, c->ssl_wfd, c->connect_index,
	    c->handshake_deadline_ms);
	c->handshake_deadline_ms = 0;
	if (!ok && c->ssl && tls_conn_silent(c->ssl.get()))
		metrics_conn_empty(c);
	else
		metrics_handshake_count(c, tls_conn_result(c->ssl.get(), ok));
	if (ok)
		metrics_alpn_count(c, tls_conn_alpn(c->ssl.get()));
	if (const SERVICE_OPTIONS *switched = c->ssl ? tls_conn_section_take(c->ssl.get()) : nullptr) {
		c->opt = switched;
		c->section_hold.adopt(switched); // lets go of the primary
	}
	if (!ok)
		conn_abort(c, 1);
}

// ---------------------------------------------------------------------------
// Local program

static void local_start(conn_record *c)
{
	const SERVICE_OPTIONS *s = c->opt;
	int fds[2];
	if (s->flags & SF_PTY) {
		char tty[64];
		if (openpty(&fds[0], &fds[1], tty, nullptr, nullptr) < 0) {
			log_errno("openpty");
			conn_abort(c, 1);
		}
		fcntl(fds[0], F_SETFD, FD_CLOEXEC);
		fcntl(fds[1], F_SETFD, FD_CLOEXEC);
		log_message(LOG_DEBUG, "TTY=%s allocated", tty);
	} else if (make_socket_pair(fds, 0, "socketpair")) {
		conn_abort(c, 1);
	}
	fd_nonblock_switch(fds[1], 0);
	std::vector<std::string> env;
	char host[NI_MAXHOST], port[NI_MAXSERV];
	if (c->peer_addr_len &&
	    !getnameinfo(&c->peer_addr.sa, c->peer_addr_len, host, sizeof host, port, sizeof port,
	        NI_NUMERICHOST | NI_NUMERICSERV)) {
		env.push_back(std::string("REMOTE_HOST=") + host);
		env.push_back(std::string("REMOTE_PORT=") + port);
	}
	if (s->flags & SF_TRANSPARENT_SRC)
		env.push_back("LD_PRELOAD=/usr/local/lib64/libquarvel.so");
	if (c->ssl.get()) {
		if (X509 *peer = SSL_get1_peer_certificate(c->ssl.get())) {
			char line[1024];
			X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
			env.push_back(std::string("SSL_CLIENT_DN=") + line);
			X509_NAME_oneline(X509_get_issuer_name(peer), line, sizeof line);
			env.push_back(std::string("SSL_CLIENT_I_DN=") + line);
			X509_free(peer);
		}
	}
	for (char **e = environ; e && *e; e++)
		env.emplace_back(*e);
	std::vector<char *> envp, argv;
	for (std::string &e : env)
		envp.push_back(e.data());
	envp.push_back(nullptr);
	std::vector<std::string> args = s->exec_args;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	bool to_stderr = s->flags & SF_LOG_STDERR;
	pid_t pid = fork();
	if (pid < 0) {
		log_errno("fork");
		close(fds[0]);
		close(fds[1]);
		conn_abort(c, 1);
	}
	if (pid == 0) {
		close(fds[0]);
		dup2(fds[1], 0);
		dup2(fds[1], 1);
		if (!to_stderr)
			dup2(fds[1], 2);
		if (fds[1] > 2)
			close(fds[1]);
		conn_sched_child();
		sigset_t none;
		sigemptyset(&none);
		pthread_sigmask(SIG_SETMASK, &none, nullptr);
		for (int sig : {SIGCHLD, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGTERM, SIGQUIT, SIGINT})
			signal(sig, SIG_DFL);
		execve(s->exec_name.c_str(), argv.data(), envp.data());
		_exit(1);
	}
	close(fds[1]);
	c->pid = pid;
	log_message(LOG_INFO, "Local mode child started (PID=%lu)", (unsigned long)pid);
	c->fd.reset(fds[0]);
}

// ---------------------------------------------------------------------------
// Connecting the remote side

static void bind_choose(conn_record *c, SOCKET_ADDRESS *storage)
{
	const SERVICE_OPTIONS *s = c->opt;
	c->bind_addr = nullptr;
	if ((s->flags & SF_TRANSPARENT_SRC) && c->peer_addr_len) {
		*storage = c->peer_addr;
		c->bind_addr = storage;
	} else if (s->flags & SF_SOURCE_ADDR) {
		*storage = s->source_addr;
		c->bind_addr = storage;
	}
}

static in_port_t *addr_port(SOCKET_ADDRESS *a)
{
	return a->sa.sa_family == AF_INET6 ? &a->in6.sin6_port : &a->in.sin_port;
}

// Binds c->fd to the bind address; false skips the attempt.
static bool bind_source(conn_record *c)
{
	SOCKET_ADDRESS a = *c->bind_addr;
	if (c->opt->flags & SF_TRANSPARENT_SRC) {
		int on = 1;
		if (!setsockopt(c->fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on)) {
			log_message(LOG_INFO, "IP_TRANSPARENT socket option set");
		} else {
			log_errno("setsockopt IP_TRANSPARENT");
			if (!setsockopt(c->fd, SOL_IP, IP_FREEBIND, &on, sizeof on))
				log_message(LOG_INFO, "IP_FREEBIND socket option set");
			else
				log_errno("setsockopt IP_FREEBIND");
		}
	}
	in_port_t *port = addr_port(&a);
	if (ntohs(*port) > 1023) {
		if (!bind(c->fd, &a.sa, addr_len(&a))) {
			log_message(LOG_INFO, "bind succeeded on the original port");
			return true;
		}
		if (errno != EADDRINUSE) {
			log_errno("bind (original port)");
			return false;
		}
	}
	*port = 0;
	if (!bind(c->fd, &a.sa, addr_len(&a))) {
		log_message(LOG_INFO, "bind succeeded on an ephemeral port");
		return true;
	}
	log_errno("bind (ephemeral port)");
	return false;
}

static bool addr_equal(const SOCKET_ADDRESS *a, const SOCKET_ADDRESS *b)
{
	socklen_t la = addr_len(a), lb = addr_len(b);
	return la == lb && memcmp(a, b, la) == 0;
}

// The connection's working copy of SOURCE; names left to each connection
// (delay = yes) are looked up in the blocking-work pool.
static task<void> addresses_take(conn_record *c, const ADDRESS_LIST *source)
{
	if (!source->addr.empty()) {
		address_list_snapshot(&c->connect_addr, source);
		co_return;
	}
	co_await loop_offload([c, source] { address_list_snapshot(&c->connect_addr, source); });
}

static task<void> connect_remote(conn_record *c)
{
	const SERVICE_OPTIONS *s = c->opt;
	SOCKET_ADDRESS bind_storage;
	bind_choose(c, &bind_storage);
	SSL_SESSION *sess = c->ssl.get() ? SSL_get_session(c->ssl.get()) : nullptr;
	bool redirect = !s->redirect_addr.names.texts.empty() &&
	                (!sess || !tls_session_authenticated(sess));
	if (!s->exec_name.empty() && s->connect_addr.names.texts.empty() && !redirect) {
		local_start(c);
		conn_remote_adopt(c, c->fd.release(), !(s->flags & SF_PTY));
		log_message(LOG_DEBUG, "Remote descriptor (FD=%ld) initialized", (long)c->remote_fd.fd);
		co_return;
	}
	if (redirect) {
		log_message(LOG_NOTICE, "Redirecting connection");
		co_await addresses_take(c, &s->redirect_addr);
	}
	if (c->connect_addr.addr.empty()) {
		if (s->flags & SF_TRANSPARENT_DST) {
			SOCKET_ADDRESS dst;
			if (!redirect_destination(c->local_rfd.fd, &dst))
				c->connect_addr.addr.push_back(dst);
		} else {
			co_await addresses_take(c, &s->connect_addr);
		}
	}
	size_t n = c->connect_addr.addr.size();
	if (!n) {
		log_message(LOG_ERR, "No remote host resolved");
		conn_abort(c, 1);
	}
	size_t start = 0;
	bool hit = false;
	if (n > 1) {
		SOCKET_ADDRESS remembered;
		if (sess && SSL_session_reused(c->ssl.get())) {
			if (tls_session_address(sess, &remembered)) {
				std::string text = addr_text(&remembered, addr_len(&remembered));
				for (size_t i = 0; i < n; i++) {
					if (addr_equal(&remembered, &c->connect_addr.addr[i])) {
						start = i;
						hit = true;
						break;
					}
				}
				log_message(LOG_INFO, hit ? "persistence: %s reused" : "persistence: %s not available",
				    text.c_str());
			} else {
				log_message(LOG_NOTICE, "persistence: No cached address found");
			}
		}
		if (!hit) {
			if (s->failover == 1) {
				log_message(LOG_INFO, "failover: priority, starting at entry #0");
			} else {
				start = (c->connect_addr.start + c->seq) % n;
				log_message(LOG_INFO, "failover: round-robin, starting at entry #%d", (int)start);
			}
		}
	}
	long long connect_began = process_clock_ms();
	for (size_t k = 0; k < n; k++) {
		size_t i = (start + k) % n;
		SOCKET_ADDRESS *addr = &c->connect_addr.addr[i];
		if (c->bind_addr && c->bind_addr->sa.sa_family != addr->sa.sa_family) {
			log_message(LOG_DEBUG, "Cannot assign an AF=%d address an AF=%d socket",
			    c->bind_addr->sa.sa_family, addr->sa.sa_family);
			continue;
		}
		c->fd.reset(s_socket(addr->sa.sa_family, SOCK_STREAM, 0, 1, "remote socket"));
		if (c->fd < 0)
			continue;
		if (c->bind_addr && !bind_source(c)) {
			c->fd.reset();
			continue;
		}
		if (co_await s_connect(c, addr, addr_len(addr), s->timeout_connect)) {
			metrics_connect_failed(c);
			c->fd.reset();
			continue;
		}
		c->connect_index = (unsigned)i;
		c->connect_ms = process_clock_ms() - connect_began;
		{
			std::string backend = addr_text(addr, addr_len(addr));
			std::lock_guard<std::mutex> hold(conn_list_lock);
			c->listed_backend = std::move(backend);
		}
		if (sess)
			tls_session_remember_address(sess, addr);
		if (s->log_level >= LOG_NOTICE) {
			SOCKET_ADDRESS local;
			socklen_t len = sizeof local;
			if (!getsockname(c->fd, &local.sa, &len)) {
				std::string text = addr_text(&local, len);
				log_message(LOG_NOTICE, "Service [%s] connected remote server from %s",
				    s->servname.c_str(), text.c_str());
			} else {
				log_errno("getsockname");
			}
		}
		conn_remote_adopt(c, c->fd.release(), true);
		if (sockopt_apply(s, c->remote_fd.fd, SOCKOPT_REMOTE))
			log_message(LOG_WARNING, "Failed to set remote socket options");
		log_message(LOG_DEBUG, "Remote descriptor (FD=%ld) initialized", (long)c->remote_fd.fd);
		co_return;
	}
	log_message(LOG_ERR, "No more addresses to connect");
	conn_abort(c, 1);
}

// ---------------------------------------------------------------------------
// Descriptors of the two sides

static void set_fds_by_mode(conn_record *c)
{
	if (c->opt->flags & SF_CLIENT) {
		c->sock_rfd = c->local_rfd.fd;
		c->sock_wfd = c->local_wfd.fd;
		c->ssl_rfd = c->ssl_wfd = c->remote_fd.fd;
	} else {
		c->sock_rfd = c->sock_wfd = c->remote_fd.fd;
		c->ssl_rfd = c->local_rfd.fd;
		c->ssl_wfd = c->local_wfd.fd;
	}
}

// ---------------------------------------------------------------------------
// Lifecycle

// Up to this many running connections keep the blocks their handshake
// freed until they go quiet.
enum { CACHE_KEEPERS = 32 };

static task<void> conn_lifecycle(conn_record *c)
{
	++process_active_clients;
	process_conn_changes.fetch_add(1, std::memory_order_relaxed);
	c->started = true; // from here the record's end logs the closing line
	metrics_conn_begin(c);
	c->fds.entries.reserve(4);
	c->handler_installed = true;
	int status = 0;
	c->handshake_deadline_ms =
	    process_clock_ms() + (long long)c->opt->timeout_handshake * 1000;
	try {
		co_await local_identify(c);
		metrics_conn_admitted(c);
		const SERVICE_OPTIONS *s = c->opt;
		if (s->protocol_early)
			co_await s->protocol_early(c);
		bool connect_first = (s->flags & (SF_CONNECT_BEFORE_TLS | SF_CLIENT)) != 0;
		if (connect_first) {
			// TIMEOUTconnect bounds connecting on its own.
			long long began = process_clock_ms();
			co_await connect_remote(c);
			c->handshake_deadline_ms += process_clock_ms() - began;
			set_fds_by_mode(c);
			if (s->protocol_middle)
				co_await s->protocol_middle(c);
			co_await ssl_start(c);
		} else {
			set_fds_by_mode(c);
			co_await ssl_start(c);
			if (c->opt->protocol_middle)
				co_await c->opt->protocol_middle(c);
			co_await connect_remote(c);
			set_fds_by_mode(c);
		}
		if (c->opt->protocol_late)
			co_await c->opt->protocol_late(c);
		// When many connections run, what the handshake freed goes back now,
		// not after the connection has been quiet for a while: connections
		// that start together would otherwise hold it all at once. With few,
		// the thread keeps it for its next connection.
		if (process_active_clients.load(std::memory_order_relaxed) > CACHE_KEEPERS)
			tracked_cache_flush();
		co_await transfer(c);
	} catch (const conn_abort_status &e) {
		status = e.status;
	}
	c->handler_installed = false;
	c->fatal_alert = c->ssl && tls_conn_fatal_alert(c->ssl.get());
	c->end_status = status;
}

static task<void> exec_connect_once(conn_record *c)
{
	std::unique_ptr<conn_record, void (*)(conn_record *)> hold(record_new(), conn_destroy);
	conn_record *copy = hold.get();
	copy->opt = c->opt;
	copy->thread_ctx = c->thread_ctx;
	copy->id = c->id;
	copy->seq = c->seq;
	copy->handler_installed = true;
	bool started = false;
	try {
		local_start(copy);
		started = true;
	} catch (const conn_abort_status &) {
	}
	copy->handler_installed = false;
	if (started) {
		copy->local_rfd.fd = copy->local_wfd.fd = copy->fd;
		copy->local_owned.reset(copy->fd.release());
		co_await conn_lifecycle(copy);
	}
}

task<void> conn_serve(conn_record *c)
{
	const SERVICE_OPTIONS *s = c->opt;
	log_message(LOG_DEBUG, "Service [%s] started", s->servname.c_str());
	bool exec_connect = !s->exec_name.empty() && !s->connect_addr.names.texts.empty();
	if (!exec_connect || s->retry < 0) {
		if (exec_connect)
			co_await exec_connect_once(c);
		else
			co_await conn_lifecycle(c);
		co_return;
	}
	unsigned long long n = 0;
	for (;;) {
		std::string id = std::to_string(c->id) + "_" + std::to_string(n++);
		context_set_name(id.c_str());
		co_await exec_connect_once(c);
		if (s->run->retry_stop.load())
			break;
		log_message(LOG_INFO, "Retrying an exec+connect section");
		tracked_stats();
		int64_t delay = s->retry;
		co_await loop_sleep((int)delay);
		c->seq++;
	}
}
