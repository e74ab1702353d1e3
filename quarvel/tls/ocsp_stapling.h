// OCSP stapling: a server section staples the status of its own certificate,
// fetched from the certificate's AIA responders by a thread of its own (at
// start, then ahead of the response's next update, with growing delays
// after failures) and cached per section under a read/write lock, so that a
// handshake never waits for a responder; a client section asks for a
// stapled response and checks it in the status callback. Callbacks run in
// the connection's thread.
#pragma once

#include <cstdint>

struct SERVICE_OPTIONS;
struct conf_set;
struct ssl_st;

// Creates the section's OCSP lock and installs the status callback; 0 or 1.
int stapling_setup(SERVICE_OPTIONS *section);
// Starts the section's fetching thread (server sections that staple; the
// set is deployed): nothing happens for other sections or a second time.
void stapling_start(SERVICE_OPTIONS *section);
// One fetch of the section's own response, cached when conclusive; returns
// the time (seconds since the epoch) it may be stapled until, or 0. A byte
// on WAKE_FD (-1: none) gives the fetch up.
int64_t stapling_fetch(SERVICE_OPTIONS *section, int wake_fd);
// A reload: the fetching threads of the RUNNING set stop, and each section
// of the INCOMING set that serves the same certificate and chain as the
// running section of its name takes over its response and its schedule
// (so that a renewal refetches only the renewed certificate's status).
void stapling_take_over(conf_set *incoming, conf_set *running);
// Stops the fetching thread; frees the cached response, statuses and lock.
void stapling_teardown(SERVICE_OPTIONS *section);
// The library's status callbacks (SSL_TLSEXT_ERR_* for the server; 1
// accept, 0 reject for the client).
int ocsp_staple_server(ssl_st *ssl, void *arg);
int ocsp_staple_client(ssl_st *ssl, void *arg);
