// Menus: building items from formats (hidden when empty, cut to the
// terminal, keys shown on the right), opening at a clamped position,
// drawing as an overlay, keys and the mouse, choosing and closing.
#include "commands/menu.h"

#include <cstring>

#include "base/callback_arg.h"
#include "base/log.h"
#include "base/str_printf.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "commands/popup_private.h"
#include "emulation/grid.h"
#include "emulation/key_string.h"
#include "emulation/screen_write.h"
#include "format/format.h"
#include "format/format_draw.h"
#include "format/format_style.h"
#include "model/client.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "terminal/overlay.h"
#include "terminal/tty.h"
#include "terminal/tty_draw.h"

// A null title is kept as an empty string, and the width starts at the title's display width, so
// the box is never narrower than its title.
std::unique_ptr<menu>
menu_create(const char *title)
{
	auto m = std::make_unique<menu>();
	m->title = title != nullptr ? title : "";
	m->width = format_display_width(m->title);
	return m;
}

// When a find state with a session is given, the text is expanded against that session, winlink
// and pane, and the queue item is not used; otherwise it is expanded against the queue item and
// client alone.
static std::string
expand_item_text(const std::string &text, queue_item *qitem, client *c, const find_state *fs)
{
	if (fs != nullptr && fs->s != nullptr)
		return format_expand_for(text, nullptr, c, fs->s, fs->wl, fs->wp);
	return format_expand_for(text, qitem, c, nullptr, nullptr, nullptr);
}

void
menu_append(menu *m, const menu_item *entry, queue_item *qitem, client *c, const find_state *fs)
{
	// A null or empty name adds a separator, but only once the menu has items, so a menu never
	// opens with a separator.
	if (entry == nullptr || entry->name == nullptr || *entry->name == '\0') {
		if (!m->items.empty()) {
			menu_entry sep;
			sep.separator = true;
			sep.key = 0;
			m->items.push_back(std::move(sep));
		}
		return;
	}
	std::string name = expand_item_text(entry->name, qitem, c, fs);
	// An item whose name expands to nothing is hidden: nothing is added for it, not even a
	// separator.
	if (name.empty())
		return;

	// The widest the item text may be: the terminal width less the 4 columns the frame and padding
	// take (the box is width + 4). It is 0 when there is no client or terminal, or the terminal is
	// 4 columns or fewer.
	unsigned max =
	    c != nullptr && c->tty != nullptr && c->tty->width > 4 ? c->tty->width - 4 : 0;
	// A leading '-' marks a dimmed item: it gets no key shown, and selectable() refuses it.
	bool dimmed = name[0] == '-';
	const char *key_name = nullptr;
	if (!dimmed && entry->key != KEYCODE_NONE && entry->key != KEYCODE_UNKNOWN) {
		const char *printed = key_name_print(entry->key, false);
		// The 3 extra columns are the space and the parentheses around the key in the item format
		// below.
		unsigned keylen = (unsigned)strlen(printed) + 3;
		unsigned namelen = format_display_width(name);
		// A key that needs at most a quarter of max always shows, and its room is taken from max
		// so the name is cut shorter. For example, max 76 and "C-a" (6) give max 70. A longer key
		// shows only if the name still fits beside it, and max is left as it is. For example, max
		// 20, keylen 9 and namelen 8 show the key, since 8 < 11.
		if (keylen <= max / 4) {
			max -= keylen;
			key_name = printed;
		} else if (keylen >= max || namelen >= max - keylen)
			key_name = nullptr;
		else
			key_name = printed;
	}
	// key_name_print returns a buffer that its next call overwrites, so the text is copied before
	// any further work.
	std::string key_copy = key_name != nullptr ? key_name : "";

	const char *suffix = "";
	std::string cut;
	// A name too wide is cut to max - 1 columns and followed by ">", so the result is still max
	// columns wide.
	if (format_display_width(name) > max) {
		cut = format_keep_left(name, max > 0 ? max - 1 : 0);
		suffix = ">";
	} else
		cut = format_keep_left(name, max);

	menu_entry item;
	// The #[default] resets the style so the name's styles do not run into the right-aligned key.
	if (!key_copy.empty())
		item.name = string_printf(
		    "%s%s#[default] #[align=right](%s)", cut.c_str(), suffix, key_copy.c_str());
	else
		item.name = string_printf("%s%s", cut.c_str(), suffix);
	// The command is expanded now, at append time, with the same context as the name.
	if (entry->command != nullptr)
		item.command = expand_item_text(entry->command, qitem, c, fs);
	item.key = entry->key;
	// The leading '-' of a dimmed item is removed before drawing, so it is not counted in the menu
	// width.
	unsigned width = format_display_width(item.name);
	if (item.name[0] == '-')
		width--;
	if (width > m->width)
		m->width = width;
	m->items.push_back(std::move(item));
}

