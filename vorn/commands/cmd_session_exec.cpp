// Run operations of the session and client commands.
#include "base/number.h"
#include "commands/cmd_session_exec.h"
#include "commands/cmd_host.h"

#include "base/log.h"
#include "base/str_printf.h"
#include "commands/cfg.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "commands/key_bindings.h"
#include "format/format.h"
#include "model/environ.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/window.h"
#include "commands/alerts.h"
#include "model/client.h"
#include "model/server_ops.h"
#include "terminal/tty.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <termios.h>
#include <unistd.h>

// A format expanded for the item with the given objects (the missing ones
// derived from the client or session).
static std::string
expand_for(queue_item *item, const char *fmt, client *c, session *s, winlink *wl = nullptr,
    window_pane *wp = nullptr)
{
	// The owning pointer frees the context when the function returns, so the expansion is copied
	// into a std::string first.
	format_context_ptr ft_owner = format_context_for(item, c, s, wl, wp);
	format_context *ft = ft_owner.get();
	std::string out = format_expand_text(ft, fmt);
	return out;
}

// The state the commands of a batch share as current.
static void
set_current(queue_item *item, session *s, winlink *wl, window_pane *wp)
{
	// The most specific location wins: a pane needs both wl and wp, and a pane without a winlink
	// falls back to the session. Items with no current state are left alone.
	find_state *cur = queue_item_current(item);
	if (cur == nullptr)
		return;
	if (wp != nullptr && wl != nullptr)
		cmd_find_from_winlink_pane(cur, wl, wp, 0);
	else if (wl != nullptr)
		cmd_find_from_winlink(cur, wl, 0);
	else
		cmd_find_from_session(cur, s, 0);
}

static const char *nested_message = "sessions should be nested with care, unset $VORN to force";

static void
reset_key_table(client *c, queue_item *)
{
	cmd_host()->switch_key_table(c, nullptr);
}

static void
detach_others(session *s, client *c, bool kill)
{
	// Clients on other sessions and c itself are skipped. kill is passed through to the host's
	// detach; the attach path sets it from -x or -X.
	for (auto &o : model().clients) {
		if (o->session != s || o.get() == c)
			continue;
		cmd_host()->detach(o.get(), kill);
	}
}

static void
update_environment(session *s, client *c)
{
	// The client's "NAME=value" strings are loaded into a temporary table, and env_refresh_from
	// then updates the session environment from it under the session's options. The table is freed
	// on return.
	env_table_ptr from = env_table_create();
	for (const auto &e : c->environment)
		env_assign_pair(from.get(), e, 0);
	env_refresh_from(s->oo, from.get(), s->environment);
}

