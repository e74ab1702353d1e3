// Peers on a real event loop: delivery, the version check, broken peers,
// destruction from inside dispatch, and signal events.
#include "base/osdep.h"
#include "process/proc.h"

#include <csignal>
#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Gathers what record_dispatch sees for one peer: the three vectors are indexed by delivery order,
// and the two destroy switches choose whether the callback destroys self on a message or on loss.
struct record {
	std::vector<uint32_t> types;
	std::vector<std::string> payloads;
	std::vector<bool> null_payload;
	int fds = 0;
	bool lost = false;
	bool destroy_on_message = false;
	bool destroy_on_lost = true;
	peer *self = nullptr;
};

void
record_dispatch(peer_message *m, void *arg)
{
	// A null message is the loss notice and carries no header, so it is handled before any field
	// is read.
	record *r = static_cast<record *>(arg);
	if (m == nullptr) {
		r->lost = true;
		if (r->destroy_on_lost && r->self != nullptr) {
			peer_destroy(r->self);
			// Clearing self stops a later loss call after a message from destroying the same peer
			// a second time.
			r->self = nullptr;
		}
		return;
	}
	r->types.push_back(m->hdr.type);
	// An empty payload and an absent one both give an empty string, so this flag keeps the two
	// apart.
	r->null_payload.push_back(m->data == nullptr);
	r->payloads.emplace_back(reinterpret_cast<const char *>(m->data), m->len);
	// Each received descriptor is counted and then closed here, so tests never leak it.
	if (m->fd != -1) {
		r->fds++;
		close(m->fd);
	}
	if (r->destroy_on_message && r->self != nullptr) {
		peer_destroy(r->self);
		r->self = nullptr;
	}
}

// The peer under test owns sv[0]; sv[1] is driven through the plain framer raw, which stands in
// for the other process and can send any header, version, length or descriptor.
struct loop_fixture : testing::Test {
	struct event_base *base = nullptr;
	proc *p = nullptr;
	int other = -1;
	framer raw;
	record rec;

	void
	SetUp() override
	{
		base = event_base_create();
		ASSERT_NE(base, nullptr);
		EXPECT_STRNE(event_base_get_method(base), "epoll");
		p = new proc;
		p->name = "test";
		p->base = base;
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		// Only the peer's end is made nonblocking, so writes and reads through raw on the other
		// end block instead of failing with EAGAIN.
		descriptor_blocking(sv[0], false);
		other = sv[1];
		framer_init(&raw, other);
		rec.self = peer_create(p, sv[0], record_dispatch, &rec);
	}
	void
	TearDown() override
	{
		// Clearing raw closes any descriptors it still holds before its socket is closed.
		framer_clear(&raw);
		close(other);
		p->peers.clear();
		delete p;
		event_base_free(base);
	}
	void
	send_raw()
	{
		while (framer_queued(&raw) != 0)
			ASSERT_GT(framer_write(&raw), 0);
	}
	// Runs loop passes until cond holds (bounded so a fault fails, not hangs).
	template <typename F>
	void
	run_until(F cond)
	{
		// Each pass is once and nonblocking, so no pass waits; 1000 passes bound the wait.
		for (int i = 0; i < 1000 && !cond(); i++)
			event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
	}
	// Reads every message the peer sent us until it closed.
	std::vector<msg_header>
	drain_other()
	{
		std::vector<msg_header> out;
		for (;;) {
			ssize_t n = framer_read(&raw);
			framer_message m;
			// Whole messages are taken before n is checked, so those read together with the end of
			// the stream are still kept.
			while (framer_take(&raw, &m) == 1)
				out.push_back(m.hdr);
			if (n <= 0)
				break;
		}
		return out;
	}
};

TEST_F(loop_fixture, delivers_messages_in_order)
{
	ASSERT_EQ(framer_compose(&raw, 200, 8, 0, -1, "one", 4), 0);
	ASSERT_EQ(framer_compose(&raw, 204, 8, 0, -1, nullptr, 0), 0);
	ASSERT_EQ(framer_compose(&raw, 104, 8, 0, open("/dev/null", O_RDONLY), nullptr, 0), 0);
	send_raw();
	run_until([&] { return rec.types.size() == 3; });
	ASSERT_EQ(rec.types, (std::vector<uint32_t>{ 200, 204, 104 }));
	EXPECT_EQ(rec.payloads[0], std::string("one\0", 4));
	EXPECT_FALSE(rec.null_payload[0]);
	EXPECT_TRUE(rec.null_payload[1]);
	EXPECT_EQ(rec.fds, 1);
}

