#include "tls/tls_ctx.h"

#include "core/ossl_holders.h"
#include "core/conn_record.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/pollset.h"
#include "tls/tls_error.h"
#include "tls/tls_keys.h"
#include "tls/tls_rand.h"
#include "tls/ocsp_stapling.h"
#include "tls/tls_verify.h"

#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

int tls_index_cli = -1;
int tls_index_opt = -1;
int tls_index_session_auth = -1;
int tls_index_session_addr = -1;
bool tls_dh_needed = false;

namespace {

using pkey_ptr = std::unique_ptr<EVP_PKEY, ossl_free>;
using bio_ptr = std::unique_ptr<BIO, ossl_free>;

// Shared DH parameters and the lock that guards them.
std::mutex dh_lock;
pkey_ptr dh_shared;
// Client-session slots of every client section.
std::shared_mutex client_session_lock;
// Remembered connect addresses of sessions.
std::mutex session_address_lock;

// The marker stored for an authenticated session.
char session_marker;

SERVICE_OPTIONS *ctx_section(SSL_CTX *ctx)
{
	return (SERVICE_OPTIONS *)SSL_CTX_get_ex_data(ctx, tls_index_opt);
}

conn_record *ssl_cli(const SSL *ssl)
{
	return (conn_record *)SSL_get_ex_data(ssl, tls_index_cli);
}

// Session ex-data: the remembered address (a heap copy).
void addr_new(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *argp)
{
	(void)ptr;
	log_message(LOG_DEBUG, "Initializing application specific data for %s", (char *)argp);
}

int addr_dup(CRYPTO_EX_DATA *, const CRYPTO_EX_DATA *, void **from_d, int, long, void *argp)
{
	log_message(LOG_DEBUG, "Duplicating application specific data for %s", (char *)argp);
	SOCKET_ADDRESS *old = *(SOCKET_ADDRESS **)from_d;
	if (old) {
		SOCKET_ADDRESS *copy = (SOCKET_ADDRESS *)OPENSSL_malloc(sizeof(SOCKET_ADDRESS));
		if (!copy)
			return 0;
		memcpy(copy, old, sizeof *copy);
		*(SOCKET_ADDRESS **)from_d = copy;
	}
	return 1;
}

void addr_free(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *argp)
{
	log_message(LOG_DEBUG, "Deallocating application specific data for %s", (char *)argp);
	OPENSSL_free(ptr);
}

// A new session starts as authenticated.
void auth_new(void *parent, void *, CRYPTO_EX_DATA *ad, int idx, long, void *)
{
	(void)parent;
	CRYPTO_set_ex_data(ad, idx, &session_marker);
}

} // namespace

// ---------------------------------------------------------------------------
// Process-wide set-up

static EVP_PKEY *dh_builtin()
{
	// The 2048-bit finite-field group with generator 2.
	EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
	if (!pctx)
		return nullptr;
	std::unique_ptr<EVP_PKEY_CTX, ossl_free> hold(pctx);
	OSSL_PARAM params[2];
	char group[] = "ffdhe2048";
	params[0] = OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
	params[1] = OSSL_PARAM_construct_end();
	EVP_PKEY *pkey = nullptr;
	if (EVP_PKEY_fromdata_init(pctx) <= 0 ||
	    EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEY_PARAMETERS, params) <= 0)
		return nullptr;
	return pkey;
}

int tls_library_setup()
{
	static char name_cli[] = "CLI pointer";
	static char name_opt[] = "SERVICE_OPTIONS pointer";
	static char name_auth[] = "session authenticated";
	static char name_addr[] = "session connect address";
	if (tls_index_cli < 0) {
		tls_index_cli = SSL_get_ex_new_index(0, name_cli, nullptr, nullptr, nullptr);
		tls_index_opt = SSL_CTX_get_ex_new_index(0, name_opt, nullptr, nullptr, nullptr);
		tls_index_session_auth =
		    SSL_SESSION_get_ex_new_index(0, name_auth, auth_new, nullptr, nullptr);
		tls_index_session_addr =
		    SSL_SESSION_get_ex_new_index(0, name_addr, addr_new, addr_dup, addr_free);
	}
	if (tls_index_cli < 0 || tls_index_opt < 0 || tls_index_session_auth < 0 ||
	    tls_index_session_addr < 0) {
		log_message(LOG_ERR, "Application specific data initialization failed");
		return 1;
	}
	tls_rand_share();
	std::lock_guard<std::mutex> hold(dh_lock);
	if (!dh_shared) {
		dh_shared.reset(dh_builtin());
		if (!dh_shared) {
			log_message(LOG_ERR, "Failed to get default DH parameters");
			return 1;
		}
	}
	return 0;
}

static int fips_apply(bool want)
{
	bool now = EVP_default_properties_is_fips_enabled(nullptr);
	if (want && !now) {
		if (!OSSL_PROVIDER_available(nullptr, "fips") && !OSSL_PROVIDER_load(nullptr, "fips")) {
			tls_error_log("FIPS PROVIDER");
			return 1;
		}
		if (!EVP_default_properties_enable_fips(nullptr, 1)) {
			log_message(LOG_ERR, "Enabling FIPS provider failed");
			return 1;
		}
		log_message(LOG_NOTICE, "FIPS provider enabled");
	} else if (!want && now) {
		if (!EVP_default_properties_enable_fips(nullptr, 0)) {
			log_message(LOG_ERR, "Disabling FIPS provider failed");
			return 1;
		}
		log_message(LOG_NOTICE, "FIPS provider disabled");
	}
	log_message(LOG_NOTICE, "FIPS mode %s",
	    EVP_default_properties_is_fips_enabled(nullptr) ? "enabled" : "disabled");
	return 0;
}