// Attaches the item's client to the target session (also for new -A).
static exec_result
attach_session(queue_item *item, const char *tflag, bool dflag, bool xflag, bool rflag,
    const char *cflag, bool Eflag, const char *fflag)
{
	client *c = queue_item_client(item);
	// The empty-sessions check comes before the client check, so even a clientless item fails when
	// there is nothing to attach to.
	if (model().sessions.empty()) {
		cmdq_error(item, "no sessions");
		return EXEC_ERROR;
	}
	if (c == nullptr)
		return EXEC_DONE;
	if (client_is_nested(c)) {
		cmdq_error(item, "%s", nested_message);
		return EXEC_ERROR;
	}
	find_state target;
	// strcspn finds the first ':' or '.'. For example "work:2.1" is resolved as a pane, so its
	// window and pane can be made current. "work" is resolved as a session, preferring one with no
	// clients.
	if (tflag != nullptr && tflag[strcspn(tflag, ":.")] != '\0') {
		if (cmd_find_target(&target, item, tflag, FIND_PANE, 0) != 0)
			return EXEC_ERROR;
	} else if (cmd_find_target(&target, item, tflag, FIND_SESSION, FIND_PREFER_UNATTACHED) != 0)
		return EXEC_ERROR;
	session *s = target.s;
	if (s == nullptr) {
		cmdq_error(item, "no sessions");
		return EXEC_ERROR;
	}
	// Only an explicit -t that reached a winlink changes the session's current window and the
	// window's active pane. Otherwise just the batch's current state moves to the session.
	if (tflag != nullptr && target.wl != nullptr) {
		if (target.wp != nullptr)
			window_set_active_pane(target.w, target.wp, true);
		session_make_current(s, target.wl);
		set_current(item, s, target.wl, target.wp);
	} else
		set_current(item, s, nullptr, nullptr);
	if (cflag != nullptr)
		s->cwd = expand_for(item, cflag, c, s, target.wl, target.wp);
	if (fflag != nullptr)
		cmd_host()->apply_flags(c, fflag);
	// -r makes the client read-only and also stops its size from counting.
	if (rflag)
		c->flags |= client_flag_read_only | client_flag_ignore_size;
	// The old session is recorded before switching. It is null on a first attach, and it is what
	// switch-client -l returns to.
	c->previous_session = c->session;

	// An already attached client only moves sessions, and no terminal is opened. While the item
	// repeats, the key table is kept so that a repeating binding stays in its table.
	if (c->session != nullptr) {
		if (dflag || xflag)
			detach_others(s, c, xflag);
		if (!Eflag)
			update_environment(s, c);
		cmd_host()->switch_session(c, s);
		if (!(queue_item_state_flags(item) & STATE_REPEATING))
			reset_key_table(c, item);
		return EXEC_DONE;
	}
	std::string cause;
	// A fresh client opens its terminal before anything is changed. If that fails, other clients
	// have not yet been detached and the environment is untouched.
	if (cmd_host()->open_terminal(c, &cause) != 0) {
		cmdq_error(item, "open terminal failed: %s", cause.c_str());
		return EXEC_ERROR;
	}
	if (dflag || xflag)
		detach_others(s, c, xflag);
	if (!Eflag)
		update_environment(s, c);
	cmd_host()->switch_session(c, s);
	reset_key_table(c, item);
	// Control clients skip client_ready. All clients still get the attached event and the attached
	// flag, and then the session is scanned for alerts.
	if (!(c->flags & client_flag_control))
		cmd_host()->client_ready(c);
	raise_client_event("client-attached", c);
	c->flags |= client_flag_attached;
	alerts_scan_session(s);
	return EXEC_DONE;
}

exec_result
cmd_attach_session_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	return attach_session(item, args_flag_text(a, 't'), args_flag_count(a, 'd') != 0,
	    args_flag_count(a, 'x') != 0, args_flag_count(a, 'r') != 0, args_flag_text(a, 'c'),
	    args_flag_count(a, 'E') != 0, args_flag_text(a, 'f'));
}

static bool
size_argument(queue_item *item, const char *value, const char *what, unsigned dflt, unsigned *out)
{
	// A null value leaves *out as the caller set it. "-" selects dflt. Anything else must parse
	// within 1..65535, so "0" fails with an error such as "width " followed by the parser's cause.
	if (value == nullptr)
		return true;
	if (strcmp(value, "-") == 0) {
		*out = dflt;
		return true;
	}
	std::string cause;
	long long n = number_parse(value, 1, 65535, &cause);
	if (!cause.empty()) {
		cmdq_error(item, "%s %s", what, cause.c_str());
		return false;
	}
	*out = (unsigned)n;
	return true;
}

