// Preset layouts: panes evenly side by side or stacked, a main pane beside
// or above the others, and a grid.
#include "base/number.h"
#include "model/layout.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/window.h"

static void even_horizontal(window *w);
static void even_vertical(window *w);
static void main_horizontal(window *w);
static void main_vertical(window *w);
static void tiled(window *w);

struct layout_preset {
	const char *name;
	void (*arrange)(window *w);
};

static const layout_preset presets[] = {
	{ "even-horizontal", even_horizontal },
	{ "even-vertical", even_vertical },
	{ "main-horizontal", main_horizontal },
	{ "main-vertical", main_vertical },
	{ "tiled", tiled },
};
static_assert(std::size(presets) == preset_count);

const char *
preset_name(int index)
{
	if (index < 0 || index >= preset_count)
		return nullptr;
	return presets[index].name;
}

int
preset_find(std::string_view name)
{
	int found = -1;
	for (int i = 0; i < preset_count; i++) {
		if (strncmp(presets[i].name, name.data(), name.size()) != 0 ||
		    name.size() > strlen(presets[i].name))
			continue;
		if (found != -1)
			return -1;
		found = i;
	}
	return found;
}

int
preset_apply(window *w, int index)
{
	if (index < 0)
		return -1;
	if (index > preset_count - 1)
		index = preset_count - 1;
	presets[index].arrange(w);
	w->last_preset = index;
	return index;
}

int
preset_next(window *w)
{
	int next =
	    w->last_preset == -1 || w->last_preset >= preset_count - 1 ? 0 : w->last_preset + 1;
	return preset_apply(w, next);
}

int
preset_previous(window *w)
{
	int previous = w->last_preset <= 0 ? preset_count - 1 : w->last_preset - 1;
	return preset_apply(w, previous);
}

// A child leaf of parent holding wp, 1 cell in parent's direction.
static layout_cell *
add_leaf(layout_cell *parent, window_pane *wp, uint32_t sx, uint32_t sy)
{
	std::unique_ptr<layout_cell> lc = layout_cell_create(parent);
	cell_set_geometry(lc.get(), sx, sy, 0, 0);
	cell_make_leaf(lc.get(), wp);
	parent->children.push_back(std::move(lc));
	return parent->children.back().get();
}

// A cell dividing its area in the direction of type, with no children yet.
static std::unique_ptr<layout_cell>
split_cell(layout_cell *parent, layout_type type, uint32_t sx, uint32_t sy)
{
	std::unique_ptr<layout_cell> lc = layout_cell_create(parent);
	cell_make_split(lc.get(), type);
	cell_set_geometry(lc.get(), sx, sy, 0, 0);
	return lc;
}

static layout_cell *
add_split(layout_cell *parent, layout_type type, uint32_t sx, uint32_t sy)
{
	parent->children.push_back(split_cell(parent, type, sx, sy));
	return parent->children.back().get();
}

// Children of a fresh cell that are all 1 wide (or high) in its direction,
// made to fill it evenly.
static void
fill_evenly(window *w, layout_cell *lc)
{
	uint32_t total = (uint32_t)lc->children.size() * 2 - 1;
	uint32_t size = cell_size(lc, lc->type);
	if (size > total)
		cell_adjust_size(w, lc->children.back().get(), lc->type, (int)(size - total));
	cell_spread(w, lc);
}

// The new tree is in place: positions, panes, window size and events.
static void
finish(window *w, std::unique_ptr<layout_cell> tree, const char *from)
{
	layout_discard(w);
	layout_cell *root = tree.get();
	w->layout_tree = std::move(tree);
	layout_place_cells(w);
	layout_apply_to_panes(w, nullptr);
	cell_log_tree(root, from, 0);
	window_resize(w, root->sx, root->sy, -1, -1);
	raise_window_event("window-layout-changed", w);
	redraw_window(w);
}

static void
even_layout(window *w, layout_type type, const char *from)
{
	uint32_t n = window_pane_total(w);
	if (n < 2)
		return;
	uint32_t sx = w->sx, sy = w->sy;
	if (type == LAYOUT_LEFTRIGHT)
		sx = std::max(sx, 2 * n - 1);
	else
		sy = std::max(sy, 2 * n - 1);
	std::unique_ptr<layout_cell> tree = split_cell(nullptr, type, sx, sy);
	layout_cell *root = tree.get();
	for (auto &wp : w->panes) {
		if (type == LAYOUT_LEFTRIGHT)
			add_leaf(root, wp.get(), 1, sy);
		else
			add_leaf(root, wp.get(), sx, 1);
	}
	fill_evenly(w, root);
	finish(w, std::move(tree), from);
}

static void
even_horizontal(window *w)
{
	even_layout(w, LAYOUT_LEFTRIGHT, "layout_set_even_h");
}

static void
even_vertical(window *w)
{
	even_layout(w, LAYOUT_TOPBOTTOM, "layout_set_even_v");
}

// A size option: a number or a percentage of whole; false when invalid.
static bool
size_option(window *w, const char *name, uint32_t whole, uint32_t *value)
{
	std::string cause;
	const std::string &text = options_text(w->oo, name);
	long long n = number_or_percent(text.c_str(), 0, whole, whole, &cause);
	if (!cause.empty())
		return false;
	*value = (uint32_t)n;
	return true;
}

