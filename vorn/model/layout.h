// Layout trees: how a window's area is divided among its panes. Leaves hold
// panes; inner cells put their children side by side (LEFTRIGHT) or one
// above the other (TOPBOTTOM) with a one-cell border between neighbours.
// Also the text form of a tree and the preset layouts.
// A window owns its trees (layout_tree, and unzoomed_tree while zoomed); an
// inner cell owns its children. Panes point at their leaf and back.
// Single-threaded (the server loop).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct window;
struct window_pane;

enum layout_type : int {
	LAYOUT_LEFTRIGHT = 0,
	LAYOUT_TOPBOTTOM = 1,
	LAYOUT_WINDOWPANE = 2,
};

constexpr uint32_t layout_unset = UINT32_MAX; // size or offset not set yet
constexpr uint32_t pane_minimum_size = 1;
constexpr uint32_t window_minimum_size = 1;
constexpr uint32_t window_maximum_size = 10000;

struct layout_cell {
	layout_type type = LAYOUT_WINDOWPANE;
	layout_cell *parent = nullptr; // null for the root
	std::vector<std::unique_ptr<layout_cell>> children; // left to right or top to bottom
	uint32_t sx = layout_unset, sy = layout_unset;
	uint32_t x_offset = layout_unset, y_offset = layout_unset;
	window_pane *wp = nullptr; // the pane of a leaf, or null
};

// The name of a type as the tree dump writes it.
const char *layout_type_name(layout_type type);

// Tree building. layout_cell_create returns an unattached cell for the given parent;
// the caller moves it into the parent's children (or makes it a root).
std::unique_ptr<layout_cell> layout_cell_create(layout_cell *parent);
// Frees a cell and everything under it; panes lose their pointer to it.
void layout_cell_destroy(std::unique_ptr<layout_cell> lc);
void cell_log_tree(const layout_cell *lc, const char *from, unsigned indent);
unsigned layout_leaf_count(const layout_cell *lc);
layout_cell *cell_at_border(layout_cell *lc, uint32_t x, uint32_t y);
void cell_set_geometry(
    layout_cell *lc, uint32_t sx, uint32_t sy, uint32_t x_offset, uint32_t y_offset);
void cell_make_leaf(layout_cell *lc, window_pane *wp);
void cell_make_split(layout_cell *lc, layout_type type);
// Whether the cell's pane gives a row to a pane border status line.
bool cell_has_border_line(const window *w, const layout_cell *lc);
// The size of the cell in the direction of type.
uint32_t cell_size(const layout_cell *lc, layout_type type);
// Whether every inner cell's children tile it exactly.
bool layout_validate(const layout_cell *lc);

// Positions of every cell from the root's, and panes from their cells.
void layout_place_cells(window *w);
void layout_apply_to_panes(window *w, window_pane *skip);

uint32_t cell_shrinkable(const window *w, const layout_cell *lc, layout_type type);
void cell_adjust_size(const window *w, layout_cell *lc, layout_type type, int change);

void layout_single_pane(window *w, window_pane *wp);
void layout_discard(window *w);
// The window's size changed: grow or shrink the tree to fit it as far as
// the panes allow.
void layout_fit_window(window *w, uint32_t sx, uint32_t sy);
void layout_grow_pane(window_pane *wp, layout_type type, int change, bool opposite);
// Moves the border after lc (a child of a cell of that type) by change,
// taking room from the following siblings (and, with opposite, the
// preceding ones) or giving it to the next sibling.
void layout_resize_cell(window *w, layout_cell *lc, layout_type type, int change, bool opposite);
void layout_size_pane(window_pane *wp, layout_type type, uint32_t size);
// Removes and frees lc from the tree under *root: a neighbour takes its
// room and a parent left with one child is replaced by that child.
void cell_remove(const window *w, std::unique_ptr<layout_cell> *root, layout_cell *lc);
void cell_attach_pane(layout_cell *lc, window_pane *wp, bool do_not_resize);
// Splits the pane's cell (the root with spawn_flag_full_size) and returns
// the new, still empty leaf; null when there is no room. size is the new
// pane's size in the split direction, or -1 for half.
layout_cell *layout_split(window_pane *wp, layout_type type, int size, int flags);
// Takes the pane's cell out of the tree, giving its room to a neighbour.
void layout_remove_pane(window_pane *wp);
bool cell_spread(window *w, layout_cell *parent);
void layout_spread_from_pane(window_pane *wp);

// Text form: "%04hx,%s" with the checksum and the cells. Empty when a cell
// does not fit.
std::string layout_to_text(const layout_cell *root);
uint16_t layout_checksum(std::string_view text);
// Applies a layout text to the window's panes; 0, or -1 with *cause.
int layout_parse(window *w, std::string_view text, std::string *cause);

// Preset layouts, index 0 to 4: even-horizontal, even-vertical,
// main-horizontal, main-vertical, tiled.
constexpr int preset_count = 5;
const char *preset_name(int index);
// The preset whose name starts with name; -1 when none or ambiguous.
int preset_find(std::string_view name);
int preset_apply(window *w, int index);
int preset_next(window *w);
int preset_previous(window *w);
