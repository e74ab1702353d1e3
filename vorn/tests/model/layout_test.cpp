#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../model_fixture.h"
#include "model/environ.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"

namespace {

std::vector<std::string> window_events;

const notify_sink_ops event_recorder = {
	.client_event = nullptr,
	.session_event = nullptr,
	.winlink_event = nullptr,
	.session_window_event = nullptr,
	.window_event = [](const char *name, window *) { window_events.push_back(name); },
	.pane_event = nullptr,
	.pane_lost = nullptr,
	.session_status_changed = nullptr,
	.option_changed = nullptr,
	.window_alert = nullptr,
	.pane_program_gone = nullptr,
	.session_lock = nullptr,
};

// Terminal sizes of the fake clients, by name.
std::map<std::string, std::pair<uint32_t, uint32_t>> terminal_sizes;

const resize_client_ops fake_terminals = {
	.terminal_size =
	    [](const client *c, uint32_t *sx, uint32_t *sy, uint32_t *, uint32_t *) {
	            auto it = terminal_sizes.find(c->name);
	            if (it != terminal_sizes.end()) {
		            *sx = it->second.first;
		            *sy = it->second.second;
	            }
	    },
	.update_view_offsets = nullptr,
};

struct layout_fixture : object_model_fixture {
	void
	SetUp() override
	{
		object_model_fixture::SetUp();
		window_events.clear();
		terminal_sizes.clear();
		notify_set_sink(&event_recorder);
		resize_set_client_ops(&fake_terminals);
	}
	void
	TearDown() override
	{
		object_model_fixture::TearDown();
		resize_set_client_ops(nullptr);
		notify_set_sink(nullptr);
	}