void
menu_append_all(
    menu *m, const menu_item *entries, queue_item *qitem, client *c, const find_state *fs)
{
	// The table ends at the first entry with a null name, so a separator in a table must have an
	// empty name, not a null one.
	for (const menu_item *e = entries; e->name != nullptr; e++)
		menu_append(m, e, qitem, c, fs);
}

// Drawing.

// How a menu is drawn: from the options of the client's current window.
struct menu_look {
	grid_cell item; // menu-style
	grid_cell selected; // menu-selected-style
	grid_cell border; // menu-border-style
	int lines = 0; // menu-border-lines
};

// Redraws the whole menu into md->scr each time: a frame of width + 4 by items + 2 with the title
// on the top border, then each item on row i + 1.
static void
draw_items(menu_state *md, const menu_look &look)
{
	menu *m = md->m.get();
	screen_writer ctx;
	screen_write_start(&ctx, &md->scr);
	screen_write_erase_screen(&ctx, 8);
	unsigned count = (unsigned)m->items.size();
	screen_write_cursormove(&ctx, 0, 0, false);
	popup_draw_frame(&ctx, m->width + 4, count + 2, look.lines, &look.border, m->title);
	for (unsigned i = 0; i < count; i++) {
		const menu_entry &item = m->items[i];
		if (item.separator) {
			screen_write_cursormove(&ctx, 0, (int)i + 1, false);
			popup_draw_separator(&ctx, m->width + 4, look.lines, &look.border);
			continue;
		}
		// A highlight of -1 matches no row, so every item is drawn in the plain style.
		grid_cell gc = (int)i == md->highlight ? look.selected : look.item;
		std::string name = item.name;
		// The dim marker is taken off and shown as the dim attribute instead.
		if (name[0] == '-') {
			name.erase(0, 1);
			gc.attr |= GRID_ATTR_DIM;
		}
		screen_write_cursormove(&ctx, 1, (int)i + 1, false);
		// Columns 1 to width + 2 are filled so the selected bar covers one padding column on each
		// side. The text starts at column 2 and is limited to width columns.
		for (unsigned x = 0; x < m->width + 2; x++)
			screen_write_put_char(&ctx, &gc, ' ');
		screen_write_cursormove(&ctx, 2, (int)i + 1, false);
		format_draw(&ctx, &gc, m->width, name, nullptr, false);
	}
	screen_write_stop(&ctx);
}

// The styles are read from the current window's options on each draw, so option changes show on
// the next redraw. Each row of the menu screen is then copied to the terminal at px, py + y.
void
menu_draw_overlay(client *c, void *data, void *)
{
	auto *md = static_cast<menu_state *>(data);
	if (c->tty == nullptr || c->session == nullptr)
		return;
	options *oo = c->session->current_winlink->win->oo;
	menu_look look;
	style_apply_to_cell(&look.item, oo, "menu-style", nullptr);
	style_apply_to_cell(&look.selected, oo, "menu-selected-style", nullptr);
	style_apply_to_cell(&look.border, oo, "menu-border-style", nullptr);
	look.lines = (int)options_number(oo, "menu-border-lines");
	draw_items(md, look);
	unsigned width = md->m->width + 4;
	for (unsigned y = 0; y < screen_height(&md->scr); y++)
		tty_draw_line(c->tty.get(), &md->scr, 0, y, width, md->px, md->py + y,
		    &grid_default_cell, nullptr);
}

