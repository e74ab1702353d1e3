// Tree mode: the chooser of sessions, windows and panes (choose-tree and
// find-window) built on the mode tree, with miniature previews, marking,
// killing and commands run on the chosen or tagged items.
#pragma once

struct window_mode;

extern const window_mode tree_mode_table;
