/*
 * Builds each connection's TLS object and runs its handshake as a coroutine. Per-object state
 * lives in a tls_conn that the library's ex-data slot owns and frees together with the object.
 * conn_ssl_make attaches that state and sets up the client or server side. tls_conn_start then
 * drives handshake_run, whose waits go through the pollset held in that state, and afterwards
 * reports the handshake and files the session. While the handshake runs, the callbacks installed
 * by tls_conn_callbacks_install fill the same state: the ClientHello callback may switch to an SNI
 * section, the PSK callbacks supply keys, and the info callback records fatal alerts and
 * renegotiation. The connection later reads that state through the small accessors, such as
 * tls_conn_result for metrics.
 */
#include "tls/tls_conn.h"

#include "core/loop.h"

#include "core/metrics.h"

#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "tls/tls_ctx.h"
#include "tls/tls_error.h"
#include "tls/tls_session.h"
#include "tls/tls_verify.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// Ex-data index for tls_conn on TLS objects. It stays -1 until tls_conn_index_register succeeds,
// and every accessor here depends on it.
static int tls_index_conn = -1;

// Free callback of that index. The library calls it when the TLS object is freed, so the state
// lives exactly as long as the object and no caller deletes it.
static void conn_state_free(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *)
{
	delete (tls_conn *)ptr;
}

int tls_conn_index_register()
{
	static char name[] = "connection TLS state";
	// Only the first successful call registers; later calls keep the index. The result is 1 only
	// while the index is still negative.
	if (tls_index_conn < 0)
		tls_index_conn = SSL_get_ex_new_index(0, name, nullptr, nullptr, conn_state_free);
	return tls_index_conn < 0;
}

tls_conn::~tls_conn()
{
	// Drops the reference that sni_client_hello took on the switched section, for the case where
	// the connection never took it through tls_conn_section_take.
	if (switched)
		section_release(switched);
}

tls_conn *tls_conn_of(const SSL *ssl)
{
	return (tls_conn *)SSL_get_ex_data(ssl, tls_index_conn);
}

tls_conn *tls_conn_attach(SSL *ssl, const SERVICE_OPTIONS *section)
{
	tls_conn *t = new tls_conn;
	// Both section and first start as SECTION; only the SNI switch later changes section. The
	// ticket ring is held by shared pointer so its keys outlive a reload that frees the section.
	t->section = t->first = section;
	t->session_ctx = SSL_get_SSL_CTX(ssl);
	t->tickets = section->run->ticket_ring;
	// If the slot cannot be set, the new state is deleted here, since no TLS object owns it yet.
	if (!SSL_set_ex_data(ssl, tls_index_conn, t)) {
		delete t;
		return nullptr;
	}
	return t;
}

const SERVICE_OPTIONS *tls_conn_section_take(SSL *ssl)
{
	tls_conn *t = tls_conn_of(ssl);
	// Hands the switched section's reference to the caller and clears the field, so the destructor
	// does not release it a second time. A second call returns null.
	const SERVICE_OPTIONS *s = t ? t->switched : nullptr;
	if (t)
		t->switched = nullptr;
	return s;
}

bool tls_conn_fatal_alert(const SSL *ssl)
{
	const tls_conn *t = tls_conn_of(ssl);
	return t && t->fatal_alert;
}

bool tls_conn_renegotiation_requested(const SSL *ssl)
{
	const tls_conn *t = tls_conn_of(ssl);
	// True only once the info callback has moved reneg_state to 2.
	return t && t->reneg_state == 2;
}

// ---------------------------------------------------------------------------
// Callbacks

static bool sni_pattern_match(const std::string &pattern, const char *name)
{
	size_t nlen = strlen(name);
	// A pattern starting with '*' matches by case-insensitive suffix on the rest. "*.example.com"
	// leaves ".example.com" (12 bytes), so "a.example.com" and "x.a.example.com" match on their
	// last 12 bytes, while "example.com" (11 bytes) is too short. A lone "*" leaves an empty
	// suffix and matches any name; other patterns must equal the whole name.
	if (!pattern.empty() && pattern[0] == '*') {
		size_t plen = pattern.size() - 1;
		return nlen >= plen && strcasecmp(name + nlen - plen, pattern.c_str() + 1) == 0;
	}
	return strcasecmp(name, pattern.c_str()) == 0;
}

