#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/tracked_alloc.h"

#include "../test_util.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

struct alloc_fixture : ::testing::Test {
	void SetUp() override
	{
		tracked_init();
		context_create("ui");
		log_reset_for_tests();
	}
	void TearDown() override
	{
		tracked_free_all();
		tracked_leak_configure(0, false);
		log_reset_for_tests();
	}
};

TEST_F(alloc_fixture, blocks_are_zeroed_and_counted_per_thread)
{
	thread_context *ctx = context_get();
	uint64_t blocks = ctx->alloc_blocks, bytes = ctx->alloc_bytes;
	char *p = (char *)tracked_alloc(100);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(p[i], 0);
	EXPECT_EQ(ctx->alloc_blocks, blocks + 1);
	EXPECT_EQ(ctx->alloc_bytes, bytes + 100);
	memset(p, 'x', 100);
	p = (char *)tracked_realloc(p, 200);
	EXPECT_EQ(p[99], 'x');
	EXPECT_EQ(p[100], 0);
	EXPECT_EQ(p[199], 0);
	EXPECT_EQ(ctx->alloc_bytes, bytes + 200);
	p = (char *)tracked_realloc(p, 10);
	EXPECT_EQ(ctx->alloc_bytes, bytes + 10);
	tracked_free(p);
	EXPECT_EQ(ctx->alloc_blocks, blocks);
	EXPECT_EQ(ctx->alloc_bytes, bytes);
}

// The process-wide totals, whichever thread allocates and frees: blocks
// handed between threads, threads that end (their counts stay) and threads
// that start after them, and blocks freed by a thread after its end.
TEST_F(alloc_fixture, totals_follow_blocks_across_threads)
{
	long blocks0, bytes0;
	tracked_totals(&blocks0, &bytes0);
	auto expect_totals = [&](long blocks, long bytes) {
		long b, n;
		tracked_totals(&b, &n);
		EXPECT_EQ(b - blocks0, blocks);
		EXPECT_EQ(n - bytes0, bytes);
	};
	void *here = tracked_alloc_detached(100);
	expect_totals(1, 100);
	// Another thread frees this thread's block and allocates one of its own.
	void *there = nullptr;
	std::thread([&] {
		tracked_free(here);
		there = tracked_alloc_detached(30);
		there = tracked_realloc(there, 50);
	}).join();
	expect_totals(1, 50);
	// Threads started after that one ended free and allocate again.
	for (int i = 0; i < 3; i++) {
		std::thread([&] {
			tracked_free(there);
			there = tracked_alloc_detached(50);
		}).join();
	}
	expect_totals(1, 50);
	// A block freed while a thread ends (by a destructor of its own).
	struct at_end {
		void *p;
		~at_end() { tracked_free(p); }
	};
	std::thread([&] {
		thread_local at_end last{nullptr};
		last.p = there;
	}).join();
	expect_totals(0, 0);
}

TEST_F(alloc_fixture, detached_blocks_leave_the_owner_list)
{
	thread_context *ctx = context_get();
	uint64_t blocks = ctx->alloc_blocks;
	char *p = tracked_dup("hello");
	EXPECT_EQ(ctx->alloc_blocks, blocks + 1);
	tracked_detach(p);
	EXPECT_EQ(ctx->alloc_blocks, blocks);
	std::thread t([p] {
		context_create("other");
		tracked_free(p); // a detached block may be freed anywhere
		context_destroy();
	});
	t.join();
}

TEST_F(alloc_fixture, free_all_releases_the_thread_blocks)
{
	for (int i = 0; i < 5; i++)
		tracked_alloc(10);
	tracked_free_all();
	EXPECT_EQ(context_get()->alloc_blocks, 0u);
	EXPECT_EQ(context_get()->alloc_head, nullptr);
}

TEST_F(alloc_fixture, printf_grows_past_initial_size)
{
	std::string big(500, 'y');
	char *p = tracked_printf("<%s|%d>", big.c_str(), 7);
	EXPECT_EQ(std::string(p), "<" + big + "|7>");
	tracked_free(p);
}

// A second free is found whether the thread still keeps the freed block
// for reuse or has given it back to the C library.
TEST_F(alloc_fixture, double_free_is_reported_and_ignored)
{
	for (bool given_back : {false, true}) {
		log_reset_for_tests();
		void *p = tracked_alloc(8);
		tracked_free(p);
		if (given_back)
			tracked_cache_flush();
		tracked_free(p);
		stderr_capture c;
		stderr_capture_start(&c);
		log_mode_set(LOG_MODE_ERROR);
		std::string out = stderr_capture_end(&c);
		EXPECT_NE(out.find("[*] INTERNAL ERROR: Double free attempt: ptr="), std::string::npos)
		    << given_back << out;
		EXPECT_NE(out.find("tracked_alloc_test.cpp"), std::string::npos) << out;
	}
}

