// Control mode's queues with a clock the tests move: lines wait behind the
// pane output queued before them; output too old, or too much of it,
// pauses the pane with pause-after (continuing skips what came meanwhile)
// or makes the client leave "too far behind" without waiting for a reader.
#include "base/event_loop.h"
#include "base/osdep.h"
#include "control/control.h"
#include "model/environ.h"
#include "model/pane_watch.h"
#include "tests/model_fixture.h"
#include "commands/commands_tables.h"

#include <cerrno>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint64_t fake_now;
uint64_t
fake_clock()
{
	return fake_now;
}

struct control_fixture : object_model_fixture {
	event_base *base = nullptr;
	session *s = nullptr;
	window_pane *wp = nullptr;
	client *c = nullptr;
	int pane_end = -1, input_end = -1, output_end = -1; // the far ends

	static int
	pair(int *far)
	{
		int sv[2];
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		*far = sv[1];
		return sv[0];
	}

	void
	SetUp() override
	{
		commands_tables_install();
		object_model_fixture::SetUp();
		base = event_base_new();
		event_loop_set(base);
		fake_now = 1000;
		control_set_clock(fake_clock);
		s = model_add_session("s");
		window *w = model_add_window(80, 24, 1, 100, 0);
		std::string cause;
		ASSERT_NE(session_link_window(s, w, 0, &cause), nullptr) << cause;
		wp = w->active;
		wp->fd = pair(&pane_end);
		pane_start_reading(wp);

		auto owned = std::make_unique<client>();
		c = owned.get();
		c->name = "ctl";
		c->flags = client_flag_control;
		c->fd = pair(&input_end);
		c->output_fd = pair(&output_end);
		fcntl(output_end, F_SETFL, O_NONBLOCK);
		model().clients.push_back(std::move(owned));
		c->session = s;
		control_begin(c);
	}
	void
	TearDown() override
	{
		control_end(c);
		for (int fd : { c->fd, c->output_fd, pane_end, input_end, output_end })
			close(fd);
		model_free_all();
		control_set_clock(nullptr);
		event_loop_set(nullptr);
		pane_watch_release();
		event_base_free(base);
		object_model_fixture::TearDown();
	}
	// Output the pane's program wrote, as the pane's reading hands it over.
	void
	pane_output(const std::string &text)
	{
		evbuffer *in = bufferevent_get_input(wp->io_event.get());
		evbuffer_unfreeze(in, 0);
		evbuffer_add(in, text.data(), text.size());
		evbuffer_freeze(in, 0);
		control_write_output(c, wp);
	}
	// What the client has been sent once the loop has written everything.
	std::string
	received()
	{
		std::string got;
		for (int i = 0; i < 20; i++) {
			event_base_loop(base, EVLOOP_NONBLOCK);
			char buf[4096];
			ssize_t n;
			while ((n = read(output_end, buf, sizeof buf)) > 0)
				got.append(buf, (size_t)n);
		}
		return got;
	}
};

TEST_F(control_fixture, lines_wait_behind_queued_output)
{
	pane_output("ab\\\ncd");
	control_write(c, "%%window-add @%u", wp->win->id);
	pane_output("\xc3\xa9");
	EXPECT_EQ(received(), "%output %0 ab\\134\\012cd\n%window-add @0\n%output %0 \xc3\xa9\n");
	EXPECT_TRUE(control_drained(c));
	// With nothing queued a line goes out at once.
	control_write(c, "%%sessions-changed");
	EXPECT_EQ(received(), "%sessions-changed\n");
}

TEST_F(control_fixture, too_far_behind)
{
	pane_output("old");
	fake_now += 299999;
	pane_output("newer");
	EXPECT_FALSE(c->flags & client_flag_exit_pending);
	fake_now += 1;
	pane_output("newest");
	EXPECT_TRUE(c->flags & client_flag_exit_pending);
	EXPECT_EQ(c->exit_text, "too far behind");
	// Nothing is left to wait for, and nothing more is queued.
	EXPECT_TRUE(control_drained(c));
	control_write(c, "%%sessions-changed");
	pane_output("more");
	EXPECT_TRUE(control_drained(c));
	EXPECT_EQ(received(), "");
}

TEST_F(control_fixture, pause_after_and_continue)
{
	c->flags |= client_flag_pause_after;
	c->pause_after_ms = 1000;
	pane_output("one");
	fake_now += 999;
	pane_output("two");
	fake_now += 1;
	pane_output("three");
	EXPECT_FALSE(c->flags & client_flag_exit_pending);
	EXPECT_EQ(received(), "%pause %0\n");
	size_t offset;
	bool off;
	EXPECT_FALSE(control_pane_progress(c, wp, &offset, &off));
	EXPECT_TRUE(off); // takes none of the pane's output
	pane_output("while paused");
	EXPECT_EQ(received(), "");
	control_resume_pane(c, wp);
	pane_output("four");
	fake_now += 5;
	EXPECT_EQ(received(), "%continue %0\n%extended-output %0 5 : four\n");
	EXPECT_TRUE(control_pane_progress(c, wp, &offset, &off));
	EXPECT_FALSE(off);
}