bool tls_sni_host(const unsigned char *data, size_t len, std::string *name)
{
	// ServerNameList: a two-byte length, then exactly one entry here: type
	// host_name (0), a two-byte length and the name.
	if (len < 5 || (size_t)(data[0] << 8 | data[1]) != len - 2 || data[2] != 0)
		return false;
	// For the name "ab" the body is 00 05, 00, 00 02, 'a' 'b': len is 7, the list length is 5 =
	// 7-2 and the name length is 2 = 7-5. Trailing bytes or a second entry break these equalities.
	size_t n = (size_t)(data[3] << 8 | data[4]);
	// A name with an embedded NUL is refused, so later use of name.c_str() sees the whole name.
	if (n == 0 || n > 255 || n != len - 5 || memchr(data + 5, 0, n))
		return false;
	name->assign((const char *)data + 5, n);
	return true;
}

// The virtual service of PRIMARY that NAME selects (null: the primary).
static const SERVICE_OPTIONS *sni_match(const SERVICE_OPTIONS *primary, const std::string &name,
    bool log)
{
	// The first matching pattern in list order wins, so a specific pattern must come before a
	// wildcard that also covers it.
	for (const SERVICE_OPTIONS::sni_entry &e : primary->servername_list) {
		if (!sni_pattern_match(e.pattern, name.c_str()))
			continue;
		if (log)
			log_message(LOG_DEBUG, "SNI: matched pattern: %s", e.pattern.c_str());
		return e.section;
	}
	// Not an error: the primary's own certificate serves the name (it may
	// well be that certificate's own name).
	if (log)
		log_message(LOG_INFO, "SNI: no pattern matched servername: %s", name.c_str());
	return nullptr;
}

// The switch to the section the client names, made from the ClientHello
// before the library looks at the session it offers: the session is then
// checked against the chosen section's session id context, so that one
// made by another section gets a full handshake under the chosen
// section's rules (and its back end) instead of resuming.
static int sni_client_hello(SSL *ssl, int *alert, void *)
{
	tls_conn *t = tls_conn_of(ssl);
	// A TLS object without state (not made by conn_ssl_make) continues its handshake untouched.
	if (!t)
		return SSL_CLIENT_HELLO_SUCCESS;
	const SERVICE_OPTIONS *primary = t->first;
	const unsigned char *ext = nullptr;
	size_t ext_len = 0;
	std::string name;
	bool named = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &ext, &ext_len) &&
	             tls_sni_host(ext, ext_len, &name);
	// With no virtual services nothing is switched. The flags are still set, so the debug line
	// appears only for the first ClientHello.
	if (primary->servername_list.empty()) {
		if (!t->sni_chosen)
			log_message(LOG_DEBUG, "SNI: no virtual services defined");
		t->sni_chosen = true;
		t->sni_named = named;
		return SSL_CLIENT_HELLO_SUCCESS;
	}
	if (t->sni_chosen) {
		// The second ClientHello after a retry request, or a renegotiation.
		const SERVICE_OPTIONS *again = named ? sni_match(primary, name, false) : nullptr;
		// A later hello must agree both on whether a name was sent and on the section it selects,
		// compared by pointer. The match is rerun here without logging.
		if (named != t->sni_named || again != t->sni_target) {
			log_message(LOG_ERR, "SNI: a later ClientHello names another service");
			*alert = SSL_AD_ILLEGAL_PARAMETER;
			return SSL_CLIENT_HELLO_ERROR;
		}
		return SSL_CLIENT_HELLO_SUCCESS;
	}
	// The first ClientHello decides. The flags are set before the lookup, so any later hello is
	// checked against this choice.
	t->sni_chosen = true;
	t->sni_named = named;
	if (!named) {
		log_message(LOG_NOTICE, "SNI: no servername received");
		return SSL_CLIENT_HELLO_SUCCESS;
	}
	log_message(LOG_INFO, "SNI: requested servername: %s", name.c_str());
	const SERVICE_OPTIONS *chosen = sni_match(primary, name, true);
	// A null result is recorded too, so a later hello naming the same unmatched host stays
	// consistent.
	t->sni_target = chosen;
	if (!chosen)
		return SSL_CLIENT_HELLO_SUCCESS;
	SERVICE_OPTIONS *secondary = const_cast<SERVICE_OPTIONS *>(chosen);
	// The reference taken here belongs to the state until tls_conn_section_take or the destructor
	// releases it.
	section_acquire(secondary);
	if (t->switched)
		section_release(t->switched);
	t->switched = t->section = secondary;
	if (context_get())
		context_get()->section = secondary;
	// Switching the context brings in the chosen section's certificate and keys. Its verify mode
	// and callback are copied separately, so the chosen section's peer-certificate rules govern
	// this handshake.
	SSL_set_SSL_CTX(ssl, secondary->ctx);
	SSL_set_verify(ssl, SSL_CTX_get_verify_mode(secondary->ctx),
	    SSL_CTX_get_verify_callback(secondary->ctx));
	log_message(LOG_NOTICE, "SNI: switched to service [%s]", secondary->servname.c_str());
	return SSL_CLIENT_HELLO_SUCCESS;
}