// Freed blocks are reused by the next allocations of their thread, and
// every allocation is zeroed, whatever the block held before.
TEST_F(alloc_fixture, reused_blocks_are_zeroed)
{
	struct reuse {
		size_t first, grown, second;
	} cases[] = {
	    {100, 0, 100},      // the same size
	    {100, 0, 102},      // a little more than the old data and guard bytes
	    {40, 90, 60},       // grown by realloc, then freed
	    {100, 5000, 5030},  // grown into a large class, then all of the class used
	    {20000, 50, 70},    // shrunk into a small class, then all of the class used
	    {16000, 0, 16300},  // a TLS record buffer
	    {16300, 0, 15000},  // less
	};
	for (const reuse &r : cases) {
		char *p = (char *)tracked_alloc(r.first);
		memset(p, 0xa5, r.first);
		if (r.grown) {
			p = (char *)tracked_realloc(p, r.grown);
			memset(p, 0x5a, r.grown);
		}
		tracked_free(p);
		char *q = (char *)tracked_alloc(r.second);
		for (size_t i = 0; i < r.second; i++)
			ASSERT_EQ(q[i], 0) << r.first << " then " << r.second << ", byte " << i;
		tracked_free(q);
	}
	tracked_cache_flush();
	// Kept and handed out again for the same size, in every range of classes.
	for (size_t size : {8, 100, 110, 300, 1000, 2000, 7608, 16709}) {
		void *a = tracked_alloc(size);
		tracked_free(a);
		void *b = tracked_alloc(size);
		EXPECT_EQ(a, b) << size;
		tracked_free(b);
	}
}

// A block too large to be kept takes the place of a freed one: freeing it
// is no second free.
TEST_F(alloc_fixture, large_blocks_at_a_freed_address_are_freed_once)
{
	stderr_capture c;
	stderr_capture_start(&c);
	for (int i = 0; i < 4; i++) {
		void *p = tracked_alloc(100000);
		tracked_free(p);
	}
	log_mode_set(LOG_MODE_ERROR);
	std::string out = stderr_capture_end(&c);
	EXPECT_EQ(out.find("Double free"), std::string::npos) << out;
}

TEST_F(alloc_fixture, statistics_list_the_thread_blocks)
{
	tracked_free_all();
	void *a = tracked_alloc(33);
	void *b = tracked_alloc(44);
	tracked_stats();
	stderr_capture c;
	stderr_capture_start(&c);
	log_mode_set(LOG_MODE_ERROR);
	std::string out = stderr_capture_end(&c);
	char want[128];
	snprintf(want, sizeof want, "str_stats: 2 block(s), 77 data byte(s), %lu control byte(s)",
	    (unsigned long)(2 * TRACKED_OVERHEAD));
	EXPECT_NE(out.find(want), std::string::npos) << out;
	EXPECT_LT(out.find("44 byte(s) at"), out.find("33 byte(s) at")) << "newest first";
	EXPECT_EQ(TRACKED_OVERHEAD, 90u);
	tracked_free(a);
	tracked_free(b);
}

TEST_F(alloc_fixture, leak_detection_reports_a_growing_location)
{
	tracked_leak_configure(1, true); // threshold 1 x 10000 + 10000
	std::vector<void *> blocks;
	for (int i = 0; i < 20005; i++)
		blocks.push_back(tracked_alloc(1));
	tracked_stats();
	for (void *p : blocks)
		tracked_free(p);
	tracked_leak_summary();
	stderr_capture c;
	stderr_capture_start(&c);
	log_mode_set(LOG_MODE_ERROR);
	std::string out = stderr_capture_end(&c);
	EXPECT_NE(out.find("[:] Possible memory leak at "), std::string::npos) << out.substr(0, 500);
	EXPECT_NE(out.find(": 20005 allocations"), std::string::npos);
	EXPECT_NE(out.find("Leak detection table utilization: "), std::string::npos);
	EXPECT_NE(out.find("#1: "), std::string::npos);
}

TEST(alloc_death, free_from_another_thread_is_fatal)
{
	tracked_init();
	context_create("ui");
	void *p = nullptr;
	std::promise<void> allocated, checked;
	std::thread t([&] {
		context_create("owner");
		p = tracked_alloc(16);
		allocated.set_value();
		checked.get_future().wait();
		context_destroy(); // frees the block in its own thread
	});
	allocated.get_future().wait();
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(tracked_free(p), "INTERNAL ERROR: Memory allocated in a different thread");
	checked.set_value();
	t.join();
}

TEST(alloc_death, overrun_is_a_dead_canary)
{
	tracked_init();
	tracked_canary_init();
	context_create("ui");
	char *p = (char *)tracked_alloc(16);
	char saved = p[16];
	p[16] = (char)(saved ^ 0x5a);
	EXPECT_DEATH(tracked_free(p), "INTERNAL ERROR: Dead canary");
	p[16] = saved;
	tracked_free(p);
}

// Runs in a fresh process so that the crypto library has not allocated yet.
TEST(alloc_death, crypto_allocations_are_tracked)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(
	    {
		    if (tracked_route_crypto() != 0)
			    abort();
		    tracked_canary_init();
		    context_create("ui");
		    char *p = (char *)OPENSSL_malloc(8);
		    p[8] = (char)(p[8] ^ 0x5a); // any canary value changes
		    OPENSSL_free(p);
	    },
	    "INTERNAL ERROR: Dead canary");
}

} // namespace
