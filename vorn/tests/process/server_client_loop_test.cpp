// The sizes a pane's program is told after the loop's pass: one change at
// once; a size that came back to where it started as two changes. Clients
// flagged for redraw are drawn in the pass, and their titles set.
#include "model/options.h"
#include "model/window.h"
#include "process/server_client.h"
#include "process/services.h"
#include "tests/terminal/redraw_fixture.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct resize_fixture : testing::Test {
	int master = -1, slave = -1;
	window *w = nullptr;
	window_pane *wp = nullptr;

	void
	SetUp() override
	{
		options_create_globals();
		ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
		w = window_create(80, 24, 0, 0);
		wp = window_add_pane(w, nullptr, 100, 0);
		window_pane_resize(wp, 80, 24);
		wp->pending_resizes.clear();
		wp->fd = master;
	}
	void
	TearDown() override
	{
		wp->fd = -1;
		window_ref(w, "test");
		window_unref(w, "test");
		close(master);
		close(slave);
		options_free_globals();
	}
	std::string
	told()
	{
		struct winsize ws = {};
		ioctl(slave, TIOCGWINSZ, &ws);
		return std::to_string(ws.ws_col) + "x" + std::to_string(ws.ws_row);
	}
};

TEST_F(resize_fixture, one_change_is_told_at_once)
{
	window_pane_resize(wp, 100, 30);
	check_pane_resizes(wp);
	EXPECT_EQ(told(), "100x30");
	EXPECT_TRUE(wp->pending_resizes.empty());
}

TEST_F(resize_fixture, several_changes_are_told_as_the_last)
{
	window_pane_resize(wp, 100, 30);
	window_pane_resize(wp, 90, 20);
	check_pane_resizes(wp);
	EXPECT_EQ(told(), "90x20");
	EXPECT_TRUE(wp->pending_resizes.empty());
}

TEST_F(resize_fixture, a_size_that_came_back_is_told_as_two_changes)
{
	window_pane_resize(wp, 100, 30);
	window_pane_resize(wp, 90, 20);
	window_pane_resize(wp, 80, 24);
	check_pane_resizes(wp);
	EXPECT_EQ(told(), "90x20");
	ASSERT_EQ(wp->pending_resizes.size(), 1u);
	check_pane_resizes(wp); // no loop here, so no timer holds it back
	EXPECT_EQ(told(), "80x24");
	EXPECT_TRUE(wp->pending_resizes.empty());
}

// A client drawn by the terminal layer, with the server's tables.
struct loop_redraw_fixture : redraw_fixture {
	void
	SetUp() override
	{
		redraw_fixture::SetUp();
		process_tables_install();
	}
};

// After a pass of the loop a client flagged for redraw is drawn, and with
// set-titles its terminal's title follows set-titles-string.
TEST_F(loop_redraw_fixture, titles_set_after_the_pass)
{
	std::string cause;
	ASSERT_TRUE(
	    options_list_assign_text(options_lookup(global_server_options, "terminal-overrides"),
	        "xterm*:tsl=\\E]0;:fsl=\\007", &cause))
	    << cause;
	build(80, 23, { { 0, 0, 80, 23 } }, 80, 24);
	fill(0, "shown");
	options_put_number(s->oo, "set-titles", 1);
	options_put_text(s->oo, "set-titles-string", false, "%s", "title #{session_name}");
	while (tty_out_pending(c->tty.get()) != 0)
		tty_write_ready(c->tty.get());
	bytes.clear();
	c->flags |= client_flags_redraw_all;
	clients_after_pass();
	while (tty_out_pending(c->tty.get()) != 0)
		tty_write_ready(c->tty.get());
	EXPECT_NE(bytes.find("\033]0;title test\007"), std::string::npos) << bytes;
	vterm_input_write(vt, bytes.data(), bytes.size());
	bytes.clear();
	EXPECT_EQ(row(0).substr(0, 5), "shown");
	EXPECT_EQ(c->flags & client_flags_redraw_all, 0u);

	// Unchanged: not sent again.
	c->flags |= client_flags_redraw_all;
	clients_after_pass();
	while (tty_out_pending(c->tty.get()) != 0)
		tty_write_ready(c->tty.get());
	EXPECT_EQ(bytes.find("\033]0;"), std::string::npos) << bytes;
}


} // namespace
