// Run operation of select-window, next-window, previous-window and
// last-window: a winlink of the target session becomes its current one.
#include "commands/cmd_select_window_exec.h"

#include <cstring>

#include "commands/arguments.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "model/client.h"
#include "model/redraw.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"

exec_result
cmd_select_window_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	const char *name = cmd->entry->name;
	find_state *target = queue_item_target(item);
	session *s = target->s;
	// Several of these can hold at once, and the ternaries below give next precedence over
	// previous and previous over last, so "next-window -p" still selects the next window.
	bool next = strcmp(name, "next-window") == 0 || args_flag_count(a, 'n') != 0;
	bool previous = strcmp(name, "previous-window") == 0 || args_flag_count(a, 'p') != 0;
	bool last = strcmp(name, "last-window") == 0 || args_flag_count(a, 'l') != 0;
	bool alert = args_flag_count(a, 'a') != 0;

	if (next || previous || last) {
		int r = next   ? session_select_next(s, alert)
		    : previous ? session_select_previous(s, alert)
		               : session_select_last(s);
		// A result of -1 means the session had no such window, and nothing was selected.
		if (r == -1) {
			cmdq_error(item, "%s",
			    next           ? "no next window"
			        : previous ? "no previous window"
			                   : "no last window");
			return EXEC_ERROR;
		}
	} else if (args_flag_count(a, 'T') != 0 && target->wl == s->current_winlink) {
		if (session_select_last(s) == -1) {
			cmdq_error(item, "no last window");
			return EXEC_ERROR;
		}
	} else
		session_select_index(s, target->wl->idx);

	find_state *current = queue_item_current(item);
	// The current state is set from the session after the selection, so the after-select-window
	// hook, which is inserted right after this item, sees the new window.
	if (current != nullptr)
		cmd_find_from_session(current, s, 0);
	redraw_session(s);
	if (current != nullptr)
		queue_insert_hook(s, item, current, "after-select-window");

	client *c = queue_item_client(item);
	// The window's latest client is only recorded for a client attached to this session, before
	// the sizes are worked out again.
	if (c != nullptr && c->session == s && s->current_winlink != nullptr)
		window_set_latest(s->current_winlink->win, c);
	recalculate_all_sizes();
	return EXEC_DONE;
}
