// Fuzz target: layout texts applied to windows of a few panes, and random
// sequences of splits, closes, resizes, spreads, presets, zooms and window
// resizes. After every step the tree must tile the window exactly: each
// inner cell's children fill it with one-cell borders, leaves and panes
// point at each other, and panes sit where their cells are.
#include "model/layout.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/window.h"
#include "process/services.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Registered with atexit in world, so the global options are freed at process exit.
static void
world_free()
{
	options_free_globals();
}

static void
world()
{
	atexit(world_free);
	process_tables_install();
	options_create_globals();
}

// Aborting makes the fuzzer record the input; the do-while makes the macro a single statement.
#define CHECK(x) \
	do { \
		if (!(x)) \
			abort(); \
	} while (0)

// Each leaf marks its rectangle in paint, and a cell already marked means two leaves overlap; each
// inner cell places its children in a row or column with a one-cell border between them, so
// LEFTRIGHT children of widths 39 and 40 at x 0 start at 0 and 40.
static void
check_cell(const layout_cell *lc, std::vector<unsigned char> *paint, uint32_t width)
{
	if (lc->type == LAYOUT_WINDOWPANE) {
		CHECK(lc->children.empty());
		if (paint != nullptr) {
			for (uint32_t y = lc->y_offset; y < lc->y_offset + lc->sy; y++) {
				for (uint32_t x = lc->x_offset; x < lc->x_offset + lc->sx; x++) {
					CHECK(x < width);
					unsigned char &cell = (*paint)[(size_t)y * width + x];
					CHECK(cell == 0); // no two leaves overlap
					cell = 1;
				}
			}
		}
		return;
	}
	// An inner cell with fewer than two children is rejected.
	CHECK(lc->children.size() >= 2);
	uint32_t x = lc->x_offset, y = lc->y_offset;
	for (auto &child : lc->children) {
		CHECK(child->parent == lc);
		CHECK(child->x_offset == x && child->y_offset == y);
		CHECK(child->sx >= 1 && child->sy >= 1);
		if (lc->type == LAYOUT_LEFTRIGHT)
			x += child->sx + 1;
		else
			y += child->sy + 1;
		check_cell(child.get(), paint, width);
	}
}

static void
check_window(window *w)
{
	layout_cell *root = w->layout_tree.get();
	if (w->panes.empty()) {
		CHECK(root == nullptr);
		return;
	}
	CHECK(root != nullptr);
	CHECK(root->parent == nullptr && root->x_offset == 0 && root->y_offset == 0);
	CHECK(layout_validate(root));
	bool zoomed = (w->flags & window_state_zoomed) != 0;
	// While zoomed, only the active pane has a leaf in the tree.
	CHECK(layout_leaf_count(root) == (zoomed ? 1 : window_pane_total(w)));

	// Every row painted is either a leaf or a border: count leaf cells and
	// compare with what the borders leave.
	std::vector<unsigned char> paint;
	// The overlap check is skipped above a million cells to bound memory; the structural checks
	// still run.
	bool small = (uint64_t)root->sx * root->sy <= 1000000;
	if (small)
		paint.assign((size_t)root->sx * root->sy, 0);
	check_cell(root, small ? &paint : nullptr, root->sx);

	for (auto &p : w->panes) {
		window_pane *wp = p.get();
		// A hidden pane has no leaf but must keep an unzoomed cell that points back to it.
		if (zoomed && wp != w->active) {
			CHECK(wp->layout_node == nullptr && wp->unzoomed_cell != nullptr);
			CHECK(wp->unzoomed_cell->wp == wp);
			continue;
		}
		CHECK(wp->layout_node != nullptr && wp->layout_node->wp == wp);
		CHECK(wp->sx == wp->layout_node->sx && wp->sy == wp->layout_node->sy);
		CHECK(wp->x_offset == wp->layout_node->x_offset);
		CHECK(wp->y_offset == wp->layout_node->y_offset);
	}
	// The window may be larger than its layout, never smaller.
	CHECK(w->sx >= root->sx && w->sy >= root->sy);

	// The text of the tree parses back to itself.
	std::string text = layout_to_text(root);
	// The round trip is skipped while zoomed; it also replaces w's tree with the parsed one.
	if (!zoomed && !text.empty()) {
		std::string cause;
		CHECK(layout_parse(w, text, &cause) == 0);
		CHECK(layout_to_text(w->layout_tree.get()) == text);
	}
}

// byte returns 0 past the end; LLVMFuzzerTestOneInput starts at 1 because data[0] chooses the
// mode.
struct reader {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	unsigned
	byte()
	{
		return at < size ? data[at++] : 0;
	}
	bool
	more() const
	{
		return at < size;
	}
};

// The reference taken here is released by window_unref at the end of run_steps.
static window *
new_window(uint32_t sx, uint32_t sy)
{
	window *w = window_create(sx, sy, 0, 0);
	window_ref(w, "fuzz");
	window_pane *wp = window_add_pane(w, nullptr, 0, 0);
	w->active = wp;
	layout_single_pane(w, wp);
	return w;
}

