// The engine of the choose modes: a tree of items (sessions, windows,
// panes; buffers; clients; options) that a mode builds through its
// operations table, shown as lines with shortcut keys in the pane's mode
// screen above a preview box of the current item. It handles moving,
// expanding and collapsing, tagging, searching, filtering, sorting, the
// mouse and the item menu; the mode runs the chosen item's command. One
// tree per mode instance, held by the list of open trees until the mode
// ends (mode_tree_destroy); prompts, menus and queued callbacks hold
// references of their own and check the dead flag.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/counted_ref.h"
#include "emulation/keycode.h"
#include "emulation/screen.h"
#include "modes/mode_host.h"

struct args;
struct client;
struct find_state;
struct format_context;
struct format_context_deleter;
struct mouse_report;
struct screen_writer;
struct window_mode_entry;
struct window_pane;

struct mode_tree_item;

// A mode's operations on its tree; build and draw are required.
struct mode_tree_ops {
	// Adds the items (mode_tree_add) in sort order; *tag may be set to the
	// tag of the item to select; filter is null when there is none.
	void (*build)(
	    void *modedata, unsigned sort, bool reversed, uint64_t *tag, const char *filter);
	// Draws the preview of an item from the writer's cursor, sx by sy.
	void (*draw)(void *modedata, void *itemdata, screen_writer *ctx, unsigned sx, unsigned sy);
	// Whether an item matches a search text; null: its name contains it.
	bool (*search)(void *modedata, void *itemdata, const char *text);
	// A menu item was chosen.
	void (*menu)(void *modedata, client *c, keycode key);
	// The preview's height for a screen of the given height; null: default.
	unsigned (*height)(void *modedata, unsigned height);
	// The shortcut key of a line; null: 0-9 then M-a to M-z.
	keycode (*key)(void *modedata, void *itemdata, unsigned line);
	// Gives up the mode's state once its tree is freed (mode_tree_mode_destroy).
	void (*release)(void *modedata);
};

struct mode_tree_item {
	mode_tree_item *parent = nullptr;
	void *itemdata = nullptr;
	int line = -1;
	keycode key = KEYCODE_NONE;
	std::string key_name;
	uint64_t tag = 0;
	std::string name;
	std::string text; // empty: none
	bool expanded = false;
	bool tagged = false;
	bool draw_as_parent = false;
	bool no_tag = false;
	std::vector<std::unique_ptr<mode_tree_item>> children;
};

struct mode_tree_line {
	mode_tree_item *item;
	unsigned depth;
	bool last;
	bool flat;
};

struct mode_tree_data {
	bool dead = false;
	unsigned references = 1;
	int zoomed = -1; // -1 not asked, 0 zoomed by the mode, 1 already zoomed
	window_pane *wp = nullptr;
	void *modedata = nullptr;
	const mode_tree_ops *ops = nullptr;
	const menu_item *menu = nullptr;
	std::vector<std::string> sort_names;
	unsigned sort = 0;
	bool reversed = false;
	bool preview = true;
	std::string filter; // with has_filter
	bool has_filter = false;
	bool no_matches = false;
	std::string search; // empty: none
	std::vector<std::unique_ptr<mode_tree_item>> children;
	std::vector<std::unique_ptr<mode_tree_item>> saved;
	std::vector<mode_tree_line> lines;
	unsigned current = 0;
	unsigned offset = 0;
	unsigned width = 0;
	unsigned height = 0;
	screen scr;
};

// A new tree in the list of open trees, which holds it until mode_tree_destroy.
mode_tree_data *mode_tree_open(window_pane *wp, args *a, const mode_tree_ops *ops, void *modedata,
    const menu_item *menu, const char *const *sort_names, unsigned sort_count, screen **s);
void mode_tree_apply_zoom(mode_tree_data *mtd, args *a);
void mode_tree_build(mode_tree_data *mtd);
void mode_tree_draw(mode_tree_data *mtd);
void mode_tree_resize(mode_tree_data *mtd, unsigned sx, unsigned sy);
// 1 when the mode must end; the key may be rewritten (Enter for a chosen
// line, none for a mouse key already dealt with); *xp, *yp get the mouse
// position in the pane.
int mode_tree_key(
    mode_tree_data *mtd, client *c, keycode *key, mouse_report *m, unsigned *xp, unsigned *yp);
