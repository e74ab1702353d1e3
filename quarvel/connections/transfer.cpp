#include "connections/transfer.h"

#include "connections/conn.h"
#include "connections/net_socket.h"
#include "core/conf.h"
#include "core/conn_record.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/pollset.h"
#include "core/tracked_alloc.h"
#include "tls/tls_conn.h"
#include "tls/tls_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

static bool sock_wfd_is_socket(conn_record *c)
{
	return (c->opt->flags & SF_CLIENT) ? c->local_wfd.is_socket : c->remote_fd.is_socket;
}

// Data from the plain side leaves in whole TLS records while it streams: a
// read takes no more than completes the record being filled, so a busy
// plain side gives one full record per read, where a read of the whole
// buffer gave a full record and a small one (twice the writes on the TLS
// side for the same bytes). What a read brings is written at once, so
// nothing waits for more data to fill a record.
enum { TLS_RECORD_MAX = 16384 }; // the most plaintext one record carries

static long sock_read_room(const conn_record *c)
{
	return c->sock_fill < TLS_RECORD_MAX ? TLS_RECORD_MAX - c->sock_fill : 0;
}

static bool fd_nonblocking(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_NONBLOCK);
}

// Drops the first N bytes of a buffer. What stays behind the fill count is
// not cleared here (that cost a pass over every record): *USED keeps the
// extent written, which the record's end wipes.
static void shift_out(char *buf, long *fill, long *used, long n)
{
	*used = std::max(*used, *fill);
	memmove(buf, buf + n, (size_t)(*fill - n));
	*fill -= n;
}

static const char *yn(bool v)
{
	return v ? "Y" : "n";
}

static void error_report(int fd, const char *label)
{
	int err = pending_socket_error(fd);
	if (err)
		log_system_error(LOG_INFO, err, label);
}

// A connection that has been quiet for this long with both buffers empty
// gives back the pages its last data touched: those of the buffers and the
// stack below the loop, the TLS object's record buffers and the freed blocks
// its thread keeps for reuse. A busy connection never waits that long.
enum { QUIET_MS = 100 };

static void buffers_release(conn_record *c)
{
	uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
	uintptr_t start = ((uintptr_t)c->sock_buff + page - 1) & ~(page - 1);
	uintptr_t end = ((uintptr_t)c->ssl_buff + CONN_BUFFER_SIZE) & ~(page - 1);
	if (end > start && !madvise((void *)start, end - start, MADV_DONTNEED))
		c->sock_used = c->ssl_used = 0; // the pages come back zero
}

// The wait of the transfer loop: TIMEOUT seconds in all, with the memory
// of a quiet connection given back after the first QUIET_MS (TOUCHED says
// whether anything is left to give back).
static int transfer_wait(conn_record *c, int timeout, bool *touched)
{
	if (!*touched || timeout == 0 || c->sock_fill || c->ssl_fill)
		return s_poll_wait(&c->fds, timeout, 0);
	int ready = s_poll_wait(&c->fds, 0, QUIET_MS);
	if (ready != 0)
		return ready;
	buffers_release(c);
	SSL_free_buffers(c->ssl.get()); // refused while they hold data: kept then
	tracked_cache_flush();
	conn_stack_release();
	*touched = false;
	if (timeout < 0)
		return s_poll_wait(&c->fds, -1, 0);
	return s_poll_wait(&c->fds, timeout - 1, 1000 - QUIET_MS);
}

