/*
 * Handles the daemon's TLS sessions: it registers two session ex-data slots (an authenticated
 * marker and a remembered connect address), installs the new, get and remove cache callbacks and
 * the ticket callbacks on each context, and talks to an external session-cache server over UDP
 * datagrams. A new session goes through on_session_added into the client section's slot and, with
 * SF_SESSIOND, to the cache server. Lookups fetch DER bytes from that server and decode them.
 * tls_session_indexes_register must run before sessions are created, because the callbacks and
 * accessors pass its two indexes to the library. Additions to a context's cache go through one
 * thread at a time, and each thread frees the sessions it removed later, outside the cache's lock.
 */
#include "tls/tls_session.h"

#include "core/conf.h"
#include "core/log.h"
#include "tls/tls_conn.h"
#include "tls/tls_ctx.h"
#include "tls/tls_error.h"
#include "tls/tls_ticket_keys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// Stays -1 until tls_session_indexes_register succeeds; every accessor below passes the value
// straight to the library.
int tls_index_session_auth = -1;
int tls_index_session_addr = -1;

namespace {

// Client-session slots of every client section.
std::shared_mutex client_session_lock;
// Remembered connect addresses of sessions.
std::mutex session_address_lock;

// The marker stored for an authenticated session.
char session_marker;

// Session ex-data: the remembered address (a heap copy).
void addr_new(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *argp)
{
	(void)ptr;
	// Nothing is set up here: a session starts with no remembered address until
	// tls_session_remember_address stores a copy.
	log_message(LOG_DEBUG, "Initializing application specific data for %s", (char *)argp);
}

int addr_dup(CRYPTO_EX_DATA *, const CRYPTO_EX_DATA *, void **from_d, int, long, void *argp)
{
	log_message(LOG_DEBUG, "Duplicating application specific data for %s", (char *)argp);
	// from_d holds the source session's pointer; putting a fresh copy there gives the duplicate a
	// block of its own, so addr_free on each session frees a different one.
	SOCKET_ADDRESS *old = *(SOCKET_ADDRESS **)from_d;
	if (old) {
		SOCKET_ADDRESS *copy = (SOCKET_ADDRESS *)OPENSSL_malloc(sizeof(SOCKET_ADDRESS));
		// Returning 0 reports the failed copy to the library.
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
	// ptr is the session's address copy, or null when none was ever remembered.
	OPENSSL_free(ptr);
}

// A new session starts as authenticated.
void auth_new(void *parent, void *, CRYPTO_EX_DATA *ad, int idx, long, void *)
{
	(void)parent;
	// Every new session gets the marker's address as non-null data, so tls_session_authenticated
	// reads true until tls_session_set_authenticated clears it.
	CRYPTO_set_ex_data(ad, idx, &session_marker);
}

} // namespace

// Each index is requested only while it is still negative, so a second call after a partial
// failure retries only the missing one; 1 while either is missing.
int tls_session_indexes_register()
{
	static char name_auth[] = "session authenticated";
	static char name_addr[] = "session connect address";
	if (tls_index_session_auth < 0)
		tls_index_session_auth =
		    SSL_SESSION_get_ex_new_index(0, name_auth, auth_new, nullptr, nullptr);
	if (tls_index_session_addr < 0)
		tls_index_session_addr =
		    SSL_SESSION_get_ex_new_index(0, name_addr, addr_new, addr_dup, addr_free);
	return tls_index_session_auth < 0 || tls_index_session_addr < 0;
}

// Writes two upper-case hex digits per byte, cutting ids to 32 bytes so that 64 digits and the
// terminator fit in out; bytes 0x0A 0xF3 give "0AF3".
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

// Client sections keep the new session in a slot: the single slot with delayed lookup, else the
// slot of the connection's connect index. Returning 0 leaves the library's own reference with the
// library, which is why each slot takes a reference of its own.
static int on_session_added(SSL *ssl, SSL_SESSION *sess)
{
	log_message(LOG_DEBUG, "New session callback");
	const tls_conn *t = tls_conn_of(ssl);
	SERVICE_OPTIONS *s = tls_ctx_section(SSL_get_SSL_CTX(ssl));
	if (!s)
		return 0;
	if (s->flags & SF_CLIENT) {
		SSL_SESSION *old = nullptr;
		std::unique_lock<std::shared_mutex> hold(client_session_lock);
		if (s->flags & SF_DELAYED_LOOKUP) {
			SSL_SESSION_up_ref(sess);
			old = s->run->session;
			s->run->session = sess;
		} else if (t && t->connect_index < s->run->connect_session.size()) {
			SSL_SESSION_up_ref(sess);
			old = s->run->connect_session[t->connect_index];
			s->run->connect_session[t->connect_index] = sess;
		} else {
			log_message(LOG_ERR, "INTERNAL ERROR: Uninitialized client session cache (save)");
		}
		// The displaced session is freed only after the lock is released, so its free does not
		// hold up tls_client_session_offer readers.
		hold.unlock();
		if (old)
			SSL_SESSION_free(old);
	}
	if (sessiond_configured(s)) {
		unsigned char der[1024];
		// With a null output pointer i2d only measures; the second call writes into der and
		// advances p.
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

// Only sections with SF_SESSIOND ask the cache server; *copy = 0 hands the decoded session to the
// library without an extra reference.
static SSL_SESSION *on_session_lookup(SSL *ssl, const unsigned char *id, int len, int *copy)
{
	log_message(LOG_DEBUG, "Get session callback");
	*copy = 0;
	SERVICE_OPTIONS *s = tls_ctx_section(SSL_get_SSL_CTX(ssl));
	if (!s || !sessiond_configured(s))
		return nullptr;
	unsigned char der[548];
	// In: the buffer's capacity; out: the number of bytes cache_transfer copied.
	size_t der_len = sizeof der;
	if (cache_transfer(SSL_get_SSL_CTX(ssl), CACHE_GET, (long)s->session_timeout, id,
	        (size_t)len, nullptr, 0, true, der, &der_len) != 1)
		return nullptr;
	const unsigned char *p = der;
	// d2i returns null for bytes that do not decode, which the library takes as a miss.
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
// One queued addition; it holds a reference to both the context and the session, dropped after the
// add.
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

// The first thread to get session_adder adds directly; the others queue and return at once unless
// the adder has already let go.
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
	// Drain the queue, let go of the adder, then look again: a session queued after the drain but
	// before the unlock found the adder busy, so whoever retakes the adder here must add it.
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
	// Called by the thread after its library calls, outside any cache lock, so these last
	// references are dropped with no lock held.
	while (!sessions_removed.empty()) {
		SSL_SESSION *sess = sessions_removed.back();
		sessions_removed.pop_back();
		SSL_SESSION_free(sess);
	}
}

static void on_session_removed(SSL_CTX *ctx, SSL_SESSION *sess)
{
	// The reference is kept only when up_ref succeeds; the library's own release under its lock
	// then does not free the session.
	if (SSL_SESSION_up_ref(sess))
		sessions_removed.push_back(sess);
	log_message(LOG_DEBUG, "Remove session callback");
	SERVICE_OPTIONS *s = tls_ctx_section(ctx);
	if (!s || !sessiond_configured(s))
		return;
	unsigned idlen = 0;
	const unsigned char *id = SSL_SESSION_get_id(sess, &idlen);
	cache_transfer(ctx, CACHE_REMOVE, (long)s->session_timeout, id, idlen, nullptr, 0, false,
	    nullptr, nullptr);
}

// Packet: byte 0 is 1, byte 1 the request type, bytes 2 and 3 the timeout big-endian, bytes 4 to
// 35 the id zero-padded, then up to 512 DER bytes, 548 at most.
int cache_transfer(SSL_CTX *ctx, int type, long timeout, const unsigned char *id, size_t id_len,
    const unsigned char *der, size_t der_len, bool want_reply, unsigned char *out,
    size_t *out_len)
{
	// type indexes this table, so it must be CACHE_NEW, CACHE_GET or CACHE_REMOVE.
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
	SERVICE_OPTIONS *s = tls_ctx_section(ctx);
	unsigned char packet[548];
	// Zeroing the 36-byte header pads ids shorter than 32 bytes.
	memset(packet, 0, 36);
	packet[0] = 1;
	packet[1] = (unsigned char)type;
	// Negative timeouts become 0 and anything from 64800 up becomes 64800, so it fits 16 bits; 300
	// gives bytes 0x01 and 0x2C.
	unsigned t = timeout >= 64800 ? 64800u : (unsigned)std::max(timeout, 0L);
	packet[2] = (unsigned char)(t >> 8);
	packet[3] = (unsigned char)t;
	memcpy(packet + 4, id, id_len);
	if (der && der_len)
		memcpy(packet + 36, der, der_len);
	size_t packet_len = 36 + (der ? der_len : 0);
	// A fresh datagram socket per request; the reply is read on the same socket.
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
		// With no reply wanted the result is 0 even after a successful send; the NEW and REMOVE
		// callers ignore it.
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
	// errno is saved before close can overwrite it.
	int err = errno;
	close(fd);
	if (n < 0) {
		if (err == EAGAIN || err == EWOULDBLOCK)
			log_message(LOG_INFO, "cache_transfer: recv timeout");
		else
			log_system_error(LOG_ERR, err, "cache_transfer: recv");
		return 0;
	}
	// A reply counts only with a full header, version byte 1 and the same id bytes echoed back.
	if (n < 36 || reply[0] != 1 || memcmp(reply + 4, id, id_len) != 0) {
		log_message(LOG_DEBUG, "cache_transfer: malformed packet received");
		return 0;
	}
	// Only reply type 129 counts as found.
	if (reply[1] != 129) {
		log_message(LOG_INFO, "cache_transfer: session not found");
		return 0;
	}
	log_message(LOG_INFO, "cache_transfer: session found");
	// The payload is cut to the caller's capacity; on_session_lookup's 548-byte buffer takes any
	// reply whole.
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
	// Stores 1 or 0 as an 8-byte ticket value, depending on whether the session carries the
	// marker; returns the setter's result.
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
	// An empty or undecryptable ticket is ignored and a new ticket issued; any status not listed
	// here aborts the handshake.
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
	// Exactly the 8 bytes on_ticket_generate stores; anything else is ignored and renewed.
	if (len != 8) {
		log_message(LOG_WARNING, "Invalid ticket application data length");
		return SSL_TICKET_RETURN_IGNORE_RENEW;
	}
	uint64_t value;
	memcpy(&value, data, 8);
	log_message(LOG_INFO, "Decrypted ticket for an authenticated session: %s",
	    value ? "yes" : "no");
	// Puts the ticket's authenticated state back onto the resumed session.
	SSL_SESSION_set_ex_data(sess, tls_index_session_auth, value ? &session_marker : nullptr);
	return status == SSL_TICKET_SUCCESS_RENEW ? SSL_TICKET_RETURN_USE_RENEW
	                                          : SSL_TICKET_RETURN_USE;
}

static int on_ticket_keys(SSL *ssl, unsigned char key_name[16], unsigned char *iv,
    EVP_CIPHER_CTX *cctx, EVP_MAC_CTX *hctx, int enc)
{
	// Used only when the section has its own fixed ticket key and MAC key; new tickets get an
	// all-zero key name, and decryption does not check the name.
	log_message(LOG_DEBUG, "Session ticket processing callback");
	SERVICE_OPTIONS *s = tls_ctx_section(SSL_get_SSL_CTX(ssl));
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
	// A 16-byte key selects AES-128-CBC; any other size selects AES-256-CBC.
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
	// 2 asks the library to renew the ticket, done for every TLS 1.3 ticket; 1 just uses it.
	return strcmp(SSL_get_version(ssl), "TLSv1.3") == 0 ? 2 : 1;
}

void tls_session_callbacks_install(SSL_CTX *ctx, const SERVICE_OPTIONS *s)
{
	SSL_CTX_set_session_ticket_cb(ctx, on_ticket_generate, on_ticket_decrypt, nullptr);
	// A configured key pair wins over the rotating ring; with neither, no key callback is
	// installed here.
	if (!s->ticket_key.bytes.empty() && !s->ticket_mac.bytes.empty())
		SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, on_ticket_keys);
	else if (s->run->ticket_ring)
		tls_ticket_ring_install(ctx);
	SSL_CTX_sess_set_new_cb(ctx, on_session_added);
	SSL_CTX_sess_set_get_cb(ctx, on_session_lookup);
	SSL_CTX_sess_set_remove_cb(ctx, on_session_removed);
}

// ---------------------------------------------------------------------------
// Client-session slots, remembered addresses, authenticated marker

void tls_client_session_offer(SSL *ssl, const SERVICE_OPTIONS *s, unsigned connect_index)
{
	// A shared lock lets many connections read slots at once; only on_session_added's swap takes
	// it exclusively.
	std::shared_lock<std::shared_mutex> hold(client_session_lock);
	SSL_SESSION *sess = nullptr;
	if (s->flags & SF_DELAYED_LOOKUP) {
		sess = s->run->session;
	} else if (connect_index < s->run->connect_session.size()) {
		sess = s->run->connect_session[connect_index];
	} else {
		log_message(LOG_ERR, "INTERNAL ERROR: Uninitialized client session cache (retrieve)");
	}
	if (sess)
		SSL_set_session(ssl, sess);
}

void tls_session_remember_address(SSL_SESSION *session, const SOCKET_ADDRESS *addr)
{
	// The copy is made before locking to keep the lock short; the old copy is freed only once the
	// new one is stored, so on failure the session keeps its old address.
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
	// Copying out under the lock keeps a concurrent tls_session_remember_address from freeing the
	// block mid-read.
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
	// Clearing stores null, which tls_session_authenticated reads as false.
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
