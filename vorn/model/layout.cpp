// Layout trees: cells, their sizes and positions, splitting, closing,
// resizing and spreading.
#include "model/layout.h"

#include <algorithm>

#include "base/log.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/window.h"

// Each enumerator returns its own name; any other value held in a layout_type ends the program
// through fatal_plain.
const char *
layout_type_name(layout_type type)
{
	switch (type) {
	case LAYOUT_LEFTRIGHT:
		return "LEFTRIGHT";
	case LAYOUT_TOPBOTTOM:
		return "TOPBOTTOM";
	case LAYOUT_WINDOWPANE:
		return "WINDOWPANE";
	}
	fatal_plain("bad layout type");
}

std::unique_ptr<layout_cell>
layout_cell_create(layout_cell *parent)
{
	auto lc = std::make_unique<layout_cell>();
	// The parent pointer is only recorded; the cell is not in parent->children until the caller
	// moves it there.
	lc->parent = parent;
	return lc;
}

static void
cell_detach_panes(layout_cell *lc)
{
	if (lc->wp != nullptr) {
		// Back-pointers are cleared only when they point at this very cell, so a pane already
		// linked to another cell keeps that link.
		if (lc->wp->layout_node == lc)
			lc->wp->layout_node = nullptr;
		if (lc->wp->unzoomed_cell == lc)
			lc->wp->unzoomed_cell = nullptr;
	}
	for (auto &child : lc->children)
		cell_detach_panes(child.get());
}

void
layout_cell_destroy(std::unique_ptr<layout_cell> lc)
{
	// Panes are unlinked from the whole subtree first, and the subtree is then freed when the
	// parameter goes out of scope; a null pointer does nothing.
	if (lc != nullptr)
		cell_detach_panes(lc.get());
}

void
cell_log_tree(const layout_cell *lc, const char *from, unsigned indent)
{
	// Each level of depth adds two spaces after the prefix, and the tree is logged parent before
	// children.
	log_line("%s:%*s%p type %s [parent %p] wp=%p [%u,%u %ux%u]", from, (int)indent * 2, "",
	    (const void *)lc, layout_type_name(lc->type), (const void *)lc->parent,
	    (const void *)lc->wp, lc->x_offset, lc->y_offset, lc->sx, lc->sy);
	for (auto &child : lc->children)
		cell_log_tree(child.get(), from, indent + 1);
}

unsigned
layout_leaf_count(const layout_cell *lc)
{
	if (lc == nullptr)
		return 0;
	// A leaf counts as one, and an inner cell counts the leaves under all its children.
	if (lc->type == LAYOUT_WINDOWPANE)
		return 1;
	unsigned n = 0;
	for (auto &child : lc->children)
		n += layout_leaf_count(child.get());
	return n;
}

layout_cell *
cell_at_border(layout_cell *lc, uint32_t x, uint32_t y)
{
	if (lc == nullptr)
		return nullptr;
	layout_cell *previous = nullptr;
	for (auto &owned : lc->children) {
		layout_cell *child = owned.get();
		// A point inside a child is passed down to that child. A leaf child returns null, so a
		// non-null result only comes from a separator.
		if (x >= child->x_offset && x < child->x_offset + child->sx &&
		    y >= child->y_offset && y < child->y_offset + child->sy)
			return cell_at_border(child, x, y);
		// On the separator between the previous child and this one.
		if (previous != nullptr) {
			// For a LEFTRIGHT cell with children at x 0–39 and 41–79, x = 40 is in neither child,
			// so the first child is returned as the cell before that border.
			if (lc->type == LAYOUT_LEFTRIGHT && x < child->x_offset &&
			    x >= previous->x_offset + previous->sx)
				return previous;
			if (lc->type == LAYOUT_TOPBOTTOM && y < child->y_offset &&
			    y >= previous->y_offset + previous->sy)
				return previous;
		}
		previous = child;
	}
	// Also reached for a leaf and for a point outside all children and all separators.
	return nullptr;
}

