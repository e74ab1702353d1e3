/*
 * Moves a connection's dialogue bytes over its plain descriptors or its TLS object. Every read or
 * write first waits in busy_wait on the connection's poll set through the loop, then makes one
 * system or TLS call, and loops until the whole length has moved. Lines are built one byte at a
 * time by line_read, which reads through byte_read; that function chooses the descriptor or TLS.
 * The printf variants format the text first and then hand it to a coroutine that owns it. Errors
 * that cannot be retried, and any short read where a full one was required, go to conn_abort.
 */
#include "connections/net_io.h"

#include "core/conn_record.h"
#include "connections/net_socket.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/loop.h"
#include "core/pollset.h"
#include "core/process.h"
#include "core/tracked_alloc.h"
#include "tls/tls_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <unistd.h>

// Waits until FD is ready for the direction asked, within the busy time-out
// and, before the handshake is done, the handshake's deadline; WHO names the
// caller in the messages.
static task<void> busy_wait(conn_record *c, int fd, bool write, const char *who)
{
	pollset_reset(&c->fds, false);
	pollset_watch(&c->fds, fd, !write, write);
	// timeout_busy is in seconds. The handshake remainder wins when it is shorter, or whenever the
	// busy value is negative. Example: busy 300 gives 300000 ms; with a deadline 5000 ms away the
	// wait is 5000, and expiry is reported as TIMEOUThandshake.
	long long wait_ms = (long long)c->opt->timeout_busy * 1000;
	bool handshake_bound = false;
	if (c->handshake_deadline_ms) {
		// A deadline already past gives a wait of 0, never a negative one.
		long long left = std::max(0LL, c->handshake_deadline_ms - process_clock_ms());
		handshake_bound = left < wait_ms || wait_ms < 0;
		if (handshake_bound)
			wait_ms = left;
	}
	int rc = co_await loop_poll_ms(&c->fds, wait_ms);
	if (rc < 0) {
		std::string label = std::string(who) + ": s_poll_wait";
		log_errno(label.c_str());
		conn_abort(c, 1);
	}
	// A result of 0 is a time-out. The metric and the message name whichever bound set the wait.
	if (rc == 0) {
		log_message(LOG_NOTICE, "%s: s_poll_wait: %s exceeded: sending reset", who,
		    handshake_bound ? "TIMEOUThandshake" : "TIMEOUTbusy");
		metrics_conn_timed_out(c, handshake_bound ? METRICS_TIMEOUT_HANDSHAKE : METRICS_TIMEOUT_BUSY);
		conn_abort(c, 1);
	}
	// A hangup counts as readable, so the next read sees the end of file or the error itself.
	bool ready = write ? pollset_writable(&c->fds, fd)
	                   : pollset_readable(&c->fds, fd) || pollset_hangup(&c->fds, fd);
	if (!ready) {
		log_message(LOG_ERR, "%s: s_poll_wait: unknown result", who);
		conn_abort(c, 1);
	}
}

task<void> s_write(conn_record *c, int fd, const void *buf, size_t len)
{
	const char *p = (const char *)buf;
	// write may take fewer bytes than asked, so each round waits for writability again and sends
	// the rest.
	while (len > 0) {
		co_await busy_wait(c, fd, true, "s_write");
		ssize_t n = write(fd, p, len);
		if (n < 0) {
			// Only a retry loops. A closed peer ends the connection just like any other error.
			if (socket_error_retry(c, "s_write: writesocket") == SOCKET_RETRY)
				continue;
			conn_abort(c, 1);
		}
		p += n;
		len -= (size_t)n;
	}
}

task<size_t> s_read_eof(conn_record *c, int fd, void *buf, size_t len)
{
	char *p = (char *)buf;
	size_t got = 0;
	// Unlike s_read, this stops short without aborting, on end of file or on a closed socket, and
	// returns what was read so far.
	while (got < len) {
		co_await busy_wait(c, fd, false, "s_read_eof");
		ssize_t n = read(fd, p + got, len - got);
		if (n == 0) {
			log_message(LOG_DEBUG, "s_read_eof: EOF");
			co_return got;
		}
		if (n < 0) {
			if (socket_error_retry(c, "s_read_eof: readsocket") == SOCKET_RETRY)
				continue;
			co_return got;
		}
		got += (size_t)n;
	}
	co_return got;
}