static int compression_apply(int which)
{
	STACK_OF(SSL_COMP) *methods = SSL_COMP_get_compression_methods();
	int count = methods ? sk_SSL_COMP_num(methods) : 0;
	if (which == 0) {
		log_message(LOG_INFO, "Compression disabled");
		return 0;
	}
	// The library offers built-in methods only when built with them.
	if (count <= 0) {
		log_message(LOG_ERR, "Configured compression is unsupported by OpenSSL");
		return 1;
	}
	log_message(LOG_INFO, "Compression enabled: %d method%s", count, count == 1 ? "" : "s");
	for (int i = 0; i < count; i++) {
		const SSL_COMP *m = sk_SSL_COMP_value(methods, i);
		const char *name = SSL_COMP_get0_name(m);
		log_message(LOG_INFO, "Compression id 0x%02x: %s", SSL_COMP_get_id(m),
		    name ? name : "unknown");
	}
	return 0;
}

// Loads one seed file; returns the bytes read.
static int seed_file(const char *name, const DAEMON_OPTIONS *global)
{
	struct stat st;
	if (!name || !*name || stat(name, &st))
		return 0;
	int n = RAND_load_file(name, global->random_bytes);
	if (n <= 0) {
		tls_error_log("RAND_load_file");
		log_message(LOG_INFO, "Cannot retrieve any random data from %s", name);
		return 0;
	}
	log_message(LOG_DEBUG, "Snagged %d random bytes from %s", n, name);
	if ((global->flags & DAEMON_RNDOVERWRITE) && S_ISREG(st.st_mode)) {
		int w = RAND_write_file(name);
		if (w > 0) {
			log_message(LOG_DEBUG, "Wrote %d new random bytes to %s", w, name);
		} else {
			tls_error_log("RAND_write_file");
			log_message(LOG_WARNING,
			    "Failed to write strong random data to %s - may be a permissions or "
			    "seeding problem",
			    name);
		}
	}
	return n;
}

static int random_seed(const DAEMON_OPTIONS *global)
{
	// The library's generators always accept seed material.
	if (RAND_status()) {
		log_message(LOG_DEBUG, "No PRNG seeding was required");
		return 0;
	}
	int total = seed_file(global->rand_file.c_str(), global);
	if (RAND_status())
		return 0;
	char buf[1024];
	const char *def = RAND_file_name(buf, sizeof buf);
	total += seed_file(def, global);
	if (RAND_status())
		return 0;
	total += seed_file("/dev/urandom", global);
	if (RAND_status())
		return 0;
	log_message(LOG_ERR, "PRNG seeded with %d bytes total", total);
	log_message(LOG_ERR, "PRNG was not seeded with enough random bytes");
	return 1;
}

int tls_apply_globals(const DAEMON_OPTIONS *global)
{
	if (fips_apply(global->flags & DAEMON_FIPS))
		return 1;
	if (compression_apply(global->compression))
		return 1;
	if (random_seed(global))
		return 1;
	OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
	return 0;
}

// ---------------------------------------------------------------------------
// Callbacks

static bool sni_pattern_match(const std::string &pattern, const char *name)
{
	size_t nlen = strlen(name);
	if (!pattern.empty() && pattern[0] == '*') {
		size_t plen = pattern.size() - 1;
		return nlen >= plen && strcasecmp(name + nlen - plen, pattern.c_str() + 1) == 0;
	}
	return strcasecmp(name, pattern.c_str()) == 0;
}

static int sni_select(SSL *ssl, int *, void *)
{
	conn_record *c = ssl_cli(ssl);
	if (!c)
		return SSL_TLSEXT_ERR_OK;
	SERVICE_OPTIONS *primary = c->opt;
	if (primary->servername_list.empty()) {
		log_message(LOG_DEBUG, "SNI: no virtual services defined");
		return SSL_TLSEXT_ERR_OK;
	}
	const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
	if (!name || !*name) {
		log_message(LOG_NOTICE, "SNI: no servername received");
		return SSL_TLSEXT_ERR_NOACK;
	}
	log_message(LOG_INFO, "SNI: requested servername: %s", name);
	for (const SERVICE_OPTIONS::sni_entry &e : primary->servername_list) {
		if (!sni_pattern_match(e.pattern, name))
			continue;
		log_message(LOG_DEBUG, "SNI: matched pattern: %s", e.pattern.c_str());
		SERVICE_OPTIONS *secondary = e.section;
		section_acquire(secondary);
		c->opt = secondary;
		if (context_get())
			context_get()->section = secondary;
		c->section_hold.adopt(secondary); // lets go of the primary
		SSL_set_SSL_CTX(ssl, secondary->ctx);
		SSL_set_verify(ssl, SSL_CTX_get_verify_mode(secondary->ctx),
		    SSL_CTX_get_verify_callback(secondary->ctx));
		log_message(LOG_NOTICE, "SNI: switched to service [%s]", secondary->servname.c_str());
		return SSL_TLSEXT_ERR_OK;
	}
	log_message(LOG_ERR, "SNI: no pattern matched servername: %s", name);
	return SSL_TLSEXT_ERR_OK;
}

