// Client mode: the attached clients as a mode tree, sorted by name, size,
// creation or activity, previewed as their current pane and status line;
// running the command template for the chosen client, detaching (with or
// without hanging up the parent) and suspending clients.
#include "modes/client_mode.h"

#include "base/callback_arg.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "format/format.h"
#include "format/status.h"
#include "model/client.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/mode_tree.h"

namespace {

// One listed client, with a reference held until the next build.
struct client_mode_item {
	client *c = nullptr;
	// Each item takes a client reference and drops it in its destructor; copying is deleted so
	// each reference is released exactly once.
	client_mode_item(client *cl) : c(cl) { client_ref(c); }
	~client_mode_item() { client_unref(c); }
	client_mode_item(const client_mode_item &) = delete;
	client_mode_item &operator=(const client_mode_item &) = delete;
};

// The mode's state: owned by the mode entry, freed with it.
struct client_mode_state {
	window_pane *wp = nullptr;
	mode_tree_data *tree = nullptr;
	mode_tree_texts texts; // line and key formats, command template
	// Items are replaced on every build, which releases the previous references.
	std::vector<std::unique_ptr<client_mode_item>> items;
};

} // namespace

// Sort orders by index: 0 name, 1 size, 2 creation, 3 activity; the 4 passed to mode_tree_open is
// this array's length.
static const char *const sort_names[] = { "name", "size", "creation", "activity" };