task<void> s_read(conn_record *c, int fd, void *buf, size_t len)
{
	// Any shortfall aborts. Example: asked for 4 bytes, end of file after 2, so it logs "2 out of
	// 4" and aborts.
	size_t got = co_await s_read_eof(c, fd, buf, len);
	if (got < len) {
		log_message(LOG_ERR, "s_read: Received %llu out of requested %llu byte(s)",
		    (unsigned long long)got, (unsigned long long)len);
		conn_abort(c, 1);
	}
}

task<void> fd_writeline(conn_record *c, int fd, const char *text)
{
	// The CRLF goes on the wire, but the debug log shows the text without it.
	std::string line = std::string(text) + "\r\n";
	co_await s_write(c, fd, line.data(), line.size());
	log_message(LOG_DEBUG, " -> %s", text);
}

// Formats a dialogue line; WHO names the caller when formatting fails.
static std::string line_format(conn_record *c, const char *who, const char *format, va_list ap)
{
	// The heap buffer is copied into a std::string and freed at once, so nothing tracked outlives
	// this call.
	char *line = tracked_vprintf(format, ap);
	if (!line) {
		log_message(LOG_ERR, "%s: str_vprintf failed", who);
		conn_abort(c, 1);
	}
	std::string text(line);
	tracked_free(line);
	return text;
}

// The formatted line goes out from a frame that owns it.
static task<void> fd_writeline_owned(conn_record *c, int fd, std::string text)
{
	co_await fd_writeline(c, fd, text.c_str());
}

task<void> fd_printf(conn_record *c, int fd, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	std::string text = line_format(c, "fd_printf", format, ap);
	va_end(ap);
	// fd_printf is a plain function that returns the task, so the va_list is used up before
	// anything suspends. The text is moved into the coroutine's parameters, which live in its
	// frame, so c_str stays valid while it waits.
	return fd_writeline_owned(c, fd, std::move(text));
}

// Where one line's bytes come from: a plain descriptor, or TLS when FD < 0.
static task<char> byte_read(conn_record *c, int fd)
{
	char ch;
	// One byte per call: s_read or s_ssl_read aborts if the stream ends in the middle of a line.
	if (fd >= 0)
		co_await s_read(c, fd, &ch, 1);
	else
		co_await s_ssl_read(c, &ch, 1);
	co_return ch;
}

// Reads one line from FD (TLS when negative); NAME labels the too-long
// error.
static task<std::string> line_read(conn_record *c, int fd, const char *name, bool drop_cr,
    bool nul_only, size_t max)
{
	std::string line;
	line.reserve(32);
	for (;;) {
		char ch = co_await byte_read(c, fd);
		// With drop_cr, a carriage return is skipped anywhere in the line, not only before the
		// newline.
		if (drop_cr && ch == '\r')
			continue;
		// A NUL always ends the line. A newline ends it unless nul_only is set. The terminator is
		// never stored.
		if (ch == '\0' || (!nul_only && ch == '\n'))
			break;
		// The limit is checked before appending. With max 65536, a line of 65536 characters passes
		// and the 65537th character aborts.
		if (line.size() >= max) {
			log_message(LOG_ERR, "%s: Line too long", name);
			conn_abort(c, 1);
		}
		if (line.size() == line.capacity())
			line.reserve(line.capacity() * 2);
		line += ch;
	}
	co_return line;
}

task<std::string> fd_getline(conn_record *c, int fd)
{
	std::string line = co_await line_read(c, fd, "fd_getline", true, false, LINE_MAX_CHARS);
	log_message(LOG_DEBUG, " <- %s", line.c_str());
	co_return line;
}

