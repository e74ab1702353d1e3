// The choose modes' tree: items rebuilt by the mode with expansion and tags
// kept through their tags, the lines, and drawing of the list and the
// preview box. Keys, the mouse, prompts and menus are in mode_tree_keys.cpp.
#include "modes/mode_tree.h"

#include <cstring>
#include <strings.h>

#include "base/log.h"
#include "base/str_printf.h"
#include "emulation/grid.h"
#include "emulation/key_string.h"
#include "emulation/screen_write.h"
#include "format/format.h"
#include "format/format_draw.h"
#include "format/format_style.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/mode_args.h"
#include "modes/mode_tree_private.h"


// Null until the server installs its table; mode_host covers that case.
static const mode_host_ops *host_ops;

void
mode_host_install(const mode_host_ops *ops)
{
	host_ops = ops;
}

const mode_host_ops *
mode_host()
{
	// The fallback table has every function pointer null, so each caller checks its pointer before
	// calling it, as mode_tree_read_target does.
	static const mode_host_ops none = {};
	return host_ops != nullptr ? host_ops : &none;
}

const char *const mode_tree_default_key_format =
    "#{?#{e|<:#{line},10},#{line},#{?#{e|<:#{line},36},M-#{a:#{e|+:97,#{e|-:#{line},10}}},}}";

keycode
mode_tree_key_from_format(format_context_ptr ft, const std::string &key_format, unsigned line)
{
	// The line number is set as the format variable "line", then the expanded text is parsed as a
	// key name.
	format_set_text(ft.get(), "line", "%u", line);
	std::string text = format_expand_text(ft.get(), key_format);
	return key_name_parse(text.c_str());
}

void
mode_tree_read_texts(
    args *a, const char *default_format, const char *default_command, mode_tree_texts *out)
{
	const char *format = mode_args_value(a, 'F');
	out->format = format != nullptr ? format : default_format;
	const char *key_format = mode_args_value(a, 'K');
	out->key_format = key_format != nullptr ? key_format : mode_tree_default_key_format;
	const char *command = mode_args_word(a, 0);
	// An empty first word counts as absent, so the default command is used.
	out->command = command != nullptr && *command != '\0' ? command : default_command;
}

void
mode_tree_start(mode_tree_data *mtd, args *a)
{
	// Zoom is applied before the first build so that the build sizes the list for the zoomed pane.
	mode_tree_apply_zoom(mtd, a);
	mode_tree_build(mtd);
	mode_tree_draw(mtd);
}

window_mode_entry *
mode_tree_entry_of(window_pane *wp, const void *data)
{
	window_mode_entry *wme = pane_top_mode(wp);
	// Returns an entry only while this mode is still the pane's top mode.
	return wme != nullptr && wme->data == data ? wme : nullptr;
}

void
mode_tree_refresh(mode_tree_data *mtd)
{
	mode_tree_build(mtd);
	mode_tree_draw(mtd);
	mtd->wp->flags |= pane_flag_redraw;
}

void
mode_tree_read_target(find_state *fs, session **s, winlink **wl, window_pane **wp)
{
	*s = nullptr;
	*wl = nullptr;
	*wp = nullptr;
	if (fs != nullptr && mode_host()->read_target != nullptr)
		mode_host()->read_target(fs, s, wl, wp);
}

static mode_tree_item *
find_item(item_list &list, uint64_t tag)
{
	// Searches depth first and returns the first item with the tag, including items in collapsed
	// branches.
	for (auto &mti : list) {
		if (mti->tag == tag)
			return mti.get();
		if (mode_tree_item *child = find_item(mti->children, tag))
			return child;
	}
	return nullptr;
}

item_list &
mode_tree_siblings(mode_tree_data *mtd, mode_tree_item *mti)
{
	return mti->parent != nullptr ? mti->parent->children : mtd->children;
}

static bool
is_last_sibling(mode_tree_data *mtd, mode_tree_item *mti)
{
	item_list &list = mode_tree_siblings(mtd, mti);
	return !list.empty() && list.back().get() == mti;
}

void
mode_tree_clear_tagged(item_list &list)
{
	for (auto &mti : list) {
		mti->tagged = false;
		mode_tree_clear_tagged(mti->children);
	}
}