	// A window whose first pane fills it; further panes have no cell until
	// a preset or a layout text places them.
	window *
	make_window(uint32_t sx, uint32_t sy, unsigned panes)
	{
		window *w = model_add_window(sx, sy, (int)panes, 0, 0);
		layout_single_pane(w, w->active);
		return w;
	}
};

window_pane *
split(window_pane *wp, layout_type type, int size, int flags = 0)
{
	layout_cell *lc = layout_split(wp, type, size, flags);
	if (lc == nullptr)
		return nullptr;
	window_pane *fresh = window_add_pane(wp->win, wp, 0, flags);
	cell_attach_pane(lc, fresh, false);
	return fresh;
}

// "WxH@X,Y" for each pane in order.
std::string
geometry(window *w)
{
	std::string out;
	for (auto &wp : w->panes) {
		if (!out.empty())
			out += " ";
		out += std::to_string(wp->sx) + "x" + std::to_string(wp->sy) + "@" +
		    std::to_string(wp->x_offset) + "," + std::to_string(wp->y_offset);
	}
	return out;
}

// Every cell tiles its parent, and leaves and panes point at each other.
void
expect_sound(window *w)
{
	ASSERT_NE(w->layout_tree, nullptr);
	EXPECT_TRUE(layout_validate(w->layout_tree.get()));
	EXPECT_EQ(layout_leaf_count(w->layout_tree.get()), window_pane_total(w));
	for (auto &wp : w->panes) {
		ASSERT_NE(wp->layout_node, nullptr);
		EXPECT_EQ(wp->layout_node->wp, wp.get());
	}
}

TEST_F(layout_fixture, text_of_one_pane_and_round_trip)
{
	window *w = make_window(80, 24, 1);
	EXPECT_EQ(layout_to_text(w->layout_tree.get()), "b25d,80x24,0,0,0");

	window *two = make_window(80, 24, 1);
	split(two->active, LAYOUT_LEFTRIGHT, -1);
	std::string text = layout_to_text(two->layout_tree.get());
	EXPECT_EQ(text, "020a,80x24,0,0{40x24,0,0,1,39x24,41,0,2}");

	std::string cause;
	window *three = make_window(80, 24, 3);
	std::string nested = "d67e,80x24,0,0{40x24,0,0,0,39x24,41,0[39x12,41,0,1,39x11,41,13,2]}";
	ASSERT_EQ(layout_parse(three, nested, &cause), 0) << cause;
	EXPECT_EQ(geometry(three), "40x24@0,0 39x12@41,0 39x11@41,13");
	expect_sound(three);
	// Pane ids in the text are not used: panes are taken in order.
	EXPECT_EQ(layout_to_text(three->layout_tree.get()),
	    "9982,80x24,0,0{40x24,0,0,3,39x24,41,0[39x12,41,0,4,39x11,41,13,5]}");
	EXPECT_EQ(window_events.back(), "window-layout-changed");
}

TEST_F(layout_fixture, parse_errors)
{
	struct parse_case {
		unsigned panes;
		const char *text;
		const char *error; // null: accepted
		const char *geometry;
	};
	static const parse_case cases[] = {
		{ 1, "b25d,80x24,0,0,0", nullptr, "80x24@0,0" },
		{ 1, "b25e,80x24,0,0,0", "invalid layout", nullptr },
		{ 1, "b25d80x24,0,0,0", "invalid layout", nullptr },
		{ 1, "", "invalid layout", nullptr },
		{ 1, "zzzz,80x24,0,0,0", "invalid layout", nullptr },
		{ 3, "8205,80x24,0,0{40x24,0,0,0,39x24,41,0,1}", "have 3 panes but need 2",
		    nullptr },
		// More cells than panes: the last one goes, its room to its neighbour.
		{ 2, "d67e,80x24,0,0{40x24,0,0,0,39x24,41,0[39x12,41,0,1,39x11,41,13,2]}", nullptr,
		    "40x24@0,0 39x24@41,0" },
		{ 1, "8205,80x24,0,0{40x24,0,0,0,39x24,41,0,1}", nullptr, "80x24@0,0" },
		// Children that do not add up to their parent.
		{ 2, nullptr, "size mismatch after applying layout", nullptr },
		// Sizes no window can have.
		{ 1, "!0x24,0,0,0", "invalid layout", nullptr },
		{ 1, "!10001x24,0,0,0", "invalid layout", nullptr },
		{ 1, "!80x24,0,0,0,", "invalid layout", nullptr },
		{ 1, "!80x24,0,0{80x24,0,0,0}", nullptr, "80x24@0,0" },
		// A root whose size does not add up is given its children's size.
		{ 2, "!90x30,0,0{40x24,0,0,0,39x24,41,0,1}", nullptr, "40x24@0,0 39x24@41,0" },
	};
	for (const auto &c : cases) {
		window *w = make_window(80, 24, c.panes);
		std::string text;
		if (c.text != nullptr && c.text[0] == '!') {
			// The body with its right checksum.
			std::string body = c.text + 1;
			char head[8];
			snprintf(head, sizeof head, "%04x,", layout_checksum(body));
			text = head + body;
		} else if (c.text != nullptr)
			text = c.text;
		else {
			std::string body = "80x24,0,0[80x12,0,0,0,70x11,0,13,1]";
			char head[8];
			snprintf(head, sizeof head, "%04x,", layout_checksum(body));
			text = head + body;
		}
		std::string cause;
		int rc = layout_parse(w, text, &cause);
		if (c.error != nullptr) {
			EXPECT_EQ(rc, -1) << text;
			EXPECT_EQ(cause, c.error) << text;
			continue;
		}
		ASSERT_EQ(rc, 0) << text << ": " << cause;
		EXPECT_EQ(geometry(w), c.geometry) << text;
		expect_sound(w);
	}
}

TEST_F(layout_fixture, deep_nesting_is_refused)
{
	window *w = make_window(80, 24, 1);
	std::string body;
	for (int i = 0; i < 5000; i++)
		body += "1x1,0,0[";
	char head[8];
	snprintf(head, sizeof head, "%04x,", layout_checksum(body));
	std::string cause;
	EXPECT_EQ(layout_parse(w, head + body, &cause), -1);
	EXPECT_EQ(cause, "invalid layout");
}

TEST_F(layout_fixture, splits)
{
	struct split_case {
		uint32_t sx, sy;
		layout_type type;
		int size;
		int flags;
		const char *geometry; // null: the split fails
	};
	static const split_case cases[] = {
		{ 3, 10, LAYOUT_LEFTRIGHT, -1, 0, "1x10@0,0 1x10@2,0" },
		{ 2, 10, LAYOUT_LEFTRIGHT, -1, 0, nullptr },
		{ 81, 24, LAYOUT_LEFTRIGHT, -1, 0, "40x24@0,0 40x24@41,0" },
		{ 80, 24, LAYOUT_TOPBOTTOM, -1, 0, "80x12@0,0 80x11@0,13" },
		{ 80, 24, LAYOUT_TOPBOTTOM, 5, 0, "80x18@0,0 80x5@0,19" },
		// The new pane goes first with -b and still gets the size asked for.
		{ 80, 24, LAYOUT_TOPBOTTOM, 5, spawn_flag_before, "80x5@0,0 80x18@0,6" },
		// Sizes are kept inside the cell.
		{ 80, 24, LAYOUT_LEFTRIGHT, 500, 0, "1x24@0,0 78x24@2,0" },
		{ 10, 2, LAYOUT_TOPBOTTOM, -1, 0, nullptr },
	};
	for (const auto &c : cases) {
		window *w = make_window(c.sx, c.sy, 1);
		window_pane *fresh = split(w->active, c.type, c.size, c.flags);
		if (c.geometry == nullptr) {
			EXPECT_EQ(fresh, nullptr);
			continue;
		}
		ASSERT_NE(fresh, nullptr);
		EXPECT_EQ(geometry(w), c.geometry) << c.sx << "x" << c.sy << " " << c.size;
		expect_sound(w);
	}
}

TEST_F(layout_fixture, nested_and_full_size_splits)
{
	window *w = make_window(80, 24, 1);
	window_pane *a = w->active;
	window_pane *b = split(a, LAYOUT_LEFTRIGHT, -1);
	window_pane *c = split(b, LAYOUT_TOPBOTTOM, -1);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(geometry(w), "40x24@0,0 39x12@41,0 39x11@41,13");
	// A second split the same way as the parent adds a sibling.
	split(a, LAYOUT_LEFTRIGHT, 10);
	EXPECT_EQ(geometry(w), "29x24@0,0 10x24@30,0 39x12@41,0 39x11@41,13");
	expect_sound(w);

	// Full size: a pane across the whole bottom, the rest squeezed above.
	window_pane *d = split(a, LAYOUT_TOPBOTTOM, 4, spawn_flag_full_size);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->sx, 80u);
	EXPECT_EQ(d->sy, 4u);
	EXPECT_EQ(d->y_offset, 20u);
	EXPECT_EQ(a->sy, 19u);
	expect_sound(w);
	// And one down the whole left when the root already divides that way.
	window *v = make_window(80, 24, 1);
	split(v->active, LAYOUT_LEFTRIGHT, -1);
	window_pane *e =
	    split(v->active, LAYOUT_LEFTRIGHT, 9, spawn_flag_full_size | spawn_flag_before);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->x_offset, 0u);
	EXPECT_EQ(e->sx, 9u);
	expect_sound(v);
}

