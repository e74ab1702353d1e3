#include "connections/transfer.h"

#include "connections/conn.h"
#include "connections/net_socket.h"
#include "core/access_log.h"
#include "core/conf.h"
#include "core/conn_record.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/loop.h"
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
// gives back the pages its last data touched: those of the buffers, the TLS
// object's record buffers and the freed blocks its thread keeps for reuse.
// A busy connection never waits that long.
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
static task<int> transfer_wait(conn_record *c, int timeout, bool *touched)
{
	if (!*touched || timeout == 0 || c->sock_fill || c->ssl_fill)
		co_return co_await loop_poll(&c->fds, timeout, 0);
	int ready = co_await loop_poll(&c->fds, 0, QUIET_MS);
	if (ready != 0)
		co_return ready;
	buffers_release(c);
	SSL_free_buffers(c->ssl.get()); // refused while they hold data: kept then
	tracked_cache_flush();
	*touched = false;
	if (timeout < 0)
		co_return co_await loop_poll(&c->fds, -1, 0);
	co_return co_await loop_poll(&c->fds, timeout - 1, 1000 - QUIET_MS);
}

// What one TLS call (SSL_read, SSL_write, SSL_shutdown) waits for before
// it is tried again: the TLS side readable or writable.
struct tls_wants {
	bool read = false, write = false;
};

// The state of a connection's transfer loop, kept from pass to pass.
//
// Writes are tried before waiting: a write descriptor is waited on only
// after a write to it would have blocked, and a pass with something to
// write (data, or the close_notify alert) to a descriptor that has not
// blocked skips the wait. So does a pass that finds data held in the TLS
// object, one after a read of the TLS side that got data, and one after a
// read of the plain side that filled all the room it had (more is likely
// waiting): the read is tried, and only a read that would block leads to a
// wait. Every UNWAITED_LOOK passes without a wait look at all descriptors
// without waiting, so that a busy direction does not hold up the other.
struct transfer_state {
	conn_record *c;
	SSL *ssl;
	// The plain side: each direction still open; a write that would have
	// blocked (waited for from then on); a read that filled all its room.
	bool sock_open_rd = true, sock_open_wr = true;
	bool sock_wr_blocked = false, sock_rd_more = false;
	// The TLS side: what each call waits for; a write that would have
	// blocked; a read that got data.
	tls_wants read_wants, write_wants, shutdown_wants;
	bool ssl_wr_blocked = false, ssl_rd_got = false;
	// Reads without a wait only where a read cannot block: a local
	// program's descriptors, or those handed over in inetd mode, may block.
	bool sock_rd_direct, ssl_rd_direct;
	// One descriptor serves both directions of the side.
	bool sock_same, ssl_same;
	bool prev_has_pending = false; // SSL_has_pending at the end of the last pass
	// Pages of the buffers or of deep calls (the handshake) in use.
	bool touched = true;
	int watchdog = 0; // passes in a row that moved nothing
	int unwaited = 0; // passes in a row without a wait
};
enum { UNWAITED_LOOK = 16 };

// What one pass of the loop plans and finds: data held in the TLS object,
// the wait's time-out, the operations tried without a wait, and what the
// descriptors are ready for.
struct transfer_pass {
	bool has_pending = false, pending = false;
	int timeout = 0;
	bool direct_sock_wr = false, direct_ssl_wr = false;
	bool direct_sock_rd = false, direct_ssl_rd = false;
	bool direct = false;
	int ready = 0;
	bool sock_can_rd = false, sock_can_wr = false;
	bool ssl_can_rd = false, ssl_can_wr = false;
};

static bool tls_sent(const transfer_state &t)
{
	return (SSL_get_shutdown(t.ssl) & SSL_SENT_SHUTDOWN) != 0;
}