// The server name extension's answer: acknowledged when the client sent a
// name (the section was chosen from the ClientHello already).
static int sni_ack(SSL *ssl, int *, void *)
{
	const tls_conn *t = tls_conn_of(ssl);
	if (!t || t->first->servername_list.empty())
		return SSL_TLSEXT_ERR_OK;
	// NOACK leaves the server name extension out of the reply when the client sent no name.
	return t->sni_named ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
}

static unsigned psk_server_lookup(SSL *ssl, const char *identity, unsigned char *psk,
    unsigned max_len)
{
	tls_conn *t = tls_conn_of(ssl);
	if (!t)
		return 0;
	// psk_sorted must be ordered by strcmp of the identities for this lower_bound to work. The
	// equality test that follows tells a hit from a mere insertion point.
	const std::vector<const PSK_ENTRY *> &keys = t->section->psk_sorted;
	auto it = std::lower_bound(keys.begin(), keys.end(), identity,
	    [](const PSK_ENTRY *e, const char *id) { return strcmp(e->identity.c_str(), id) < 0; });
	if (it != keys.end() && (*it)->identity == identity) {
		const SECRET_KEY &k = (*it)->key;
		// A key longer than the library's buffer is refused rather than cut, since a truncated key
		// would be a different key.
		if (k.bytes.size() > max_len) {
			log_message(LOG_ERR, "PSK too long (%u>%u)", (unsigned)k.bytes.size(), max_len);
			return 0;
		}
		memcpy(psk, k.bytes.data(), k.bytes.size());
		log_message(LOG_NOTICE, "Key configured for PSK identity \"%s\"", identity);
		// Recorded for handshake_report, which then logs the handshake as PSK.
		t->psk_used = true;
		return (unsigned)k.bytes.size();
	}
	// Identities containing a non-printable byte are kept out of the log.
	bool printable = true;
	for (const char *p = identity; *p; p++)
		if (!isprint((unsigned char)*p))
			printable = false;
	if (!printable)
		log_message(LOG_INFO, "PSK identity not found (session resumption?)");
	else
		log_message(LOG_INFO, "PSK identity not found: %s", identity);
	return 0;
}

static unsigned psk_client_supply(SSL *ssl, const char *, char *identity, unsigned max_identity,
    unsigned char *psk, unsigned max_psk)
{
	const tls_conn *t = tls_conn_of(ssl);
	if (!t)
		return 0;
	// The client always uses its section's single psk_selected entry, whatever hint the server
	// sent.
	const PSK_ENTRY *e = t->section->psk_selected;
	if (!e) {
		log_message(LOG_ERR, "INTERNAL ERROR: No PSK identity selected");
		return 0;
	}
	// The identity is copied with its terminating NUL, so it needs size + 1 bytes; a 15-byte
	// identity needs max_identity of at least 16.
	if (e->identity.size() + 1 > max_identity) {
		log_message(LOG_ERR, "PSK identity too long (%lu>%d bytes)",
		    (unsigned long)e->identity.size() + 1, (int)max_identity);
		return 0;
	}
	if (e->key.bytes.size() > max_psk) {
		log_message(LOG_ERR, "PSK too long (%lu>%d bytes)", (unsigned long)e->key.bytes.size(),
		    (int)max_psk);
		return 0;
	}
	memcpy(identity, e->identity.c_str(), e->identity.size() + 1);
	memcpy(psk, e->key.bytes.data(), e->key.bytes.size());
	log_message(LOG_INFO, "PSK client configured for identity \"%s\"", identity);
	return (unsigned)e->key.bytes.size();
}