void
cell_set_geometry(layout_cell *lc, uint32_t sx, uint32_t sy, uint32_t x_offset, uint32_t y_offset)
{
	lc->sx = sx;
	lc->sy = sy;
	lc->x_offset = x_offset;
	lc->y_offset = y_offset;
}

void
cell_make_leaf(layout_cell *lc, window_pane *wp)
{
	lc->type = LAYOUT_WINDOWPANE;
	// Any children are dropped, and the pane's own pointer is set to this leaf.
	lc->children.clear();
	lc->wp = wp;
	if (wp != nullptr)
		wp->layout_node = lc;
}

void
cell_make_split(layout_cell *lc, layout_type type)
{
	fatal_assert(type != LAYOUT_WINDOWPANE);
	lc->type = type;
	// Only the cell's pane pointer is cleared; the caller adds the children.
	lc->wp = nullptr;
}

uint32_t
cell_size(const layout_cell *lc, layout_type type)
{
	// Any type other than LEFTRIGHT, LAYOUT_WINDOWPANE included, gives the height.
	return type == LAYOUT_LEFTRIGHT ? lc->sx : lc->sy;
}

static void
cell_grow(layout_cell *lc, layout_type type, int change)
{
	// Only this cell's own size changes; the children are left for cell_adjust_size to handle.
	if (type == LAYOUT_LEFTRIGHT)
		lc->sx = (uint32_t)((int)lc->sx + change);
	else
		lc->sy = (uint32_t)((int)lc->sy + change);
}

bool
cell_has_border_line(const window *w, const layout_cell *lc)
{
	// Values 1 and 2 both add a line: apply_to_panes puts it on the top row for 1 and on the
	// bottom row for 2.
	long long status = options_number(w->oo, "pane-border-status");
	if (status != 1 && status != 2)
		return false;
	// At each TOPBOTTOM ancestor, the cell must be the first child (status 1) or the last child
	// (status 2). This means it lies on the window's top or bottom edge; a root with no parent
	// always qualifies.
	for (const layout_cell *child = lc; child->parent != nullptr; child = child->parent) {
		const layout_cell *parent = child->parent;
		if (parent->type != LAYOUT_TOPBOTTOM)
			continue;
		const layout_cell *edge =
		    status == 1 ? parent->children.front().get() : parent->children.back().get();
		if (edge != child)
			return false;
	}
	return true;
}

bool
layout_validate(const layout_cell *lc)
{
	if (lc->type == LAYOUT_WINDOWPANE)
		return lc->children.empty();
	// An inner cell with no children cannot tile anything.
	if (lc->children.empty())
		return false;
	uint32_t total = 0;
	for (auto &child : lc->children) {
		uint32_t other = lc->type == LAYOUT_LEFTRIGHT ? child->sy : child->sx;
		uint32_t own = lc->type == LAYOUT_LEFTRIGHT ? lc->sy : lc->sx;
		// Every child must span the parent's full size across the split direction.
		if (other != own)
			return false;
		// One border cell is counted before every child after the first. For example, children 40
		// and 39 in an 80-wide LEFTRIGHT cell give 40 + 1 + 39 = 80.
		if (total != 0)
			total++;
		total += cell_size(child.get(), lc->type);
		if (!layout_validate(child.get()))
			return false;
	}
	return total == cell_size(lc, lc->type);
}

static void
place_children(layout_cell *lc)
{
	uint32_t x = lc->x_offset, y = lc->y_offset;
	for (auto &child : lc->children) {
		child->x_offset = x;
		child->y_offset = y;
		// The next child starts one cell past this one's end, leaving room for the border.
		// Recursing after the offsets are set lets the grandchildren start from the new position.
		if (lc->type == LAYOUT_LEFTRIGHT)
			x += child->sx + 1;
		else
			y += child->sy + 1;
		place_children(child.get());
	}
}

void
layout_place_cells(window *w)
{
	layout_cell *root = w->layout_tree.get();
	if (root == nullptr)
		return;
	// Sizes are not touched here; only offsets flow down from the root at 0,0.
	root->x_offset = root->y_offset = 0;
	place_children(root);
}