exec_result
cmd_new_session_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	// has-session reaches here only to succeed, because its -t was already resolved before the run
	// operation.
	if (cmd->entry == &cmd_has_session_entry)
		return EXEC_DONE;
	client *c = queue_item_client(item);
	find_state *target = queue_item_target(item);
	const char *tflag = args_flag_text(a, 't');

	// A command or window name cannot be given with -t, since a session created with -t joins a
	// group and its windows are copied from the group (group_copy_into below).
	if (tflag != nullptr && (args_positional_count(a) != 0 || args_flag_count(a, 'n') != 0)) {
		cmdq_error(item, "command or window name given with target");
		return EXEC_ERROR;
	}
	std::string newname;
	bool have_name = false;
	// The -s text is expanded and then cleaned. A name that cleans down to empty is rejected and
	// reported with the expanded text.
	if (const char *sflag = args_flag_text(a, 's')) {
		std::string expanded = expand_for(item, sflag, c, nullptr);
		newname = session_clean_name(expanded);
		if (newname.empty()) {
			cmdq_error(item, "invalid session: %s", expanded.c_str());
			return EXEC_ERROR;
		}
		have_name = true;
	}
	// With -A, the session to reuse is the one named by -s, or else the -t target's session. With
	// -d it succeeds without attaching. Otherwise it attaches, with -D and -X acting as
	// detach-others and kill-others. If no session is found, a new one is created.
	if (args_flag_count(a, 'A')) {
		session *as = have_name ? session_by_name(newname) : target->s;
		// Detached, a session that is there already is all that was asked.
		if (as != nullptr && args_flag_count(a, 'd'))
			return EXEC_DONE;
		if (as != nullptr) {
			return attach_session(item, as->name.c_str(), args_flag_count(a, 'D') != 0,
			    args_flag_count(a, 'X') != 0, false, nullptr,
			    args_flag_count(a, 'E') != 0, args_flag_text(a, 'f'));
		}
	}
	if (have_name && session_by_name(newname) != nullptr) {
		cmdq_error(item, "duplicate session: %s", newname.c_str());
		return EXEC_ERROR;
	}

	// Session group.
	session *groupwith = nullptr;
	session_group *sg = nullptr;
	std::string prefix;
	// There are three cases for -t. If it resolves to a session, the prefix is that session's
	// group name or its own name. If not, the prefix is an existing group named by the text.
	// Failing both, the prefix is the cleaned text as a new group name.
	if (tflag != nullptr) {
		groupwith = target->s;
		if (groupwith != nullptr) {
			sg = group_of_session(groupwith);
			prefix = sg != nullptr ? sg->name : groupwith->name;
		} else {
			sg = group_by_name(tflag);
			if (sg != nullptr)
				prefix = sg->name;
			else {
				prefix = session_clean_name(tflag);
				if (prefix.empty()) {
					cmdq_error(item, "invalid session group: %s", tflag);
					return EXEC_ERROR;
				}
			}
		}
	}

	// There is no attach without a client, so a missing client counts as -d.
	bool detached = args_flag_count(a, 'd') != 0 || c == nullptr;
	bool already_attached = c != nullptr && c->session != nullptr;
	bool is_control = c != nullptr && (c->flags & client_flag_control);

	// A relative -c is joined to the client's working directory. For example, "src" with directory
	// /srv becomes /srv/src.
	std::string cwd;
	if (const char *cflag = args_flag_text(a, 'c')) {
		cwd = expand_for(item, cflag, c, nullptr);
		// The session keeps a full path: later panes must not start
		// relative to wherever the next client happens to be.
		if (cwd.empty() || cwd[0] != '/')
			cwd = client_working_directory(c, nullptr) + "/" + cwd;
	} else
		cwd = client_working_directory(c, nullptr);

	struct termios tio;
	bool have_tio = false;
	// Terminal attributes are only read for a fresh, non-control client with an open terminal that
	// is about to attach. They are passed to session_create.
	if (!detached && !already_attached && !is_control && c->fd != -1 &&
	    (c->flags & client_flag_has_terminal)) {
		if (client_is_nested(c)) {
			cmdq_error(item, "%s", nested_message);
			return EXEC_ERROR;
		}
		// A terminal that went away is this client's problem, not the
		// server's: the command fails instead of the server ending.
		if (tcgetattr(c->fd, &tio) != 0) {
			cmdq_error(item, "tcgetattr failed");
			return EXEC_ERROR;
		}
		have_tio = true;
	}
	// The terminal is opened before the session exists, so a failure here leaves no half-made
	// session behind.
	if (!detached && !already_attached) {
		std::string cause;
		if (cmd_host()->open_terminal(c, &cause) != 0) {
			cmdq_error(item, "open terminal failed: %s", cause.c_str());
			return EXEC_ERROR;
		}
	}

	unsigned dsx = 80, dsy = 24;
	unsigned xsize = dsx, ysize = dsy;
	const char *xflag = args_flag_text(a, 'x');
	const char *yflag = args_flag_text(a, 'y');
	if (!size_argument(item, xflag, "width", c != nullptr ? 80 : 80, &xsize) ||
	    !size_argument(item, yflag, "height", 24, &ysize))
		return EXEC_ERROR;

	unsigned sx, sy;
	// An attaching terminal client gives the size: its tty minus the status lines, at least 1. For
	// example, 24 rows with status 1 gives 23 rows, and status 30 on 24 rows gives 1.
	if (!detached && !is_control && c != nullptr && (c->flags & client_flag_has_terminal)) {
		sx = c->tty != nullptr ? c->tty->width : 80;
		sy = c->tty != nullptr ? c->tty->height : 24;
		unsigned lines = (unsigned)options_number(global_session_options, "status");
		sy = sy > lines ? sy - lines : 1;
	} else {
		// Otherwise "WxH" from default-size is used, with -x or -y replacing each part separately.
		// If the option does not parse, the -x/-y values or 80x24 are used instead.
		const std::string &ds = options_text(global_session_options, "default-size");
		unsigned px, py;
		if (sscanf(ds.c_str(), "%ux%u", &px, &py) == 2) {
			sx = xflag != nullptr ? xsize : px;
			sy = yflag != nullptr ? ysize : py;
		} else {
			sx = xsize;
			sy = ysize;
		}
	}
	// A default-size of "0x0" parses cleanly, so zero is raised to 1 here.
	if (sx == 0)
		sx = 1;
	if (sy == 0)
		sy = 1;

	// The session's options inherit from the global ones. An explicit -x or -y is stored as the
	// session's own default-size and kept.
	options *oo = options_create(global_session_options);
	if (xflag != nullptr || yflag != nullptr) {
		std::string size = string_printf("%ux%u", sx, sy);
		options_put_text(oo, "default-size", false, "%s", size.c_str());
	}

	// The client environment is applied first, unless -E is given, and the -e assignments come
	// after it so they override it.
	env_table_ptr env = env_table_create();
	if (c != nullptr && !args_flag_count(a, 'E')) {
		env_table_ptr from = env_table_create();
		for (const auto &e : c->environment)
			env_assign_pair(from.get(), e, 0);
		env_refresh_from(global_session_options, from.get(), env.get());
	}
	if (const auto *values = args_flag_items(a, 'e')) {
		for (const auto &v : *values)
			env_assign_pair(env.get(), args_item_text(&v), 0);
	}

	// env.release() hands the table to the new session, and oo goes with it.
	session *s = session_create(prefix.empty() ? nullptr : prefix.c_str(),
	    have_name ? newname.c_str() : nullptr, cwd.c_str(), env.release(), oo,
	    have_tio ? &tio : nullptr);

	spawn_request sc;
	sc.item = item;
	sc.item_name = "new-session";
	sc.c = c;
	sc.s = s;
	// Only an attaching client sizes the first window. idx -1 is passed as spawn_request.idx, and
	// cwd is set only when -c was given.
	if (!detached)
		sc.size_client = c;
	sc.name = args_flag_text(a, 'n');
	for (unsigned i = 0; i < args_positional_count(a); i++)
		sc.argv.push_back(args_positional_text(a, i));
	sc.idx = -1;
	sc.cwd = args_flag_text(a, 'c') != nullptr ? cwd.c_str() : nullptr;
	sc.flags = 0;
	std::string cause;
	// The session's size is its first window's size.
	std::string size = string_printf("%ux%u", sx, sy);
	// Without -x/-y, default-size is set to the computed size just for spawn_window. It is then
	// deleted so the session falls back to the global value.
	if (xflag == nullptr && yflag == nullptr)
		options_put_text(oo, "default-size", false, "%s", size.c_str());
	winlink *wl = spawn_window(&sc, &cause);
	if (xflag == nullptr && yflag == nullptr)
		options_delete_entry(options_lookup_local(oo, "default-size"));
	// If the first window cannot be created, the session is destroyed again and the command fails
	// with the spawn cause.
	if (wl == nullptr) {
		session_destroy(s, false, __func__);
		cmdq_error(item, "create window failed: %s", cause.c_str());
		return EXEC_ERROR;
	}

	// If the -t group does not exist yet, it is created: from the target session's name, with that
	// session joining first, or from the -t text. The new session then joins, copies the group's
	// windows and selects the lowest index.
	if (tflag != nullptr) {
		if (sg == nullptr) {
			if (groupwith != nullptr) {
				sg = group_obtain(groupwith->name);
				group_join(sg, groupwith);
			} else
				sg = group_obtain(tflag);
		}
		group_join(sg, s);
		group_copy_into(s);
		if (!s->windows.empty())
			session_select_index(s, s->windows.begin()->first);
	}
	raise_session_event("session-created", s);

	if (!detached) {
		if (const char *fflag = args_flag_text(a, 'f'))
			cmd_host()->apply_flags(c, fflag);
		// client_ready runs only for a fresh non-control client. An already attached client
		// records its old session as previous before switching.
		if (!already_attached) {
			if (!is_control)
				cmd_host()->client_ready(c);
		} else
			c->previous_session = c->session;
		cmd_host()->switch_session(c, s);
		reset_key_table(c, item);
	}
	if (cfg_loaded)
		cfg_show_errors(s);
	// -P prints the new session, using "#{session_name}:" when -F is absent.
	if (args_flag_count(a, 'P')) {
		const char *fmt = args_flag_text(a, 'F');
		if (fmt == nullptr)
			fmt = "#{session_name}:";
		cmdq_print(item, "%s", expand_for(item, fmt, c, s, s->current_winlink).c_str());
	}
	if (!detached) {
		c->flags |= client_flag_attached;
		raise_client_event("client-attached", c);
	}
	// This tests the -d flag itself, so a clientless run without -d still moves the batch's
	// current state to the new session.
	if (!args_flag_count(a, 'd'))
		set_current(item, s, nullptr, nullptr);
	find_state fs;
	cmd_find_from_session(&fs, s, 0);
	// The after-new-session hook is queued with the new session as its location.
	queue_insert_hook(s, item, &fs, "after-new-session");
	return EXEC_DONE;
}

