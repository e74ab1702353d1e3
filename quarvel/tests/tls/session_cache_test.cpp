// Sessions added to a context's cache from many threads at once all arrive,
// whether a thread adds its own or leaves it to the one already adding.
#include "core/context.h"
#include "tls/tls_session.h"

#include <openssl/ssl.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(session_cache_add, EverySessionFromManyThreadsArrives)
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
	ASSERT_NE(ctx, nullptr);
	SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_AUTO_CLEAR);
	SSL_CTX_sess_set_cache_size(ctx, 0); // no limit
	constexpr int THREADS = 8, EACH = 2000;
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; t++) {
		threads.emplace_back([ctx, t] {
			context_create("adder"); // what new sessions log goes somewhere
			for (int i = 0; i < EACH; i++) {
				SSL_SESSION *sess = SSL_SESSION_new();
				unsigned char id[32] = {};
				memcpy(id, &t, sizeof t);
				memcpy(id + sizeof t, &i, sizeof i);
				SSL_SESSION_set1_id(sess, id, sizeof id);
				SSL_SESSION_set_time(sess, (long)time(nullptr));
				tls_session_cache_add(ctx, sess);
				SSL_SESSION_free(sess);
			}
			context_destroy();
		});
	}
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(SSL_CTX_sess_number(ctx), THREADS * EACH);
	SSL_CTX_free(ctx);
}