// Hands the menu's box (width + 4 by items + 2 at px, py) to overlay_visible_ranges for the given
// row span.
void
menu_check_overlay(client *, void *data, unsigned px, unsigned py, unsigned nx, overlay_ranges *r)
{
	auto *md = static_cast<menu_state *>(data);
	overlay_visible_ranges(
	    md->px, md->py, md->m->width + 4, (unsigned)md->m->items.size() + 2, px, py, nx, r);
}

void
menu_close(menu_state *md)
{
	// Taking ownership here deletes md when the function returns, after the waiting item and the
	// callback are done.
	std::unique_ptr<menu_state> owned(md);
	if (md->item != nullptr)
		queue_item_resume(md->item);
	// UINT32_MAX with KEYCODE_NONE means nothing was chosen. choose() clears done after reporting
	// a choice, so a chosen menu is not reported twice.
	if (md->done != nullptr)
		md->done(nullptr, UINT32_MAX, KEYCODE_NONE, md->data);
	screen_release(&md->scr);
}

void
menu_free_overlay(client *, void *data)
{
	menu_close(static_cast<menu_state *>(data));
}

// Keys.

static bool
selectable(const menu *m, int i)
{
	// Rows out of range (including -1), separators and dimmed items cannot be chosen or
	// highlighted.
	return i >= 0 && i < (int)m->items.size() && !m->items[i].separator &&
	    m->items[i].name[0] != '-';
}

static void
redraw_menu(client *c)
{
	// This only marks the overlay for redrawing; the drawing itself happens later through
	// menu_draw_overlay.
	c->flags |= client_flag_redraw_overlay;
}

static void
move_highlight(menu_state *md, int step)
{
	menu *m = md->m.get();
	int count = (int)m->items.size();
	if (count == 0)
		return;
	int start = md->highlight;
	int i = md->highlight;
	for (;;) {
		if (step < 0)
			i = i <= 0 ? count - 1 : i - 1;
		else
			i = i < 0 || i >= count - 1 ? 0 : i + 1;
		if (selectable(m, i))
			break;
		if (i == start || (start < 0 && i == (step < 0 ? 0 : count - 1)))
			return;
	}
	md->highlight = i;
}

// Returns 1 to close the menu.
static int
choose(menu_state *md, client *c, int idx)
{
	menu *m = md->m.get();
	// Choosing a separator, a dimmed row or a row out of range closes the menu without a choice,
	// unless it stays open.
	if (!selectable(m, idx))
		return (md->flags & menu_flag_stay_open) ? 0 : 1;
	const menu_entry &item = m->items[idx];
	// With a done callback, the caller gets the index and key, and the item's command is not run.
	// Clearing done keeps menu_close from reporting "nothing chosen" afterwards.
	if (md->done != nullptr) {
		md->done(c, (uint32_t)idx, item.key, md->data);
		md->done = nullptr;
		return 1;
	}
	if (item.command.empty())
		return 1;
	// The command is parsed with the menu's find state, and the waiting item's event when there is
	// one. A parse failure queues an error item for the client instead.
	queue_event *from = md->item != nullptr ? queue_item_event(md->item) : nullptr;
	queue_state_ptr state = queue_state_create(&md->fs, from, 0);
	parse_request pr;
	pr.c = c;
	std::string error;
	if (parse_text_append(item.command.c_str(), &pr, c, state.get(), &error) != PARSE_OK)
		cmdq_append(c, queue_item_for_error(error.c_str()));
	return 1;
}

