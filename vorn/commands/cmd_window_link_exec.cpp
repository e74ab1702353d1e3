// Run operations of the commands that link, move, swap, rename, kill and
// restart windows: link-window, move-window, unlink-window, swap-window,
// kill-window, rename-window, respawn-window and respawn-pane.
#include "commands/cmd_window_link_exec.h"

#include <string>
#include <vector>

#include "commands/arguments.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "commands/cmd_window_exec.h"
#include "commands/find_state.h"
#include "format/format.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/window.h"
#include "model/server_ops.h"

// -a or -b: room after (before) the target winlink; the index to use, or
// -1 when no room could be made.
static int
room_for(const args *a, session *s, winlink *at, int idx)
{
	// Without -a or -b the index from -t is returned as is, which may itself be -1.
	if (!args_flag_count(a, 'a') && !args_flag_count(a, 'b'))
		return idx;
	if (at == nullptr)
		at = s->current_winlink;
	if (at == nullptr)
		return -1;
	return winlink_make_room(s, at, args_flag_count(a, 'b') != 0);
}

// link-window and move-window.
exec_result
cmd_link_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	// link-window and move-window share this function, and the entry's address tells them apart.
	bool move = cmd->entry == &cmd_move_window_entry;
	const char *tflag = args_flag_text(a, 't');
	find_state target;

	// move-window -r links nothing; it only compacts the indexes of every session in the target's
	// group.
	if (move && args_flag_count(a, 'r')) {
		if (cmd_find_target(&target, item, tflag, FIND_SESSION, FIND_QUIET) != 0)
			return EXEC_ERROR;
		for (session *member : session_group_members(target.s))
			session_compact_indexes(member);
		recalculate_all_sizes();
		status_redraw_session(target.s);
		return EXEC_DONE;
	}
	// The rows leave the target empty, so -t is resolved here, with FIND_WINDOW_INDEX.
	if (cmd_find_target(&target, item, tflag, FIND_WINDOW, FIND_WINDOW_INDEX) != 0)
		return EXEC_ERROR;
	find_state *source = queue_item_source(item);
	session *src = source->s;
	session *dst = target.s;
	winlink *wl = source->wl;
	int idx = room_for(a, dst, target.wl, target.idx);
	// -1 stops the command only when -a or -b asked for room; otherwise it is passed on to
	// link_window.
	if (idx == -1 && (args_flag_count(a, 'a') || args_flag_count(a, 'b')))
		return EXEC_ERROR;

	window *w = wl->win;
	// A reference is held from here to both returns, so the window stays referenced through the
	// unlink that move-window does after linking it into dst.
	window_ref(w, __func__);
	std::string cause;
	// -k and the negation of -d are passed to link_window, and cause holds the message on failure.
	if (link_window(src, wl, dst, idx, args_flag_count(a, 'k') != 0, !args_flag_count(a, 'd'),
	        &cause) != 0) {
		window_unref(w, __func__);
		cmdq_error(item, "%s", cause.c_str());
		return EXEC_ERROR;
	}
	if (move) {
		unlink_window(src, wl);
		// The source is renumbered only when -s was not given and the session is still alive after
		// the unlink.
		if (!args_flag_text(a, 's') && find_session_alive(src))
			renumber_session(src);
	}
	if (!args_flag_count(a, 'd')) {
		// The current find state follows the window to whichever winlink in dst now shows it.
		winlink *now = winlink_showing(dst->windows, w);
		find_state *cur = queue_item_current(item);
		if (now != nullptr && cur != nullptr)
			cmd_find_from_winlink(cur, now, 0);
	}
	window_unref(w, __func__);
	recalculate_all_sizes();
	return EXEC_DONE;
}

exec_result
cmd_unlink_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	// Without -k, unlinking a window that no other session links is refused.
	if (!args_flag_count(a, 'k') && !window_linked_elsewhere(target->s, target->wl->win)) {
		cmdq_error(item, "window only linked to one session");
		return EXEC_ERROR;
	}
	unlink_window(target->s, target->wl);
	recalculate_all_sizes();
	return EXEC_DONE;
}

