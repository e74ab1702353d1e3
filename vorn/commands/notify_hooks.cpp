// Queued events and the hooks they run.
#include "commands/notify_hooks.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/callback_arg.h"
#include "base/log.h"
#include "commands/cmd_find.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "model/client.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"

namespace {

// One raised event waiting on the global queue; it holds references on its
// client, session, window and the target's session until handled.
struct notify_entry {
	// The event name, which is also the name of the hook option that is run.
	std::string name;
	client *c = nullptr;
	session *s = nullptr;
	window *w = nullptr;
	// The pane's id, or -1 when the event has no pane.
	int pane = -1;
	find_state target;
	// The hook_* variables set on the hook commands' state.
	std::map<std::string, std::string> formats;

	notify_entry() = default;
	// Copies are deleted so that the references are dropped only once.
	notify_entry(const notify_entry &) = delete;
	notify_entry &operator=(const notify_entry &) = delete;
	~notify_entry()
	{
		// Drops the references that notify_add took.
		if (c != nullptr)
			client_unref(c);
		if (s != nullptr)
			session_unref(s, "notify_entry");
		if (w != nullptr)
			window_unref(w, "notify_entry");
		if (target.s != nullptr)
			session_unref(target.s, "notify_entry");
	}
};

// When null, no event is handed to control clients.
notify_control_fn control_fn;

// A new window is named before its "window-linked" event is raised, so that
// hooks see its name; control clients must still hear of it first. While a
// window has a linked event queued, its other events (except unlinks) keep
// their control lines here and give them once the link has been told.
std::map<uint32_t, int> links_queued; // window id -> queued links
std::map<uint32_t, std::vector<std::unique_ptr<notify_entry>>> held; // window id -> waiting events

// The hook option for an event: the session's (or the global session
// options), then the pane's, then the window's.
options_entry *
hook_lookup(const find_state *fs, const char *name)
{
	// Without a session, the global session options are searched; a missing set is skipped.
	options *oo = fs->s != nullptr ? fs->s->oo : global_session_options;
	options_entry *o = oo != nullptr ? options_lookup(oo, name) : nullptr;
	if (o == nullptr && fs->wp != nullptr)
		o = options_lookup(fs->wp->oo, name);
	if (o == nullptr && fs->wl != nullptr && fs->wl->win != nullptr)
		o = options_lookup(fs->wl->win->oo, name);
	return o;
}

void
insert_hook(queue_item *item, const char *name, const find_state *entry_target,
    const std::map<std::string, std::string> &formats)
{
	log_line("%s: inserting hook %s", __func__, name);
	find_state fs;
	// The entry's target is used only when it is non-empty and valid; otherwise a target is found
	// from nothing.
	if (entry_target != nullptr && !find_state_is_empty(entry_target) &&
	    find_state_is_valid(entry_target))
		find_state_copy(&fs, entry_target);
	else
		cmd_find_from_nothing(&fs, 0);
	options_entry *o = hook_lookup(&fs, name);
	if (o == nullptr) {
		log_line("%s: hook %s not found", __func__, name);
		return;
	}

	// STATE_NO_HOOKS makes notify_add drop any events these commands raise, so hooks do not set
	// off hooks.
	queue_state_ptr state = queue_state_create(&fs, nullptr, STATE_NO_HOOKS);
	for (const auto &[key, value] : formats)
		queue_state_set_variable(state.get(), key.c_str(), "%s", value.c_str());

	// Each batch goes after the one before it, so the hook's commands run in array order straight
	// after item. With no item, they go to the end of the global queue.
	queue_item *after = item;
	auto insert = [&](cmd_list *list) {
		queue_item *batch = cmdq_get_command(list, state.get());
		if (after != nullptr)
			after = cmdq_insert_after(after, batch);
		else
			cmdq_append(nullptr, batch);
	};
	if (!options_entry_is_array(o)) {
		// A user option: its text is one command line.
		std::string value = options_value_text(o, -1, false);
		parse_request pr;
		parse_outcome out = parse_commands_text(value, &pr);
		if (out.status != PARSE_OK)
			log_line("%s: can't parse hook %s: %s", __func__, name, out.error.c_str());
		else
			insert(out.commands.list);
	} else {
		// Each array entry is its own command list; entries without one are skipped.
		for (options_array_item *a = options_list_first(o); a != nullptr;
		     a = options_list_next(a)) {
			cmd_list *list = options_list_item_commands(a);
			if (list != nullptr)
				insert(list);
		}
	}
}

// The window an event is about: its own, or the session's current window
// for session-window-changed; null for none.
window *
window_of(const notify_entry *ne)
{
	if (ne->w != nullptr)
		return ne->w;
	if (ne->name == "session-window-changed" && ne->s != nullptr &&
	    ne->s->current_winlink != nullptr)
		return ne->s->current_winlink->win;
	return nullptr;
}

void
tell_control(const notify_entry *ne)
{
	if (control_fn != nullptr)
		control_fn(ne->name.c_str(), ne->c, ne->s, ne->w, ne->pane);
}

exec_result
notify_callback(queue_item *item, void *data)
{
	auto ne = callback_arg_take<notify_entry>(data);
	log_line("%s: %s", __func__, ne->name.c_str());
	window *w = window_of(ne.get());
	auto queued = w != nullptr ? links_queued.find(w->id) : links_queued.end();
	bool linked = ne->name == "window-linked";
	// The last handled link of a window removes its count, so that window's later events are no
	// longer held.
	if (linked && queued != links_queued.end() && --queued->second == 0)
		links_queued.erase(queued);
	// Only the control line is held. The hook below still runs now.
	bool hold = !linked && queued != links_queued.end() && ne->name != "window-unlinked";
	if (!hold)
		tell_control(ne.get());
	insert_hook(item, ne->name.c_str(), &ne->target, ne->formats);
	if (hold) {
		// A held entry keeps its references until it is told and freed.
		held[w->id].push_back(std::move(ne));
		return EXEC_DONE;
	}
	// Once a link has been told, every event held for its window is told, in the order held. The
	// list is moved out before the map entry is erased.
	if (linked) {
		auto waiting = held.find(w->id);
		if (waiting != held.end()) {
			std::vector<std::unique_ptr<notify_entry>> list =
			    std::move(waiting->second);
			held.erase(waiting);
			for (const auto &before : list)
				tell_control(before.get());
		}
	}
	return EXEC_DONE;
}

void
notify_add(
    const char *name, const find_state *fs, client *c, session *s, window *w, window_pane *wp)
{
	queue_item *running = queue_firing_item();
	// Events raised by commands run without hooks, such as hook commands, are dropped.
	if (running != nullptr && (queue_item_state_flags(running) & STATE_NO_HOOKS))
		return;

	auto ne = std::make_unique<notify_entry>();
	ne->name = name;
	ne->c = c;
	ne->s = s;
	ne->w = w;
	ne->pane = wp != nullptr ? (int)wp->id : -1;
	find_state_copy(&ne->target, fs);

	ne->formats["hook"] = name;
	if (c != nullptr)
		ne->formats["hook_client"] = c->name;
	// Large enough for a one-character prefix and an unsigned id.
	char text[32];
	if (s != nullptr) {
		snprintf(text, sizeof text, "$%u", s->id);
		ne->formats["hook_session"] = text;
		ne->formats["hook_session_name"] = s->name;
	}
	if (w != nullptr) {
		snprintf(text, sizeof text, "@%u", w->id);
		ne->formats["hook_window"] = text;
		ne->formats["hook_window_name"] = w->name;
	}
	if (wp != nullptr) {
		snprintf(text, sizeof text, "%%%u", wp->id);
		ne->formats["hook_pane"] = text;
	}
	for (const auto &[key, value] : ne->formats)
		log_line("notify_add: %s=%s", key.c_str(), value.c_str());

	// References are taken only once the entry is built; the entry's destructor drops them.
	if (c != nullptr)
		client_ref(c);
	if (s != nullptr)
		session_ref(s, __func__);
	if (w != nullptr)
		window_ref(w, __func__);
	if (ne->target.s != nullptr)
		session_ref(ne->target.s, __func__);
	// Links are counted when raised, so events raised after a link but before it is handled are
	// held behind it.
	if (w != nullptr && ne->name == "window-linked")
		links_queued[w->id]++;
	// The event goes to the end of the global queue, so it runs after the command that raised it.
	cmdq_append(nullptr,
	    queue_item_for_callback(
	        "notify_callback", notify_callback, callback_arg_give(std::move(ne))));
}

} // namespace