static void info_callback(const SSL *ssl, int where, int ret)
{
	tls_conn *t = tls_conn_of(ssl);
	if (!t) {
		log_message(LOG_ERR, "INTERNAL ERROR: info_callback() called without CLI, state = %x",
		    (unsigned)SSL_get_state(ssl));
		return;
	}
	// For alert callbacks, ret carries the alert level in its high byte and the description in its
	// low byte. A fatal level, whether read or written, is recorded for tls_conn_fatal_alert.
	if ((where & SSL_CB_ALERT) && (ret >> 8) == SSL3_AL_FATAL)
		t->fatal_alert = true;
	OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
	// These two client states log the CA names the server will accept, or note that no client
	// certificate was requested when a ticket arrives without such a list.
	if (state == TLS_ST_CR_SRVR_DONE) {
		x509_names_log("Received trusted client CA", SSL_get_client_CA_list(ssl));
	} else if (state == TLS_ST_CR_SESSION_TICKET && !SSL_get_client_CA_list(ssl)) {
		log_message(LOG_INFO, "Client certificate not requested");
	}
	// reneg_state moves from 0 to 1 at the end of the first handshake, and from 1 to 2 when a
	// server later starts writing a new ServerHello. It never goes back, so one renegotiation
	// keeps the flag set.
	if (where & SSL_CB_HANDSHAKE_DONE) {
		if (t->reneg_state == 0)
			t->reneg_state = 1;
	} else if (t->reneg_state == 1 && (where & SSL_CB_ACCEPT_LOOP) &&
	           state == TLS_ST_SW_SRVR_HELLO) {
		t->reneg_state = 2;
	}
	// Everything below only logs, and only at debug level; the state updates above run regardless
	// of the level.
	if (t->section->log_level < LOG_DEBUG)
		return;
	if (where & SSL_CB_LOOP) {
		const char *text = SSL_state_string_long(ssl);
		// States the library cannot name are skipped.
		if (strcmp(text, "unknown state") != 0)
			log_message(LOG_DEBUG, "TLS state (%s): %s",
			    (where & SSL_ST_CONNECT) ? "connect"
			    : (where & SSL_ST_ACCEPT) ? "accept"
			                              : "undefined",
			    text);
	} else if (where & SSL_CB_ALERT) {
		log_message(LOG_DEBUG, "TLS alert (%s): %s: %s", (where & SSL_CB_READ) ? "read" : "write",
		    SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret));
	} else if (where & SSL_CB_HANDSHAKE_DONE) {
		// The counters belong to the current context (after an SNI switch, the chosen section's),
		// so they cover every connection of it, not just this one.
		SSL_CTX *ctx = SSL_get_SSL_CTX(ssl);
		if (SSL_is_server(ssl)) {
			log_message(LOG_DEBUG, "%6ld server accept(s) requested", SSL_CTX_sess_accept(ctx));
			log_message(LOG_DEBUG, "%6ld server accept(s) succeeded",
			    SSL_CTX_sess_accept_good(ctx));
			log_message(LOG_DEBUG, "%6ld server renegotiation(s) requested",
			    SSL_CTX_sess_accept_renegotiate(ctx));
		} else {
			log_message(LOG_DEBUG, "%6ld client connect(s) requested", SSL_CTX_sess_connect(ctx));
			log_message(LOG_DEBUG, "%6ld client connect(s) succeeded",
			    SSL_CTX_sess_connect_good(ctx));
			log_message(LOG_DEBUG, "%6ld client renegotiation(s) requested",
			    SSL_CTX_sess_connect_renegotiate(ctx));
		}
		log_message(LOG_DEBUG, "%6ld session reuse(s)", SSL_CTX_sess_hits(ctx));
		if (SSL_is_server(ssl)) {
			log_message(LOG_DEBUG, "%6ld internal session cache item(s)", SSL_CTX_sess_number(ctx));
			log_message(LOG_DEBUG, "%6ld internal session cache fill-up(s)",
			    SSL_CTX_sess_cache_full(ctx));
			log_message(LOG_DEBUG, "%6ld internal session cache miss(es)", SSL_CTX_sess_misses(ctx));
			log_message(LOG_DEBUG, "%6ld external session cache hit(s)", SSL_CTX_sess_cb_hits(ctx));
			log_message(LOG_DEBUG, "%6ld expired session(s) retrieved", SSL_CTX_sess_timeouts(ctx));
		}
	}
}