TEST_F(layout_fixture, remove_gives_room_to_neighbour)
{
	window *w = make_window(80, 24, 1);
	window_pane *a = w->active;
	window_pane *b = split(a, LAYOUT_LEFTRIGHT, -1);
	window_pane *c = split(b, LAYOUT_LEFTRIGHT, -1);
	EXPECT_EQ(geometry(w), "40x24@0,0 19x24@41,0 19x24@61,0");
	layout_remove_pane(b); // a middle cell: the previous sibling grows
	window_drop_pane(w, b);
	EXPECT_EQ(geometry(w), "60x24@0,0 19x24@61,0");
	layout_remove_pane(a); // the first cell: the next sibling grows
	window_drop_pane(w, a);
	EXPECT_EQ(geometry(w), "80x24@0,0");
	EXPECT_EQ(w->layout_tree->type, LAYOUT_WINDOWPANE);
	EXPECT_EQ(w->layout_tree->wp, c);
	expect_sound(w);
}

TEST_F(layout_fixture, resize_panes)
{
	struct resize_case {
		int pane; // index of the pane resized
		layout_type type;
		int change; // grow by, or with absolute set to, a size
		bool absolute;
		const char *geometry;
	};
	// Start: three panes side by side, 26, 26 and 26 columns.
	static const resize_case cases[] = {
		{ 0, LAYOUT_LEFTRIGHT, 5, false, "31x24@0,0 21x24@32,0 26x24@54,0" },
		{ 0, LAYOUT_LEFTRIGHT, -5, false, "21x24@0,0 31x24@22,0 26x24@54,0" },
		// The last pane grows by shrinking its previous sibling.
		{ 2, LAYOUT_LEFTRIGHT, 5, false, "26x24@0,0 31x24@27,0 21x24@59,0" },
		// Growing takes what the next sibling has, then the one after.
		{ 0, LAYOUT_LEFTRIGHT, 40, false, "66x24@0,0 1x24@67,0 11x24@69,0" },
		{ 0, LAYOUT_LEFTRIGHT, 1000, false, "76x24@0,0 1x24@77,0 1x24@79,0" },
		{ 1, LAYOUT_LEFTRIGHT, 10, true, "26x24@0,0 10x24@27,0 42x24@38,0" },
		{ 2, LAYOUT_LEFTRIGHT, 10, true, "26x24@0,0 42x24@27,0 10x24@70,0" },
		// No parent divides top to bottom: nothing happens.
		{ 0, LAYOUT_TOPBOTTOM, 5, false, "26x24@0,0 26x24@27,0 26x24@54,0" },
	};
	for (const auto &c : cases) {
		window *w = make_window(80, 24, 3);
		preset_apply(w, 0);
		ASSERT_EQ(geometry(w), "26x24@0,0 26x24@27,0 26x24@54,0");
		window_pane *wp = w->panes[(size_t)c.pane].get();
		if (c.absolute)
			layout_size_pane(wp, c.type, (uint32_t)c.change);
		else
			layout_grow_pane(wp, c.type, c.change, false);
		EXPECT_EQ(geometry(w), c.geometry) << c.pane << " " << c.change;
		expect_sound(w);
	}
}

