// Option sets, environments and paste buffers through the state stream:
// what is read back lists the same as what was written.
#include "model/model_state.h"

#include <string>
#include <vector>

#include "base/state_codec.h"
#include "model/environ.h"
#include "model/layout.h"
#include "model/message_log.h"
#include "model/paste.h"
#include "../model_fixture.h"
#include "emulation/grid.h"

// The one version number both the writer stamps and the reader is started with, so every stream
// these tests build passes the reader's version check.
constexpr uint32_t TEST_VERSION = 1;

// The paste buffer store is global and the tests below add to it, so teardown empties it before
// the base fixture tears down the rest.
struct model_state_fixture : object_model_fixture {
	void
	TearDown() override
	{
		buffers_free_all();
		object_model_fixture::TearDown();
	}
};

// Every entry set at this level with every array item, one per line.
static std::string
options_dump(options *oo)
{
	std::string out;
	for (options_entry *o = options_iter_first(oo); o != nullptr; o = options_iter_next(o)) {
		std::string name = options_entry_name(o);
		// An array entry prints a header line of its own even with no items, so an array set at a
		// level with nothing in it still differs from an unset one; "pane-colours" in the first
		// test depends on this.
		if (options_entry_is_array(o)) {
			out += name + "[]\n";
			for (auto *a = options_list_first(o); a != nullptr;
			     a = options_list_next(a)) {
				out += name + "[" + std::to_string(options_list_item_index(a)) +
				    "] " + options_list_item_value(o, a) + "\n";
			}
		} else
			out += name + " " + options_value_text(o, -1, false) + "\n";
	}
	return out;
}

static std::string
env_dump(env_table *env)
{
	std::string out;
	for (env_entry *e = env_first(env); e != nullptr; e = env_next(env, e)) {
		// A removed entry has no value, so set, removed and hidden variables all print
		// differently: "PLAIN=value with = sign", "GONE removed", "SECRET=x hidden".
		out += e->name + (e->has_value ? "=" + e->value : " removed") +
		    (e->flags & ENV_HIDDEN ? " hidden" : "") + "\n";
	}
	return out;
}

static std::string
buffers_dump()
{
	std::string out;
	for (buffer_entry *pb = buffers_walk(nullptr); pb != nullptr; pb = buffers_walk(pb)) {
		size_t size;
		// The data is taken with its length, not as a C string, so a buffer holding a NUL byte,
		// such as the automatic one below, dumps in full instead of stopping at the NUL.
		const char *data = buffer_entry_data(pb, &size);
		out += std::string(buffer_entry_name(pb)) + " " + std::string(data, size) + " " +
		    std::to_string(buffer_entry_created(pb)) +
		    (buffer_entry_automatic(pb) ? " automatic" : "") + "\n";
	}
	return out;
}

// Each section of the stream is written under one of these tags, and the read loop dispatches on
// them; the values run 1 to 5.
enum test_tag : uint32_t {
	TAG_SERVER = 1,
	TAG_SESSION,
	TAG_OWN,
	TAG_ENV,
	TAG_BUFFERS
};

