// Tree mode: sessions, windows and panes as a mode tree; building with
// filters, sorting and squashed session groups; shortcut keys from a
// format; the keys of the mode (choose, command prompt, mark, kill); and the
// entering and leaving of the mode. The previews are in tree_mode_draw.cpp.
#include "modes/tree_mode.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/osdep.h"
#include "base/str_printf.h"
#include "emulation/key_string.h"
#include "format/format.h"
#include "format/status.h"
#include "model/redraw.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/mode_args.h"
#include "modes/tree_mode_private.h"

// The positions are the sort numbers the build reads: 0 index, 1 name, 2 time.
static const char *const sort_names[] = { "index", "name", "time" };

// The keys chosen here come back through tree_menu to tree_key_common, the same as typed keys.
static const menu_item tree_menu_items[] = {
	{ "Select", '\r', nullptr },
	{ "Expand", KEYCODE_RIGHT, nullptr },
	{ "Mark", 'm', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Tag", 't', nullptr },
	{ "Tag All", 't' | KEYMOD_CTRL, nullptr },
	{ "Tag None", 'T', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Kill", 'x', nullptr },
	{ "Kill Tagged", 'X', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Cancel", 'q', nullptr },
	{ nullptr, KEYCODE_NONE, nullptr },
};

// The "%%" is replaced with the chosen item's target text, for example "=work:2." for a window.
static const char *default_command = "switch-client -Zt '%%'";

void
tree_mode_ref(tree_mode_state *data)
{
	// Prompts and queued callbacks each hold a reference so the state outlives the mode.
	data->references++;
}

void
tree_mode_unref(tree_mode_state *data)
{
	// The state is deleted only when the last reference goes.
	if (--data->references == 0)
		delete data;
}

// Items to objects.

bool
tree_mode_resolve(const tree_mode_entry *item, session **sp, winlink **wlp, window_pane **wpp)
{
	*sp = nullptr;
	*wlp = nullptr;
	*wpp = nullptr;
	// Items keep ids rather than pointers, so each use looks them up again; a session gone or
	// being destroyed fails the lookup.
	session *s = session_by_id(item->session_id);
	if (s == nullptr || s->destroyed)
		return false;
	// A session item stands for its current window; a window item is found by its index in the
	// session.
	winlink *wl = item->kind == tree_kind_session ? s->current_winlink
	                                              : winlink_at(s->windows, item->winlink);
	if (wl == nullptr)
		return false;
	// Session and window items resolve to the window's active pane.
	window_pane *wp = wl->win->active;
	if (item->kind == tree_kind_pane) {
		wp = pane_by_id((uint32_t)item->pane_id);
		// A pane item must still be in the same window.
		if (wp == nullptr || !window_contains_pane(wl->win, wp))
			return false;
	}
	*sp = s;
	*wlp = wl;
	*wpp = wp;
	// The outputs are set even when the active pane is null, but the result is then false.
	return wp != nullptr;
}

static std::string
target_text(const tree_mode_entry *item, session *s, winlink *wl, window_pane *wp)
{
	// Target texts such as "=work:", "=work:2." and "=work:2.%5", with "%%" giving a literal
	// percent sign.
	switch (item->kind) {
	case tree_kind_session:
		return string_printf("=%s:", s->name.c_str());
	case tree_kind_window:
		return string_printf("=%s:%u.", s->name.c_str(), (unsigned)wl->idx);
	case tree_kind_pane:
		return string_printf("=%s:%u.%%%u", s->name.c_str(), (unsigned)wl->idx, wp->id);
	}
	return {};
}

// Building.

static tree_mode_entry *
new_entry(tree_mode_state *data, tree_kind kind, session *s, int idx, int pane_id)
{
	// data->items owns the entries; they are cleared at the start of each build.
	auto item = std::make_unique<tree_mode_entry>();
	item->kind = kind;
	item->session_id = s->id;
	item->winlink = idx;
	item->pane_id = pane_id;
	data->items.push_back(std::move(item));
	return data->items.back().get();
}

static std::string
expand_for(tree_mode_state *data, const char *fmt, session *s, winlink *wl, window_pane *wp)
{
	format_context_ptr ft_owner = format_context_create(nullptr, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, nullptr, s, wl, wp);
	std::string out = format_expand_text(ft, fmt);
	(void)data;
	return out;
}

static bool
time_before(const timeval &a, const timeval &b)
{
	// True when a is later, so a sort with this puts the most recent first.
	return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

static bool
time_equal(const timeval &a, const timeval &b)
{
	return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

static bool
build_pane(tree_mode_state *data, session *s, winlink *wl, window_pane *wp, mode_tree_item *parent)
{
	tree_mode_entry *item = new_entry(data, tree_kind_pane, s, wl->idx, (int)wp->id);
	unsigned idx = 0;
	// The pane's line is named by its index in the window, not its id.
	pane_index_of(wp, &idx);
	std::string name = string_printf("%u", idx);
	std::string text = expand_for(data, data->texts.format.c_str(), s, wl, wp);
	// The pane pointer is the tag, so tags from one build match the same objects in the next.
	mode_tree_add(
	    data->tree, parent, item, (uint64_t)(uintptr_t)wp, name.c_str(), text.c_str(), -1);
	return true;
}

static bool
filter_true(const char *filter, session *s, winlink *wl, window_pane *wp)
{
	// With no filter every object passes.
	if (filter == nullptr)
		return true;
	format_context_ptr ft_owner = format_context_create(nullptr, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, nullptr, s, wl, wp);
	std::string out = format_expand_text(ft, filter);
	// The expanded filter is read as true or false.
	return format_truth(out);
}

static bool
build_window(tree_mode_state *data, session *s, winlink *wl, unsigned sort, bool reversed,
    const char *filter, mode_tree_item *parent)
{
	window *w = wl->win;
	tree_mode_entry *item = new_entry(data, tree_kind_window, s, wl->idx, -1);
	std::string name = string_printf("%u", (unsigned)wl->idx);
	std::string text = expand_for(data, data->texts.format.c_str(), s, wl, nullptr);
	// Windows start expanded at level 3 and at level 0, used after the first build, and collapsed
	// at levels 1 and 2.
	int expanded = data->level == 0 || data->level == 3 ? 1 : 0;
	mode_tree_item *mti = mode_tree_add(data->tree, parent, item, (uint64_t)(uintptr_t)wl,
	    name.c_str(), text.c_str(), expanded);

	// A window with one pane gets no pane line; the filter is tested against its active pane and
	// the window is removed when it fails.
	if (w->panes.size() == 1) {
		if (!filter_true(filter, s, wl, w->active)) {
			mode_tree_remove(data->tree, mti);
			return false;
		}
		return true;
	}
	// Only panes that pass the filter get lines; a window none of whose panes pass is removed.
	std::vector<window_pane *> panes;
	for (auto &p : w->panes) {
		if (filter_true(filter, s, wl, p.get()))
			panes.push_back(p.get());
	}
	if (panes.empty()) {
		mode_tree_remove(data->tree, mti);
		return false;
	}
	// Time sorts panes by activation stamp, oldest first unless reversed; the name sort has no
	// pane order and falls into the index branch.
	if (sort == 2)
		mode_tree_sort(panes, reversed, [](window_pane *a, window_pane *b) {
			return a->activation_stamp < b->activation_stamp;
		});
	else // by index: the panes are collected in their order in the window
		mode_tree_sort(panes, reversed, [](window_pane *, window_pane *) { return false; });
	for (window_pane *wp : panes)
		build_pane(data, s, wl, wp, mti);
	return true;
}

static void
build_session(tree_mode_state *data, session *s, unsigned sort, bool reversed, const char *filter)
{
	tree_mode_entry *item = new_entry(data, tree_kind_session, s, -1, -1);
	std::string text = expand_for(data, data->texts.format.c_str(), s, nullptr, nullptr);
	// Sessions start collapsed only at level 1.
	int expanded = data->level == 1 ? 0 : 1;
	mode_tree_item *mti = mode_tree_add(data->tree, nullptr, item, (uint64_t)(uintptr_t)s,
	    s->name.c_str(), text.c_str(), expanded);

	std::vector<winlink *> wls;
	for (auto &entry : s->windows)
		wls.push_back(entry.second.get());
	// Windows sort by window name, by activity with the most recent first and name breaking ties,
	// or by winlink index.
	if (sort == 1)
		mode_tree_sort(wls, reversed,
		    [](winlink *a, winlink *b) { return a->win->name < b->win->name; });
	else if (sort == 2)
		mode_tree_sort(wls, reversed, [](winlink *a, winlink *b) {
			if (!time_equal(a->win->activity_at, b->win->activity_at))
				return time_before(a->win->activity_at, b->win->activity_at);
			return a->win->name < b->win->name;
		});
	else
		mode_tree_sort(
		    wls, reversed, [](winlink *a, winlink *b) { return a->idx < b->idx; });
	bool empty = true;
	for (winlink *wl : wls) {
		if (build_window(data, s, wl, sort, reversed, filter, mti))
			empty = false;
	}
	// A session with no window left after the filter is removed.
	if (empty)
		mode_tree_remove(data->tree, mti);
}

static void
tree_build(void *modedata, unsigned sort, bool reversed, uint64_t *tag, const char *filter)
{
	auto *data = static_cast<tree_mode_state *>(modedata);
	// Entries from the previous build are freed here; the items added below point at new ones.
	data->items.clear();

	session *start = session_by_id(data->start_session);
	std::vector<session *> list;
	for (auto &entry : model().sessions) {
		session *s = entry.second.get();
		// With groups squashed one session stands for each group: the start session when it is in
		// the group, else the group's first; for a group a, b, c with start b only b is listed.
		if (data->squash_groups && s->group != nullptr) {
			session *keep = s->group->sessions.front();
			if (start != nullptr && start->group == s->group)
				keep = start;
			if (s != keep)
				continue;
		}
		list.push_back(s);
	}
	// Sessions sort by name, by activity with the most recent first and name breaking ties, or by
	// id.
	if (sort == 1)
		mode_tree_sort(
		    list, reversed, [](session *a, session *b) { return a->name < b->name; });
	else if (sort == 2)
		mode_tree_sort(list, reversed, [](session *a, session *b) {
			if (!time_equal(a->activity_at, b->activity_at))
				return time_before(a->activity_at, b->activity_at);
			return a->name < b->name;
		});
	else
		mode_tree_sort(
		    list, reversed, [](session *a, session *b) { return a->id < b->id; });
	for (session *s : list)
		build_session(data, s, sort, reversed, filter);

	session *fs = start;
	winlink *fwl = fs != nullptr ? winlink_at(fs->windows, data->start_winlink) : nullptr;
	window_pane *fwp = pane_by_id(data->start_pane);
	// Only the first build picks the current item, by level; tree_init then sets level 0, which
	// picks none.
	switch (data->level) {
	case 1:
		if (fs != nullptr)
			*tag = (uint64_t)(uintptr_t)fs;
		break;
	case 2:
		if (fwl != nullptr)
			*tag = (uint64_t)(uintptr_t)fwl;
		break;
	case 3:
		// A one-pane window has no pane line, so its winlink is chosen in place of the pane.
		if (fwl != nullptr && fwl->win->panes.size() == 1)
			*tag = (uint64_t)(uintptr_t)fwl;
		else if (fwp != nullptr)
			*tag = (uint64_t)(uintptr_t)fwp;
		break;
	default:
		break;
	}
}

static bool
tree_search(void *, void *itemdata, const char *text)
{
	auto *item = static_cast<tree_mode_entry *>(itemdata);
	session *s;
	winlink *wl;
	window_pane *wp;
	tree_mode_resolve(item, &s, &wl, &wp);
	// Sessions and windows match on their names, panes on the name of the process on their
	// terminal.
	switch (item->kind) {
	case tree_kind_session:
		return s != nullptr && strstr(s->name.c_str(), text) != nullptr;
	case tree_kind_window:
		return wl != nullptr && strstr(wl->win->name.c_str(), text) != nullptr;
	case tree_kind_pane:
		// A pane without a terminal has no process to name.
		if (wp == nullptr || wp->fd == -1)
			return false;
		if (char *name = pane_process_name(wp->fd)) {
			// An empty process name never matches.
			bool found = *name != '\0' && strstr(name, text) != nullptr;
			free(name);
			return found;
		}
		return false;
	}
	return false;
}

static keycode
tree_key_of(void *modedata, void *itemdata, unsigned line)
{
	auto *data = static_cast<tree_mode_state *>(modedata);
	auto *item = static_cast<tree_mode_entry *>(itemdata);
	session *s;
	winlink *wl;
	window_pane *wp;
	tree_mode_resolve(item, &s, &wl, &wp);
	format_context_ptr ft_owner = format_context_create(nullptr, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	// The format gets only the objects the item's kind has: a session item none of its window or
	// pane.
	if (item->kind == tree_kind_session)
		format_defaults(ft, nullptr, s, nullptr, nullptr);
	else if (item->kind == tree_kind_window)
		format_defaults(ft, nullptr, s, wl, nullptr);
	else
		format_defaults(ft, nullptr, s, wl, wp);
	// The context is handed over with the line number to expand the key format.
	return mode_tree_key_from_format(std::move(ft_owner), data->texts.key_format, line);
}

static void tree_menu(void *modedata, client *c, keycode key);

static void
tree_release(void *modedata)
{
	auto *data = static_cast<tree_mode_state *>(modedata);
	// Marks the state dead for prompts and queued callbacks still holding it, and drops the tree
	// pointer since the tree is freed.
	data->dead = true;
	data->tree = nullptr;
	tree_mode_unref(data); // the items stay while a prompt uses them
}

static const mode_tree_ops tree_ops = {
	.build = tree_build,
	.draw = tree_mode_draw,
	.search = tree_search,
	.menu = tree_menu,
	.height = nullptr,
	.key = tree_key_of,
	.release = tree_release,
};

// Entering and leaving.

static screen *
tree_init(window_mode_entry *wme, find_state *fs, args *a)
{
	window_pane *wp = wme->wp;
	// The state starts with one reference, the mode's, dropped by tree_release.
	auto *data = new tree_mode_state;
	data->wp = wp;
	wme->data = data;

	session *s = nullptr;
	winlink *wl = nullptr;
	window_pane *twp = nullptr;
	mode_tree_read_target(fs, &s, &wl, &twp);
	// The target is kept as ids and an index, UINT32_MAX or -1 when absent, and looked up again
	// when needed.
	data->start_session = s != nullptr ? s->id : UINT32_MAX;
	data->start_winlink = wl != nullptr ? wl->idx : -1;
	data->start_window = wl != nullptr ? wl->win->id : UINT32_MAX;
	data->start_pane = twp != nullptr ? twp->id : UINT32_MAX;

	// -s starts at sessions (level 1), -w at windows (level 2), otherwise at panes (level 3).
	if (mode_args_flag(a, 's') != 0)
		data->level = 1;
	else if (mode_args_flag(a, 'w') != 0)
		data->level = 2;
	else
		data->level = 3;
	mode_tree_read_texts(a, "#{E:tree_mode_format}", default_command, &data->texts);
	// Session groups are squashed unless -G is given.
	data->squash_groups = mode_args_flag(a, 'G') == 0;

	screen *scr;
	data->tree = mode_tree_open(wp, a, &tree_ops, data, tree_menu_items, sort_names, 3, &scr);
	mode_tree_start(data->tree, a);
	// The level shapes only the first build, done by mode_tree_start just above.
	data->level = 0;
	return scr;
}


void
tree_mode_update(tree_mode_state *data)
{
	mode_tree_refresh(data->tree);
}

// Commands on items.

static void
command_done(void *arg)
{
	auto *data = static_cast<tree_mode_state *>(arg);
	// A command may end after the mode does; the tree is refreshed only while the mode lives.
	if (!data->dead)
		tree_mode_update(data);
	tree_mode_unref(data);
}

static void
queue_done(tree_mode_state *data, client *c)
{
	// Without the host's queue hook there is no refresh and no reference is taken.
	if (mode_host()->queue_callback == nullptr)
		return;
	// The reference is dropped by command_done once the queued callback runs.
	tree_mode_ref(data);
	mode_host()->queue_callback(c, "window_tree_command_done", command_done, data);
}

static void
run_command_each(void *modedata, void *itemdata, client *c, keycode)
{
	auto *data = static_cast<tree_mode_state *>(modedata);
	auto *item = static_cast<tree_mode_entry *>(itemdata);
	session *s;
	winlink *wl;
	window_pane *wp;
	// Items whose objects are gone are skipped.
	if (!tree_mode_resolve(item, &s, &wl, &wp))
		return;
	std::string target = target_text(item, s, wl, wp);
	// The text typed at the command prompt is the template, filled with this item's target.
	mode_tree_run_command(c, s, wl, wp, data->entered.c_str(), target.c_str());
}

static int
command_input(client *c, void *arg, const char *text, bool)
{
	auto *data = static_cast<tree_mode_state *>(arg);
	if (text == nullptr || *text == '\0' || data->dead)
		return 0;
	// The entered text is kept only while the tagged items are run, for run_command_each to read.
	data->entered = text;
	mode_tree_each_tagged(data->tree, run_command_each, c, KEYCODE_NONE, true);
	data->entered.clear();
	queue_done(data, c);
	return 0;
}

static void
prompt_free(void *arg)
{
	// Drops the reference begin_prompt took for the prompt.
	tree_mode_unref(static_cast<tree_mode_state *>(arg));
}

static void
kill_each(void *, void *itemdata, client *, keycode)
{
	auto *item = static_cast<tree_mode_entry *>(itemdata);
	session *s;
	winlink *wl;
	window_pane *wp;
	if (!tree_mode_resolve(item, &s, &wl, &wp))
		return;
	// Each kill goes through the host's hooks; a missing hook skips that kind.
	const mode_host_ops *host = mode_host();
	switch (item->kind) {
	case tree_kind_session:
		if (host->kill_session != nullptr)
			host->kill_session(s, "window_tree_kill_each");
		break;
	case tree_kind_window:
		if (host->kill_window != nullptr)
			host->kill_window(wl->win);
		break;
	case tree_kind_pane:
		if (host->kill_pane != nullptr)
			host->kill_pane(wp);
		break;
	}
}

static bool
confirmed(const char *text)
{
	// Only a lone "y" or "Y" confirms; anything else, or a cancelled prompt, does nothing.
	return text != nullptr && (strcmp(text, "y") == 0 || strcmp(text, "Y") == 0);
}

static void
after_kill(tree_mode_state *data, client *c)
{
	// Sessions are renumbered after kills, then the tree is refreshed once the queue reaches it.
	if (mode_host()->renumber_all_sessions != nullptr)
		mode_host()->renumber_all_sessions();
	queue_done(data, c);
}

static int
kill_current_input(client *c, void *arg, const char *text, bool)
{
	auto *data = static_cast<tree_mode_state *>(arg);
	if (data->dead || !confirmed(text))
		return 0;
	// The current item is read when the answer comes, so a different item may be killed if the
	// current line moved meanwhile.
	if (void *item = mode_tree_get_current(data->tree))
		kill_each(data, item, c, KEYCODE_NONE);
	after_kill(data, c);
	return 0;
}

static int
kill_tagged_input(client *c, void *arg, const char *text, bool)
{
	auto *data = static_cast<tree_mode_state *>(arg);
	if (data->dead || !confirmed(text))
		return 0;
	// Every tagged item is killed, with false passed for current, unlike the command prompt's
	// true.
	mode_tree_each_tagged(data->tree, kill_each, c, KEYCODE_NONE, false);
	after_kill(data, c);
	return 0;
}

static void
begin_prompt(tree_mode_state *data, client *c, const std::string &prompt, status_prompt_input_fn fn,
    int flags)
{
	// The reference is dropped by prompt_free when the prompt ends.
	tree_mode_ref(data);
	status_prompt_begin(c, nullptr, nullptr, nullptr, prompt.c_str(), "", fn, prompt_free, data,
	    flags | STATUS_PROMPT_NOFORMAT, STATUS_PROMPT_COMMAND);
}

static std::string
kill_prompt(tree_mode_entry *item)
{
	session *s;
	winlink *wl;
	window_pane *wp;
	// An empty prompt, when the item no longer resolves or the pane has no index, means no kill
	// prompt is shown.
	if (!tree_mode_resolve(item, &s, &wl, &wp))
		return {};
	switch (item->kind) {
	case tree_kind_session:
		return string_printf("Kill session %s? ", s->name.c_str());
	case tree_kind_window:
		return string_printf("Kill window %u? ", (unsigned)wl->idx);
	case tree_kind_pane: {
		unsigned idx;
		if (pane_index_of(wp, &idx) != 0)
			return {};
		return string_printf("Kill pane %u? ", idx);
	}
	}
	return {};
}

// The pane the mode runs in shown again: its session and window expanded.
static void
go_home(tree_mode_state *data)
{
	mode_tree_data *mtd = data->tree;
	// The start session and winlink are found again from their ids; either may be gone.
	session *s = session_by_id(data->start_session);
	winlink *wl = s != nullptr ? winlink_at(s->windows, data->start_winlink) : nullptr;
	if (s != nullptr)
		mode_tree_expand(mtd, (uint64_t)(uintptr_t)s);
	if (wl != nullptr)
		mode_tree_expand(mtd, (uint64_t)(uintptr_t)wl);
	// The mode's own pane is tried first; when it has no line, as in a one-pane window, the start
	// winlink is selected.
	if (!mode_tree_set_current(mtd, (uint64_t)(uintptr_t)data->wp) && wl != nullptr)
		mode_tree_set_current(mtd, (uint64_t)(uintptr_t)wl);
}

static void
choose_current(tree_mode_state *data, client *c)
{
	auto *item = static_cast<tree_mode_entry *>(mode_tree_get_current(data->tree));
	session *s;
	winlink *wl;
	window_pane *wp;
	// Nothing runs when there is no current item or it no longer resolves.
	if (item != nullptr && tree_mode_resolve(item, &s, &wl, &wp)) {
		std::string target = target_text(item, s, wl, wp);
		mode_tree_run_command(
		    c, nullptr, nullptr, nullptr, data->texts.command.c_str(), target.c_str());
	}
}

// Returns true when the mode ended (its records are gone).
static bool
tree_key_common(window_mode_entry *wme, client *c, keycode key, mouse_report *m)
{
	window_pane *wp = wme->wp;
	auto *data = static_cast<tree_mode_state *>(wme->data);
	mode_tree_data *mtd = data->tree;
	static const keycode down1 = key_name_parse("MouseDown1Pane");

	// Moving to another item resets the preview's horizontal scroll.
	void *before = mode_tree_get_current(mtd);
	unsigned x = 0, y = 0;
	int finished = mode_tree_key(mtd, c, &key, m, &x, &y);
	if (mode_tree_get_current(mtd) != before)
		data->scroll = 0;

	// A left click is read again against the preview; when it chooses an item, the command runs
	// and the mode ends at once, and the tree is not drawn.
	if (m != nullptr && key == down1) {
		key = tree_mode_click(data, x, y);
		if (key == '\r') {
			choose_current(data, c);
			window_pane_reset_mode(wp);
			return true;
		}
	}

	// The current item is read after mode_tree_key, which may have moved it.
	auto *item = static_cast<tree_mode_entry *>(mode_tree_get_current(mtd));
	switch (key) {
	case '<':
		data->scroll--;
		break;
	case '>':
		data->scroll++;
		break;
	case 'H':
		go_home(data);
		break;
	case 'm':
	case 'M': {
		session *s;
		winlink *wl;
		window_pane *twp;
		// m marks the current item's pane when it resolves; M clears the mark; either way the tree
		// is rebuilt.
		if (key == 'm' && item != nullptr && tree_mode_resolve(item, &s, &wl, &twp))
			mark_set(s, wl, twp);
		else if (key == 'M')
			mark_clear();
		mode_tree_build(mtd);
		break;
	}
	case 'x':
		// Kill prompts need a client to show on.
		if (item != nullptr && c != nullptr) {
			std::string prompt = kill_prompt(item);
			if (!prompt.empty())
				begin_prompt(
				    data, c, prompt, kill_current_input, STATUS_PROMPT_SINGLE);
		}
		break;
	case 'X': {
		unsigned tagged = mode_tree_count_tagged(mtd);
		if (tagged != 0 && c != nullptr)
			begin_prompt(data, c, string_printf("Kill %u tagged? ", tagged),
			    kill_tagged_input, STATUS_PROMPT_SINGLE);
		break;
	}
	case ':':
		if (c != nullptr) {
			unsigned tagged = mode_tree_count_tagged(mtd);
			// The prompt says whether the command will apply to the tagged items or the current
			// one.
			std::string prompt = tagged != 0 ? string_printf("(%u tagged) ", tagged)
			                                 : std::string("(current) ");
			begin_prompt(data, c, prompt, command_input, 0);
		}
		break;
	case '\r':
		choose_current(data, c);
		// Enter runs the chosen command and ends the mode through mode_tree_key_done.
		finished = 1;
		break;
	default:
		break;
	}
	return mode_tree_key_done(mtd, finished != 0);
}

static void
tree_update(window_mode_entry *wme)
{
	tree_mode_update(static_cast<tree_mode_state *>(wme->data));
}

static void
tree_key(window_mode_entry *wme, client *c, session *, winlink *, keycode key, mouse_report *m)
{
	tree_key_common(wme, c, key, m);
}

static void
tree_menu(void *modedata, client *c, keycode key)
{
	window_pane *wp = static_cast<tree_mode_state *>(modedata)->wp;
	// A menu answered after the mode ended, or with another mode on top, finds no entry and does
	// nothing.
	if (window_mode_entry *wme = mode_tree_entry_of(wp, modedata))
		tree_key_common(wme, c, key, nullptr);
}

// free, resize and update are the shared mode tree ones; there is no key table or command hook.
const window_mode tree_mode_table = {
	.name = "tree-mode",
	.init = tree_init,
	.free = mode_tree_mode_destroy,
	.resize = mode_tree_mode_resize,
	.key = tree_key,
	.key_table = nullptr,
	.command = nullptr,
	.update = tree_update,
};