void
mode_tree_set_current_line(mode_tree_data *mtd, unsigned i)
{
	mtd->current = i;
	// Scrolls so that line i becomes the bottom row: with height 10 and i 14, offset is 5. A
	// height of 0 resets offset to 0.
	if (mtd->height != 0 && i >= mtd->height)
		mtd->offset = i - mtd->height + 1;
	else
		mtd->offset = 0;
}

void
mode_tree_up(mode_tree_data *mtd, bool wrap)
{
	unsigned n = (unsigned)mtd->lines.size();
	if (n == 0)
		return;
	// At the top, wrapping moves to the last line and scrolls to show the last page; without
	// wrapping the cursor stays put.
	if (mtd->current == 0) {
		if (wrap) {
			mtd->current = n - 1;
			if (n >= mtd->height)
				mtd->offset = n - mtd->height;
		}
	} else {
		mtd->current--;
		if (mtd->current < mtd->offset)
			mtd->offset--;
	}
}

void
mode_tree_down(mode_tree_data *mtd, bool wrap)
{
	unsigned n = (unsigned)mtd->lines.size();
	if (n == 0)
		return;
	// At the bottom, wrapping returns to the first line and the top of the list.
	if (mtd->current == n - 1) {
		if (wrap) {
			mtd->current = 0;
			mtd->offset = 0;
		}
	} else {
		mtd->current++;
		if (mtd->current > mtd->offset + mtd->height - 1)
			mtd->offset++;
	}
}

void *
mode_tree_get_current(mode_tree_data *mtd)
{
	// Returns null when there are no lines or current lies past them.
	if (mtd->current >= mtd->lines.size())
		return nullptr;
	return mtd->lines[mtd->current].item->itemdata;
}

const char *
mode_tree_get_current_name(mode_tree_data *mtd)
{
	if (mtd->current >= mtd->lines.size())
		return nullptr;
	return mtd->lines[mtd->current].item->name.c_str();
}

void
mode_tree_expand_current(mode_tree_data *mtd)
{
	if (mtd->current >= mtd->lines.size())
		return;
	mode_tree_item *mti = mtd->lines[mtd->current].item;
	if (!mti->expanded) {
		mti->expanded = true;
		// The tree is rebuilt only when the state actually changes, so the children's lines appear
		// below the item.
		mode_tree_build(mtd);
	}
}

void
mode_tree_collapse_current(mode_tree_data *mtd)
{
	if (mtd->current >= mtd->lines.size())
		return;
	mode_tree_item *mti = mtd->lines[mtd->current].item;
	if (mti->expanded) {
		mti->expanded = false;
		mode_tree_build(mtd);
	}
}

static bool
line_of_tag(mode_tree_data *mtd, uint64_t tag, unsigned *found)
{
	// Only items that have a line are found, so an item under a collapsed parent cannot be made
	// current.
	for (unsigned i = 0; i < mtd->lines.size(); i++) {
		if (mtd->lines[i].item->tag == tag) {
			*found = i;
			return true;
		}
	}
	return false;
}

void
mode_tree_expand(mode_tree_data *mtd, uint64_t tag)
{
	unsigned found;
	if (!line_of_tag(mtd, tag, &found))
		return;
	mode_tree_item *mti = mtd->lines[found].item;
	if (!mti->expanded) {
		mti->expanded = true;
		mode_tree_build(mtd);
	}
}

bool
mode_tree_set_current(mode_tree_data *mtd, uint64_t tag)
{
	unsigned found;
	if (line_of_tag(mtd, tag, &found)) {
		mode_tree_set_current_line(mtd, found);
		return true;
	}
	return false;
}

unsigned
mode_tree_count_tagged(mode_tree_data *mtd)
{
	unsigned n = 0;
	for (const mode_tree_line &line : mtd->lines) {
		if (line.item->tagged)
			n++;
	}
	return n;
}

void
mode_tree_each_tagged(
    mode_tree_data *mtd, mode_tree_each_fn cb, client *c, keycode key, bool current)
{
	// The callbacks may end the mode (killing its own pane): walk a copy
	// and keep the tree allocated meanwhile.
	std::vector<void *> chosen;
	for (const mode_tree_line &line : mtd->lines) {
		if (line.item->tagged)
			chosen.push_back(line.item->itemdata);
	}
	// When nothing is tagged and current is true, only the current line's item is passed to the
	// callback.
	if (chosen.empty() && current && mtd->current < mtd->lines.size())
		chosen.push_back(mtd->lines[mtd->current].item->itemdata);
	mtd->references++;
	void *modedata = mtd->modedata;
	for (void *itemdata : chosen)
		cb(modedata, itemdata, c, key);
	mode_tree_unref(mtd);
}

