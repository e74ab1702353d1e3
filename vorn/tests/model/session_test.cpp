/*
 * Tests of the session, window and pane model, watched through a recorder sink. Each notification
 * callback appends a "kind name" string to the shared events vector, and the fixture clears that
 * vector and installs the recorder in SetUp, so a test sees only the notifications its own calls
 * raise. Tests build sessions, windows and winlinks with the fixture helpers and then check ids,
 * indexes, reference counts, groups, focus, modes and option pushes. The pane I/O tests give a
 * pane a raw pseudo-terminal whose program end the test plays, and run a libevent base in short
 * bounded slices in place of the server's loop. Destroyed sessions are kept until
 * session_free_pending runs, so tests that destroy sessions call it before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <poll.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <clocale>
#include <string>
#include <vector>

#include "../model_fixture.h"
#include "base/event_loop.h"
#include "emulation/grid.h"
#include "model/environ.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/pane_watch.h"
#include "model/paste.h"
#include "model/session.h"
#include "model/style.h"
#include "model/window.h"
#include "raw_pty.h"

namespace {

// Shared by every callback in recorder: the lambdas there capture nothing, so this vector has to
// live at namespace scope for them to reach it.
std::vector<std::string> events;

void
record_session(const char *name, session *s)
{
	// Gives strings such as "session-closed b", which shared_window_references counts.
	events.push_back(std::string(name) + " " + s->name);
}

void
record_winlink(const char *name, winlink *wl)
{
	// Written as "name session:index", so an event can be told apart by the index of the link.
	events.push_back(std::string(name) + " " + wl->s->name + ":" + std::to_string(wl->idx));
}

void
record_session_window(const char *name, session *s, window *w)
{
	// Written as "name session @id" with the window's numeric id.
	events.push_back(std::string(name) + " " + s->name + " @" + std::to_string(w->id));
}

void
record_window(const char *name, window *w)
{
	events.push_back(std::string(name) + " @" + std::to_string(w->id));
}

// Recorders are given only for the kinds the tests check; the other entries are left null.
const notify_sink_ops recorder = {
	.client_event = nullptr,
	.session_event = record_session,
	.winlink_event = record_winlink,
	.session_window_event = record_session_window,
	.window_event = record_window,
	.pane_event =
	    [](const char *name, window_pane *wp) {
	            // Pane events read "name %id", for example "pane-focus-in %0" in focus_reporting.
	            events.push_back(std::string(name) + " %" + std::to_string(wp->id));
	    },
	.pane_lost = nullptr,
	.session_status_changed = nullptr,
	.option_changed = [](const char *name) { events.push_back(std::string("option ") + name); },
	.window_alert = nullptr,
	.pane_program_gone =
	    [](window_pane *wp) { events.push_back("gone %" + std::to_string(wp->id)); },
	.session_lock = [](session *s) { events.push_back("lock " + s->name); },
};

struct model_fixture : object_model_fixture {
	void
	SetUp() override
	{
		object_model_fixture::SetUp();
		// The vector is cleared before the sink goes in, so strings left over from an earlier test
		// can never be counted here.
		events.clear();
		notify_set_sink(&recorder);
	}
	void
	TearDown() override
	{
		object_model_fixture::TearDown();
		// The sink is removed only after the base teardown, so notifications raised while the
		// model is torn down still reach the recorder; SetUp clears them for the next test.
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
		// An 80x24 window with a single pane; the tests read that pane as w->panes[0] or
		// w->active.
		return model_add_window(80, 24, 1, 2000, 0);
	}

	winlink *
	link(session *s, window *w, int idx)
	{
		return model_link(s, w, idx);
	}
};

// Lists a session's winlinks as "index=@window-id" in the order s->windows iterates, which the
// expected strings show is ascending index, for example "0=@0 4=@1".
std::string
indexes(session *s)
{
	std::string out;
	for (auto &[idx, wl] : s->windows) {
		if (!out.empty())
			out += " ";
		out += std::to_string(idx) + "=@" + std::to_string(wl->win->id);
	}
	return out;
}

TEST_F(model_fixture, session_names_and_ids)
{
	session *a = new_session("1");
	session *b = session_create(nullptr, nullptr, "/", env_table_create().release(),
	    options_create(global_session_options), nullptr);
	EXPECT_EQ(a->id, 0u);
	// A session created without a name is named after its own id: b gets id 2 and the name "2".
	EXPECT_EQ(b->name, "2");
	EXPECT_EQ(b->id, 2u);
	session *c = session_create("work", nullptr, "/", env_table_create().release(),
	    options_create(global_session_options), nullptr);
	EXPECT_EQ(c->name, "work-3");

	EXPECT_EQ(session_by_name("2"), b);
	// Ids in text carry a type prefix: "$" for sessions, "@" for windows and "%" for panes, so
	// "@3" finds no session even though session 3 exists.
	EXPECT_EQ(session_by_id_text("$3"), c);
	EXPECT_EQ(session_by_id_text("$9"), nullptr);
	EXPECT_EQ(session_by_id_text("@3"), nullptr);
	EXPECT_EQ(session_by_id_text("$"), nullptr);
	EXPECT_EQ(session_by_id_text("$3x"), nullptr);
	// 4294967296 does not fit in a uint32_t, so the text is refused rather than wrapped; the next
	// check shows 4294967295, the largest value, still parses.
	EXPECT_EQ(session_by_id_text("$4294967296"), nullptr);
	uint32_t id;
	EXPECT_TRUE(id_text_parse("%4294967295", '%', &id));
	EXPECT_EQ(id, 4294967295u);

	// Name order, wrapping.
	EXPECT_EQ(session_after(a), b);
	// Name order is "1", "2", "work-3"; stepping past the last name wraps to the first.
	EXPECT_EQ(session_after(c), a);
	EXPECT_EQ(session_before(a), c);
	session_destroy(b, false, "test");
	EXPECT_FALSE(session_exists(b));
	// A destroyed session is out of the order, so it has no neighbour.
	EXPECT_EQ(session_after(b), nullptr);
	session_destroy(c, false, "test");
	// With a lone session left, the wrap does not return the session itself.
	EXPECT_EQ(session_after(a), nullptr);
	// b and c stay allocated after session_destroy until this pass frees them.
	session_free_pending();
}

TEST_F(model_fixture, status_from_options)
{
	session *s = new_session("s");
	EXPECT_EQ(s->status_rows, 1u);
	EXPECT_EQ(s->status_position, 1);
	// The status options are read when a session is created, so each change is checked on a new
	// session: status 0 gives no rows and position -1, status 3 with status-position 0 gives 3
	// rows at the top.
	options_put_number(global_session_options, "status", 0);
	session *t = new_session("t");
	EXPECT_EQ(t->status_rows, 0u);
	EXPECT_EQ(t->status_position, -1);
	options_put_number(global_session_options, "status", 3);
	options_put_number(global_session_options, "status-position", 0);
	session *u = new_session("u");
	EXPECT_EQ(u->status_rows, 3u);
	EXPECT_EQ(u->status_position, 0);
}

TEST_F(model_fixture, clean_name)
{
	EXPECT_EQ(session_clean_name(""), "");
	// ':' and '.' become '_', and a tab is written as a backslash and 't'; empty input stays
	// empty.
	EXPECT_EQ(session_clean_name("a:b.c"), "a_b_c");
	EXPECT_EQ(session_clean_name("tab\there"), "tab\\there");
}

TEST_F(model_fixture, shared_window_references)
{
	session *a = new_session("a");
	session *b = new_session("b");
	window *keep = new_window();
	link(a, keep, 0);
	window *w = new_window();
	uint32_t pane = w->panes[0]->id;
	winlink *wa = link(a, w, 1);
	winlink *wb = link(b, w, 5);
	EXPECT_EQ(w->references, 2u);
	// references counts winlinks across sessions: w is linked in a and b, so 2, and b's link is
	// the "elsewhere" seen from a.
	EXPECT_TRUE(window_linked_elsewhere(a, w));
	EXPECT_TRUE(session_shows_window(b, w));

	EXPECT_EQ(session_detach(a, wa), 0);
	EXPECT_EQ(w->references, 1u);
	EXPECT_FALSE(window_linked_elsewhere(b, w));
	EXPECT_NE(pane_by_id(pane), nullptr);

	// The last link: the window and its panes go, and so does the session.
	events.clear();
	EXPECT_EQ(session_detach(b, wb), 1);
	// w was the second window made, so its id is 1.
	EXPECT_EQ(window_by_id(1), nullptr);
	EXPECT_EQ(pane_by_id(pane), nullptr);
	EXPECT_EQ(session_by_name("b"), nullptr);
	int closed = 0;
	// The closing must be reported exactly once, even though the window, its pane and the session
	// all go in one call.
	for (const std::string &e : events)
		closed += e == "session-closed b";
	EXPECT_EQ(closed, 1);
	session_free_pending();
}

// Holders that outlive an object's removal: a destroyed session stays
// readable until its last reference goes and is freed on the next pass; an
// unlinked window held by a temporary reference stays in the index.
TEST_F(model_fixture, held_objects_outlive_their_removal)
{
	session *s = new_session("held");
	window *w = new_window();
	link(s, w, 0);
	uint32_t window_id = w->id;
	session_ref(s, "test");
	window_ref(w, "test");
	session_destroy(s, false, "test");
	EXPECT_FALSE(session_exists(s));
	// The session's link is gone with the session, but the test's own reference keeps the window
	// in the index; that reference is the 1 counted below.
	EXPECT_EQ(window_by_id(window_id), w);
	EXPECT_EQ(w->references, 1u);
	session_free_pending();
	// The held reference keeps s in sessions_destroyed after the pass instead of freeing it.
	ASSERT_EQ(model().sessions_destroyed.size(), 1u);
	EXPECT_EQ(model().sessions_destroyed[0].get(), s);
	EXPECT_EQ(s->name, "held");

	window_unref(w, "test");
	EXPECT_EQ(window_by_id(window_id), nullptr);
	session_unref(s, "test");
	EXPECT_EQ(model().sessions_destroyed.size(), 1u); // freed on the pass, not at once
	session_free_pending();
	EXPECT_TRUE(model().sessions_destroyed.empty());
}

TEST_F(model_fixture, index_in_use_and_first_free)
{
	session *s = new_session("s");
	for (int i : { 5, 6, 7 })
		link(s, new_window(), i);
	std::string cause;
	// Index 6 is taken, so nothing is linked and cause names the index.
	EXPECT_EQ(session_link_window(s, new_window(), 6, &cause), nullptr);
	EXPECT_EQ(cause, "index in use: 6");
	// A negative index asks for the first free index from its absolute value upward: 6 and 7 are
	// taken, so the window lands on 8.
	winlink *wl = session_link_window(s, model().windows.rbegin()->second.get(), -6, &cause);
	ASSERT_NE(wl, nullptr);
	EXPECT_EQ(wl->idx, 8);

	winlink_tree tree;
	// A tree whose only entry sits at INT_MAX, so a search starting there finds it taken.
	tree.emplace(INT_MAX, std::make_unique<winlink>());
	winlink *wrapped = winlink_insert(tree, -INT_MAX - 1 + 0); // start at INT_MAX
	ASSERT_NE(wrapped, nullptr);
	// With INT_MAX taken the search wraps around to 0 instead of going past INT_MAX.
	EXPECT_EQ(wrapped->idx, 0);
}

TEST_F(model_fixture, compact_indexes)
{
	session *s = new_session("s");
	window *w0 = new_window(), *w3 = new_window(), *w7 = new_window();
	link(s, w0, 0);
	winlink *l3 = link(s, w3, 3);
	winlink *l7 = link(s, w7, 7);
	// Current was l0, the first link; making l3 and then l7 current pushes l0 and then l3 onto
	// recent_winlinks, newest first, which is the w3, w0 order checked below.
	session_make_current(s, l3);
	session_make_current(s, l7);
	l3->flags = winlink_alert_bell;
	options_put_number(s->oo, "base-index", 1);
	session_compact_indexes(s);
	// Indexes 0, 3 and 7 are renumbered 1, 2, 3 from base-index, keeping their order.
	EXPECT_EQ(indexes(s), "1=@0 2=@1 3=@2");
	EXPECT_EQ(s->current_winlink->win, w7);
	ASSERT_EQ(s->recent_winlinks.size(), 2u);
	// Current and recent entries follow the winlinks, not the old index numbers.
	EXPECT_EQ(s->recent_winlinks.front()->win, w3);
	EXPECT_EQ(s->recent_winlinks.back()->win, w0);
	EXPECT_EQ(winlink_at(s->windows, 2)->flags, winlink_alert_bell);
	// Flags move with the winlink (l3's bell is now at 2), and renumbering does not unlink, so w3
	// still has one reference.
	EXPECT_EQ(w3->references, 1u);
}

TEST_F(model_fixture, groups_share_windows)
{
	session *a = new_session("a");
	session *b = new_session("b");
	window *w0 = new_window();
	link(a, w0, 0);
	session_group *sg = group_obtain("g");
	// group_obtain returns the existing group for a known name instead of making a second.
	EXPECT_EQ(group_obtain("g"), sg);
	group_join(sg, a);
	group_join(sg, b);
	// b takes a copy of a's windows and a's current index.
	group_copy_into(b);
	EXPECT_EQ(indexes(b), "0=@0");
	EXPECT_EQ(b->current_winlink->idx, 0);

	window *w = new_window();
	events.clear();
	link(a, w, 4);
	// A window linked into one group member appears in every member, each with its own winlink,
	// hence 2 references.
	EXPECT_EQ(indexes(b), "0=@0 4=@1");
	EXPECT_EQ(w->references, 2u);
	// Links held by sessions of the same group do not count as elsewhere.
	EXPECT_FALSE(window_linked_elsewhere(a, w));
	EXPECT_EQ(group_size(sg), 2u);

	// Removing it from one removes it from both, and the window goes.
	uint32_t id = w->id;
	// Unlinking from one member unlinks from all of them; with no links left the window is freed.
	session_detach(a, winlink_at(a->windows, 4));
	EXPECT_EQ(indexes(b), "0=@0");
	EXPECT_EQ(window_by_id(id), nullptr);

	session_destroy(a, false, "test");
	EXPECT_EQ(group_size(sg), 1u);
	session_destroy(b, false, "test");
	// The group goes once its last member is destroyed.
	EXPECT_EQ(group_by_name("g"), nullptr);
	session_free_pending();
}

TEST_F(model_fixture, detach_current_picks_another)
{
	session *s = new_session("s");
	winlink *l1 = link(s, new_window(), 1);
	winlink *l2 = link(s, new_window(), 2);
	winlink *l3 = link(s, new_window(), 3);
	// After these two calls l1 is current and l3 heads recent_winlinks, so detaching l1 picks l3.
	session_make_current(s, l3);
	session_make_current(s, l1);
	// Last window first.
	session_detach(s, l1);
	EXPECT_EQ(s->current_winlink, l3);
	// No last window: the previous one.
	s->recent_winlinks.clear();
	session_detach(s, l3);
	// With recent_winlinks empty, the window before the detached index (3) is chosen: l2.
	EXPECT_EQ(s->current_winlink, l2);
}

TEST_F(model_fixture, select_next_previous_and_alerts)
{
	session *s = new_session("s");
	winlink *l0 = link(s, new_window(), 0);
	winlink *l1 = link(s, new_window(), 1);
	winlink *l2 = link(s, new_window(), 2);
	EXPECT_EQ(s->current_winlink, l0);
	// Previous from index 0 wraps to the highest index, 2; next from 2 wraps back to 0.
	EXPECT_EQ(session_select_previous(s, false), 0);
	EXPECT_EQ(s->current_winlink, l2);
	EXPECT_EQ(session_select_next(s, false), 0);
	EXPECT_EQ(s->current_winlink, l0);
	// With the alert flag set, only windows with an alert are stepped to; none has one here, so -1
	// and the current window stays.
	EXPECT_EQ(session_select_next(s, true), -1);
	l1->flags = winlink_alert_activity;
	l1->win->flags = window_state_activity;
	// Stepping back from l0 wraps to l2, which has no alert, then reaches l1, which has.
	EXPECT_EQ(session_select_previous(s, true), 0);
	EXPECT_EQ(s->current_winlink, l1);
	// Selecting a window clears the alert both on its winlink and on the window itself.
	EXPECT_EQ(l1->flags, 0);
	EXPECT_EQ(l1->win->flags, 0);
	// Returns to the window current before l1, that is l0.
	EXPECT_EQ(session_select_last(s), 0);
	EXPECT_EQ(s->current_winlink, l0);
	// 0 when the index is made current, 1 when it already was, -1 when no window has that index.
	EXPECT_EQ(session_select_index(s, 2), 0);
	EXPECT_EQ(session_select_index(s, 2), 1);
	EXPECT_EQ(session_select_index(s, 9), -1);
	// Steps wrap: from 2, two steps forward pass 0 and stop at 1; from 0, four steps back pass 2,
	// 1, 0 and stop at 2.
	EXPECT_EQ(winlink_step_forward(l2, s, 2), l1);
	EXPECT_EQ(winlink_step_back(l0, s, 4), l2);
	// After the select calls l2 is current ("*") and l0 is the last window ("-").
	EXPECT_EQ(winlink_flag_text(l2, false, false), "*");
	EXPECT_EQ(winlink_flag_text(l0, false, false), "-");
	l1->flags = winlink_alert_activity | winlink_alert_bell;
	EXPECT_EQ(winlink_flag_text(l1, true, true), "##!M");
}

TEST_F(model_fixture, make_room)
{
	session *s = new_session("s");
	winlink *l1 = link(s, new_window(), 1);
	link(s, new_window(), 2);
	link(s, new_window(), 3);
	link(s, new_window(), 5);
	// Indexes are 1, 2, 3, 5: the run after l1 moves up by one (2 to 3, 3 to 4) until it meets the
	// gap at 4, and the freed index 2 is returned.
	EXPECT_EQ(winlink_make_room(s, l1, false), 2);
	EXPECT_EQ(indexes(s), "1=@0 3=@1 4=@2 5=@3");
	// With before set, l1 itself moves into the now free 2 and its old index 1 is returned.
	EXPECT_EQ(winlink_make_room(s, l1, true), 1);
	EXPECT_EQ(indexes(s), "2=@0 3=@1 4=@2 5=@3");
	EXPECT_EQ(winlink_at(s->windows, 2), l1);
}

TEST_F(model_fixture, pane_order_and_active)
{
	window *w = window_create(80, 24, 0, 0);
	window_pane *p0 = window_add_pane(w, nullptr, 0, 0);
	window_set_active_pane(w, p0, false);
	window_pane *p1 = window_add_pane(w, nullptr, 0, 0); // after active
	window_pane *p2 = window_add_pane(w, p0, 0, spawn_flag_before); // before p0
	window_pane *p3 = window_add_pane(w, p0, 0, spawn_flag_full_size); // last
	window_pane *p4 = window_add_pane(w, p1, 0, spawn_flag_before | spawn_flag_full_size);
	std::string order;
	for (auto &wp : w->panes)
		order += "%" + std::to_string(wp->id) + " ";
	// Ids follow creation order. p1 goes after the active p0, p2 before p0, full_size p3 after
	// everything and full_size p4 before everything, giving %4 %2 %0 %1 %3.
	EXPECT_EQ(order, "%4 %2 %0 %1 %3 ");
	EXPECT_EQ(window_pane_total(w), 5u);
	EXPECT_EQ(pane_by_id_text("%3"), p3);

	options_put_number(w->oo, "pane-base-index", 1);
	unsigned idx;
	ASSERT_EQ(pane_index_of(p0, &idx), 0);
	// With pane-base-index 1 the positions run 1 to 5, so p0 in the third place is 3.
	EXPECT_EQ(idx, 3u);
	EXPECT_EQ(pane_by_index(w, 1), p4);
	// Indexes below the base name no pane.
	EXPECT_EQ(pane_by_index(w, 0), nullptr);
	// Pane steps wrap: forward from the last pane, p3, reaches the first, p4; two back from p4 are
	// p3 and then p1.
	EXPECT_EQ(pane_step_forward(w, p3, 1), p4);
	EXPECT_EQ(pane_step_back(w, p4, 2), p1);

	// The last pane takes over; then the previous in order; the first's next.
	window_set_active_pane(w, p1, true);
	// Making p1 active records the pane it replaced as last and gives p1 a newer activation stamp.
	EXPECT_EQ(w->last, p0);
	EXPECT_GT(p1->activation_stamp, p0->activation_stamp);
	window_drop_pane(w, p1);
	EXPECT_EQ(w->active, p0);
	EXPECT_EQ(w->last, nullptr);
	window_drop_pane(w, p0);
	// No last pane is left after dropping p1, so the pane before p0 in order, p2, takes over.
	EXPECT_EQ(w->active, p2);
	window_set_active_pane(w, p4, false);
	w->last = nullptr;
	// p4 is first in order and has no previous pane, so the pane after it, p2, becomes active.
	window_drop_pane(w, p4);
	EXPECT_EQ(w->active, p2);
	window_pane removed;
	removed.win = w;
	// A pane that is not in its window's list has no index.
	EXPECT_EQ(pane_index_of(&removed, &idx), -1);
	(void)p3;
	// The window was never linked; taking and dropping a reference brings the count to zero and
	// frees it with its panes.
	window_ref(w, "test");
	window_unref(w, "test");
	EXPECT_TRUE(model().windows.empty());
}

// Four panes in a 2x2 layout of an 81x25 window (borders at column 40 and row 12):
//   %0 (0,0 40x12)   %1 (41,0 40x12)
//   %2 (0,13 40x12)  %3 (41,13 40x12)
TEST_F(model_fixture, directions_and_points)
{
	window *w = window_create(81, 25, 0, 0);
	window_pane *p[4];
	for (int i = 0; i < 4; i++) {
		// Sizes and offsets are set by hand instead of from a layout, giving the 2x2 grid
		// described above.
		p[i] = window_add_pane(w, nullptr, 0, spawn_flag_full_size);
		p[i]->sx = 40;
		p[i]->sy = 12;
		p[i]->x_offset = (i % 2) ? 41 : 0;
		p[i]->y_offset = (i / 2) ? 13 : 0;
	}
	window_set_active_pane(w, p[0], false);
	EXPECT_EQ(pane_below(p[0]), p[2]);
	EXPECT_EQ(pane_right_of(p[0]), p[1]);
	EXPECT_EQ(pane_above(p[0]), p[2]); // wraps to the bottom edge
	EXPECT_EQ(pane_left_of(p[0]), p[1]); // wraps to the right edge
	EXPECT_EQ(pane_above(p[3]), p[1]);

	// With two panes above, the more recently active wins.
	window_pane *wide = p[2];
	wide->sx = 81;
	wide->x_offset = 0;
	window_set_active_pane(w, p[1], false);
	// Once p2 spans the full width both p0 and p1 are above it, and the one active more recently
	// is chosen.
	EXPECT_EQ(pane_above(wide), p[1]);
	window_set_active_pane(w, p[0], false);
	EXPECT_EQ(pane_above(wide), p[0]);

	EXPECT_EQ(window_pane_at_point(w, 40, 12), p[0]); // border belongs to the first
	EXPECT_EQ(window_pane_at_point(w, 60, 5), p[1]);
	// Named points ignore case, and a name not known, such as "middle", gives no pane.
	EXPECT_EQ(window_pane_at_named_point(w, "TOP-right"), p[1]);
	EXPECT_EQ(window_pane_at_named_point(w, "bottom-left"), wide);
	EXPECT_EQ(window_pane_at_named_point(w, "middle"), nullptr);

	w->flags |= window_state_zoomed;
	// With the window zoomed, panes other than the active p0 are not visible and cannot be hit by
	// a point.
	EXPECT_FALSE(pane_is_visible(p[1]));
	EXPECT_EQ(window_pane_at_point(w, 60, 5), nullptr);
	window_ref(w, "test");
	window_unref(w, "test");
}

TEST_F(model_fixture, rename_and_resize)
{
	window *w = window_create(10, 5, 0, 0);
	// A new window starts with a cell size of 16x32 pixels.
	EXPECT_EQ(w->x_pixels, 16u);
	EXPECT_EQ(w->y_pixels, 32u);
	events.clear();
	window_rename(w, "a\tb");
	EXPECT_EQ(w->name, "a\\tb");
	EXPECT_EQ(events, std::vector<std::string>{ "window-renamed @0" });
	// -1 leaves the cell width as it was while 20 replaces the cell height.
	window_resize(w, 100, 40, -1, 20);
	EXPECT_EQ(w->sx, 100u);
	EXPECT_EQ(w->x_pixels, 16u);
	EXPECT_EQ(w->y_pixels, 20u);

	std::string saved = setlocale(LC_CTYPE, nullptr);
	// setlocale is process-wide, so the saved locale is put back afterwards; without a UTF-8
	// locale the three-byte fill case is skipped.
	if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
		options_put_text(global_window_options, "fill-character", false, "\xe4\xb8\x80");
		window *wide = window_create(10, 5, 0, 0);
		// The three-byte fill value is not taken, and the glyph stays empty.
		EXPECT_EQ(wide->fill_glyph, "");
		setlocale(LC_CTYPE, saved.c_str());
	}
	options_put_text(global_window_options, "fill-character", false, ".");
	window *dot = window_create(10, 5, 0, 0);
	EXPECT_EQ(dot->fill_glyph, ".");
}

TEST_F(model_fixture, push_changes)
{
	session *s = new_session("s");
	window *w = new_window();
	link(s, w, 0);
	window_pane *wp = w->active;
	// Pane flags are cleared so any flag seen below comes from the pushes.
	wp->flags = 0;

	options_put_text(global_window_options, "fill-character", false, "x");
	options_push_changes("fill-character");
	// Each push reaches the objects that use that option: the window's fill glyph here, pane flags
	// for the next two names.
	EXPECT_EQ(w->fill_glyph, "x");

	options_push_changes("automatic-rename");
	EXPECT_TRUE(wp->flags & pane_flag_changed);

	options_push_changes("window-style");
	EXPECT_TRUE(wp->flags & pane_flag_style_changed);

	std::string cause;
	options_entry *o = options_insert_blank(wp->oo, options_definition_find("pane-colours"));
	// Entry 3 of the pane's colour list is set to red, which the palette holds as colour number 1.
	ASSERT_TRUE(options_list_put(o, 3, "red", false, &cause));
	options_push_changes("pane-colours");
	ASSERT_NE(wp->palette.default_palette, nullptr);
	EXPECT_EQ(wp->palette.default_palette[3], 1);

	options_put_number(s->oo, "status", 2);
	events.clear();
	options_push_changes("status");
	EXPECT_EQ(s->status_rows, 2u);
	// A status push recomputes the session's rows and is also reported as an option change.
	EXPECT_EQ(events, std::vector<std::string>{ "option status" });
}

TEST_F(model_fixture, pane_screens_and_resize)
{
	window *w = window_create(30, 10, 0, 0);
	window_pane *wp = window_add_pane(w, nullptr, 500, 0);
	EXPECT_EQ(wp->screen, &wp->base);
	EXPECT_EQ(screen_width(&wp->base), 30u);
	EXPECT_EQ(screen_height(&wp->base), 10u);
	// The border status screen starts one cell wide, whatever the pane's size.
	EXPECT_EQ(screen_width(&wp->border_status_screen), 1u);
	// gethostname may leave a truncated name without a terminator, so the last byte of the 65 is
	// kept zero.
	char host[65] = "";
	gethostname(host, sizeof host - 1);
	EXPECT_EQ(wp->base.title, host);

	// A resize to the size the pane already has queues nothing.
	window_pane_resize(wp, 30, 10);
	EXPECT_TRUE(wp->pending_resizes.empty());
	window_pane_resize(wp, 20, 5);
	window_pane_resize(wp, 25, 6);
	ASSERT_EQ(wp->pending_resizes.size(), 2u);
	// Each real change is queued with its old and new sizes (30 to 20, then 20 to 25), while the
	// screen takes the latest size at once.
	EXPECT_EQ(wp->pending_resizes[0].old_sx, 30u);
	EXPECT_EQ(wp->pending_resizes[1].sx, 25u);
	EXPECT_EQ(screen_width(&wp->base), 25u);
	EXPECT_EQ(screen_height(&wp->base), 6u);

	// Cursor options reach the screen's defaults.
	std::string cause;
	ASSERT_TRUE(options_assign_text(w->oo, options_definition_find("cursor-style"),
	    "cursor-style", "blinking-bar", false, &cause));
	ASSERT_TRUE(options_assign_text(wp->oo, options_definition_find("cursor-colour"),
	    "cursor-colour", "red", false, &cause));
	options_push_changes("cursor-style");
	options_push_changes("cursor-colour");
	// The window's cursor-style and the pane's cursor-colour both land on the pane's base screen
	// as defaults; red is colour 1.
	EXPECT_EQ(wp->base.default_cursor_colour, 1);
	EXPECT_EQ(wp->base.default_cursor_style, SCREEN_CURSOR_BAR);
	EXPECT_TRUE(wp->base.default_mode & MODE_CURSOR_BLINKING);

	// Without a terminal there is nothing to tell; with one, the size and
	// the pixel size from the window's cell size.
	window_pane_send_resize(wp, 10, 10);
	int master, slave;
	ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
	wp->fd = master;
	// The pixel size sent is the cell count times the window's 16x32 cell size: 33x11 cells give
	// 528x352 pixels.
	window_pane_send_resize(wp, 33, 11);
	winsize ws = {};
	ASSERT_EQ(ioctl(slave, TIOCGWINSZ, &ws), 0);
	EXPECT_EQ(ws.ws_col, 33);
	EXPECT_EQ(ws.ws_row, 11);
	EXPECT_EQ(ws.ws_xpixel, 33 * 16);
	EXPECT_EQ(ws.ws_ypixel, 11 * 32);
	close(slave);
	// A pane whose program has not exited cannot be destroyed.
	EXPECT_FALSE(pane_can_be_destroyed(wp));
	wp->flags |= pane_flag_exited;
	EXPECT_TRUE(pane_can_be_destroyed(wp));
	window_ref(w, "test");
	window_unref(w, "test");
}

// Bytes the program side of a terminal has received so far: a marker byte
// is sent after them and everything before it is returned.
std::string
received(int master, int slave)
{
	// The marker is written on the pane's side and read on the program's side after whatever the
	// pane wrote earlier. This needs the raw mode of open_raw_pty: with line editing on, the read
	// would wait for a newline.
	EXPECT_EQ(write(master, "\001", 1), 1);
	std::string out;
	char c;
	pollfd pfd = { slave, POLLIN, 0 };
	// Reads one byte at a time, each with a 5-second wait, and returns everything before the
	// marker.
	while (poll(&pfd, 1, 5000) == 1 && read(slave, &c, 1) == 1) {
		if (c == '\001')
			return out;
		out += c;
	}
	// The marker did not arrive in time; what was read is still returned so the caller's
	// comparison shows it.
	ADD_FAILURE() << "marker not received";
	return out;
}

TEST_F(model_fixture, focus_reporting)
{
	session *s = new_session("s");
	window *w = new_window();
	window_pane *p0 = w->active;
	window_pane *p1 = window_add_pane(w, p0, 0, 0);
	link(s, w, 0);
	// Focus goes to a pane only when its session is attached, a focused client shows it and
	// focus-events is on.
	s->attached = 1;
	auto c = std::make_unique<client>();
	c->session = s;
	c->flags = client_flag_focused;
	model().clients.push_back(std::move(c));
	options_put_number(global_server_options, "focus-events", 1);

	int master, slave;
	ASSERT_TRUE(open_raw_pty(&master, &slave));
	p0->fd = master;
	p0->base.mode |= MODE_FOCUSON;

	events.clear();
	// The second call finds the focus state unchanged, so it writes and reports nothing more.
	window_pane_update_focus(p0);
	window_pane_update_focus(p0); // unchanged: nothing more
	EXPECT_EQ(received(master, slave), "\033[I");
	// Only p0 has a terminal, so only its focus-in and focus-out sequences appear in the bytes,
	// while the events cover both panes.
	EXPECT_EQ(events, std::vector<std::string>{ "pane-focus-in %0" });
	EXPECT_TRUE(p0->flags & pane_flag_focused);

	events.clear();
	window_set_active_pane(w, p1, false);
	EXPECT_EQ(received(master, slave), "\033[O");
	EXPECT_EQ(events, (std::vector<std::string>{ "pane-focus-out %0", "pane-focus-in %1" }));

	// An unfocused client: the pane loses focus; one without focus reporting
	// gets no bytes.
	model().clients.back()->flags = 0;
	p0->base.mode &= ~MODE_FOCUSON;
	window_set_active_pane(w, p0, false);
	window_update_focus(w);
	// The client is no longer focused, so both panes lose focus; p0 has focus reporting off and p1
	// has no terminal, so nothing is written.
	EXPECT_EQ(received(master, slave), "");
	EXPECT_FALSE(p1->flags & pane_flag_focused);
	EXPECT_FALSE(p0->flags & pane_flag_focused);

	// The client points at s, so it is removed before the fixture tears the model down.
	model().clients.clear();
	close(slave);
}

TEST_F(model_fixture, search_pane_text)
{
	window *w = window_create(20, 4, 0, 0);
	window_pane *wp = window_add_pane(w, nullptr, 0, 0);
	grid *gd = wp->base.gd.get();
	const char *lines[] = { "first line", "a longerword here", "", "Last   " };
	for (unsigned y = 0; y < 4; y++) {
		for (unsigned x = 0; lines[y][x] != '\0'; x++)
			grid_visible_set_cells(gd, x, y, &grid_default_cell, &lines[y][x], 1);
	}
	struct {
		const char *text;
		bool regex, ignore;
		unsigned want;
	} cases[] = {
		{ "word", false, false, 2 }, // inside a longer word
		{ "w.rd", true, false, 2 }, { "line", false, false, 1 },
		{ "LAST", false, false, 0 }, { "LAST", false, true, 4 },
		{ "^last$", true, true, 4 }, // trailing blanks are stripped
		{ "nothing", false, false, 0 }, { "(unclosed", true, false, 0 }, // does not compile
	};
	for (const auto &c : cases)
		EXPECT_EQ(window_pane_search(wp, c.text, c.regex, c.ignore), c.want) << c.text;
	window_ref(w, "test");
	window_unref(w, "test");
}

// Runs the loop until the pane's first line reads want (or a time limit).
static bool
loop_until_line(event_base *base, window_pane *wp, const char *want)
{
	// At most 500 slices of about 10 ms each, so around five seconds before giving up.
	for (int i = 0; i < 500; i++) {
		if (grid_visible_cells_text(wp->base.gd.get(), 0, 0, strlen(want)) == want)
			return true;
		timeval tv = { 0, 10000 };
		// loopexit with a timeout bounds the single pass of EVLOOP_ONCE, so a pass with no events
		// still returns.
		event_base_loopexit(base, &tv);
		event_base_loop(base, EVLOOP_ONCE);
		// Writes queued during the pass, such as replies to the program, go out here.
		panes_flush_input(); // as the server's pass ends
	}
	return false;
}

// A pane in session "s" whose program end is a raw pseudo-terminal the
// test plays, read and written on an event base standing in for the
// server's loop.
struct pane_pty_fixture : model_fixture {
	// Owned by the fixture and freed in TearDown after the session that registered events on it.
	event_base *base = nullptr;
	session *s = nullptr;
	window_pane *wp = nullptr;
	// The program's end of the pair; the other end belongs to the pane as wp->fd.
	int slave = -1;

	void
	open_pane()
	{
		// The base is created and handed to the event loop before the pane starts reading, since
		// reading registers the pane's events on it.
		base = event_base_new();
		event_loop_set(base);
		s = new_session("s");
		window *w = new_window();
		link(s, w, 0);
		wp = w->active;
		int master;
		ASSERT_TRUE(open_raw_pty(&master, &slave));
		wp->fd = master;
		pane_start_reading(wp);
	}

	void
	TearDown() override
	{
		// Tests that close slave themselves set it to -1 so it is not closed twice.
		if (slave != -1)
			close(slave);
		if (s != nullptr)
			session_destroy(s, false, "test");
		session_free_pending();
		buffers_free_all();
		// The session and its panes are destroyed while the base still exists; only then is the
		// loop detached, the pane watch released and the base freed.
		if (base != nullptr) {
			event_loop_set(nullptr);
			pane_watch_release();
			event_base_free(base);
		}
		model_fixture::TearDown();
	}
};

TEST_F(pane_pty_fixture, pane_reads_program_output)
{
	// set-clipboard is set and pushed before the pane exists, so the pane is made with it in
	// force.
	options_put_number(global_server_options, "set-clipboard", 2);
	options_push_changes("set-clipboard");
	open_pane();
	ASSERT_FALSE(HasFatalFailure());

	events.clear();
	// Plain text, a title sequence, a clipboard-set sequence and a device attributes request,
	// written in one go as the program would.
	const char out[] = "hello\033]2;my title\007\033]52;c;Y2xpcA==\007\033[c";
	ASSERT_EQ(write(slave, out, sizeof out - 1), (ssize_t)(sizeof out - 1));
	ASSERT_TRUE(loop_until_line(base, wp, "hello"));
	EXPECT_EQ(wp->base.title, "my title");
	EXPECT_NE(std::find(events.begin(), events.end(), "pane-title-changed %0"), events.end());
	EXPECT_NE(std::find(events.begin(), events.end(), "pane-set-clipboard %0"), events.end());
	buffer_entry *pb = buffers_newest(nullptr);
	ASSERT_NE(pb, nullptr);
	size_t size;
	const char *data = buffer_entry_data(pb, &size);
	// The clipboard sequence created a paste buffer, and its payload reads back as this text.
	EXPECT_EQ(std::string(data, size), "clip");

	// The device attributes reply went back to the program.
	for (int i = 0; i < 10; i++) {
		timeval tv = { 0, 10000 };
		event_base_loopexit(base, &tv);
		event_base_loop(base, EVLOOP_ONCE);
		panes_flush_input();
	}
	std::string reply;
	char buf[64];
	pollfd pfd = { slave, POLLIN, 0 };
	while (poll(&pfd, 1, 1000) == 1) {
		ssize_t n = read(slave, buf, sizeof buf);
		if (n <= 0)
			break;
		reply.append(buf, (size_t)n);
		// The reply ends in 'c', as the request did, so reading stops there.
		if (reply.find('c') != std::string::npos)
			break;
	}
	EXPECT_EQ(reply.rfind("\033[", 0), 0u) << reply;

	// All output was used by the parser.
	size_t left;
	size_t used = wp->offset;
	// Everything read from the program has been parsed: nothing is left after the pane's offset.
	pane_unread_output(wp, &used, &left);
	EXPECT_EQ(left, 0u);

	// The program goes away: the pane is reported gone.
	close(slave);
	slave = -1;
	// Closing the program's end ends the pane's reads; the loop runs until the pane is marked
	// exited, at most 50 slices.
	for (int i = 0; i < 50 && !(wp->flags & pane_flag_exited); i++) {
		pane_resume_reading(wp);
		timeval tv = { 0, 10000 };
		event_base_loopexit(base, &tv);
		event_base_loop(base, EVLOOP_ONCE);
	}
	EXPECT_TRUE(wp->flags & pane_flag_exited);
	EXPECT_NE(std::find(events.begin(), events.end(), "gone %0"), events.end());
}

// Input the program does not take at once waits in the pane's buffered
// event, and input queued after it never overtakes it.
TEST_F(pane_pty_fixture, pane_input_keeps_order_when_the_program_lags)
{
	open_pane();
	ASSERT_FALSE(HasFatalFailure());

	// Far more than a pseudo-terminal holds, then a short tail.
	std::string big;
	// About 300,000 bytes, far more than the terminal can hold before the program reads.
	for (int i = 0; big.size() < 300000; i++)
		big += std::to_string(i) + ",";
	pane_queue_input(wp, big.data(), big.size());
	panes_flush_input();
	// The queue is emptied into the pane's buffered event at once, even though the program has
	// read nothing yet.
	EXPECT_TRUE(wp->input_pending.empty());
	pane_queue_input(wp, "END", 3);
	panes_flush_input();

	// Non-blocking, so a read with nothing waiting returns at once and the loop can run a slice to
	// let the pane write more.
	int flags = fcntl(slave, F_GETFL);
	fcntl(slave, F_SETFL, flags | O_NONBLOCK);
	std::string got;
	char buf[65536];
	// Bounded at 3000 rounds; stops once the whole input and the three-byte tail have arrived.
	for (int i = 0; i < 3000 && got.size() < big.size() + 3; i++) {
		ssize_t n = read(slave, buf, sizeof buf);
		if (n > 0) {
			got.append(buf, (size_t)n);
			continue;
		}
		timeval tv = { 0, 1000 };
		event_base_loopexit(base, &tv);
		event_base_loop(base, EVLOOP_ONCE);
		panes_flush_input();
	}
	ASSERT_EQ(got.size(), big.size() + 3);
	// "END" must come last: it was queued after the big input and may not be written ahead of what
	// still waits.
	EXPECT_TRUE(got == big + "END") << "input arrived out of order";
}

// A program replaced in its pane (respawn) while output of the one before
// was still in the read buffer, waiting for clients to use it: the new
// program's output is read from its first byte.
TEST_F(pane_pty_fixture, new_program_output_starts_at_its_first_byte)
{
	open_pane();
	ASSERT_FALSE(HasFatalFailure());
	// "old" stays in the pane's input buffer after parsing, which the next assertion makes sure
	// of.
	ASSERT_EQ(write(slave, "old", 3), 3);
	ASSERT_TRUE(loop_until_line(base, wp, "old"));
	ASSERT_GT(evbuffer_get_length(bufferevent_get_input(wp->io_event.get())), 0u);

	// The old terminal is closed and a new pair put in its place, as a respawn would do.
	pane_close_output(wp);
	close(wp->fd);
	close(slave);
	int master;
	ASSERT_TRUE(open_raw_pty(&master, &slave));
	wp->fd = master;
	pane_start_reading(wp);
	// 11 bytes: cursor home, "again", then erase to the end of the line, so the line reads "again"
	// only if parsing starts at the new program's first byte.
	ASSERT_EQ(write(slave, "\033[Hagain\033[K", 11), 11);
	EXPECT_TRUE(loop_until_line(base, wp, "again"))
	    << grid_visible_cells_text(wp->base.gd.get(), 0, 0, 10);
}

// A mode that shows its own screen and records what is done to it.
struct fake_mode_data {
	// The mode's own screen, set up by fake_init and released by fake_free.
	screen scr;
};

// Records each mode hook call in order, as "init a", "resize a 10x4" or "free b".
std::vector<std::string> mode_calls;

screen *
fake_init(window_mode_entry *wme, find_state *, args *)
{
	// The data and its 5x5 screen belong to the mode entry until fake_free deletes them; the
	// returned screen is what the pane shows.
	auto *data = new fake_mode_data;
	screen_setup(&data->scr, 5, 5, 0);
	wme->data = data;
	mode_calls.push_back(std::string("init ") + wme->mode->name);
	return &data->scr;
}

void
fake_free(window_mode_entry *wme)
{
	auto *data = (fake_mode_data *)wme->data;
	screen_release(&data->scr);
	delete data;
	mode_calls.push_back(std::string("free ") + wme->mode->name);
}

void
fake_resize(window_mode_entry *wme, unsigned sx, unsigned sy)
{
	mode_calls.push_back(std::string("resize ") + wme->mode->name + " " + std::to_string(sx) +
	    "x" + std::to_string(sy));
}

// Only mode a has a resize hook, so only a records resizes.
const window_mode mode_a = { "a", fake_init, fake_free, fake_resize, nullptr, nullptr };
const window_mode mode_b = { "b", fake_init, fake_free, nullptr, nullptr, nullptr };

TEST_F(model_fixture, mode_stack)
{
	window *w = window_create(20, 6, 0, 0);
	window_pane *wp = window_add_pane(w, nullptr, 0, 0);
	mode_calls.clear();
	events.clear();

	// 0 when the mode is pushed; pushing the mode already on top gives 1 and changes nothing.
	EXPECT_EQ(pane_push_mode(wp, nullptr, &mode_a, nullptr, nullptr), 0);
	screen *sa = wp->screen;
	EXPECT_NE(sa, &wp->base);
	EXPECT_EQ(pane_push_mode(wp, nullptr, &mode_a, nullptr, nullptr), 1);
	EXPECT_EQ(pane_push_mode(wp, nullptr, &mode_b, nullptr, nullptr), 0);
	screen *sb = wp->screen;
	// a is further down: it moves to the top without a new init.
	EXPECT_EQ(pane_push_mode(wp, nullptr, &mode_a, nullptr, nullptr), 0);
	EXPECT_EQ(wp->screen, sa);
	EXPECT_EQ(mode_calls, (std::vector<std::string>{ "init a", "init b" }));
	// One event for each push that took effect: a, b, and a moved back to the top; the repeated
	// push of a added none.
	EXPECT_EQ(events.size(), 3u);

	// Resizing reaches the topmost mode.
	window_pane_resize(wp, 10, 4);
	// Only the topmost mode, a, is told of the resize.
	EXPECT_EQ(mode_calls.back(), "resize a 10x4");

	// Each reset pops and frees the top mode and shows the one below, down to the base screen.
	window_pane_reset_mode(wp);
	EXPECT_EQ(mode_calls.back(), "free a");
	EXPECT_EQ(wp->screen, sb);
	window_pane_reset_mode(wp);
	EXPECT_EQ(wp->screen, &wp->base);
	window_pane_reset_mode(wp); // nothing left: nothing happens
	// Two more events, one per reset that popped a mode; the third reset had nothing to pop.
	EXPECT_EQ(events.size(), 5u);

	// A pane that goes with modes on frees them.
	pane_push_mode(wp, nullptr, &mode_a, nullptr, nullptr);
	pane_push_mode(wp, nullptr, &mode_b, nullptr, nullptr);
	window_ref(w, "test");
	window_unref(w, "test");
	// Freeing the window frees its panes' modes from the top down, so a, pushed first, is freed
	// last.
	EXPECT_EQ(mode_calls.back(), "free a");
}

TEST_F(model_fixture, lock_after_time)
{
	event_base *base = event_base_new();
	event_loop_set(base);

	session *idle = new_session("idle"); // no clients: never locked
	session *s = new_session("s");
	options_put_number(s->oo, "lock-after-time", 1);
	options_put_number(idle->oo, "lock-after-time", 1);
	s->attached = 1;
	// Touching starts each session's one-second idle time, after which the session is locked when
	// it has clients.
	session_touch(s, nullptr);
	session_touch(idle, nullptr);
	events.clear();
	// Slices of about 20 ms, up to 300 of them (around six seconds), stopping at the first event.
	for (int i = 0; i < 300 && events.empty(); i++) {
		timeval tv = { 0, 20000 };
		event_base_loopexit(base, &tv);
		event_base_loop(base, EVLOOP_ONCE);
	}
	EXPECT_EQ(events, std::vector<std::string>{ "lock s" });

	// The sessions go before the base they set timers on is freed.
	session_destroy(s, false, "test");
	session_destroy(idle, false, "test");
	session_free_pending();
	event_loop_set(nullptr);
	pane_watch_release();
	event_base_free(base);
}

} // namespace