static int
mouse_key(menu_state *md, client *c, const mouse_report *m)
{
	unsigned b = m->b;
	unsigned count = (unsigned)md->m->items.size();
	// Without mouse support, any event whose masked button bits are not zero closes the menu, and
	// all others are ignored.
	if (md->flags & menu_flag_no_mouse) {
		if ((b & 0xC3) != 0)
			return 1;
		return 0;
	}
	bool release = (b & 0xC3) == 3;
	bool wheel = (b & 64) != 0;
	bool drag = (b & 32) != 0;
	// Only item rows count as inside: the border rows py and py + count + 1 are outside. For
	// example, py 5 with 3 items makes rows 6 to 8 inside.
	bool outside = m->x < md->px || m->x >= md->px + md->m->width + 4 || m->y < md->py + 1 ||
	    m->y > md->py + count;
	if (outside) {
		// A stay-open menu closes on a plain press outside, and any other menu only on a release
		// outside. Other events outside just clear the highlight.
		if (md->flags & menu_flag_stay_open) {
			if (!release && !wheel && !drag)
				return 1;
		} else if (release)
			return 1;
		if (md->highlight != -1) {
			md->highlight = -1;
			redraw_menu(c);
		}
		return 0;
	}
	// For example, py 5 and y 7 give row 1.
	int row = (int)(m->y - md->py - 1);
	bool pick;
	// A stay-open menu chooses on a press. Any other menu chooses on a release, so the user can
	// press, move onto an item and let go.
	if (md->flags & menu_flag_stay_open)
		pick = !wheel && !drag && !release;
	else
		pick = release;
	if (pick)
		return choose(md, c, row);
	// The highlight follows the pointer even onto separators and dimmed rows; choose() refuses
	// those.
	if (md->highlight != row) {
		md->highlight = row;
		redraw_menu(c);
	}
	return 0;
}

int
menu_key_overlay(client *c, void *data, queue_event *event)
{
	// Returns 1 to close the menu and 0 to keep it open.
	auto *md = static_cast<menu_state *>(data);
	menu *m = md->m.get();
	int count = (int)m->items.size();
	if (keycode_is_mouse(event->key))
		return mouse_key(md, c, &event->m);

	// Shortcut keys are compared with the full key, flags included, before any navigation key, so
	// an item bound to 'j' or 'q' wins over navigation.
	for (int i = 0; i < count; i++) {
		if (selectable(m, i) && m->items[i].key == event->key)
			return choose(md, c, i);
	}
	// Only the flags are stripped, not the modifiers, so C-b and b stay apart.
	keycode key = event->key & ~KEYFLAG_MASK;
	if (key == KEYCODE_UP || key == 'k')
		move_highlight(md, -1);
	else if (key == KEYCODE_DOWN || key == 'j')
		move_highlight(md, 1);
	else if (key == '\t') {
		// Tab and BSpace act only with menu_flag_tab; otherwise they are ignored. Tab on the last
		// row closes the menu.
		if (!(md->flags & menu_flag_tab))
			return 0;
		if (md->highlight == count - 1)
			return 1;
		move_highlight(md, 1);
	} else if (key == KEYCODE_BSPACE) {
		if (!(md->flags & menu_flag_tab))
			return 0;
		return 1;
	} else if (key == KEYCODE_PPAGE || key == ('b' | KEYMOD_CTRL) || key == 'g') {
		// For example, a highlight of 3 (or -1) gives -2 (or -6), clamped to 0, then the first
		// selectable row at or below that. The highlight is -1 if there is none.
		int i = md->highlight - 5;
		if (i <= 0)
			i = 0;
		while (i < count && !selectable(m, i))
			i++;
		md->highlight = i < count ? i : -1;
	} else if (key == KEYCODE_NPAGE || key == 'G') {
		// For example, with 10 items a highlight of 2 gives 7 and a highlight of 6 gives 9. The
		// search then moves up to a selectable row, or ends at -1.
		int i = md->highlight > count - 6 ? count - 1 : md->highlight + 5;
		while (i >= 0 && !selectable(m, i))
			i--;
		md->highlight = i;
	} else if (key == '\r') {
		// Enter with nothing highlighted closes the menu, and menu_close then reports that nothing
		// was chosen.
		if (md->highlight == -1)
			return 1;
		return choose(md, c, md->highlight);
	} else if (key == '\033' || key == ('c' | KEYMOD_CTRL) || key == ('g' | KEYMOD_CTRL) ||
	    key == 'q')
		return 1;
	else
		return 0;
	// Only the navigation keys get here; every other branch has already returned.
	redraw_menu(c);
	return 0;
}