exec_result
cmd_detach_client_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	client *tc = queue_item_target_client(item);
	// suspend-client shares this run operation and only suspends its target client, if there is
	// one.
	if (cmd->entry == &cmd_suspend_client_entry) {
		if (tc != nullptr)
			cmd_host()->suspend(tc);
		return EXEC_DONE;
	}
	bool hangup = args_flag_count(a, 'P') != 0;
	const char *ecmd = args_flag_text(a, 'E');
	// -E runs that shell command for each chosen client instead of detaching it. Otherwise -P is
	// passed to the host's detach as hangup.
	auto act = [&](client *c) {
		if (ecmd != nullptr)
			cmd_host()->exec(c, ecmd);
		else
			cmd_host()->detach(c, hangup);
	};
	// Clients of the -s session are collected before any are acted on, so the host's detach calls
	// are not made while walking model().clients.
	if (args_flag_count(a, 's')) {
		session *s = queue_item_source(item)->s;
		if (s == nullptr)
			return EXEC_DONE;
		std::vector<client *> all;
		for (auto &c : model().clients)
			if (c->session == s)
				all.push_back(c.get());
		for (client *c : all)
			act(c);
		return EXEC_STOP;
	}
	if (tc == nullptr)
		return EXEC_ERROR;
	// -a acts on every client that has a session, except the target, and returns done. A single
	// detach returns stop instead.
	if (args_flag_count(a, 'a')) {
		std::vector<client *> all;
		for (auto &c : model().clients)
			if (c->session != nullptr && c.get() != tc)
				all.push_back(c.get());
		for (client *c : all)
			act(c);
		return EXEC_DONE;
	}
	act(tc);
	return EXEC_STOP;
}