static keycode
default_line_key(unsigned line)
{
	if (line <= 9)
		return '0' + line;
	if (line <= 35)
		return KEYMOD_META | ('a' + line - 10);
	return KEYCODE_NONE;
}

static void
build_lines(mode_tree_data *mtd, item_list &list, unsigned depth)
{
	// A level whose items have no children at all is flat and is drawn without +/- symbols.
	bool flat = true;
	for (auto &mti : list) {
		if (!mti->children.empty())
			flat = false;
	}
	for (auto &mti : list) {
		mode_tree_line line;
		line.item = mti.get();
		line.depth = depth;
		line.last = mti.get() == list.back().get();
		line.flat = flat;
		unsigned index = (unsigned)mtd->lines.size();
		mti->line = (int)index;
		mtd->lines.push_back(line);

		keycode key = KEYCODE_NONE;
		// A mode's own key function may return KEYCODE_UNKNOWN, which is treated as no key.
		if (mtd->ops->key != nullptr) {
			key = mtd->ops->key(mtd->modedata, mti->itemdata, index);
			if (key == KEYCODE_UNKNOWN)
				key = KEYCODE_NONE;
		} else
			key = default_line_key(index);
		mti->key = key;
		mti->key_name = key != KEYCODE_NONE ? key_name_print(key, false) : "";

		// Only expanded items add their children's lines.
		if (mti->expanded)
			build_lines(mtd, mti->children, depth + 1);
	}
}

static void
clear_lines(item_list &list)
{
	for (auto &mti : list) {
		mti->line = -1;
		clear_lines(mti->children);
	}
}

void
mode_tree_build(mode_tree_data *mtd)
{
	screen *s = &mtd->scr;
	// The current item's tag is remembered so the cursor can return to it after the rebuild; the
	// build may also change it through the pointer.
	uint64_t tag = UINT64_MAX;
	if (mtd->current < mtd->lines.size())
		tag = mtd->lines[mtd->current].item->tag;

	// The old items are parked in saved so mode_tree_add can copy their tagged and expanded state
	// by tag. They are freed once the build is done.
	mtd->saved = std::move(mtd->children);
	mtd->children.clear();

	const char *filter = mtd->has_filter ? mtd->filter.c_str() : nullptr;
	mtd->ops->build(mtd->modedata, mtd->sort, mtd->reversed, &tag, filter);
	// When the filter matches nothing, the tree is built again without it and no_matches is set,
	// which makes the preview title show "no matches".
	mtd->no_matches = mtd->children.empty();
	if (mtd->no_matches)
		mtd->ops->build(mtd->modedata, mtd->sort, mtd->reversed, &tag, nullptr);

	mtd->saved.clear();
	mtd->lines.clear();
	build_lines(mtd, mtd->children, 0);

	if (tag == UINT64_MAX && mtd->current < mtd->lines.size())
		tag = mtd->lines[mtd->current].item->tag;
	// If the remembered item is gone, the cursor returns to the top.
	if (!mode_tree_set_current(mtd, tag)) {
		mtd->current = 0;
		mtd->offset = 0;
	}

	unsigned sy = screen_height(s);
	mtd->width = screen_width(s);
	if (mtd->preview) {
		if (mtd->ops->height != nullptr) {
			// The mode's height function gives the preview's rows and the list takes the rest; an
			// answer that would use the whole screen leaves height as it was.
			unsigned h = mtd->ops->height(mtd->modedata, sy);
			if (h < sy)
				mtd->height = sy - h;
		} else {
			// By default the list takes two thirds of the screen, or half when it has fewer lines
			// than that: with sy 30 and 15 lines the list gets 15 rows.
			mtd->height = (sy / 3) * 2;
			if (mtd->height > mtd->lines.size())
				mtd->height = sy / 2;
		}
		// A list under 10 rows, or one leaving the preview no row or only one row, takes the whole
		// screen: with sy 12, two thirds is 8, so the list gets all 12.
		if (mtd->height < 10 || mtd->height == sy || mtd->height + 1 == sy)
			mtd->height = sy;
	} else
		mtd->height = sy;
	if (mtd->height > sy)
		mtd->height = sy;
	// Scrolls so the current line stays within the list's rows.
	if (mtd->current > mtd->height - 1 + mtd->offset)
		mtd->offset = mtd->current - mtd->height + 1;
}

