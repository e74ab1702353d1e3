// A connection's TLS object: its making and handshake (SNI name, offered
// session, waits with the busy time-out, the handshake's report and the
// session's bookkeeping) and what the library's callbacks learn during the
// handshake and after it (SNI switch, PSK, fatal alerts, renegotiation,
// OCSP stapling progress). That state belongs to the TLS object and goes
// with it; the connection reads it through the functions below and decides
// what to do: nothing here ends a connection.
#pragma once

#include "core/ossl_holders.h"
#include "core/loop.h"
#include "core/pollset.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

enum metrics_handshake : int; // core/metrics.h
struct SERVICE_OPTIONS;
struct ssl_ctx_st;
struct ssl_st;
struct tls_ticket_ring;

struct tls_conn {
	tls_conn() = default;
	tls_conn(const tls_conn &) = delete;
	tls_conn &operator=(const tls_conn &) = delete;
	~tls_conn();

	const SERVICE_OPTIONS *section = nullptr; // in use: the SNI switch changes it
	const SERVICE_OPTIONS *first = nullptr;   // the one the TLS object was made for
	// The context whose cache the library looks sessions up in: the first
	// section's (it holds a reference for the TLS object's life).
	ssl_ctx_st *session_ctx = nullptr;
	// The server name of the first ClientHello chose the section (a later
	// one, after a retry request or for a renegotiation, must choose the
	// same); it named one; the section it chose (null: the first).
	bool sni_chosen = false, sni_named = false;
	const SERVICE_OPTIONS *sni_target = nullptr;
	// The section the SNI switch chose, with a reference of its own until
	// the connection takes it (tls_conn_section_take).
	const SERVICE_OPTIONS *switched = nullptr;
	unsigned connect_index = 0; // client: the connect address, for its session slot
	bool psk_used = false;
	bool fatal_alert = false; // a fatal alert was sent or received
	int reneg_state = 0;      // 0 before the handshake, 1 after, 2 a new one requested
	// OCSP stapling progress of a client's handshake: the status callback
	// has run; the certificate callback left the leaf check to it.
	bool ocsp_stapling_ran = false, ocsp_leaf_deferred = false;
	// Why the handshake failed, as far as the callbacks and the waits know:
	// the peer's certificate rejected by its checks or by OCSP, or a wait
	// that ran out.
	bool rejected_cert = false, rejected_ocsp = false, timed_out = false;
	// A server's peer went away before sending a byte (a port probe, a
	// load balancer's TCP health check): no handshake was tried.
	bool silent = false;
	pollset fds; // the waits of the handshake
	// The rotating ticket keys of the section that made the TLS object:
	// the library uses that context's ticket callback also after an SNI
	// switch, and after a reload that freed the section.
	std::shared_ptr<tls_ticket_ring> tickets;
};

// Registers the index of the state on TLS objects once; 0, or 1 when the
// library refused.
int tls_conn_index_register();
// The host name of a ClientHello's server_name extension (its body, DATA
// of LEN bytes): one host_name entry of 1 to 255 bytes without NUL, as the
// library itself accepts. False when there is none or the body is not that.
bool tls_sni_host(const unsigned char *data, size_t len, std::string *name);
// Installs the callbacks that fill the state on SECTION's context.
void tls_conn_callbacks_install(ssl_ctx_st *ctx, const SERVICE_OPTIONS *section);
// The application protocols (ALPN) of SECTION on its context: a server
// picks from them, a client offers them. 0, or 1 when the library refused.
int tls_conn_alpn_setup(ssl_ctx_st *ctx, const SERVICE_OPTIONS *section);
// The application protocol the handshake of SSL agreed on; empty: none.
std::string_view tls_conn_alpn(const ssl_st *ssl);
// The state of a TLS object (null for one without).
tls_conn *tls_conn_of(const ssl_st *ssl);
// Gives SSL a fresh state for SECTION (the TLS object owns it); null when
// the library refused.
tls_conn *tls_conn_attach(ssl_st *ssl, const SERVICE_OPTIONS *section);

// Makes the TLS object of a connection of SECTION into HOLDER, over RFD and
// WFD (a client offers the session of its connect address CONNECT_INDEX),
// and runs the handshake, waiting at most the busy time-out for each step
// and ending by DEADLINE_MS (monotonic milliseconds; 0: TIMEOUThandshake
// from now).
// Returns false after logging why; HOLDER then holds what was made, if
// anything.
task<bool> tls_conn_start(ssl_holder &holder, const SERVICE_OPTIONS *section, int rfd, int wfd,
    unsigned connect_index, long long deadline_ms = 0);
// The section the SNI switch chose, with its reference now the caller's;
// null when there was no switch (or it was taken).
const SERVICE_OPTIONS *tls_conn_section_take(ssl_st *ssl);
// How the handshake of SSL (null: none was made) ended, OK telling whether
// it completed.
metrics_handshake tls_conn_result(const ssl_st *ssl, bool ok);
// Whether a server's peer left before sending a byte (no handshake tried).
bool tls_conn_silent(const ssl_st *ssl);
bool tls_conn_fatal_alert(const ssl_st *ssl);
// Whether the peer asked for a new handshake after the first one.
bool tls_conn_renegotiation_requested(const ssl_st *ssl);
