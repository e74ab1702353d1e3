// The crypto library's process-wide set-up and one TLS context per section:
// certificates and keys (through tls_keys), CA and CRL locations, ciphers,
// options, DH and ECDH; the callbacks of tls_conn (SNI virtual services,
// PSK, state) and tls_session (session cache and tickets) on each context.
// Contexts are built and released by the main thread; connection threads
// use them concurrently through the library.
#pragma once

#include <cstddef>
#include <cstdint>

struct DAEMON_OPTIONS;
struct SERVICE_OPTIONS;
struct ssl_ctx_st;

// The context's section index, registered by tls_library_setup (with
// those of tls_conn and tls_session).
extern int tls_index_opt; // SERVICE_OPTIONS pointer on a context

// Whether some context uses the shared DH parameters.
extern bool tls_dh_needed;

int tls_library_setup();
int tls_apply_globals(const DAEMON_OPTIONS *global);
int ctx_build(SERVICE_OPTIONS *section);
void ctx_release(SERVICE_OPTIONS *section);
// Whether the built context can offer at least one protocol version and
// cipher (a version range the library was built without offers none, and
// every handshake would fail).
bool ctx_protocols_available(const SERVICE_OPTIONS *section);
// Replaces the shared DH parameters with freshly generated ones and hands
// them to every deployed section that uses them (per-day job); 0 or 1.
int tls_dh_regenerate();
// The section of a context built by ctx_build.
SERVICE_OPTIONS *tls_ctx_section(const ssl_ctx_st *ctx);