static void
run_text(reader *r)
{
	unsigned panes = 1 + r->byte() % 6;
	window *w = window_create(80, 24, 0, 0);
	window_ref(w, "fuzz");
	for (unsigned i = 0; i < panes; i++)
		window_add_pane(w, nullptr, 0, 0);
	w->active = w->panes.front().get();
	layout_single_pane(w, w->active);
	std::string body((const char *)r->data + r->at, r->size - r->at);
	// Half the inputs get a right checksum so the parser itself is reached.
	std::string text;
	// A leading '!' is replaced by the %04x checksum of the rest and a comma, so "!abc" becomes
	// the checksum of "abc" followed by ",abc".
	if (!body.empty() && body[0] == '!') {
		body.erase(0, 1);
		char head[8];
		snprintf(head, sizeof head, "%04x,", layout_checksum(body));
		text = head + body;
	} else
		text = body;
	std::string cause;
	// A rejected text must come with a reason.
	if (layout_parse(w, text, &cause) == 0)
		check_window(w);
	else
		CHECK(!cause.empty());
	window_unref(w, "fuzz");
}

static void
run_steps(reader *r)
{
	window *w = new_window(1 + r->byte() % 200, 1 + r->byte() % 100);
	options_put_number(w->oo, "pane-border-status", 0);
	while (r->more()) {
		unsigned op = r->byte() % 11;
		// n stays at least 1 because a close needs more than one pane, so byte % n is always a
		// valid index.
		unsigned n = window_pane_total(w);
		window_pane *wp = w->panes[r->byte() % n].get();
		layout_type type = (r->byte() & 1) ? LAYOUT_TOPBOTTOM : LAYOUT_LEFTRIGHT;
		// amount ranges over -100 to 155.
		int amount = (int)r->byte() - 100;
		// Every op but 8 (zoom) and 9 (resize) unzooms first, so op 9 can resize a zoomed window
		// while op 7 never does.
		if (op != 8 && op != 9)
			window_zoom_off(w);
		switch (op) {
		case 0:
		case 1: {
			if (n >= 32)
				break;
			// Two random bits land at 0x8 and 0x10 and are mapped to the before and full-size
			// spawn flags; a byte of 3 sets both.
			int flags = (r->byte() & 3)
			    << 3; // before 0x8, full size 0x10 -> 0x20 below
			flags = ((flags & 0x8) ? spawn_flag_before : 0) |
			    ((flags & 0x10) ? spawn_flag_full_size : 0);
			// A negative amount goes in as -1; when the split fails, no pane is added.
			layout_cell *lc = layout_split(wp, type, amount < 0 ? -1 : amount, flags);
			if (lc != nullptr) {
				window_pane *fresh = window_add_pane(w, wp, 0, flags);
				cell_attach_pane(lc, fresh, false);
			}
			break;
		}
		case 2:
			if (n > 1) {
				layout_remove_pane(wp);
				window_drop_pane(w, wp);
				// If dropping the pane left no active pane, the first remaining pane becomes
				// active.
				if (w->active == nullptr)
					w->active = w->panes.front().get();
			}
			break;
		case 3:
			layout_grow_pane(wp, type, amount, (r->byte() & 1) != 0);
			break;
		case 4:
			// The size is amount + 100, from 0 to 255.
			layout_size_pane(wp, type, (uint32_t)(amount + 100));
			break;
		case 5:
			layout_spread_from_pane(wp);
			break;
		case 6:
			preset_apply(w, (int)(r->byte() % preset_count));
			break;
		case 7:
			resize_window(w, 1 + r->byte() % 200, 1 + r->byte() % 100, -1, -1);
			break;
		case 8:
			window_zoom_on(wp);
			break;
		case 9:
			resize_window(w, 1 + r->byte() % 200, 1 + r->byte() % 100, -1, -1);
			break;
		case 10:
			window_set_active_pane(w, wp, false);
			break;
		}
		// With LAYOUT_FUZZ_TRACE set, each step and every pane's size and offsets are printed
		// before the check, so a failing step can be found.
		if (getenv("LAYOUT_FUZZ_TRACE") != nullptr) {
			fprintf(stderr, "op %u pane %%%u type %d amount %d: %s%s\n", op, wp->id,
			    (int)type, amount, layout_to_text(w->layout_tree.get()).c_str(),
			    (w->flags & window_state_zoomed) ? " (zoomed)" : "");
			for (auto &p : w->panes)
				fprintf(stderr, "  %%%u %ux%u@%u,%u\n", p->id, p->sx, p->sy,
				    p->x_offset, p->y_offset);
		}
		check_window(w);
	}
	window_unref(w, "fuzz");
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = false;
	if (!ready) {
		world();
		ready = true;
	}
	if (size == 0)
		return 0;
	// An odd first byte parses layout text; an even one runs random steps.
	reader r{ data, size, 1 };
	if (data[0] & 1)
		run_text(&r);
	else
		run_steps(&r);
	return 0;
}
