// Target resolution against one small object model:
//
//   work (activity 300, attached to /dev/pts/3), current window 3
//     0 editor @0  %0 %1
//     1 build  @1  %2            (also linked in other at 4)
//     2 misc   @2  %3
//     3 logs   @3  %4 %5 / %6 %7 (2x2 grid; active %6, last %4)
//     5 "2"    @4  %8
//   workshop (activity 200), current window 1
//     1 tools  @5  %9
//     2 shell  @6  %10
//   other (activity 100), current window 0
//     0 top    @7  %11
//     4 build  @1  %2
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "model/session.h"
#include "model/window.h"
#include "object_fixture.h"
#include "model/server_ops.h"

namespace {

// Carries one resolution's inputs in and its result code and described state out through the
// callback's data pointer.
struct resolve_run {
	find_type type = FIND_PANE;
	int flags = 0;
	const char *target = nullptr;
	const mouse_report *mouse = nullptr;
	int rc = 0;
	std::string state;
};

// Formats a state as session:winlink-index.%pane-id/idx, with "-" for each null part, or "empty".
// A session-only target shows idx -1, as in "work:3.%6/-1".
std::string
describe(const find_state *fs)
{
	if (find_state_is_empty(fs))
		return "empty";
	std::string out = fs->s != nullptr ? fs->s->name : "-";
	out += ":" + (fs->wl != nullptr ? std::to_string(fs->wl->idx) : std::string("-"));
	out += "." + (fs->wp != nullptr ? "%" + std::to_string(fs->wp->id) : std::string("-"));
	out += "/" + std::to_string(fs->idx);
	return out;
}

exec_result
resolve_callback(queue_item *item, void *data)
{
	resolve_run *run = static_cast<resolve_run *>(data);
	// The mouse report is copied into the item's event before resolving, so "=" and {mouse} can
	// find it.
	if (run->mouse != nullptr)
		queue_item_event(item)->m = *run->mouse;
	find_state fs;
	// cmd_find_target needs the queue item, so resolution runs inside a callback item.
	run->rc = cmd_find_target(&fs, item, run->target, run->type, run->flags);
	run->state = describe(&fs);
	return EXEC_DONE;
}

struct find_world : object_fixture {
	session *work = nullptr, *workshop = nullptr, *other = nullptr;
	client *attached = nullptr, *inside = nullptr, *on_tty = nullptr;

	// Builds the model drawn in the header comment; pane and window ids follow creation order.
	void
	SetUp() override
	{
		object_fixture::SetUp();
		work = add_session("work", 300);
		add_window(work, 0, "editor", 2);
		window *build = add_window(work, 1, "build", 1);
		add_window(work, 2, "misc", 1);
		window *logs = add_window(work, 3, "logs", 4);
		add_window(work, 5, "2", 1);
		select(work, 3);
		// Activating panes[0] and then panes[2] leaves %6 active and %4 as the last pane.
		window_set_active_pane(logs, logs->panes[0].get(), false);
		window_set_active_pane(logs, logs->panes[2].get(), false);

		workshop = add_session("workshop", 200);
		add_window(workshop, 1, "tools", 1);
		add_window(workshop, 2, "shell", 1);

		other = add_session("other", 100);
		add_window(other, 0, "top", 1);
		// The build window is linked a second time, into other at index 4, so one window has two
		// winlinks.
		link(other, build, 4);

		// Pane %2 gets an open descriptor and a tty name equal to on_tty's.
		window_pane *p2 = build->panes[0].get();
		p2->fd = open("/dev/null", O_RDONLY);
		p2->tty = "/dev/pts/77";

		// attached sits on /dev/pts/3 in work; inside has no session but names %11 in its
		// environment; on_tty has no session but shares pane %2's tty.
		attached = add_client("/dev/pts/3", work, 50);
		attached->ttyname = "/dev/pts/3";
		inside = add_client("client-99", nullptr, 60);
		inside->environment.push_back("VORN_PANE=%11");
		on_tty = add_client("client-98", nullptr, 70);
		on_tty->ttyname = "/dev/pts/77";
	}

	// Any other name, such as "none", means no client.
	client *
	who(const std::string &name)
	{
		if (name == "attached")
			return attached;
		if (name == "inside")
			return inside;
		if (name == "tty")
			return on_tty;
		return nullptr;
	}

