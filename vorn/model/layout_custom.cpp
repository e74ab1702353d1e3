// Layout text: a tree written as "WxH,X,Y[,pane]" cells with "{...}" for
// side-by-side children and "[...]" for stacked ones, behind a 16-bit
// checksum. Parsing checks the text and applies it to a window's panes.
#include "model/layout.h"

#include <cstdio>

#include "base/log.h"
#include "base/str_printf.h"
#include "model/notify.h"
#include "model/resize.h"
#include "model/window.h"

// A cell's own text is four numbers and at most a pane id; append_cell fails rather than keep a
// truncated cell.
static constexpr size_t cell_text_limit = 64; // each cell's own text, with its terminator
// append_cell checks this after each cell, so a tree whose text reaches this size makes
// layout_to_text return an empty string.
static constexpr size_t layout_text_limit = 8192; // the whole text, with its terminator

uint16_t
layout_checksum(std::string_view text)
{
	uint16_t csum = 0;
	for (unsigned char c : text) {
		// Rotates the 16-bit sum right by one bit, so bit 0 moves to bit 15, and then adds the
		// byte. For "ab": after 'a' the sum is 0x61; rotating gives 0x8030, and adding 'b' (0x62)
		// gives 0x8092.
		csum = (uint16_t)((csum >> 1) + ((csum & 1) << 15));
		csum = (uint16_t)(csum + c);
	}
	return csum;
}

// Writes the cell as "WxH,X,Y", with ",id" for a leaf that has a pane, then the children of a
// split, recursively and comma-separated, inside braces or brackets. On false, out holds partial
// text that the caller throws away.
static bool
append_cell(const layout_cell *lc, std::string *out)
{
	char own[cell_text_limit];
	int n;
	if (lc->type == LAYOUT_WINDOWPANE && lc->wp != nullptr)
		n = snprintf(own, sizeof own, "%ux%u,%u,%u,%u", lc->sx, lc->sy, lc->x_offset,
		    lc->y_offset, lc->wp->id);
	else
		n = snprintf(
		    own, sizeof own, "%ux%u,%u,%u", lc->sx, lc->sy, lc->x_offset, lc->y_offset);
	// n is the length snprintf needed; a negative n or one at least the buffer size means an error
	// or truncation.
	if (n < 0 || (size_t)n >= sizeof own)
		return false;
	*out += own;
	// Any cell that is not a leaf is written as a split: left-right gets braces and every other
	// type gets brackets.
	if (lc->type != LAYOUT_WINDOWPANE) {
		*out += lc->type == LAYOUT_LEFTRIGHT ? '{' : '[';
		for (size_t i = 0; i < lc->children.size(); i++) {
			if (i != 0)
				*out += ',';
			if (!append_cell(lc->children[i].get(), out))
				return false;
		}
		*out += lc->type == LAYOUT_LEFTRIGHT ? '}' : ']';
	}
	return out->size() < layout_text_limit;
}

std::string
layout_to_text(const layout_cell *root)
{
	if (root == nullptr)
		return {};
	std::string body;
	if (!append_cell(root, &body))
		return {};
	char head[8];
	// The checksum covers only the body. The head is four lowercase hex digits and a comma, so a
	// body summing to 0x8092 gets "8092,"; head[8] holds those five characters and the terminator.
	snprintf(head, sizeof head, "%04hx,", (unsigned short)layout_checksum(body));
	return head + body;
}

namespace {

// A cursor over the layout body. depth counts the read_cell calls that are open, so that nesting
// can be bounded.
struct layout_reader {
	std::string_view text;
	size_t at = 0;
	unsigned depth = 0;

	bool
	at_end() const
	{
		return at >= text.size();
	}
	char
	peek() const
	{
		// Returns '\0' past the end, so each caller's character test fails there without its own
		// bounds check.
		return at_end() ? '\0' : text[at];
	}
};

} // namespace

// Deeper nesting than this is no layout anyone made by splitting panes; it
// only spends the stack of every recursive walk over the tree.
static constexpr unsigned layout_depth_limit = 1000;

