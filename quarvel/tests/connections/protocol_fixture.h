// A connection record wired to two scripted peers, for driving protocol
// steps: the remote server on one socket and the local client on another,
// either side optionally speaking TLS. Each peer runs in its own thread,
// sends its script (at once, or once the step has written to it) and
// records everything the step sends until the step's side is closed.
#pragma once

#include "core/conn_record.h"
#include "core/conf.h"

#include <openssl/ssl.h>

#include <string>
#include <thread>

struct peer_script {
	std::string input;       // bytes the peer sends
	bool wait_first = false; // send only after the step has written
	bool tls = false;        // the peer is a TLS server on its socket
	bool tcp = false;        // loopback TCP instead of a socket pair
	bool hold = false;       // keep the write side open after the input
};

struct proto_run {
	int status = -1; // conn_abort status, -1 when the step returned
	std::string server_out, client_out, log;
};

// Runs STEP on C with the two peers; C's section, descriptors and TLS
// object are set up here and torn down afterwards.
proto_run proto_drive(conn_record *c, task<void> (*step)(conn_record *), const peer_script &server,
    const peer_script &client);

// A server context with a throwaway ECDSA certificate for "localhost" made
// in memory, and a client context that checks nothing; each made once.
SSL_CTX *fixture_server_ctx();
SSL_CTX *fixture_client_ctx();

// Readable form of bytes for assertion messages.
std::string proto_bytes(const std::string &bytes);

// Test set-up shared by the protocol tests: allocator, context, pipes, a
// fake resolver (see protocol_fixture.cpp for its names).
void proto_test_setup();
