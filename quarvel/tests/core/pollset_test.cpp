/*
 * Tests the pollset used for waiting on descriptors. pollset_reset seeds entry 0 with the read end
 * of either the signal pipe (main set) or the terminate pipe. pollset_watch then appends
 * descriptors or adds events to one already watched, and pollset_unwatch removes one while keeping
 * the others in order. s_poll_wait returns how many entries are ready, and pollset_readable and
 * pollset_writable query the result by descriptor. process_terminate_signal makes a thread waiting
 * in pollset_nap end.
 */
#include "core/context.h"
#include "core/pollset.h"
#include "core/process.h"

#include "../test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

struct pipe_pair {
	int fd[2];
	pipe_pair() { EXPECT_EQ(pipe(fd), 0); }
	~pipe_pair()
	{
		close(fd[0]);
		close(fd[1]);
	}
};

TEST(pollset, sets_start_with_the_right_pipe_and_keep_order)
{
	ASSERT_EQ(process_pipes_create(), 0);
	pollset *set = pollset_create();
	// Room for four entries is reserved at creation.
	EXPECT_EQ(set->entries.capacity(), 4u);
	pollset_reset(set, true);
	ASSERT_EQ(set->entries.size(), 1u);
	EXPECT_EQ(set->entries[0].fd, process_signal_pipe[0]);
	pollset_reset(set, false);
	ASSERT_EQ(set->entries.size(), 1u);
	EXPECT_EQ(set->entries[0].fd, process_terminate_pipe[0]);
	for (int fd = 100; fd < 106; fd++)
		pollset_watch(set, fd, true, false);
	EXPECT_EQ(set->entries.size(), 7u);
	pollset_watch(set, 102, false, true); // adds, never removes
	// Entry 3 is descriptor 102 (entry 0 is the pipe, and 100 to 105 sit at 1 to 6). Its read
	// events stay and POLLOUT is added.
	EXPECT_EQ(set->entries[3].events, POLLIN | POLLRDHUP | POLLOUT);
	pollset_unwatch(set, 101);
	// Removing 101 shifts the later entries down by one, keeping their order.
	ASSERT_EQ(set->entries.size(), 6u);
	EXPECT_EQ(set->entries[1].fd, 100);
	EXPECT_EQ(set->entries[2].fd, 102);
	EXPECT_EQ(set->entries[5].fd, 105);
	pollset_destroy(set);
}

TEST(pollset, readiness_and_timeout)
{
	ASSERT_EQ(process_pipes_create(), 0);
	pipe_pair p;
	pollset *set = pollset_create();
	pollset_reset(set, false);
	pollset_watch(set, p.fd[0], true, false);
	pollset_watch(set, p.fd[1], false, true);
	// Nothing has been written yet, so only the pipe's write end is ready.
	EXPECT_EQ(s_poll_wait(set, 0, 0), 1);
	EXPECT_FALSE(pollset_readable(set, p.fd[0]));
	EXPECT_TRUE(pollset_writable(set, p.fd[1]));
	EXPECT_FALSE(pollset_readable(set, 999)); // not in the set
	ASSERT_EQ(write(p.fd[1], "x", 1), 1);
	// After one byte is written, the read end is ready as well.
	EXPECT_EQ(s_poll_wait(set, 0, 0), 2);
	EXPECT_TRUE(pollset_readable(set, p.fd[0]));
	close(p.fd[1]);
	p.fd[1] = dup(p.fd[0]); // keep the destructor's close harmless
	pollset_unwatch(set, p.fd[1]);
	pollset_reset(set, false);
	pollset_watch(set, p.fd[0], true, false);
	// The written byte is still unread, so the read end remains ready.
	EXPECT_EQ(s_poll_wait(set, 0, 0), 1);
	context_create("ui");
	pollset_log(set, LOG_NOTICE);
	std::string out = log_collect();
	// On Linux, 0x2001 is POLLIN | POLLRDHUP, the events a read watch sets.
	EXPECT_NE(out.find("FD=" + std::to_string(p.fd[0]) + " events=0x2001 revents="),
	    std::string::npos)
	    << out;
	pollset_destroy(set);
}

TEST(pollset, terminate_pipe_ends_waiting_threads)
{
	ASSERT_EQ(process_pipes_create(), 0);
	std::atomic<bool> returned{false};
	std::thread t([&] {
		pollset_nap(600, 0);
		returned = true;
	});
	process_terminate_signal();
	t.join();
	// The thread ends inside pollset_nap without reaching the next line, so the flag stays false.
	EXPECT_FALSE(returned);
	// The main set ignores the terminate pipe.
	pollset *set = pollset_create();
	pollset_reset(set, true);
	pollset_watch(set, process_terminate_pipe[0], true, false);
	// The terminate pipe counts here only because it was watched explicitly.
	EXPECT_EQ(s_poll_wait(set, 0, 0), 1);
	pollset_destroy(set);
	// The pipes are made anew so the signalled terminate pipe does not carry over into later
	// tests.
	process_pipes_close();
	ASSERT_EQ(process_pipes_create(), 0);
}

} // namespace
