// OCSP stapling: a server section staples the status of its own certificate
// (fetched from the certificate's AIA responders and cached per section
// under a read/write lock); a client section asks for a stapled response and
// checks it in the status callback. Callbacks run in the connection's thread.
#pragma once

struct SERVICE_OPTIONS;
struct ssl_st;

// Creates the section's OCSP lock and installs the status callback; 0 or 1.
int stapling_setup(SERVICE_OPTIONS *section);
// Frees the cached response and the lock.
void stapling_teardown(SERVICE_OPTIONS *section);
// The library's status callbacks (SSL_TLSEXT_ERR_* for the server; 1
// accept, 0 reject for the client).
int ocsp_staple_server(ssl_st *ssl, void *arg);
int ocsp_staple_client(ssl_st *ssl, void *arg);