void tls_conn_callbacks_install(SSL_CTX *ctx, const SERVICE_OPTIONS *s)
{
	// The info callback is installed on every context, client or server.
	SSL_CTX_set_info_callback(ctx, info_callback);
	bool client = s->flags & SF_CLIENT;
	// PSK callbacks are installed only when keys are configured: a client supplies its selected
	// key, a server looks the identity up.
	if (!s->psk_keys.empty()) {
		if (client)
			SSL_CTX_set_psk_client_callback(ctx, psk_client_supply);
		else
			SSL_CTX_set_psk_server_callback(ctx, psk_server_lookup);
	}
	// SNI is server-only. The ClientHello callback picks the section early, and the servername
	// callback only answers the extension.
	if (!client) {
		SSL_CTX_set_client_hello_cb(ctx, sni_client_hello, nullptr);
		SSL_CTX_set_tlsext_servername_callback(ctx, sni_ack);
	}
}

// The server's choice: the first protocol of its own list that the client
// offers. Without one in common the handshake goes on without ALPN, as a
// client that offers h2 and http/1.1 to a server of something else expects.
static int alpn_select(SSL *, const unsigned char **out, unsigned char *out_len,
    const unsigned char *offered, unsigned offered_len, void *arg)
{
	// arg is the section given in tls_conn_alpn_setup. s->alpn is in wire format, each protocol
	// preceded by its length byte, as the library call expects. The call walks the server's list
	// and takes the first entry the client also offered.
	const SERVICE_OPTIONS *s = static_cast<const SERVICE_OPTIONS *>(arg);
	unsigned char *chosen = nullptr;
	if (SSL_select_next_proto(&chosen, out_len, (const unsigned char *)s->alpn.data(),
	        (unsigned)s->alpn.size(), offered, offered_len) != OPENSSL_NPN_NEGOTIATED)
		return SSL_TLSEXT_ERR_NOACK;
	*out = chosen; // points into the section's list, which outlives the handshake
	return SSL_TLSEXT_ERR_OK;
}

int tls_conn_alpn_setup(SSL_CTX *ctx, const SERVICE_OPTIONS *s)
{
	// An empty list installs nothing: a server ignores the client's offer, and a client offers
	// none.
	if (s->alpn.empty())
		return 0;
	if (!(s->flags & SF_CLIENT)) {
		// A server needs only the selection callback. The section is passed as its argument, which
		// the callback signature takes as non-const.
		SSL_CTX_set_alpn_select_cb(ctx, alpn_select, const_cast<SERVICE_OPTIONS *>(s));
		return 0;
	}
	// The one setter of the library that returns 0 on success.
	if (SSL_CTX_set_alpn_protos(ctx, (const unsigned char *)s->alpn.data(), (unsigned)s->alpn.size())) {
		tls_error_log("SSL_CTX_set_alpn_protos");
		return 1;
	}
	return 0;
}

std::string_view tls_conn_alpn(const SSL *ssl)
{
	const unsigned char *data = nullptr;
	unsigned len = 0;
	SSL_get0_alpn_selected(ssl, &data, &len);
	// A null pointer means nothing was agreed, so the length is forced to 0 and the view is empty.
	return {(const char *)data, data ? len : 0};
}

// ---------------------------------------------------------------------------
// Making the TLS object and the handshake