static const menu_item client_menu_items[] = {
	{ "Detach", 'd', nullptr },
	{ "Detach Tagged", 'D', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Tag", 't', nullptr },
	{ "Tag All", 't' | KEYMOD_CTRL, nullptr },
	{ "Tag None", 'T', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Cancel", 'q', nullptr },
	{ nullptr, KEYCODE_NONE, nullptr },
};

static const char *default_format = "#{t/p:client_activity}: session #{session_name}";
static const char *default_command = "detach-client -t '%%'";

// Whether the client is attached and can be acted on.
static bool
listed(const client *c)
{
	// A client is listed only with a session and the unattached flag clear; build, draw and
	// actions all check this.
	return c->session != nullptr && (c->flags & client_flags_unattached) == 0;
}

static format_context_ptr
context_for(client *c)
{
	format_context_ptr ft_owner = format_context_create(c, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, c, nullptr, nullptr, nullptr);
	return ft_owner;
}

static bool
newer(const timeval &a, const timeval &b)
{
	// True when a is later: equal seconds fall back to microseconds, so 5 s 200000 us is newer
	// than 5 s 100000 us.
	return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

static bool
same_time(const timeval &a, const timeval &b)
{
	return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

// Smaller terminals first: by width, then by height.
static bool
smaller(const client *a, const client *b)
{
	uint32_t ax, ay, bx, by, xp, yp;
	client_terminal_size(a, &ax, &ay, &xp, &yp);
	client_terminal_size(b, &bx, &by, &xp, &yp);
	// Example: 80x24 is smaller than 100x10 because width decides first, and 80x24 is smaller than
	// 80x30 by height.
	return ax != bx ? ax < bx : ay < by;
}

static void
client_build(void *modedata, unsigned sort, bool reversed, uint64_t *, const char *filter)
{
	auto *data = static_cast<client_mode_state *>(modedata);
	// Only listed clients are kept; the sort lambdas then order plain pointers owned by the model.
	data->items.clear();
	std::vector<client *> list;
	for (const auto &c : model().clients) {
		if (listed(c.get()))
			list.push_back(c.get());
	}
	switch (sort) {
	case 1:
		mode_tree_sort(list, reversed, [](const client *a, const client *b) {
			// Neither being smaller means equal width and height, so the tie goes to name order.
			if (smaller(a, b) || smaller(b, a))
				return smaller(a, b);
			return a->name < b->name;
		});
		break;
	case 2:
		mode_tree_sort(list, reversed, [](const client *a, const client *b) {
			// Creation and activity sorts put the newest first and fall back to name when the
			// times are equal.
			if (!same_time(a->created_at, b->created_at))
				return newer(a->created_at, b->created_at);
			return a->name < b->name;
		});
		break;
	case 3:
		mode_tree_sort(list, reversed, [](const client *a, const client *b) {
			if (!same_time(a->activity_at, b->activity_at))
				return newer(a->activity_at, b->activity_at);
			return a->name < b->name;
		});
		break;
	default:
		mode_tree_sort(list, reversed,
		    [](const client *a, const client *b) { return a->name < b->name; });
		break;
	}
	for (client *c : list) {
		format_context_ptr ft_owner = context_for(c);
		format_context *ft = ft_owner.get();
		if (filter != nullptr && !format_truth(format_expand_text(ft, filter))) {
			continue;
		}
		std::string text = format_expand_text(ft, data->texts.format);
		// An item, and so a reference, is created only for clients that pass the filter; the
		// client's address serves as the item's tag.
		data->items.push_back(std::make_unique<client_mode_item>(c));
		mode_tree_add(data->tree, nullptr, data->items.back().get(), (uint64_t)(uintptr_t)c,
		    c->name.c_str(), text.c_str(), -1);
	}
}

static keycode
client_key_of(void *modedata, void *itemdata, unsigned line)
{
	auto *data = static_cast<client_mode_state *>(modedata);
	client *c = static_cast<client_mode_item *>(itemdata)->c;
	return mode_tree_key_from_format(context_for(c), data->texts.key_format, line);
}

// The client's current pane in miniature, a line, and its status lines
// (above the line when its status line is at the top).
static void
client_draw(void *, void *itemdata, screen_writer *ctx, unsigned sx, unsigned sy)
{
	client *c = static_cast<client_mode_item *>(itemdata)->c;
	// Nothing is drawn for a client no longer attached or without a current window, nor when fewer
	// than two rows are available.
	if (!listed(c) || c->session->current_winlink == nullptr)
		return;
	window_pane *wp = c->session->current_winlink->win->active;
	if (wp == nullptr || sy < 2)
		return;
	screen *status = status_lines_screen(c);
	// Status lines are capped at the status screen's height and dropped entirely when they plus
	// two more rows would exceed sy.
	unsigned lines = status != nullptr ? status_line_count(c) : 0;
	if (lines != 0 && lines > screen_height(status))
		lines = screen_height(status);
	if (lines + 2 > sy)
		lines = 0;
	unsigned cx = ctx->s->cursor_x, cy = ctx->s->cursor_y;
	// Example with sy 20 and one status line at the bottom: miniature of 17 rows from row 0,
	// separator at row 18, status at row 19; a status_position of 0 puts status at row 0,
	// separator at row 1 and the miniature from row 2.
	unsigned mini = sy - lines - 2;
	bool top = lines != 0 && c->session->status_position == 0;
	unsigned status_row = top ? 0 : sy - lines;
	unsigned line_row = top ? lines : sy - lines - 1;
	unsigned mini_row = top ? lines + 1 : 0;

	screen_write_cursormove(ctx, (int)cx, (int)(cy + mini_row), false);
	screen_write_miniature(ctx, &wp->base, sx, mini);
	screen_write_cursormove(ctx, (int)cx, (int)(cy + line_row), false);
	screen_write_line_across(ctx, sx, false, false);
	if (lines != 0) {
		screen_write_cursormove(ctx, (int)cx, (int)(cy + status_row), false);
		screen_write_copy_cells(ctx, status, 0, 0, sx, lines);
	}
}

static void client_menu(void *modedata, client *c, keycode key);

static const mode_tree_ops client_ops = {
	.build = client_build,
	.draw = client_draw,
	.search = nullptr,
	.menu = client_menu,
	.height = nullptr,
	.key = client_key_of,
	.release = [](void *data) { callback_arg_take<client_mode_state>(data); },
};

// Entering and leaving.

static screen *
client_init(window_mode_entry *wme, find_state *, args *a)
{
	auto owned = std::make_unique<client_mode_state>();
	client_mode_state *data = owned.get();
	data->wp = wme->wp;
	// Ownership passes to the entry; the tree keeps a plain pointer and the release op takes it
	// back.
	wme->data = callback_arg_give(std::move(owned));

	mode_tree_read_texts(a, default_format, default_command, &data->texts);

	screen *scr;
	data->tree =
	    mode_tree_open(wme->wp, a, &client_ops, data, client_menu_items, sort_names, 4, &scr);
	mode_tree_start(data->tree, a);
	return scr;
}

// Actions on items: d and D detach, x and X detach and hang up the
// client's parent, z and Z suspend.
static void
act_each(void *modedata, void *itemdata, client *, keycode key)
{
	auto *data = static_cast<client_mode_state *>(modedata);
	client *c = static_cast<client_mode_item *>(itemdata)->c;
	// Moves off the current item first, so the cursor rests on an entry that remains after a
	// detach.
	if (itemdata == mode_tree_get_current(data->tree))
		mode_tree_down(data->tree, false);
	// A client that is no longer attached since the build is skipped.
	if (!listed(c))
		return;
	// Each host hook is optional; when one is missing the key does nothing for that client.
	const mode_host_ops *host = mode_host();
	switch (key) {
	case 'd':
	case 'D':
		if (host->detach_client != nullptr)
			host->detach_client(c, false);
		break;
	case 'x':
	case 'X':
		if (host->detach_client != nullptr)
			host->detach_client(c, true);
		break;
	case 'z':
	case 'Z':
		if (host->suspend_client != nullptr)
			host->suspend_client(c);
		break;
	default:
		break;
	}
}

static void
client_key_common(window_mode_entry *wme, client *c, keycode key, mouse_report *m)
{
	window_pane *wp = wme->wp;
	auto *data = static_cast<client_mode_state *>(wme->data);
	mode_tree_data *mtd = data->tree;

	// Navigation and tagging are handled first; a nonzero result closes the mode below.
	int finished = mode_tree_key(mtd, c, &key, m, nullptr, nullptr);
	switch (key) {
	case '\r':
		// Enter runs the command template with the current client's name and always ends the mode.
		if (auto *item = static_cast<client_mode_item *>(mode_tree_get_current(mtd)))
			mode_tree_run_command(c, nullptr, nullptr, nullptr,
			    data->texts.command.c_str(), item->c->name.c_str());
		finished = 1;
		break;
	case 'd':
	case 'x':
	case 'z':
		if (void *item = mode_tree_get_current(mtd))
			act_each(data, item, c, key);
		// The list is rebuilt at once, so detached clients drop out before the redraw.
		mode_tree_build(mtd);
		break;
	case 'D':
	case 'X':
	case 'Z':
		// The upper-case keys apply act_each to each tagged item, with the same key deciding the
		// action.
		mode_tree_each_tagged(mtd, act_each, c, key, false);
		mode_tree_build(mtd);
		break;
	default:
		break;
	}
	// The mode also closes once no client is attached.
	if (finished || attached_client_count() == 0) {
		window_pane_reset_mode(wp);
		return;
	}
	mode_tree_draw(mtd);
	wp->flags |= pane_flag_redraw;
}

static void
client_key(window_mode_entry *wme, client *c, session *, winlink *, keycode key, mouse_report *m)
{
	client_key_common(wme, c, key, m);
}

static void
client_menu(void *modedata, client *c, keycode key)
{
	window_pane *wp = static_cast<client_mode_state *>(modedata)->wp;
	// Menu choices are handled as keys on the same path; nothing happens if this state's mode
	// entry is gone from the pane.
	if (window_mode_entry *wme = mode_tree_entry_of(wp, modedata))
		client_key_common(wme, c, key, nullptr);
}

const window_mode client_mode_table = {
	.name = "client-mode",
	.init = client_init,
	.free = mode_tree_mode_destroy,
	.resize = mode_tree_mode_resize,
	.key = client_key,
	.key_table = nullptr,
	.command = nullptr,
	.update = mode_tree_mode_update,
};
