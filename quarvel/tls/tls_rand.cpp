// The crypto library gives every thread that asks for random bytes two
// generators of its own, set up on first use and released when the thread
// ends. A connection thread asks during its handshake and may then wait for
// hours, holding them (several KiB per connection), and the next connection
// sets them up again. The daemon draws instead from a few generators shared
// by all threads: children of the library's primary generator, each behind
// a lock of its own, made once at start-up and freed by the library's own
// clean-up. A thread draws from the first of them that is free, starting at
// one of its own, so that handshakes running at once rarely wait for each
// other.
#define OPENSSL_SUPPRESS_DEPRECATED // the random method interface
#include "tls/tls_rand.h"

#include "core/log.h"
#include "tls/tls_error.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <mutex>

enum { SHARES = 4 };

namespace {
struct rand_share {
	std::mutex lock;
	EVP_RAND_CTX *ctx = nullptr;
};
} // namespace

static rand_share shares[SHARES];
static std::atomic<unsigned> homes_given;
static thread_local int home = -1; // the share this thread tries first

static rand_share *share_take()
{
	if (home < 0)
		home = (int)(homes_given.fetch_add(1, std::memory_order_relaxed) % SHARES);
	for (int i = 0; i < SHARES; i++) {
		rand_share *s = &shares[(home + i) % SHARES];
		if (s->lock.try_lock())
			return s;
	}
	shares[home].lock.lock();
	return &shares[home];
}

static int shared_bytes(unsigned char *buf, int num)
{
	if (num < 0)
		return 0;
	rand_share *s = share_take();
	int ok = EVP_RAND_generate(s->ctx, buf, (size_t)num, 0, 0, nullptr, 0);
	s->lock.unlock();
	return ok;
}

// Added entropy goes into every share.
static int shared_add(const void *buf, int num, double)
{
	if (num < 0)
		return 0;
	int ok = 1;
	for (rand_share &s : shares) {
		std::lock_guard<std::mutex> hold(s.lock);
		if (!EVP_RAND_reseed(s.ctx, 0, nullptr, 0, (const unsigned char *)buf, (size_t)num))
			ok = 0;
	}
	return ok;
}

static int shared_seed(const void *buf, int num)
{
	return shared_add(buf, num, 0);
}

static int shared_status()
{
	for (rand_share &s : shares) {
		std::lock_guard<std::mutex> hold(s.lock);
		if (EVP_RAND_get_state(s.ctx) != EVP_RAND_STATE_READY)
			return 0;
	}
	return 1;
}

static void shared_cleanup()
{
	for (rand_share &s : shares) {
		EVP_RAND_CTX_free(s.ctx);
		s.ctx = nullptr;
	}
}

static const RAND_METHOD shared_method = {
    .seed = shared_seed,
    .bytes = shared_bytes,
    .cleanup = shared_cleanup,
    .add = shared_add,
    .pseudorand = shared_bytes,
    .status = shared_status,
};

static EVP_RAND_CTX *share_make(EVP_RAND *type)
{
	EVP_RAND_CTX *ctx = EVP_RAND_CTX_new(type, RAND_get0_primary(nullptr));
	if (!ctx) {
		tls_error_log("EVP_RAND_CTX_new");
		return nullptr;
	}
	char cipher[] = "AES-256-CTR";
	OSSL_PARAM params[] = {
	    OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
	    OSSL_PARAM_construct_end(),
	};
	if (!EVP_RAND_instantiate(ctx, 0, 0, nullptr, 0, params)) {
		tls_error_log("EVP_RAND_instantiate");
		EVP_RAND_CTX_free(ctx);
		return nullptr;
	}
	return ctx;
}

int tls_rand_share()
{
	if (shares[0].ctx)
		return 0;
	EVP_RAND *type = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
	if (!type) {
		tls_error_log("EVP_RAND_fetch");
		return 1;
	}
	for (rand_share &s : shares) {
		if (!(s.ctx = share_make(type))) {
			EVP_RAND_free(type);
			shared_cleanup();
			return 1;
		}
	}
	EVP_RAND_free(type);
	if (!RAND_set_rand_method(&shared_method)) {
		tls_error_log("RAND_set_rand_method");
		shared_cleanup();
		return 1;
	}
	log_message(LOG_DEBUG, "Random generator shared by all threads");
	return 0;
}