menu_state_ptr
menu_open(std::unique_ptr<menu> m, int flags, queue_item *qitem, unsigned px, unsigned py,
    client *c, const find_state *fs, menu_done_fn done, void *data)
{
	if (c->tty == nullptr)
		return nullptr;
	unsigned tw = c->tty->width, th = c->tty->height;
	unsigned width = m->width + 4, height = (unsigned)m->items.size() + 2;
	// The box is width + 4 by items + 2, so the menu fails rather than being cut.
	if (tw < width || th < height)
		return nullptr;
	auto md = std::make_unique<menu_state>();
	md->item = qitem;
	md->flags = flags;
	if (fs != nullptr)
		md->fs = *fs;
	screen_setup(&md->scr, width, height, 0);
	md->scr.mode &= ~MODE_CURSOR;
	if (!(flags & menu_flag_no_mouse))
		md->scr.mode |= MODE_MOUSE_BUTTON | MODE_MOUSE_ALL;
	// The position is pulled back so the box fits. Since width ≤ tw, this cannot wrap: for
	// example, tw 80, width 24 and px 70 give px 56.
	if (px + width > tw)
		px = tw - width;
	if (py + height > th)
		py = th - height;
	md->px = px;
	md->py = py;
	md->m = std::move(m);
	md->done = done;
	md->data = data;
	md->highlight = -1;
	// Without the mouse, keys are the only way to choose, so the highlight starts on the first
	// selectable row.
	if (flags & menu_flag_no_mouse) {
		for (int i = 0; i < (int)md->m->items.size(); i++) {
			if (selectable(md->m.get(), i)) {
				md->highlight = i;
				break;
			}
		}
	}
	log_line("%s: %ux%u at %u,%u", "menu_open", width, height, px, py);
	// When dropped, the returned pointer runs menu_close, which resumes qitem and calls done.
	return menu_state_ptr(md.release());
}

int
menu_show(std::unique_ptr<menu> m, int flags, queue_item *qitem, unsigned px, unsigned py,
    client *c, const find_state *fs, menu_done_fn done, void *data)
{
	menu_state_ptr md = menu_open(std::move(m), flags, qitem, px, py, c, fs, done, data);
	// If the menu fails to open, done is never called and -1 is returned.
	if (md == nullptr)
		return -1;
	client_overlay overlay;
	overlay.draw = menu_draw_overlay;
	overlay.key = menu_key_overlay;
	overlay.free = menu_free_overlay;
	// From here on, the client's overlay is the state's only owner.
	overlay.data = md.release(); // freed by menu_free_overlay
	overlay_set(c, 0, &overlay);
	return 0;
}

namespace {
// A mode's menu: the done callback gets the client the menu was shown on.
struct items_menu {
	// The client is kept because items_done is handed no client of its own to pass on; this one is
	// passed instead.
	client *c;
	menu_done_fn done;
	void *data;
};
} // namespace

static void
items_done(client *, uint32_t idx, keycode key, void *arg)
{
	// Taking the argument frees it after this call. done runs at most once: either choose() or
	// menu_close calls it.
	auto im = callback_arg_take<items_menu>(arg);
	im->done(im->c, idx, key, im->data);
}

bool
menu_show_items(client *c, const char *title, const menu_item *items, unsigned x, unsigned y,
    menu_done_fn done, void *data)
{
	if (c == nullptr || c->tty == nullptr)
		return false;
	std::unique_ptr<menu> m = menu_create(title);
	menu_append_all(m.get(), items, nullptr, c, nullptr);
	// Centres the box on column x, clamping at the left edge; menu_open clamps the right edge. For
	// example, width 20 gives a box of 24 and half 12, so x 40 gives px 28.
	unsigned half = (m->width + 4) / 2;
	unsigned px = x > half ? x - half : 0;
	auto im = std::make_unique<items_menu>(items_menu{ c, done, data });
	// On failure done is never called, so im is still owned here and freed on return.
	if (menu_show(std::move(m), 0, nullptr, px, y, c, nullptr, items_done, im.get()) != 0)
		return false;
	im.release(); // the menu gives it to items_done
	return true;
}