// Reads one or more decimal digits. It accepts no sign, and fails on an empty field or on a value
// above UINT32_MAX.
static bool
read_number(layout_reader *r, uint32_t *value)
{
	size_t start = r->at;
	unsigned long long v = 0;
	while (!r->at_end() && r->peek() >= '0' && r->peek() <= '9') {
		v = v * 10 + (unsigned)(r->peek() - '0');
		// Checked after each digit, so v stays far inside unsigned long long; "4294967296" fails
		// at its last digit.
		if (v > UINT32_MAX)
			return false;
		r->at++;
	}
	if (r->at == start)
		return false;
	*value = (uint32_t)v;
	return true;
}

static bool
expect(layout_reader *r, char c)
{
	if (r->peek() != c)
		return false;
	r->at++;
	return true;
}

// Whether the digits at the reader are a pane id rather than the next
// cell's size (which has an "x" after its digits).
static bool
looks_like_pane_id(const layout_reader *r)
{
	size_t i = r->at;
	if (i >= r->text.size() || r->text[i] < '0' || r->text[i] > '9')
		return false;
	while (i < r->text.size() && r->text[i] >= '0' && r->text[i] <= '9')
		i++;
	// For the rest ",1}", the digits "1" end at '}' and count as a pane id. For ",39x24,...", the
	// digits end at 'x', so they are the next sibling's size.
	return i >= r->text.size() || r->text[i] != 'x';
}

// Parses one cell and, for a split, its children recursively. It returns nullptr on a bad field, a
// size out of range or nesting past the limit. A failure abandons the whole parse, so depth is
// restored only on the success paths.
static std::unique_ptr<layout_cell>
read_cell(layout_reader *r, layout_cell *parent)
{
	if (++r->depth > layout_depth_limit)
		return nullptr;
	std::unique_ptr<layout_cell> lc = layout_cell_create(parent);
	uint32_t sx, sy, x, y;
	if (!read_number(r, &sx) || !expect(r, 'x') || !read_number(r, &sy) || !expect(r, ',') ||
	    !read_number(r, &x) || !expect(r, ',') || !read_number(r, &y))
		return nullptr;
	// Only the sizes are bounded here; the offsets x and y are taken as they are.
	if (sx < pane_minimum_size || sy < pane_minimum_size || sx > window_maximum_size ||
	    sy > window_maximum_size)
		return nullptr;
	cell_set_geometry(lc.get(), sx, sy, x, y);
	// The pane id is optional and is discarded. If the comma instead starts a sibling, at goes
	// back to the comma so the parent's loop can consume it.
	if (r->peek() == ',') {
		size_t mark = r->at;
		r->at++;
		if (looks_like_pane_id(r)) {
			uint32_t ignored;
			read_number(r, &ignored);
		} else
			r->at = mark;
	}
	char open = r->peek();
	if (open != '{' && open != '[') {
		r->depth--;
		return lc;
	}
	r->at++;
	cell_make_split(lc.get(), open == '{' ? LAYOUT_LEFTRIGHT : LAYOUT_TOPBOTTOM);
	char close = open == '{' ? '}' : ']';
	// Each child must be followed by ',' or by the matching close. "{}" fails because a child
	// needs digits, and "{...]" fails because the closer does not match.
	for (;;) {
		std::unique_ptr<layout_cell> child = read_cell(r, lc.get());
		if (child == nullptr)
			return nullptr;
		lc->children.push_back(std::move(child));
		if (expect(r, ','))
			continue;
		if (expect(r, close))
			break;
		return nullptr;
	}
	r->depth--;
	return lc;
}

// The last leaf: down through last children.
static layout_cell *
last_leaf(layout_cell *lc)
{
	// Parsed splits always have at least one child, because read_cell's loop needs one before it
	// can close.
	while (lc->type != LAYOUT_WINDOWPANE)
		lc = lc->children.back().get();
	return lc;
}

// An inner cell with one child says nothing its child does not: fold it.
static void
fold_single_children(std::unique_ptr<layout_cell> *slot_root, layout_cell *lc)
{
	// Children are folded first, so a cell's subtree is already folded when the cell itself is
	// checked; a folded cell keeps its own size and offsets.
	for (auto &child : lc->children)
		fold_single_children(nullptr, child.get());
	for (auto &child : lc->children) {
		while (child->type != LAYOUT_WINDOWPANE && child->children.size() == 1) {
			std::unique_ptr<layout_cell> only = std::move(child->children.front());
			only->parent = lc;
			child = std::move(only);
		}
	}
	if (slot_root != nullptr) {
		while (
		    (*slot_root)->type != LAYOUT_WINDOWPANE && (*slot_root)->children.size() == 1) {
			std::unique_ptr<layout_cell> only =
			    std::move((*slot_root)->children.front());
			only->parent = nullptr;
			*slot_root = std::move(only);
		}
	}
}

