// Tree mode: the chooser of sessions, windows and panes (choose-tree and
// find-window) built on the mode tree, with miniature previews, marking,
// killing and commands run on the chosen or tagged items.
#pragma once

struct find_state;
struct session;
struct window_mode;
struct window_pane;
struct winlink;

extern const window_mode tree_mode_table;

// How the mode reads the objects of the command's target (the record
// belongs to the commands layer, which installs this at start-up).
using tree_mode_target_fn = void (*)(find_state *fs, session **s, winlink **wl,
    window_pane **wp);
void tree_mode_set_target_reader(tree_mode_target_fn fn);
