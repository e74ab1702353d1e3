// The record of one relayed connection. The record owns what the connection
// holds: its descriptors, its TLS object, its descriptor set and its
// reference to the section; its destructor logs the closing line of a
// connection that started and lets go of all of it, so that every way a
// connection ends (close, error, time-out, a wait ended by termination)
// takes the same path. The record belongs to the coroutine that runs the
// connection on one worker's loop; the main thread only reads the list
// links and byte totals under the list lock. Errors inside a connection end
// it through conn_abort, which unwinds (through every co_await) to the
// connection's handler.
#pragma once

#include "core/client_limits.h"
#include "core/net_address.h"
#include "core/ossl_holders.h"
#include "core/pollset.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct metrics_service;
struct thread_context;
struct SERVICE_OPTIONS;

// An owned descriptor, closed when the holder lets go of it.
class fd_holder {
public:
	fd_holder() = default;
	explicit fd_holder(int fd) : fd_(fd) {}
	fd_holder(const fd_holder &) = delete;
	fd_holder &operator=(const fd_holder &) = delete;
	~fd_holder() { reset(); }
	int get() const { return fd_; }
	operator int() const { return fd_; }
	// Closes the descriptor held (if any) and holds FD.
	void reset(int fd = -1);
	// Gives up the descriptor without closing it.
	int release()
	{
		int fd = fd_;
		fd_ = -1;
		return fd;
	}

private:
	int fd_ = -1;
};

// A counted reference to a section: released when the holder lets go.
class section_ref {
public:
	section_ref() = default;
	section_ref(const section_ref &) = delete;
	section_ref &operator=(const section_ref &) = delete;
	~section_ref() { reset(); }
	// Takes over one reference the caller acquired.
	void adopt(const SERVICE_OPTIONS *section);
	void reset();
	const SERVICE_OPTIONS *get() const { return section_; }

private:
	const SERVICE_OPTIONS *section_ = nullptr;
};

// A connection's place under the connection limits: one in the daemon-wide
// count (process_held_connections) and one in its service's, taken when it
// is accepted and given back when the holder goes.
class conn_slot {
public:
	conn_slot() = default;
	conn_slot(const conn_slot &) = delete;
	conn_slot &operator=(const conn_slot &) = delete;
	~conn_slot() { reset(); }
	// Counts the connection in both totals (SERVICE may be null).
	void take(std::shared_ptr<std::atomic<int>> service);
	void reset();

private:
	std::shared_ptr<std::atomic<int>> service_;
	bool held_ = false;
};

// One descriptor of a connection and whether it is a socket. The local
// descriptors are views: the record holds a local descriptor in local_owned
// when both directions share it.
struct conn_fd {
	int fd = -1;
	bool is_socket = false;
};

enum { CONN_BUFFER_SIZE = 18432 };

struct conn_record {
	conn_record() = default;
	conn_record(const conn_record &) = delete;
	conn_record &operator=(const conn_record &) = delete;
	~conn_record();

	// First, so that it goes last: the connection counts until its
	// descriptors are closed.
	conn_slot slot;
	client_slot client; // its place in its client's count (per-client limits)
	bool handler_installed = false; // conn_abort has somewhere to go
	// The connection's life began (local_identify on): the destructor logs
	// its closing line with end_status (1 = failure) and counts it ended.
	bool started = false;
	int end_status = 1;
	ssl_holder ssl;
	const SERVICE_OPTIONS *opt = nullptr; // the section (read only); held by section_hold
	section_ref section_hold;
	thread_context *thread_ctx = nullptr; // context of the thread running it
	unsigned long long id = 0;
	conn_record *thread_prev = nullptr, *thread_next = nullptr;
	pthread_t thread_id{};
	SOCKET_ADDRESS peer_addr{};
	socklen_t peer_addr_len = 0;
	std::string accepted_address;
	// The address the client reached, as a load balancer's PROXY header
	// named it (length 0: the local socket's own address holds).
	SOCKET_ADDRESS proxied_local{};
	socklen_t proxied_local_len = 0;
	// The client a load balancer's header named, for the connection
	// listing (written and read under conn_list_lock).
	std::string listed_client;
	// The client's address as accepted and the backend's once connected,
	// for the listing (written and read under conn_list_lock).
	std::string listed_peer, listed_backend;
	long long created_ms = 0; // monotonic clock when the record was made
	// Until the TLS handshake is done every wait ends by this moment
	// (monotonic milliseconds; 0: none): TIMEOUThandshake after the
	// connection began, time spent connecting the backend not counted.
	long long handshake_deadline_ms = 0;
	SOCKET_ADDRESS *bind_addr = nullptr;
	ADDRESS_LIST connect_addr;
	unsigned connect_index = 0;
	conn_fd local_rfd, local_wfd;
	fd_holder local_owned;
	conn_fd remote_fd; // held by remote_owned
	fd_holder remote_owned;
	fd_holder fd; // socket being connected (IDENT, remote attempts)
	bool fatal_alert = false; // the TLS object saw a fatal alert (set as it ends)
	// Counters of the service that accepted it (null: none kept), and what
	// they need to know of how it ended.
	std::shared_ptr<metrics_service> stats;
	bool admitted = false, timed_out = false;
	bool empty = false; // the client left before its first byte
	// What the access log adds: the name of the section that accepted the
	// connection, milliseconds from the start to the end of the handshake
	// and spent connecting the back end (-1: not done), the side that
	// closed first (access_closer) and the time-out met (metrics_timeout_kind,
	// -1: none).
	std::string access_service;
	long long handshake_ms = -1, connect_ms = -1;
	int closer = 0;
	int timeout_kind = -1;
	uint32_t seq = 0;
	long pid = 0;
	long sock_fill = 0, ssl_fill = 0;
	long sock_used = 0, ssl_used = 0; // extent of each buffer written since it was zero
	int sock_rfd = -1, sock_wfd = -1, ssl_rfd = -1, ssl_wfd = -1;
	uint64_t sock_bytes = 0, ssl_bytes = 0;
	pollset fds;
	// CONN_BUFFER_SIZE bytes each, in a mapping of their own that the
	// record's maker provides (conn.cpp): the pages of a buffer stay out of
	// memory until data passes through them, and a quiet connection can give
	// them back. Their maker wipes what is left in them when the record ends.
	char *sock_buff = nullptr, *ssl_buff = nullptr;
};

// Holds DESCRIPTOR as the remote side of C (IS_SOCKET tells its kind).
void conn_remote_adopt(conn_record *c, int descriptor, bool is_socket);

// What conn_abort throws; only the connection's handler catches it.
struct conn_abort_status {
	int status;
};

// Ends the connection with STATUS (1 = failure); never returns.
[[noreturn]] void conn_abort(conn_record *c, int status);