exec_result
cmd_kill_server_exec(parsed_command *cmd, queue_item *)
{
	// start-server shares this run operation; only the kill-server row signals the server's own
	// process.
	if (cmd->entry == &cmd_kill_server_entry)
		kill(getpid(), SIGTERM);
	return EXEC_DONE;
}

exec_result
cmd_server_upgrade_exec(parsed_command *cmd, queue_item *item)
{
	std::string cause;
	const char *flag = args_flag_text(cmd->arguments.get(), 'b');
	// A relative path is the client's, not the server's.
	std::string binary = flag != nullptr ? flag : "";
	client *c = queue_item_client(item);
	if (!binary.empty() && binary[0] != '/' && c != nullptr && !c->cwd.empty())
		binary = c->cwd + "/" + binary;
	// On success the item waits until the upgrade finishes, as the comment below says.
	if (!cmd_host()->server_upgrade(item, binary.c_str(), &cause)) {
		cmdq_error(item, "%s", cause.c_str());
		return EXEC_ERROR;
	}
	// Until the new binary has answered and taken over (or not).
	return EXEC_WAIT;
}

exec_result
cmd_kill_session_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	session *s = queue_item_target(item)->s;
	if (s == nullptr)
		return EXEC_ERROR;
	// -C only clears the alert flags on every window and winlink of the session and redraws it;
	// nothing is killed.
	if (args_flag_count(a, 'C')) {
		for (auto &[idx, wl] : s->windows) {
			wl->win->flags &= ~window_state_alerts;
			wl->flags &= ~winlink_alerts;
		}
		redraw_session(s);
		return EXEC_DONE;
	}
	if (args_flag_count(a, 'a')) {
		// -a collects the other sessions first and skips any already destroyed, because destroying
		// one can also mark others while the loop runs.
		std::vector<session *> others;
		for (auto &[name, o] : model().sessions)
			if (o.get() != s)
				others.push_back(o.get());
		for (session *o : others) {
			if (o->destroyed)
				continue;
			// Each session is evacuated before it is destroyed, and the attached counts are
			// refreshed once after all destruction.
			evacuate_session(o);
			session_destroy(o, true, __func__);
		}
	} else {
		evacuate_session(s);
		session_destroy(s, true, __func__);
	}
	recount_attached();
	cmd_host()->attached_changed();
	return EXEC_DONE;
}

