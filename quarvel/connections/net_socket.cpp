/*
 * Wraps the socket system calls a connection needs. Sockets, pairs and pipes are created with
 * close-on-exec set and non-blocking mode on request. A section's configured socket options are
 * applied, errno is classified after a failed read or write, and the redirected destination of an
 * intercepted connection is read. Connecting waits on the loop. make_sockets builds a connected
 * loopback TCP pair out of two sockets.
 */
#include "connections/net_socket.h"

#include "core/conn_record.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/net_address.h"
#include "core/loop.h"
#include "core/pollset.h"
#include "core/process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netfilter_ipv4.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

int s_socket(int family, int type, int protocol, int nonblock, const char *name)
{
	// The flags are set by the same call that creates the descriptor, so there is no moment when
	// it exists without close-on-exec.
	int fd = socket(family, type | SOCK_CLOEXEC | (nonblock ? SOCK_NONBLOCK : 0), protocol);
	return fd_check(fd, name);
}

int s_accept(int sockfd, SOCKET_ADDRESS *addr, socklen_t *len, int nonblock, const char *name)
{
	// accept4 applies the flags to the new descriptor itself; they are not taken from the
	// listener.
	int fd = accept4(sockfd, addr ? &addr->sa : nullptr, len,
	    SOCK_CLOEXEC | (nonblock ? SOCK_NONBLOCK : 0));
	return fd_check(fd, name);
}

// Checks both ends of a new pair; closes both when either is unusable.
static int pair_check(int rc, int fds[2], const char *name)
{
	if (rc < 0) {
		log_errno(name);
		return 1;
	}
	// Callers may use fds only when 0 is returned.
	int a = fd_check(fds[0], name);
	int b = fd_check(fds[1], name);
	if (a < 0 || b < 0) {
		if (a >= 0)
			close(a);
		if (b >= 0)
			close(b);
		return 1;
	}
	return 0;
}

int make_socket_pair(int fds[2], int nonblock, const char *name)
{
	int rc = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblock ? SOCK_NONBLOCK : 0), 0,
	    fds);
	return pair_check(rc, fds, name);
}

int make_pipe(int fds[2], int nonblock, const char *name)
{
	int rc = pipe2(fds, O_CLOEXEC | (nonblock ? O_NONBLOCK : 0));
	return pair_check(rc, fds, name);
}

int fd_nonblock_switch(int fd, int on)
{
	int flags;
	// Both fcntl calls are retried when a signal interrupts them.
	do
		flags = fcntl(fd, F_GETFL, 0);
	while (flags < 0 && errno == EINTR);
	if (flags < 0) {
		log_errno("fcntl GETFL");
		return -1;
	}
	int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
	// When the flag already has the wanted value, no F_SETFL call is made.
	if (wanted == flags)
		return 0;
	flags = wanted;
	int rc;
	do
		rc = fcntl(fd, F_SETFL, flags);
	while (rc < 0 && errno == EINTR);
	if (rc < 0) {
		log_errno("fcntl SETFL");
		return -1;
	}
	return 0;
}

int make_sockets(int fds[2])
{
	int listener = s_socket(AF_INET, SOCK_STREAM, 0, 0, "make_sockets: s_socket#1");
	if (listener < 0)
		return 1;
	int client = s_socket(AF_INET, SOCK_STREAM, 0, 0, "make_sockets: s_socket#2");
	if (client < 0) {
		close(listener);
		return 1;
	}
	sockaddr_in addr;
	memset(&addr, 0, sizeof addr);
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof addr;
	int server = -1;
	auto fail = [&](const char *what, int level) {
		log_system_error(level, errno, what);
		close(listener);
		close(client);
		if (server >= 0)
			close(server);
		return 1;
	};
	// The bind failures are logged at debug level and the later steps at error level.
	if (bind(listener, (sockaddr *)&addr, sizeof addr) < 0)
		return fail("make_sockets: bind#1", LOG_DEBUG);
	if (bind(client, (sockaddr *)&addr, sizeof addr) < 0)
		return fail("make_sockets: bind#2", LOG_DEBUG);
	if (listen(listener, 1) < 0)
		return fail("make_sockets: listen", LOG_ERR);
	if (getsockname(listener, (sockaddr *)&addr, &len) < 0)
		return fail("make_sockets: getsockname", LOG_ERR);
	// Both sockets were created blocking, so connect finishes against the listen backlog and the
	// accept below finds the connection queued.
	if (connect(client, (sockaddr *)&addr, len) < 0)
		return fail("make_sockets: connect", LOG_ERR);
	server = s_accept(listener, nullptr, nullptr, 0, "make_sockets: s_accept");
	if (server < 0) {
		close(listener);
		close(client);
		return 1;
	}
	close(listener);
	fd_nonblock_switch(server, 1);
	fd_nonblock_switch(client, 1);
	// fds[0] is the accepted end and fds[1] the connecting end. The listener is already closed.
	fds[0] = server;
	fds[1] = client;
	return 0;
}

