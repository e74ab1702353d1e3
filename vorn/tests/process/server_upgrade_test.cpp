// The whole server's state through the stream a server hands to its
// successor: what is read back into an empty model lists the same; streams
// of another version, cut short or without sessions are refused with the
// reason.
#include "process/server_upgrade.h"

#include <set>

#include "base/paths.h"
#include "base/state_codec.h"
#include "commands/cfg.h"
#include "commands/key_bindings.h"
#include "model/environ.h"
#include "model/layout.h"
#include "model/message_log.h"
#include "model/paste.h"
#include "model/server_access.h"
#include "model/server_ops.h"
#include "process/services.h"

#include "../model_fixture.h"

namespace {

// A window of panes laid out as the server lays them.
window *
laid_window(uint32_t sx, uint32_t sy, int panes)
{
	// A single-pane layout is built first. For more than one pane, a preset is then applied over
	// it.
	window *w = model_add_window(sx, sy, panes);
	layout_single_pane(w, w->active);
	if (panes > 1)
		preset_apply(w, 4);
	return w;
}

// Frees the model as a process that hands it over leaves it: the pane
// descriptors and programs (none here) are the successor's. Its counters
// start again, as in a new process.
void
model_handed_over()
{
	for (const auto &[id, win] : model().windows) {
		for (const auto &wp : win->panes)
			wp->fd = wp->pid = -1;
	}
	model_free_all();
	// The three id counters are zeroed, so the tests can check that reading raises them above the
	// ids in the stream.
	model().next_session_id = model().window_id_counter = model().pane_id_counter = 0;
}

struct server_state_fixture : object_model_fixture {
	void
	SetUp() override
	{
		process_tables_install();
		object_model_fixture::SetUp();
		// The fixture owns this table after release(). TearDown destroys it and sets the pointer
		// back to null.
		global_environment = env_table_create().release();
	}
	void
	TearDown() override
	{
		// Only this test's table: others may be held by records other
		// tests left.
		key_table_remove("upgrade-test");
		buffers_free_all();
		env_table_destroy(global_environment);
		global_environment = nullptr;
		// The access list and the config list are globals, so they are emptied before the next
		// test runs.
		model().access_list.clear();
		config_file_list.clear();
		object_model_fixture::TearDown();
	}

