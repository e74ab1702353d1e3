// The choose modes' tree, input: the common keys, the mouse, search and
// filter prompts, and the item and outside menus.
#include "modes/mode_tree.h"

#include <cstring>

#include "base/callback_arg.h"
#include "emulation/key_string.h"
#include "format/format.h"
#include "format/status.h"
#include "model/mouse_target.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/mode_tree_private.h"

// Searching: depth first over the whole tree from the item after the
// current one, collapsed parts included, back round to the start.
static mode_tree_item *
next_in_tree(mode_tree_data *mtd, mode_tree_item *mti)
{
	// Finds the item after mti in depth-first order, counting collapsed children: its first child,
	// else its next sibling, else the next sibling of the nearest ancestor that has one. For a
	// tree A(A1, A2), B the order is A, A1, A2, B, then A again.
	if (!mti->children.empty())
		return mti->children.front().get();
	while (mti != nullptr) {
		item_list &list = mode_tree_siblings(mtd, mti);
		for (size_t i = 0; i < list.size(); i++) {
			if (list[i].get() == mti && i + 1 < list.size())
				return list[i + 1].get();
		}
		// mti has no next sibling, so climb and look for the parent's next sibling.
		mti = mti->parent;
	}
	// Past the last item the walk starts again at the first top-level item; it gives null only
	// when the tree has no items.
	return mtd->children.empty() ? nullptr : mtd->children.front().get();
}

static mode_tree_item *
search_for(mode_tree_data *mtd)
{
	// Nothing to search without search text or without a current line to start from.
	if (mtd->search.empty() || mtd->current >= mtd->lines.size())
		return nullptr;
	mode_tree_item *last = mtd->lines[mtd->current].item;
	mode_tree_item *next = last;
	for (;;) {
		next = next_in_tree(mtd, next);
		// One full loop ends on the start item without testing it, so a match on the current line
		// alone is found as nothing.
		if (next == nullptr || next == last)
			return nullptr;
		// The mode's search callback decides when it has one; otherwise a plain substring test on
		// the item's name.
		if (mtd->ops->search != nullptr) {
			if (mtd->ops->search(mtd->modedata, next->itemdata, mtd->search.c_str()))
				return next;
		} else if (next->name.find(mtd->search) != std::string::npos)
			return next;
	}
}

static void
search_next(mode_tree_data *mtd)
{
	mode_tree_item *mti = search_for(mtd);
	if (mti == nullptr)
		return;
	// The tag, not the item pointer, is carried across mode_tree_build, which adds the items again
	// through the mode's build.
	uint64_t tag = mti->tag;
	// Every ancestor is expanded so the found item gets a line and can become current.
	for (mode_tree_item *p = mti->parent; p != nullptr; p = p->parent)
		p->expanded = true;
	mode_tree_build(mtd);
	mode_tree_set_current(mtd, tag);
	mode_tree_draw(mtd);
	mtd->wp->flags |= pane_flag_redraw;
}

static void
prompt_free(void *data)
{
	// Drops the reference begin_prompt took for the prompt.
	mode_tree_unref(static_cast<mode_tree_data *>(data));
}

static int
search_input(client *, void *data, const char *text, bool)
{
	auto *mtd = static_cast<mode_tree_data *>(data);
	// A dead tree means the mode ended while the prompt was open; null text means the prompt was
	// cancelled.
	if (mtd->dead || text == nullptr)
		return 0;
	// An empty answer clears the search without moving.
	if (*text == '\0') {
		mtd->search.clear();
		return 0;
	}
	mtd->search = text;
	search_next(mtd);
	return 0;
}

static int
filter_input(client *, void *data, const char *text, bool)
{
	auto *mtd = static_cast<mode_tree_data *>(data);
	if (mtd->dead || text == nullptr)
		return 0;
	// An empty answer removes the filter; anything else becomes the filter, and the refresh
	// rebuilds with it.
	if (*text == '\0') {
		mtd->filter.clear();
		mtd->has_filter = false;
	} else {
		mtd->filter = text;
		mtd->has_filter = true;
	}
	mode_tree_refresh(mtd);
	return 0;
}

