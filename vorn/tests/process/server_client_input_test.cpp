// The per-client input path: prefix and key tables, repeat, keys swallowed
// or sent to the pane, read-only clients, and mouse classification with
// clicks, drags, borders and the status line.
#include "process/server_client_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/cmd_queue.h"
#include "commands/key_bindings.h"
#include "emulation/key_string.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "terminal/overlay.h"
#include "process/msg.h"
#include "process/server_client.h"
#include "process/services.h"
#include "tests/commands/object_fixture.h"

namespace {

// Keys that reach the pane are recorded by a mode on it (the mode takes
// every key the pane is sent).
std::vector<std::string> pane_keys;

void
record_key(window_mode_entry *, client *, session *, winlink *, keycode key, mouse_report *)
{
	pane_keys.push_back(key_name_print(key, false));
}

screen *
record_init(window_mode_entry *wme, find_state *, args *)
{
	return &wme->wp->base;
}

const window_mode recording_mode = {
	.name = "recording",
	.init = record_init,
	.free = nullptr,
	.resize = nullptr,
	.key = record_key,
	.key_table = nullptr,
};

struct input_test : object_fixture {
	session *s = nullptr;
	window *w = nullptr;
	client *c = nullptr;

	void
	SetUp() override
	{
		object_fixture::SetUp();
		process_tables_install();
		key_bindings_load_defaults();
		s = add_session("s", 1);
		w = add_window(s, 0, "w", 4);
		c = add_client("c", s, 1);
		c->flags |= client_flag_attached;
		client_switch_key_table(c, nullptr);
		for (auto &wp : w->panes)
			pane_push_mode(wp.get(), nullptr, &recording_mode, nullptr, nullptr);
		pane_keys.clear();
		options_put_number(s->oo, "assume-paste-time", 0);
	}
	void
	TearDown() override
	{
		for (auto &wp : w->panes)
			pane_pop_all_modes(wp.get());
		client_input_destroy(c);
		object_fixture::TearDown();
		key_bindings_free_all();
	}

	void
	type(keycode key)
	{
		queue_event event;
		event.key = key;
		EXPECT_TRUE(client_accept_key(c, &event));
		cmdq_next(c);
	}
	keycode
	classify(uint32_t b, uint32_t x, uint32_t y, char kind = 'M', keycode key = KEYCODE_MOUSE)
	{
		queue_event event;
		event.key = key;
		event.m.b = b;
		event.m.sgr_button = b;
		event.m.x = x;
		event.m.y = y;
		event.m.last_x = last_x;
		event.m.last_y = last_y;
		event.m.last_b = last_b;
		event.m.sgr_kind = (uint32_t)kind;
		last_x = x;
		last_y = y;
		last_b = b;
		return client_classify_mouse(c, &event);
	}
	std::string
	classify_name(uint32_t b, uint32_t x, uint32_t y)
	{
		keycode key = classify(b, x, y);
		return key == KEYCODE_UNKNOWN ? "(none)" : key_name_print(key, false);
	}
	uint32_t last_x = 0, last_y = 0, last_b = 0;
};

} // namespace

TEST_F(input_test, keys_go_to_the_pane)
{
	type('e');
	type(KEYCODE_UP | KEYFLAG_CURSOR);
	type('x' | KEYMOD_META);
	EXPECT_EQ(pane_keys, (std::vector<std::string>{ "e", "Up", "M-x" }));
	EXPECT_EQ(c->key_table->name, "root");
}

TEST_F(input_test, prefix_then_d_detaches)
{
	type(2); // C-b
	EXPECT_EQ(c->key_table->name, "prefix");
	type('d');
	EXPECT_TRUE(c->flags & client_flag_exit_pending);
	EXPECT_EQ(c->exit_kind, exit_kind_detach);
	EXPECT_EQ(c->key_table->name, "root");
	EXPECT_TRUE(pane_keys.empty());
}