static void handshake_report(SSL *ssl, const tls_conn *t)
{
	// Uses t->section, the section after any SNI switch. It runs only when that section logs at
	// LOG_INFO or above.
	bool client = t->section->flags & SF_CLIENT;
	// Only the server callback sets psk_used, so on a client it signals an inconsistency.
	if (t->psk_used) {
		if (client)
			log_message(LOG_ERR, "INTERNAL ERROR: PSK found on a client");
		else
			log_message(LOG_INFO, "TLS accepted: PSK");
	} else {
		log_message(LOG_INFO, "TLS %s: %s", client ? "connected" : "accepted",
		    SSL_session_reused(ssl) ? "previous session reused" : "new session negotiated");
	}
	const SSL_CIPHER *cipher = SSL_get_current_cipher(ssl);
	log_message(LOG_INFO, "%s ciphersuite: %s (%d-bit encryption)", SSL_get_version(ssl),
	    SSL_CIPHER_get_name(cipher), SSL_CIPHER_get_bits(cipher, nullptr));
	EVP_PKEY *key = nullptr;
	// SSL_get_peer_tmp_key hands back a reference that must be freed, hence the free at the end of
	// this branch.
	if (SSL_get_peer_tmp_key(ssl, &key)) {
		int bits = EVP_PKEY_get_bits(key);
		if (EVP_PKEY_is_a(key, "DH")) {
			log_message(LOG_INFO, "Peer temporary key: DH, %d bits", bits);
		} else if (EVP_PKEY_is_a(key, "EC")) {
			// The group name goes into a fixed 80-byte buffer that starts empty, so a failed
			// lookup logs an empty name.
			char group[80] = "";
			size_t len = 0;
			EVP_PKEY_get_group_name(key, group, sizeof group, &len);
			log_message(LOG_INFO, "Peer temporary key: ECDH, %s, %d bits", group, bits);
		} else if (EVP_PKEY_is_a(key, "RSA")) {
			log_message(LOG_INFO, "Peer temporary key: RSA, %d bits", bits);
		} else {
			log_message(LOG_INFO, "Peer temporary key: %s, %d bits", EVP_PKEY_get0_type_name(key),
			    bits);
		}
		EVP_PKEY_free(key);
	} else {
		log_message(LOG_INFO, "No peer temporary key received");
	}
	// An empty result is reported only when the section had protocols configured.
	std::string_view alpn = tls_conn_alpn(ssl);
	if (!alpn.empty())
		log_message(LOG_INFO, "ALPN protocol: %.*s", (int)alpn.size(), alpn.data());
	else if (!t->section->alpn.empty())
		log_message(LOG_INFO, "ALPN protocol: none agreed");
	log_message(LOG_DEBUG, "Compression: %s, expansion: %s", "null", "null");
}

static bool sni_ip_literal(const std::string &name)
{
	// The buffer is sized for an IPv6 address, which also holds an IPv4 one.
	unsigned char addr[sizeof(in6_addr)];
	return inet_pton(AF_INET, name.c_str(), addr) == 1 ||
	       inet_pton(AF_INET6, name.c_str(), addr) == 1;
}

// The TLS object of a connection, set up for its side, with its state.
static SSL *conn_ssl_make(const SERVICE_OPTIONS *s, int rfd, int wfd, unsigned connect_index)
{
	// ssl_holder frees the object on every early return, and the tls_conn attached to it goes with
	// it through the ex-data free callback.
	ssl_holder ssl(SSL_new(s->ctx));
	if (!ssl) {
		tls_error_log("SSL_new");
		return nullptr;
	}
	tls_conn *t = tls_conn_attach(ssl.get(), s);
	if (!t) {
		tls_error_log("SSL_set_ex_data");
		return nullptr;
	}
	// The connect address index selects the client's session slot in tls_client_session_offer.
	t->connect_index = connect_index;
	if (s->flags & SF_CLIENT) {
		// Asks the server for a stapled OCSP response; the client's status callback checks it
		// later.
		if ((s->flags & SF_OCSP_STAPLING) &&
		    !SSL_set_tlsext_status_type(ssl.get(), TLSEXT_STATUSTYPE_ocsp)) {
			tls_error_log("OCSP: SSL_set_tlsext_status_type");
			return nullptr;
		}
		if (!s->sni.empty() && sni_ip_literal(s->sni)) {
			// Server names are host names only (RFC 6066, section 3).
			log_message(LOG_INFO, "SNI: extension disabled for IP address %s", s->sni.c_str());
		} else if (!s->sni.empty()) {
			log_message(LOG_INFO, "SNI: sending servername: %s", s->sni.c_str());
			if (!SSL_set_tlsext_host_name(ssl.get(), s->sni.c_str())) {
				tls_error_log("SSL_set_tlsext_host_name");
				return nullptr;
			}
		} else {
			log_message(LOG_INFO, "SNI: extension disabled");
		}
		// The offered session is set before the connect state and before the first SSL_connect in
		// handshake_run.
		tls_client_session_offer(ssl.get(), s, connect_index);
		SSL_set_connect_state(ssl.get());
	} else {
		SSL_set_accept_state(ssl.get());
	}
	// One descriptor serves both directions when they are the same socket; otherwise the read and
	// write sides get separate descriptors.
	if (rfd == wfd) {
		SSL_set_fd(ssl.get(), rfd);
	} else {
		SSL_set_rfd(ssl.get(), rfd);
		SSL_set_wfd(ssl.get(), wfd);
	}
	// The record buffers stay while the handshake runs instead of going
	// back (wiped) after every flight of records it reads or writes; the
	// handshake gives them back when it waits for the peer.
	SSL_clear_mode(ssl.get(), SSL_MODE_RELEASE_BUFFERS);
	return ssl.release();
}