void
layout_apply_to_panes(window *w, window_pane *skip)
{
	long long status = options_number(w->oo, "pane-border-status");
	for (auto &p : w->panes) {
		window_pane *wp = p.get();
		layout_cell *lc = wp->layout_node;
		if (lc == nullptr || wp == skip)
			continue;
		uint32_t x = lc->x_offset, y = lc->y_offset;
		uint32_t sx = lc->sx, sy = lc->sy;
		// A pane with a border line gives up one row, but only when it has more than one row. With
		// status 1 the pane also moves down by that row.
		if (cell_has_border_line(w, lc) && sy > 1) {
			if (status == 1)
				y++;
			sy--;
		}
		wp->x_offset = x;
		wp->y_offset = y;
		window_pane_resize(wp, sx, sy);
	}
}

// The smallest size of a leaf in a direction.
static uint32_t
leaf_minimum(const window *w, const layout_cell *lc, layout_type type)
{
	// The border line's row comes on top of the pane's own minimum height.
	if (type == LAYOUT_TOPBOTTOM && cell_has_border_line(w, lc))
		return pane_minimum_size + 1;
	return pane_minimum_size;
}

uint32_t
cell_shrinkable(const window *w, const layout_cell *lc, layout_type type)
{
	// A leaf can lose whatever it has above its minimum, and 0 when it is already at or below it.
	if (lc->type == LAYOUT_WINDOWPANE) {
		uint32_t size = cell_size(lc, type);
		uint32_t minimum = leaf_minimum(w, lc, type);
		return size > minimum ? size - minimum : 0;
	}
	// Along the split direction, the children's spare room adds up.
	if (lc->type == type) {
		uint32_t total = 0;
		for (auto &child : lc->children)
			total += cell_shrinkable(w, child.get(), type);
		return total;
	}
	// Across the split, all children shrink together, so the smallest spare room is the limit. A
	// cell with no children gives 0.
	uint32_t least = UINT32_MAX;
	for (auto &child : lc->children)
		least = std::min(least, cell_shrinkable(w, child.get(), type));
	return least == UINT32_MAX ? 0 : least;
}

void
cell_adjust_size(const window *w, layout_cell *lc, layout_type type, int change)
{
	// The cell's own size changes first. Across its split, every child then changes by the full
	// amount.
	cell_grow(lc, type, change);
	if (lc->type == LAYOUT_WINDOWPANE)
		return;
	if (lc->type != type) {
		for (auto &child : lc->children)
			cell_adjust_size(w, child.get(), type, change);
		return;
	}
	// One cell at a time to each child in turn; shrinking skips children
	// that are already as small as they go.
	while (change != 0) {
		// Within one pass, each child gets at most one cell. For example, +3 over two children
		// gives +2 to the first and +1 to the second.
		bool moved = false;
		for (auto &child : lc->children) {
			if (change == 0)
				break;
			if (change > 0) {
				cell_adjust_size(w, child.get(), type, 1);
				change--;
				moved = true;
				continue;
			}
			// Spare room is checked again before every single step, so a child stops shrinking
			// once it reaches its minimum.
			if (cell_shrinkable(w, child.get(), type) > 0) {
				cell_adjust_size(w, child.get(), type, -1);
				change++;
				moved = true;
			}
		}
		// The loop ends after a pass in which no child could change; growing always moves.
		if (!moved)
			break;
	}
}

void
layout_discard(window *w)
{
	// Panes lose their pointers into the tree, and the window's layout_tree is left empty.
	layout_cell_destroy(std::move(w->layout_tree));
}

void
layout_single_pane(window *w, window_pane *wp)
{
	layout_discard(w);
	// The new root leaf takes the window's full size at 0,0.
	w->layout_tree = layout_cell_create(nullptr);
	cell_set_geometry(w->layout_tree.get(), w->sx, w->sy, 0, 0);
	cell_make_leaf(w->layout_tree.get(), wp);
	layout_apply_to_panes(w, nullptr);
}