TEST_F(layout_fixture, spread_and_fit_window)
{
	window *w = make_window(80, 24, 1);
	window_pane *a = w->active;
	split(a, LAYOUT_LEFTRIGHT, 10);
	split(a, LAYOUT_LEFTRIGHT, 10);
	layout_spread_from_pane(a);
	EXPECT_EQ(geometry(w), "26x24@0,0 26x24@27,0 26x24@54,0");

	layout_fit_window(w, 100, 30);
	EXPECT_EQ(geometry(w), "33x30@0,0 33x30@34,0 32x30@68,0");
	// Shrinking stops where the panes cannot give more: the layout stays
	// larger than asked.
	layout_fit_window(w, 2, 1);
	EXPECT_EQ(geometry(w), "1x1@0,0 1x1@2,0 1x1@4,0");
	EXPECT_EQ(w->layout_tree->sx, 5u);
	expect_sound(w);
}

TEST_F(layout_fixture, spread_leaves_cells_that_cannot_shrink)
{
	// The top row cannot go below three lines (two stacked panes), so
	// spreading the two rows evenly must leave them as they are.
	window *w = make_window(3, 5, 5);
	std::string body = "3x5,0,0[3x3,0,0{1x3,0,0[1x1,0,0,0,1x1,0,2,1],1x3,2,0,2},"
	                   "3x1,0,4{1x1,0,4,3,1x1,2,4,4}]";
	char head[8];
	snprintf(head, sizeof head, "%04x,", layout_checksum(body));
	std::string cause;
	ASSERT_EQ(layout_parse(w, head + body, &cause), 0) << cause;
	std::string before = geometry(w);
	layout_spread_from_pane(w->panes[1].get());
	EXPECT_EQ(geometry(w), before);
	expect_sound(w);
}

TEST_F(layout_fixture, border_status_line_takes_a_row)
{
	window *w = make_window(80, 24, 1);
	options_put_number(w->oo, "pane-border-status", 1);
	window_pane *a = w->active;
	window_pane *b = split(a, LAYOUT_TOPBOTTOM, -1);
	// Only the top pane touches the top edge.
	EXPECT_EQ(geometry(w), "80x11@0,1 80x11@0,13");
	EXPECT_TRUE(cell_has_border_line(w, a->layout_node));
	EXPECT_FALSE(cell_has_border_line(w, b->layout_node));
}