	// What the successor must see the same, one fact a line.
	static std::string
	dump()
	{
		// Each line holds one fact. A window line reads, for example, " 3 @1 1 panes": index,
		// window id and pane count.
		std::string out = "socket " + socket_path + "\n";
		for (const auto &path : config_file_list)
			out += "config " + path + "\n";
		for (const auto &[uid, read_only] : model().access_list)
			out += "user " + std::to_string(uid) + (read_only ? " R" : " W") + "\n";
		for (const auto &[name, s] : model().sessions) {
			out += "session $" + std::to_string(s->id) + " " + name + "\n";
			for (const auto &[idx, wl] : s->windows)
				out += " " + std::to_string(idx) + " @" +
				    std::to_string(wl->win->id) + " " +
				    std::to_string(wl->win->panes.size()) + " panes\n";
		}
		env_entry *e = env_lookup(global_environment, "KEPT");
		// An absent variable is written as "none", so losing it on read-back changes the dump.
		out += "env " + (e != nullptr ? e->value : std::string("none")) + "\n";
		for (const auto &m : server_messages)
			out += "message " + m.text + "\n";
		binding_table *t = key_table_find("upgrade-test", false);
		// Writes 1 only when the table exists and still binds 'Z', and 0 otherwise.
		out += "binding " +
		    std::to_string(
		        t != nullptr && key_bindings_lookup(t, (keycode)'Z') != nullptr) +
		    "\n";
		return out;
	}
};

TEST_F(server_state_fixture, read_back_the_same)
{
	socket_path = "/tmp/vorn-test/default";
	config_file_list = { "/etc/vorn.conf", "~/.vorn.conf" };
	model().access_list[1000] = false;
	model().access_list[1001] = true;
	env_assign(global_environment, "KEPT", 0, "%s", "value");
	server_messages.clear();
	record_server_message("before the upgrade");
	key_bindings_add("upgrade-test", (keycode)'Z', nullptr, false, nullptr);
	session *s = model_add_session("work");
	model_link(s, laid_window(80, 24, 2), 0);
	model_link(s, laid_window(100, 30, 1), 3);
	// The expected dump is taken before writing, from the live state.
	std::string want = dump();

	std::string stream = server_state_write();
	// Each piece of state is wiped by hand, so anything the dump shows after the read can only
	// have come from the stream.
	for (const auto &[id, win] : model().windows) {
		for (const auto &wp : win->panes)
			wp->fd = wp->pid = -1;
	}
	model_free_all();
	model().next_session_id = model().window_id_counter = model().pane_id_counter = 0;
	socket_path.clear();
	model().access_list.clear();
	config_file_list.clear();
	server_messages.clear();
	env_table_destroy(global_environment);
	// A fresh, empty environment means KEPT can only return by being read back.
	global_environment = env_table_create().release();
	// The binding is removed, so "binding 1" can only return by being read back.
	key_bindings_remove("upgrade-test", (keycode)'Z');

	std::string cause;
	ASSERT_TRUE(server_state_read(stream, server_state_version, &cause)) << cause;
	EXPECT_EQ(dump(), want);
}

TEST_F(server_state_fixture, refused_streams)
{
	socket_path = "/tmp/vorn-test/default";
	state_writer w;
	state_writer_start(&w, server_state_version);
	// A stream that holds only the version header and no records.
	std::string empty = state_writer_finish(&w);
	session *s = model_add_session("work");
	model_link(s, laid_window(80, 24, 1), 0);
	std::string stream = server_state_write();
	model_free_all();

	struct {
		std::string data;
		uint32_t version;
		const char *cause;
	} cases[] = {
		{ stream, server_state_version + 1, "state format version 1, this server reads 2" },
		{ stream.substr(0, stream.size() / 2), server_state_version, "runs past its end" },
		{ "not a state", server_state_version, "not a vorn state stream" },
		{ empty, server_state_version, "state without the socket or the sessions" },
	};
	for (const auto &c : cases) {
		std::string cause;
		EXPECT_FALSE(server_state_read(c.data, c.version, &cause));
		EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
		// Whatever a refused read built is freed, so it does not carry into the next case.
		model_free_all();
	}
}

// Sessions, windows and panes with every id, one fact a line.
std::string
objects_dump()
{
	std::string out;
	for (const auto &[name, s] : model().sessions) {
		// Each session line gives its current window's index, so a read that changes the current
		// window shows up in the dump.
		out += "session $" + std::to_string(s->id) + " " + name + " current " +
		    std::to_string(s->current_winlink->idx) + "\n";
		for (const auto &[idx, wl] : s->windows)
			out +=
			    " " + std::to_string(idx) + " @" + std::to_string(wl->win->id) + "\n";
	}
	for (const auto &[id, w] : model().windows) {
		out += "window @" + std::to_string(id) + " panes";
		// Panes are listed in the window's own order, which the histories below rearrange.
		for (const auto &wp : w->panes)
			out += " %" + std::to_string(wp->id);
		out += " active %" + std::to_string(w->active->id);
		// The last pane is written only when one is set.
		if (w->last != nullptr)
			out += " last %" + std::to_string(w->last->id);
		out += " layout " + layout_to_text(w->layout_tree.get()) + "\n";
	}
	return out;
}

// Each window laid out again from its panes, as the commands leave it.
void
relay_windows()
{
	for (const auto &[id, w] : model().windows) {
		// Every window is laid out again the way laid_window builds its layout, so the layout text
		// compares equal after any of the histories.
		layout_single_pane(w.get(), w->active);
		if (w->panes.size() > 1)
			preset_apply(w.get(), 4);
	}
}

// A session of one window of n panes.
session *
session_of(const char *name, int panes)
{
	session *s = model_add_session(name);
	model_link(s, laid_window(80, 24, panes), 0);
	return s;
}

window_pane *
pane_at(window *w, size_t i)
{
	return w->panes[i].get();
}

// The histories that leave ids out of the order they were given in.
struct history_case {
	// The label shown by SCOPED_TRACE, and the function that builds that history into the model.
	const char *name;
	void (*make)();
};

const history_case history_cases[] = {
	{ "first pane killed, then a new window",
	    [] {
	            session *s = session_of("m", 2);
	            window *w = s->windows.begin()->second->win;
	            // The second pane is made active first, so the pane killed is not the active one.
	            // The new window that follows then takes ids above the one that is now gone.
	            window_set_active_pane(w, pane_at(w, 1), false);
	            kill_pane(pane_at(w, 0));
	            model_link(s, laid_window(80, 24, 1), 1);
	    } },
	{ "split before the first pane",
	    [] {
	            session *s = session_of("m", 1);
	            window *w = s->windows.begin()->second->win;
	            // spawn_flag_before places the new pane ahead of the first one, so the higher id
	            // comes first in the list.
	            window_add_pane(w, pane_at(w, 0), 100, spawn_flag_before);
	    } },
	{ "two splits and a swap",
	    [] {
	            session *s = session_of("m", 3);
	            window *w = s->windows.begin()->second->win;
	            // Only the list order changes. Each pane keeps its id, so the order reads 2, 1, 0.
	            std::swap(w->panes[0], w->panes[2]);
	    } },
	{ "pane broken out",
	    [] {
	            session *s = session_of("m", 2);
	            window *w = s->windows.begin()->second->win;
	            window_pane *wp = pane_at(w, 1);
	            // The pane leaves the layout and the window, and is attached to a new window
	            // linked at index 1. That window's id is above the pane's.
	            layout_remove_pane(wp);
	            std::unique_ptr<window_pane> moved = window_detach_pane(w, wp);
	            window *nw = window_create(80, 24, 0, 0);
	            nw->active = window_attach_pane(nw, nullptr, std::move(moved), false);
	            model_link(s, nw, 1);
	    } },
	{ "first window killed",
	    [] {
	            session *s = session_of("m", 1);
	            model_link(s, laid_window(80, 24, 1), 1);
	            model_link(s, laid_window(80, 24, 2), 2);
	            // Killing the first window leaves only the higher window ids in use.
	            kill_window(s->windows.begin()->second->win, false);
	    } },
	{ "windows moved and renumbered",
	    [] {
	            session *m = session_of("m", 1);
	            model_link(m, laid_window(80, 24, 1), 1);
	            model_link(m, laid_window(80, 24, 1), 2);
	            session *n = session_of("n", 1);
	            std::string cause;
	            // m's window at index 2 is linked into n at 7 and then unlinked from m. m's window
	            // at 0 is killed, and m's indexes are compacted.
	            ASSERT_EQ(
	                link_window(m, winlink_at(m->windows, 2), n, 7, false, false, &cause), 0)
	                << cause;
	            unlink_window(m, winlink_at(m->windows, 2));
	            kill_window(winlink_at(m->windows, 0)->win, false);
	            session_compact_indexes(m);
	    } },
	{ "window linked into two sessions",
	    [] {
	            session *m = session_of("m", 1);
	            session *n = session_of("n", 2);
	            // n's window is also linked into m at 4. Killing m's own window then leaves m
	            // holding only n's window.
	            model_link(m, n->windows.begin()->second->win, 4);
	            kill_window(m->windows.begin()->second->win, false);
	    } },
};

TEST_F(server_state_fixture, histories_read_back_under_their_ids)
{
	socket_path = "/tmp/vorn-test/default";
	for (const auto &c : history_cases) {
		SCOPED_TRACE(c.name);
		// The counters are reset before each case, so every history builds its ids from 0 again.
		model().next_session_id = model().window_id_counter = model().pane_id_counter = 0;
		c.make();
		relay_windows();
		std::string want = objects_dump();
		std::set<uint32_t> panes_before, windows_before;
		for (const auto &[id, wp] : model().pane_registry)
			panes_before.insert(id);
		for (const auto &[id, w] : model().windows)
			windows_before.insert(id);

		std::string stream = server_state_write();
		model_handed_over();
		std::string cause;
		ASSERT_TRUE(server_state_read(stream, server_state_version, &cause)) << cause;
		EXPECT_EQ(objects_dump(), want);
		// Every pane read is listed once, under its own id.
		size_t panes = 0;
		for (const auto &[id, w] : model().windows) {
			for (const auto &wp : w->panes) {
				EXPECT_EQ(pane_by_id(wp->id), wp.get());
				panes++;
			}
		}
		// Registry and windows must agree: there are no extra registered ids and no unregistered
		// panes.
		EXPECT_EQ(model().pane_registry.size(), panes);
		// New objects take ids above those read.
		window *w = laid_window(80, 24, 1);
		// *rbegin() is the largest id read, because std::set keeps its ids sorted.
		EXPECT_GT(w->id, *windows_before.rbegin());
		EXPECT_GT(w->panes[0]->id, *panes_before.rbegin());
		window_ref(w, "test");
		window_unref(w, "test");
		// The model is emptied before the next history is built.
		model_free_all();
	}
}

// Ids at the end of their range: the counters wrap past the ids in use and
// the one no record has, never giving an id twice.
TEST_F(server_state_fixture, ids_at_the_end_of_their_range)
{
	socket_path = "/tmp/vorn-test/default";
	session *s = session_of("m", 2);
	window *w = s->windows.begin()->second->win;
	// The old id is erased first, then the second pane is listed again under MODEL_ID_NONE - 1,
	// the largest id it may have.
	model().pane_registry.erase(pane_at(w, 1)->id);
	ASSERT_TRUE(pane_list(pane_at(w, 1), MODEL_ID_NONE - 1));
	std::string stream = server_state_write();
	model_handed_over();
	std::string cause;
	ASSERT_TRUE(server_state_read(stream, server_state_version, &cause)) << cause;
	ASSERT_NE(pane_by_id(MODEL_ID_NONE - 1), nullptr);
	ASSERT_NE(pane_by_id(0), nullptr);
	window *nw = laid_window(80, 24, 2);
	// After the read, the counter starts above MODEL_ID_NONE - 1. It skips MODEL_ID_NONE, wraps to
	// 0, skips it because the first pane holds it, and so gives 1 and then 2.
	EXPECT_EQ(pane_at(nw, 0)->id, 1u);
	EXPECT_EQ(pane_at(nw, 1)->id, 2u);
	EXPECT_EQ(pane_by_id(MODEL_ID_NONE), nullptr);
	window_ref(nw, "test");
	window_unref(nw, "test");
}

// Streams whose ids are out of range or given twice are refused.
TEST_F(server_state_fixture, ids_refused)
{
	socket_path = "/tmp/vorn-test/default";
	session *s = session_of("m", 2);
	window *w = s->windows.begin()->second->win;
	uint32_t second = pane_at(w, 1)->id;
	// Lists the second pane again under id and writes the stream with it.
	auto stream_with = [&](uint32_t id) {
		model().pane_registry.erase(pane_at(w, 1)->id);
		pane_at(w, 1)->id = id;
		model().pane_registry[id] = pane_at(w, 1);
		return server_state_write();
	};
	// twice reuses the first pane's id, and none uses MODEL_ID_NONE itself.
	std::string twice = stream_with(pane_at(w, 0)->id);
	std::string none = stream_with(MODEL_ID_NONE);
	// The second pane is put back under its own id before the model is handed over.
	model().pane_registry.erase(MODEL_ID_NONE);
	pane_at(w, 1)->id = second;
	model().pane_registry[second] = pane_at(w, 1);
	model_handed_over();
	for (const std::string &stream : { twice, none }) {
		std::string cause;
		EXPECT_FALSE(server_state_read(stream, server_state_version, &cause));
		EXPECT_NE(cause.find("pane without an id or with one in use"), std::string::npos)
		    << cause;
		// A refused stream leaves no pane registered.
		EXPECT_TRUE(model().pane_registry.empty());
		model_free_all();
	}
}

} // namespace
