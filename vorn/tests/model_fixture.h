// The object model as the tests above the emulator build it: global option
// sets and ids counted from zero (fixtures of higher layers install those
// layers' operation tables themselves); on tear-down every client, session (with its deferred frees) and
// window a test left is freed, and no pane or session group may remain.
// Fixtures derive from it and add their own records around these steps.
#pragma once

#include <gtest/gtest.h>

#include "model/client.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"

// Frees every client, session and window the model holds.
inline void model_free_all()
{
	clients.clear();
	while (!sessions.empty())
		session_destroy(sessions.begin()->second, false, "test");
	session_free_pending();
	// Windows left unlinked by a test.
	while (!windows.empty()) {
		window *w = windows.begin()->second;
		window_add_ref(w, "test");
		window_remove_ref(w, "test");
	}
}

struct object_model_fixture : ::testing::Test {
	void SetUp() override
	{
		options_create_globals();
		next_session_id = window_id_counter = pane_id_counter = 0;
		next_activation_stamp = 0;
	}
	void TearDown() override
	{
		model_free_all();
		EXPECT_TRUE(pane_registry.empty());
		EXPECT_TRUE(group_registry.empty());
		options_free_globals();
	}
};