TEST_F(layout_fixture, presets)
{
	struct preset_case {
		const char *name;
		uint32_t sx, sy;
		unsigned panes;
		const char *option; // "name=value" or null
		const char *geometry;
	};
	static const preset_case cases[] = {
		{ "even-horizontal", 80, 24, 3, nullptr, "26x24@0,0 26x24@27,0 26x24@54,0" },
		{ "even-vertical", 80, 24, 3, nullptr, "80x7@0,0 80x7@0,8 80x8@0,16" },
		{ "tiled", 80, 24, 5, nullptr, "39x7@0,0 40x7@40,0 39x7@0,8 40x7@40,8 80x8@0,16" },
		{ "tiled", 80, 24, 4, nullptr, "39x11@0,0 40x11@40,0 39x12@0,12 40x12@40,12" },
		{ "main-vertical", 101, 30, 3, "main-pane-width=50%",
		    "50x30@0,0 50x14@51,0 50x15@51,15" },
		{ "main-vertical", 200, 30, 2, nullptr, "80x30@0,0 119x30@81,0" },
		{ "main-vertical", 200, 30, 2, "other-pane-width=50", "149x30@0,0 50x30@150,0" },
		// Too narrow for the main width: the main pane gives way to leave
		// the others 20 columns (5 lines), or what other-pane-width asks,
		// but not more than half.
		{ "main-vertical", 60, 30, 2, nullptr, "39x30@0,0 20x30@40,0" },
		{ "main-vertical", 80, 24, 2, nullptr, "59x24@0,0 20x24@60,0" },
		{ "main-vertical", 80, 24, 3, nullptr, "59x24@0,0 20x11@60,0 20x12@60,12" },
		{ "main-vertical", 90, 24, 2, nullptr, "69x24@0,0 20x24@70,0" },
		{ "main-vertical", 80, 24, 2, "other-pane-width=10", "69x24@0,0 10x24@70,0" },
		{ "main-vertical", 30, 24, 2, nullptr, "15x24@0,0 14x24@16,0" },
		{ "main-horizontal", 80, 24, 2, nullptr, "80x18@0,0 80x5@0,19" },
		// Narrower than 4: three columns, one for each pane and the border.
		{ "main-vertical", 2, 10, 2, nullptr, "1x10@0,0 1x10@2,0" },
		{ "main-horizontal", 80, 40, 3, nullptr, "80x24@0,0 39x15@0,25 40x15@40,25" },
		// More panes than rows: the window grows to hold them.
		{ "even-vertical", 80, 5, 4, nullptr, "80x1@0,0 80x1@0,2 80x1@0,4 80x1@0,6" },
	};
	for (const auto &c : cases) {
		window *w = make_window(c.sx, c.sy, c.panes);
		if (c.option != nullptr) {
			std::string o = c.option;
			size_t eq = o.find('=');
			options_put_text(
			    w->oo, o.substr(0, eq), false, "%s", o.substr(eq + 1).c_str());
		}
		int index = preset_find(c.name);
		ASSERT_GE(index, 0) << c.name;
		EXPECT_EQ(preset_apply(w, index), index);
		EXPECT_EQ(w->last_preset, index);
		EXPECT_EQ(geometry(w), c.geometry) << c.name << " " << c.panes;
		expect_sound(w);
		// The text of the result parses back to the same panes.
		std::string text = layout_to_text(w->layout_tree.get());
		std::string before = geometry(w), cause;
		ASSERT_EQ(layout_parse(w, text, &cause), 0) << cause;
		EXPECT_EQ(geometry(w), before) << text;
	}
}

