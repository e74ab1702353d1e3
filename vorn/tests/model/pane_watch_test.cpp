#include <gtest/gtest.h>

#include <cstring>
#include <event2/event.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "model/pane_watch.h"
#include "raw_pty.h"

namespace {

std::vector<uint32_t> ready_panes;
int drain_fd = -1;

// Reads what is there, as a pane would, and records the pane.
void
record_ready(uint32_t pane_id)
{
	ready_panes.push_back(pane_id);
	char buf[256];
	if (drain_fd != -1)
		(void)read(drain_fd, buf, sizeof buf);
}

struct pane_watch_fixture : testing::Test {
	event_base *base = nullptr;
	int master = -1, slave = -1;

	void
	SetUp() override
	{
		base = event_base_new();
		ASSERT_TRUE(open_raw_pty(&master, &slave));
		ready_panes.clear();
		drain_fd = master;
	}
	void
	TearDown() override
	{
		pane_watch_release();
		event_base_free(base);
		close(master);
		if (slave != -1)
			close(slave);
		drain_fd = -1;
	}
	// Runs passes of the loop until the pane is reported or the passes run out.
	void
	passes(int count)
	{
		for (int i = 0; i < count; i++) {
			timeval tv = { 0, 20000 };
			event_base_loopexit(base, &tv);
			event_base_loop(base, EVLOOP_ONCE);
		}
	}
	void
	output(const char *text)
	{
		ASSERT_EQ(write(slave, text, strlen(text)), (ssize_t)strlen(text));
	}
};

TEST_F(pane_watch_fixture, output_is_reported_only_while_reading)
{
	ASSERT_TRUE(pane_watch_add(base, master, 7, record_ready));
	EXPECT_TRUE(pane_watch_knows(master));

	output("a");
	passes(3);
	ASSERT_FALSE(ready_panes.empty());
	EXPECT_EQ(ready_panes.front(), 7u);

	// Paused: output waits in the terminal, however many passes run.
	pane_watch_pause(master);
	ready_panes.clear();
	output("b");
	passes(5);
	EXPECT_TRUE(ready_panes.empty());

	// Resumed after the descriptor was taken out of the set: reported again.
	pane_watch_resume(master);
	passes(3);
	ASSERT_FALSE(ready_panes.empty());
	EXPECT_EQ(ready_panes.front(), 7u);

	// Paused and resumed within a pass, as after every read: still reported.
	pane_watch_pause(master);
	pane_watch_resume(master);
	ready_panes.clear();
	output("c");
	passes(3);
	EXPECT_FALSE(ready_panes.empty());

	pane_watch_remove(master);
	EXPECT_FALSE(pane_watch_knows(master));
	ready_panes.clear();
	output("d");
	passes(3);
	EXPECT_TRUE(ready_panes.empty());
}

TEST_F(pane_watch_fixture, hang_up_while_paused_waits_for_resume)
{
	ASSERT_TRUE(pane_watch_add(base, master, 3, record_ready));
	pane_watch_pause(master);
	close(slave);
	slave = -1;
	// A hung-up terminal stays ready for ever; paused, it must not be
	// reported.
	passes(5);
	EXPECT_TRUE(ready_panes.empty());
	drain_fd = -1;
	pane_watch_resume(master);
	passes(1);
	ASSERT_FALSE(ready_panes.empty());
	EXPECT_EQ(ready_panes.front(), 3u);
}

TEST_F(pane_watch_fixture, descriptor_reused_by_another_pane)
{
	ASSERT_TRUE(pane_watch_add(base, master, 1, record_ready));
	pane_watch_remove(master);
	ASSERT_TRUE(pane_watch_add(base, master, 2, record_ready));
	output("x");
	passes(3);
	ASSERT_FALSE(ready_panes.empty());
	for (uint32_t id : ready_panes)
		EXPECT_EQ(id, 2u);
}

} // namespace