mode_tree_item *
mode_tree_add(mode_tree_data *mtd, mode_tree_item *parent, void *itemdata, uint64_t tag,
    const char *name, const char *text, int expanded)
{
	log_line("%s: %llu, %s %s", "mode_tree_add", (unsigned long long)tag, name,
	    text != nullptr ? text : "");
	auto mti = std::make_unique<mode_tree_item>();
	mti->parent = parent;
	mti->itemdata = itemdata;
	mti->tag = tag;
	mti->name = name;
	if (text != nullptr)
		mti->text = text;
	// An item seen before keeps its expanded state, and keeps its tag only when it is top level or
	// its parent is expanded. A new item with expanded -1 starts expanded.
	if (mode_tree_item *saved = find_item(mtd->saved, tag)) {
		if (parent == nullptr || parent->expanded)
			mti->tagged = saved->tagged;
		mti->expanded = saved->expanded;
	} else if (expanded == -1)
		mti->expanded = true;
	else
		mti->expanded = expanded != 0;
	mode_tree_item *out = mti.get();
	if (parent != nullptr)
		parent->children.push_back(std::move(mti));
	else
		mtd->children.push_back(std::move(mti));
	// The item is owned by its parent's or the tree's list; the pointer stays valid until the next
	// build or mode_tree_remove.
	return out;
}

void
mode_tree_draw_as_parent(mode_tree_item *mti)
{
	mti->draw_as_parent = true;
}

void
mode_tree_no_tag(mode_tree_item *mti)
{
	mti->no_tag = true;
}

void
mode_tree_remove(mode_tree_data *mtd, mode_tree_item *mti)
{
	item_list &list = mode_tree_siblings(mtd, mti);
	for (auto it = list.begin(); it != list.end(); ++it) {
		if (it->get() == mti) {
			// Erasing frees the item together with all its children.
			list.erase(it);
			return;
		}
	}
}

// Trees of modes still open, so a mode entry can find its own; the list
// holds the reference the tree is created with, given up by
// mode_tree_destroy (prompts and menus may hold more).
static std::vector<mode_tree_ptr> open_trees;

mode_tree_data *
mode_tree_of(const window_mode_entry *wme)
{
	// The tree is found by its mode data, which must be unique among open modes.
	for (const mode_tree_ptr &mtd : open_trees) {
		if (mtd->modedata == wme->data)
			return mtd.get();
	}
	return nullptr;
}

void
mode_tree_mode_destroy(window_mode_entry *wme)
{
	void *data = wme->data;
	if (data == nullptr)
		return;
	mode_tree_data *mtd = mode_tree_of(wme);
	fatal_assert(mtd != nullptr);
	// ops is copied because mode_tree_destroy gives up the list's reference, which may free mtd.
	const mode_tree_ops *ops = mtd->ops;
	mode_tree_destroy(mtd);
	ops->release(data);
	wme->data = nullptr;
}

void
mode_tree_mode_resize(window_mode_entry *wme, unsigned sx, unsigned sy)
{
	mode_tree_resize(mode_tree_of(wme), sx, sy);
}

void
mode_tree_mode_update(window_mode_entry *wme)
{
	mode_tree_refresh(mode_tree_of(wme));
}

mode_tree_data *
mode_tree_open(window_pane *wp, args *a, const mode_tree_ops *ops, void *modedata,
    const menu_item *menu, const char *const *sort_names, unsigned sort_count, screen **s)
{
	auto owned = std::make_unique<mode_tree_data>();
	mode_tree_data *mtd = owned.get();
	// open_trees takes the tree's first reference at once; mode_tree_destroy gives it up.
	open_trees.push_back(mode_tree_ptr::adopt(owned.release()));
	mtd->wp = wp;
	mtd->modedata = modedata;
	mtd->ops = ops;
	mtd->menu = menu;
	for (unsigned i = 0; i < sort_count; i++)
		mtd->sort_names.emplace_back(sort_names[i]);
	// -N turns the preview off. -O selects a sort by name, ignoring case; an unknown name keeps
	// the default order. -r reverses the order and -f sets a filter.
	mtd->preview = mode_args_flag(a, 'N') == 0;
	const char *order = mode_args_value(a, 'O');
	if (order != nullptr) {
		for (unsigned i = 0; i < sort_count; i++) {
			if (strcasecmp(order, sort_names[i]) == 0)
				mtd->sort = i;
		}
	}
	mtd->reversed = mode_args_flag(a, 'r') != 0;
	const char *filter = mode_args_value(a, 'f');
	if (filter != nullptr) {
		mtd->filter = filter;
		mtd->has_filter = true;
	}
	screen_setup(&mtd->scr, wp->sx, wp->sy, 0);
	mtd->scr.mode &= ~MODE_CURSOR;
	*s = &mtd->scr;
	return mtd;
}