exec_result
cmd_rename_session_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	session *s = queue_item_target(item)->s;
	const find_state *target = queue_item_target(item);
	std::string expanded = expand_for(
	    item, args_positional_text(a, 0), queue_item_client(item), s, target->wl, target->wp);
	std::string name = session_clean_name(expanded);
	if (name.empty()) {
		cmdq_error(item, "invalid session: %s", expanded.c_str());
		return EXEC_ERROR;
	}
	// A rename to the same name succeeds early. Without this the duplicate check below would find
	// the session itself.
	if (name == s->name)
		return EXEC_DONE;
	if (session_by_name(name) != nullptr) {
		cmdq_error(item, "duplicate session: %s", name.c_str());
		return EXEC_ERROR;
	}
	// The sessions map is keyed by name, so the node is extracted, rekeyed and reinserted. This
	// keeps the map sorted and its key equal to s->name without recreating the session.
	auto held = model().sessions.extract(s->name);
	s->name = name;
	held.key() = s->name;
	model().sessions.insert(std::move(held));
	status_redraw_session(s);
	raise_session_event("session-renamed", s);
	return EXEC_DONE;
}

static const char *list_sessions_template =
    "#{session_name}: #{session_windows} windows (created #{t:session_created})"
    "#{?session_grouped, (group ,}#{session_group}#{?session_grouped,),}"
    "#{?session_attached, (attached),}";

exec_result
cmd_list_sessions_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	const char *fmt = args_flag_text(a, 'F');
	if (fmt == nullptr)
		fmt = list_sessions_template;
	const char *filter = args_flag_text(a, 'f');
	client *c = queue_item_client(item);
	unsigned line = 0;
	std::vector<session *> all;
	for (auto &[name, s] : model().sessions)
		all.push_back(s.get());
	for (session *s : all) {
		format_context_ptr ft_owner = format_context_create(c, item, 0, 0);
		format_context *ft = ft_owner.get();
		format_set_text(ft, "line", "%u", line++);
		format_defaults(ft, nullptr, s, nullptr, nullptr);
		if (filter == nullptr || format_truth(format_expand_text(ft, filter)))
			cmdq_print(item, "%s", format_expand_text(ft, fmt).c_str());
	}
	return EXEC_DONE;
}

