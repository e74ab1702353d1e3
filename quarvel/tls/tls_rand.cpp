// The crypto library gives every thread that asks for random bytes two
// generators of its own, set up on first use and released when the thread
// ends. A connection thread asks during its handshake and may then wait for
// hours, holding them (several KiB per connection), and the next connection
// sets them up again. The daemon draws instead from one generator shared by
// all threads: a child of the library's primary generator, locked, made once
// at start-up and freed by the library's own clean-up.
#define OPENSSL_SUPPRESS_DEPRECATED // the random method interface
#include "tls/tls_rand.h"

#include "core/log.h"
#include "tls/tls_error.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

static EVP_RAND_CTX *shared;

static int shared_bytes(unsigned char *buf, int num)
{
	if (num < 0)
		return 0;
	return EVP_RAND_generate(shared, buf, (size_t)num, 0, 0, nullptr, 0);
}

static int shared_add(const void *buf, int num, double)
{
	if (num < 0)
		return 0;
	return EVP_RAND_reseed(shared, 0, nullptr, 0, (const unsigned char *)buf, (size_t)num);
}

static int shared_seed(const void *buf, int num)
{
	return shared_add(buf, num, 0);
}

static int shared_status()
{
	return EVP_RAND_get_state(shared) == EVP_RAND_STATE_READY;
}

static void shared_cleanup()
{
	EVP_RAND_CTX_free(shared);
	shared = nullptr;
}

static const RAND_METHOD shared_method = {
    .seed = shared_seed,
    .bytes = shared_bytes,
    .cleanup = shared_cleanup,
    .add = shared_add,
    .pseudorand = shared_bytes,
    .status = shared_status,
};

int tls_rand_share()
{
	if (shared)
		return 0;
	EVP_RAND *type = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
	if (!type) {
		tls_error_log("EVP_RAND_fetch");
		return 1;
	}
	EVP_RAND_CTX *ctx = EVP_RAND_CTX_new(type, RAND_get0_primary(nullptr));
	EVP_RAND_free(type);
	if (!ctx) {
		tls_error_log("EVP_RAND_CTX_new");
		return 1;
	}
	char cipher[] = "AES-256-CTR";
	OSSL_PARAM params[] = {
	    OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
	    OSSL_PARAM_construct_end(),
	};
	if (!EVP_RAND_instantiate(ctx, 0, 0, nullptr, 0, params) || !EVP_RAND_enable_locking(ctx)) {
		tls_error_log("EVP_RAND_instantiate");
		EVP_RAND_CTX_free(ctx);
		return 1;
	}
	shared = ctx;
	if (!RAND_set_rand_method(&shared_method)) {
		tls_error_log("RAND_set_rand_method");
		shared_cleanup();
		return 1;
	}
	log_message(LOG_DEBUG, "Random generator shared by all threads");
	return 0;
}