static unsigned psk_server_lookup(SSL *ssl, const char *identity, unsigned char *psk,
    unsigned max_len)
{
	conn_record *c = ssl_cli(ssl);
	if (!c)
		return 0;
	const std::vector<const PSK_ENTRY *> &keys = c->opt->psk_sorted;
	auto it = std::lower_bound(keys.begin(), keys.end(), identity,
	    [](const PSK_ENTRY *e, const char *id) { return strcmp(e->identity.c_str(), id) < 0; });
	if (it != keys.end() && (*it)->identity == identity) {
		const SECRET_KEY &k = (*it)->key;
		if (k.bytes.size() > max_len) {
			log_message(LOG_ERR, "PSK too long (%u>%u)", (unsigned)k.bytes.size(), max_len);
			return 0;
		}
		memcpy(psk, k.bytes.data(), k.bytes.size());
		log_message(LOG_NOTICE, "Key configured for PSK identity \"%s\"", identity);
		c->psk_used = true;
		return (unsigned)k.bytes.size();
	}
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
	conn_record *c = ssl_cli(ssl);
	if (!c)
		return 0;
	const PSK_ENTRY *e = c->opt->psk_selected;
	if (!e) {
		log_message(LOG_ERR, "INTERNAL ERROR: No PSK identity selected");
		return 0;
	}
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

void tls_session_id_text(const unsigned char *id, size_t len, char out[65])
{
	static const char hex[] = "0123456789ABCDEF";
	len = std::min<size_t>(len, 32);
	for (size_t i = 0; i < len; i++) {
		out[2 * i] = hex[id[i] >> 4];
		out[2 * i + 1] = hex[id[i] & 15];
	}
	out[2 * len] = 0;
}

void tls_session_id_log(SSL_SESSION *session)
{
	unsigned len = 0;
	const unsigned char *id = SSL_SESSION_get_id(session, &len);
	char text[65];
	tls_session_id_text(id, len, text);
	log_message(LOG_INFO, "Session id: %s", text);
}

static bool sessiond_configured(const SERVICE_OPTIONS *s)
{
	return s->flags & SF_SESSIOND;
}

static int on_session_added(SSL *ssl, SSL_SESSION *sess)
{
	log_message(LOG_DEBUG, "New session callback");
	conn_record *c = ssl_cli(ssl);
	SERVICE_OPTIONS *s = ctx_section(SSL_get_SSL_CTX(ssl));
	if (!s)
		return 0;
	if (s->flags & SF_CLIENT) {
		SSL_SESSION *old = nullptr;
		std::unique_lock<std::shared_mutex> hold(client_session_lock);
		if (s->flags & SF_DELAYED_LOOKUP) {
			SSL_SESSION_up_ref(sess);
			old = s->session;
			s->session = sess;
		} else if (c && c->connect_index < s->connect_session.size()) {
			SSL_SESSION_up_ref(sess);
			old = s->connect_session[c->connect_index];
			s->connect_session[c->connect_index] = sess;
		} else {
			log_message(LOG_ERR, "INTERNAL ERROR: Uninitialized client session cache (save)");
		}
		hold.unlock();
		if (old)
			SSL_SESSION_free(old);
	}
	if (sessiond_configured(s)) {
		unsigned char der[1024];
		int len = i2d_SSL_SESSION(sess, nullptr);
		if (len > 0 && len <= (int)sizeof der) {
			unsigned char *p = der;
			i2d_SSL_SESSION(sess, &p);
			unsigned idlen = 0;
			const unsigned char *id = SSL_SESSION_get_id(sess, &idlen);
			cache_transfer(SSL_get_SSL_CTX(ssl), CACHE_NEW, (long)SSL_SESSION_get_timeout(sess),
			    id, idlen, der, (size_t)len, false, nullptr, nullptr);
		} else if (len > 0) {
			unsigned idlen = 0;
			const unsigned char *id = SSL_SESSION_get_id(sess, &idlen);
			cache_transfer(SSL_get_SSL_CTX(ssl), CACHE_NEW, (long)SSL_SESSION_get_timeout(sess),
			    id, idlen, nullptr, (size_t)len, false, nullptr, nullptr);
		}
	}
	tls_session_id_log(sess);
	return 0;
}

static SSL_SESSION *on_session_lookup(SSL *ssl, const unsigned char *id, int len, int *copy)
{
	log_message(LOG_DEBUG, "Get session callback");
	*copy = 0;
	SERVICE_OPTIONS *s = ctx_section(SSL_get_SSL_CTX(ssl));
	if (!s || !sessiond_configured(s))
		return nullptr;
	unsigned char der[548];
	size_t der_len = sizeof der;
	if (cache_transfer(SSL_get_SSL_CTX(ssl), CACHE_GET, (long)s->session_timeout, id,
	        (size_t)len, nullptr, 0, true, der, &der_len) != 1)
		return nullptr;
	const unsigned char *p = der;
	return d2i_SSL_SESSION(nullptr, &p, (long)der_len);
}

// The crypto library guards a context's session cache with a lock that,
// once writers queue on it, is handed from one waiting writer to the next:
// every hand-over then waits for a sleeping thread to be scheduled, and on
// a busy machine new sessions arrived faster than the lock passed on, so
// that hundreds of connection threads ended up waiting in line. So the
// daemon's connection threads never wait to add a session: one of them at
// a time adds, and a thread that finds another one at it leaves its session
// (with references to it and to its context) for that one to add as well.
namespace {
struct session_to_add {
	SSL_CTX *ctx;
	SSL_SESSION *sess;
};
} // namespace

static std::mutex session_adder;                 // held by the thread that adds
static std::mutex session_queue_lock;            // guards the queue only
static std::vector<session_to_add> session_queue; // left by other threads

static std::vector<session_to_add> session_queue_take()
{
	std::lock_guard<std::mutex> hold(session_queue_lock);
	std::vector<session_to_add> taken;
	taken.swap(session_queue);
	return taken;
}

void tls_session_cache_add(SSL_CTX *ctx, SSL_SESSION *sess)
{
	if (session_adder.try_lock()) {
		SSL_CTX_add_session(ctx, sess);
	} else {
		SSL_CTX_up_ref(ctx);
		SSL_SESSION_up_ref(sess);
		{
			std::lock_guard<std::mutex> hold(session_queue_lock);
			session_queue.push_back(session_to_add{ctx, sess});
		}
		// The adder looks at the queue after it lets go, so the session is
		// added either by it or by the next thread to take over.
		if (!session_adder.try_lock())
			return;
	}
	for (;;) {
		for (const session_to_add &a : session_queue_take()) {
			SSL_CTX_add_session(a.ctx, a.sess);
			SSL_SESSION_free(a.sess);
			SSL_CTX_free(a.ctx);
		}
		session_adder.unlock();
		bool left;
		{
			std::lock_guard<std::mutex> hold(session_queue_lock);
			left = !session_queue.empty();
		}
		if (!left || !session_adder.try_lock())
			return;
	}
}

// A session that leaves a context's cache is freed by the crypto library
// while it holds the cache's lock: on a busy server every new session
// pushes out the oldest one, and its free (tens of blocks and its
// application data) held up every handshake waiting for that lock, until
// they piled up by the hundred. The removal keeps a reference here
// instead, and the thread drops it once it has let go of the lock.
static thread_local std::vector<SSL_SESSION *> sessions_removed;

void tls_removed_sessions_free()
{
	while (!sessions_removed.empty()) {
		SSL_SESSION *sess = sessions_removed.back();
		sessions_removed.pop_back();
		SSL_SESSION_free(sess);
	}
}

static void on_session_removed(SSL_CTX *ctx, SSL_SESSION *sess)
{
	if (SSL_SESSION_up_ref(sess))
		sessions_removed.push_back(sess);
	log_message(LOG_DEBUG, "Remove session callback");
	SERVICE_OPTIONS *s = ctx_section(ctx);
	if (!s || !sessiond_configured(s))
		return;
	unsigned idlen = 0;
	const unsigned char *id = SSL_SESSION_get_id(sess, &idlen);
	cache_transfer(ctx, CACHE_REMOVE, (long)s->session_timeout, id, idlen, nullptr, 0, false,
	    nullptr, nullptr);
}

int cache_transfer(SSL_CTX *ctx, int type, long timeout, const unsigned char *id, size_t id_len,
    const unsigned char *der, size_t der_len, bool want_reply, unsigned char *out,
    size_t *out_len)
{
	static const char *const names[] = {"new", "get", "remove"};
	char idtext[65];
	tls_session_id_text(id, id_len, idtext);
	log_message(LOG_INFO, "cache_transfer: request=%s, timeout=%ld, id=%s, length=%lu",
	    names[type], timeout, idtext, (unsigned long)der_len);
	if (id_len > 32) {
		log_message(LOG_ERR, "cache_transfer: session id too big (%lu bytes)",
		    (unsigned long)id_len);
		return 0;
	}
	if (der_len > 512) {
		log_message(LOG_ERR, "cache_transfer: encoded session too big (%lu bytes)",
		    (unsigned long)der_len);
		return 0;
	}
	SERVICE_OPTIONS *s = ctx_section(ctx);
	unsigned char packet[548];
	memset(packet, 0, 36);
	packet[0] = 1;
	packet[1] = (unsigned char)type;
	unsigned t = timeout >= 64800 ? 64800u : (unsigned)std::max(timeout, 0L);
	packet[2] = (unsigned char)(t >> 8);
	packet[3] = (unsigned char)t;
	memcpy(packet + 4, id, id_len);
	if (der && der_len)
		memcpy(packet + 36, der, der_len);
	size_t packet_len = 36 + (der ? der_len : 0);
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		log_errno("cache_transfer: socket");
		return 0;
	}
	const SOCKET_ADDRESS *addr = &s->sessiond_addr;
	if (sendto(fd, packet, packet_len, 0, &addr->sa, addr_len(addr)) < 0) {
		log_errno("cache_transfer: sendto");
		close(fd);
		return 0;
	}
	if (!want_reply) {
		close(fd);
		return 0;
	}
	timeval tv{0, 200};
	if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) {
		log_errno("cache_transfer: setsockopt SO_RCVTIMEO");
		close(fd);
		return 0;
	}
	unsigned char reply[548];
	ssize_t n = recv(fd, reply, sizeof reply, 0);
	int err = errno;
	close(fd);
	if (n < 0) {
		if (err == EAGAIN || err == EWOULDBLOCK)
			log_message(LOG_INFO, "cache_transfer: recv timeout");
		else
			log_system_error(LOG_ERR, err, "cache_transfer: recv");
		return 0;
	}
	if (n < 36 || reply[0] != 1 || memcmp(reply + 4, id, id_len) != 0) {
		log_message(LOG_DEBUG, "cache_transfer: malformed packet received");
		return 0;
	}
	if (reply[1] != 129) {
		log_message(LOG_INFO, "cache_transfer: session not found");
		return 0;
	}
	log_message(LOG_INFO, "cache_transfer: session found");
	size_t len = (size_t)n - 36;
	if (out && out_len) {
		len = std::min(len, *out_len);
		memcpy(out, reply + 36, len);
		*out_len = len;
	}
	return 1;
}

