#include "tls/tls_ticket_keys.h"

#include "core/log.h"
#include "tls/tls_conn.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

struct ring_key {
	tls_ticket_key key;
	int64_t period = -1; // the period it was made for; -1: none yet
};

} // namespace

struct tls_ticket_ring {
	tls_ticket_ring() = default;
	tls_ticket_ring(const tls_ticket_ring &) = delete;
	tls_ticket_ring &operator=(const tls_ticket_ring &) = delete;
	~tls_ticket_ring()
	{
		OPENSSL_cleanse(keys, sizeof keys);
		if (!fixed.empty())
			OPENSSL_cleanse(fixed.data(), fixed.size() * sizeof fixed[0]);
	}

	std::mutex lock;
	int64_t length = 86400; // of a period, seconds
	// The key of period p is keys[p % 2]: the current and the previous one.
	ring_key keys[2];
	// Keys of a key file, in its order (the ring does not rotate then).
	std::vector<tls_ticket_key> fixed;
};

std::shared_ptr<tls_ticket_ring> tls_ticket_ring_create(int64_t period)
{
	auto ring = std::make_shared<tls_ticket_ring>();
	ring->length = period > 0 ? period : 1;
	return ring;
}

std::shared_ptr<tls_ticket_ring> tls_ticket_ring_create_fixed(std::span<const secret_bytes> keys)
{
	auto ring = std::make_shared<tls_ticket_ring>();
	ring->fixed.resize(keys.size());
	for (size_t i = 0; i < keys.size(); i++) {
		tls_ticket_key &k = ring->fixed[i];
		const unsigned char *b = keys[i].data();
		memcpy(k.name, b, sizeof k.name);
		memcpy(k.hmac, b + sizeof k.name, sizeof k.hmac);
		memcpy(k.aes, b + sizeof k.name + sizeof k.hmac, sizeof k.aes);
	}
	return ring;
}

bool tls_ticket_ring_fixed(const tls_ticket_ring *ring)
{
	return !ring->fixed.empty();
}

bool tls_ticket_ring_current(tls_ticket_ring *ring, int64_t now, tls_ticket_key *out)
{
	if (!ring->fixed.empty()) {
		*out = ring->fixed.front();
		return true;
	}
	int64_t period = now / ring->length;
	std::lock_guard<std::mutex> hold(ring->lock);
	ring_key &k = ring->keys[period % 2];
	if (k.period != period) {
		// The slot held the key of two periods ago (or older): that one is
		// done with, and its tickets no longer decrypt.
		if (RAND_bytes((unsigned char *)&k.key, sizeof k.key) <= 0) {
			k.period = -1;
			return false;
		}
		k.period = period;
		log_message(LOG_DEBUG, "Session ticket key made for the period from %lld",
		    (long long)(period * ring->length));
	}
	*out = k.key;
	return true;
}

int tls_ticket_ring_find(tls_ticket_ring *ring, const unsigned char name[16], int64_t now,
    tls_ticket_key *out)
{
	for (size_t i = 0; i < ring->fixed.size(); i++)
		if (memcmp(ring->fixed[i].name, name, sizeof ring->fixed[i].name) == 0) {
			*out = ring->fixed[i];
			return i == 0 ? 1 : 2;
		}
	if (!ring->fixed.empty())
		return 0;
	int64_t period = now / ring->length;
	std::lock_guard<std::mutex> hold(ring->lock);
	for (const ring_key &k : ring->keys) {
		if (k.period < 0 || memcmp(k.key.name, name, sizeof k.key.name) != 0)
			continue;
		// A clock set back makes a key look younger: it stays current.
		int64_t age = period - k.period;
		if (age > 1)
			return 0;
		*out = k.key;
		return age == 1 ? 2 : 1;
	}
	return 0;
}

// The library's ticket key callback over the ring of the connection's
// first section: new tickets with the current key; a ticket of the
// previous key decrypts and is renewed (as is every TLS 1.3 ticket, which
// is used once); anything older is not found, so the client gets a full
// handshake.
static int on_ring_ticket_keys(SSL *ssl, unsigned char key_name[16], unsigned char *iv,
    EVP_CIPHER_CTX *cctx, EVP_MAC_CTX *hctx, int enc)
{
	log_message(LOG_DEBUG, "Session ticket processing callback");
	tls_conn *t = tls_conn_of(ssl);
	if (!t || !t->tickets)
		return -1;
	tls_ticket_key key;
	int found = 1;
	if (enc) {
		if (!tls_ticket_ring_current(t->tickets.get(), time(nullptr), &key)) {
			log_message(LOG_ERR, "RAND_bytes failed");
			return -1;
		}
		memcpy(key_name, key.name, sizeof key.name);
	} else {
		found = tls_ticket_ring_find(t->tickets.get(), key_name, time(nullptr), &key);
		if (!found) {
			log_message(LOG_INFO, "Session ticket key expired: full handshake");
			return 0;
		}
	}
	char digest[] = "SHA256";
	OSSL_PARAM params[2];
	params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
	params[1] = OSSL_PARAM_construct_end();
	bool ok = EVP_MAC_init(hctx, key.hmac, sizeof key.hmac, params);
	if (!ok)
		log_message(LOG_ERR, "HMAC_Init_ex failed");
	const EVP_CIPHER *cipher = EVP_aes_256_cbc();
	if (ok && enc && RAND_bytes(iv, EVP_CIPHER_get_iv_length(cipher)) <= 0) {
		log_message(LOG_ERR, "RAND_bytes failed");
		ok = false;
	}
	if (ok && enc && !EVP_EncryptInit_ex(cctx, cipher, nullptr, key.aes, iv)) {
		log_message(LOG_ERR, "EVP_EncryptInit_ex failed");
		ok = false;
	}
	if (ok && !enc && !EVP_DecryptInit_ex(cctx, cipher, nullptr, key.aes, iv)) {
		log_message(LOG_ERR, "EVP_DecryptInit_ex failed");
		ok = false;
	}
	OPENSSL_cleanse(&key, sizeof key);
	if (!ok)
		return -1;
	if (found == 2)
		log_message(LOG_INFO, tls_ticket_ring_fixed(t->tickets.get())
		                          ? "Session ticket of a key other than the key file's first: "
		                            "renewed"
		                          : "Session ticket of the previous key: renewed");
	return found == 2 || strcmp(SSL_get_version(ssl), "TLSv1.3") == 0 ? 2 : 1;
}

void tls_ticket_ring_install(SSL_CTX *ctx)
{
	SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, on_ring_ticket_keys);
}
