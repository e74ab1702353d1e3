// Tree mode's preview: a miniature of a pane, or one box per pane of a
// window or per window of a session with scrolling arrows when they do not
// all fit; and clicks on those boxes and arrows.
#include <vector>

#include "base/str_printf.h"
#include "emulation/grid.h"
#include "emulation/screen_write.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "modes/tree_mode_private.h"

namespace {
// One box of the preview: the screen it shows and its label.
struct preview_box {
	screen *scr;
	std::string label;
	std::string short_label;
	bool active;
};
} // namespace

static void
draw_label(screen_writer *ctx, unsigned px, unsigned py, unsigned bw, unsigned sy,
    const grid_cell *gc, const std::string &label)
{
	unsigned len = (unsigned)label.size();
	if (bw == 0 || sy == 1 || len > bw)
		return;
	// Centres the label in a box bw wide and sy high. For bw 20, a 3-wide label and sy 10, ox is 9
	// and oy is 5. A 5x3 frame then goes at (8,4) from the box corner, with the label on its
	// middle row. Nothing is drawn in a one-row box or for a label wider than the box.
	unsigned ox = (bw - len + 1) / 2;
	unsigned oy = (sy + 1) / 2;
	// The frame is drawn only when it fits inside the box with a column to spare on each side and
	// the box has more than two rows.
	if (ox > 1 && ox + len < bw - 1 && sy > 2) {
		screen_write_cursormove(ctx, (int)(px + ox - 1), (int)(py + oy - 1), false);
		screen_write_frame(ctx, len + 2, 3, &grid_default_cell, nullptr);
	}
	screen_write_cursormove(ctx, (int)(px + ox), (int)(py + oy), false);
	screen_write_print(ctx, gc, "%s", label.c_str());
}

// Lays the boxes side by side across sx columns, keeping the box at current in view. It stores the
// arrow columns, the visible range and the box width in data, and tree_mode_click reads them back.
static void
draw_boxes(tree_mode_state *data, session *s, screen_writer *ctx, unsigned sx, unsigned sy,
    const std::vector<preview_box> &boxes, unsigned current)
{
	unsigned px = ctx->s->cursor_x, py = ctx->s->cursor_y;
	unsigned total = (unsigned)boxes.size();
	data->left = data->right = -1;
	if (total == 0)
		return;
	unsigned visible, start, end;
	// A box needs at least 24 columns. When all of them cannot have that, only sx/24 are shown, in
	// a window centred on current and shifted by data->scroll.
	if (sx / total >= 24) {
		visible = total;
		start = 0;
		end = total;
		data->scroll = 0;
	} else {
		visible = sx / 24;
		if (visible == 0)
			visible = 1;
		if (current < visible)
			start = 0;
		else if (current < total - visible)
			start = current - visible / 2;
		else
			start = total - visible;
		// Clamps scroll so the window stays within the boxes. For example, total 10, visible 3 and
		// current 5 give start 4, with scroll held between -4 and 3.
		if (data->scroll < -(int)start)
			data->scroll = -(int)start;
		if (data->scroll > (int)(total - (start + visible)))
			data->scroll = (int)(total - (start + visible));
		start += data->scroll;
		end = start + visible;
	}
	bool left = start != 0, right = end != total;
	// Each arrow takes three columns: the mark, a gap and a separator line.
	unsigned shared;
	if (left && right) {
		if (sx <= 6)
			return;
		shared = sx - 6;
	} else if (left || right) {
		if (sx < 4)
			return;
		shared = sx - 3;
	} else
		shared = sx;
	// With fewer columns than visible boxes, each box would be zero wide, so nothing is drawn.
	if (shared < visible)
		return;
	unsigned each = shared / visible, rem = shared % visible;

	if (left) {
		data->left = (int)(px + 2);
		screen_write_cursormove(ctx, (int)(px + 2), (int)py, false);
		screen_write_line_down(ctx, sy, false, false);
		screen_write_cursormove(ctx, (int)px, (int)(py + sy / 2), false);
		screen_write_print(ctx, &grid_default_cell, "<");
	}
	if (right) {
		data->right = (int)(px + sx - 3);
		screen_write_cursormove(ctx, (int)(px + sx - 3), (int)py, false);
		screen_write_line_down(ctx, sy, false, false);
		screen_write_cursormove(ctx, (int)(px + sx - 1), (int)(py + sy / 2), false);
		screen_write_print(ctx, &grid_default_cell, ">");
	}
	data->start = start;
	data->end = end;
	data->each = each;

	int active_colour = (int)options_number(s->oo, "display-panes-active-colour");
	int colour = (int)options_number(s->oo, "display-panes-colour");
	for (unsigned i = start; i < end; i++) {
		const preview_box &box = boxes[i];
		unsigned offset = (left ? 3 : 0) + (i - start) * each;
		// Every box but the last gives up a column for the separator after it, and the last box
		// also takes the remainder. With sx 80, both arrows and 3 boxes, shared is 74, each 24 and
		// rem 2. The widths are then 23, 23 and 26 at offsets 3, 27 and 51, ending at the right
		// separator, column 77.
		unsigned bw = i + 1 == end ? each + rem : each - 1;
		unsigned bx = px + offset;
		screen_write_cursormove(ctx, (int)bx, (int)py, false);
		screen_write_miniature(ctx, box.scr, bw, sy);
		grid_cell gc = grid_default_cell;
		gc.fg = box.active ? active_colour : colour;
		const std::string &label = box.label.size() > bw ? box.short_label : box.label;
		draw_label(ctx, bx, py, bw, sy, &gc, label);
		if (i + 1 != end) {
			screen_write_cursormove(ctx, (int)(bx + bw), (int)py, false);
			screen_write_line_down(ctx, sy, false, false);
		}
	}
}