// Tickets carry the session's authenticated marker as 8 bytes.
static int on_ticket_generate(SSL *ssl, void *)
{
	log_message(LOG_DEBUG, "Generate session ticket callback");
	SSL_SESSION *sess = SSL_get0_session(ssl);
	if (!sess)
		return 1;
	uint64_t value = SSL_SESSION_get_ex_data(sess, tls_index_session_auth) ? 1 : 0;
	return SSL_SESSION_set1_ticket_appdata(sess, &value, sizeof value);
}

static SSL_TICKET_RETURN on_ticket_decrypt(SSL *ssl, SSL_SESSION *sess, const unsigned char *,
    size_t, SSL_TICKET_STATUS status, void *)
{
	(void)ssl;
	log_message(LOG_DEBUG, "Decrypt session ticket callback");
	switch (status) {
	case SSL_TICKET_EMPTY:
	case SSL_TICKET_NO_DECRYPT:
		return SSL_TICKET_RETURN_IGNORE_RENEW;
	case SSL_TICKET_SUCCESS:
	case SSL_TICKET_SUCCESS_RENEW:
		break;
	default:
		return SSL_TICKET_RETURN_ABORT;
	}
	void *data = nullptr;
	size_t len = 0;
	if (!SSL_SESSION_get0_ticket_appdata(sess, &data, &len)) {
		log_message(LOG_WARNING, "Failed to get ticket application data");
		return SSL_TICKET_RETURN_IGNORE_RENEW;
	}
	if (!data) {
		log_message(LOG_WARNING, "Invalid ticket application data value");
		return SSL_TICKET_RETURN_IGNORE_RENEW;
	}
	if (len != 8) {
		log_message(LOG_WARNING, "Invalid ticket application data length");
		return SSL_TICKET_RETURN_IGNORE_RENEW;
	}
	uint64_t value;
	memcpy(&value, data, 8);
	log_message(LOG_INFO, "Decrypted ticket for an authenticated session: %s",
	    value ? "yes" : "no");
	SSL_SESSION_set_ex_data(sess, tls_index_session_auth, value ? &session_marker : nullptr);
	return status == SSL_TICKET_SUCCESS_RENEW ? SSL_TICKET_RETURN_USE_RENEW
	                                          : SSL_TICKET_RETURN_USE;
}