static long long monotonic_ms()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	// Uses the monotonic clock, which clock changes do not affect. For example, 5 s and 250000000
	// ns give 5250 ms.
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Runs the handshake to its end: true once it completed. The whole
// handshake gets TIMEOUThandshake, so that a peer sending a byte now and
// then cannot hold the connection for long; each wait also ends after
// TIMEOUTbusy.
static task<bool> handshake_run(SSL *ssl, tls_conn *t, int rfd, int wfd, long long deadline_ms)
{
	bool client = t->section->flags & SF_CLIENT;
	const long long busy_ms = (long long)t->section->timeout_busy * 1000;
	// A deadline_ms of 0 starts the TIMEOUThandshake clock now; a caller passing its own deadline
	// shares one budget across steps.
	const long long deadline =
	    deadline_ms ? deadline_ms : monotonic_ms() + (long long)t->section->timeout_handshake * 1000;
	const char *name = client ? "SSL_connect" : "SSL_accept";
	for (;;) {
		// The error queue is cleared before each step so SSL_get_error and the later error logs
		// see only this attempt's errors.
		ERR_clear_error();
		int rc = client ? SSL_connect(ssl) : SSL_accept(ssl);
		if (rc == 1)
			co_return true;
		int err = SSL_get_error(ssl, rc);
		if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
			bool want_write = err == SSL_ERROR_WANT_WRITE;
			int fd = want_write ? wfd : rfd;
			// A peer that is slow or gone holds no record buffers
			// (refused while they hold data: kept then).
			SSL_free_buffers(ssl);
			// The pollset is reset and then watches only the one descriptor and direction the
			// library asked for.
			pollset_reset(&t->fds, false);
			pollset_watch(&t->fds, fd, !want_write, want_write);
			long long left = std::max(0LL, deadline - monotonic_ms());
			// Each wait is the shorter of the busy time-out and what remains of the handshake; a
			// negative busy time-out leaves only the handshake bound. With 30 s busy and 75 s
			// handshake, early waits last 30 s (TIMEOUTbusy), and once 20 s remain the wait is 20
			// s (TIMEOUThandshake), which is the limit the log then names.
			bool handshake_bound = left < busy_ms || busy_ms < 0;
			long long wait = handshake_bound ? left : busy_ms;
			int ready = co_await loop_poll_ms(&t->fds, wait);
			if (ready < 0) {
				log_errno("ssl_start: s_poll_wait");
				co_return false;
			}
			// Zero ready descriptors means the wait expired; timed_out feeds tls_conn_result.
			if (ready == 0) {
				log_message(LOG_NOTICE, "ssl_start: s_poll_wait: %s exceeded: sending reset",
				    handshake_bound ? "TIMEOUThandshake" : "TIMEOUTbusy");
				t->timed_out = true;
				pollset_log(&t->fds, LOG_DEBUG);
				co_return false;
			}
			// A hang-up also counts as readable, so the next SSL call sees the close and reports
			// it.
			if (!(want_write ? pollset_writable(&t->fds, fd)
			                 : pollset_readable(&t->fds, fd) || pollset_hangup(&t->fds, fd))) {
				log_message(LOG_ERR, "ssl_start: s_poll_wait: unknown result");
				co_return false;
			}
			continue;
		}
		// Interrupted or would-block system calls retry the handshake step without waiting.
		if (err == SSL_ERROR_SYSCALL && (errno == EINTR || errno == EAGAIN))
			continue;
		// A server whose read side has seen no byte at all marks the connection silent and logs it
		// at info level, not as a protocol error.
		if (!client && BIO_number_read(SSL_get_rbio(ssl)) == 0) {
			ERR_clear_error();
			log_message(LOG_INFO, "%s: the peer closed the connection before its first byte", name);
			t->silent = true;
			co_return false;
		}
		if (err == SSL_ERROR_SYSCALL) {
			// If the error queue holds an entry, the library's reason is logged; otherwise errno
			// explains the failed system call.
			if (ERR_peek_error())
				tls_peer_error_log(name);
			else
				log_errno(name);
			co_return false;
		}
		// A client that sent no certificate where one is required failed
		// verification, not the protocol.
		if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE)
			t->rejected_cert = true;
		tls_peer_error_log(name);
		co_return false;
	}
}

