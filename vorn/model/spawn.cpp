// Starting pane programs and naming windows after them.
#include "model/spawn.h"

#include "base/event_loop.h"
#include "base/log.h"
#include "base/osdep.h"
#include "base/paths.h"
#include "base/str_printf.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"

#include <bsd/unistd.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Set through spawn_set_name_expander; while it is null, update_automatic_name falls back to
// plain_automatic_name.
static window_name_expander name_expander;

// Words are joined with single spaces: {"vim", "a.txt"} gives "vim a.txt", and an empty vector
// gives "".
static std::string
join_words(const std::vector<std::string> &argv)
{
	std::string out;
	for (const auto &a : argv) {
		if (!out.empty())
			out += ' ';
		out += a;
	}
	return out;
}

void
spawn_set_name_expander(window_name_expander fn)
{
	name_expander = fn;
}

// wl and wp0 are each optional, so the location line takes one of four forms; pane ids are written
// with a leading %.
static void
spawn_log(const char *from, spawn_request *sc)
{
	log_line("%s: %s, flags=%#x", from, sc->item_name, sc->flags);
	const char *sname = sc->s != nullptr ? sc->s->name.c_str() : "";
	unsigned sid = sc->s != nullptr ? sc->s->id : 0;
	std::string where;
	if (sc->wl != nullptr && sc->wp0 != nullptr)
		where = string_printf("wl=%d wp0=%%%u", sc->wl->idx, sc->wp0->id);
	else if (sc->wl != nullptr)
		where = string_printf("wl=%d wp0=none", sc->wl->idx);
	else if (sc->wp0 != nullptr)
		where = string_printf("wl=none wp0=%%%u", sc->wp0->id);
	else
		where = "wl=none wp0=none";
	log_line("%s: s=$%u %s idx=%d", from, sid, where.c_str(), sc->idx);
	(void)sname;
	log_line("%s: name=%s", from, sc->name != nullptr ? sc->name : "none");
}

// The winlink's session, the other sessions of the group get the change.
static void
group_sync(session *s)
{
	group_copy_from(s);
}