void
notify_set_control(notify_control_fn fn)
{
	control_fn = fn;
}

void
notify_hook(queue_item *item, const char *name)
{
	// It is inserted straight after item, with no control line, and the hooks-disabled check in
	// notify_add is not applied.
	find_state fs;
	find_state_copy(&fs, queue_item_target(item));
	std::map<std::string, std::string> formats{ { "hook", name } };
	insert_hook(item, name, &fs, formats);
}

void
notify_client(const char *name, client *c)
{
	find_state fs;
	cmd_find_from_client(&fs, c, 0);
	notify_add(name, &fs, c, nullptr, nullptr, nullptr);
}

void
notify_session(const char *name, session *s)
{
	find_state fs;
	// A session that is no longer alive gets an empty target, so insert_hook finds a target from
	// nothing.
	if (find_session_alive(s))
		cmd_find_from_session(&fs, s, 0);
	else
		find_state_clear(&fs, 0);
	notify_add(name, &fs, nullptr, s, nullptr, nullptr);
}

void
notify_winlink(const char *name, winlink *wl)
{
	find_state fs;
	cmd_find_from_winlink(&fs, wl, 0);
	notify_add(name, &fs, nullptr, wl->s, wl->win, nullptr);
}

void
notify_session_window(const char *name, session *s, window *w)
{
	find_state fs;
	cmd_find_from_session_window(&fs, s, w, 0);
	notify_add(name, &fs, nullptr, s, w, nullptr);
}

void
notify_window(const char *name, window *w)
{
	find_state fs;
	cmd_find_from_window(&fs, w, 0);
	notify_add(name, &fs, nullptr, nullptr, w, nullptr);
}

void
notify_pane(const char *name, window_pane *wp)
{
	find_state fs;
	cmd_find_from_pane(&fs, wp, 0);
	notify_add(name, &fs, nullptr, nullptr, nullptr, wp);
}