void
layout_fit_window(window *w, uint32_t sx, uint32_t sy)
{
	layout_cell *root = w->layout_tree.get();
	if (root == nullptr)
		return;
	for (layout_type type : { LAYOUT_LEFTRIGHT, LAYOUT_TOPBOTTOM }) {
		uint32_t want = type == LAYOUT_LEFTRIGHT ? sx : sy;
		// Growth is never limited. Shrinking stops at what the panes can give: for a width of 80,
		// a wanted 60 and 15 spare, the root becomes 65.
		int change = (int)want - (int)cell_size(root, type);
		int limit = (int)cell_shrinkable(w, root, type);
		if (change < 0 && change < -limit)
			change = -limit;
		if (change != 0)
			cell_adjust_size(w, root, type, change);
	}
	layout_place_cells(w);
	layout_apply_to_panes(w, nullptr);
}

// The owner of lc: its parent's slot, or the window's root.
static size_t
child_index(const layout_cell *lc)
{
	// Returns lc's position in its parent's children. lc must have a parent, and a cell missing
	// from that list ends the program.
	const layout_cell *parent = lc->parent;
	for (size_t i = 0; i < parent->children.size(); i++) {
		if (parent->children[i].get() == lc)
			return i;
	}
	fatal_plain("layout cell not in its parent");
}

static layout_cell *
sibling_after(const layout_cell *lc)
{
	// The root has no siblings.
	if (lc->parent == nullptr)
		return nullptr;
	size_t i = child_index(lc);
	return i + 1 < lc->parent->children.size() ? lc->parent->children[i + 1].get() : nullptr;
}

static layout_cell *
sibling_before(const layout_cell *lc)
{
	if (lc->parent == nullptr)
		return nullptr;
	size_t i = child_index(lc);
	return i > 0 ? lc->parent->children[i - 1].get() : nullptr;
}

// Takes lc out of its parent (or out of the root slot) and returns it.
static std::unique_ptr<layout_cell>
cell_take(std::unique_ptr<layout_cell> *root, layout_cell *lc)
{
	// Taking the root empties the window's tree slot.
	if (lc->parent == nullptr)
		return std::move(*root);
	layout_cell *parent = lc->parent;
	size_t i = child_index(lc);
	// Later siblings shift down by one. The taken cell keeps its old parent pointer.
	std::unique_ptr<layout_cell> owned = std::move(parent->children[i]);
	parent->children.erase(parent->children.begin() + (long)i);
	return owned;
}

// Puts replacement where lc is and returns lc (now owned by the caller).
static std::unique_ptr<layout_cell>
cell_replace(
    std::unique_ptr<layout_cell> *root, layout_cell *lc, std::unique_ptr<layout_cell> replacement)
{
	// The cell that is replaced keeps its old parent pointer, so the caller has to repoint it when
	// it is reused.
	replacement->parent = lc->parent;
	std::unique_ptr<layout_cell> *slot =
	    lc->parent == nullptr ? root : &lc->parent->children[child_index(lc)];
	std::unique_ptr<layout_cell> owned = std::move(*slot);
	*slot = std::move(replacement);
	return owned;
}

void
cell_remove(const window *w, std::unique_ptr<layout_cell> *root, layout_cell *lc)
{
	// Removing the root frees the whole tree.
	layout_cell *parent = lc->parent;
	if (parent == nullptr) {
		layout_cell_destroy(std::move(*root));
		return;
	}
	// The first child gives its room to the sibling after it; every other child gives its room to
	// the sibling before it.
	layout_cell *neighbour =
	    parent->children.front().get() == lc ? sibling_after(lc) : sibling_before(lc);
	if (neighbour != nullptr)
		cell_adjust_size(w, neighbour, parent->type, (int)cell_size(lc, parent->type) + 1);
	layout_cell_destroy(cell_take(root, lc));

	if (parent->children.size() == 1) {
		std::unique_ptr<layout_cell> owned_only = std::move(parent->children.front());
		// The list is emptied before the parent is freed, so that freeing it cannot take the
		// remaining child with it.
		parent->children.clear();
		layout_cell *only = owned_only.get();
		std::unique_ptr<layout_cell> old =
		    cell_replace(root, parent, std::move(owned_only));
		// cell_replace has already given the child its grandparent as parent. A child that became
		// the root is placed at 0,0.
		if (only->parent == nullptr)
			only->x_offset = only->y_offset = 0;
		else {
			only->x_offset = parent->x_offset;
			only->y_offset = parent->y_offset;
		}
		// `old` still owns the parent until the end of this block, so reading parent here is
		// valid.
		only->sx = parent->sx;
		only->sy = parent->sy;
	}
}