static const char *list_clients_template =
    "#{client_name}: #{session_name} [#{client_width}x#{client_height} #{client_termname}] "
    "#{?#{!=:#{client_uid},#{uid}},[user #{?client_user,#{client_user},#{client_uid},}] ,}"
    "#{?client_flags,(,}#{client_flags}#{?client_flags,),}";

exec_result
cmd_list_clients_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	const char *fmt = args_flag_text(a, 'F');
	if (fmt == nullptr)
		fmt = list_clients_template;
	// Only clients with a session are listed, and with -t only those on the target's session.
	session *only = args_flag_text(a, 't') != nullptr ? queue_item_target(item)->s : nullptr;
	unsigned line = 0;
	std::vector<client *> listed;
	for (auto &c : model().clients) {
		if (c->session == nullptr || (only != nullptr && c->session != only))
			continue;
		listed.push_back(c.get());
	}
	for (client *c : listed) {
		// Each line speaks for its own client.
		format_context_ptr ft_owner = format_context_create(c, item, 0, 0);
		format_context *ft = ft_owner.get();
		format_set_text(ft, "line", "%u", line++);
		format_defaults(ft, c, nullptr, nullptr, nullptr);
		cmdq_print(item, "%s", format_expand_text(ft, fmt).c_str());
	}
	return EXEC_DONE;
}

exec_result
cmd_lock_exec(parsed_command *cmd, queue_item *item)
{
	if (cmd->entry == &cmd_lock_server_entry)
		lock_all_clients();
	else if (cmd->entry == &cmd_lock_session_entry)
		lock_session_clients(queue_item_target(item)->s);
	else {
		client *tc = queue_item_target_client(item);
		if (tc == nullptr)
			return EXEC_ERROR;
		lock_client(tc);
	}
	// Sizes are recalculated after any lock, whichever scope was locked.
	recalculate_all_sizes();
	return EXEC_DONE;
}

static session *
session_in_order(session *from, bool next)
{
	// The sessions map is ordered by name and the walk wraps around. With a, b, c, next from c is
	// a and previous from a is c. A session missing from the map gives null.
	if (model().sessions.empty())
		return nullptr;
	auto it = model().sessions.find(from->name);
	if (it == model().sessions.end())
		return nullptr;
	if (next) {
		++it;
		if (it == model().sessions.end())
			it = model().sessions.begin();
	} else {
		if (it == model().sessions.begin())
			it = model().sessions.end();
		--it;
	}
	return it->second.get();
}

