// What the two halves of the choose modes' tree share (mode_tree.cpp builds
// and draws, mode_tree_keys.cpp takes input).
#pragma once

#include <memory>
#include <vector>

#include "modes/mode_tree.h"

using item_list = std::vector<std::unique_ptr<mode_tree_item>>;

// The list mti is in: its parent's children or the top level.
item_list &mode_tree_siblings(mode_tree_data *mtd, mode_tree_item *mti);
// Untags every item of list and their children.
void mode_tree_clear_tagged(item_list &list);
// Makes line i current, scrolling it into view.
void mode_tree_set_current_line(mode_tree_data *mtd, unsigned i);