// Two paths lead to spawn_pane. A respawn reuses wl's window and cuts it down to its first pane.
// Otherwise a new winlink and window are made in the session. On success the session may be made
// current and the group is synced. On failure a newly made winlink is removed again, and a
// respawned window is left cut down to its one pane.
winlink *
spawn_window(spawn_request *sc, std::string *cause)
{
	session *s = sc->s;
	winlink *wl = sc->wl;
	window *w = nullptr;
	spawn_log(__func__, sc);

	// A respawn is refused while any pane of the window still has its pty open, unless the request
	// carries the kill flag.
	if (sc->flags & spawn_flag_respawn) {
		w = wl->win;
		if (!(sc->flags & spawn_flag_kill)) {
			for (auto &wp : w->panes) {
				if (wp->fd != -1) {
					*cause = string_printf(
					    "window %s:%d still active", s->name.c_str(), wl->idx);
					return nullptr;
				}
			}
		}
		// The first pane survives and every later pane is dropped, with clients made to forget
		// each one first. The survivor is then sized to the whole window and given a one-cell
		// layout.
		sc->wp0 = w->panes.front().get();
		window_zoom_off(w);
		layout_discard(w);
		while (w->panes.size() > 1) {
			window_pane *gone = w->panes.back().get();
			client_forget_pane(gone);
			window_drop_pane(w, gone);
		}
		window_pane_resize(sc->wp0, w->sx, w->sy);
		layout_single_pane(w, sc->wp0);
		window_set_active_pane(w, sc->wp0, false);
	}

	if (!(sc->flags & spawn_flag_respawn)) {
		int idx = sc->idx;
		// With no index requested, winlink_insert is handed -1 - base-index, so base-index 1
		// becomes -2.
		if (idx == -1)
			idx = -1 - (int)options_number(s->oo, "base-index");
		// An explicit index already in use is an error unless kill is set; then the old winlink is
		// unlinked. If it was current, detached is cleared so the new window takes its place.
		if (sc->idx != -1 && (wl = winlink_at(s->windows, sc->idx)) != nullptr) {
			if (!(sc->flags & spawn_flag_kill)) {
				*cause = string_printf("index %d in use", sc->idx);
				return nullptr;
			}
			winlink_clear_alerts(wl);
			raise_session_window_event("window-unlinked", s, wl->win);
			recent_remove(s->recent_winlinks, wl);
			if (s->current_winlink == wl) {
				s->current_winlink = nullptr;
				sc->flags &= ~spawn_flag_detached;
			}
			winlink_remove(s->windows, wl);
		}
		wl = winlink_insert(s->windows, idx);
		if (wl == nullptr) {
			*cause = string_printf("couldn't add window %d", sc->idx);
			return nullptr;
		}
		wl->s = s;
		uint32_t sx, sy, xp, yp;
		default_window_size(sc->size_client, s, nullptr, &sx, &sy, &xp, &yp, -1);
		w = window_create(sx, sy, xp, yp);
		// A session that had no current winlink gets the new one, so it has a current window as
		// soon as one exists.
		if (s->current_winlink == nullptr)
			s->current_winlink = wl;
		winlink_set_window(wl, w);
		window_set_latest(w, sc->size_client);
		sc->wl = wl;
	}

	// Quiet keeps spawn_pane from raising window-layout-changed and from announcing the
	// active-pane change. This function raises window-linked itself.
	sc->flags |= spawn_flag_quiet;
	if (spawn_pane(sc, cause) == nullptr) {
		if (!(sc->flags & spawn_flag_respawn)) {
			if (s->current_winlink == wl)
				s->current_winlink = nullptr;
			winlink_remove(s->windows, wl);
		}
		return nullptr;
	}

	if (sc->flags & spawn_flag_respawn) {
		if (!(sc->flags & spawn_flag_detached))
			session_make_current(s, wl);
		group_sync(s);
		return wl;
	}

	// An explicit name switches automatic-rename off for the window, so update_automatic_name will
	// not replace it.
	if (sc->name != nullptr) {
		window_rename(w, sc->name);
		options_put_number(w->oo, "automatic-rename", 0);
	} else
		window_rename(w, initial_window_name(w));
	if (!(sc->flags & spawn_flag_detached))
		session_make_current(s, wl);
	raise_winlink_event("window-linked", wl);
	group_sync(s);
	return wl;
}

// The terminal settings a new pane starts with.
static void
spawn_set_termios(int fd, session *s)
{
	// Runs in the child, so a failure simply ends the child with status 1. The control characters
	// come from the session's saved termios when there is one. VERASE is taken from the backspace
	// option, capped at 127.
	struct termios tio;
	if (tcgetattr(fd, &tio) != 0)
		_exit(1);
	if (s != nullptr && s->saved_termios != nullptr)
		memcpy(tio.c_cc, s->saved_termios->c_cc, sizeof tio.c_cc);
	long long bs = options_number(global_server_options, "backspace");
	tio.c_cc[VERASE] = bs < 127 ? (cc_t)bs : (cc_t)127;
#ifdef IUTF8
	tio.c_iflag |= IUTF8;
#endif
	if (tcsetattr(fd, TCSANOW, &tio) != 0)
		_exit(1);
}

// "/bin/bash" gives "bash". A path ending in '/' or holding no '/' is returned whole.
static const char *
shell_file_name(const std::string &shell)
{
	const char *slash = strrchr(shell.c_str(), '/');
	if (slash != nullptr && slash[1] != '\0')
		return slash + 1;
	return shell.c_str();
}