	// The resolved state, or the message reported (first letter lowered),
	// or "failed quietly".
	std::string
	resolve(client *c, find_type type, int flags, const char *target,
	    const mouse_report *mouse = nullptr)
	{
		output.clear();
		resolve_run run;
		run.type = type;
		run.flags = flags;
		run.target = target;
		run.mouse = mouse;
		cmdq_append(c, queue_item_for_callback("resolve", resolve_callback, &run));
		cmdq_next(c);
		// A success that also printed a message is reported, so stray output fails the case.
		if (run.rc == 0)
			return output.empty() ? run.state : "unexpected message " + output.back();
		if (output.empty())
			return "failed quietly";
		std::string message = output.back();
		// Strips the "status: " or "error: " prefix and lowers the first letter, so "status: Can't
		// find session: wor" and "error: can't find session: wor" compare the same.
		message = message.substr(message.find(": ") + 2);
		message[0] = (char)tolower((unsigned char)message[0]);
		return message;
	}
};

// expect is the text resolve returns for this client, type, flags and target.
struct find_case {
	const char *who;
	find_type type;
	int flags;
	const char *target;
	const char *expect;
};

// "wor" fails because it is a prefix of both work and workshop, while "oth" is unique. "=" asks
// for an exact name. Window offsets step through work's five windows (0,1,2,3,5) from current 3:
// "+2" wraps to 0 and "-4" lands on 5. For "+2147483647" the remainder after whole turns of 5 is
// 2, so it also lands on 0. With FIND_WINDOW_INDEX a free index resolves to just the index; ":+"
// gives 4, the next index after 3.
const find_case cases[] = {
	// Current state and sessions.
	{ "attached", FIND_PANE, 0, "", "work:3.%6/3" },
	{ "attached", FIND_SESSION, 0, "work", "work:3.%6/-1" },
	{ "attached", FIND_SESSION, 0, "wor", "can't find session: wor" },
	{ "attached", FIND_SESSION, 0, "=wor", "can't find session: wor" },
	{ "attached", FIND_SESSION, 0, "=work", "work:3.%6/-1" },
	{ "attached", FIND_SESSION, 0, "w*p", "workshop:1.%9/-1" },
	{ "attached", FIND_SESSION, 0, "oth", "other:0.%11/-1" },
	{ "attached", FIND_SESSION, 0, "$1", "workshop:1.%9/-1" },
	{ "attached", FIND_SESSION, 0, "$9", "can't find session: $9" },
	{ "attached", FIND_SESSION, 0, "/dev/pts/3", "work:3.%6/-1" },
	{ "attached", FIND_SESSION, 0, "nosuch", "can't find session: nosuch" },
	{ "attached", FIND_SESSION, FIND_QUIET, "nosuch", "failed quietly" },
	{ "attached", FIND_SESSION, FIND_CANFAIL, "nosuch", "empty" },

	// Windows.
	{ "attached", FIND_WINDOW, 0, "work:", "work:3.%6/-1" },
	{ "attached", FIND_WINDOW, 0, ":2", "work:2.%3/2" },
	{ "attached", FIND_WINDOW, 0, "2", "work:2.%3/2" },
	{ "attached", FIND_WINDOW, 0, "@1", "work:1.%2/1" },
	{ "attached", FIND_WINDOW, 0, "@99", "can't find window: @99" },
	{ "attached", FIND_WINDOW, 0, "+", "work:5.%8/5" },
	{ "attached", FIND_WINDOW, 0, "{next}", "work:5.%8/5" },
	{ "attached", FIND_WINDOW, 0, "-", "work:2.%3/2" },
	{ "attached", FIND_WINDOW, 0, "+2", "work:0.%0/0" },
	{ "attached", FIND_WINDOW, 0, "-4", "work:5.%8/5" },
	{ "attached", FIND_WINDOW, 0, "+2147483647", "work:0.%0/0" }, // whole turns skipped
	{ "attached", FIND_WINDOW, 0, "+x", "work:3.%6/3" }, // counts as 0
	{ "attached", FIND_WINDOW, 0, "{end}", "work:5.%8/5" },
	{ "attached", FIND_WINDOW, 0, "^", "work:0.%0/0" },
	{ "attached", FIND_WINDOW, 0, "!", "work:0.%0/0" },
	{ "attached", FIND_WINDOW, 0, "{last}", "work:0.%0/0" },
	{ "attached", FIND_WINDOW, 0, "=!", "can't find window: !" },
	{ "attached", FIND_WINDOW, 0, "edi", "work:0.%0/0" },
	{ "attached", FIND_WINDOW, 0, "e*r", "work:0.%0/0" },
	{ "attached", FIND_WINDOW, 0, "=edi", "can't find window: edi" },
	{ "attached", FIND_WINDOW, 0, "=logs", "work:3.%6/3" },
	{ "attached", FIND_WINDOW, 0, "workshop:sh", "workshop:2.%10/2" },
	{ "attached", FIND_WINDOW, 0, "other", "other:0.%11/0" },
	{ "attached", FIND_WINDOW, 0, ":other", "can't find window: other" },
	{ "attached", FIND_WINDOW, 0, "nosuch", "can't find window: nosuch" },
	{ "attached", FIND_WINDOW, 0, "nosuch:1", "can't find session: nosuch" },
	{ "attached", FIND_WINDOW, FIND_WINDOW_INDEX, ":9", "work:-.-/9" },
	{ "attached", FIND_WINDOW, FIND_WINDOW_INDEX, ":+", "work:-.-/4" },
	{ "attached", FIND_WINDOW, FIND_WINDOW_INDEX, ":1", "work:1.%2/1" },
	{ "attached", FIND_WINDOW, FIND_WINDOW_INDEX, "", "work:3.%6/-1" },
	{ "attached", FIND_WINDOW, FIND_WINDOW_INDEX, ":1.2", "can't specify pane here" },

	// Panes.
	{ "attached", FIND_PANE, 0, ":0.1", "work:0.%1/0" },
	{ "attached", FIND_PANE, 0, ".1", "work:3.%5/3" },
	{ "attached", FIND_PANE, 0, "%8", "work:5.%8/5" },
	{ "attached", FIND_PANE, 0, "%99", "can't find pane: %99" },
	{ "attached", FIND_PANE, 0, "other:.%2", "other:4.%2/4" },
	{ "attached", FIND_PANE, 0, "other:%2", "can't find window: %2" },
	{ "attached", FIND_PANE, 0, "workshop:.0", "workshop:1.%9/1" },
	{ "attached", FIND_PANE, 0, "workshop:.1", "can't find pane: 1" },
	{ "attached", FIND_PANE, 0, "bottom-right", "work:3.%7/3" },
	{ "attached", FIND_PANE, 0, "{top-right}", "work:3.%5/3" },
	{ "attached", FIND_PANE, 0, "TOP-left", "work:3.%4/3" },
	{ "attached", FIND_PANE, 0, "{up-of}", "work:3.%4/3" },
	{ "attached", FIND_PANE, 0, "{right-of}", "work:3.%7/3" },
	{ "attached", FIND_PANE, 0, ":0.{up-of}", "can't find pane: {up-of}" }, // not in window 0
	{ "attached", FIND_PANE, 0, "{next}", "work:3.%7/3" },
	{ "attached", FIND_PANE, 0, "{previous}", "work:3.%5/3" },
	{ "attached", FIND_PANE, 0, "+3", "work:3.%5/3" },
	{ "attached", FIND_PANE, 0, "!", "work:3.%4/3" },
	{ "attached", FIND_PANE, 0, "editor", "work:0.%0/0" },
	{ "attached", FIND_PANE, 0, ".editor", "can't find pane: editor" },
	{ "attached", FIND_PANE, 0, "nosuch", "can't find pane: nosuch" },
	{ "attached", FIND_PANE, 0, "{marked}", "no marked target" },
	{ "attached", FIND_PANE, 0, "~", "no marked target" },
	{ "attached", FIND_PANE, 0, "=", "no mouse target" },
	{ "attached", FIND_PANE, 0, "{mouse}", "no mouse target" },

	// What is current without an attached client.
	{ "none", FIND_PANE, 0, "", "work:3.%6/-1" },
	{ "none", FIND_PANE, FIND_PREFER_UNATTACHED, "", "workshop:1.%9/-1" },
	{ "inside", FIND_PANE, 0, "", "other:0.%11/-1" },
	{ "tty", FIND_PANE, 0, "", "work:3.%6/-1" },
	{ "tty", FIND_PANE, FIND_PREFER_UNATTACHED, "", "other:0.%11/-1" },
	{ "tty", FIND_WINDOW, 0, ":+", "work:5.%8/5" },
};

// The failure line names client, type, target and flags so a table row can be found.
TEST_F(find_world, target_table)
{
	for (const find_case &c : cases) {
		EXPECT_EQ(resolve(who(c.who), c.type, c.flags, c.target), c.expect)
		    << c.who << " " << find_type_text(c.type) << " '" << c.target << "' "
		    << find_flags_text(c.flags);
	}
}

// An attached client gets the message on its status line with a capital first letter; a client
// without a session gets an error line and exit value 1.
TEST_F(find_world, errors_go_to_the_status_line_of_an_attached_client)
{
	resolve(attached, FIND_SESSION, 0, "wor");
	ASSERT_EQ(output.size(), 1u);
	EXPECT_EQ(output[0], "status: Can't find session: wor");
	resolve(inside, FIND_SESSION, 0, "wor");
	ASSERT_EQ(output.size(), 1u);
	EXPECT_EQ(output[0], "error: can't find session: wor");
	EXPECT_EQ(inside->exit_value, 1);
}

TEST_F(find_world, marked_pane)
{
	// The mark is on the build window's pane as reached through other's winlink 4.
	winlink *wl = winlink_at(other->windows, 4);
	mark_set(other, wl, wl->win->panes[0].get());
	EXPECT_EQ(resolve(attached, FIND_PANE, 0, "{marked}"), "other:4.%2/4");
	EXPECT_EQ(resolve(attached, FIND_PANE, 0, "~"), "other:4.%2/4");
	// Only with DEFAULT_MARKED does the mark become current.
	EXPECT_EQ(resolve(attached, FIND_PANE, 0, ""), "work:3.%6/3");
	EXPECT_EQ(resolve(attached, FIND_PANE, FIND_DEFAULT_MARKED, ""), "other:4.%2/4");
	// With DEFAULT_MARKED, "+" is taken from the marked window in other, which holds only the one
	// winlink, so it stays at 4.
	EXPECT_EQ(resolve(attached, FIND_PANE, FIND_DEFAULT_MARKED, "+"), "other:4.%2/4");
}

TEST_F(find_world, mouse_targets)
{
	// s holds the session id and wp the pane id; 7 is pane %7 in logs.
	mouse_report m;
	m.valid = 1;
	m.s = (int)work->id;
	m.w = 3;
	m.wp = 7;
	EXPECT_EQ(resolve(attached, FIND_PANE, 0, "=", &m), "work:3.%7/3");
	EXPECT_EQ(resolve(attached, FIND_WINDOW, 0, "{mouse}", &m), "work:3.%6/3");
	// Pane %2 is not in that window, so the window's active pane %6 is used.
	m.wp = 2; // not in that window: the window's active pane
	EXPECT_EQ(resolve(attached, FIND_PANE, 0, "=", &m), "work:3.%6/3");
	m.w = -1; // only a session: its current window
	// With no window given, the session's current window and its active pane are used.
	EXPECT_EQ(resolve(attached, FIND_PANE, 0, "=", &m), "work:3.%6/3");
	m.valid = 0;
	EXPECT_EQ(resolve(attached, FIND_PANE, 0, "=", &m), "no mouse target");
}

TEST_F(find_world, invalid_batch_state_is_not_current)
{
	// A batch whose current state names a destroyed session falls back to
	// the client.
	find_state stale;
	// The state is captured while workshop still exists.
	ASSERT_EQ(cmd_find_from_session(&stale, workshop, 0), 0);
	queue_state_ptr state = queue_state_create(&stale, nullptr, 0);
	EXPECT_TRUE(find_state_is_valid(&state->current));
	session_destroy(workshop, false, "test");
	// Destroying the session makes the captured state invalid.
	EXPECT_FALSE(find_state_is_valid(&state->current));
	// Dropping the queue state, and the lookup after it, show the destroyed session is gone.
	state.reset();
	EXPECT_EQ(resolve(attached, FIND_SESSION, 0, "workshop"), "can't find session: workshop");
}

struct client_case {
	const char *name;
	const char *expect;
};

exec_result
find_client_callback(queue_item *item, void *data)
{
	// first is the name to look up; second receives the client found, or null.
	auto *io = static_cast<std::pair<const char *, client *> *>(data);
	io->second = cmd_find_client(item, io->first, false);
	return EXEC_DONE;
}

TEST_F(find_world, clients_by_name)
{
	client *second = add_client("/dev/pts/4", workshop, 10);
	second->ttyname = "/dev/pts/4";
	// A name without the /dev/ prefix matches, and so does one with a trailing colon. client-99
	// has no session, so looking it up by name fails. A null name asks for the current client,
	// which from inside is attached.
	const client_case names[] = {
		{ "/dev/pts/3", "/dev/pts/3" }, { "pts/3", "/dev/pts/3" },
		{ "pts/3:", "/dev/pts/3" }, { "pts/4", "/dev/pts/4" },
		{ "client-99", "error: can't find client: client-99" }, // not attached
		{ "nosuch:", "error: can't find client: nosuch" },
		{ nullptr, "client-99 -> /dev/pts/3" }, // current: best client
	};
	for (const client_case &c : names) {
		output.clear();
		std::pair<const char *, client *> io{ c.name, nullptr };
		cmdq_append(inside, queue_item_for_callback("client", find_client_callback, &io));
		cmdq_next(inside);
		std::string got = io.second != nullptr ? io.second->name
		    : output.empty()                   ? "none"
		                                       : output.back();
		if (c.name == nullptr)
			got = "client-99 -> " + got;
		EXPECT_EQ(got, c.expect) << (c.name != nullptr ? c.name : "(current)");
	}
	// The best client of a session is its most recently active one.
	second->session = work;
	EXPECT_EQ(cmd_find_best_client(work), attached);
	second->activity_at = { 500, 0 };
	EXPECT_EQ(cmd_find_best_client(work), second);
}

TEST_F(find_world, states_from_objects)
{
	find_state fs;
	// Window @1, the build window, linked in work at 1 and in other at 4.
	window *build = model().windows.at(1).get();
	// The current winlink of the best session holding the window.
	ASSERT_EQ(cmd_find_from_window(&fs, build, 0), 0);
	EXPECT_EQ(describe(&fs), "work:1.%2/1");
	// Lowering work's activity to 50, below other's 100, makes other the best session holding the
	// window.
	work->activity_at = { 50, 0 };
	ASSERT_EQ(cmd_find_from_pane(&fs, build->panes[0].get(), 0), 0);
	EXPECT_EQ(describe(&fs), "other:4.%2/4");
	// workshop does not hold build, so the call fails and leaves the state empty.
	ASSERT_EQ(cmd_find_from_session_window(&fs, workshop, build, 0), -1);
	EXPECT_TRUE(find_state_is_empty(&fs));
	// Flags print in a fixed order, not the order they were combined, and zero prints as NONE.
	EXPECT_EQ(find_flags_text(FIND_QUIET | FIND_CANFAIL | FIND_EXACT_WINDOW),
	    "QUIET,EXACT_WINDOW,CANFAIL");
	EXPECT_EQ(find_flags_text(0), "NONE");
}

TEST_F(find_world, client_with_its_own_active_pane)
{
	window *logs = work->current_winlink->win;
	window_pane *chosen = logs->panes[1].get();
	find_state fs;
	// The client's chosen pane counts only once client_flag_active_pane is set.
	client_choose_pane(attached, chosen);
	// Only with the flag does the client's choice count.
	ASSERT_EQ(cmd_find_from_client(&fs, attached, 0), 0);
	EXPECT_EQ(fs.wp, logs->active);
	attached->flags |= client_flag_active_pane;
	ASSERT_EQ(cmd_find_from_client(&fs, attached, 0), 0);
	EXPECT_EQ(fs.wp, chosen);
	// A null target resolves like an empty one, to the current state, here the client's chosen
	// pane.
	EXPECT_EQ(resolve(attached, FIND_PANE, 0, nullptr),
	    "work:3.%" + std::to_string(chosen->id) + "/3");
	// Once the pane is forgotten, the window's active pane is used again.
	client_forget_pane(chosen);
	ASSERT_EQ(cmd_find_from_client(&fs, attached, 0), 0);
	EXPECT_EQ(fs.wp, logs->active);
}

} // namespace