static int on_ticket_keys(SSL *ssl, unsigned char key_name[16], unsigned char *iv,
    EVP_CIPHER_CTX *cctx, EVP_MAC_CTX *hctx, int enc)
{
	log_message(LOG_DEBUG, "Session ticket processing callback");
	SERVICE_OPTIONS *s = ctx_section(SSL_get_SSL_CTX(ssl));
	if (!s)
		return -1;
	char digest[] = "SHA256";
	OSSL_PARAM params[2];
	params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
	params[1] = OSSL_PARAM_construct_end();
	if (!EVP_MAC_init(hctx, s->ticket_mac.bytes.data(), s->ticket_mac.bytes.size(), params)) {
		log_message(LOG_ERR, "HMAC_Init_ex failed");
		return -1;
	}
	const EVP_CIPHER *cipher =
	    s->ticket_key.bytes.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
	if (enc) {
		memset(key_name, 0, 16);
		if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(cipher)) <= 0) {
			log_message(LOG_ERR, "RAND_bytes failed");
			return -1;
		}
		if (!EVP_EncryptInit_ex(cctx, cipher, nullptr, s->ticket_key.bytes.data(), iv)) {
			log_message(LOG_ERR, "EVP_EncryptInit_ex failed");
			return -1;
		}
	} else if (!EVP_DecryptInit_ex(cctx, cipher, nullptr, s->ticket_key.bytes.data(), iv)) {
		log_message(LOG_ERR, "EVP_DecryptInit_ex failed");
		return -1;
	}
	return strcmp(SSL_get_version(ssl), "TLSv1.3") == 0 ? 2 : 1;
}