// In the child: the directory, PWD and the program. Never returns.
[[noreturn]] static void
spawn_child(window_pane *wp, session *s, env_table *env, const std::string &cwd)
{
	// The directory falls back from cwd to the home directory to "/", and PWD is set to whichever
	// chdir succeeded.
	if (!cwd.empty() && chdir(cwd.c_str()) == 0)
		env_assign(env, "PWD", 0, "%s", cwd.c_str());
	else {
		std::string home = home_directory();
		if (!home.empty() && chdir(home.c_str()) == 0)
			env_assign(env, "PWD", 0, "%s", home.c_str());
		else {
			if (chdir("/") != 0)
				fatal_exit("chdir failed");
			env_assign(env, "PWD", 0, "%s", "/");
		}
	}
	spawn_set_termios(STDIN_FILENO, s);
	// Only descriptors 0 to 2 reach the program. Signals go back to their defaults and are
	// unblocked, undoing the mask the parent set before forkpty.
	closefrom(STDERR_FILENO + 1);
	for (int sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	log_stop();
	env_export_process(env);

	const std::string &shell = wp->shell;
	// Several words are executed directly through PATH. A single word is run by the shell with -c.
	// No words starts a login shell, with argv[0] such as "-bash".
	if (wp->argv.size() > 1) {
		std::vector<char *> args;
		for (auto &a : wp->argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execvp(args[0], args.data());
	} else if (wp->argv.size() == 1) {
		execl(shell.c_str(), shell_file_name(shell), "-c", wp->argv[0].c_str(),
		    (char *)nullptr);
	} else {
		std::string argv0 = std::string("-") + shell_file_name(shell);
		execl(shell.c_str(), argv0.c_str(), (char *)nullptr);
	}
	// Reached only when exec fails; _exit leaves the parent's buffers and handlers alone.
	_exit(1);
}

window_pane *
spawn_pane(spawn_request *sc, std::string *cause)
{
	session *s = sc->s;
	spawn_log(__func__, sc);

	// Working directory.
	std::string cwd;
	bool have_cwd = false;
	// A relative cwd is joined to the client's working directory: "src" with base "/home/x" gives
	// "/home/x/src". A respawn without a cwd keeps the pane's previous directory.
	if (sc->cwd != nullptr) {
		cwd = sc->cwd;
		if (cwd.empty() || cwd[0] != '/') {
			std::string base = client_working_directory(sc->c, s);
			cwd = base + "/" + cwd;
		}
		have_cwd = true;
	} else if (!(sc->flags & spawn_flag_respawn)) {
		cwd = client_working_directory(sc->c, s);
		have_cwd = true;
	}

	unsigned history_lines = (unsigned)options_number(s->oo, "history-limit");
	window *w = sc->wl->win;
	window_pane *wp;
	// The old pane is reused after its output, input timer, pty, modes, screen state and parser
	// are torn down. A live pane needs the kill flag.
	if (sc->flags & spawn_flag_respawn) {
		wp = sc->wp0;
		if (wp->fd != -1 && !(sc->flags & spawn_flag_kill)) {
			unsigned idx = 0;
			pane_index_of(wp, &idx);
			*cause = string_printf(
			    "pane %s:%d.%u still active", s->name.c_str(), sc->wl->idx, idx);
			return nullptr;
		}
		pane_close_output(wp);
		wp->input_timer.reset();
		if (wp->fd != -1)
			close(wp->fd);
		wp->fd = -1;
		pane_pop_all_modes(wp);
		screen_reset_state(&wp->base);
		wp->parser.reset();
		wp->flags &= ~(pane_flag_status_ready | pane_flag_status_drawn | pane_flag_empty);
	} else {
		// A new pane goes into the cell a split made for it, or else gets a single-pane layout of
		// its own.
		wp = window_add_pane(w, sc->wp0, history_lines, sc->flags);
		if (sc->lc != nullptr)
			cell_attach_pane(sc->lc, wp, (sc->flags & spawn_flag_zoom) != 0);
		else
			layout_single_pane(w, wp);
	}

	// Without argv, a new pane takes default-command as one word (run through the shell's -c) or
	// nothing at all (a login shell). A respawn keeps the pane's earlier argv.
	if (!sc->argv.empty())
		wp->argv = sc->argv;
	else if (!(sc->flags & spawn_flag_respawn)) {
		const std::string &dc = options_text(s->oo, "default-command");
		wp->argv.clear();
		if (!dc.empty())
			wp->argv.push_back(dc);
	}
	if (have_cwd)
		wp->cwd = cwd;

	// The released table is destroyed by hand on every parent path below; in the child it is
	// exported and exec replaces the process.
	env_table *env = env_for_new_process(s, false).release();
	if (sc->environment != nullptr)
		env_copy_into(sc->environment, env);
	env_assign(env, "VORN_PANE", 0, "%%%u", wp->id);
	client *c = sc->c;
	// A client attached to no session passes its own PATH on to the program.
	if (c != nullptr && c->session == nullptr) {
		for (const auto &e : c->environment) {
			if (e.compare(0, 5, "PATH=") == 0)
				env_assign(env, "PATH", 0, "%s", e.c_str() + 5);
		}
	}
	env_entry *path = env_lookup(env, "PATH");
	if (path == nullptr || !path->has_value)
		env_assign(env, "PATH", 0, "%s", "/usr/bin:/bin");

	if (!(sc->flags & spawn_flag_respawn)) {
		// An unusable default-shell becomes /bin/sh; a respawn keeps the shell already chosen.
		const std::string &ds = options_text(s->oo, "default-shell");
		wp->shell = shell_usable(ds.c_str()) ? ds : "/bin/sh";
	}
	env_assign(env, "SHELL", 0, "%s", wp->shell.c_str());

	log_line("%s: shell=%s", __func__, wp->shell.c_str());
	if (!wp->argv.empty())
		log_line("%s: cmd=%s", __func__, join_words(wp->argv).c_str());
	log_line("%s: cwd=%s", __func__, wp->cwd.c_str());
	env_dump_log(env, "%s: environment ", __func__);

	struct winsize ws;
	memset(&ws, 0, sizeof ws);
	ws.ws_col = (unsigned short)wp->sx;
	ws.ws_row = (unsigned short)wp->sy;
	// The pixel size is the window's per-cell pixels times the cell count.
	ws.ws_xpixel = (unsigned short)(w->x_pixels * ws.ws_col);
	ws.ws_ypixel = (unsigned short)(w->y_pixels * ws.ws_row);

	// Every signal stays blocked across forkpty, so the child cannot run a server handler before
	// spawn_child resets them. The parent restores the old mask on each path.
	sigset_t all, old;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &old);

	// An empty pane runs no process: its fd stays -1, the cursor is hidden and CRLF mode is set.
	if (sc->flags & spawn_flag_empty) {
		wp->base.mode &= ~MODE_CURSOR;
		wp->base.mode |= MODE_CRLF;
		wp->flags |= pane_flag_empty;
		sigprocmask(SIG_SETMASK, &old, nullptr);
		env_table_destroy(env);
		goto done;
	}

	{
		char tty[64] = "";
		int master = -1;
		pid_t pid = forkpty(&master, tty, nullptr, &ws);
		// If the fork fails, a newly added pane is removed again; a respawned pane is kept.
		if (pid == -1) {
			*cause = string_printf("fork failed: %s", strerror(errno));
			if (!(sc->flags & spawn_flag_respawn)) {
				client_forget_pane(wp);
				layout_remove_pane(wp);
				window_drop_pane(w, wp);
			}
			sigprocmask(SIG_SETMASK, &old, nullptr);
			env_table_destroy(env);
			return nullptr;
		}
		if (pid == 0)
			spawn_child(wp, s, env, wp->cwd);
		wp->pid = pid;
		wp->fd = master;
		wp->tty = tty;
		// Close-on-exec keeps later children from inheriting this pane's master.
		fcntl(master, F_SETFD, FD_CLOEXEC);
		// Clearing started makes pane_program_started probe /proc again for the new program.
		wp->flags &= ~(pane_flag_exited | pane_flag_started);
		sigprocmask(SIG_SETMASK, &old, nullptr);
		pane_start_reading(wp);
		env_table_destroy(env);
	}

done:
	// A respawn returns here; spawn_window decides what becomes current.
	if (sc->flags & spawn_flag_respawn)
		return wp;
	// The new pane becomes active unless it is detached and the window already has an active pane.
	if (!(sc->flags & spawn_flag_detached) || w->active == nullptr)
		window_set_active_pane(w, wp, !(sc->flags & spawn_flag_quiet));
	if (!(sc->flags & spawn_flag_quiet))
		raise_window_event("window-layout-changed", w);
	return wp;
}

// Traced for "\"exec -vim file\"": the quotes are stripped, leaving "exec -vim file". Then "exec "
// and the dashes are skipped, giving "vim file", and the first word "vim" remains. A leading '/'
// keeps only the last path component, so "/usr/bin/python3" gives "python3". Trailing characters
// that are neither alphanumeric nor punctuation are trimmed.
std::string
clean_window_name(std::string_view text)
{
	std::string copy(text);
	size_t at = 0;
	if (!copy.empty() && copy[0] == '"') {
		copy.erase(0, 1);
		size_t q = copy.find('"');
		if (q != std::string::npos)
			copy.erase(q);
	}
	if (copy.compare(0, 5, "exec ") == 0)
		at = 5;
	while (at < copy.size() && (copy[at] == ' ' || copy[at] == '-'))
		at++;
	std::string name = copy.substr(at);
	size_t blank = name.find(' ');
	if (blank != std::string::npos)
		name.erase(blank);
	while (!name.empty()) {
		unsigned char last = (unsigned char)name.back();
		if (isalnum(last) || ispunct(last))
			break;
		name.pop_back();
	}
	if (!name.empty() && name[0] == '/') {
		size_t slash = name.rfind('/');
		name = name.substr(slash + 1);
	}
	return name;
}

// No active pane gives an empty name; otherwise the pane's joined argv is cleaned, or its shell
// when argv is empty.
std::string
initial_window_name(window *w)
{
	window_pane *wp = w->active;
	if (wp == nullptr)
		return "";
	if (!wp->argv.empty())
		return clean_window_name(join_words(wp->argv));
	return clean_window_name(wp->shell);
}

// Only marks the window as due; the renaming happens in the next update_automatic_name pass.
static void
rename_timer_fired(int, short, void *arg)
{
	window *w = static_cast<window *>(arg);
	log_line("@%u name timer expired", w->id);
	w->rename_due = true;
}

// The name without a format expander: the pane's foreground program.
static std::string
plain_automatic_name(window_pane *wp)
{
	// The foreground process name read through the pane's pty wins; failing that, the initial name
	// is used. An exited pane gets "[dead]" appended.
	std::string name;
	char *fg = wp->fd != -1 ? pane_process_name(wp->fd) : nullptr;
	if (fg != nullptr) {
		name = clean_window_name(fg);
		free(fg);
	} else
		name = initial_window_name(wp->win);
	if (wp->flags & pane_flag_exited)
		name += "[dead]";
	return name;
}

// Whether the pane's foreground process is past the exec of its program (no
// longer vorn's own child getting ready). A shell still running the pane's
// command counts: it starts in the pane's directory and its own directory is
// the truth once it changes it (the name waits for the command instead).
static bool
pane_child_left_vorn(window_pane *wp)
{
	// No foreground group (pgrp <= 0) counts as having left; otherwise the process has left only
	// once it no longer runs the server's own executable.
	if (wp->flags & pane_flag_started)
		return true;
	pid_t pgrp = tcgetpgrp(wp->fd);
	return pgrp <= 0 || !process_runs_file(pgrp, "/proc/self/exe");
}

const char *
pane_current_directory(window_pane *wp)
{
	// The returned pointer may point into this static string, which is overwritten by the next
	// call.
	static std::string reported;
	if (wp->base.has_path && reported_directory(wp->base.path, &reported, nullptr))
		return reported.c_str();
	// The order is the reported OSC 7 path, then the process cwd once the program runs, then the
	// stored start directory, else null.
	const char *cwd =
	    wp->fd != -1 && pane_child_left_vorn(wp) ? pane_process_cwd(wp->fd) : nullptr;
	if (cwd == nullptr && !wp->cwd.empty())
		cwd = wp->cwd.c_str();
	return cwd;
}

bool
pane_program_started(window_pane *wp)
{
	if (wp->flags & pane_flag_started)
		return true;
	// With no pty or no foreground group, the program counts as started. The server's own binary
	// in the foreground means not started. So does a command still run by the pane's own shell
	// process. Only true is cached.
	bool started = true;
	pid_t pgrp = wp->fd == -1 ? 0 : tcgetpgrp(wp->fd);
	if (pgrp > 0) {
		if (process_runs_file(pgrp, "/proc/self/exe"))
			started = false;
		else if (!wp->argv.empty() && pgrp == wp->pid)
			started = !process_runs_file(pgrp, wp->shell.c_str());
	}
	if (started)
		wp->flags |= pane_flag_started;
	return started;
}

void
update_automatic_name(window *w)
{
	window_pane *wp = w->active;
	if (wp == nullptr)
		return;
	// Every pass asks this of every window: test the pane's flag before
	// looking the option up.
	if (!(wp->flags & pane_flag_changed)) {
		if (log_level() != 0 && options_number(w->oo, "automatic-rename"))
			log_line("@%u active pane not changed", w->id);
		return;
	}
	if (!options_number(w->oo, "automatic-rename"))
		return;
	log_line("@%u active pane changed", w->id);
	struct timeval now, diff;
	gettimeofday(&now, nullptr);
	timersub(&now, &w->auto_named_at, &diff);
	// The microseconds since the window was last named automatically.
	long long elapsed = (long long)diff.tv_sec * 1000000 + diff.tv_usec;
	// Naming runs programs' names through a format and reads /proc: it is
	// done in a pass of its own, the one after the timer fires (at once
	// when the last name is old enough), never in the pass that draws the
	// output which changed the pane (a typed key's echo).
	if (elapsed < 500000 || !w->rename_due) {
		int left = elapsed < 500000 ? (int)(500000 - elapsed) : 0;
		if (!w->rename_timer)
			w->rename_timer =
			    event_ptr(evtimer_new(event_loop_base(), rename_timer_fired, w));
		if (w->rename_timer && evtimer_pending(w->rename_timer.get(), nullptr))
			log_line("@%u name timer already queued (%d left)", w->id, left);
		else if (w->rename_timer) {
			log_line("@%u name timer queued (%d left)", w->id, left);
			struct timeval tv = { 0, left };
			evtimer_add(w->rename_timer.get(), &tv);
		}
		return;
	}
	w->rename_due = false;
	// rename_due is cleared but pane_flag_changed stays set, so the timer fires again in 50 ms and
	// the next pass retries.
	if (!pane_program_started(wp)) {
		// The name from the command stays until the program runs.
		struct timeval tv = { 0, 50000 };
		if (w->rename_timer)
			evtimer_add(w->rename_timer.get(), &tv);
		return;
	}
	// The time is recorded, the timer cancelled and the changed flag cleared before expanding the
	// name, so output arriving meanwhile marks the pane changed again.
	w->auto_named_at = now;
	if (w->rename_timer)
		evtimer_del(w->rename_timer.get());
	wp->flags &= ~pane_flag_changed;
	const std::string &fmt = options_text(w->oo, "automatic-rename-format");
	std::string name =
	    name_expander != nullptr ? name_expander(w, wp, fmt) : plain_automatic_name(wp);
	// Borders and status are redrawn only when the name actually differs.
	if (name != w->name) {
		log_line("@%u new name %s (was %s)", w->id, name.c_str(), w->name.c_str());
		window_rename(w, name);
		redraw_window_borders(w);
		status_redraw_window(w);
	} else
		log_line("@%u name not changed (still %s)", w->id, w->name.c_str());
}