exec_result
cmd_switch_client_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	client *tc = queue_item_target_client(item);
	if (tc == nullptr)
		return EXEC_ERROR;
	const char *tflag = args_flag_text(a, 't');
	find_state target;
	// '%' is included, so a pane id like "%3" is also resolved as a pane.
	if (tflag != nullptr && tflag[strcspn(tflag, ":.%")] != '\0') {
		if (cmd_find_target(&target, item, tflag, FIND_PANE, 0) != 0)
			return EXEC_ERROR;
	} else if (cmd_find_target(&target, item, tflag, FIND_SESSION, FIND_PREFER_UNATTACHED) != 0)
		return EXEC_ERROR;

	// -r toggles read-only, and with it whether the client's size is ignored.
	if (args_flag_count(a, 'r')) {
		if (tc->flags & client_flag_read_only)
			tc->flags &= ~(client_flag_read_only | client_flag_ignore_size);
		else
			tc->flags |= client_flag_read_only | client_flag_ignore_size;
	}
	// -T only changes the client's key table, after checking that the table exists, and returns
	// without switching session.
	if (const char *table = args_flag_text(a, 'T')) {
		if (key_table_find(table, false) == nullptr) {
			cmdq_error(item, "table %s doesn't exist", table);
			return EXEC_ERROR;
		}
		// The client's next key is looked up there (a binding run from a
		// table has switched back to the default table before its
		// commands run, so this holds after it).
		cmd_host()->switch_key_table(tc, table);
		status_redraw_client(tc);
		return EXEC_DONE;
	}
	session *s;
	if (args_flag_count(a, 'n')) {
		s = tc->session != nullptr ? session_in_order(tc->session, true) : nullptr;
		if (s == nullptr) {
			cmdq_error(item, "can't find next session");
			return EXEC_ERROR;
		}
	} else if (args_flag_count(a, 'p')) {
		s = tc->session != nullptr ? session_in_order(tc->session, false) : nullptr;
		if (s == nullptr) {
			cmdq_error(item, "can't find previous session");
			return EXEC_ERROR;
		}
	} else if (args_flag_count(a, 'l')) {
		s = tc->previous_session;
		// The last session must still exist, since previous_session can outlive its session.
		if (s == nullptr || !session_exists(s)) {
			cmdq_error(item, "can't find last session");
			return EXEC_ERROR;
		}
	} else {
		// Without -n, -p or -l, an item that has no client of its own does nothing.
		if (queue_item_client(item) == nullptr)
			return EXEC_DONE;
		s = target.s;
		// Zoom is pushed before the active pane changes and popped after it, with a redraw if the
		// window was zoomed. -Z is passed to window_push_zoom.
		if (target.wp != nullptr && target.w != nullptr && target.wp != target.w->active) {
			bool zoomed =
			    window_push_zoom(target.w, false, args_flag_count(a, 'Z') != 0);
			window_set_active_pane(target.w, target.wp, true);
			window_pop_zoom(target.w);
			if (zoomed)
				redraw_window(target.w);
		}
		if (target.wl != nullptr) {
			session_make_current(s, target.wl);
			set_current(item, s, nullptr, nullptr);
		}
	}
	if (s == nullptr)
		return EXEC_ERROR;
	if (!args_flag_count(a, 'E'))
		update_environment(s, tc);
	cmd_host()->switch_session(tc, s);
	return EXEC_DONE;
}

exec_result
cmd_refresh_client_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	client *tc = queue_item_target_client(item);
	if (tc == nullptr)
		return EXEC_ERROR;
	bool control = (tc->flags & client_flag_control) != 0;
	// With any of -c, -L, -R, -U or -D, an adjustment is only range-checked (1..2147483647) before
	// a full redraw, and other flags are ignored.
	if (args_flag_count(a, 'c') || args_flag_count(a, 'L') || args_flag_count(a, 'R') ||
	    args_flag_count(a, 'U') || args_flag_count(a, 'D')) {
		if (args_positional_count(a) != 0) {
			std::string cause;
			number_parse(args_positional_text(a, 0), 1, 2147483647, &cause);
			if (!cause.empty()) {
				cmdq_error(item, "adjustment %s", cause.c_str());
				return EXEC_ERROR;
			}
		}
		redraw_client(tc);
		return EXEC_DONE;
	}
	// -F and -f both go through the host's apply_flags, -F first.
	if (const char *F = args_flag_text(a, 'F'))
		cmd_host()->apply_flags(tc, F);
	if (const char *f = args_flag_text(a, 'f'))
		cmd_host()->apply_flags(tc, f);
	// -A, -B and -C are handled by the host for control clients only, and its result is returned
	// as is.
	if (args_flag_count(a, 'A') || args_flag_count(a, 'B') || args_flag_count(a, 'C')) {
		if (!control) {
			cmdq_error(item, "not a control client");
			return EXEC_ERROR;
		}
		return cmd_host()->control_refresh(item, tc, a);
	}
	// The forced status flag is set before either redraw. -S redraws only the status line, and any
	// other call redraws the whole client.
	tc->flags |= client_flag_status_force;
	if (args_flag_count(a, 'S'))
		status_redraw_client(tc);
	else
		redraw_client(tc);
	return EXEC_DONE;
}