static void info_callback(const SSL *ssl, int where, int ret)
{
	conn_record *c = ssl_cli(ssl);
	if (!c) {
		log_message(LOG_ERR, "INTERNAL ERROR: info_callback() called without CLI, state = %x",
		    (unsigned)SSL_get_state(ssl));
		return;
	}
	if ((where & SSL_CB_ALERT) && (ret >> 8) == SSL3_AL_FATAL)
		c->fatal_alert = true;
	OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
	if (state == TLS_ST_CR_SRVR_DONE) {
		x509_names_log("Received trusted client CA", SSL_get_client_CA_list(ssl));
	} else if (state == TLS_ST_CR_SESSION_TICKET && !SSL_get_client_CA_list(ssl)) {
		log_message(LOG_INFO, "Client certificate not requested");
	}
	if (where & SSL_CB_HANDSHAKE_DONE) {
		if (c->reneg_state == 0)
			c->reneg_state = 1;
	} else if (c->reneg_state == 1 && (where & SSL_CB_ACCEPT_LOOP) &&
	           state == TLS_ST_SW_SRVR_HELLO) {
		c->reneg_state = 2;
	}
	if (c->opt->log_level < LOG_DEBUG)
		return;
	if (where & SSL_CB_LOOP) {
		const char *text = SSL_state_string_long(ssl);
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

// ---------------------------------------------------------------------------
// Context build

static int config_commands(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	if (s->config.texts.empty())
		return 0;
	std::unique_ptr<SSL_CONF_CTX, ossl_free> cctx(SSL_CONF_CTX_new());
	if (!cctx) {
		tls_error_log("SSL_CONF_CTX_new");
		return 1;
	}
	SSL_CONF_CTX_set_flags(cctx.get(), SSL_CONF_FLAG_FILE | SSL_CONF_FLAG_CERTIFICATE |
	                                       ((s->flags & SF_CLIENT) ? SSL_CONF_FLAG_CLIENT
	                                                              : SSL_CONF_FLAG_SERVER));
	SSL_CONF_CTX_set_ssl_ctx(cctx.get(), ctx);
	for (const std::string &entry : s->config.texts) {
		std::string cmd = entry, param;
		size_t colon = entry.find(':');
		bool has_param = colon != std::string::npos;
		if (has_param) {
			cmd = entry.substr(0, colon);
			param = entry.substr(colon + 1);
		}
		int rc = SSL_CONF_cmd(cctx.get(), cmd.c_str(), has_param ? param.c_str() : nullptr);
		if (rc == 2) {
			log_message(LOG_DEBUG, "OpenSSL config \"%s\" set to \"%s\"", cmd.c_str(),
			    param.c_str());
		} else if (rc == 1) {
			log_message(LOG_DEBUG, "OpenSSL config command \"%s\" executed", cmd.c_str());
		} else if (rc == -3) {
			log_message(LOG_ERR, "OpenSSL config command \"%s\" requires a parameter",
			    cmd.c_str());
			return 1;
		} else if (rc == -2) {
			log_message(LOG_ERR, "OpenSSL config command \"%s\" was not recognised",
			    cmd.c_str());
			return 1;
		} else {
			tls_error_log("SSL_CONF_cmd");
			return 1;
		}
	}
	if (!SSL_CONF_CTX_finish(cctx.get())) {
		tls_error_log("SSL_CONF_CTX_finish");
		return 1;
	}
	return 0;
}

static int dh_setup(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	const char *dh_cipher = nullptr;
	STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(ctx);
	char desc[256];
	for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); i++) {
		const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(ciphers, i);
		if (SSL_CIPHER_description(cipher, desc, sizeof desc) && strstr(desc, " Kx=DH")) {
			dh_cipher = SSL_CIPHER_get_name(cipher);
			break;
		}
	}
	if (!dh_cipher) {
		log_message(LOG_INFO, "DH initialization skipped: no DH ciphersuites");
		return 0;
	}
	log_message(LOG_INFO, "DH initialization needed for %s", dh_cipher);
	log_message(LOG_DEBUG, "DH initialization");
	if (!s->cert.empty()) {
		bio_ptr bio(BIO_new_file(s->cert.c_str(), "r"));
		if (!bio) {
			tls_error_log("BIO_new_file");
			return 1;
		}
		EVP_PKEY *params = PEM_read_bio_Parameters(bio.get(), nullptr);
		if (params && EVP_PKEY_is_a(params, "DH")) {
			log_message(LOG_DEBUG, "Using DH parameters from %s", s->cert.c_str());
			int bits = EVP_PKEY_get_bits(params);
			if (!SSL_CTX_set0_tmp_dh_pkey(ctx, params)) {
				EVP_PKEY_free(params);
				tls_error_log("SSL_CTX_set0_tmp_dh_pkey");
				return 1;
			}
			log_message(LOG_INFO, "%d-bit DH parameters loaded", bits);
			return 0;
		}
		EVP_PKEY_free(params);
		ERR_clear_error();
		log_message(LOG_DEBUG, "Could not load DH parameters from %s", s->cert.c_str());
	} else {
		log_message(LOG_DEBUG, "No certificate available to load DH parameters");
	}
	std::lock_guard<std::mutex> hold(dh_lock);
	EVP_PKEY *shared = dh_shared.get();
	if (shared && EVP_PKEY_up_ref(shared) && !SSL_CTX_set0_tmp_dh_pkey(ctx, shared)) {
		EVP_PKEY_free(shared);
		tls_error_log("SSL_CTX_set0_tmp_dh_pkey");
		return 1;
	}
	tls_dh_needed = true;
	s->dh_shared = true;
	log_message(LOG_INFO, "Using dynamic DH parameters");
	return 0;
}

// A list option the library refused: its errors, then one line naming the
// service, the option and the value.
static void list_error_log(const SERVICE_OPTIONS *s, const char *option, const std::string &value,
    const char *call)
{
	std::string reason = tls_error_reason();
	tls_error_log(call);
	log_message(LOG_ERR, "Service [%s]: Invalid \"%s = %s\": %s", s->servname.c_str(), option,
	    value.c_str(), reason.c_str());
}