void
cell_attach_pane(layout_cell *lc, window_pane *wp, bool do_not_resize)
{
	cell_make_leaf(lc, wp);
	window *w = wp->win;
	layout_place_cells(w);
	// With do_not_resize, the new pane keeps its size and only the other panes are resized.
	layout_apply_to_panes(w, do_not_resize ? wp : nullptr);
}

// The new sizes a same-direction cell's children get when it becomes size
// wide (or high); false when some child cannot fit.
static bool
divide_children(const window *w, const layout_cell *lc, layout_type type, uint32_t size,
    std::vector<uint32_t> *out)
{
	size_t n = lc->children.size();
	uint32_t old_total = cell_size(lc, type);
	long long left = size;
	out->clear();
	for (size_t i = 0; i < n; i++) {
		const layout_cell *child = lc->children[i].get();
		long long value;
		// The last child takes whatever is left, so the sizes plus borders add up to exactly size.
		if (i + 1 == n)
			value = left;
		else {
			// Sizes scale with each child's share. For example, 40 and 39 going from 80 to 60
			// gives the first 40*60/80 = 30, which leaves 60 - 31 = 29 for the second.
			value = old_total == 0
			    ? 1
			    : (long long)cell_size(child, type) * size / old_total;
			long long later = (long long)(n - 1 - i);
			long long minimum = child->type == LAYOUT_WINDOWPANE
			    ? (long long)leaf_minimum(w, child, type)
			    : 1;
			// The cap leaves at least two cells (one cell and one border) for each later child.
			long long maximum = left - std::max(2 * later, minimum);
			if (value > maximum)
				value = maximum;
			if (value < 1)
				value = 1;
		}
		// Only the last child can fall below 1 here, and that means the children do not fit.
		if (value < 1)
			return false;
		out->push_back((uint32_t)value);
		left -= value + 1;
	}
	return true;
}

// Whether lc can be made size in the direction of type by dividing it
// proportionally.
static bool
cell_can_resize_to(const window *w, const layout_cell *lc, layout_type type, uint32_t size)
{
	// A leaf is only checked against pane_minimum_size.
	if (lc->type == LAYOUT_WINDOWPANE)
		return size >= pane_minimum_size;
	if (lc->type != type) {
		for (auto &child : lc->children) {
			if (!cell_can_resize_to(w, child.get(), type, size))
				return false;
		}
		return true;
	}
	// Each child needs at least one cell, and each border between children needs one more.
	if (size < 2 * lc->children.size() - 1)
		return false;
	std::vector<uint32_t> sizes;
	if (!divide_children(w, lc, type, size, &sizes))
		return false;
	for (size_t i = 0; i < sizes.size(); i++) {
		if (!cell_can_resize_to(w, lc->children[i].get(), type, sizes[i]))
			return false;
	}
	return true;
}

static void
cell_resize_to(const window *w, layout_cell *lc, layout_type type, uint32_t size)
{
	std::vector<uint32_t> sizes;
	// The split is computed before the size is overwritten, because divide_children scales by the
	// old size. Its result is not checked here, so callers test cell_can_resize_to first.
	if (lc->type == type && !lc->children.empty())
		divide_children(w, lc, type, size, &sizes);
	if (type == LAYOUT_LEFTRIGHT)
		lc->sx = size;
	else
		lc->sy = size;
	if (lc->type == LAYOUT_WINDOWPANE)
		return;
	for (size_t i = 0; i < lc->children.size(); i++) {
		layout_cell *child = lc->children[i].get();
		cell_resize_to(w, child, type, lc->type == type ? sizes[i] : size);
	}
}

