// Run operation of set-option, set-window-option and set-hook: the option
// named, the set chosen from the flags and target, the value checked and
// stored (or the option removed), then everything that depends on it told.
#include "commands/cmd_option_exec.h"

#include <cstring>

#include "commands/arguments.h"
#include "commands/cmd_queue.h"
#include "commands/notify_hooks.h"
#include "format/format.h"
#include "format/status.h"
#include "model/client.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"
#include "model/server_ops.h"

// The option's new effect on every client: status lines may have changed
// size or content, and with them the space left for windows.
static void
options_changed_everywhere(const char *name)
{
	// Changes are pushed to the option's users first; the status timers restart only for
	// status-interval, and sizes are recalculated before any client is marked for redraw, so each
	// redraw uses the new layout.
	options_push_changes(name);
	if (strcmp(name, "status-interval") == 0)
		status_timer_begin_all();
	recalculate_all_sizes();
	// Clients without a session show nothing and are skipped.
	for (const auto &c : model().clients) {
		if (c->session != nullptr)
			redraw_client(c.get());
	}
}

exec_result
cmd_set_option_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	// set-window-option is told apart by name; the flag is passed to options_target_by_name to
	// choose the option set.
	bool window_command = strcmp(cmd->entry->name, "set-window-option") == 0;
	bool quiet = args_flag_count(a, 'q') != 0;
	find_state *target = queue_item_target(item);

	// The option name itself is expanded as a format against the target before lookup.
	std::string text = cmdq_expand(item, target, args_positional_text(a, 0));
	// -R counts only for set-hook: the hook named is fired now and nothing is stored.
	if (args_flag_count(a, 'R') != 0 && strcmp(cmd->entry->name, "set-hook") == 0) {
		notify_hook(item, text.c_str());
		return EXEC_DONE;
	}
	int idx = -1;
	bool ambiguous = false;
	// options_resolve_name leaves idx at -1 unless the text names one element of the option; an
	// empty result means no match, and ambiguous says whether that was because several matched.
	std::string name = options_resolve_name(text, &idx, &ambiguous);
	if (name.empty()) {
		if (quiet)
			return EXEC_DONE;
		if (ambiguous)
			cmdq_error(item, "ambiguous option: %s", text.c_str());
		else
			cmdq_error(item, "invalid option: %s", text.c_str());
		return EXEC_ERROR;
	}

	std::string value_text;
	const char *value = nullptr;
	// value stays null when no second positional was given; with -F the given text is expanded as
	// a format first.
	if (args_positional_count(a) > 1) {
		value_text = args_item_text(args_positional(a, 1));
		if (args_flag_count(a, 'F') != 0)
			value_text = cmdq_expand(item, target, value_text);
		value = value_text.c_str();
	}

	options *oo = nullptr;
	std::string cause;
	// oo comes back null with cause filled when no option set fits the flags and target; -q turns
	// that error into silent success.
	options_target_by_name(a, window_command, name, target, &oo, &cause);
	if (oo == nullptr) {
		if (quiet)
			return EXEC_DONE;
		cmdq_error(item, "%s", cause.c_str());
		return EXEC_ERROR;
	}
	const option_definition *oe = options_definition_find(name);
	// Names beginning with '@' are user options; an element index is refused unless the option is
	// a defined array.
	bool user = name[0] == '@';
	if (idx != -1 && (user || oe == nullptr || !(oe->flags & OPT_IS_ARRAY))) {
		cmdq_error(item, "not an array: %s", text.c_str());
		return EXEC_ERROR;
	}
	options_entry *o = options_lookup_local(oo, name);
	bool append = args_flag_count(a, 'a') != 0;
	bool unset = args_flag_count(a, 'u') != 0 || args_flag_count(a, 'U') != 0;

	// -o refuses to overwrite: the whole option when no index was given, or just that element when
	// it already exists.
	if (args_flag_count(a, 'o') != 0 && !unset && o != nullptr &&
	    (idx == -1 || options_list_get(o, (unsigned)idx) != nullptr)) {
		if (quiet)
			return EXEC_DONE;
		cmdq_error(item, "already set: %s", text.c_str());
		return EXEC_ERROR;
	}

	// With -U the pane-level copies in every pane of the target window are unset too, before the
	// window's own value; an error stops partway, leaving earlier panes already cleared.
	if (args_flag_count(a, 'U') != 0 && oe != nullptr && (oe->scope & SCOPE_WINDOW) &&
	    target->wl != nullptr && target->wl->win != nullptr) {
		// The window's value wins again in every pane.
		for (const auto &wp : target->wl->win->panes) {
			options_entry *po = options_lookup_local(wp->oo, name);
			if (po != nullptr && !options_unset_entry(po, idx, &cause)) {
				cmdq_error(item, "%s: %s", text.c_str(), cause.c_str());
				return EXEC_ERROR;
			}
		}
	}
	if (unset) {
		// Nothing set locally: with -U the change is still pushed, since pane copies may have been
		// removed above.
		if (o == nullptr) {
			if (args_flag_count(a, 'U') != 0)
				options_changed_everywhere(name.c_str());
			return EXEC_DONE;
		}
		if (!options_unset_entry(o, idx, &cause)) {
			cmdq_error(item, "%s: %s", text.c_str(), cause.c_str());
			return EXEC_ERROR;
		}
	} else if (user) {
		if (value == nullptr) {
			cmdq_error(item, "%s: empty value", text.c_str());
			return EXEC_ERROR;
		}
		// The value goes through "%s" so that it is stored as given and never read as a format
		// string.
		options_put_text(oo, name, append, "%s", value);
	} else if (oe->flags & OPT_IS_ARRAY) {
		if (value == nullptr) {
			cmdq_error(item, "%s: empty value", text.c_str());
			return EXEC_ERROR;
		}
		// An array option not set locally gets a blank entry first, so the list calls below have
		// something to fill.
		if (o == nullptr)
			o = options_insert_blank(oo, oe);
		bool ok;
		// Without an index the whole list is replaced, cleared first unless -a appends; with an
		// index only that element is written.
		if (idx == -1) {
			if (!append)
				options_list_clear(o);
			ok = options_list_assign_text(o, value, &cause);
		} else
			ok = options_list_put(o, (unsigned)idx, value, append, &cause);
		if (!ok) {
			cmdq_error(item, "%s: %s", text.c_str(), cause.c_str());
			return EXEC_ERROR;
		}
	} else if (!options_assign_text(oo, oe, name, value, append, &cause)) {
		// The option's own messages give the value; the option is named here.
		cmdq_error(item, "%s: %s", text.c_str(), cause.c_str());
		return EXEC_ERROR;
	}
	// Reached only after a successful set or unset; every failure path above returns before
	// clients are told.
	options_changed_everywhere(name.c_str());
	return EXEC_DONE;
}