void transfer(conn_record *c)
{
	SSL *ssl = c->ssl.get();
	bool sock_open_rd = true, sock_open_wr = true;
	bool read_wants_read = false, read_wants_write = false;
	bool write_wants_read = false, write_wants_write = false;
	bool shutdown_wants_read = false, shutdown_wants_write = false;
	int watchdog = 0;
	bool prev_has_pending = false;
	bool touched = true; // pages of the buffers or of deep calls (the handshake) in use
	// Writes are tried before waiting: a write descriptor is waited on only
	// after a write to it would have blocked, and a pass with something to
	// write (data, or the close_notify alert) to a descriptor that has not
	// blocked skips the wait. So does a pass that finds data held in the TLS
	// object, one after a read of the TLS side that got data, and one after
	// a read of the plain side that filled all the room it had (more is
	// likely waiting): the read is tried, and only a read that would block
	// leads to a wait.
	// Every UNWAITED_LOOK passes without a wait look at all descriptors
	// without waiting, so that a busy direction does not hold up the other.
	bool sock_wr_blocked = false, ssl_wr_blocked = false;
	bool sock_rd_more = false, ssl_rd_got = false;
	int unwaited = 0;
	enum { UNWAITED_LOOK = 16 };
	// Reads without a wait only where a read cannot block: a local program's
	// descriptors, or those handed over in inetd mode, may block.
	bool sock_rd_direct = fd_nonblocking(c->sock_rfd);
	bool ssl_rd_direct = fd_nonblocking(c->ssl_rfd);
	// The TLS object reads what the socket holds, not a record header and
	// then its body: one read for a record or more while data streams.
	if (ssl_rd_direct)
		SSL_set_read_ahead(ssl, 1);
	// The TLS object keeps its record buffers while data flows (letting
	// them go after every record cost an allocation and a free for each);
	// a quiet connection gives them back with its own buffers.
	SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
	auto sent = [&] { return (SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) != 0; };
	auto received = [&] { return (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0; };
	auto both_closed = [&] { SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN); };
	auto compute_wants = [&] {
		read_wants_read = !received() && c->ssl_fill < CONN_BUFFER_SIZE && !read_wants_write;
		write_wants_write = !sent() && c->sock_fill > 0 && !write_wants_read;
	};
	bool sock_same = c->sock_rfd == c->sock_wfd, ssl_same = c->ssl_rfd == c->ssl_wfd;
	do {
		compute_wants();
		pollset_reset(&c->fds, false);
		if (sock_open_rd && sock_read_room(c) > 0)
			pollset_watch(&c->fds, c->sock_rfd, true, false);
		if (sock_open_wr && c->ssl_fill > 0)
			pollset_watch(&c->fds, c->sock_wfd, false, true);
		if (!(sent() && received())) {
			if (read_wants_read || write_wants_read || shutdown_wants_read)
				pollset_watch(&c->fds, c->ssl_rfd, true, false);
			if (read_wants_write || write_wants_write || shutdown_wants_write)
				pollset_watch(&c->fds, c->ssl_wfd, false, true);
		}
		bool has_pending = SSL_has_pending(ssl);
		bool pending = SSL_pending(ssl) > 0 || (has_pending && !prev_has_pending) ||
		               (ssl_rd_direct && ssl_rd_got);
		int timeout;
		if (pending && read_wants_read)
			timeout = 0;
		else if ((sock_open_rd && !received()) || c->ssl_fill || c->sock_fill)
			timeout = c->opt->timeout_idle;
		else
			timeout = c->opt->timeout_close;
		bool direct_sock_wr = sock_open_wr && c->ssl_fill > 0 && !sock_wr_blocked;
		bool direct_ssl_wr = (write_wants_write || shutdown_wants_write) && !ssl_wr_blocked &&
		                     !(sent() && received());
		bool direct_sock_rd = sock_open_rd && sock_rd_more && sock_read_room(c) > 0;
		bool direct_ssl_rd = pending && read_wants_read;
		bool direct = direct_sock_wr || direct_ssl_wr || direct_sock_rd || direct_ssl_rd;
		int ready;
		if (!direct) {
			unwaited = 0;
			ready = transfer_wait(c, timeout, &touched);
		} else if (++unwaited % UNWAITED_LOOK) {
			ready = 0; // nothing looked at: the direct operations run
		} else {
			ready = s_poll_wait(&c->fds, 0, 0);
		}
		if (ready < 0) {
			log_errno("transfer: s_poll_wait");
			conn_abort(c, 1);
		}
		if (ready == 0 && !direct) {
			if ((!sock_open_rd || received()) && !c->ssl_fill && !c->sock_fill) {
				log_message(LOG_ERR, "transfer: s_poll_wait: TIMEOUTclose exceeded: closing");
				pollset_log(&c->fds, LOG_DEBUG);
				return;
			}
			log_message(LOG_NOTICE, "transfer: s_poll_wait: TIMEOUTidle exceeded: sending reset");
			pollset_log(&c->fds, LOG_DEBUG);
			metrics_conn_timed_out(c);
			conn_abort(c, 1);
		}
		bool sock_can_rd = pollset_readable(&c->fds, c->sock_rfd);
		bool sock_can_wr = pollset_writable(&c->fds, c->sock_wfd);
		bool ssl_can_rd = pollset_readable(&c->fds, c->ssl_rfd);
		bool ssl_can_wr = pollset_writable(&c->fds, c->ssl_wfd);
		if (sock_can_wr)
			sock_wr_blocked = false;
		if (ssl_can_wr)
			ssl_wr_blocked = false;
		sock_can_wr = sock_can_wr || direct_sock_wr;
		ssl_can_wr = ssl_can_wr || direct_ssl_wr;
		sock_can_rd = sock_can_rd || direct_sock_rd;
		if (ready > 0) {
			if ((sock_can_rd || sock_can_wr) && sock_same && pollset_failed(&c->fds, c->sock_rfd)) {
				error_report(c->sock_rfd, "socket fd");
			} else {
				if (sock_can_rd && pollset_failed(&c->fds, c->sock_rfd))
					error_report(c->sock_rfd, "socket rfd");
				if (sock_can_wr && pollset_failed(&c->fds, c->sock_wfd))
					error_report(c->sock_wfd, "socket wfd");
			}
			if ((ssl_can_rd || ssl_can_wr) && ssl_same && pollset_failed(&c->fds, c->ssl_rfd)) {
				error_report(c->ssl_rfd, "TLS fd");
			} else {
				if (ssl_can_rd && pollset_failed(&c->fds, c->ssl_rfd))
					error_report(c->ssl_rfd, "TLS rfd");
				if (ssl_can_wr && pollset_failed(&c->fds, c->ssl_wfd))
					error_report(c->ssl_wfd, "TLS wfd");
			}
		}
		if (!(sock_can_rd || sock_can_wr || ssl_can_rd || ssl_can_wr) && ready > 0) {
			if (sock_open_wr && pollset_hangup(&c->fds, c->sock_wfd)) {
				if (c->ssl_fill > 0) {
					log_message(LOG_ERR, "Write socket closed (HUP) with %ld unsent byte(s)",
					    c->ssl_fill);
					conn_abort(c, 1);
				}
				log_message(LOG_INFO, "Write socket closed (HUP)");
				sock_open_wr = false;
			}
			if (sock_open_rd && pollset_hangup(&c->fds, c->sock_rfd)) {
				log_message(LOG_INFO, "Read socket closed (HUP)");
				sock_open_rd = false;
			}
			if (pollset_hangup(&c->fds, c->ssl_rfd) || pollset_hangup(&c->fds, c->ssl_wfd)) {
				if (c->sock_fill > 0) {
					log_message(LOG_ERR, "TLS socket closed (HUP) with %ld unsent byte(s)",
					    c->sock_fill);
					conn_abort(c, 1);
				}
				log_message(LOG_INFO, "TLS socket closed (HUP)");
				both_closed();
			}
		}
		if (!(c->opt->flags & SF_RENEGOTIATION) && tls_conn_renegotiation_requested(ssl)) {
			log_message(LOG_ERR, "Aborting due to renegotiation request");
			conn_abort(c, 1);
		}
		if (shutdown_wants_read || shutdown_wants_write) {
			ERR_clear_error();
			int rc = SSL_shutdown(ssl);
			int err = rc >= 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, rc);
			if (rc >= 0) {
				log_message(LOG_INFO, "SSL_shutdown successfully sent close_notify alert");
				shutdown_wants_read = shutdown_wants_write = false;
			} else if (err == SSL_ERROR_WANT_READ) {
				log_message(LOG_DEBUG, "SSL_shutdown returned WANT_READ: retrying");
				shutdown_wants_read = true;
				shutdown_wants_write = false;
			} else if (err == SSL_ERROR_WANT_WRITE) {
				log_message(LOG_DEBUG, "SSL_shutdown returned WANT_WRITE: retrying");
				shutdown_wants_read = false;
				shutdown_wants_write = true;
			} else if (err == SSL_ERROR_SYSCALL) {
				if (socket_error_retry(c, "transfer: SSL_shutdown") == SOCKET_CLOSED) {
					both_closed();
					shutdown_wants_read = shutdown_wants_write = false;
				}
			} else if (err == SSL_ERROR_ZERO_RETURN) {
				both_closed();
				shutdown_wants_read = shutdown_wants_write = false;
			} else if (err == SSL_ERROR_SSL) {
				tls_peer_error_log("SSL_shutdown");
				conn_abort(c, 1);
			} else {
				log_message(LOG_ERR, "SSL_shutdown/SSL_get_error returned %d", err);
				conn_abort(c, 1);
			}
			if (shutdown_wants_write)
				ssl_wr_blocked = true; // waits for the descriptor from now on
		}
		bool skip_read = false;
		if (sock_can_wr && sock_open_wr) {
			ssize_t n = write(c->sock_wfd, c->ssl_buff, (size_t)c->ssl_fill);
			if (n > 0) {
				shift_out(c->ssl_buff, &c->ssl_fill, &c->ssl_used, n);
				c->sock_bytes += (uint64_t)n;
				metrics_bytes(c->stats.get(), METRICS_TO_SOCKET, (uint64_t)n);
				watchdog = 0;
			} else if (n == 0) {
				log_message(LOG_DEBUG, "writesocket returned 0");
			} else if (direct_sock_wr && errno == EAGAIN) {
				sock_wr_blocked = true;
			} else if (socket_error_retry(c, "transfer: writesocket") == SOCKET_CLOSED) {
				sock_open_rd = sock_open_wr = false;
				skip_read = true;
			}
		}
		if (!skip_read && sock_can_rd && sock_open_rd && sock_read_room(c) > 0) {
			long room = sock_read_room(c);
			ssize_t n = read(c->sock_rfd, c->sock_buff + c->sock_fill, (size_t)room);
			sock_rd_more = sock_rd_direct && n == room;
			if (n > 0) {
				c->sock_fill += n;
				touched = true;
				watchdog = 0;
			} else if (n == 0) {
				log_message(LOG_INFO, "Read socket closed (readsocket)");
				sock_open_rd = false;
			} else if (direct_sock_rd && (errno == EAGAIN || errno == EWOULDBLOCK)) {
				// drained: the next pass waits
			} else if (socket_error_retry(c, "transfer: readsocket") == SOCKET_CLOSED) {
				sock_open_rd = sock_open_wr = false;
			}
		}
		compute_wants();
		if ((ssl_can_rd && write_wants_read) || (ssl_can_wr && write_wants_write)) {
			ERR_clear_error();
			int n = SSL_write(ssl, c->sock_buff, (int)c->sock_fill);
			int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, n);
			if (n > 0) {
				shift_out(c->sock_buff, &c->sock_fill, &c->sock_used, n);
				c->ssl_bytes += (uint64_t)n;
				metrics_bytes(c->stats.get(), METRICS_TO_TLS, (uint64_t)n);
				write_wants_read = write_wants_write = false;
				watchdog = 0;
			} else if (err == SSL_ERROR_WANT_READ) {
				log_message(LOG_DEBUG, "SSL_write returned WANT_READ: retrying");
				write_wants_read = true;
				write_wants_write = false;
			} else if (err == SSL_ERROR_WANT_WRITE) {
				log_message(LOG_DEBUG, "SSL_write returned WANT_WRITE: retrying");
				write_wants_read = false;
				write_wants_write = true;
				ssl_wr_blocked = true;
			} else if (err == SSL_ERROR_WANT_X509_LOOKUP) {
				log_message(LOG_DEBUG, "SSL_write returned WANT_X509_LOOKUP: retrying");
				write_wants_read = write_wants_write = false;
			} else if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN) {
				if (err == SSL_ERROR_SYSCALL &&
				    socket_error_retry(c, "transfer: SSL_write") == SOCKET_RETRY && n != 0) {
					write_wants_read = write_wants_write = false;
				} else if (c->sock_fill > 0) {
					log_message(LOG_ERR, "TLS socket closed (SSL_write) with %ld unsent byte(s)",
					    c->sock_fill);
					conn_abort(c, 1);
				} else {
					log_message(LOG_INFO, "TLS socket closed (SSL_write)");
					both_closed();
				}
			} else if (err == SSL_ERROR_SSL) {
				tls_peer_error_log("SSL_write");
				conn_abort(c, 1);
			} else {
				log_message(LOG_ERR, "SSL_write/SSL_get_error returned %d", err);
				conn_abort(c, 1);
			}
		}
		if ((read_wants_read && (ssl_can_rd || pending)) || (read_wants_write && ssl_can_wr)) {
			ERR_clear_error();
			int n = SSL_read(ssl, c->ssl_buff + c->ssl_fill, (int)(CONN_BUFFER_SIZE - c->ssl_fill));
			int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, n);
			auto eof_rule = [&] {
				if (c->sock_fill > 0 || write_wants_write) {
					log_message(LOG_ERR, "TLS socket closed (SSL_read) with %ld unsent byte(s)",
					    c->sock_fill);
					conn_abort(c, 1);
				}
				log_message(LOG_INFO, "TLS socket closed (SSL_read)");
				both_closed();
				read_wants_read = read_wants_write = false;
			};
			ssl_rd_got = n > 0;
			if (n > 0) {
				c->ssl_fill += n;
				touched = true;
				read_wants_read = read_wants_write = false;
				watchdog = 0;
			} else if (err == SSL_ERROR_WANT_READ) {
				read_wants_read = true;
				read_wants_write = false;
			} else if (err == SSL_ERROR_WANT_WRITE) {
				log_message(LOG_DEBUG, "SSL_read returned WANT_WRITE: retrying");
				read_wants_read = false;
				read_wants_write = true;
			} else if (err == SSL_ERROR_WANT_X509_LOOKUP) {
				log_message(LOG_DEBUG, "SSL_read returned WANT_X509_LOOKUP: retrying");
				read_wants_read = read_wants_write = false;
			} else if (err == SSL_ERROR_SYSCALL) {
				if (socket_error_retry(c, "transfer: SSL_read") == SOCKET_RETRY && n != 0)
					read_wants_read = read_wants_write = false;
				else
					eof_rule();
			} else if (err == SSL_ERROR_SSL) {
				if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
					ERR_clear_error();
					eof_rule();
				} else {
					tls_peer_error_log("SSL_read");
					conn_abort(c, 1);
				}
			} else if (err == SSL_ERROR_ZERO_RETURN) {
				log_message(LOG_INFO, "TLS closed (SSL_read)");
				read_wants_read = read_wants_write = false;
			} else {
				log_message(LOG_ERR, "SSL_read/SSL_get_error returned %d", err);
				conn_abort(c, 1);
			}
		}
		if (sock_open_rd && pollset_peer_shut(&c->fds, c->sock_rfd)) {
			int avail = 0;
			if (ioctl(c->sock_rfd, FIONREAD, &avail) < 0 || avail == 0) {
				log_message(LOG_INFO, "Read socket closed (read hangup)");
				sock_open_rd = false;
			}
		}
		if (sock_open_wr && pollset_hangup(&c->fds, c->sock_wfd)) {
			if (c->ssl_fill > 0) {
				log_message(LOG_ERR, "Write socket closed (write hangup) with %ld unsent byte(s)",
				    c->ssl_fill);
				conn_abort(c, 1);
			}
			log_message(LOG_INFO, "Write socket closed (write hangup)");
			sock_open_wr = false;
		}
		if (!received() && pollset_peer_shut(&c->fds, c->ssl_rfd)) {
			int avail = 0;
			if ((ioctl(c->ssl_rfd, FIONREAD, &avail) < 0 || avail == 0) && !SSL_has_pending(ssl)) {
				log_message(LOG_INFO, "TLS socket closed (read hangup)");
				SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
			}
		}
		if (!sent() && pollset_hangup(&c->fds, c->ssl_wfd)) {
			if (c->sock_fill > 0 || write_wants_write) {
				log_message(LOG_ERR, "TLS socket closed (write hangup) with %ld unsent byte(s)",
				    c->sock_fill);
				conn_abort(c, 1);
			}
			log_message(LOG_INFO, "TLS socket closed (write hangup)");
			SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_SENT_SHUTDOWN);
		}
		if (sock_open_wr && received() && c->ssl_fill == 0) {
			if (sock_wfd_is_socket(c)) {
				if (!shutdown(c->sock_wfd, SHUT_WR)) {
					log_message(LOG_DEBUG, "Sent socket write shutdown");
					sock_open_wr = false;
				} else {
					log_message(LOG_DEBUG, "Failed to send socket write shutdown");
					sock_open_rd = sock_open_wr = false;
				}
			} else {
				log_message(LOG_DEBUG, "Closing the file descriptor");
				sock_open_rd = sock_open_wr = false;
			}
		}
		if (!sock_open_rd && !sent() && c->sock_fill == 0 && !write_wants_write &&
		    !shutdown_wants_write && !shutdown_wants_read) {
			log_message(LOG_DEBUG, "Sending close_notify alert");
			shutdown_wants_write = true;
		}
		if (++watchdog > 100) {
			log_message(LOG_ERR, "transfer() loop executes not transferring any data");
			log_message(LOG_ERR, "please report the problem to quarvel-maintainers@localhost");
			log_message(LOG_ERR, "quarvel %s", QUARVEL_VERSION);
			log_message(LOG_ERR, "protocol=%s, SSL_pending=%d, SSL_has_pending=%d",
			    SSL_get_version(ssl), SSL_pending(ssl), SSL_has_pending(ssl));
			log_message(LOG_ERR, "sock_open_rd=%s, sock_open_wr=%s", yn(sock_open_rd),
			    yn(sock_open_wr));
			log_message(LOG_ERR, "SSL_RECEIVED_SHUTDOWN=%s, SSL_SENT_SHUTDOWN=%s", yn(received()),
			    yn(sent()));
			log_message(LOG_ERR, "sock_can_rd=%s, sock_can_wr=%s", yn(sock_can_rd), yn(sock_can_wr));
			log_message(LOG_ERR, "ssl_can_rd=%s, ssl_can_wr=%s", yn(ssl_can_rd), yn(ssl_can_wr));
			log_message(LOG_ERR, "read_wants_read=%s, read_wants_write=%s", yn(read_wants_read),
			    yn(read_wants_write));
			log_message(LOG_ERR, "write_wants_read=%s, write_wants_write=%s", yn(write_wants_read),
			    yn(write_wants_write));
			log_message(LOG_ERR, "shutdown_wants_read=%s, shutdown_wants_write=%s",
			    yn(shutdown_wants_read), yn(shutdown_wants_write));
			log_message(LOG_ERR, "socket input buffer: %ld byte(s), TLS input buffer: %ld byte(s)",
			    c->sock_fill, c->ssl_fill);
			conn_abort(c, 1);
		}
		prev_has_pending = has_pending;
	} while (sock_open_wr || !sent() || shutdown_wants_read || shutdown_wants_write);
}