layout_cell *
layout_split(window_pane *wp, layout_type type, int size, int flags)
{
	window *w = wp->win;
	// With spawn_flag_full_size the root is split rather than the pane's own cell.
	bool full = (flags & spawn_flag_full_size) != 0;
	bool before = (flags & spawn_flag_before) != 0;
	layout_cell *lc = full ? w->layout_tree.get() : wp->layout_node;
	if (lc == nullptr)
		return nullptr;

	// Each side needs one cell, plus one for the border, plus one more for a border line row.
	uint32_t minimum = 3;
	if (type == LAYOUT_TOPBOTTOM && cell_has_border_line(w, lc))
		minimum = 4;
	long long saved = cell_size(lc, type);
	if (saved < minimum)
		return nullptr;

	long long size2;
	// size2 is the size of the second cell. Half of 80 gives 81/2 - 1 = 39, which leaves size1 =
	// 80 - 1 - 39 = 40 for the first.
	if (size < 0)
		size2 = ((saved + 1) / 2) - 1;
	else if (before)
		size2 = saved - size - 1;
	else
		size2 = size;
	// Both sides are kept at least one cell.
	if (size2 < 1)
		size2 = 1;
	else if (size2 > saved - 2)
		size2 = saved - 2;
	long long size1 = saved - 1 - size2;
	// With before set, the new cell comes first and gets size1; otherwise it gets size2.
	uint32_t new_size = before ? (uint32_t)size1 : (uint32_t)size2;
	uint32_t old_size = before ? (uint32_t)size2 : (uint32_t)size1;

	if (full && !cell_can_resize_to(w, lc, type, old_size))
		return nullptr;

	std::unique_ptr<layout_cell> owned_fresh = layout_cell_create(nullptr);
	layout_cell *fresh = owned_fresh.get();
	// The root already splits this way, so the new cell can be added at one end instead of
	// wrapping the root in another split cell.
	if (full && lc->type == type) {
		// The root already divides this way: squeeze its children and add
		// the new cell at one end.
		cell_resize_to(w, lc, type, old_size);
		fresh->parent = lc;
		if (before)
			lc->children.insert(lc->children.begin(), std::move(owned_fresh));
		else
			lc->children.push_back(std::move(owned_fresh));
		// The children now take old_size, so adding new_size plus one border brings the root back
		// to its former size.
		cell_grow(lc, type, (int)new_size + 1);
		if (type == LAYOUT_LEFTRIGHT)
			cell_set_geometry(fresh, new_size, lc->sy, 0, 0);
		else
			cell_set_geometry(fresh, lc->sx, new_size, 0, 0);
		// Offsets are left at 0 for layout_place_cells to fill in. Panes are not resized here.
		layout_place_cells(w);
		return fresh;
	}

	layout_cell *parent = lc->parent;
	// A parent that splits the same way takes the new cell beside lc, before or after it.
	if (parent != nullptr && parent->type == type) {
		size_t i = child_index(lc);
		fresh->parent = parent;
		parent->children.insert(
		    parent->children.begin() + (long)(before ? i : i + 1), std::move(owned_fresh));
	} else {
		// Otherwise a new split cell takes lc's place and geometry, and holds lc and the new cell
		// in order.
		std::unique_ptr<layout_cell> owned_split = layout_cell_create(nullptr);
		layout_cell *split = owned_split.get();
		cell_make_split(split, type);
		cell_set_geometry(split, lc->sx, lc->sy, lc->x_offset, lc->y_offset);
		std::unique_ptr<layout_cell> owned =
		    cell_replace(&w->layout_tree, lc, std::move(owned_split));
		// cell_replace left lc pointing at its old parent.
		owned->parent = split;
		fresh->parent = split;
		if (before) {
			split->children.push_back(std::move(owned_fresh));
			split->children.push_back(std::move(owned));
		} else {
			split->children.push_back(std::move(owned));
			split->children.push_back(std::move(owned_fresh));
		}
	}

	layout_cell *first = before ? fresh : lc;
	layout_cell *second = before ? lc : fresh;
	// lc's offsets and its size across the split are unchanged by the replacement, so they can
	// describe the whole area.
	uint32_t x = lc->x_offset, y = lc->y_offset;
	uint32_t other_x = lc->sx, other_y = lc->sy;
	if (type == LAYOUT_LEFTRIGHT) {
		// When the root is split, its subtree is shrunk first so that it matches its new share.
		if (full)
			cell_resize_to(w, lc, type, old_size);
		cell_set_geometry(first, (uint32_t)size1, other_y, x, y);
		cell_set_geometry(second, (uint32_t)size2, other_y, x + (uint32_t)size1 + 1, y);
	} else {
		if (full)
			cell_resize_to(w, lc, type, old_size);
		cell_set_geometry(first, other_x, (uint32_t)size1, x, y);
		cell_set_geometry(second, other_x, (uint32_t)size2, x, y + (uint32_t)size1 + 1);
	}
	// The new leaf has no pane yet; panes are only resized when one is attached.
	layout_place_cells(w);
	return fresh;
}