TEST_F(model_state_fixture, options_environment_and_buffers)
{
	struct set_case {
		options *oo;
		const char *name;
		const char *value;
	};
	options *own = options_create(global_session_options);
	// The cases cover a number, a flag, a key, a style with a hex colour, a user option whose name
	// and value hold spaces, a semicolon and quotes, and formats; the values land at three levels:
	// server, session globals and a set of its own.
	const set_case sets[] = {
		{ global_server_options, "escape-time", "123" },
		{ global_server_options, "set-clipboard", "off" },
		{ global_session_options, "prefix", "C-a" },
		{ global_session_options, "status-style", "fg=red,bg=#102030" },
		{ global_session_options, "status", "3" },
		{ global_session_options, "@user option", "with spaces; and \"quotes\"" },
		{ own, "base-index", "1" },
		{ own, "mouse", "on" },
		{ own, "display-time", "4000" },
		{ own, "status-left", "#{session_name} #[fg=blue]x" },
	};
	for (const auto &c : sets) {
		std::string cause;
		// The first option that fails to assign stops the test and shows its cause.
		ASSERT_TRUE(options_assign_text(
		    c.oo, options_definition_find(c.name), c.name, c.value, false, &cause))
		    << c.name << ": " << cause;
	}
	// Hooks hold command lists, which the commands layer parses: their round
	// trip is tests/commands/cmd_option_lists_test.cpp.
	std::string cause;
	options_entry *fmt = options_lookup_local(global_session_options, "status-format");
	// Item 5 goes into status-format without touching the other items, so the read must restore
	// items by index.
	ASSERT_TRUE(options_list_put(fmt, 5, "#[align=right]five", false, &cause)) << cause;
	// An array set at a level with no items.
	options_insert_blank(own, options_definition_find("pane-colours"));

	env_table *env = env_table_create().release();
	// The value itself holds an "=", which env_dump also uses as its separator.
	env_assign(env, "PLAIN", 0, "%s", "value with = sign");
	env_assign(env, "SECRET", ENV_HIDDEN, "%s", "x");
	env_mark_removed(env, "GONE");

	buffers_restore("older", "first data", 1000, false);
	// The length 10 is given explicitly; without it the std::string would stop at the embedded NUL
	// and hold only "auto".
	buffers_add_automatic(nullptr, std::string("auto\0matic", 10));
	ASSERT_TRUE(buffers_store("named data", "mine", &cause));

	state_writer w;
	state_writer_start(&w, TEST_VERSION);
	options_state_write(&w, TAG_SERVER, global_server_options);
	options_state_write(&w, TAG_SESSION, global_session_options);
	options_state_write(&w, TAG_OWN, own);
	env_state_write(&w, TAG_ENV, env);
	buffers_state_write(&w, TAG_BUFFERS);
	// Finishing the writer yields the whole stream, which is all the read below gets to work from.
	std::string stream = state_writer_finish(&w);

	// The expected dumps and the next buffer index are taken from the live state before it is torn
	// down, so the comparison is against what existed when the stream was written.
	std::string want_server = options_dump(global_server_options);
	std::string want_session = options_dump(global_session_options);
	std::string want_own = options_dump(own);
	std::string want_env = env_dump(env);
	std::string want_buffers = buffers_dump();
	unsigned next_index = buffers_next_index();

	// Fresh sets and stores to read into.
	options_destroy(own);
	env_table_destroy(env);
	buffers_free_all();
	options_free_globals();
	options_create_globals();
	own = options_create(global_session_options);
	env = env_table_create().release();
	// Guards the test: if fresh globals already matched, the comparisons after the read would pass
	// without the read doing anything.
	EXPECT_NE(options_dump(global_server_options), want_server);

	std::string error;
	state_reader r;
	ASSERT_TRUE(state_reader_start(&r, stream, TEST_VERSION, &error)) << error;
	state_field f;
	// Top-level fields are read until none remain; a tag the switch does not name is left alone.
	while (state_read_next(&r, &f)) {
		switch (f.tag) {
		case TAG_SERVER:
			options_state_read(&r, f, global_server_options);
			break;
		case TAG_SESSION:
			options_state_read(&r, f, global_session_options);
			break;
		case TAG_OWN:
			options_state_read(&r, f, own);
			break;
		case TAG_ENV:
			env_state_read(&r, f, env);
			break;
		case TAG_BUFFERS:
			buffers_state_read(&r, f);
			break;
		}
	}
	// The reader's state is checked once after the loop, so a failure inside any section fails the
	// test here.
	ASSERT_TRUE(state_reader_ok(&r)) << error;
	EXPECT_EQ(options_dump(global_server_options), want_server);
	EXPECT_EQ(options_dump(global_session_options), want_session);
	EXPECT_EQ(options_dump(own), want_own);
	EXPECT_EQ(env_dump(env), want_env);
	EXPECT_EQ(buffers_dump(), want_buffers);
	EXPECT_EQ(buffers_next_index(), next_index);
	options_destroy(own);
	env_table_destroy(env);
}

TEST_F(model_state_fixture, unknown_and_changed_options_skipped)
{
	// A stream from a build with an option this one lacks, and one whose
	// kind differs, still reads; the rest of the set is applied.
	state_writer w;
	state_writer_start(&w, TEST_VERSION);
	// The stream is built by hand in the shape the options reader takes: one field per entry,
	// tagged 1, with the name at 1 and the value at 2 as text or at 3 as a number.
	state_write_open(&w, TAG_SERVER);
	struct written {
		const char *name;
		bool text;
		const char *value;
	};
	// An option this build lacks, a known number option sent as text that does not parse, and a
	// good number; only the last should apply.
	const written entries[] = {
		{ "no-such-option", true, "x" },
		{ "escape-time", true, "not a number now" },
		{ "buffer-limit", false, "7" },
	};
	for (const auto &e : entries) {
		state_write_open(&w, 1);
		state_write_bytes(&w, 1, e.name);
		if (e.text)
			state_write_bytes(&w, 2, e.value);
		else
			state_write_int(&w, 3, std::stoll(e.value));
		state_write_close(&w);
	}
	state_write_close(&w);
	std::string stream = state_writer_finish(&w);
	// The value before the read, to show the unparsable text left it unchanged.
	long long escape = options_number(global_server_options, "escape-time");

	std::string error;
	state_reader r;
	ASSERT_TRUE(state_reader_start(&r, stream, TEST_VERSION, &error));
	state_field f;
	ASSERT_TRUE(state_read_next(&r, &f));
	// The read succeeds as a whole even though two of its three entries are dropped.
	EXPECT_TRUE(options_state_read(&r, f, global_server_options)) << error;
	EXPECT_EQ(options_number(global_server_options, "buffer-limit"), 7);
	EXPECT_EQ(options_number(global_server_options, "escape-time"), escape);
	EXPECT_EQ(options_lookup(global_server_options, "no-such-option"), nullptr);
}