TEST_F(loop_fixture, other_version_gets_msg_version_then_close)
{
	// Version 7 differs from the expected 8, so the test expects a header-only MSG_VERSION reply
	// (length 16), then loss, with neither message dispatched.
	ASSERT_EQ(framer_compose(&raw, 200, 7, 0, open("/dev/null", O_RDONLY), "x", 2), 0);
	ASSERT_EQ(framer_compose(&raw, 200, 8, 0, -1, "y", 2), 0);
	send_raw();
	run_until([&] { return rec.lost; });
	EXPECT_TRUE(rec.lost);
	EXPECT_TRUE(rec.types.empty()); // nothing was dispatched
	std::vector<msg_header> got = drain_other();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].type, static_cast<uint32_t>(MSG_VERSION));
	EXPECT_EQ(got[0].peerid, 8u);
	EXPECT_EQ(got[0].len, 16u);
}

TEST_F(loop_fixture, msg_version_is_exempt_from_the_check)
{
	// Peer id 3 would fail the version check, yet MSG_VERSION is still dispatched.
	ASSERT_EQ(framer_compose(&raw, MSG_VERSION, 3, 0, -1, nullptr, 0), 0);
	send_raw();
	run_until([&] { return !rec.types.empty(); });
	ASSERT_EQ(rec.types.size(), 1u);
	EXPECT_EQ(rec.types[0], static_cast<uint32_t>(MSG_VERSION));
}

TEST_F(loop_fixture, bad_length_is_a_lost_connection)
{
	// A length of 9 is under the 16-byte header, so the peer must treat it as a lost connection.
	msg_header h{ 200, 9, 0, 8, 0 };
	ASSERT_EQ(write(other, &h, sizeof h), (ssize_t)sizeof h);
	run_until([&] { return rec.lost; });
	EXPECT_TRUE(rec.lost);
	EXPECT_TRUE(rec.types.empty());
}

TEST_F(loop_fixture, broken_peer_sends_queue_then_closes)
{
	peer *pr = rec.self;
	std::string big(msg_max_payload + 1, 'x');
	// The oversized message is refused and leaves the queue unchanged.
	EXPECT_EQ(peer_send_message(pr, 200, -1, big.data(), big.size()), -1);
	EXPECT_EQ(peer_send_message(pr, MSG_SHELL, -1, "/bin/sh", 8), 0);
	peer_mark_broken(pr);
	// Once marked broken, new sends fail, but MSG_SHELL, already queued, is still written before
	// the close.
	EXPECT_EQ(peer_send_message(pr, MSG_EXIT, -1, nullptr, 0), -1);
	run_until([&] { return rec.lost; });
	EXPECT_TRUE(rec.lost);
	std::vector<msg_header> got = drain_other();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].type, static_cast<uint32_t>(MSG_SHELL));
	EXPECT_EQ(got[0].pid, 0xFFFFFFFFu);
}

TEST_F(loop_fixture, destroy_from_inside_dispatch)
{
	rec.destroy_on_message = true;
	ASSERT_EQ(framer_compose(&raw, 200, 8, 0, -1, nullptr, 0), 0);
	ASSERT_EQ(framer_compose(&raw, 201, 8, 0, -1, nullptr, 0), 0);
	send_raw();
	run_until([&] { return !rec.types.empty(); });
	// Extra passes show that the second message, already read, is never dispatched after the peer
	// is gone.
	for (int i = 0; i < 5; i++)
		event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
	EXPECT_EQ(rec.types, (std::vector<uint32_t>{ 200 }));
	EXPECT_TRUE(p->peers.empty());
	EXPECT_TRUE(drain_other().empty()); // the socket was closed
}

TEST_F(loop_fixture, flush_and_request_exit)
{
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(peer_send_message(rec.self, 208, -1, nullptr, 0), 0);
	process_request_exit(p);
	EXPECT_EQ(p->exit, 1);
	// The queue is empty straight after the request, so the three messages are written at once.
	EXPECT_EQ(framer_queued(&rec.self->buf), 0u);
	process_run_loop(p, nullptr); // returns at once: exit is set
	// Shutting down our write side lets drain_other reach the end of the stream once the peer is
	// destroyed.
	shutdown(other, SHUT_WR);
	peer_destroy(rec.self);
	rec.self = nullptr;
	EXPECT_EQ(drain_other().size(), 3u);
}

// The callback gets only a signal number, so the count has to be a global.
int signals_seen;
void
count_signal(int signo)
{
	if (signo == SIGUSR1)
		signals_seen++;
}

TEST_F(loop_fixture, signals_arrive_as_events)
{
	process_install_signals(p, count_signal);
	signals_seen = 0;
	kill(getpid(), SIGUSR1);
	run_until([&] { return signals_seen != 0; });
	EXPECT_EQ(signals_seen, 1);
	// Passing true here is followed by an empty signal_events list.
	process_reset_signals(p, true);
	EXPECT_TRUE(p->signal_events.empty());
}

} // namespace