int sockopt_apply(const SERVICE_OPTIONS *section, int fd, int kind)
{
	const char *kind_name = sockopt_kind_name((sockopt_kind)kind);
	log_message(LOG_DEBUG, "Setting %s socket options (FD=%ld)", kind_name, (long)fd);
	int result = 0;
	// kind indexes each row's values, so one table holds the settings of every socket kind. Unset
	// entries are skipped. A failure marks the result -1, but the remaining options are still
	// tried.
	for (const sockopt_row &row : section->sock_opts) {
		const sockopt_value &v = row.value[kind];
		if (!v.set)
			continue;
		int rc;
		switch (row.type) {
		case SOCKOPT_TIME: {
			// Initialised in field order: seconds, then microseconds.
			timeval tv{v.t[0], v.t[1]};
			rc = setsockopt(fd, row.level, row.optname, &tv, sizeof tv);
			break;
		}
		case SOCKOPT_TEXT:
			// The length counts the terminating NUL.
			rc = setsockopt(fd, row.level, row.optname, v.text.c_str(),
			    (socklen_t)v.text.size() + 1);
			break;
		case SOCKOPT_LINGER: {
			// Initialised in field order: on/off, then the linger time.
			linger l{v.i[0], v.i[1]};
			rc = setsockopt(fd, row.level, row.optname, &l, sizeof l);
			break;
		}
		default:
			rc = setsockopt(fd, row.level, row.optname, &v.i[0], sizeof(int));
			break;
		}
		if (!rc) {
			log_message(LOG_DEBUG, "Option %s set on %s socket", row.name, kind_name);
		} else if (errno == EOPNOTSUPP) {
			log_message(LOG_DEBUG, "Option %s not supported on %s socket", row.name,
			    kind_name);
		} else {
			log_errno(row.name);
			result = -1;
		}
	}
	return result;
}

int pending_socket_error(int fd)
{
	int err = 0;
	socklen_t len = sizeof err;
	// A descriptor that is not a socket reports 0. Any other getsockopt failure returns its own
	// errno.
	if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
		err = errno == ENOTSOCK ? 0 : errno;
	return err;
}

int socket_error_retry(conn_record *c, const char *text)
{
	// errno is saved first because the logging below may change it.
	int err = errno;
	switch (err) {
	// An errno of 0 is treated like a peer that has closed.
	case 0:
	case EPIPE:
	case ECONNABORTED:
		log_message(LOG_INFO, "%s: Socket is closed", text);
		return SOCKET_CLOSED;
	case EINTR:
		log_message(LOG_DEBUG, "%s: Interrupted by a signal: retrying", text);
		return SOCKET_RETRY;
	case EAGAIN:
		log_message(LOG_NOTICE, "%s: Would block: retrying", text);
		return SOCKET_RETRY; // the caller waits for the descriptor again
	}
	log_system_error(LOG_ERR, err, text);
	conn_abort(c, 1);
}

int redirect_destination(int fd, SOCKET_ADDRESS *addr)
{
	socklen_t len = sizeof *addr;
	// A getsockopt at the IPv6 level is tried first. If it fails, the IPv4 SO_ORIGINAL_DST is
	// tried, with len reset because the first call may have changed it.
	if (!getsockopt(fd, SOL_IPV6, 80, addr, &len))
		return 0;
	len = sizeof *addr;
	if (!getsockopt(fd, SOL_IP, SO_ORIGINAL_DST, addr, &len))
		return 0;
	log_errno("getsockopt SO_ORIGINAL_DST");
	return -1;
}

task<int> s_connect(conn_record *c, const SOCKET_ADDRESS *addr, socklen_t len, int seconds)
{
	std::string dst = addr_text(addr, len);
	log_message(LOG_INFO, "s_connect: connecting %s", dst.c_str());
	if (!connect(c->fd, &addr->sa, len)) {
		log_message(LOG_INFO, "s_connect: connected %s", dst.c_str());
		co_return 0;
	}
	int err = errno;
	// Only an in-progress connect is waited for. Any other errno is a failure at once.
	if (err != EINPROGRESS && err != EWOULDBLOCK) {
		log_message(LOG_ERR, "s_connect: connect %s: %s (%d)", dst.c_str(), strerror(err), err);
		co_return -1;
	}
	log_message(LOG_DEBUG, "s_connect: s_poll_wait %s: waiting %d seconds", dst.c_str(),
	    seconds);
	pollset_reset(&c->fds, false);
	// Both directions are watched, and the outcome is then read from SO_ERROR rather than from the
	// poll result.
	pollset_watch(&c->fds, c->fd, true, true);
	int rc = co_await loop_poll(&c->fds, seconds, 0);
	pollset_log(&c->fds, LOG_DEBUG);
	if (rc < 0) {
		err = errno;
		log_message(LOG_ERR, "s_connect: s_poll_wait %s: %s (%d)", dst.c_str(), strerror(err),
		    err);
		co_return -1;
	}
	if (rc == 0) {
		log_message(LOG_ERR, "s_connect: s_poll_wait %s: TIMEOUTconnect exceeded",
		    dst.c_str());
		co_return -1;
	}
	// A refused connect shows up here, as ECONNREFUSED, even though poll reported the socket
	// ready.
	err = pending_socket_error(c->fd);
	if (err) {
		log_message(LOG_ERR, "s_connect: connect %s: %s (%d)", dst.c_str(), strerror(err), err);
		co_return -1;
	}
	// Reaching this point with no pending error but no writability is logged as an internal error.
	if (pollset_writable(&c->fds, c->fd)) {
		log_message(LOG_NOTICE, "s_connect: connected %s", dst.c_str());
		co_return 0;
	}
	log_message(LOG_ERR, "s_connect: s_poll_wait %s: internal error", dst.c_str());
	co_return -1;
}
