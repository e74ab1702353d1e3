// Server-wide operations against real sessions, windows and client records.
#include "../model_fixture.h"
#include "model/environ.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "process/msg.h"
#include "process/server.h"
#include "process/server_client.h"
#include "model/server_ops.h"
#include "process/services.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>

namespace {

// Builds sessions, windows, links and client records straight into the model through thin helpers,
// so each test sets up only the objects whose flags, indexes or existence it then checks.
struct ops_fixture : object_model_fixture {
	void
	SetUp() override
	{
		// The process tables go in before the base fixture's own SetUp runs.
		process_tables_install();
		object_model_fixture::SetUp();
		notify_set_sink(nullptr);
	}
	session *
	new_session(const char *name)
	{
		return model_add_session(name);
	}
	window *
	new_window()
	{
		// The third argument is the pane count, so each window starts with one pane, which the
		// tests reach as w->panes[0].
		return model_add_window(80, 24, 1, 100, 0);
	}
	winlink *
	link(session *s, window *w, int idx)
	{
		return model_link(s, w, idx);
	}
	client *
	new_client(session *s)
	{
		// The record is owned by the model's client list. Only its session is set, and the redraw
		// tests compare its flags against 0 as the starting value.
		model().clients.push_back(std::make_unique<client>());
		client *c = model().clients.back().get();
		c->session = s;
		return c;
	}
	static std::string
	indexes(session *s)
	{
		// Walks the session's winlinks in index order and writes index=@window-id, separated by
		// spaces. For example, @1 at 1, @2 at 2 and @0 at 3 give "1=@1 2=@2 3=@0".
		std::string out;
		for (auto &[idx, wl] : s->windows)
			out += (out.empty() ? "" : " ") + std::to_string(idx) + "=@" +
			    std::to_string(wl->win->id);
		return out;
	}
};

// a links w1 first, so w1 is a's current window, while b's current window is w2. A window redraw
// therefore reaches only the clients whose current window it is.
TEST_F(ops_fixture, redraw_reaches_the_right_clients)
{
	session *a = new_session("a");
	session *b = new_session("b");
	window *w1 = new_window();
	window *w2 = new_window();
	link(a, w1, 0);
	link(a, w2, 1);
	link(b, w2, 0);
	client *ca = new_client(a); // shows w1
	client *cb = new_client(b); // shows w2
	client *none = new_client(nullptr);

	redraw_window(w2);
	EXPECT_EQ(ca->flags, 0u);
	EXPECT_EQ(cb->flags, client_flags_redraw_all);
	cb->flags = 0;

	status_redraw_window(w2); // every session that holds w2
	// a's client is flagged as well, although w2 is not a's current window: a status redraw covers
	// every session that links the window.
	EXPECT_EQ(ca->flags, client_flag_redraw_status);
	EXPECT_EQ(cb->flags, client_flag_redraw_status);
	ca->flags = cb->flags = 0;

	redraw_window_borders(w1);
	EXPECT_EQ(ca->flags, client_flag_redraw_borders);
	EXPECT_EQ(cb->flags, 0u);
	ca->flags = 0;

	redraw_session(b);
	EXPECT_EQ(ca->flags, 0u);
	EXPECT_EQ(cb->flags, client_flags_redraw_all);
	// The client with no session is never flagged by a session redraw.
	EXPECT_EQ(none->flags, 0u);
}

TEST_F(ops_fixture, group_redraw_reaches_every_member)
{
	session *a = new_session("a");
	link(a, new_window(), 0);
	session *b = new_session("b");
	session_group *sg = group_obtain("g");
	// b joins a's group and then takes a copy of a's windows, so both members share a group while
	// other stays outside it.
	group_join(sg, a);
	group_join(sg, b);
	group_copy_into(b);
	session *other = new_session("other");
	link(other, new_window(), 0);
	client *ca = new_client(a);
	client *cb = new_client(b);
	client *co = new_client(other);
	// Called with b, this still reaches a's client, because it goes through the group rather than
	// one session.
	status_redraw_session_group(b);
	EXPECT_EQ(ca->flags, client_flag_redraw_status);
	EXPECT_EQ(cb->flags, client_flag_redraw_status);
	EXPECT_EQ(co->flags, 0u);

	std::string cause;
	// Linking into a grouped session is refused, and the cause text is checked word for word.
	EXPECT_EQ(link_window(a, a->current_winlink, b, 5, false, false, &cause), -1);
	EXPECT_EQ(cause, "sessions are grouped");
}

TEST_F(ops_fixture, link_window_cases)
{
	session *src = new_session("src");
	session *dst = new_session("dst");
	window *w = new_window();
	window *x = new_window();
	window *y = new_window();
	winlink *wl = link(src, w, 0);
	link(dst, x, 1);
	link(dst, y, 2);
	std::string cause;

	// -1: the first free index at or after base-index.
	options_put_number(dst->oo, "base-index", 1);
	// dst has 1 and 2 taken and base-index is 1, so -1 places w (@0) at the first free index, 3.
	ASSERT_EQ(link_window(src, wl, dst, -1, false, false, &cause), 0) << cause;
	EXPECT_EQ(indexes(dst), "1=@1 2=@2 3=@0");

	// The index the window already has.
	EXPECT_EQ(link_window(src, wl, dst, 3, false, false, &cause), -1);
	EXPECT_EQ(cause, "same index: 3");

	// Taken by another window, without kill.
	EXPECT_EQ(link_window(src, wl, dst, 2, false, false, &cause), -1);
	EXPECT_FALSE(cause.empty());

	// With kill, replacing the current window: the new one becomes current.
	ASSERT_EQ(dst->current_winlink->idx, 1);
	// Index 1 holds x, the current window. With kill set, x is replaced by w, which now sits at
	// both 1 and 3 of dst.
	ASSERT_EQ(link_window(src, wl, dst, 1, true, false, &cause), 0) << cause;
	EXPECT_EQ(indexes(dst), "1=@0 2=@2 3=@0");
	EXPECT_EQ(dst->current_winlink->idx, 1);
	EXPECT_EQ(dst->current_winlink->win, w);

	// Select moves the current window.
	session *third = new_session("third");
	link(third, new_window(), 0);
	client *c = new_client(third);
	// The last flag selects the new link, so third's current window moves to 4 and its client gets
	// a full redraw.
	ASSERT_EQ(link_window(src, wl, third, 4, false, true, &cause), 0) << cause;
	EXPECT_EQ(third->current_winlink->idx, 4);
	EXPECT_EQ(c->flags, client_flags_redraw_all);
}

TEST_F(ops_fixture, renumber_follows_the_option)
{
	session *s = new_session("s");
	link(s, new_window(), 3);
	link(s, new_window(), 7);
	// Without renumber-windows the gap between 3 and 7 is left as it is.
	renumber_all_sessions();
	EXPECT_EQ(indexes(s), "3=@0 7=@1");
	options_put_number(s->oo, "renumber-windows", 1);
	renumber_session(s);
	// With the option on, the indexes are packed from 0, because base-index is left unset here.
	EXPECT_EQ(indexes(s), "0=@0 1=@1");
}

TEST_F(ops_fixture, unattached_sessions_that_want_it_go)
{
	session *keep = new_session("keep");
	session *go = new_session("go");
	session *busy = new_session("busy");
	link(keep, new_window(), 0);
	link(go, new_window(), 0);
	link(busy, new_window(), 0);
	options_put_number(go->oo, "destroy-unattached", 1);
	options_put_number(busy->oo, "destroy-unattached", 1);
	busy->attached = 1;
	// Only go is destroyed: keep lacks the option, and busy has the option but counts as attached.
	server_check_unattached();
	EXPECT_TRUE(session_exists(keep));
	EXPECT_FALSE(session_exists(go));
	EXPECT_TRUE(session_exists(busy));
	busy->attached = 0;
}

TEST_F(ops_fixture, mark_follows_its_objects)
{
	session *s = new_session("s");
	window *w = new_window();
	winlink *wl = link(s, w, 0);
	window_pane *wp = w->panes[0].get();
	window_pane *other = window_add_pane(w, wp, 100, 0);

	EXPECT_FALSE(mark_is_valid());
	mark_set(s, wl, wp);
	EXPECT_TRUE(mark_is_valid());
	EXPECT_TRUE(mark_matches(s, wl, wp));
	EXPECT_FALSE(mark_matches(s, wl, other));
	mark_clear();
	EXPECT_FALSE(mark_matches(s, wl, wp));

	// The pane goes: the mark is no longer valid, and stays cleared.
	mark_set(s, wl, other);
	// Dropping the marked pane invalidates the mark. Afterwards it does not match even the
	// window's remaining pane.
	window_drop_pane(w, other);
	EXPECT_FALSE(mark_is_valid());
	EXPECT_FALSE(mark_matches(s, wl, wp));

	// The session goes.
	mark_set(s, wl, wp);
	// Destroying the marked session also invalidates the mark.
	session_destroy(s, false, "test");
	EXPECT_FALSE(mark_is_valid());
}

TEST_F(ops_fixture, children_reach_their_panes)
{
	window *w = new_window();
	session *s = new_session("s");
	link(s, w, 0);
	window_pane *wp = w->panes[0].get();

	// A stopped pane program is continued.
	pid_t pid = fork();
	ASSERT_NE(pid, -1);
	if (pid == 0) {
		// The child puts itself in its own process group and waits in pause until a signal ends
		// it.
		setpgid(0, 0);
		pause();
		_exit(0);
	}
	// The group is also set from the parent, so it exists whichever process runs first.
	setpgid(pid, pid);
	wp->pid = pid;
	kill(pid, SIGSTOP);
	int status;
	ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
	ASSERT_TRUE(WIFSTOPPED(status));
	// Given a stopped status, the server continues the pane's program. The WCONTINUED wait below
	// returns only once a continue has reached the child.
	server_child_changed(pid, status);
	ASSERT_EQ(waitpid(pid, &status, WCONTINUED), pid);
	EXPECT_TRUE(WIFCONTINUED(status));
	EXPECT_EQ(wp->flags & pane_flag_exited, 0);

	// Its exit is recorded on the pane, which stays with remain-on-exit.
	options_put_number(wp->oo, "remain-on-exit", 1);
	kill(pid, SIGTERM);
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	server_child_changed(pid, status);
	// The exit status taken from the real wait is stored on the pane as it is, and the status
	// flags are set with it.
	EXPECT_EQ(wp->status, status);
	EXPECT_TRUE(wp->flags & pane_flag_status_ready);
	EXPECT_TRUE(wp->flags & pane_flag_exited);
	EXPECT_TRUE(wp->flags & pane_flag_status_drawn);
	ASSERT_EQ(session_by_name("s"), s);

	// Without it the pane goes, and with its only window the session.
	uint32_t id = wp->id;
	options_put_number(wp->oo, "remain-on-exit", 0);
	// The pane's pid is set to one the test never forked, and that pid is reported with status 0.
	// With remain-on-exit off, the pane is removed, and so is the session whose only window held
	// it.
	wp->pid = 99999999;
	server_child_changed(wp->pid, 0);
	EXPECT_EQ(pane_by_id(id), nullptr);
	EXPECT_EQ(session_by_name("s"), nullptr);

	// Another pid touches nothing.
	window_pane *other = new_window()->panes[0].get();
	// pid+100000 matches no pane, so the other window's pane keeps its exited flag clear.
	server_child_changed(pid + 100000, 0);
	EXPECT_EQ(other->flags & pane_flag_exited, 0);
}

} // namespace