int ctx_build(SERVICE_OPTIONS *s)
{
	log_message(LOG_DEBUG, "Initializing context [%s]", s->servname.c_str());
	bool client = s->flags & SF_CLIENT;
	const char *props = EVP_default_properties_is_fips_enabled(nullptr) ? "fips=yes"
	                                                                   : "provider!=fips";
	SSL_CTX *ctx = SSL_CTX_new_ex(nullptr, props, client ? TLS_client_method() : TLS_server_method());
	if (!ctx) {
		tls_error_log("SSL_CTX_new");
		return 1;
	}
	// The section owns the context from here on; ctx_release frees it.
	s->ctx = ctx;
	if (s->min_proto_version && !SSL_CTX_set_min_proto_version(ctx, s->min_proto_version)) {
		log_message(LOG_ERR, "Failed to set the minimum protocol version 0x%X",
		    (unsigned)s->min_proto_version);
		return 1;
	}
	if (s->max_proto_version && !SSL_CTX_set_max_proto_version(ctx, s->max_proto_version)) {
		log_message(LOG_ERR, "Failed to set the maximum protocol version 0x%X",
		    (unsigned)s->max_proto_version);
		return 1;
	}
	if (!SSL_CTX_set_ex_data(ctx, tls_index_opt, s)) {
		tls_error_log("SSL_CTX_set_ex_data");
		return 1;
	}
	if (s->security_level >= 0) {
		SSL_CTX_set_security_level(ctx, s->security_level);
		log_message(LOG_INFO, "User-specified security level set: %d", s->security_level);
	} else if (SSL_CTX_get_security_level(ctx) < 2) {
		SSL_CTX_set_security_level(ctx, 2);
		log_message(LOG_INFO, "quarvel default security level set: %d", 2);
	} else {
		log_message(LOG_INFO, "OpenSSL security level is used: %d", SSL_CTX_get_security_level(ctx));
	}
	log_message(LOG_DEBUG, "Ciphers: %s", s->cipher_list.c_str());
	if (!SSL_CTX_set_cipher_list(ctx, s->cipher_list.c_str())) {
		list_error_log(s, "ciphers", s->cipher_list, "SSL_CTX_set_cipher_list");
		return 1;
	}
	log_message(LOG_DEBUG, "TLSv1.3 ciphersuites: %s", s->ciphersuites.c_str());
	if (!SSL_CTX_set_ciphersuites(ctx, s->ciphersuites.c_str())) {
		list_error_log(s, "ciphersuites", s->ciphersuites, "SSL_CTX_set_ciphersuites");
		return 1;
	}
	SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
	if (!client && !(s->flags & SF_SESSION_RESUME))
		SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
	SSL_CTX_clear_options(ctx, SSL_OP_NO_COMPRESSION);
	SSL_CTX_set_options(ctx, s->ssl_options_set);
	SSL_CTX_clear_options(ctx, s->ssl_options_clear);
	log_message(LOG_DEBUG, "TLS options: 0x%lX (+0x%lX, -0x%lX)",
	    (unsigned long)SSL_CTX_get_options(ctx), (unsigned long)s->ssl_options_set,
	    (unsigned long)s->ssl_options_clear);
	if (config_commands(ctx, s))
		return 1;
	SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
	                          SSL_MODE_RELEASE_BUFFERS);
	SSL_CTX_set_session_ticket_cb(ctx, on_ticket_generate, on_ticket_decrypt, nullptr);
	if (!s->ticket_key.bytes.empty() && !s->ticket_mac.bytes.empty())
		SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, on_ticket_keys);
	if (!client) {
		if (!(s->flags & SF_SESSION_RESUME) && !SSL_CTX_set_num_tickets(ctx, 0)) {
			tls_error_log("SSL_CTX_set_num_tickets");
			return 1;
		}
		size_t n = std::min<size_t>(s->servname.size(), SSL_MAX_SID_CTX_LENGTH);
		if (!SSL_CTX_set_session_id_context(ctx, (const unsigned char *)s->servname.data(),
		        (unsigned)n)) {
			tls_error_log("SSL_CTX_set_session_id_context");
			return 1;
		}
	}
	if (s->flags & SF_SESSION_RESUME) {
		SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_BOTH |
		                                        SSL_SESS_CACHE_NO_INTERNAL_STORE);
		log_message(LOG_INFO, "Session resumption enabled");
	} else {
		SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
		log_message(LOG_INFO, "Session resumption disabled");
	}
	SSL_CTX_sess_set_cache_size(ctx, (long)s->session_size);
	SSL_CTX_set_timeout(ctx, (long)s->session_timeout);
	SSL_CTX_sess_set_new_cb(ctx, on_session_added);
	SSL_CTX_sess_set_get_cb(ctx, on_session_lookup);
	SSL_CTX_sess_set_remove_cb(ctx, on_session_removed);
	SSL_CTX_set_info_callback(ctx, info_callback);
	if (!s->psk_keys.empty()) {
		if (client)
			SSL_CTX_set_psk_client_callback(ctx, psk_client_supply);
		else
			SSL_CTX_set_psk_server_callback(ctx, psk_server_lookup);
	}
	if (tls_keys_load(ctx, s))
		return 1;
	if (trust_setup(s) || stapling_setup(s))
		return 1;
	if (client) {
		log_message(LOG_INFO, "DH initialization skipped: client section");
	} else {
		SSL_CTX_set_tlsext_servername_callback(ctx, sni_select);
		if (dh_setup(ctx, s))
			return 1;
	}
	log_message(LOG_DEBUG, "ECDH initialization");
	if (!SSL_CTX_set1_groups_list(ctx, s->curves.c_str())) {
		log_message(LOG_ERR, "Service [%s]: Invalid groups list in 'curves': %s",
		    s->servname.c_str(), s->curves.c_str());
		ERR_clear_error();
		return 1;
	}
	log_message(LOG_DEBUG, "ECDH initialized with curves %s", s->curves.c_str());
	return 0;
}