void
layout_remove_pane(window_pane *wp)
{
	window *w = wp->win;
	layout_cell *lc = wp->layout_node;
	if (lc == nullptr)
		return;
	// The pane and the cell are unlinked before the cell is freed.
	wp->layout_node = nullptr;
	lc->wp = nullptr;
	cell_remove(w, &w->layout_tree, lc);
	layout_place_cells(w);
	layout_apply_to_panes(w, nullptr);
	raise_window_event("window-layout-changed", w);
}

// The cell to resize for a change of type: the pane's own cell or the
// nearest ancestor whose parent divides that way.
static layout_cell *
cell_for_resize(window_pane *wp, layout_type type)
{
	layout_cell *lc = wp->layout_node;
	if (lc == nullptr)
		return nullptr;
	// The search climbs until it reaches a cell whose parent splits in the wanted direction,
	// because only such a parent has a border that can move.
	while (lc->parent != nullptr && lc->parent->type != type)
		lc = lc->parent;
	// null means no ancestor splits that way.
	return lc->parent == nullptr ? nullptr : lc;
}

static uint32_t
grow_cell(const window *w, layout_cell *lc, layout_type type, uint32_t needed, bool opposite)
{
	layout_cell *give = nullptr;
	uint32_t size = 0;
	// Room is taken from the first following sibling that has any to spare.
	for (layout_cell *c = sibling_after(lc); c != nullptr; c = sibling_after(c)) {
		size = cell_shrinkable(w, c, type);
		if (size > 0) {
			give = c;
			break;
		}
	}
	// With opposite set, the nearest preceding sibling is used when no following sibling has room.
	if (give == nullptr && opposite) {
		for (layout_cell *c = sibling_before(lc); c != nullptr; c = sibling_before(c)) {
			size = cell_shrinkable(w, c, type);
			if (size > 0) {
				give = c;
				break;
			}
		}
	}
	if (give == nullptr)
		return 0;
	// At most the needed amount moves, and only from that one sibling; callers loop for the rest.
	size = std::min(size, needed);
	cell_adjust_size(w, lc, type, (int)size);
	cell_adjust_size(w, give, type, -(int)size);
	return size;
}

static uint32_t
shrink_cell(const window *w, layout_cell *lc, layout_type type, uint32_t needed)
{
	layout_cell *take = lc;
	uint32_t size = 0;
	// The room comes from lc itself or from the nearest earlier sibling that can shrink.
	while (take != nullptr) {
		size = cell_shrinkable(w, take, type);
		if (size > 0)
			break;
		take = sibling_before(take);
	}
	if (take == nullptr)
		return 0;
	// The room taken goes to the next sibling, so a last cell cannot shrink this way.
	layout_cell *add = sibling_after(lc);
	if (add == nullptr)
		return 0;
	size = std::min(size, needed);
	cell_adjust_size(w, add, type, (int)size);
	cell_adjust_size(w, take, type, -(int)size);
	return size;
}

