// One relayed connection (CLI). The record is owned by the thread that runs
// the connection; the main thread only reads the list links and byte totals
// under the thread-list lock. Errors inside a connection end it through
// conn_abort, which unwinds to the connection's handler.
#pragma once

#include "core/net_address.h"

#include <pthread.h>

#include <cstdint>
#include <string>

struct pollset;
struct ssl_st;
struct thread_context;
struct SERVICE_OPTIONS;

// One descriptor of a connection and whether it is a socket.
struct conn_fd {
	int fd = -1;
	bool is_socket = false;
};

enum { CONN_BUFFER_SIZE = 18432 };

struct CLI {
	bool handler_installed = false; // conn_abort has somewhere to go
	ssl_st *ssl = nullptr;
	SERVICE_OPTIONS *opt = nullptr; // one reference held
	thread_context *tls = nullptr;
	unsigned long long id = 0;
	CLI *thread_prev = nullptr, *thread_next = nullptr;
	pthread_t thread_id{};
	SOCKET_ADDRESS peer_addr{};
	socklen_t peer_addr_len = 0;
	std::string accepted_address;
	SOCKET_ADDRESS *bind_addr = nullptr;
	ADDRESS_LIST connect_addr;
	unsigned connect_index = 0;
	conn_fd local_rfd, local_wfd, remote_fd;
	int fd = -1; // socket being connected (IDENT, remote attempts)
	bool fatal_alert = false;
	int reneg_state = 0;
	uint32_t seq = 0;
	long pid = 0;
	long sock_fill = 0, ssl_fill = 0;
	int sock_rfd = -1, sock_wfd = -1, ssl_rfd = -1, ssl_wfd = -1;
	uint64_t sock_bytes = 0, ssl_bytes = 0;
	pollset *fds = nullptr;
	bool psk_used = false;
	// OCSP stapling progress of the handshake: the status callback has run;
	// the certificate callback left the leaf check to the status callback.
	bool ocsp_stapling_ran = false, ocsp_leaf_deferred = false;
	// CONN_BUFFER_SIZE bytes each, in a mapping of their own that the
	// record's maker provides (conn.cpp): the pages of a buffer stay out of
	// memory until data passes through them, and a quiet connection can give
	// them back.
	char *sock_buff = nullptr, *ssl_buff = nullptr;
};

// What conn_abort throws; only the connection's handler catches it.
struct conn_abort_status {
	int status;
};

// Ends the connection with STATUS (1 = failure); never returns.
[[noreturn]] void conn_abort(CLI *c, int status);
