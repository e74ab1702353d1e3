// Run operations of the commands that create windows: new-window; and the
// spawn arguments that the commands making panes share.
#include "commands/cmd_window_exec.h"

#include <string>

#include "commands/arguments.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "format/format.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/window.h"
#include "model/server_ops.h"

env_table_ptr
spawn_request_from_args(spawn_request *sc, const args *a, queue_item *item, client *c, session *s,
    winlink *wl, window_pane *wp, std::string *cwd)
{
	for (unsigned i = 0; i < args_positional_count(a); i++)
		sc->argv.push_back(args_positional_text(a, i));
	// sc keeps raw pointers, its environment into the returned table and its cwd into *cwd, so
	// both must live until the spawn runs. Without -c, sc->cwd is left as the caller set it.
	env_table_ptr env;
	if (const auto *values = args_flag_items(a, 'e')) {
		env = env_table_create();
		for (const auto &v : *values)
			env_assign_pair(env.get(), args_item_text(&v), 0);
	}
	sc->environment = env.get();
	if (const char *cflag = args_flag_text(a, 'c')) {
		*cwd = format_expand_for(cflag, item, c, s, wl, wp);
		sc->cwd = cwd->c_str();
	}
	return env;
}

// Printed by -P when -F is absent: session name, window index and pane index.
static const char *const new_window_template = "#{session_name}:#{window_index}.#{pane_index}";

// new-window -S -n NAME: the one window of the session with that name is
// selected instead of creating another. Returns true when the command is
// finished (*result set).
static bool
select_existing(queue_item *item, session *s, const char *name, bool detached, exec_result *result)
{
	winlink *found = nullptr;
	// Every window is checked, so a second one with the same name is reported instead of the first
	// being picked.
	for (auto &[idx, wl] : s->windows) {
		if (wl->win->name != name)
			continue;
		if (found != nullptr) {
			cmdq_error(item, "multiple windows named %s", name);
			*result = EXEC_ERROR;
			return true;
		}
		found = wl.get();
	}
	if (found == nullptr)
		return false;
	*result = EXEC_DONE;
	// With -d a found window ends the command without being selected.
	if (detached)
		return true;
	// The group is redrawn only when session_make_current returns 0, and an attached client, if
	// any, is recorded as the window's latest.
	if (session_make_current(s, found) == 0)
		redraw_session_group(s);
	client *c = queue_item_client(item);
	if (c != nullptr && c->session != nullptr && (c->flags & client_flag_attached))
		window_set_latest(found->win, c);
	recalculate_all_sizes();
	return true;
}

exec_result
cmd_new_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	client *c = queue_item_client(item);
	session *s = target->s;
	int idx = target->idx;
	bool detached = args_flag_count(a, 'd') != 0;
	const char *name = args_flag_text(a, 'n');

	// -S is tried only with -n and no index from -t. When no window has the name, a new one is
	// made as usual.
	if (args_flag_count(a, 'S') && name != nullptr && idx == -1) {
		exec_result result;
		if (select_existing(item, s, name, detached, &result))
			return result;
	}

	bool before = args_flag_count(a, 'b') != 0;
	// -a or -b makes room beside the -t winlink, or beside the session's current one. If that
	// returns -1, the anchor's own index is used.
	if (before || args_flag_count(a, 'a')) {
		winlink *at = target->wl != nullptr ? target->wl : s->current_winlink;
		if (at != nullptr) {
			int room = winlink_make_room(s, at, before);
			idx = room != -1 ? room : at->idx;
		}
	}

	spawn_request sc;
	sc.item = item;
	sc.item_name = "new-window";
	sc.c = c;
	sc.s = s;
	sc.size_client = c;
	sc.name = name;
	sc.idx = idx;
	std::string cwd;
	// env is held here until spawn_window returns, since sc.environment points into it.
	env_table_ptr env =
	    spawn_request_from_args(&sc, a, item, c, s, target->wl, target->wp, &cwd);
	if (detached)
		sc.flags |= spawn_flag_detached;
	if (args_flag_count(a, 'k'))
		sc.flags |= spawn_flag_kill;

	std::string cause;
	winlink *wl = spawn_window(&sc, &cause);
	if (wl == nullptr) {
		cmdq_error(item, "create window failed: %s", cause.c_str());
		return EXEC_ERROR;
	}

	// A detached window that did not become current only needs the status line redrawn. Otherwise
	// the item's current find state moves to the new window.
	if (detached && wl != s->current_winlink)
		status_redraw_session_group(s);
	else {
		if (find_state *cur = queue_item_current(item))
			cmd_find_from_winlink(cur, wl, 0);
		redraw_session_group(s);
	}

	window_pane *wp = wl->win->active;
	if (args_flag_count(a, 'P')) {
		const char *fmt = args_flag_text(a, 'F');
		if (fmt == nullptr)
			fmt = new_window_template;
		cmdq_print(item, "%s", format_expand_for(fmt, item, c, s, wl, wp).c_str());
	}
	// The after-new-window hook gets a find state built from the new winlink.
	find_state fs;
	cmd_find_from_winlink(&fs, wl, 0);
	queue_insert_hook(s, item, &fs, "after-new-window");
	return EXEC_DONE;
}