void
layout_grow_pane(window_pane *wp, layout_type type, int change, bool opposite)
{
	window *w = wp->win;
	layout_cell *lc = cell_for_resize(wp, type);
	if (lc == nullptr)
		return;
	// The last child has no border after it, so the border before it is moved instead. A positive
	// change then makes this pane smaller.
	if (lc->parent->children.back().get() == lc)
		lc = sibling_before(lc);
	if (lc == nullptr)
		return;
	layout_resize_cell(w, lc, type, change, opposite);
}

void
layout_resize_cell(window *w, layout_cell *lc, layout_type type, int change, bool opposite)
{
	// Each grow or shrink step draws on only one sibling, so the loop repeats until the amount is
	// met or nothing moves.
	long long needed = change;
	while (needed != 0) {
		uint32_t size;
		if (needed > 0) {
			size = grow_cell(w, lc, type, (uint32_t)needed, opposite);
			needed -= size;
		} else {
			size = shrink_cell(w, lc, type, (uint32_t)-needed);
			needed += size;
		}
		if (size == 0)
			break;
	}
	// The layout is placed, applied and announced even when nothing moved.
	layout_place_cells(w);
	layout_apply_to_panes(w, nullptr);
	raise_window_event("window-layout-changed", w);
}

void
layout_size_pane(window_pane *wp, layout_type type, uint32_t size)
{
	layout_cell *lc = cell_for_resize(wp, type);
	if (lc == nullptr)
		return;
	long long current = cell_size(lc, type);
	long long change;
	// For the last child, the sign is flipped to suit layout_grow_pane's use of the previous
	// sibling. For example, growing a last cell from 30 to 40 gives -10, which shrinks its
	// predecessor.
	if (lc->parent->children.back().get() == lc)
		change = current - (long long)size;
	else
		change = (long long)size - current;
	// The clamp keeps the value in a range where the cast to int is exact.
	change =
	    std::clamp(change, -(long long)window_maximum_size, (long long)window_maximum_size);
	layout_grow_pane(wp, type, (int)change, true);
}

bool
cell_spread(window *w, layout_cell *parent)
{
	size_t n = parent->children.size();
	if (n < 2 || parent->type == LAYOUT_WINDOWPANE)
		return false;
	layout_type type = parent->type;
	long long size = cell_size(parent, type);
	// A border line row is left out of the space that is shared.
	if (type == LAYOUT_TOPBOTTOM && cell_has_border_line(w, parent))
		size--;
	// This is the room left after n-1 borders, and it must give every child at least one cell.
	long long room = size - (long long)(n - 1);
	if (room < (long long)n)
		return false;
	long long each = room / (long long)n;
	std::vector<long long> changes;
	long long used = 0;
	for (size_t i = 0; i < n; i++) {
		layout_cell *child = parent->children[i].get();
		long long target;
		if (i + 1 == n)
			target = (long long)cell_size(parent, type) - (long long)(n - 1) - used;
		else {
			target = each;
			// A child with a border line gets its extra row on top of the even share.
			if (type == LAYOUT_TOPBOTTOM && cell_has_border_line(w, child))
				target++;
			used += target;
		}
		long long change = target - (long long)cell_size(child, type);
		// A child that cannot shrink that far (its own children are as
		// small as they go) would no longer fit: leave the cell as it is.
		if (change < 0 && -change > (long long)cell_shrinkable(w, child, type))
			return false;
		changes.push_back(change);
	}
	// Every change is checked before any is applied, so a refusal leaves all children as they
	// were.
	bool changed = false;
	for (size_t i = 0; i < n; i++) {
		if (changes[i] != 0) {
			cell_adjust_size(w, parent->children[i].get(), type, (int)changes[i]);
			changed = true;
		}
	}
	return changed;
}

void
layout_spread_from_pane(window_pane *wp)
{
	window *w = wp->win;
	if (wp->layout_node == nullptr)
		return;
	// The search goes up from the pane's parent, and only the first ancestor whose spread changes
	// anything is spread.
	for (layout_cell *parent = wp->layout_node->parent; parent != nullptr;
	     parent = parent->parent) {
		if (cell_spread(w, parent)) {
			layout_place_cells(w);
			layout_apply_to_panes(w, nullptr);
			return;
		}
	}
}