// Too many bytes waiting count as too far behind, whatever their age:
// pane output (the pane is paused with pause-after) and lines alone (the
// client leaves: there is no pane to pause).
TEST_F(control_fixture, bytes_waiting_are_bounded)
{
	struct bound_case {
		const char *what;
		bool pause_after;
		bool lines;
		bool leaves;
	};
	const bound_case cases[] = {
		{ "pane output", false, false, true },
		{ "pane output, pause-after", true, false, false },
		{ "lines", false, true, true },
		{ "lines, pause-after", true, true, true },
	};
	for (const auto &bc : cases) {
		SCOPED_TRACE(bc.what);
		// A fresh client, and the pane's earlier output used up.
		control_end(c);
		evbuffer *in = bufferevent_get_input(wp->io_event.get());
		wp->buffer_base += evbuffer_get_length(in);
		wp->offset = wp->buffer_base;
		evbuffer_drain(in, evbuffer_get_length(in));
		c->flags = client_flag_control;
		c->exit_text.clear();
		if (bc.pause_after) {
			c->flags |= client_flag_pause_after;
			c->pause_after_ms = 1000000;
		}
		control_begin(c);
		received();
		const std::string half(control_max_queued / 2, 'x');
		for (int i = 0; i < 2 && !(c->flags & client_flag_exit_pending); i++) {
			if (bc.lines)
				control_write_text(c, half);
			else
				pane_output(half);
			EXPECT_EQ(i == 1 && bc.leaves, (c->flags & client_flag_exit_pending) != 0);
		}
		if (bc.leaves) {
			EXPECT_EQ(c->exit_text, "too far behind");
			EXPECT_TRUE(control_drained(c));
		} else {
			// What was queued is dropped with the pause.
			EXPECT_EQ(received(), "%pause %0\n");
			size_t offset;
			bool off;
			EXPECT_FALSE(control_pane_progress(c, wp, &offset, &off));
		}
	}
}

// A client that stops reading just as its buffer has emptied: the output
// queued for it still moves into the buffer, whose size is what stops the
// pane's reading.
TEST_F(control_fixture, output_waits_in_the_buffer_of_a_client_not_reading)
{
	// Fill the connection to the client until it takes no more.
	descriptor_blocking(c->output_fd, false);
	std::string junk(4096, 'j');
	while (write(c->output_fd, junk.data(), junk.size()) > 0)
		;
	ASSERT_EQ(errno, EAGAIN);
	pane_output(std::string(4096, 'o'));
	for (int i = 0; i < 5; i++)
		event_base_loop(base, EVLOOP_NONBLOCK);
	size_t offset = 0;
	bool off = false;
	EXPECT_TRUE(control_pane_progress(c, wp, &offset, &off));
	EXPECT_TRUE(off);
}

// The pane's program is replaced (respawn) while output of the one before
// waits for the client: what is sent is the new program's output, whether
// the old blocks were dropped while the pane was dead or are still queued.
TEST_F(control_fixture, new_program_output_after_respawn)
{
	for (bool written_while_dead : { false, true }) {
		SCOPED_TRACE(written_while_dead ? "written while dead" : "queued");
		// The client takes nothing while the old program writes.
		descriptor_blocking(c->output_fd, false);
		std::string junk(4096, 'j');
		while (write(c->output_fd, junk.data(), junk.size()) > 0)
			;
		while (write(c->output_fd, "j", 1) > 0)
			;
		control_write_text(c, std::string(8192, 'x')); // the output buffer is full
		pane_output("old");
		event_base_loop(base, EVLOOP_NONBLOCK);

		pane_close_output(wp);
		close(wp->fd);
		close(pane_end);
		wp->fd = -1;
		std::string got;
		if (written_while_dead) {
			// The client catches up while the pane is dead.
			got = received();
			EXPECT_EQ(got.find("old"), std::string::npos) << got;
		}
		wp->fd = pair(&pane_end);
		pane_start_reading(wp);
		pane_output("new");
		got += received();
		EXPECT_EQ(got.find("old"), std::string::npos) << got;
		ASSERT_GE(got.size(), 15u) << got;
		EXPECT_EQ(got.substr(got.size() - 15), "%output %0 new\n");
	}
}

} // namespace