void
mode_tree_apply_zoom(mode_tree_data *mtd, args *a)
{
	if (mode_args_flag(a, 'Z') == 0) {
		// zoomed is -1 without -Z, 1 when the window was already zoomed, and 0 when this mode
		// zoomed it; only the 0 case is undone by mode_tree_destroy.
		mtd->zoomed = -1;
		return;
	}
	window_pane *wp = mtd->wp;
	mtd->zoomed = (wp->win->flags & window_state_zoomed) ? 1 : 0;
	if (mtd->zoomed == 0 && window_zoom_on(wp) == 0)
		redraw_window(wp->win);
}

void
mode_tree_unref(mode_tree_data *mtd)
{
	// Freed when the last holder, whether the open list, a prompt or a menu, lets go.
	if (--mtd->references == 0)
		delete mtd;
}

void
mode_tree_destroy(mode_tree_data *mtd)
{
	auto it = std::find_if(open_trees.begin(), open_trees.end(),
	    [mtd](const mode_tree_ptr &t) { return t.get() == mtd; });
	fatal_assert(it != open_trees.end());
	// held keeps the tree alive until this function returns. After that, other holders see an
	// emptied tree marked dead.
	mode_tree_ptr held = std::move(*it);
	open_trees.erase(it);
	window_pane *wp = mtd->wp;
	if (mtd->zoomed == 0 && window_zoom_off(wp->win) == 0)
		redraw_window(wp->win);
	mtd->children.clear();
	mtd->saved.clear();
	mtd->lines.clear();
	screen_release(&mtd->scr);
	mtd->search.clear();
	mtd->filter.clear();
	mtd->dead = true;
}

void
mode_tree_resize(mode_tree_data *mtd, unsigned sx, unsigned sy)
{
	screen_resize(&mtd->scr, sx, sy, false);
	mode_tree_build(mtd);
	mode_tree_draw(mtd);
	mtd->wp->flags |= pane_flag_redraw;
}

static void
draw_preview(mode_tree_data *mtd, screen_writer *ctx, const grid_cell *gc0, const grid_cell *gc)
{
	screen *s = &mtd->scr;
	unsigned sx = screen_width(s), sy = screen_height(s);
	unsigned h = mtd->height, w = mtd->width;
	// Each dimension, including the list height and the preview rows sy - h, must exceed 4, or no
	// preview is drawn.
	if (sx <= 4 || sy <= 4 || h <= 4 || sy - h <= 4 || w <= 4)
		return;
	if (mtd->current >= mtd->lines.size())
		return;
	mode_tree_item *mti = mtd->lines[mtd->current].item;
	// Items marked draw_as_parent show their parent's title and preview.
	if (mti->draw_as_parent && mti->parent != nullptr)
		mti = mti->parent;

	screen_write_cursormove(ctx, 0, (int)h, false);
	screen_write_frame(ctx, w, sy - h, gc0, nullptr);

	std::string title;
	if (!mtd->sort_names.empty())
		title = string_printf(" %s (sort: %s%s)", mti->name.c_str(),
		    mtd->sort_names[mtd->sort].c_str(), mtd->reversed ? ", reversed" : "");
	else
		title = string_printf(" %s", mti->name.c_str());
	unsigned tw = screen_write_text_width("%s", title.c_str());
	if (w >= 2 && tw <= w - 2) {
		screen_write_cursormove(ctx, 1, (int)h, false);
		screen_write_print(ctx, gc0, "%s", title.c_str());
		// Room for " (filter: no matches) " (22 columns) or " (filter: active) " (18 columns).
		unsigned need = mtd->no_matches ? 22 : 18;
		if (mtd->has_filter && tw + need <= w - 2) {
			screen_write_print(ctx, gc0, " (filter: ");
			if (mtd->no_matches)
				screen_write_print(ctx, gc, "no matches");
			else
				screen_write_print(ctx, gc0, "active");
			screen_write_print(ctx, gc0, ") ");
		} else
			screen_write_print(ctx, gc0, " ");
	}
	screen_write_cursormove(ctx, 2, (int)h + 1, false);
	// The mode draws inside the frame: the cursor starts at (2, h+1) and the area is w - 4 columns
	// by sy - h - 2 rows.
	mtd->ops->draw(mtd->modedata, mti->itemdata, ctx, w - 4, sy - h - 2);
}