exec_result
cmd_swap_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *source = queue_item_source(item);
	find_state *target = queue_item_target(item);
	session *src = source->s, *dst = target->s;
	winlink *wl_src = source->wl, *wl_dst = target->wl;
	session_group *sg = group_of_session(src);
	// Windows cannot be swapped between two different sessions of the same group.
	if (src != dst && sg != nullptr && sg == group_of_session(dst)) {
		cmdq_error(item, "can't move window, sessions are grouped");
		return EXEC_ERROR;
	}
	window *w_src = wl_src->win, *w_dst = wl_dst->win;
	if (w_src == w_dst)
		return EXEC_DONE;

	// Each window stays referenced while the two winlinks are reassigned, and is released
	// afterwards.
	window_ref(w_src, __func__);
	window_ref(w_dst, __func__);
	winlink_set_window(wl_src, w_dst);
	winlink_set_window(wl_dst, w_src);
	window_unref(w_src, __func__);
	window_unref(w_dst, __func__);

	if (args_flag_count(a, 'd')) {
		session_select_index(dst, wl_dst->idx);
		if (src != dst)
			session_select_index(src, wl_src->idx);
	}
	// Each changed session's group is synced from it and redrawn; dst is handled separately only
	// when it is another session.
	group_copy_from(src);
	redraw_session_group(src);
	if (src != dst) {
		group_copy_from(dst);
		redraw_session_group(dst);
	}
	recalculate_all_sizes();
	return EXEC_DONE;
}

exec_result
cmd_kill_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	session *s = target->s;
	window *w = target->wl->win;
	// Without -a only the target window is killed.
	if (!args_flag_count(a, 'a')) {
		kill_window(w, true);
		return EXEC_DONE;
	}
	if (s->windows.size() == 1)
		return EXEC_DONE;
	// With -a, s->windows is rescanned from the start after each kill, because kill_window can
	// change the map. The loop ends when every remaining winlink shows w.
	for (;;) {
		window *other = nullptr;
		for (auto &[idx, wl] : s->windows) {
			if (wl->win != w) {
				other = wl->win;
				break;
			}
		}
		if (other == nullptr)
			break;
		kill_window(other, false);
	}
	// The links to w left in s are counted; with two or more, w is killed too, and then every
	// session is renumbered.
	unsigned links = 0;
	for (auto &[idx, wl] : s->windows)
		links += wl->win == w;
	if (links > 1)
		kill_window(w, false);
	renumber_all_sessions();
	return EXEC_DONE;
}

exec_result
cmd_rename_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	window *w = target->wl->win;
	// The new name is format-expanded for the target, and automatic-rename is set to 0 on the
	// window.
	std::string name = format_expand_for(args_positional_text(a, 0), item,
	    queue_item_client(item), target->s, target->wl, target->wp);
	window_rename(w, name);
	options_put_number(w->oo, "automatic-rename", 0);
	redraw_window_borders(w);
	status_redraw_window(w);
	return EXEC_DONE;
}

// respawn-pane and respawn-window.
exec_result
cmd_respawn_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	// respawn-pane and respawn-window share this function, and the entry's address picks
	// spawn_pane or spawn_window.
	bool pane = cmd->entry == &cmd_respawn_pane_entry;
	find_state *target = queue_item_target(item);
	client *c = queue_item_client(item);
	window_pane *wp = target->wp;
	window *w = target->wl->win;

	spawn_request sc;
	sc.item = item;
	sc.item_name = cmd->entry->name;
	sc.c = c;
	sc.s = target->s;
	sc.wl = target->wl;
	sc.wp0 = wp;
	std::string cwd;
	env_table_ptr env =
	    spawn_request_from_args(&sc, a, item, c, target->s, target->wl, wp, &cwd);
	// The flags are assigned, not added to: respawn is always set, and kill only with -k.
	sc.flags = spawn_flag_respawn | (args_flag_count(a, 'k') ? spawn_flag_kill : 0);
	std::string cause;
	bool ok = pane ? spawn_pane(&sc, &cause) != nullptr : spawn_window(&sc, &cause) != nullptr;
	if (!ok) {
		cmdq_error(item, pane ? "respawn pane failed: %s" : "respawn window failed: %s",
		    cause.c_str());
		return EXEC_ERROR;
	}
	// A pane respawn marks that pane for redraw and redraws the borders and status; a window
	// respawn redraws the whole window.
	if (pane) {
		wp->flags |= pane_flag_redraw;
		redraw_window_borders(w);
		status_redraw_window(w);
	} else
		redraw_window(w);
	return EXEC_DONE;
}
