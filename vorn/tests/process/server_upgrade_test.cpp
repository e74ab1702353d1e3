// The whole server's state through the stream a server hands to its
// successor: what is read back into an empty model lists the same; streams
// of another version, cut short or without sessions are refused with the
// reason.
#include "process/server_upgrade.h"

#include "base/paths.h"
#include "base/state_codec.h"
#include "commands/cfg.h"
#include "commands/key_bindings.h"
#include "model/environ.h"
#include "model/layout.h"
#include "model/message_log.h"
#include "model/paste.h"
#include "model/server_access.h"
#include "process/services.h"

#include "../model_fixture.h"

namespace {

// A window of panes laid out as the server lays them.
window *
laid_window(uint32_t sx, uint32_t sy, int panes)
{
	window *w = model_add_window(sx, sy, panes);
	layout_single_pane(w, w->active);
	if (panes > 1)
		preset_apply(w, 4);
	return w;
}

struct server_state_fixture : object_model_fixture {
	void
	SetUp() override
	{
		process_tables_install();
		object_model_fixture::SetUp();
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
		model().access_list.clear();
		config_file_list.clear();
		object_model_fixture::TearDown();
	}

	// What the successor must see the same, one fact a line.
	static std::string
	dump()
	{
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
		out += "env " + (e != nullptr ? e->value : std::string("none")) + "\n";
		for (const auto &m : server_messages)
			out += "message " + m.text + "\n";
		binding_table *t = key_table_find("upgrade-test", false);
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
	std::string want = dump();

	std::string stream = server_state_write();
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
	global_environment = env_table_create().release();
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
		model_free_all();
	}
}

} // namespace