TEST_F(input_test, unbound_key_after_prefix_is_swallowed)
{
	type(2);
	type('Q');
	EXPECT_TRUE(pane_keys.empty());
	EXPECT_EQ(c->key_table->name, "root");
	type('Q');
	EXPECT_EQ(pane_keys, std::vector<std::string>{ "Q" });
}

TEST_F(input_test, prefix_twice_sends_the_prefix)
{
	type(2);
	type(2);
	EXPECT_TRUE(output.empty()) << output[0];
	EXPECT_EQ(pane_keys, std::vector<std::string>{ "C-b" });
	EXPECT_EQ(c->key_table->name, "root");
}

TEST_F(input_test, repeatable_bindings)
{
	key_bindings_add("prefix", KEYCODE_UP, nullptr, true, nullptr);
	type(2);
	type(KEYCODE_UP | KEYFLAG_CURSOR);
	EXPECT_TRUE(c->flags & client_flag_repeating);
	EXPECT_EQ(c->key_table->name, "prefix");
	// Again without the prefix while repeating.
	type(KEYCODE_UP | KEYFLAG_CURSOR);
	EXPECT_TRUE(c->flags & client_flag_repeating);
	EXPECT_TRUE(pane_keys.empty());
	// A key the prefix table lacks goes through the root table to the pane.
	type('a');
	EXPECT_FALSE(c->flags & client_flag_repeating);
	EXPECT_EQ(c->key_table->name, "root");
	EXPECT_EQ(pane_keys, std::vector<std::string>{ "a" });

	// The repeat timer ends repeating.
	type(2);
	type(KEYCODE_UP | KEYFLAG_CURSOR);
	client_repeat_timer_fired(c);
	EXPECT_FALSE(c->flags & client_flag_repeating);
	EXPECT_EQ(c->key_table->name, "root");
}

TEST_F(input_test, any_key_and_user_tables)
{
	cmd_list *list = cmd_list_create().release();
	key_bindings_add("mine", KEYCODE_ANY, nullptr, false, list);
	client_switch_key_table(c, "mine");
	type('z');
	// Run by the any-key binding (an empty list), not sent to the pane.
	EXPECT_TRUE(pane_keys.empty());
	EXPECT_EQ(c->key_table->name, "root");
}

TEST_F(input_test, read_only_clients)
{
	c->flags |= client_flag_read_only;
	type('e');
	EXPECT_TRUE(pane_keys.empty());
	queue_event event;
	event.key = KEYCODE_MOUSE;
	EXPECT_TRUE(client_accept_key(c, &event));
	cmdq_next(c);
	EXPECT_TRUE(pane_keys.empty());
}

TEST_F(input_test, unattached_clients_take_no_keys)
{
	c->flags |= client_flag_suspended;
	queue_event event;
	event.key = 'a';
	EXPECT_FALSE(client_accept_key(c, &event));
}

TEST_F(input_test, clicks)
{
	// Panes: 40x12 at 0,0 and 41,0; 40x12 at 0,13 and 41,13.
	EXPECT_EQ(classify_name(0, 5, 5), "MouseDown1Pane");
	EXPECT_EQ(classify_name(3, 5, 5), "MouseUp1Pane");
	EXPECT_EQ(classify_name(0, 5, 5), "SecondClick1Pane");
	EXPECT_EQ(classify_name(3, 5, 5), "MouseUp1Pane");
	EXPECT_EQ(classify_name(0, 5, 5), "TripleClick1Pane");
	EXPECT_FALSE(c->flags & (client_flag_wait_second_click | client_flag_wait_third_click));

	// A double click without a third: the timer injects the double-click key.
	EXPECT_EQ(classify_name(2, 50, 3), "MouseDown3Pane");
	EXPECT_EQ(classify_name(2, 50, 3), "SecondClick3Pane");
	EXPECT_TRUE(c->flags & client_flag_wait_third_click);
	EXPECT_EQ(key_name_print(classify(2, 50, 3, 'M', KEYCODE_DOUBLE_CLICK), false),
	    std::string("DoubleClick3Pane"));

	// A different button breaks the chain.
	c->flags &= ~(client_flag_wait_second_click | client_flag_wait_third_click);
	EXPECT_EQ(classify_name(0, 5, 5), "MouseDown1Pane");
	EXPECT_EQ(classify_name(1, 5, 5), "(none)");
}