static void
assign_panes(layout_cell *lc, window *w, size_t *next)
{
	if (lc->type == LAYOUT_WINDOWPANE) {
		// Leaves take the window's panes in depth-first order. The leaf count must not exceed
		// w->panes, which layout_parse makes sure of by trimming leaves first.
		cell_make_leaf(lc, w->panes[(*next)++].get());
		return;
	}
	for (auto &child : lc->children)
		assign_panes(child.get(), w, next);
}

int
layout_parse(window *w, std::string_view text, std::string *cause)
{
	unsigned csum;
	if (text.size() < 5 || text[4] != ',' ||
	    sscanf(std::string(text.substr(0, 4)).c_str(), "%4x", &csum) != 1) {
		*cause = "invalid layout";
		return -1;
	}
	// sscanf's %x allows leading space, a sign or a 0x prefix, so each of the four characters must
	// also be a hex digit, in either case.
	for (size_t i = 0; i < 4; i++) {
		char c = text[i];
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
			*cause = "invalid layout";
			return -1;
		}
	}
	std::string_view body = text.substr(5);
	if (layout_checksum(body) != csum) {
		*cause = "invalid layout";
		return -1;
	}

	layout_reader r{ body };
	std::unique_ptr<layout_cell> parsed = read_cell(&r, nullptr);
	// Text left after the root cell makes the whole layout invalid.
	if (parsed == nullptr || !r.at_end()) {
		*cause = "invalid layout";
		return -1;
	}
	unsigned panes = window_pane_total(w);
	unsigned leaves = layout_leaf_count(parsed.get());
	if (leaves < panes) {
		*cause = string_printf("have %u panes but need %u", panes, leaves);
		return -1;
	}
	// Extra leaves are removed from the end. With 4 leaves and 3 panes, only the last leaf goes.
	// cell_remove can leave parsed null, so the loop and the check after it test for that.
	for (unsigned n = leaves; n > panes && parsed != nullptr; n--)
		cell_remove(w, &parsed, last_leaf(parsed.get()));
	if (parsed == nullptr) {
		*cause = "invalid layout";
		return -1;
	}

	layout_cell *root = parsed.get();
	if (root->type != LAYOUT_WINDOWPANE) {
		// The root's size is rebuilt from its children, each plus one border, less the final
		// border. Children 40x24 and 39x24 side by side give sx = 41 + 40 - 1 = 80 and sy = 24.
		// uint64_t keeps the sums from wrapping before the limit check.
		uint64_t sx = 0, sy = 0;
		for (auto &child : root->children) {
			if (root->type == LAYOUT_LEFTRIGHT) {
				sx += child->sx + 1;
				sy = child->sy;
			} else {
				sy += child->sy + 1;
				sx = child->sx;
			}
		}
		if (root->type == LAYOUT_LEFTRIGHT)
			sx--;
		else
			sy--;
		if (sx > window_maximum_size || sy > window_maximum_size) {
			*cause = "size mismatch after applying layout";
			return -1;
		}
		if (sx != root->sx || sy != root->sy) {
			log_line("fix layout %u,%u to %u,%u", root->sx, root->sy, (uint32_t)sx,
			    (uint32_t)sy);
			root->sx = (uint32_t)sx;
			root->sy = (uint32_t)sy;
		}
	}
	if (root->sx > window_maximum_size || root->sy > window_maximum_size ||
	    !layout_validate(root)) {
		*cause = "size mismatch after applying layout";
		return -1;
	}
	// Folding happens only after validation, on a tree that already passed.
	fold_single_children(&parsed, parsed.get());

	// Folding can replace the root cell, so the pointer is read again.
	root = parsed.get();
	window_resize(w, root->sx, root->sy, -1, -1);
	layout_discard(w);
	w->layout_tree = std::move(parsed);
	size_t next = 0;
	// Panes are attached to leaves before positions are placed and applied to them.
	assign_panes(root, w, &next);
	layout_place_cells(w);
	layout_apply_to_panes(w, nullptr);
	recalculate_all_sizes();
	cell_log_tree(root, __func__, 0);
	raise_window_event("window-layout-changed", w);
	return 0;
}