// Whether a resumed session was made by section S (the library checks
// that already; this holds whatever path the session took).
static bool session_ours(SSL_SESSION *sess, const SERVICE_OPTIONS *s)
{
	// Client sessions are not checked. For a server, the session's id context must equal, byte for
	// byte, the session_context that session_context_set stored for S.
	if (s->flags & SF_CLIENT)
		return true;
	unsigned len = 0;
	const unsigned char *id = SSL_SESSION_get0_id_context(sess, &len);
	return len == s->session_context.size() &&
	       memcmp(id, s->session_context.data(), len) == 0;
}

task<bool> tls_conn_start(ssl_holder &holder, const SERVICE_OPTIONS *s, int rfd, int wfd,
    unsigned connect_index, long long deadline_ms)
{
	// The holder takes whatever was made even on failure, so the caller can still pass it to
	// tls_conn_result.
	holder.reset(conn_ssl_make(s, rfd, wfd, connect_index));
	SSL *ssl = holder.get();
	if (!ssl)
		co_return false;
	tls_conn *t = tls_conn_of(ssl);
	log_message(LOG_INFO, (s->flags & SF_REQUIRE_CERT) ? "Peer certificate required"
	                                                   : "Peer certificate not required");
	if (!co_await handshake_run(ssl, t, rfd, wfd, deadline_ms))
		co_return false;
	// The section in use from here on: the one SNI switched to, if any.
	s = t->section;
	if (s->log_level >= LOG_INFO)
		handshake_report(ssl, t);
	SSL_SESSION *sess = SSL_get_session(ssl);
	if (sess) {
		// Without a peer certificate the session is marked as not authenticated, and a nonzero
		// result of that marking fails the start. SSL_get1_peer_certificate takes a reference,
		// which is released right after.
		X509 *peer = SSL_get1_peer_certificate(ssl);
		bool unmarked = !peer && tls_session_set_authenticated(sess, false);
		X509_free(peer);
		if (unmarked)
			co_return false;
		// A resumed session whose id context is not the chosen section's is refused, even though
		// the handshake completed.
		if (SSL_session_reused(ssl) && !session_ours(sess, s)) {
			log_message(LOG_ERR, "Session made by another service refused");
			co_return false;
		}
		// New server sessions go into the first section's cache by hand, because ctx_build sets
		// SSL_SESS_CACHE_NO_INTERNAL_STORE.
		if (SSL_session_reused(ssl))
			tls_session_id_log(sess);
		else if (!(s->flags & SF_CLIENT))
			tls_session_cache_add(t->session_ctx, sess);
		tls_removed_sessions_free();
	} else if (!s->redirect_addr.names.texts.empty()) {
		log_message(LOG_ERR, "No session available for redirection");
		co_return false;
	}
	co_return true;
}

bool tls_conn_silent(const SSL *ssl)
{
	const tls_conn *t = tls_conn_of(ssl);
	return t && t->silent;
}

metrics_handshake tls_conn_result(const SSL *ssl, bool ok)
{
	// A null SSL means no object was made; unless ok is set, that reads as a protocol failure.
	const tls_conn *t = ssl ? tls_conn_of(ssl) : nullptr;
	if (ok)
		return ssl && SSL_session_reused(ssl) ? METRICS_TLS_RESUMED : METRICS_TLS_NEW;
	if (!t)
		return METRICS_TLS_PROTOCOL;
	// Causes are ranked: an OCSP rejection first, then certificate verification (including a
	// missing required certificate), then a wait that ran out. Anything else counts as a protocol
	// failure.
	if (t->rejected_ocsp)
		return METRICS_TLS_OCSP;
	if (t->rejected_cert || SSL_get_verify_result(ssl) != X509_V_OK)
		return METRICS_TLS_VERIFY;
	return t->timed_out ? METRICS_TLS_TIMEOUT : METRICS_TLS_PROTOCOL;
}
