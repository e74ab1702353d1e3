#include "core/conn_record.h"
#include "core/context.h"
#include "core/loop.h"
#include "core/pollset.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A socket pair closed with the test.
struct sock_pair {
	int fd[2] = {-1, -1};
	sock_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
	~sock_pair()
	{
		for (int f : fd)
			if (f >= 0)
				close(f);
	}
};

task<int> wait_readable(int fd, int ms)
{
	pollset set;
	pollset_watch(&set, fd, true, false);
	int n = co_await loop_poll_ms(&set, ms);
	co_return n > 0 && pollset_readable(&set, fd) ? 1 : n;
}

task<int> thrower(int depth)
{
	if (depth == 0)
		throw std::runtime_error("deep");
	co_return co_await thrower(depth - 1) + 1;
}

TEST(loop, exceptions_come_out_of_the_await)
{
	try {
		loop_run_sync(thrower(5));
		FAIL() << "no exception";
	} catch (const std::runtime_error &e) {
		EXPECT_STREQ(e.what(), "deep");
	}
}

TEST(loop, poll_wakes_on_data_and_times_out_without)
{
	sock_pair p;
	EXPECT_EQ(loop_run_sync(wait_readable(p.fd[0], 50)), 0);
	ASSERT_EQ(write(p.fd[1], "x", 1), 1);
	EXPECT_EQ(loop_run_sync(wait_readable(p.fd[0], -1)), 1);
}

// A connection's descriptor closed (by its holder) and a new one opened
// under its number is waited on afresh, though the loop had kept the old
// one's registration.
TEST(loop, reused_descriptor_numbers_are_watched_again)
{
	auto body = []() -> task<void> {
		for (int round = 0; round < 3; round++) {
			sock_pair p;
			fd_holder held(p.fd[0]);
			p.fd[0] = -1;
			int fd = held;
			std::thread writer([&p] {
				usleep(20000);
				EXPECT_EQ(write(p.fd[1], "x", 1), 1);
			});
			EXPECT_EQ(co_await wait_readable(fd, 5000), 1) << "round " << round;
			writer.join();
		}
	};
	loop_run_sync(body());
}

// Thousands of coroutines wait on one loop at once; each resumes when its
// own descriptor is ready, in its own context.
TEST(loop, thousands_of_waits_on_one_loop)
{
	enum { N = 2000 };
	std::vector<sock_pair> pairs(N);
	int woken = 0, wrong_context = 0;
	auto one = [](int fd, thread_context *ctx, int *count, int *wrong) -> task<void> {
		if (co_await wait_readable(fd, 10000) == 1)
			++*count;
		if (context_get() != ctx)
			++*wrong;
	};
	auto all = [&]() -> task<void> {
		loop *l = loop_current();
		std::vector<thread_context *> ctxs;
		for (int i = 0; i < N; i++) {
			ctxs.push_back(context_new("c"));
			loop_spawn(l, one(pairs[i].fd[0], ctxs.back(), &woken, &wrong_context), ctxs.back());
		}
		EXPECT_EQ(loop_running(l), N + 1);
		for (int i = N - 1; i >= 0; i--)
			EXPECT_EQ(write(pairs[i].fd[1], "x", 1), 1);
		while (loop_running(l) > 1)
			co_await loop_sleep(1);
		thread_context *mine = context_get();
		for (thread_context *c : ctxs) {
			context_switch(c);
			context_destroy();
		}
		context_switch(mine);
	};
	loop_run_sync(all());
	EXPECT_EQ(woken, N);
	EXPECT_EQ(wrong_context, 0);
}

// Blocking work runs on another thread; the coroutine goes on on its loop.
TEST(loop, offloaded_work_resumes_on_the_loop_thread)
{
	auto body = []() -> task<void> {
		std::thread::id loop_thread = std::this_thread::get_id(), worker;
		co_await loop_offload([&worker] { worker = std::this_thread::get_id(); });
		EXPECT_NE(worker, loop_thread);
		EXPECT_EQ(std::this_thread::get_id(), loop_thread);
	};
	loop_run_sync(body());
	loop_pool_stop();
}

// A loop that ends with coroutines still waiting destroys their frames:
// what they hold is let go of.
TEST(loop, ending_a_loop_ends_its_waiting_coroutines)
{
	struct guard {
		int *released;
		~guard() { ++*released; }
	};
	int released = 0;
	sock_pair p;
	std::thread t([&] {
		thread_context *own = context_create("t");
		loop *l = loop_create(own);
		auto waiter = [](int fd, int *count) -> task<void> {
			guard g{count};
			co_await wait_readable(fd, -1);
		};
		for (int i = 0; i < 3; i++)
			loop_spawn(l, waiter(p.fd[0], &released), own);
		loop_stop(l);
		loop_run(l);
		EXPECT_EQ(released, 0);
		loop_destroy(l);
		context_destroy();
	});
	t.join();
	EXPECT_EQ(released, 3);
}

} // namespace