TEST_F(input_test, wheel_drag_modifiers_and_motion)
{
	EXPECT_EQ(classify_name(64, 5, 5), "WheelUpPane");
	EXPECT_EQ(classify_name(65 | 8, 5, 5), "M-WheelDownPane");
	EXPECT_EQ(classify_name(0 | 4 | 16, 60, 20), "C-S-MouseDown1Pane");
	// Drag: start, update (same place dropped), end.
	c->flags &= ~client_flag_wait_second_click;
	EXPECT_EQ(classify_name(0, 5, 5), "MouseDown1Pane");
	EXPECT_EQ(classify_name(32, 6, 5), "MouseDrag1Pane");
	EXPECT_EQ(classify_name(32, 6, 5), "(none)");
	EXPECT_EQ(classify_name(32, 7, 5), "MouseDrag1Pane");
	EXPECT_EQ(classify_name(3, 7, 5), "MouseDragEnd1Pane");
	// Motion with no button.
	EXPECT_EQ(classify_name(35, 9, 9), "MouseMovePane");
}

TEST_F(input_test, borders_and_zoom)
{
	// Column 40 is the border right of the top-left pane.
	EXPECT_EQ(classify_name(0, 40, 5), "MouseDown1Border");
	c->flags &= ~client_flag_wait_second_click;
	// Row 12 is the border below it.
	EXPECT_EQ(classify_name(64, 10, 12), "WheelUpBorder");
	// Zoomed, the same place is the pane.
	w->flags |= window_state_zoomed;
	w->active->sx = 81;
	w->active->sy = 25;
	EXPECT_EQ(classify_name(64, 40, 5), "WheelUpPane");
}

TEST_F(input_test, status_line)
{
	// The status line is the last of 24 rows by default.
	EXPECT_EQ(classify_name(64, 10, 23), "WheelUpStatusDefault");
	options_put_number(s->oo, "mouse", 1);
	s->status_position = 0;
	EXPECT_EQ(classify_name(64, 10, 0), "WheelUpStatusDefault");
	// Below a top status line, row 1 is the window's row 0.
	EXPECT_EQ(classify_name(64, 10, 1), "WheelUpPane");
	s->status_position = -1;
	EXPECT_EQ(classify_name(64, 10, 23), "WheelUpPane");
}

TEST(overlay, visible_ranges)
{
	overlay_ranges r;
	// A row outside the box is all visible.
	overlay_visible_ranges(10, 5, 20, 4, 0, 2, 50, &r);
	EXPECT_EQ(r.ranges[0].px, 0u);
	EXPECT_EQ(r.ranges[0].nx, 50u);
	EXPECT_EQ(r.ranges[1].nx, 0u);
	// Inside: left part and right part.
	overlay_visible_ranges(10, 5, 20, 4, 0, 6, 50, &r);
	EXPECT_EQ(r.ranges[0].px, 0u);
	EXPECT_EQ(r.ranges[0].nx, 10u);
	EXPECT_EQ(r.ranges[1].px, 30u);
	EXPECT_EQ(r.ranges[1].nx, 20u);
	EXPECT_EQ(r.ranges[2].nx, 0u);
	// A segment wholly under the box.
	overlay_visible_ranges(10, 5, 20, 4, 12, 6, 5, &r);
	EXPECT_EQ(r.ranges[0].nx, 0u);
	EXPECT_EQ(r.ranges[1].nx, 0u);
}
