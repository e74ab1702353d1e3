// The crypto library's process-wide set-up and one TLS context per section:
// certificates and keys (through tls_keys), CA and CRL locations, ciphers,
// options, DH and ECDH, SNI virtual services, PSK, the session cache (also
// through an external cache server) and session tickets. Contexts are built and released by the main thread; connection
// threads use them concurrently through the library.
#pragma once

#include <cstddef>
#include <cstdint>

struct conn_record;
struct DAEMON_OPTIONS;
struct SERVICE_OPTIONS;
struct ssl_ctx_st;
struct ssl_session_st;
struct ssl_st;
union SOCKET_ADDRESS;

// Application-data indexes registered by tls_library_setup.
extern int tls_index_cli;         // conn_record pointer on a TLS connection
extern int tls_index_opt;         // SERVICE_OPTIONS pointer on a context
extern int tls_index_session_auth; // "session authenticated" marker
extern int tls_index_session_addr; // remembered connect address (SOCKET_ADDRESS copy)

// Whether some context uses the shared DH parameters.
extern bool tls_dh_needed;

int tls_library_setup();
int tls_apply_globals(const DAEMON_OPTIONS *global);
int ctx_build(SERVICE_OPTIONS *section);
void ctx_release(SERVICE_OPTIONS *section);
// Replaces the shared DH parameters with freshly generated ones and hands
// them to every deployed section that uses them (per-day job); 0 or 1.
int tls_dh_regenerate();

enum cache_type { CACHE_NEW = 0, CACHE_GET = 1, CACHE_REMOVE = 2 };
// Talks to the external session-cache server of CTX's section. With WANT
// reply a found session's DER bytes are returned (caller frees with
// OPENSSL_free via the ops) in *OUT / *OUT_LEN; returns 1 when found.
int cache_transfer(ssl_ctx_st *ctx, int type, long timeout, const unsigned char *id,
    size_t id_len, const unsigned char *der, size_t der_len, bool want_reply,
    unsigned char *out, size_t *out_len);
// Adds SESSION to CTX's session cache; a thread that finds another one
// adding leaves it to that one (with a reference to each) and goes on.
void tls_session_cache_add(ssl_ctx_st *ctx, ssl_session_st *session);
// Frees the sessions that the calling thread's calls into the crypto
// library took out of a session cache (they are not freed under the
// cache's lock).
void tls_removed_sessions_free();
// Encodes a session id in upper-case hexadecimal (at most 32 bytes).
void tls_session_id_text(const unsigned char *id, size_t len, char out[65]);
// "Session id: %s" for a session (info level).
void tls_session_id_log(ssl_session_st *session);

// Client-session slots: read the session to offer / remember an address.
void tls_client_session_offer(conn_record *c);
void tls_session_remember_address(ssl_session_st *session, const SOCKET_ADDRESS *addr);
// A copy of the remembered connect address; false when none.
bool tls_session_address(ssl_session_st *session, SOCKET_ADDRESS *out);
// Clears the session's authenticated marker.
int tls_session_set_authenticated(ssl_session_st *session, bool authenticated);
bool tls_session_authenticated(ssl_session_st *session);
