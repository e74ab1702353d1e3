// The object model as the tests above the emulator build it: global option
// sets and ids counted from zero (fixtures of higher layers install those
// layers' operation tables themselves); on tear-down every client, session (with its deferred frees) and
// window a test left is freed, and no pane or session group may remain.
// Fixtures derive from it and add their own records around these steps.
#pragma once

#include <gtest/gtest.h>

#include "model/client.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"

// Frees every client, session and window the model holds.
inline void
model_free_all()
{
	model().clients.clear();
	while (!model().sessions.empty())
		session_destroy(model().sessions.begin()->second.get(), false, "test");
	session_free_pending();
	// Windows left unlinked by a test.
	while (!model().windows.empty()) {
		window *w = model().windows.begin()->second.get();
		window_ref(w, "test");
		window_unref(w, "test");
	}
}

// A session with its own environment and option set, working in cwd.
inline session *
model_add_session(const char *name, const char *cwd = "/")
{
	return session_create(nullptr, name, cwd, env_table_create().release(),
	    options_create(global_session_options), nullptr);
}

// A window of sx by sy with panes panes (history_lines each, added with
// flags), the first one active; named when a name is given.
inline window *
model_add_window(uint32_t sx, uint32_t sy, int panes, unsigned history_lines = 100,
    int flags = spawn_flag_full_size, const char *name = nullptr)
{
	window *w = window_create(sx, sy, 0, 0);
	for (int i = 0; i < panes; i++)
		window_add_pane(w, nullptr, history_lines, flags);
	if (!w->panes.empty())
		w->active = w->panes.front().get();
	if (name != nullptr)
		window_rename(w, name);
	return w;
}

// Links w into s at idx; the first window linked becomes the current one.
inline winlink *
model_link(session *s, window *w, int idx)
{
	std::string cause;
	winlink *wl = session_link_window(s, w, idx, &cause);
	EXPECT_NE(wl, nullptr) << cause;
	if (wl != nullptr && s->current_winlink == nullptr)
		session_make_current(s, wl);
	return wl;
}

// Fresh global sets for each test, and a session set below the global one.
struct options_fixture : ::testing::Test {
	options *session = nullptr;
	void
	SetUp() override
	{
		options_create_globals();
		session = options_create(global_session_options);
	}
	void
	TearDown() override
	{
		options_destroy(session);
		options_free_globals();
	}
};

struct object_model_fixture : ::testing::Test {
	void
	SetUp() override
	{
		options_create_globals();
		model().next_session_id = model().window_id_counter = model().pane_id_counter = 0;
		model().next_activation_stamp = 0;
	}
	void
	TearDown() override
	{
		model_free_all();
		EXPECT_TRUE(model().pane_registry.empty());
		EXPECT_TRUE(model().group_registry.empty());
		options_free_globals();
	}
};