void
mode_tree_draw(mode_tree_data *mtd)
{
	// With no lines, the screen keeps what it last showed.
	if (mtd->lines.empty())
		return;
	window_pane *wp = mtd->wp;
	screen *s = &mtd->scr;
	grid_cell gc0 = grid_default_cell;
	grid_cell gc;
	style_apply_to_cell(&gc, wp->win->oo, "mode-style", nullptr);

	screen_writer ctx;
	screen_write_start(&ctx, s);
	screen_write_erase_screen(&ctx, 8);

	unsigned keylen = 0;
	for (const mode_tree_line &line : mtd->lines) {
		mode_tree_item *mti = line.item;
		if (mti->key == KEYCODE_NONE)
			continue;
		// The key column is the longest key name plus brackets and a space: "M-a" needs 6 columns.
		unsigned len = (unsigned)mti->key_name.size() + 3;
		if (len > keylen)
			keylen = len;
	}

	unsigned w = mtd->width;
	for (unsigned i = 0; i < mtd->lines.size(); i++) {
		if (i < mtd->offset)
			continue;
		if (i > mtd->offset + mtd->height - 1)
			break;
		const mode_tree_line &line = mtd->lines[i];
		mode_tree_item *mti = line.item;
		screen_write_cursormove(&ctx, 0, (int)(i - mtd->offset), false);

		std::string key;
		if (mti->key != KEYCODE_NONE) {
			// Pads each key so the names line up: with keylen 6, "(1)" is followed by 3 spaces.
			int pad = (int)keylen - 2 - (int)mti->key_name.size();
			key =
			    string_printf("(%s)%*s", mti->key_name.c_str(), pad > 0 ? pad : 0, "");
		}

		const char *symbol;
		if (line.flat)
			symbol = "";
		else if (mti->children.empty())
			symbol = "  ";
		else if (mti->expanded)
			symbol = "- ";
		else
			symbol = "+ ";

		std::string start;
		if (line.depth == 0)
			start = symbol;
		else {
			// Every indent level of an item is drawn from whether its immediate parent is the last
			// of its siblings.
			bool parent_last =
			    mti->parent != nullptr && is_last_sibling(mtd, mti->parent);
			for (unsigned j = 1; j < line.depth; j++)
				start += parent_last ? "    " : "\001x\001   ";
			start += line.last ? "\001mq\001> " : "\001tq\001> ";
			start += symbol;
		}

		std::string text =
		    string_printf("%-*s%s%s%s%s", (int)keylen, key.c_str(), start.c_str(),
		        mti->name.c_str(), mti->tagged ? "*" : "", mti->text.empty() ? "" : ": ");

		grid_cell cell0 = gc0, cell = gc;
		// Tagged lines have their brightness flipped in both the plain and the highlighted cell.
		if (mti->tagged) {
			cell0.attr ^= GRID_ATTR_BRIGHT;
			cell.attr ^= GRID_ATTR_BRIGHT;
		}
		// The current line is drawn in mode-style; every other line uses the default cell.
		const grid_cell *use = i == mtd->current ? &cell : &cell0;
		screen_write_erase_line_end(&ctx, use->bg);
		screen_write_cursormove(&ctx, 0, (int)(i - mtd->offset), false);
		screen_write_print_limited(&ctx, (int)w, use, "%s", text.c_str());
		// The item's text is drawn as a format in the columns left after its name.
		if (!mti->text.empty() && s->cursor_x < w)
			format_draw(&ctx, use, w - s->cursor_x, mti->text, nullptr, false);
	}

	if (mtd->preview)
		draw_preview(mtd, &ctx, &gc0, &gc);

	// The cursor is left on the current line's row.
	screen_write_cursormove(&ctx, 0, (int)(mtd->current - mtd->offset), false);
	screen_write_stop(&ctx);
}