void
tree_mode_draw(void *modedata, void *itemdata, screen_writer *ctx, unsigned sx, unsigned sy)
{
	auto *data = static_cast<tree_mode_state *>(modedata);
	auto *item = static_cast<tree_mode_entry *>(itemdata);
	session *s;
	winlink *wl;
	window_pane *wp;
	// Nothing is drawn when the item's session, window or pane no longer exists.
	if (!tree_mode_resolve(item, &s, &wl, &wp))
		return;
	std::vector<preview_box> boxes;
	unsigned current = 0;
	switch (item->kind) {
	// A pane fills the whole preview. A window shows one box per pane, labelled by pane index. A
	// session shows each window through its active pane, labelled idx:name, or just idx where that
	// is too wide.
	case tree_kind_pane:
		screen_write_miniature(ctx, &wp->base, sx, sy);
		return;
	case tree_kind_window:
		for (auto &p : wl->win->panes) {
			unsigned idx = 0;
			pane_index_of(p.get(), &idx);
			if (p.get() == wl->win->active)
				current = (unsigned)boxes.size();
			std::string label = string_printf(" %u ", idx);
			boxes.push_back({ &p->base, label, label, p.get() == wl->win->active });
		}
		break;
	case tree_kind_session:
		for (auto &entry : s->windows) {
			winlink *each = entry.second.get();
			if (each == s->current_winlink)
				current = (unsigned)boxes.size();
			boxes.push_back({ &each->win->active->base,
			    string_printf(" %u:%s ", (unsigned)each->idx, each->win->name.c_str()),
			    string_printf(" %u ", (unsigned)each->idx),
			    each == s->current_winlink });
		}
		break;
	}
	draw_boxes(data, s, ctx, sx, sy, boxes, current);
}

keycode
tree_mode_click(tree_mode_state *data, unsigned x, unsigned)
{
	if (data->left != -1 && (int)x <= data->left)
		return '<';
	if (data->right != -1 && (int)x >= data->right)
		return '>';
	if (data->each == 0)
		return KEYCODE_NONE;
	// Columns count from the left separator, or from column 1 when there is no left arrow. For
	// example, left 2, each 24 and x 30 give col 28, which is box 1.
	unsigned col = data->left != -1 ? x - (unsigned)data->left : (x > 0 ? x - 1 : 0);
	unsigned box = col / data->each;
	// Clicks in the last box's extra remainder columns count as that last box.
	if (data->start + box >= data->end)
		box = data->end - data->start - 1;
	unsigned idx = data->start + box;

	auto *item = static_cast<tree_mode_entry *>(mode_tree_get_current(data->tree));
	session *s;
	winlink *wl;
	window_pane *wp;
	if (item == nullptr || !tree_mode_resolve(item, &s, &wl, &wp))
		return KEYCODE_NONE;
	uint64_t tag;
	if (item->kind == tree_kind_session) {
		// idx counts windows in the iteration order of s->windows, the same order in which
		// tree_mode_draw built the boxes.
		if (idx >= s->windows.size())
			return KEYCODE_NONE;
		auto it = s->windows.begin();
		std::advance(it, idx);
		// The parent is expanded first so that the child is an item mode_tree_set_current can find
		// by its tag, which is the object's address.
		mode_tree_expand(data->tree, (uint64_t)(uintptr_t)s);
		tag = (uint64_t)(uintptr_t)it->second.get();
	} else if (item->kind == tree_kind_window) {
		if (idx >= wl->win->panes.size())
			return KEYCODE_NONE;
		mode_tree_expand(data->tree, (uint64_t)(uintptr_t)wl);
		tag = (uint64_t)(uintptr_t)wl->win->panes[idx].get();
	} else
		return KEYCODE_NONE;
	if (!mode_tree_set_current(data->tree, tag))
		return KEYCODE_NONE;
	return '\r';
}