// Ends a key's handling: resets the pane's mode when finished (the tree is
// then gone; returns true), else draws the tree and marks the pane.
bool mode_tree_key_done(mode_tree_data *mtd, bool finished);
mode_tree_item *mode_tree_add(mode_tree_data *mtd, mode_tree_item *parent, void *itemdata,
    uint64_t tag, const char *name, const char *text, int expanded);
void mode_tree_draw_as_parent(mode_tree_item *mti);
void mode_tree_no_tag(mode_tree_item *mti);
void mode_tree_remove(mode_tree_data *mtd, mode_tree_item *mti);
void *mode_tree_get_current(mode_tree_data *mtd);
const char *mode_tree_get_current_name(mode_tree_data *mtd);
bool mode_tree_set_current(mode_tree_data *mtd, uint64_t tag);
void mode_tree_expand_current(mode_tree_data *mtd);
void mode_tree_collapse_current(mode_tree_data *mtd);
void mode_tree_expand(mode_tree_data *mtd, uint64_t tag);
void mode_tree_up(mode_tree_data *mtd, bool wrap);
void mode_tree_down(mode_tree_data *mtd, bool wrap);
unsigned mode_tree_count_tagged(mode_tree_data *mtd);
using mode_tree_each_fn = void (*)(void *modedata, void *itemdata, client *c, keycode key);
void mode_tree_each_tagged(
    mode_tree_data *mtd, mode_tree_each_fn cb, client *c, keycode key, bool current);
// Runs template with "%%" replaced by text on the client's queue.
void mode_tree_run_command(client *c, session *s, winlink *wl, window_pane *wp,
    const char *template_text, const char *text);
void mode_tree_destroy(mode_tree_data *mtd);

// What a choose mode takes from its command: the line format (-F), the key
// format (-K) and the command template (the first argument), each with its
// default when absent.
struct mode_tree_texts {
	std::string format;
	std::string key_format;
	std::string command;
};
void mode_tree_read_texts(
    args *a, const char *default_format, const char *default_command, mode_tree_texts *out);
// A new tree shown: zoomed with -Z, built and drawn.
void mode_tree_start(mode_tree_data *mtd, args *a);
// Built and drawn again, and the pane marked for redraw.
void mode_tree_refresh(mode_tree_data *mtd);
// The pane's current mode when DATA is its state, else null: an item menu
// answered after its mode ended, or with another mode on top, finds none.
window_mode_entry *mode_tree_entry_of(window_pane *wp, const void *data);

// The key format of the modes without -K: "0" to "9" for lines 0 to 9,
// "M-a" to "M-z" for lines 10 to 35, none after.
extern const char *const mode_tree_default_key_format;
// The key of a line: ft gets the variable "line", expands the key format,
// and the result is read as a key name.
keycode mode_tree_key_from_format(std::unique_ptr<format_context, format_context_deleter> ft,
    const std::string &key_format, unsigned line);
// The session, winlink and pane of a command's target (null when absent).
void mode_tree_read_target(find_state *fs, session **s, winlink **wl, window_pane **wp);
// Sorts a mode's list (stably), then reverses it when asked.
template <typename T, typename Less>
void
mode_tree_sort(std::vector<T> &list, bool reversed, Less less)
{
	std::stable_sort(list.begin(), list.end(), less);
	if (reversed)
		std::reverse(list.begin(), list.end());
}
void mode_tree_unref(mode_tree_data *mtd);
using mode_tree_ptr = counted_ref<mode_tree_data, mode_tree_unref>;

// The window-mode operations every choose mode shares, for a mode whose
// entry's data is the state handed to mode_tree_open: free (the tree, then
// the ops' release), resize, and update (built and drawn again).
mode_tree_data *mode_tree_of(const window_mode_entry *wme);
void mode_tree_mode_destroy(window_mode_entry *wme);
void mode_tree_mode_resize(window_mode_entry *wme, unsigned sx, unsigned sy);
void mode_tree_mode_update(window_mode_entry *wme);
