// The records customize mode's files share: the mode's state, its items and
// the helpers that find an item's option set again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulation/keycode.h"
#include "modes/customize_mode.h"
#include "modes/mode_tree.h"

struct options;
struct options_entry;
struct screen_writer;
struct session;
struct window_pane;
struct winlink;

// What an item stands for; option items also name the set they come from.
enum customize_scope {
	CUST_NONE = 0,
	CUST_KEY = 1,
	CUST_SERVER = 2,
	CUST_GLOBAL_SESSION = 3,
	CUST_SESSION = 4,
	CUST_GLOBAL_WINDOW = 5,
	CUST_WINDOW = 6,
	CUST_PANE = 7,
};

struct customize_state;

// One option, array element or key binding; owned by the state, rebuilt
// with the tree.
struct customize_item {
	customize_state *data = nullptr;
	customize_scope scope = CUST_NONE;
	std::string table; // key items
	keycode key = KEYCODE_NONE;
	options *oo = nullptr; // option items: the set holding the value
	uint32_t owner = 0; // the id of the session, window or pane owning it
	std::string name; // the option's name, or the key's name
	int idx = -1; // an array element's index, else -1
};

// What a confirmation answered with y acts on.
enum customize_change {
	CUST_CHANGE_UNSET,
	CUST_CHANGE_RESET
};

// The mode's state: owned by the mode and by each open prompt (references);
// dead once the mode has ended.
struct customize_state {
	window_pane *wp = nullptr;
	bool dead = false;
	unsigned references = 1;
	mode_tree_data *tree = nullptr;
	std::string format;
	bool hide_global = false;
	// The command's target, found again by ids.
	uint32_t target_session = UINT32_MAX;
	int target_winlink = -1;
	uint32_t target_window = UINT32_MAX;
	uint32_t target_pane = UINT32_MAX;
	std::vector<std::unique_ptr<customize_item>> items;
	customize_change change = CUST_CHANGE_UNSET;
	std::map<std::string, uint64_t> tags; // stable tags by what they name
};

// The objects the mode works on: its target while that is still valid,
// else those of its own pane.
struct customize_target {
	session *s = nullptr;
	winlink *wl = nullptr;
	window_pane *wp = nullptr;
};

extern const customize_host_ops *customize_host;

customize_target customize_resolve(customize_state *data);
// The option set of a scope for the mode's target (null when it has none).
options *customize_scope_set(const customize_target &t, customize_scope scope);
// The id of the session, window or pane whose set that is (0 for the
// global sets): a set at a reused address is told apart by it.
uint32_t customize_scope_owner(const customize_target &t, customize_scope scope);
// The item still stands for something that exists: its set is the one of
// its scope, or its binding is still bound.
bool customize_item_valid(customize_item *item);
// The entry of an option item in its set, or null.
options_entry *customize_item_entry(customize_item *item);
// The "session %s", "window %u" or "pane %u" text of a scope.
std::string customize_scope_text(const customize_target &t, customize_scope scope);
bool customize_scope_is_global(customize_scope scope);

void customize_ref(customize_state *data);
void customize_unref(customize_state *data);
// Rebuilds and draws the tree and marks the pane for redraw.
void customize_update(customize_state *data);

// The mode tree's operations (customize_mode.cpp builds, the draw file
// previews).
void customize_build(
    void *modedata, unsigned sort, bool reversed, uint64_t *tag, const char *filter);
void customize_draw(void *modedata, void *itemdata, screen_writer *ctx, unsigned sx, unsigned sy);

// The mode's own keys after the tree's (customize_mode_keys.cpp); true
// when the mode ended.
bool customize_key_common(customize_state *data, client *c, keycode key, mouse_report *m);
