// Buffer mode: the paste buffers as a mode tree, sorted by time, name or
// size, with a preview of their lines; pasting the chosen or tagged buffers
// through the command template, deleting them, and editing one in an
// editor in a popup.
#include "modes/buffer_mode.h"

#define LIBBSD_NETBSD_VIS
#include <bsd/vis.h>
#include <cstring>

#include "base/callback_arg.h"
#include "base/str_printf.h"
#include "emulation/screen_write.h"
#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"
#include "format/format.h"
#include "model/paste.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/mode_tree.h"

namespace {

// One listed buffer, found again by its name.
struct buffer_mode_item {
	std::string name;
	unsigned order = 0; // the buffer's creation order, which identifies it
	size_t size = 0;
};

// The mode's state: owned by the mode entry, freed with it.
struct buffer_mode_state {
	window_pane *wp = nullptr;
	// The command's target, by ids; looked up again when used.
	uint32_t target_session = UINT32_MAX;
	int target_winlink = -1;
	uint32_t target_pane = UINT32_MAX;
	mode_tree_data *tree = nullptr;
	mode_tree_texts texts; // line and key formats, command template
	std::vector<std::unique_ptr<buffer_mode_item>> items;
};

// A buffer in the editor: written back only to the same buffer.
struct buffer_edit {
	// The pane whose buffer mode is refreshed after the edit; name and order together find the
	// buffer again, so a different buffer created later under the same name is not overwritten.
	uint32_t pane_id;
	std::string name;
	unsigned order;
};

} // namespace

// Sort orders by index as buffer_build reads them: 0 time, 1 name, 2 size; the 3 passed to
// mode_tree_open is this array's length.
static const char *const sort_names[] = { "time", "name", "size" };

