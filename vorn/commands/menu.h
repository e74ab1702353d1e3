// Menus: a boxed list of items over a client's panes, each with a name
// (a format), an optional shortcut key and a command or an answer for the
// caller; chosen with keys or the mouse. A shown menu is the client's
// overlay and owns its menu; the waiting command item continues when it
// closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/find_state.h"
#include "emulation/keycode.h"
#include "emulation/screen.h"
#include "modes/mode_host.h"

struct client;
struct overlay_ranges;
struct queue_event;
struct queue_item;

struct menu_entry {
	bool separator = false;
	std::string name;
	keycode key = KEYCODE_NONE;
	std::string command; // empty: none
};

struct menu {
	std::string title;
	std::vector<menu_entry> items;
	unsigned width = 0;
};

enum : int {
	menu_flag_no_mouse = 0x1,
	menu_flag_tab = 0x2,
	menu_flag_stay_open = 0x4,
};

struct menu_state {
	queue_item *item = nullptr;
	int flags = 0;
	find_state fs;
	screen scr;
	unsigned px = 0, py = 0;
	std::unique_ptr<menu> m;
	int highlight = -1;
	menu_done_fn done = nullptr;
	void *data = nullptr;
};

std::unique_ptr<menu> menu_create(const char *title);
void menu_append(
    menu *m, const menu_item *entry, queue_item *qitem, client *c, const find_state *fs);
void menu_append_all(
    menu *m, const menu_item *entries, queue_item *qitem, client *c, const find_state *fs);
// Closes a menu: resumes its waiting item, tells its done callback that
// nothing was chosen (unless something was) and frees it.
void menu_close(menu_state *md);
struct menu_state_close {
	void
	operator()(menu_state *md) const
	{
		menu_close(md);
	}
};
using menu_state_ptr = std::unique_ptr<menu_state, menu_state_close>;

// Null when the menu does not fit the client's terminal.
menu_state_ptr menu_open(std::unique_ptr<menu> m, int flags, queue_item *qitem, unsigned px,
    unsigned py, client *c, const find_state *fs, menu_done_fn done, void *data);
// Opens the menu as the client's overlay; -1 when it does not fit.
int menu_show(std::unique_ptr<menu> m, int flags, queue_item *qitem, unsigned px, unsigned py,
    client *c, const find_state *fs, menu_done_fn done, void *data);
// The overlay operations of a menu, for overlays that show a menu of their
// own (popups).
void menu_draw_overlay(client *c, void *data, void *ctx);
int menu_key_overlay(client *c, void *data, queue_event *event);
void menu_free_overlay(client *c, void *data);
void menu_check_overlay(
    client *c, void *data, unsigned px, unsigned py, unsigned nx, overlay_ranges *r);
// A menu of a table shown centred on column x at row y, for the modes;
// false when it does not fit.
bool menu_show_items(client *c, const char *title, const menu_item *items, unsigned x, unsigned y,
    menu_done_fn done, void *data);
