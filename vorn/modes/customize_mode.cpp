// Customize mode: the target found again, the sets of each scope, building
// the tree (the three option groups, then each key table), and entering
// and leaving the mode. Previews are in customize_mode_draw.cpp, the keys
// and the changes they make in customize_mode_keys.cpp.
#include "modes/customize_mode.h"

#include "base/str_printf.h"
#include "emulation/key_string.h"
#include "format/format.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/customize_mode_private.h"
#include "modes/mode_args.h"

// Null until the commands layer installs its operations; every use below checks it first, and the
// target lookups also check the single member they need.
const customize_host_ops *customize_host;

void
customize_mode_install(const customize_host_ops *ops)
{
	customize_host = ops;
}

// For option items, the scope text appears in reverse video only when the scope is not global,
// followed by the value and, if the option has a unit, a space and the unit. For key items, the
// format gives just the key name.
static const char *default_format =
    "#{?is_option,#{?option_is_global,,#[reverse](#{option_scope})#[default] }"
    "#[ignore]#{option_value}#{?option_unit, #{option_unit},},#{key}}";

// The list ends at the entry with a null name; the mode tree reads the items up to that point.
static const menu_item customize_menu_items[] = {
	{ "Select", '\r', nullptr },
	{ "Expand", KEYCODE_RIGHT, nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Tag", 't', nullptr },
	{ "Tag All", 't' | KEYMOD_CTRL, nullptr },
	{ "Tag None", 'T', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Cancel", 'q', nullptr },
	{ nullptr, KEYCODE_NONE, nullptr },
};

// customize_state is reference counted; the mode holds one reference, which customize_release
// gives up.
void
customize_ref(customize_state *data)
{
	data->references++;
}

void
customize_unref(customize_state *data)
{
	// Only the last release deletes the state, so a holder that took a reference can keep using
	// its items after the mode has gone.
	if (--data->references == 0)
		delete data;
}

// The target and the sets of each scope.

customize_target
customize_resolve(customize_state *data)
{
	// The stored ids are looked up again on every call, because the objects may have gone. The
	// stored target is used only when the session is still live, its winlink at the stored index
	// still holds the stored window, and the pane is still in that window. Otherwise the mode's
	// own pane is used and the host gives its session and winlink.
	customize_target t;
	session *s = session_by_id(data->target_session);
	winlink *wl =
	    s != nullptr && !s->destroyed ? winlink_at(s->windows, data->target_winlink) : nullptr;
	window_pane *wp = pane_by_id(data->target_pane);
	if (wl != nullptr && wl->win->id == data->target_window && wp != nullptr &&
	    window_contains_pane(wl->win, wp)) {
		t.s = s;
		t.wl = wl;
		t.wp = wp;
		return t;
	}
	if (customize_host != nullptr && customize_host->target_of_pane != nullptr)
		customize_host->target_of_pane(data->wp, &t.s, &t.wl);
	t.wp = data->wp;
	return t;
}

options *
customize_scope_set(const customize_target &t, customize_scope scope)
{
	// CUST_NONE and CUST_KEY share the global session set, so callers always get a set for these
	// scopes.
	switch (scope) {
	case CUST_NONE:
	case CUST_KEY:
	case CUST_GLOBAL_SESSION:
		return global_session_options;
	case CUST_SERVER:
		return global_server_options;
	case CUST_SESSION:
		return t.s != nullptr ? t.s->oo : nullptr;
	case CUST_GLOBAL_WINDOW:
		return global_window_options;
	case CUST_WINDOW:
		return t.wl != nullptr ? t.wl->win->oo : nullptr;
	case CUST_PANE:
		return t.wp != nullptr ? t.wp->oo : nullptr;
	}
	return nullptr;
}

// Global scopes and a missing object give 0. customize_item_valid compares this owner along with
// the set pointer.
uint32_t
customize_scope_owner(const customize_target &t, customize_scope scope)
{
	switch (scope) {
	case CUST_SESSION:
		return t.s != nullptr ? t.s->id : 0;
	case CUST_WINDOW:
		return t.wl != nullptr ? t.wl->win->id : 0;
	case CUST_PANE:
		return t.wp != nullptr ? t.wp->id : 0;
	default:
		return 0;
	}
}

bool
customize_scope_is_global(customize_scope scope)
{
	return scope == CUST_SERVER || scope == CUST_GLOBAL_SESSION || scope == CUST_GLOBAL_WINDOW;
}

std::string
customize_scope_text(const customize_target &t, customize_scope scope)
{
	switch (scope) {
	case CUST_SESSION:
		return t.s != nullptr ? string_printf("session %s", t.s->name.c_str()) : "";
	case CUST_WINDOW:
		return t.wl != nullptr ? string_printf("window %u", t.wl->win->id) : "";
	case CUST_PANE: {
		unsigned idx = 0;
		// A nonzero return from pane_index_of is treated as failure and gives empty text.
		if (t.wp == nullptr || pane_index_of(t.wp, &idx) != 0)
			return "";
		return string_printf("pane %u", idx);
	}
	default:
		return "";
	}
}

bool
customize_item_valid(customize_item *item)
{
	// A key item is valid only while the host still reports the binding in its table.
	if (item->scope == CUST_KEY) {
		customize_binding b;
		return customize_host != nullptr &&
		    customize_host->binding(item->table.c_str(), item->key, &b);
	}
	if (item->scope == CUST_NONE)
		return false;
	customize_target t = customize_resolve(item->data);
	// Both checks must hold: the scope must still resolve to the same set and to the same owning
	// object.
	return item->oo != nullptr && customize_scope_set(t, item->scope) == item->oo &&
	    customize_scope_owner(t, item->scope) == item->owner;
}

options_entry *
customize_item_entry(customize_item *item)
{
	if (item->oo == nullptr)
		return nullptr;
	// This is a local lookup, so a value inherited from a parent set is not returned.
	return options_lookup_local(item->oo, item->name);
}

// Building.

// A tag that stays the same across rebuilds for the same text.
static uint64_t
stable_tag(customize_state *data, const std::string &what)
{
	// Tags are numbered in first-seen order, so the first text gets 1 and the second gets 2.
	// customize_build clears the items but not this map, so the same text gets the same tag on
	// every rebuild.
	auto it = data->tags.find(what);
	if (it != data->tags.end())
		return it->second;
	uint64_t tag = data->tags.size() + 1;
	data->tags.emplace(what, tag);
	return tag;
}

static customize_item *
new_item(customize_state *data, customize_scope scope)
{
	// The items vector owns every item, and the returned pointer stays valid until the next build
	// clears it.
	auto item = std::make_unique<customize_item>();
	item->data = data;
	item->scope = scope;
	data->items.push_back(std::move(item));
	return data->items.back().get();
}

// One option set of a group with its scope.
struct group_set {
	options *oo;
	customize_scope scope;
};

struct build_context {
	customize_state *data;
	const customize_target *target;
	const char *filter;
	mode_tree_item *top;
	// This is the group number placed in front of tag texts, so one option name in two groups gets
	// two tags.
	unsigned group;
};

static format_context_ptr
option_context(const build_context &bc)
{
	format_context_ptr ft_owner = format_context_create(nullptr, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, nullptr, bc.target->s, bc.target->wl, bc.target->wp);
	format_set_text(ft, "is_option", "1");
	format_set_text(ft, "is_key", "0");
	return ft_owner;
}

static void
add_option(const build_context &bc, customize_scope scope, options_entry *o)
{
	customize_state *data = bc.data;
	const option_definition *oe = options_entry_definition(o);
	// Hook options are never listed.
	if (oe != nullptr && (oe->flags & OPT_IS_HOOK))
		return;
	if (data->hide_global && customize_scope_is_global(scope))
		return;
	const char *name = options_entry_name(o);
	bool array = options_entry_is_array(o);

	format_context_ptr ft_owner = option_context(bc);
	format_context *ft = ft_owner.get();
	format_set_text(ft, "option_name", "%s", name);
	format_set_text(ft, "option_is_global", "%d", customize_scope_is_global(scope) ? 1 : 0);
	format_set_text(ft, "option_is_array", "%d", array ? 1 : 0);
	format_set_text(ft, "option_scope", "%s", customize_scope_text(*bc.target, scope).c_str());
	format_set_text(
	    ft, "option_unit", "%s", oe != nullptr && oe->unit != nullptr ? oe->unit : "");
	// Array options have no option_value, so a filter only sees their name, scope and unit.
	if (!array)
		format_set_text(ft, "option_value", "%s", options_value_text(o, -1, false).c_str());
	// A false filter drops the option whole, including any array elements.
	if (bc.filter != nullptr && !format_truth(format_expand_text(ft, bc.filter))) {
		return;
	}

	customize_item *item = new_item(data, scope);
	item->oo = options_entry_set(o);
	item->owner = customize_scope_owner(*bc.target, scope);
	item->name = name;
	// For example, group 2 and option name status give "2/status".
	std::string what = string_printf("%u/%s", bc.group, name);
	uint64_t tag = stable_tag(data, what);
	if (!array) {
		std::string text = format_expand_text(ft, data->format);
		mode_tree_add(data->tree, bc.top, item, tag, name, text.c_str(), 0);
		return;
	}
	// The array parent has no text. Each element gets its own item with the parent's set, owner
	// and index, tagged by the parent text plus "/name[idx]".
	mode_tree_item *top = mode_tree_add(data->tree, bc.top, item, tag, name, nullptr, 0);
	for (options_array_item *a = options_list_first(o); a != nullptr;
	     a = options_list_next(a)) {
		unsigned idx = options_list_item_index(a);
		customize_item *element = new_item(data, scope);
		element->oo = item->oo;
		element->owner = item->owner;
		element->name = name;
		element->idx = (int)idx;
		std::string element_name = string_printf("%s[%u]", name, idx);
		format_set_text(ft, "option_name", "%s", element_name.c_str());
		format_set_text(ft, "option_value", "%s", options_list_item_value(o, a).c_str());
		std::string text = format_expand_text(ft, data->format);
		mode_tree_add(data->tree, top, element, stable_tag(data, what + "/" + element_name),
		    element_name.c_str(), text.c_str(), -1);
	}
}

static customize_scope
scope_holding(const std::vector<group_set> &sets, options *oo)
{
	for (const group_set &gs : sets) {
		if (gs.oo == oo)
			return gs.scope;
	}
	return CUST_NONE;
}

static void
build_group(build_context bc, const char *title, const std::vector<group_set> &sets)
{
	customize_state *data = bc.data;
	uint64_t tag = stable_tag(data, string_printf("group/%s", title));
	bc.top = mode_tree_add(data->tree, nullptr, nullptr, tag, title, nullptr, 0);
	mode_tree_no_tag(bc.top);

	// User options, each name once, from the set nearest the object.
	std::vector<std::string> user;
	for (const group_set &gs : sets) {
		for (options_entry *o = options_iter_first(gs.oo); o != nullptr;
		     o = options_iter_next(o)) {
			const char *name = options_entry_name(o);
			if (*name != '@')
				continue;
			bool seen = false;
			for (const std::string &u : user)
				seen = seen || u == name;
			if (!seen)
				user.emplace_back(name);
		}
	}
	for (const std::string &name : user) {
		// The sets are searched from the innermost one outward, so a local value hides the global
		// one and each name appears only once.
		for (auto gs = sets.rbegin(); gs != sets.rend(); ++gs) {
			if (options_entry *o = options_lookup_local(gs->oo, name)) {
				add_option(bc, gs->scope, o);
				break;
			}
		}
	}

	// Then every table option, as the innermost set sees it.
	options *global = sets.front().oo, *inner = sets.back().oo;
	for (options_entry *o = options_iter_first(global); o != nullptr;
	     o = options_iter_next(o)) {
		if (options_entry_definition(o) == nullptr)
			continue;
		options_entry *found = options_lookup(inner, options_entry_name(o));
		if (found == nullptr)
			continue;
		// An option found in a set outside this group's list maps to CUST_NONE and is left out.
		customize_scope scope = scope_holding(sets, options_entry_set(found));
		if (scope != CUST_NONE)
			add_option(bc, scope, found);
	}
}

static void
build_keys(const build_context &bc)
{
	customize_state *data = bc.data;
	if (customize_host == nullptr)
		return;
	std::vector<std::string> tables = customize_host->tables();
	// At most 256 key tables are listed.
	if (tables.size() > 256)
		tables.resize(256);
	for (const std::string &table : tables) {
		std::string title = string_printf("Key Table - %s", table.c_str());
		mode_tree_item *top = mode_tree_add(data->tree, nullptr, nullptr,
		    stable_tag(data, "table/" + table), title.c_str(), nullptr, 0);
		mode_tree_no_tag(top);

		for (const customize_binding &b : customize_host->bindings(table.c_str())) {
			std::string key_name = key_name_print(b.key, false);
			format_context_ptr ft_owner = format_context_create(nullptr, nullptr, 0, 0);
			format_context *ft = ft_owner.get();
			format_defaults(ft, nullptr, bc.target->s, bc.target->wl, bc.target->wp);
			format_set_text(ft, "is_option", "0");
			format_set_text(ft, "is_key", "1");
			format_set_text(ft, "key", "%s", key_name.c_str());
			if (b.has_note)
				format_set_text(ft, "key_note", "%s", b.note.c_str());
			if (bc.filter != nullptr &&
			    !format_truth(format_expand_text(ft, bc.filter))) {
				continue;
			}
			// The expanded format becomes the item's name, and the item has no text of its own.
			std::string name = format_expand_text(ft, data->format);

			customize_item *item = new_item(data, CUST_KEY);
			item->table = table;
			item->key = b.key;
			item->name = key_name;
			std::string what = "key/" + table + "/" + key_name;
			mode_tree_item *mti = mode_tree_add(data->tree, top, item,
			    stable_tag(data, what), name.c_str(), nullptr, 0);

			// Command and note text get the same #[ignore] prefix that the default format puts
			// before option values.
			std::string command = "#[ignore]" + b.command;
			std::string note = "#[ignore]" + (b.has_note ? b.note : std::string());
			const struct {
				const char *name;
				const char *text;
			} children[] = {
				{ "Command", command.c_str() },
				{ "Note", note.c_str() },
				{ "Repeat", b.repeat ? "on" : "off" },
			};
			// All three children point at the binding's item, so acting on any child acts on the
			// binding. They are drawn as parents and cannot be tagged.
			for (const auto &child : children) {
				mode_tree_item *sub = mode_tree_add(data->tree, mti, item,
				    stable_tag(data, what + "/" + child.name), child.name,
				    child.text, -1);
				mode_tree_draw_as_parent(sub);
				mode_tree_no_tag(sub);
			}
		}
	}
}

void
customize_build(void *modedata, unsigned, bool, uint64_t *, const char *filter)
{
	auto *data = static_cast<customize_state *>(modedata);
	// Item pointers from the previous build become invalid here, but the tags survive.
	data->items.clear();
	customize_target t = customize_resolve(data);
	build_context bc{ data, &t, filter, nullptr, 0 };

	bc.group = 1;
	build_group(bc, "Server Options", { { global_server_options, CUST_SERVER } });
	std::vector<group_set> sets = { { global_session_options, CUST_GLOBAL_SESSION } };
	if (t.s != nullptr)
		sets.push_back({ t.s->oo, CUST_SESSION });
	bc.group = 2;
	build_group(bc, "Session Options", sets);
	sets = { { global_window_options, CUST_GLOBAL_WINDOW } };
	if (t.wl != nullptr) {
		sets.push_back({ t.wl->win->oo, CUST_WINDOW });
		// The pane's set is added only when the pane belongs to the target window.
		if (t.wp != nullptr && t.wp->win == t.wl->win)
			sets.push_back({ t.wp->oo, CUST_PANE });
	}
	bc.group = 3;
	build_group(bc, "Window & Pane Options", sets);
	build_keys(bc);
}

static unsigned
customize_height(void *, unsigned)
{
	// The preview height is fixed at 12 rows.
	return 12;
}

static void customize_menu(void *modedata, client *c, keycode key);

static void
customize_release(void *modedata)
{
	auto *data = static_cast<customize_state *>(modedata);
	data->dead = true;
	data->tree = nullptr;
	// dead and the null tree mark the state as detached from the mode for any holder of another
	// reference.
	customize_unref(data); // the items stay while a prompt uses them
}

// No search or key callbacks are given; keys arrive through customize_key and customize_menu
// instead.
static const mode_tree_ops customize_ops = {
	.build = customize_build,
	.draw = customize_draw,
	.search = nullptr,
	.menu = customize_menu,
	.height = customize_height,
	.key = nullptr,
	.release = customize_release,
};

void
customize_update(customize_state *data)
{
	// The tree is rebuilt before drawing, so the drawing reflects the current options and
	// bindings, and then the pane is marked for redraw.
	mode_tree_build(data->tree);
	mode_tree_draw(data->tree);
	data->wp->flags |= pane_flag_redraw;
}

// Entering and leaving.

static screen *
customize_init(window_mode_entry *wme, find_state *fs, args *a)
{
	window_pane *wp = wme->wp;
	auto *data = new customize_state;
	data->wp = wp;
	wme->data = data;

	session *s = nullptr;
	winlink *wl = nullptr;
	window_pane *twp = nullptr;
	// Without a find_state or host reader, all four pieces stay unset.
	if (fs != nullptr && customize_host != nullptr && customize_host->read_target != nullptr)
		customize_host->read_target(fs, &s, &wl, &twp);
	// Missing pieces are stored as UINT32_MAX or -1, so customize_resolve fails to match them and
	// falls back to the mode's own pane.
	data->target_session = s != nullptr ? s->id : UINT32_MAX;
	data->target_winlink = wl != nullptr ? wl->idx : -1;
	data->target_window = wl != nullptr ? wl->win->id : UINT32_MAX;
	data->target_pane = twp != nullptr ? twp->id : UINT32_MAX;

	// -F replaces the default format.
	const char *format = mode_args_value(a, 'F');
	data->format = format != nullptr ? format : default_format;

	screen *scr;
	// mode_tree_open hands back the screen through scr, and that screen is what this function
	// returns.
	data->tree =
	    mode_tree_open(wp, a, &customize_ops, data, customize_menu_items, nullptr, 0, &scr);
	mode_tree_start(data->tree, a);
	return scr;
}


static void
customize_key(window_mode_entry *wme, client *c, session *, winlink *, keycode key, mouse_report *m)
{
	customize_key_common(static_cast<customize_state *>(wme->data), c, key, m);
}

static void
customize_menu(void *modedata, client *c, keycode key)
{
	auto *data = static_cast<customize_state *>(modedata);
	// The menu key is handled only while the pane still has a mode tree for this state.
	if (mode_tree_entry_of(data->wp, data) != nullptr)
		customize_key_common(data, c, key, nullptr);
}

// The mode tree's own helpers do the freeing and resizing.
const window_mode customize_mode_table = {
	.name = "options-mode",
	.init = customize_init,
	.free = mode_tree_mode_destroy,
	.resize = mode_tree_mode_resize,
	.key = customize_key,
	.key_table = nullptr,
};
