// The records tree mode's files share: the mode's state and its items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulation/keycode.h"
#include "modes/mode_tree.h"

struct session;
struct screen_writer;
struct window_pane;
struct winlink;

enum tree_kind {
	tree_kind_session = 1,
	tree_kind_window = 2,
	tree_kind_pane = 3
};

// One item: the object it stands for, found again by ids and indexes.
struct tree_mode_entry {
	tree_kind kind = tree_kind_session;
	uint32_t session_id = 0;
	int winlink = -1; // -1 for a session
	int pane_id = -1; // -1 unless a pane
};

struct tree_mode_state {
	window_pane *wp = nullptr;
	bool dead = false;
	unsigned references = 1;
	mode_tree_data *tree = nullptr;
	mode_tree_texts texts; // line and key formats, command template
	bool squash_groups = true;
	std::vector<std::unique_ptr<tree_mode_entry>> items;
	std::string entered; // the command of the ":" prompt while it runs
	uint32_t start_session = UINT32_MAX;
	int start_winlink = -1;
	uint32_t start_window = UINT32_MAX;
	uint32_t start_pane = UINT32_MAX;
	int level = 3;
	int scroll = 0; // preview scroll offset
	int left = -1, right = -1; // arrow separator columns, -1 when not shown
	unsigned start = 0, end = 0, each = 0; // visible boxes and their width
};

void tree_mode_ref(tree_mode_state *data);
void tree_mode_unref(tree_mode_state *data);
void tree_mode_update(tree_mode_state *data);
// The session, winlink and pane of an item; false when any is gone.
bool tree_mode_resolve(const tree_mode_entry *item, session **sp, winlink **wlp, window_pane **wpp);
// The preview of an item (the mode tree's draw operation).
void tree_mode_draw(void *modedata, void *itemdata, screen_writer *ctx, unsigned sx, unsigned sy);
// A click in the preview at pane column x: '<' or '>' on an arrow, '\r'
// when a box was chosen (it is then the current item), else KEYCODE_NONE.
keycode tree_mode_click(tree_mode_state *data, unsigned x, unsigned y);