// The least size the other panes keep beside or below the main pane when
// the other-pane options do not give one: columns for a shell prompt and a
// command, lines for a few of its output.
constexpr uint32_t OTHER_LEAST_WIDTH = 20;
constexpr uint32_t OTHER_LEAST_HEIGHT = 5;

// main-vertical along x (main column and the others beside it), or
// main-horizontal along y. "Along" is the direction of the main split.
static void
main_layout(window *w, layout_type type, const char *from)
{
	uint32_t n = window_pane_total(w);
	if (n < 2)
		return;
	bool vertical = type == LAYOUT_LEFTRIGHT;
	uint32_t along = vertical ? w->sx : w->sy;
	uint32_t across = vertical ? w->sy : w->sx;
	const char *main_name = vertical ? "main-pane-width" : "main-pane-height";
	const char *other_name = vertical ? "other-pane-width" : "other-pane-height";
	uint32_t fallback = vertical ? 80 : 24;
	uint32_t whole = along > 0 ? along - 1 : 0;

	uint32_t main_size = 0, other_size;
	bool valid = size_option(w, main_name, whole, &main_size);
	bool narrow = false;
	if (!valid) {
		if (whole > fallback + 1)
			main_size = fallback;
		else
			narrow = true;
	}
	uint32_t other = 0;
	bool other_set = size_option(w, other_name, whole, &other) && other != 0;
	if (narrow || main_size + 1 >= whole) {
		if (along < 4) {
			along = 3;
			main_size = 1;
		} else
			main_size = along - 2;
		other_size = 1;
	} else {
		other_size = along - 1 - main_size;
		if (other_set && along - 1 - other >= main_size) {
			other_size = other;
			main_size = along - 1 - other_size;
		}
	}
	// The main pane gives way so that the others keep a usable size (the
	// other-pane option's when set), but never below half of the window.
	uint32_t least = other_set ? other : (vertical ? OTHER_LEAST_WIDTH : OTHER_LEAST_HEIGHT);
	least = std::min(least, whole / 2);
	if (other_size < least) {
		other_size = least;
		main_size = along - 1 - other_size;
	}
	along = main_size + 1 + other_size;
	across = std::max(across, 2 * n - 3);

	std::unique_ptr<layout_cell> tree = vertical ? split_cell(nullptr, type, along, across)
	                                             : split_cell(nullptr, type, across, along);
	layout_cell *root = tree.get();
	auto it = w->panes.begin();
	if (vertical)
		add_leaf(root, (it++)->get(), main_size, across);
	else
		add_leaf(root, (it++)->get(), across, main_size);
	if (n == 2) {
		if (vertical)
			add_leaf(root, it->get(), other_size, across);
		else
			add_leaf(root, it->get(), across, other_size);
	} else {
		layout_type other_type = vertical ? LAYOUT_TOPBOTTOM : LAYOUT_LEFTRIGHT;
		layout_cell *rest = vertical ? add_split(root, other_type, other_size, across)
		                             : add_split(root, other_type, across, other_size);
		for (; it != w->panes.end(); ++it) {
			if (vertical)
				add_leaf(rest, it->get(), other_size, 1);
			else
				add_leaf(rest, it->get(), 1, other_size);
		}
		fill_evenly(w, rest);
	}
	finish(w, std::move(tree), from);
}

static void
main_horizontal(window *w)
{
	main_layout(w, LAYOUT_TOPBOTTOM, "layout_set_main_h");
}

static void
main_vertical(window *w)
{
	main_layout(w, LAYOUT_LEFTRIGHT, "layout_set_main_v");
}

static void
tiled(window *w)
{
	uint32_t n = window_pane_total(w);
	if (n < 2)
		return;
	uint32_t rows = 1, columns = 1;
	while (rows * columns < n) {
		rows++;
		if (rows * columns < n)
			columns++;
	}
	uint32_t width = w->sx > columns - 1 ? (w->sx - (columns - 1)) / columns : 0;
	uint32_t height = w->sy > rows - 1 ? (w->sy - (rows - 1)) / rows : 0;
	width = std::max(width, 1u);
	height = std::max(height, 1u);
	uint32_t sx = std::max(w->sx, (width + 1) * columns - 1);
	uint32_t sy = std::max(w->sy, (height + 1) * rows - 1);

	std::unique_ptr<layout_cell> tree = split_cell(nullptr, LAYOUT_TOPBOTTOM, sx, sy);
	layout_cell *root = tree.get();
	auto it = w->panes.begin();
	uint32_t used_y = 0;
	while (it != w->panes.end()) {
		uint32_t left = (uint32_t)(w->panes.end() - it);
		bool last_row = left <= columns;
		uint32_t row_height = last_row ? sy - used_y : height;
		if (left == 1 || columns == 1) {
			add_leaf(root, (it++)->get(), sx, row_height);
		} else {
			layout_cell *row = add_split(root, LAYOUT_LEFTRIGHT, sx, row_height);
			uint32_t used_x = 0;
			for (uint32_t j = 0; j < columns && it != w->panes.end(); j++) {
				bool last_cell = j + 1 == columns || it + 1 == w->panes.end();
				uint32_t cell_width = last_cell ? sx - used_x : width;
				add_leaf(row, (it++)->get(), cell_width, row_height);
				used_x += cell_width + 1;
			}
		}
		used_y += row_height + 1;
	}
	finish(w, std::move(tree), "layout_set_tiled");
}