// Every session, window and pane, one per line, with what a user lists of
// them: names, indexes, ids, layouts, zoom, active and last panes, pane
// commands and directories, the screens' text and their own options.
static std::string
objects_dump()
{
	std::string out;
	for (const auto &[name, s] : model().sessions) {
		out += "session " + name + " $" + std::to_string(s->id) + " cwd=" + s->cwd +
		    " created=" + std::to_string(s->created_at.tv_sec) +
		    " group=" + (s->group != nullptr ? s->group->name : "") +
		    " current=" + std::to_string(s->current_winlink->idx) + " recent=";
		// The recent winlinks are listed in order with a trailing comma, so both their order and
		// their count are compared.
		for (winlink *wl : s->recent_winlinks)
			out += std::to_string(wl->idx) + ",";
		out += " links=";
		for (const auto &[idx, wl] : s->windows)
			out += std::to_string(idx) + ":@" + std::to_string(wl->win->id) + ",";
		out += "\n" + options_dump(s->oo) + env_dump(s->environment);
	}
	for (const auto &[id, w] : model().windows) {
		// A window with no last pane prints "-", so a missing last pane is told apart from any
		// pane id.
		out += "window @" + std::to_string(id) + " " + w->name + " " +
		    std::to_string(w->sx) + "x" + std::to_string(w->sy) + " " +
		    layout_to_text(w->layout_tree.get()) +
		    " zoomed=" + std::to_string((w->flags & window_state_zoomed) != 0) +
		    " active=%" + std::to_string(w->active->id) +
		    " last=" + (w->last != nullptr ? std::to_string(w->last->id) : "-") + "\n" +
		    options_dump(w->oo);
		for (const auto &wp : w->panes) {
			out += "pane %" + std::to_string(wp->id) + " " + std::to_string(wp->sx) +
			    "x" + std::to_string(wp->sy) + "@" + std::to_string(wp->x_offset) +
			    "," + std::to_string(wp->y_offset) + " cwd=" + wp->cwd +
			    " shell=" + wp->shell + " pid=" + std::to_string(wp->pid) +
			    " fd=" + std::to_string(wp->fd) +
			    " resizes=" + std::to_string(wp->pending_resizes.size()) + " argv=";
			for (const auto &word : wp->argv)
				out += word + "|";
			out += "\n" + options_dump(wp->oo);
			const grid *gd = wp->base.gd.get();
			// Every line the grid holds is dumped, not just the visible ones; the test panes are
			// fed more lines than their height, so history lines are compared too.
			for (unsigned y = 0; y < gd->lines.size(); y++)
				out += grid_cells_text(
				           gd, 0, y, gd->width, nullptr, false, false, true) +
				    "\n";
		}
	}
	return out;
}