// Menus.

struct mode_tree_menu {
	// A counted reference, so the tree outlives its mode while the menu is open; menu_done checks
	// the dead flag.
	mode_tree_ptr mtd;
	unsigned line; // chosen line; UINT32_MAX: the current one
};

static void
menu_done(client *c, uint32_t, keycode key, void *data)
{
	// Takes ownership of the record, so its reference is dropped when this function returns.
	auto mtm = callback_arg_take<mode_tree_menu>(data);
	mode_tree_data *mtd = mtm->mtd.get();
	// KEYCODE_NONE means the menu closed with no choice.
	if (!mtd->dead && key != KEYCODE_NONE) {
		// The line is checked against the lines as they are now, which may have changed since the
		// menu opened.
		if (mtm->line < mtd->lines.size())
			mtd->current = mtm->line;
		if (mtd->ops->menu != nullptr)
			mtd->ops->menu(mtd->modedata, c, key);
	}
}

// The menu for a right click outside the list; its keys reach the mode through ops->menu like the
// item menu's.
static const menu_item outside_menu[] = {
	{ "Scroll Left", '<', nullptr },
	{ "Scroll Right", '>', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Cancel", 'q', nullptr },
	{ nullptr, KEYCODE_NONE, nullptr },
};

static void
display_menu(mode_tree_data *mtd, client *c, unsigned y, const mouse_report *m, bool outside)
{
	// Without the host's menu hook no menu is shown, and no reference is taken.
	if (mode_host()->menu_show == nullptr)
		return;
	const menu_item *items;
	std::string title;
	unsigned line = UINT32_MAX;
	if (outside)
		items = outside_menu;
	else {
		if (mtd->menu == nullptr)
			return;
		items = mtd->menu;
		// The line under the pointer, if there is one, becomes current when a choice is made;
		// otherwise the current line is kept and titles the menu.
		if (mtd->offset + y < mtd->lines.size())
			line = mtd->offset + y;
		unsigned shown = line != UINT32_MAX ? line : mtd->current;
		if (shown >= mtd->lines.size())
			return;
		title = "#[align=centre]" + mtd->lines[shown].item->name;
	}
	auto mtm =
	    std::make_unique<mode_tree_menu>(mode_tree_menu{ mode_tree_ptr::share(mtd), line });
	// When the menu cannot be shown, mtm is freed here and its reference dropped.
	if (mode_host()->menu_show(c, title.c_str(), items, m->x, m->y, menu_done, mtm.get()))
		mtm.release(); // the menu gives it to menu_done
}

// Keys.

static void
toggle_tag(mode_tree_data *mtd, mode_tree_item *mti)
{
	if (mti->no_tag)
		return;
	if (mti->tagged) {
		mti->tagged = false;
		return;
	}
	// Tagging an item untags all its ancestors and descendants, so an item and one of its
	// ancestors are never both tagged: tagging a window untags its session and its panes.
	for (mode_tree_item *p = mti->parent; p != nullptr; p = p->parent)
		p->tagged = false;
	mode_tree_clear_tagged(mti->children);
	mti->tagged = true;
	(void)mtd;
}

static int
mouse_key(mode_tree_data *mtd, client *c, keycode *key, mouse_report *m, unsigned *xp, unsigned *yp)
{
	static const keycode down1 = key_name_parse("MouseDown1Pane");
	static const keycode down3 = key_name_parse("MouseDown3Pane");
	static const keycode double1 = key_name_parse("DoubleClick1Pane");
	uint32_t x, y;
	// A mouse event not over this pane is swallowed.
	if (mouse_target_at(mtd->wp, m, &x, &y, false) != 0) {
		*key = KEYCODE_NONE;
		return 0;
	}
	if (xp != nullptr)
		*xp = x;
	if (yp != nullptr)
		*yp = y;
	// Past the list's width or height, in the preview; a right click there opens the outside menu,
	// and the key is passed on only while the preview is shown.
	if (x > mtd->width || y > mtd->height) {
		if (*key == down3)
			display_menu(mtd, c, y, m, true);
		if (!mtd->preview)
			*key = KEYCODE_NONE;
		return 0;
	}
	// On a line, a left, right or double click makes it current; a double click then acts as Enter
	// and every other mouse key is swallowed.
	if (mtd->offset + y < mtd->lines.size()) {
		if (*key == down1 || *key == down3 || *key == double1)
			mtd->current = mtd->offset + y;
		if (*key == double1)
			*key = '\r';
		else {
			if (*key == down3)
				display_menu(mtd, c, y, m, false);
			*key = KEYCODE_NONE;
		}
	} else {
		// Below the last line no line is chosen, but a right click still opens the item menu for
		// the current line.
		if (*key == down3)
			display_menu(mtd, c, y, m, false);
		*key = KEYCODE_NONE;
	}
	return 0;
}

static void
begin_prompt(mode_tree_data *mtd, client *c, const char *prompt, const char *input,
    status_prompt_input_fn fn)
{
	if (c == nullptr)
		return;
	mtd->references++;
	status_prompt_begin(c, nullptr, nullptr, nullptr, prompt, input, fn, prompt_free, mtd,
	    STATUS_PROMPT_NOFORMAT, STATUS_PROMPT_SEARCH);
}

int
mode_tree_key(
    mode_tree_data *mtd, client *c, keycode *key, mouse_report *m, unsigned *xp, unsigned *yp)
{
	static const keycode wheel_down = key_name_parse("WheelDownPane");
	static const keycode wheel_up = key_name_parse("WheelUpPane");
	if (keycode_is_mouse(*key) && m != nullptr)
		return mouse_key(mtd, c, key, m, xp, yp);

	// A line's shortcut key is checked before the fixed bindings below, so it wins over them; the
	// line becomes current and the key turns into Enter.
	for (unsigned i = 0; i < mtd->lines.size(); i++) {
		if (*key == mtd->lines[i].item->key) {
			mode_tree_set_current_line(mtd, i);
			*key = '\r';
			return 0;
		}
	}
	// With no lines only the quit keys act; any other key is left unchanged.
	if (mtd->lines.empty() && *key != 'q' && *key != '\033' && *key != ('g' | KEYMOD_CTRL))
		return 0;

	// n is at least 1 from here on, so n - 1 below does not wrap.
	unsigned n = (unsigned)mtd->lines.size();
	mode_tree_item *current = mtd->current < n ? mtd->lines[mtd->current].item : nullptr;
	keycode k = *key;
	// Returning 1 tells the caller to end the mode.
	if (k == 'q' || k == '\033' || k == ('g' | KEYMOD_CTRL))
		return 1;
	if (k == KEYCODE_UP || k == 'k' || k == wheel_up || k == ('p' | KEYMOD_CTRL))
		mode_tree_up(mtd, true);
	else if (k == KEYCODE_DOWN || k == 'j' || k == wheel_down || k == ('n' | KEYMOD_CTRL))
		mode_tree_down(mtd, true);
	else if (k == KEYCODE_PPAGE || k == ('b' | KEYMOD_CTRL)) {
		// Page up moves at most a screen's height and stops at the top, so the wrapping move never
		// wraps here.
		for (unsigned i = 0; i < mtd->height; i++) {
			if (mtd->current == 0)
				break;
			mode_tree_up(mtd, true);
		}
	} else if (k == KEYCODE_NPAGE || k == ('f' | KEYMOD_CTRL)) {
		for (unsigned i = 0; i < mtd->height; i++) {
			if (mtd->current == n - 1)
				break;
			mode_tree_down(mtd, true);
		}
	} else if (k == 'g' || k == KEYCODE_HOME) {
		mtd->current = 0;
		mtd->offset = 0;
	} else if (k == 'G' || k == KEYCODE_END) {
		// The last line becomes current with the last page shown: 50 lines at height 20 give
		// offset 30.
		mtd->current = n - 1;
		mtd->offset = n > mtd->height ? n - mtd->height : 0;
	} else if (k == 't') {
		if (current != nullptr) {
			toggle_tag(mtd, current);
			// When the key came with a mouse report, tagging also moves down a line without
			// wrapping.
			if (m != nullptr)
				mode_tree_down(mtd, false);
		}
	} else if (k == 'T') {
		// Only items that have a line are untagged; items under collapsed parents keep their tags.
		for (const mode_tree_line &line : mtd->lines)
			line.item->tagged = false;
	} else if (k == ('t' | KEYMOD_CTRL)) {
		for (const mode_tree_line &line : mtd->lines) {
			mode_tree_item *mti = line.item;
			// Tag all tags each top-level item that allows tags and each item whose parent does
			// not, and untags every other line's item.
			if ((mti->parent == nullptr && !mti->no_tag) ||
			    (mti->parent != nullptr && mti->parent->no_tag))
				mti->tagged = true;
			else
				mti->tagged = false;
		}
	} else if (k == 'O') {
		if (!mtd->sort_names.empty()) {
			// Cycles through the sort names: with three names, sort 2 goes back to 0.
			mtd->sort = (mtd->sort + 1) % (unsigned)mtd->sort_names.size();
			mode_tree_build(mtd);
		}
	} else if (k == 'r') {
		mtd->reversed = !mtd->reversed;
		mode_tree_build(mtd);
	} else if (k == KEYCODE_LEFT || k == 'h' || k == '-') {
		if (current == nullptr)
			return 0;
		// On a flat line or a collapsed item, left goes to the parent, collapsing it and selecting
		// it by tag after the rebuild; a top-level item just moves up without wrapping.
		if (mtd->lines[mtd->current].flat || !current->expanded) {
			mode_tree_item *parent = current->parent;
			if (parent == nullptr)
				mode_tree_up(mtd, false);
			else {
				parent->expanded = false;
				uint64_t tag = parent->tag;
				mode_tree_build(mtd);
				mode_tree_set_current(mtd, tag);
			}
		} else
			mode_tree_collapse_current(mtd);
	} else if (k == KEYCODE_RIGHT || k == 'l' || k == '+') {
		if (current == nullptr)
			return 0;
		// On a flat line or an expanded item, right moves down, which lands on the first child
		// when there is one.
		if (mtd->lines[mtd->current].flat || current->expanded)
			mode_tree_down(mtd, false);
		else
			mode_tree_expand_current(mtd);
	} else if (k == ('-' | KEYMOD_META) || k == ('+' | KEYMOD_META)) {
		bool open = k == ('+' | KEYMOD_META);
		// Expands or collapses every top-level item only; deeper items keep their state.
		for (auto &mti : mtd->children)
			mti->expanded = open;
		mode_tree_build(mtd);
	} else if (k == '?' || k == '/' || k == ('s' | KEYMOD_CTRL)) {
		// The search prompt starts empty while the filter prompt starts with the current filter;
		// begin_prompt does nothing without a client.
		begin_prompt(mtd, c, "(search) ", "", search_input);
	} else if (k == 'n') {
		search_next(mtd);
	} else if (k == 'f') {
		begin_prompt(
		    mtd, c, "(filter) ", mtd->has_filter ? mtd->filter.c_str() : "", filter_input);
	} else if (k == 'v') {
		mtd->preview = !mtd->preview;
		mode_tree_build(mtd);
		// With the preview back, the list may be shorter, so the current line is scrolled into
		// view: current 25, offset 0, height 20 give offset 6.
		if (mtd->preview && mtd->current >= mtd->offset + mtd->height)
			mtd->offset = mtd->current - mtd->height + 1;
	}
	return 0;
}

bool
mode_tree_key_done(mode_tree_data *mtd, bool finished)
{
	window_pane *wp = mtd->wp;
	if (finished) {
		// Resetting the mode frees the tree, so mtd must not be used after this.
		window_pane_reset_mode(wp);
		return true;
	}
	mode_tree_draw(mtd);
	wp->flags |= pane_flag_redraw;
	return false;
}

void
mode_tree_run_command(client *c, session *s, winlink *wl, window_pane *wp,
    const char *template_text, const char *text)
{
	// Without the host's hook, no command runs.
	if (mode_host()->run_template != nullptr)
		mode_host()->run_template(c, s, wl, wp, template_text, text);
}