void ctx_release(SERVICE_OPTIONS *s)
{
	if (!s->ctx && !s->session && s->connect_session.empty())
		return;
	log_message(LOG_DEBUG, "Cleaning up context [%s]", s->servname.c_str());
	stapling_teardown(s);
	if (s->session) {
		SSL_SESSION_free(s->session);
		s->session = nullptr;
	}
	for (SSL_SESSION *&sess : s->connect_session) {
		if (sess)
			SSL_SESSION_free(sess);
		sess = nullptr;
	}
	if (s->ctx) {
		SSL_CTX_free(s->ctx);
		s->ctx = nullptr;
		tls_removed_sessions_free();
	}
}

// ---------------------------------------------------------------------------
// Per-connection helpers

void tls_client_session_offer(conn_record *c)
{
	SERVICE_OPTIONS *s = c->opt;
	std::shared_lock<std::shared_mutex> hold(client_session_lock);
	SSL_SESSION *sess = nullptr;
	if (s->flags & SF_DELAYED_LOOKUP) {
		sess = s->session;
	} else if (c->connect_index < s->connect_session.size()) {
		sess = s->connect_session[c->connect_index];
	} else {
		log_message(LOG_ERR, "INTERNAL ERROR: Uninitialized client session cache (retrieve)");
	}
	if (sess)
		SSL_set_session(c->ssl.get(), sess);
}

void tls_session_remember_address(SSL_SESSION *session, const SOCKET_ADDRESS *addr)
{
	SOCKET_ADDRESS *copy = (SOCKET_ADDRESS *)OPENSSL_malloc(sizeof(SOCKET_ADDRESS));
	if (!copy)
		return;
	memcpy(copy, addr, sizeof *copy);
	std::lock_guard<std::mutex> hold(session_address_lock);
	void *old = SSL_SESSION_get_ex_data(session, tls_index_session_addr);
	if (!SSL_SESSION_set_ex_data(session, tls_index_session_addr, copy)) {
		tls_error_log("SSL_SESSION_set_ex_data");
		OPENSSL_free(copy);
		return;
	}
	OPENSSL_free(old);
	std::string text = addr_text(addr, addr_len(addr));
	log_message(LOG_INFO, "persistence: %s cached", text.c_str());
}

bool tls_session_address(SSL_SESSION *session, SOCKET_ADDRESS *out)
{
	std::lock_guard<std::mutex> hold(session_address_lock);
	const SOCKET_ADDRESS *a =
	    (const SOCKET_ADDRESS *)SSL_SESSION_get_ex_data(session, tls_index_session_addr);
	if (!a)
		return false;
	memcpy(out, a, sizeof *out);
	return true;
}

int tls_session_set_authenticated(SSL_SESSION *session, bool authenticated)
{
	if (!SSL_SESSION_set_ex_data(session, tls_index_session_auth,
	        authenticated ? &session_marker : nullptr)) {
		tls_error_log("SSL_SESSION_set_ex_data");
		return 1;
	}
	return 0;
}

bool tls_session_authenticated(SSL_SESSION *session)
{
	return SSL_SESSION_get_ex_data(session, tls_index_session_auth) != nullptr;
}

// ---------------------------------------------------------------------------
// Daily DH parameters

static int dh_progress(EVP_PKEY_CTX *)
{
	pollset_nap(0, 100); // yield; ends the thread when the process terminates
	return 1;
}

int tls_dh_regenerate()
{
	std::unique_ptr<EVP_PKEY_CTX, ossl_free> pctx(
	    EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
	EVP_PKEY *fresh = nullptr;
	if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) <= 0) {
		tls_error_log("DH_new");
		return 1;
	}
	EVP_PKEY_CTX_set_cb(pctx.get(), dh_progress);
	if (EVP_PKEY_CTX_set_dh_paramgen_prime_len(pctx.get(), 2048) <= 0 ||
	    EVP_PKEY_CTX_set_dh_paramgen_generator(pctx.get(), 2) <= 0 ||
	    EVP_PKEY_paramgen(pctx.get(), &fresh) <= 0) {
		tls_error_log("DH_generate_parameters_ex");
		return 1;
	}
	{
		std::lock_guard<std::mutex> hold(dh_lock);
		dh_shared.reset(fresh);
	}
	std::shared_lock<std::shared_mutex> conf(conf_lock);
	std::lock_guard<std::mutex> hold(dh_lock);
	for (SERVICE_OPTIONS *s = conf_deployed.defaults; s; s = s->next) {
		if (!s->dh_shared || !s->ctx)
			continue;
		if (EVP_PKEY_up_ref(dh_shared.get()) && !SSL_CTX_set0_tmp_dh_pkey(s->ctx, dh_shared.get()))
			EVP_PKEY_free(dh_shared.get());
	}
	return 0;
}
