// TLS sessions: the session-cache callbacks of a context (the library's
// cache, and the external cache server's datagram protocol), session
// tickets carrying the authenticated marker, the client sections' session
// slots, and the connect address and authenticated marker a session
// remembers.
#pragma once

#include <cstddef>

struct SERVICE_OPTIONS;
struct ssl_ctx_st;
struct ssl_session_st;
struct ssl_st;
union SOCKET_ADDRESS;

// Session application-data indexes (tls_session_indexes_register).
extern int tls_index_session_auth; // "session authenticated" marker
extern int tls_index_session_addr; // remembered connect address (SOCKET_ADDRESS copy)

// Registers the session indexes once; 0, or 1 when the library refused.
int tls_session_indexes_register();
// Installs the session-cache and ticket callbacks on a section's context.
void tls_session_callbacks_install(ssl_ctx_st *ctx, const SERVICE_OPTIONS *section);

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

// Offers SSL the session of SECTION's slot for connect address
// CONNECT_INDEX (or its one slot with delayed lookup), if it holds one.
void tls_client_session_offer(ssl_st *ssl, const SERVICE_OPTIONS *section, unsigned connect_index);
void tls_session_remember_address(ssl_session_st *session, const SOCKET_ADDRESS *addr);
// A copy of the remembered connect address; false when none.
bool tls_session_address(ssl_session_st *session, SOCKET_ADDRESS *out);
// Sets or clears the session's authenticated marker; 0, or 1 on failure.
int tls_session_set_authenticated(ssl_session_st *session, bool authenticated);
bool tls_session_authenticated(ssl_session_st *session);
