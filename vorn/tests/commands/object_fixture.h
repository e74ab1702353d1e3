// A small object model for the command tests: sessions, windows with panes
// laid out on a grid, and client records, built without pseudo-terminals,
// plus capture of everything the command queue reports.
#ifndef VORN_TESTS_COMMANDS_OBJECT_FIXTURE_H
#define VORN_TESTS_COMMANDS_OBJECT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../model_fixture.h"

struct client;
struct session;
struct window;
struct winlink;
struct window_pane;

struct object_fixture : object_model_fixture {
	void SetUp() override;
	void TearDown() override;

	// A session whose last activity was at the given second.
	session *add_session(const char *name, long activity);
	// A window with panes: one pane fills it; four make a 2x2 grid of an
	// 81x25 window in the order top-left, top-right, bottom-left,
	// bottom-right; otherwise panes are stacked.
	window *add_window(session *s, int idx, const char *name, int panes);
	winlink *link(session *s, window *w, int idx);
	void select(session *s, int idx);
	client *add_client(const char *name, session *s, long activity);

	// What the queue printed or reported, in order: "print: ...",
	// "error: ...", "status: ...", "view: ...", "control: ...".
	std::vector<std::string> output;
};

#endif