TEST_F(layout_fixture, preset_names_and_cycling)
{
	struct find_case {
		const char *name;
		int index;
	};
	static const find_case cases[] = {
		{ "even-h", 0 },
		{ "even-vertical", 1 },
		{ "main-h", 2 },
		{ "main-v", 3 },
		{ "t", 4 },
		{ "main", -1 },
		{ "even", -1 },
		{ "tiledx", -1 },
		{ "grid", -1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(preset_find(c.name), c.index) << c.name;

	window *w = make_window(80, 24, 2);
	EXPECT_EQ(preset_previous(w), 4); // from none, back to the last
	w->last_preset = -1;
	EXPECT_EQ(preset_next(w), 0);
	EXPECT_EQ(preset_next(w), 1);
	EXPECT_EQ(preset_previous(w), 0);
	EXPECT_EQ(preset_previous(w), 4);
	EXPECT_EQ(preset_next(w), 0);
	EXPECT_EQ(preset_apply(w, 9), 4);
	// A single pane is left alone.
	window *one = make_window(80, 24, 1);
	preset_apply(one, 0);
	EXPECT_EQ(geometry(one), "80x24@0,0");
}

TEST_F(layout_fixture, zoom)
{
	window *w = make_window(80, 24, 1);
	window_pane *a = w->active;
	EXPECT_EQ(window_zoom_on(a), -1);
	EXPECT_FALSE(w->flags & window_state_zoomed);

	window_pane *b = split(a, LAYOUT_LEFTRIGHT, -1);
	std::string layout = layout_to_text(w->layout_tree.get());
	ASSERT_EQ(window_zoom_on(b), 0);
	EXPECT_EQ(w->active, b);
	EXPECT_TRUE(w->flags & window_state_zoomed);
	EXPECT_EQ(b->sx, 80u);
	EXPECT_EQ(b->sy, 24u);
	EXPECT_FALSE(pane_is_visible(a));
	EXPECT_EQ(window_zoom_on(b), -1);
	EXPECT_EQ(layout_to_text(w->unzoomed_tree.get()), layout);

	// Resizing a zoomed window resizes the real layout and zooms again.
	resize_window(w, 100, 30, -1, -1);
	EXPECT_TRUE(w->flags & window_state_zoomed);
	EXPECT_EQ(b->sx, 100u);
	ASSERT_EQ(window_zoom_off(w), 0);
	EXPECT_EQ(window_zoom_off(w), -1);
	EXPECT_EQ(geometry(w), "50x30@0,0 49x30@51,0");
	expect_sound(w);

	// Push and pop around a layout change.
	ASSERT_EQ(window_zoom_on(a), 0);
	EXPECT_TRUE(window_push_zoom(w, false, true));
	EXPECT_FALSE(w->flags & window_state_zoomed);
	EXPECT_TRUE(window_pop_zoom(w));
	EXPECT_TRUE(w->flags & window_state_zoomed);
	EXPECT_TRUE(window_push_zoom(w, false, false));
	EXPECT_FALSE(window_pop_zoom(w));
	EXPECT_FALSE(w->flags & window_state_zoomed);
}

struct size_case {
	const char *mode;
	bool aggressive;
	std::vector<std::pair<uint32_t, uint32_t>> terminals; // one client each
	const char *want; // "WxH", or "pending WxH" when not applied at once
};

TEST_F(layout_fixture, window_size_from_clients)
{
	static const size_case cases[] = {
		{ "smallest", false, { { 120, 40 }, { 80, 24 } }, "80x23" },
		{ "largest", false, { { 120, 40 }, { 80, 24 } }, "120x39" },
		{ "largest", false, { { 120, 20 }, { 80, 50 } }, "120x49" },
		// Manual keeps the size the window was made with.
		{ "manual", false, { { 120, 40 } }, "60x20" },
		// The latest client wins when several see the window.
		{ "latest", false, { { 120, 40 }, { 100, 30 } }, "100x29" },
		// No client: nothing changes.
		{ "smallest", false, {}, "60x20" },
	};
	for (const auto &c : cases) {
		model().clients.clear();
		session *s = session_create(nullptr, nullptr, "/", env_table_create().release(),
		    options_create(global_session_options), nullptr);
		window *w = make_window(60, 20, 2);
		preset_apply(w, 0);
		std::string cause;
		winlink *wl = session_link_window(s, w, -1, &cause);
		session_make_current(s, wl);
		std::string ignored;
		options_put_number(w->oo, "window-size",
		    options_choice_index(options_definition_find("window-size"), c.mode, &ignored));
		options_put_number(w->oo, "aggressive-resize", c.aggressive);
		for (size_t i = 0; i < c.terminals.size(); i++) {
			auto cl = std::make_unique<client>();
			cl->name = "client-" + std::to_string(i);
			cl->session = s;
			cl->flags = client_flag_attached;
			terminal_sizes[cl->name] = c.terminals[i];
			w->latest = cl.get();
			model().clients.push_back(std::move(cl));
		}
		recalculate_all_sizes_now(true);
		EXPECT_EQ(std::to_string(w->sx) + "x" + std::to_string(w->sy), c.want) << c.mode;
		expect_sound(w);
		EXPECT_EQ(w->layout_tree->sx, w->sx);
		session_destroy(s, false, "test");
	}
}

TEST_F(layout_fixture, pending_size_and_too_small_terminals)
{
	session *s = session_create(nullptr, nullptr, "/", env_table_create().release(),
	    options_create(global_session_options), nullptr);
	window *w = make_window(80, 24, 3);
	preset_apply(w, 0);
	std::string cause;
	session_make_current(s, session_link_window(s, w, -1, &cause));
	auto cl = std::make_unique<client>();
	cl->name = "small";
	cl->session = s;
	terminal_sizes["small"] = { 3, 10 };
	model().clients.push_back(std::move(cl));

	// Without now the size waits until a client shows the window.
	recalculate_all_sizes();
	EXPECT_TRUE(w->flags & window_state_resize_pending);
	EXPECT_EQ(w->sx, 80u);
	EXPECT_EQ(w->pending_width, 3u);
	resize_apply_pending(w);
	EXPECT_FALSE(w->flags & window_state_resize_pending);
	// Three panes need five columns: the window stays bigger than the
	// terminal.
	EXPECT_EQ(w->sx, 5u);
	EXPECT_EQ(w->sy, 9u);
	expect_sound(w);

	// A client whose terminal cannot hold the status line loses it.
	terminal_sizes["small"] = { 3, 1 };
	recalculate_all_sizes_now(true);
	EXPECT_TRUE(model().clients.front()->flags & client_flag_status_hidden);
	EXPECT_EQ(w->sy, 1u);

	// New windows follow the default-size option without clients, also
	// when clients of other sessions are attached.
	model().clients.clear();
	uint32_t sx, sy, xp, yp;
	options_put_text(s->oo, "default-size", false, "132x43");
	default_window_size(nullptr, s, nullptr, &sx, &sy, &xp, &yp, -1);
	EXPECT_EQ(sx, 132u);
	EXPECT_EQ(sy, 43u);
	session *other = session_create(nullptr, nullptr, "/", env_table_create().release(),
	    options_create(global_session_options), nullptr);
	auto elsewhere = std::make_unique<client>();
	elsewhere->name = "elsewhere";
	elsewhere->session = other;
	terminal_sizes["elsewhere"] = { 100, 30 };
	model().clients.push_back(std::move(elsewhere));
	for (int type : { WINDOW_SIZE_LATEST, WINDOW_SIZE_LARGEST, WINDOW_SIZE_SMALLEST }) {
		default_window_size(nullptr, s, nullptr, &sx, &sy, &xp, &yp, type);
		EXPECT_EQ(sx, 132u) << type;
		EXPECT_EQ(sy, 43u) << type;
	}
	model().clients.clear();
	options_put_text(s->oo, "default-size", false, "junk");
	default_window_size(nullptr, s, nullptr, &sx, &sy, &xp, &yp, -1);
	EXPECT_EQ(sx, 80u);
	EXPECT_EQ(sy, 24u);
}

TEST_F(layout_fixture, control_client_window_sizes)
{
	session *s = session_create(nullptr, nullptr, "/", env_table_create().release(),
	    options_create(global_session_options), nullptr);
	window *w = make_window(80, 24, 2);
	preset_apply(w, 0);
	std::string cause;
	session_make_current(s, session_link_window(s, w, -1, &cause));
	options_put_number(w->oo, "window-size", WINDOW_SIZE_LARGEST);
	auto term = std::make_unique<client>();
	term->name = "term";
	term->session = s;
	terminal_sizes["term"] = { 120, 41 };
	model().clients.push_back(std::move(term));
	// A control client without any size set does not count.
	auto control = std::make_unique<client>();
	control->name = "control";
	control->session = s;
	control->flags = client_flag_control;
	client *cc = control.get();
	model().clients.push_back(std::move(control));
	recalculate_all_sizes_now(true);
	EXPECT_EQ(w->sx, 120u);
	EXPECT_EQ(w->sy, 40u);
	// Once it sets a size for this window it counts with that size, and
	// that size also caps the result.
	client_window *cw = client_window_add(cc, w->id);
	cw->sx = 90;
	cw->sy = 50;
	cc->flags |= client_flag_window_size_set;
	recalculate_all_sizes_now(true);
	EXPECT_EQ(w->sx, 90u);
	EXPECT_EQ(w->sy, 50u);
	cw->sx = cw->sy = 0;
	recalculate_all_sizes_now(true);
	EXPECT_EQ(w->sx, 120u);
	EXPECT_EQ(w->sy, 40u);
	expect_sound(w);
}

} // namespace
