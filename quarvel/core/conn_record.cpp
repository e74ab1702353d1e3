/*
 * Implements the holders a connection record owns and the record's end. Each holder lets go in
 * reset, which its destructor also calls, so emptying one early never releases twice. The
 * destructor of a started record picks the sides to reset, logs, and writes the access line. It
 * then closes the connecting socket, the TLS object and both sides, and counts the connection
 * ended.
 */
#include "core/conn_record.h"

#include "core/access_log.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/loop.h"
#include "core/metrics.h"
#include "core/process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

void fd_holder::reset(int fd)
{
	// The loop forgets the descriptor before close, while its number still names this descriptor.
	if (fd_ >= 0) {
		loop_fd_forget(fd_);
		close(fd_);
	}
	fd_ = fd;
}

void section_ref::adopt(const SERVICE_OPTIONS *section)
{
	reset();
	section_ = section;
}

void section_ref::reset()
{
	if (section_)
		section_release(section_);
	section_ = nullptr;
}

void conn_remote_adopt(conn_record *c, int descriptor, bool is_socket)
{
	c->remote_owned.reset(descriptor);
	c->remote_fd.fd = descriptor;
	c->remote_fd.is_socket = is_socket;
}

void conn_abort(conn_record *c, int status)
{
	if (!c || !c->handler_installed)
		INTERNAL_ERROR("No exception handler");
	throw conn_abort_status{status};
}

// Makes the close of a socket send a reset instead of the normal end.
static void fd_reset(const conn_fd &f, const char *name)
{
	if (f.fd < 0 || !f.is_socket)
		return;
	// Linger on with a zero time makes close discard unsent data and send a reset.
	linger l{1, 0};
	if (setsockopt(f.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l)) {
		std::string label = std::string("setsockopt(SO_LINGER) on ") + name;
		log_system_error(LOG_INFO, errno, label.c_str());
	} else {
		log_message(LOG_DEBUG, "%s reset (FD=%ld)", name, (long)f.fd);
	}
}

static void fd_blocking_close(fd_holder &f, const char *which)
{
	int fd = f.get();
	int flags = fcntl(fd, F_GETFL);
	if (flags >= 0 && (flags & O_NONBLOCK))
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	f.reset();
	log_message(LOG_DEBUG, "%s descriptor (FD=%ld) closed", which, (long)fd);
}

void conn_slot::take(std::shared_ptr<std::atomic<int>> service)
{
	// Gives back any place already held, so taking twice counts the connection once.
	reset();
	service_ = std::move(service);
	if (service_)
		++*service_;
	++process_held_connections;
	held_ = true;
}

void conn_slot::reset()
{
	if (!held_)
		return;
	if (service_)
		--*service_;
	--process_held_connections;
	service_.reset();
	held_ = false;
}

conn_record::~conn_record()
{
	if (!started)
		return; // nothing of a connection: members let go of what they hold
	const SERVICE_OPTIONS *s = opt;
	bool client = s->flags & SF_CLIENT;
	bool reset_local = false, reset_remote = false;
	const char *report = "closed";
	// Resets happen only on failure in a section with SF_RESET. After a fatal TLS alert only one
	// side is reset: the local one for a client section, the remote one otherwise. Without such an
	// alert both are reset.
	if (end_status == 1 && (s->flags & SF_RESET)) {
		if (fatal_alert) {
			if (client) {
				reset_local = true;
				report = "closed/reset";
			} else {
				reset_remote = true;
				report = "reset/closed";
			}
		} else {
			reset_local = reset_remote = true;
			report = "reset";
		}
	}
	log_message(LOG_NOTICE, "Connection %s: %llu byte(s) sent to TLS, %llu byte(s) sent to socket",
	    report, (unsigned long long)ssl_bytes, (unsigned long long)sock_bytes);
	access_log_write(this);
	fd.reset();
	if (ssl) {
		SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
		ssl.reset();
	}
	if (remote_owned >= 0) {
		if (reset_remote)
			fd_reset(remote_fd, "remote_fd");
		fd_blocking_close(remote_owned, "Remote");
		remote_fd.fd = -1;
	}
	// When one descriptor serves both directions it is closed once here; otherwise the two views
	// are only reset, not closed, since the record does not own them.
	if (local_owned >= 0) {
		if (reset_local)
			fd_reset(local_rfd, "local_rfd/local_wfd");
		fd_blocking_close(local_owned, "Local");
	} else if (reset_local) {
		fd_reset(local_rfd, "local_rfd");
		fd_reset(local_wfd, "local_wfd");
	}
	metrics_conn_end(this);
	int left = --process_active_clients;
	process_conn_changes.fetch_add(1, std::memory_order_relaxed);
	log_message(LOG_DEBUG, "Service [%s] finished (%ld left)", s->servname.c_str(), (long)left);
}