static bool tls_received(const transfer_state &t)
{
	return (SSL_get_shutdown(t.ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
}

static bool tls_both_done(const transfer_state &t)
{
	return tls_sent(t) && tls_received(t);
}

static void tls_both_closed(transfer_state &t)
{
	SSL_set_shutdown(t.ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

static void transfer_begin(transfer_state &t, conn_record *c)
{
	t.c = c;
	t.ssl = c->ssl.get();
	t.sock_rd_direct = fd_nonblocking(c->sock_rfd);
	t.ssl_rd_direct = fd_nonblocking(c->ssl_rfd);
	t.sock_same = c->sock_rfd == c->sock_wfd;
	t.ssl_same = c->ssl_rfd == c->ssl_wfd;
	// The TLS object reads what the socket holds, not a record header and
	// then its body: one read for a record or more while data streams.
	if (t.ssl_rd_direct)
		SSL_set_read_ahead(t.ssl, 1);
	// The TLS object keeps its record buffers while data flows (letting
	// them go after every record cost an allocation and a free for each);
	// a quiet connection gives them back with its own buffers.
	SSL_clear_mode(t.ssl, SSL_MODE_RELEASE_BUFFERS);
}

// The TLS calls that wait on the descriptors: a read while there is room
// and no close_notify came, a write while there is plain data.
static void wants_update(transfer_state &t)
{
	conn_record *c = t.c;
	t.read_wants.read = !tls_received(t) && c->ssl_fill < CONN_BUFFER_SIZE && !t.read_wants.write;
	t.write_wants.write = !tls_sent(t) && c->sock_fill > 0 && !t.write_wants.read;
}

// Step 1: which descriptors to wait on, for how long, and which operations
// go without a wait.
static void pass_plan(transfer_state &t, transfer_pass &p)
{
	conn_record *c = t.c;
	wants_update(t);
	pollset_reset(&c->fds, false);
	if (t.sock_open_rd && sock_read_room(c) > 0)
		pollset_watch(&c->fds, c->sock_rfd, true, false);
	if (t.sock_open_wr && c->ssl_fill > 0)
		pollset_watch(&c->fds, c->sock_wfd, false, true);
	if (!tls_both_done(t)) {
		if (t.read_wants.read || t.write_wants.read || t.shutdown_wants.read)
			pollset_watch(&c->fds, c->ssl_rfd, true, false);
		if (t.read_wants.write || t.write_wants.write || t.shutdown_wants.write)
			pollset_watch(&c->fds, c->ssl_wfd, false, true);
	}
	p.has_pending = SSL_has_pending(t.ssl);
	p.pending = SSL_pending(t.ssl) > 0 || (p.has_pending && !t.prev_has_pending) ||
	            (t.ssl_rd_direct && t.ssl_rd_got);
	if (p.pending && t.read_wants.read)
		p.timeout = 0;
	else if ((t.sock_open_rd && !tls_received(t)) || c->ssl_fill || c->sock_fill)
		p.timeout = c->opt->timeout_idle;
	else
		p.timeout = c->opt->timeout_close;
	p.direct_sock_wr = t.sock_open_wr && c->ssl_fill > 0 && !t.sock_wr_blocked;
	p.direct_ssl_wr = (t.write_wants.write || t.shutdown_wants.write) && !t.ssl_wr_blocked &&
	                  !tls_both_done(t);
	p.direct_sock_rd = t.sock_open_rd && t.sock_rd_more && sock_read_room(c) > 0;
	p.direct_ssl_rd = p.pending && t.read_wants.read;
	p.direct = p.direct_sock_wr || p.direct_ssl_wr || p.direct_sock_rd || p.direct_ssl_rd;
}

// Step 2: the wait (or a look without one). False when the close time-out
// ended the connection; the idle time-out resets it.
static task<bool> pass_wait(transfer_state &t, transfer_pass &p)
{
	conn_record *c = t.c;
	if (!p.direct) {
		t.unwaited = 0;
		p.ready = co_await transfer_wait(c, p.timeout, &t.touched);
	} else if (++t.unwaited % UNWAITED_LOOK) {
		p.ready = 0; // nothing looked at: the direct operations run
	} else {
		p.ready = co_await loop_poll(&c->fds, 0, 0);
	}
	if (p.ready < 0) {
		log_errno("transfer: s_poll_wait");
		conn_abort(c, 1);
	}
	if (p.ready == 0 && !p.direct) {
		if ((!t.sock_open_rd || tls_received(t)) && !c->ssl_fill && !c->sock_fill) {
			log_message(LOG_ERR, "transfer: s_poll_wait: TIMEOUTclose exceeded: closing");
			pollset_log(&c->fds, LOG_DEBUG);
			co_return false;
		}
		log_message(LOG_NOTICE, "transfer: s_poll_wait: TIMEOUTidle exceeded: sending reset");
		pollset_log(&c->fds, LOG_DEBUG);
		metrics_conn_timed_out(c, METRICS_TIMEOUT_IDLE);
		conn_abort(c, 1);
	}
	co_return true;
}

// Reports the pending errors of a side's failed descriptors (RFD and WFD,
// SAME when one serves both), named by LABELS: the shared one, the read
// one, the write one.
static void side_errors(conn_record *c, int rfd, int wfd, bool same, bool can_rd, bool can_wr,
    const char *const labels[3])
{
	if ((can_rd || can_wr) && same && pollset_failed(&c->fds, rfd)) {
		error_report(rfd, labels[0]);
		return;
	}
	if (can_rd && pollset_failed(&c->fds, rfd))
		error_report(rfd, labels[1]);
	if (can_wr && pollset_failed(&c->fds, wfd))
		error_report(wfd, labels[2]);
}

// Step 3: what each descriptor is ready for (or tried without a wait),
// with the pending error of a failed one reported.
static void pass_readiness(transfer_state &t, transfer_pass &p)
{
	conn_record *c = t.c;
	p.sock_can_rd = pollset_readable(&c->fds, c->sock_rfd);
	p.sock_can_wr = pollset_writable(&c->fds, c->sock_wfd);
	p.ssl_can_rd = pollset_readable(&c->fds, c->ssl_rfd);
	p.ssl_can_wr = pollset_writable(&c->fds, c->ssl_wfd);
	if (p.sock_can_wr)
		t.sock_wr_blocked = false;
	if (p.ssl_can_wr)
		t.ssl_wr_blocked = false;
	p.sock_can_wr = p.sock_can_wr || p.direct_sock_wr;
	p.ssl_can_wr = p.ssl_can_wr || p.direct_ssl_wr;
	p.sock_can_rd = p.sock_can_rd || p.direct_sock_rd;
	if (p.ready <= 0)
		return;
	static const char *const sock_labels[] = {"socket fd", "socket rfd", "socket wfd"};
	static const char *const ssl_labels[] = {"TLS fd", "TLS rfd", "TLS wfd"};
	side_errors(c, c->sock_rfd, c->sock_wfd, t.sock_same, p.sock_can_rd, p.sock_can_wr,
	    sock_labels);
	side_errors(c, c->ssl_rfd, c->ssl_wfd, t.ssl_same, p.ssl_can_rd, p.ssl_can_wr, ssl_labels);
}

// Step 4: a wait that ended with no descriptor readable or writable ended
// on hang-ups: the sides that hung up are closed.
static void pass_hangups(transfer_state &t, const transfer_pass &p)
{
	conn_record *c = t.c;
	if (p.sock_can_rd || p.sock_can_wr || p.ssl_can_rd || p.ssl_can_wr || p.ready <= 0)
		return;
	if (t.sock_open_wr && pollset_hangup(&c->fds, c->sock_wfd)) {
		if (c->ssl_fill > 0) {
			log_message(LOG_ERR, "Write socket closed (HUP) with %ld unsent byte(s)", c->ssl_fill);
			conn_abort(c, 1);
		}
		log_message(LOG_INFO, "Write socket closed (HUP)");
		t.sock_open_wr = false;
	}
	if (t.sock_open_rd && pollset_hangup(&c->fds, c->sock_rfd)) {
		log_message(LOG_INFO, "Read socket closed (HUP)");
		t.sock_open_rd = false;
	}
	if (pollset_hangup(&c->fds, c->ssl_rfd) || pollset_hangup(&c->fds, c->ssl_wfd)) {
		if (c->sock_fill > 0) {
			log_message(LOG_ERR, "TLS socket closed (HUP) with %ld unsent byte(s)", c->sock_fill);
			conn_abort(c, 1);
		}
		log_message(LOG_INFO, "TLS socket closed (HUP)");
		tls_both_closed(t);
	}
}

// Step 5: the close_notify alert, sent (and retried) once the plain side
// has nothing more to say.
static void tls_shutdown_step(transfer_state &t)
{
	if (!t.shutdown_wants.read && !t.shutdown_wants.write)
		return;
	conn_record *c = t.c;
	ERR_clear_error();
	int rc = SSL_shutdown(t.ssl);
	int err = rc >= 0 ? SSL_ERROR_NONE : SSL_get_error(t.ssl, rc);
	if (rc >= 0) {
		log_message(LOG_INFO, "SSL_shutdown successfully sent close_notify alert");
		t.shutdown_wants = {};
	} else if (err == SSL_ERROR_WANT_READ) {
		log_message(LOG_DEBUG, "SSL_shutdown returned WANT_READ: retrying");
		t.shutdown_wants = {true, false};
	} else if (err == SSL_ERROR_WANT_WRITE) {
		log_message(LOG_DEBUG, "SSL_shutdown returned WANT_WRITE: retrying");
		t.shutdown_wants = {false, true};
	} else if (err == SSL_ERROR_SYSCALL) {
		if (socket_error_retry(c, "transfer: SSL_shutdown") == SOCKET_CLOSED) {
			tls_both_closed(t);
			t.shutdown_wants = {};
		}
	} else if (err == SSL_ERROR_ZERO_RETURN) {
		tls_both_closed(t);
		t.shutdown_wants = {};
	} else if (err == SSL_ERROR_SSL) {
		tls_peer_error_log("SSL_shutdown");
		conn_abort(c, 1);
	} else {
		log_message(LOG_ERR, "SSL_shutdown/SSL_get_error returned %d", err);
		conn_abort(c, 1);
	}
	if (t.shutdown_wants.write)
		t.ssl_wr_blocked = true; // waits for the descriptor from now on
}

// Step 6: what came over TLS goes to the plain side. False when the plain
// side turned out closed (its read is skipped this pass).
static bool sock_write_step(transfer_state &t, const transfer_pass &p)
{
	conn_record *c = t.c;
	if (!p.sock_can_wr || !t.sock_open_wr)
		return true;
	ssize_t n = write(c->sock_wfd, c->ssl_buff, (size_t)c->ssl_fill);
	if (n > 0) {
		shift_out(c->ssl_buff, &c->ssl_fill, &c->ssl_used, n);
		c->sock_bytes += (uint64_t)n;
		metrics_bytes(c->stats.get(), METRICS_TO_SOCKET, (uint64_t)n);
		t.watchdog = 0;
	} else if (n == 0) {
		log_message(LOG_DEBUG, "writesocket returned 0");
	} else if (p.direct_sock_wr && errno == EAGAIN) {
		t.sock_wr_blocked = true;
	} else if (socket_error_retry(c, "transfer: writesocket") == SOCKET_CLOSED) {
		t.sock_open_rd = t.sock_open_wr = false;
		return false;
	}
	return true;
}

// Step 7: the plain side's data into its buffer, a record's worth at most.
static void sock_read_step(transfer_state &t, const transfer_pass &p)
{
	conn_record *c = t.c;
	if (!p.sock_can_rd || !t.sock_open_rd || sock_read_room(c) <= 0)
		return;
	long room = sock_read_room(c);
	ssize_t n = read(c->sock_rfd, c->sock_buff + c->sock_fill, (size_t)room);
	t.sock_rd_more = t.sock_rd_direct && n == room;
	if (n > 0) {
		c->sock_fill += n;
		t.touched = true;
		t.watchdog = 0;
	} else if (n == 0) {
		log_message(LOG_INFO, "Read socket closed (readsocket)");
		t.sock_open_rd = false;
	} else if (p.direct_sock_rd && (errno == EAGAIN || errno == EWOULDBLOCK)) {
		// drained: the next pass waits
	} else if (socket_error_retry(c, "transfer: readsocket") == SOCKET_CLOSED) {
		t.sock_open_rd = t.sock_open_wr = false;
	}
}

// Step 8: the plain side's data over TLS.
static void tls_write_step(transfer_state &t, const transfer_pass &p)
{
	conn_record *c = t.c;
	if (!((p.ssl_can_rd && t.write_wants.read) || (p.ssl_can_wr && t.write_wants.write)))
		return;
	ERR_clear_error();
	int n = SSL_write(t.ssl, c->sock_buff, (int)c->sock_fill);
	int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(t.ssl, n);
	if (n > 0) {
		shift_out(c->sock_buff, &c->sock_fill, &c->sock_used, n);
		c->ssl_bytes += (uint64_t)n;
		metrics_bytes(c->stats.get(), METRICS_TO_TLS, (uint64_t)n);
		t.write_wants = {};
		t.watchdog = 0;
	} else if (err == SSL_ERROR_WANT_READ) {
		log_message(LOG_DEBUG, "SSL_write returned WANT_READ: retrying");
		t.write_wants = {true, false};
	} else if (err == SSL_ERROR_WANT_WRITE) {
		log_message(LOG_DEBUG, "SSL_write returned WANT_WRITE: retrying");
		t.write_wants = {false, true};
		t.ssl_wr_blocked = true;
	} else if (err == SSL_ERROR_WANT_X509_LOOKUP) {
		log_message(LOG_DEBUG, "SSL_write returned WANT_X509_LOOKUP: retrying");
		t.write_wants = {};
	} else if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN) {
		if (err == SSL_ERROR_SYSCALL &&
		    socket_error_retry(c, "transfer: SSL_write") == SOCKET_RETRY && n != 0) {
			t.write_wants = {};
		} else if (c->sock_fill > 0) {
			log_message(LOG_ERR, "TLS socket closed (SSL_write) with %ld unsent byte(s)",
			    c->sock_fill);
			conn_abort(c, 1);
		} else {
			log_message(LOG_INFO, "TLS socket closed (SSL_write)");
			tls_both_closed(t);
		}
	} else if (err == SSL_ERROR_SSL) {
		tls_peer_error_log("SSL_write");
		conn_abort(c, 1);
	} else {
		log_message(LOG_ERR, "SSL_write/SSL_get_error returned %d", err);
		conn_abort(c, 1);
	}
}

// The TLS side ended without close_notify while reading: a failure when
// plain data is left to send, else both directions are done.
static void tls_read_eof(transfer_state &t)
{
	conn_record *c = t.c;
	if (c->sock_fill > 0 || t.write_wants.write) {
		log_message(LOG_ERR, "TLS socket closed (SSL_read) with %ld unsent byte(s)", c->sock_fill);
		conn_abort(c, 1);
	}
	log_message(LOG_INFO, "TLS socket closed (SSL_read)");
	tls_both_closed(t);
	t.read_wants = {};
}

// Step 9: what comes over TLS into its buffer (also what the TLS object
// already holds).
static void tls_read_step(transfer_state &t, const transfer_pass &p)
{
	conn_record *c = t.c;
	if (!((t.read_wants.read && (p.ssl_can_rd || p.pending)) || (t.read_wants.write && p.ssl_can_wr)))
		return;
	ERR_clear_error();
	int n = SSL_read(t.ssl, c->ssl_buff + c->ssl_fill, (int)(CONN_BUFFER_SIZE - c->ssl_fill));
	int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(t.ssl, n);
	t.ssl_rd_got = n > 0;
	if (n > 0) {
		c->ssl_fill += n;
		t.touched = true;
		t.read_wants = {};
		t.watchdog = 0;
	} else if (err == SSL_ERROR_WANT_READ) {
		t.read_wants = {true, false};
	} else if (err == SSL_ERROR_WANT_WRITE) {
		log_message(LOG_DEBUG, "SSL_read returned WANT_WRITE: retrying");
		t.read_wants = {false, true};
	} else if (err == SSL_ERROR_WANT_X509_LOOKUP) {
		log_message(LOG_DEBUG, "SSL_read returned WANT_X509_LOOKUP: retrying");
		t.read_wants = {};
	} else if (err == SSL_ERROR_SYSCALL) {
		if (socket_error_retry(c, "transfer: SSL_read") == SOCKET_RETRY && n != 0)
			t.read_wants = {};
		else
			tls_read_eof(t);
	} else if (err == SSL_ERROR_SSL) {
		if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
			ERR_clear_error();
			tls_read_eof(t);
		} else {
			tls_peer_error_log("SSL_read");
			conn_abort(c, 1);
		}
	} else if (err == SSL_ERROR_ZERO_RETURN) {
		log_message(LOG_INFO, "TLS closed (SSL_read)");
		t.read_wants = {};
	} else {
		log_message(LOG_ERR, "SSL_read/SSL_get_error returned %d", err);
		conn_abort(c, 1);
	}
}

// Step 10: closes seen on each side, and passed on: a plain side that
// stopped sending leads to close_notify, a close_notify received to a
// write shutdown of the plain side once its data is out.
static void pass_closes(transfer_state &t)
{
	conn_record *c = t.c;
	if (t.sock_open_rd && pollset_peer_shut(&c->fds, c->sock_rfd)) {
		int avail = 0;
		if (ioctl(c->sock_rfd, FIONREAD, &avail) < 0 || avail == 0) {
			log_message(LOG_INFO, "Read socket closed (read hangup)");
			t.sock_open_rd = false;
		}
	}
	if (t.sock_open_wr && pollset_hangup(&c->fds, c->sock_wfd)) {
		if (c->ssl_fill > 0) {
			log_message(LOG_ERR, "Write socket closed (write hangup) with %ld unsent byte(s)",
			    c->ssl_fill);
			conn_abort(c, 1);
		}
		log_message(LOG_INFO, "Write socket closed (write hangup)");
		t.sock_open_wr = false;
	}
	if (!tls_received(t) && pollset_peer_shut(&c->fds, c->ssl_rfd)) {
		int avail = 0;
		if ((ioctl(c->ssl_rfd, FIONREAD, &avail) < 0 || avail == 0) && !SSL_has_pending(t.ssl)) {
			log_message(LOG_INFO, "TLS socket closed (read hangup)");
			SSL_set_shutdown(t.ssl, SSL_get_shutdown(t.ssl) | SSL_RECEIVED_SHUTDOWN);
		}
	}
	if (!tls_sent(t) && pollset_hangup(&c->fds, c->ssl_wfd)) {
		if (c->sock_fill > 0 || t.write_wants.write) {
			log_message(LOG_ERR, "TLS socket closed (write hangup) with %ld unsent byte(s)",
			    c->sock_fill);
			conn_abort(c, 1);
		}
		log_message(LOG_INFO, "TLS socket closed (write hangup)");
		SSL_set_shutdown(t.ssl, SSL_get_shutdown(t.ssl) | SSL_SENT_SHUTDOWN);
	}
	if (t.sock_open_wr && tls_received(t) && c->ssl_fill == 0) {
		if (sock_wfd_is_socket(c)) {
			if (!shutdown(c->sock_wfd, SHUT_WR)) {
				log_message(LOG_DEBUG, "Sent socket write shutdown");
				t.sock_open_wr = false;
			} else {
				log_message(LOG_DEBUG, "Failed to send socket write shutdown");
				t.sock_open_rd = t.sock_open_wr = false;
			}
		} else {
			log_message(LOG_DEBUG, "Closing the file descriptor");
			t.sock_open_rd = t.sock_open_wr = false;
		}
	}
	if (!t.sock_open_rd && !tls_sent(t) && c->sock_fill == 0 && !t.write_wants.write &&
	    !t.shutdown_wants.write && !t.shutdown_wants.read) {
		log_message(LOG_DEBUG, "Sending close_notify alert");
		t.shutdown_wants.write = true;
	}
}

// Step 11: a loop that keeps passing without moving data is a fault: the
// state is logged and the connection ends.
static void pass_watchdog(transfer_state &t, const transfer_pass &p)
{
	if (++t.watchdog <= 100)
		return;
	conn_record *c = t.c;
	SSL *ssl = t.ssl;
	log_message(LOG_ERR, "transfer() loop executes not transferring any data");
	log_message(LOG_ERR, "please report the problem to quarvel-maintainers@localhost");
	log_message(LOG_ERR, "quarvel %s", QUARVEL_VERSION);
	log_message(LOG_ERR, "protocol=%s, SSL_pending=%d, SSL_has_pending=%d", SSL_get_version(ssl),
	    SSL_pending(ssl), SSL_has_pending(ssl));
	log_message(LOG_ERR, "sock_open_rd=%s, sock_open_wr=%s", yn(t.sock_open_rd),
	    yn(t.sock_open_wr));
	log_message(LOG_ERR, "SSL_RECEIVED_SHUTDOWN=%s, SSL_SENT_SHUTDOWN=%s", yn(tls_received(t)),
	    yn(tls_sent(t)));
	log_message(LOG_ERR, "sock_can_rd=%s, sock_can_wr=%s", yn(p.sock_can_rd), yn(p.sock_can_wr));
	log_message(LOG_ERR, "ssl_can_rd=%s, ssl_can_wr=%s", yn(p.ssl_can_rd), yn(p.ssl_can_wr));
	log_message(LOG_ERR, "read_wants_read=%s, read_wants_write=%s", yn(t.read_wants.read),
	    yn(t.read_wants.write));
	log_message(LOG_ERR, "write_wants_read=%s, write_wants_write=%s", yn(t.write_wants.read),
	    yn(t.write_wants.write));
	log_message(LOG_ERR, "shutdown_wants_read=%s, shutdown_wants_write=%s",
	    yn(t.shutdown_wants.read), yn(t.shutdown_wants.write));
	log_message(LOG_ERR, "socket input buffer: %ld byte(s), TLS input buffer: %ld byte(s)",
	    c->sock_fill, c->ssl_fill);
	conn_abort(c, 1);
}

// The loop runs until the plain side's writes are closed and close_notify
// is sent (and any retry of it done).
static bool transfer_running(const transfer_state &t)
{
	return t.sock_open_wr || !tls_sent(t) || t.shutdown_wants.read || t.shutdown_wants.write;
}

task<void> transfer(conn_record *c)
{
	transfer_state t;
	transfer_begin(t, c);
	do {
		transfer_pass p;
		pass_plan(t, p);
		if (!co_await pass_wait(t, p))
			co_return;
		pass_readiness(t, p);
		pass_hangups(t, p);
		if (!(c->opt->flags & SF_RENEGOTIATION) && tls_conn_renegotiation_requested(t.ssl)) {
			log_message(LOG_ERR, "Aborting due to renegotiation request");
			conn_abort(c, 1);
		}
		tls_shutdown_step(t);
		if (sock_write_step(t, p))
			sock_read_step(t, p);
		wants_update(t);
		tls_write_step(t, p);
		tls_read_step(t, p);
		pass_closes(t);
		access_log_closes(c, !t.sock_open_rd, tls_received(t));
		pass_watchdog(t, p);
		t.prev_has_pending = p.has_pending;
	} while (transfer_running(t));
}