TEST_F(model_state_fixture, sessions_windows_and_panes)
{
	// Three windows: four tiled panes, two panes zoomed, one pane; the
	// second is linked into both sessions of a group.
	std::string cause;
	// Each pane gets a directory and a made-up pid and fd derived from its id (pane 3 gets pid
	// 1003, fd 103); the second pane gets an argv with a word holding a space, and each screen
	// ends in text with a colour attribute.
	auto make_window = [](const char *name, unsigned panes, uint32_t sx, uint32_t sy) {
		window *w = window_create(sx, sy, 0, 0);
		for (unsigned i = 0; i < panes; i++) {
			window_pane *wp = window_add_pane(w, nullptr, 50, 0);
			wp->cwd = "/tmp/dir " + std::to_string(wp->id);
			wp->shell = "/bin/sh";
			if (i == 1)
				wp->argv = { "top", "-d", "1 2" };
			wp->pid = 1000 + (int)wp->id;
			wp->fd = 100 + (int)wp->id;
			std::string text;
			for (unsigned j = 0; j < sy + 5; j++)
				text += "pane " + std::to_string(wp->id) + " line " +
				    std::to_string(j) + "\r\n";
			text += "\033[1;31mred\033[m";
			pane_parse_fed(wp, text.data(), text.size());
		}
		w->active = w->panes.front().get();
		layout_single_pane(w, w->active);
		if (panes > 1)
			preset_apply(w, 4);
		window_rename(w, name);
		return w;
	};
	window *tiled = make_window("tiled", 4, 80, 24);
	window *shared = make_window("shared", 2, 80, 24);
	window *single = make_window("single", 1, 100, 30);
	// The third pane is made active so the restored active pane cannot just fall back to the
	// first.
	window_set_active_pane(tiled, tiled->panes[2].get(), false);
	window_zoom_on(shared->panes[1].get());
	options_put_number(tiled->oo, "pane-base-index", 1);
	options_put_text(tiled->panes[3]->oo, "@pane note", false, "%s", "fourth");

	session *work = session_create(nullptr, "work", "/home/w", env_table_create().release(),
	    options_create(global_session_options), nullptr);
	env_assign(work->environment, "DISPLAY", 0, "%s", ":1");
	options_put_number(work->oo, "base-index", 1);
	// Windows are linked at 1, 4 and 7, each made current in turn, then 4 is selected, so the
	// current and recent winlinks are both set up for the read to restore.
	session_make_current(work, session_link_window(work, tiled, 1, &cause));
	session_make_current(work, session_link_window(work, shared, 4, &cause));
	session_make_current(work, session_link_window(work, single, 7, &cause));
	session_select_index(work, 4);
	session *other = session_create(nullptr, "other", "/", env_table_create().release(),
	    options_create(global_session_options), nullptr);
	// Both sessions join the same group, and the group's links are then copied into "other".
	group_join(group_obtain("team"), work);
	group_join(group_obtain("team"), other);
	group_copy_into(other);

	std::string want = objects_dump();
	// Guards the test: without a zoomed window the zoom flag's round trip would go unchecked.
	ASSERT_NE(want.find("zoomed=1"), std::string::npos) << want;
	state_writer w;
	state_writer_start(&w, TEST_VERSION);
	model_objects_state_write(&w, 1);
	std::string stream = state_writer_finish(&w);
	// The id counters are taken after writing so the read can be checked to set them back, not to
	// recount them from the objects it creates.
	uint32_t counters[] = { model().next_session_id, model().window_id_counter,
		model().pane_id_counter };

	// The processes are not this test's: the panes forget them first.
	for (const auto &[id, win] : model().windows) {
		for (const auto &wp : win->panes)
			wp->fd = wp->pid = -1;
	}
	model_free_all();
	// Groups and counters are cleared too, so anything that matches afterwards came from the
	// stream.
	model().group_registry.clear();
	model().next_session_id = model().window_id_counter = model().pane_id_counter = 0;

	std::string error;
	state_reader r;
	ASSERT_TRUE(state_reader_start(&r, stream, TEST_VERSION, &error)) << error;
	state_field f;
	ASSERT_TRUE(state_read_next(&r, &f));
	ASSERT_TRUE(model_objects_state_read(&r, f)) << error;
	EXPECT_EQ(objects_dump(), want);
	EXPECT_EQ(model().next_session_id, counters[0]);
	EXPECT_EQ(model().window_id_counter, counters[1]);
	EXPECT_EQ(model().pane_id_counter, counters[2]);
	// The read restored the made-up pids and fds as well, so they are cleared again before the
	// fixture frees the model.
	for (const auto &[id, win] : model().windows) {
		for (const auto &wp : win->panes)
			wp->fd = wp->pid = -1;
	}
}

TEST_F(model_state_fixture, message_log)
{
	// The log starts empty so it holds exactly the two messages recorded here; the second carries
	// a tab.
	server_messages.clear();
	record_server_message("first %s", "message");
	record_server_message("second, with\ttab");
	std::vector<std::string> want;
	for (const auto &m : server_messages) {
		want.push_back(std::to_string(m.number) + " " + std::to_string(m.when.tv_sec) +
		    "." + std::to_string(m.when.tv_nsec) + " " + m.text);
	}
	// The next message number, which the read is expected to set back.
	uint32_t next = next_message_number;
	state_writer w;
	state_writer_start(&w, TEST_VERSION);
	message_log_state_write(&w, 1);
	std::string stream = state_writer_finish(&w);

	server_messages.clear();
	// A message made after the write, in the log that is read into; the exact match below requires
	// the read to replace the log rather than add to it.
	record_server_message("only in the new server");
	std::string error;
	state_reader r;
	ASSERT_TRUE(state_reader_start(&r, stream, TEST_VERSION, &error));
	state_field f;
	ASSERT_TRUE(state_read_next(&r, &f));
	ASSERT_TRUE(message_log_state_read(&r, f)) << error;
	std::vector<std::string> got;
	for (const auto &m : server_messages) {
		got.push_back(std::to_string(m.number) + " " + std::to_string(m.when.tv_sec) + "." +
		    std::to_string(m.when.tv_nsec) + " " + m.text);
	}
	EXPECT_EQ(got, want);
	EXPECT_EQ(next_message_number, next);
	// The log is global, so it is emptied to keep these messages out of later tests.
	server_messages.clear();
}