task<void> s_ssl_write(conn_record *c, const void *buf, int len)
{
	const char *p = (const char *)buf;
	while (len > 0) {
		co_await busy_wait(c, c->ssl_wfd, true, "s_ssl_write");
		int n = SSL_write(c->ssl.get(), p, len);
		if (n > 0) {
			p += n;
			len -= n;
			continue;
		}
		switch (SSL_get_error(c->ssl.get(), n)) {
		case SSL_ERROR_SSL:
			tls_peer_error_log("s_ssl_write: SSL_write");
			conn_abort(c, 1);
		// Loops back to busy_wait for writability, then calls SSL_write again with the same bytes.
		case SSL_ERROR_WANT_WRITE:
			log_message(LOG_DEBUG, "s_ssl_write: SSL_ERROR_WANT_WRITE: Retrying");
			continue;
		case SSL_ERROR_SYSCALL:
			if (socket_error_retry(c, "s_ssl_write: SSL_write") == SOCKET_RETRY)
				continue;
			// The rest of the buffer stays unsent and the caller gets no error; only the TLS
			// object's shutdown flags record the close.
			SSL_set_shutdown(c->ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
			co_return;
		default:
			log_message(LOG_ERR, "s_ssl_write: Unhandled error %d",
			    SSL_get_error(c->ssl.get(), n));
			conn_abort(c, 1);
		}
	}
}

task<int> s_ssl_read_eof(conn_record *c, void *buf, int len)
{
	char *p = (char *)buf;
	int got = 0;
	// Records read ahead may already hold what is asked for: the descriptor
	// is waited on only when the TLS object holds nothing, or after a read
	// found too little (part of a record).
	bool blocked = false;
	while (got < len) {
		if (blocked || (!SSL_pending(c->ssl.get()) && !SSL_has_pending(c->ssl.get())))
			co_await busy_wait(c, c->ssl_rfd, false, "s_ssl_read_eof");
		blocked = false;
		int n = SSL_read(c->ssl.get(), p + got, len - got);
		if (n > 0) {
			got += n;
			continue;
		}
		int err = SSL_get_error(c->ssl.get(), n);
		switch (err) {
		case SSL_ERROR_SSL:
			// The peer dropped the TCP connection without a close_notify. This is treated as a
			// plain close, and the error queue is cleared so the entry is not reported later.
			if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
				ERR_clear_error();
				log_message(LOG_DEBUG, "s_ssl_read_eof: TLS socket closed");
				SSL_set_shutdown(c->ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
				co_return got;
			}
			tls_peer_error_log("s_ssl_read_eof: SSL_read");
			conn_abort(c, 1);
		case SSL_ERROR_WANT_READ:
			log_message(LOG_DEBUG, "s_ssl_read_eof: SSL_ERROR_WANT_READ: Retrying");
			// Forces a wait next round even if SSL_has_pending is true, because the buffered part
			// of a record cannot yet be decrypted.
			blocked = true;
			continue;
		case SSL_ERROR_SYSCALL:
			if (socket_error_retry(c, "s_ssl_read_eof: SSL_read") == SOCKET_RETRY) {
				blocked = true;
				continue;
			}
			SSL_set_shutdown(c->ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
			co_return got;
		// This is the orderly close. It returns the count without setting the shutdown flags,
		// unlike the other close paths.
		case SSL_ERROR_ZERO_RETURN:
			log_message(LOG_DEBUG, "s_ssl_read_eof: close_notify");
			co_return got;
		default:
			log_message(LOG_ERR, "s_ssl_read_oef: Unhandled error %d", err);
			conn_abort(c, 1);
		}
	}
	co_return got;
}

task<void> s_ssl_read(conn_record *c, void *buf, int len)
{
	int got = co_await s_ssl_read_eof(c, buf, len);
	if (got < len) {
		log_message(LOG_ERR, "s_ssl_read: Received %llu out of requested %d byte(s)",
		    (unsigned long long)got, len);
		conn_abort(c, 1);
	}
}

task<void> ssl_putline(conn_record *c, const char *text)
{
	std::string line = std::string(text) + "\r\n";
	// s_ssl_write takes an int length, so a longer line is refused before the cast could overflow.
	if (line.size() > (size_t)INT_MAX) {
		log_message(LOG_ERR, "ssl_putline: Line too long");
		conn_abort(c, 1);
	}
	co_await s_ssl_write(c, line.data(), (int)line.size());
	log_message(LOG_DEBUG, " -> %s", text);
}

static task<void> ssl_putline_owned(conn_record *c, std::string text)
{
	co_await ssl_putline(c, text.c_str());
}

task<void> ssl_printf(conn_record *c, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	std::string text = line_format(c, "ssl_printf", format, ap);
	va_end(ap);
	return ssl_putline_owned(c, std::move(text));
}

task<std::string> ssl_getline(conn_record *c)
{
	// -1 makes byte_read use the TLS object.
	std::string line = co_await line_read(c, -1, "ssl_getline", true, false, LINE_MAX_CHARS);
	log_message(LOG_DEBUG, " <- %s", line.c_str());
	co_return line;
}

task<std::string> ssl_getstring(conn_record *c)
{
	// Only a NUL ends the string, and newlines and carriage returns are kept. The limit is 65535
	// characters.
	co_return co_await line_read(c, -1, "ssl_getstring", false, true, LINE_MAX_CHARS - 1);
}