static const menu_item buffer_menu_items[] = {
	{ "Paste", 'p', nullptr },
	{ "Paste Tagged", 'P', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Tag", 't', nullptr },
	{ "Tag All", 't' | KEYMOD_CTRL, nullptr },
	{ "Tag None", 'T', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Delete", 'd', nullptr },
	{ "Delete Tagged", 'D', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Cancel", 'q', nullptr },
	{ nullptr, KEYCODE_NONE, nullptr },
};

static const char *default_format = "#{t/p:buffer_created}: #{buffer_sample}";
static const char *default_command = "paste-buffer -b '%%'";

static buffer_entry *
buffer_of(const buffer_mode_item *item)
{
	// Accepts the buffer only if its creation order still matches the item, so a buffer that was
	// deleted, or replaced by a new one of the same name, yields nullptr; every callback and
	// action goes through this check.
	buffer_entry *pb = buffers_by_name(item->name.c_str());
	if (pb == nullptr || buffer_entry_order(pb) != item->order)
		return nullptr;
	return pb;
}

// A context for the buffer with the mode's target while it is still valid.
static format_context_ptr
context_for(buffer_mode_state *data, buffer_entry *pb)
{
	format_context_ptr ft_owner = format_context_create(nullptr, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	// The target is found again from its ids on each call; format defaults are added only when
	// session, winlink and pane all exist and the pane is still in that winlink's window,
	// otherwise the context carries just the buffer.
	session *s = session_by_id(data->target_session);
	winlink *wl =
	    s != nullptr && !s->destroyed ? winlink_at(s->windows, data->target_winlink) : nullptr;
	window_pane *wp = pane_by_id(data->target_pane);
	if (wl != nullptr && wp != nullptr && window_contains_pane(wl->win, wp))
		format_defaults(ft, nullptr, s, wl, wp);
	ft->pb = pb;
	return ft_owner;
}

static void
buffer_build(void *modedata, unsigned sort, bool reversed, uint64_t *, const char *filter)
{
	auto *data = static_cast<buffer_mode_state *>(modedata);
	// The tree is given raw pointers into items, which stay valid until the next build clears them
	// here.
	data->items.clear();
	std::vector<buffer_mode_item *> list;
	for (buffer_entry *pb = buffers_walk(nullptr); pb != nullptr; pb = buffers_walk(pb)) {
		auto item = std::make_unique<buffer_mode_item>();
		item->name = buffer_entry_name(pb);
		item->order = buffer_entry_order(pb);
		buffer_entry_data(pb, &item->size);
		list.push_back(item.get());
		data->items.push_back(std::move(item));
	}
	// Sort 0 (time) puts the newest first because a larger creation order wins; 2 (size) puts the
	// largest first; ties fall back to name order, and reversed is left to mode_tree_sort.
	switch (sort) {
	case 1:
		mode_tree_sort(
		    list, reversed, [](const buffer_mode_item *a, const buffer_mode_item *b) {
			    return a->name < b->name;
		    });
		break;
	case 2:
		mode_tree_sort(
		    list, reversed, [](const buffer_mode_item *a, const buffer_mode_item *b) {
			    return a->size != b->size ? a->size > b->size : a->name < b->name;
		    });
		break;
	default:
		mode_tree_sort(
		    list, reversed, [](const buffer_mode_item *a, const buffer_mode_item *b) {
			    return a->order != b->order ? a->order > b->order : a->name < b->name;
		    });
		break;
	}
	for (buffer_mode_item *item : list) {
		// Items whose buffer no longer matches are kept in items but not added to the tree.
		buffer_entry *pb = buffer_of(item);
		if (pb == nullptr)
			continue;
		format_context_ptr ft_owner = context_for(data, pb);
		format_context *ft = ft_owner.get();
		// The filter is expanded separately for each buffer, and the buffer is left out when the
		// result is not true.
		if (filter != nullptr && !format_truth(format_expand_text(ft, filter))) {
			continue;
		}
		std::string text = format_expand_text(ft, data->texts.format);
		// The buffer's creation order doubles as the item's tag in the tree.
		mode_tree_add(
		    data->tree, nullptr, item, item->order, item->name.c_str(), text.c_str(), -1);
	}
}

static keycode
buffer_key_of(void *modedata, void *itemdata, unsigned line)
{
	auto *data = static_cast<buffer_mode_state *>(modedata);
	// Gives KEYCODE_NONE for a vanished buffer; otherwise the key format is expanded for this
	// buffer and line.
	buffer_entry *pb = buffer_of(static_cast<buffer_mode_item *>(itemdata));
	if (pb == nullptr)
		return KEYCODE_NONE;
	return mode_tree_key_from_format(context_for(data, pb), data->texts.key_format, line);
}

static bool
buffer_search(void *, void *itemdata, const char *text)
{
	auto *item = static_cast<buffer_mode_item *>(itemdata);
	buffer_entry *pb = buffer_of(item);
	if (pb == nullptr)
		return false;
	// Matches either the name or the data; the data is viewed with its explicit size, so it need
	// not be terminated and may contain NUL bytes.
	if (item->name.find(text) != std::string::npos)
		return true;
	size_t size;
	const char *bytes = buffer_entry_data(pb, &size);
	return std::string_view(bytes, size).find(text) != std::string_view::npos;
}

// The buffer's lines, escaped, one a row from the preview's left column.
static void
buffer_draw(void *, void *itemdata, screen_writer *ctx, unsigned sx, unsigned sy)
{
	buffer_entry *pb = buffer_of(static_cast<buffer_mode_item *>(itemdata));
	if (pb == nullptr)
		return;
	size_t size;
	const char *bytes = buffer_entry_data(pb, &size);
	std::string_view rest(bytes, size);
	// Rows are counted from the writer's cursor, so the preview is drawn wherever the tree places
	// it.
	unsigned cx = ctx->s->cursor_x, cy = ctx->s->cursor_y;
	for (unsigned row = 0; row < sy; row++) {
		size_t end = rest.find('\n');
		std::string_view line = rest.substr(0, end);
		// Control bytes are turned into octal or C-style escapes and tabs are escaped too, so each
		// buffer line stays on one row; text wider than sx is cut by the limited print.
		std::string text = utf8_escape_alloc(line, VIS_OCTAL | VIS_CSTYLE | VIS_TAB);
		// An empty line still takes a row, with nothing drawn on it.
		if (!text.empty()) {
			screen_write_cursormove(ctx, (int)cx, (int)(cy + row), false);
			screen_write_print_limited(
			    ctx, (int)sx, &grid_default_cell, "%s", text.c_str());
		}
		// Stops after the last line or after sy rows; for example data "a\nb" with sy 5 draws a on
		// row 0 and b on row 1.
		if (end == std::string_view::npos)
			break;
		rest.remove_prefix(end + 1);
	}
}

static void buffer_menu(void *modedata, client *c, keycode key);

static const mode_tree_ops buffer_ops = {
	.build = buffer_build,
	.draw = buffer_draw,
	.search = buffer_search,
	.menu = buffer_menu,
	.height = nullptr,
	.key = buffer_key_of,
	.release = [](void *data) { callback_arg_take<buffer_mode_state>(data); },
};

// Entering and leaving.

static screen *
buffer_init(window_mode_entry *wme, find_state *fs, args *a)
{
	auto owned = std::make_unique<buffer_mode_state>();
	buffer_mode_state *data = owned.get();
	data->wp = wme->wp;
	// Ownership passes to the mode entry at once; data remains a plain pointer for the tree, and
	// the release op takes it back.
	wme->data = callback_arg_give(std::move(owned));

	session *s;
	winlink *wl;
	window_pane *wp;
	mode_tree_read_target(fs, &s, &wl, &wp);
	// The target ids are stored only when session, winlink and pane were all found; otherwise they
	// keep their defaults.
	if (s != nullptr && wl != nullptr && wp != nullptr) {
		data->target_session = s->id;
		data->target_winlink = wl->idx;
		data->target_pane = wp->id;
	}
	mode_tree_read_texts(a, default_format, default_command, &data->texts);

	screen *scr;
	data->tree =
	    mode_tree_open(wme->wp, a, &buffer_ops, data, buffer_menu_items, sort_names, 3, &scr);
	mode_tree_start(data->tree, a);
	return scr;
}

// Actions on items.

static void
paste_each(void *modedata, void *itemdata, client *c, keycode)
{
	auto *data = static_cast<buffer_mode_state *>(modedata);
	auto *item = static_cast<buffer_mode_item *>(itemdata);
	// Runs the command template with the buffer's name as its argument, and only if the buffer
	// still exists.
	if (buffer_of(item) != nullptr)
		mode_tree_run_command(
		    c, nullptr, nullptr, nullptr, data->texts.command.c_str(), item->name.c_str());
}

static void
delete_each(void *modedata, void *itemdata, client *, keycode)
{
	auto *data = static_cast<buffer_mode_state *>(modedata);
	auto *item = static_cast<buffer_mode_item *>(itemdata);
	// When the current item is deleted the cursor moves down first, so it rests on a neighbour
	// rather than a removed entry.
	if (item == mode_tree_get_current(data->tree))
		mode_tree_down(data->tree, false);
	if (buffer_entry *pb = buffer_of(item))
		buffers_delete(pb);
}

// The editor is done: its text replaces the data of the same buffer. A
// newline the editor added at the end of data that had none is dropped.
static void
edit_done(const char *text, size_t size, void *arg)
{
	// Taking the record here frees it on every return path.
	auto ed = callback_arg_take<buffer_edit>(arg);
	// No text from the editor leaves the buffer as it was.
	if (text == nullptr)
		return;
	buffer_entry *pb = buffers_by_name(ed->name.c_str());
	// The text is written only to the buffer the edit began on, matched by both name and creation
	// order.
	if (pb == nullptr || buffer_entry_order(pb) != ed->order)
		return;
	size_t old_size;
	const char *old = buffer_entry_data(pb, &old_size);
	// Example: old data "abc" and editor text "abc\n" (size 4) give keep false, so 3 bytes are
	// written; if the old data already ended in a newline the text is kept whole.
	bool keep = old_size == 0 || old[old_size - 1] == '\n' || text[size - 1] != '\n';
	if (!keep)
		size--;
	// A result of zero bytes leaves the buffer unchanged rather than emptying it.
	if (size != 0)
		buffers_replace_data(pb, std::string(text, size));

	// The tree is refreshed only if the pane still exists and buffer mode is still its top mode.
	window_pane *wp = pane_by_id(ed->pane_id);
	window_mode_entry *wme = wp != nullptr ? pane_top_mode(wp) : nullptr;
	if (wme != nullptr && wme->mode == &buffer_mode_table)
		mode_tree_mode_update(wme);
}

static void
edit_current(buffer_mode_state *data, client *c)
{
	auto *item = static_cast<buffer_mode_item *>(mode_tree_get_current(data->tree));
	buffer_entry *pb = item != nullptr ? buffer_of(item) : nullptr;
	// Needs a current buffer, a client and the host's edit hook; without any of them the key does
	// nothing.
	if (pb == nullptr || c == nullptr || mode_host()->edit_text == nullptr)
		return;
	size_t size;
	const char *bytes = buffer_entry_data(pb, &size);
	auto ed =
	    std::make_unique<buffer_edit>(buffer_edit{ data->wp->id, item->name, item->order });
	// The record is released only when the editor accepted it; if it refused, the unique_ptr frees
	// it on return.
	if (mode_host()->edit_text(c, bytes, size, edit_done, ed.get()))
		ed.release(); // the editor gives it to edit_done
}

static void
buffer_key_common(window_mode_entry *wme, client *c, keycode key, mouse_report *m)
{
	window_pane *wp = wme->wp;
	auto *data = static_cast<buffer_mode_state *>(wme->data);
	mode_tree_data *mtd = data->tree;

	// mode_tree_key handles navigation and tagging first and can change key, so the switch acts on
	// what it leaves; a nonzero result closes the mode below.
	int finished = mode_tree_key(mtd, c, &key, m, nullptr, nullptr);
	switch (key) {
	case '\r':
	case 'p':
		if (void *item = mode_tree_get_current(mtd))
			paste_each(data, item, c, key);
		// Pasting always ends the mode, even when there is no current item.
		finished = 1;
		break;
	case 'P':
		mode_tree_each_tagged(mtd, paste_each, c, key, false);
		finished = 1;
		break;
	case 'd':
		if (void *item = mode_tree_get_current(mtd))
			delete_each(data, item, c, key);
		// Deleting rebuilds the list at once, so removed buffers drop out before the redraw.
		mode_tree_build(mtd);
		break;
	case 'D':
		mode_tree_each_tagged(mtd, delete_each, c, key, false);
		mode_tree_build(mtd);
		break;
	case 'e':
		edit_current(data, c);
		break;
	default:
		break;
	}
	// The mode also ends once no paste buffers remain.
	if (finished || buffers_walk(nullptr) == nullptr) {
		window_pane_reset_mode(wp);
		return;
	}
	mode_tree_draw(mtd);
	wp->flags |= pane_flag_redraw;
}

static void
buffer_key(window_mode_entry *wme, client *c, session *, winlink *, keycode key, mouse_report *m)
{
	buffer_key_common(wme, c, key, m);
}

static void
buffer_menu(void *modedata, client *c, keycode key)
{
	window_pane *wp = static_cast<buffer_mode_state *>(modedata)->wp;
	// Menu choices arrive as keys and take the same path as typed keys; nothing happens if this
	// state's mode entry is no longer on the pane.
	if (window_mode_entry *wme = mode_tree_entry_of(wp, modedata))
		buffer_key_common(wme, c, key, nullptr);
}

const window_mode buffer_mode_table = {
	.name = "buffer-mode",
	.init = buffer_init,
	.free = mode_tree_mode_destroy,
	.resize = mode_tree_mode_resize,
	.key = buffer_key,
	.key_table = nullptr,
	.command = nullptr,
	.update = mode_tree_mode_update,
};
