// Run operation of restore-sessions: the sessions of a snapshot built again
// with their names, window indexes and names, layouts, directories, active
// panes and saved history, a pane each loop pass. Each pane starts the
// default command or shell; only a command that session-restore-commands
// lists starts again.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <event2/event.h>
#include <sys/stat.h>

#include "base/callback_arg.h"
#include "base/event_loop.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "commands/arguments.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_host.h"
#include "commands/cmd_queue.h"
#include "commands/cmd_session_exec.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/session.h"
#include "model/snapshot.h"
#include "model/spawn.h"
#include "model/window.h"

// The size a layout text gives its window, or false.
static bool
layout_size(const std::string &layout, unsigned *sx, unsigned *sy)
{
	unsigned csum;
	return sscanf(layout.c_str(), "%4x,%ux%u,", &csum, sx, sy) == 3 && *sx >= 1 && *sy >= 1 &&
	    *sx <= window_maximum_size && *sy <= window_maximum_size;
}

namespace {

// One restore in steps, so that the server goes on serving meanwhile: the
// file's lines read a few thousand a loop pass, then a window made each
// pass. The session being built is held by id: a command between two
// steps may kill it.
struct restore_job {
	queue_item *item = nullptr; // waiting until the last step
	std::string path;
	std::string data; // the file, which the lines not yet read point into
	snapshot snap;
	bool read = false; // every line of snap read
	size_t session = 0, window = 0; // in snap: the next to make
	uint32_t session_id = MODEL_ID_NONE; // made from snap.sessions[session]
	uint32_t window_id = MODEL_ID_NONE; // the window being made
	// The window made last while its panes get their saved lines, a few
	// thousand a pass (their programs' output held until then).
	const snapshot_window *drawn = nullptr;
	std::vector<uint32_t> drawn_panes; // ids, in the order of drawn->panes
	size_t drawn_pane = 0, drawn_line = 0;
	// Pane ids: a pane gets its saved id when no pane of this server ever
	// had it (ids from start up, not taken), so that targets and layouts
	// name the panes as before; otherwise the next id above all.
	uint32_t ids_start = 0, ids_top = 0;
	event_ptr timer;
};

void
pane_request(restore_job *job, spawn_request *sc, const snapshot_pane &pane)
{
	job->ids_top = std::max(job->ids_top, model().pane_id_counter);
	if (pane.id != MODEL_ID_NONE && pane.id >= job->ids_start && pane_by_id(pane.id) == nullptr)
		model().pane_id_counter = pane.id;
	else
		model().pane_id_counter = job->ids_top;
	sc->argv.clear();
	if (snapshot_command_allowed(pane.argv))
		sc->argv = pane.argv;
	sc->cwd = pane.cwd.empty() ? nullptr : pane.cwd.c_str();
}

// The counter goes on above every id given, between steps too.
void
pane_ids_settle(restore_job *job)
{
	job->ids_top = std::max(job->ids_top, model().pane_id_counter);
	model().pane_id_counter = job->ids_top;
}

// Makes the window with its first pane.
bool
window_start(restore_job *job, session *s, const snapshot_window &win)
{
	unsigned sx = 80, sy = 24;
	layout_size(win.layout, &sx, &sy);
	options_put_text(s->oo, "default-size", false, "%ux%u", sx, sy);

	spawn_request sc;
	sc.item = job->item;
	sc.item_name = "restore-sessions";
	sc.c = queue_item_client(job->item);
	sc.s = s;
	sc.idx = win.index;
	sc.name = win.automatic_name ? nullptr : win.name.c_str();
	sc.flags = spawn_flag_detached;
	pane_request(job, &sc, win.panes[0]);
	std::string cause;
	winlink *wl = spawn_window(&sc, &cause);
	options_delete_entry(options_lookup_local(s->oo, "default-size"));
	if (wl == nullptr) {
		cmdq_error(job->item, "%s:%d: create window failed: %s", s->name.c_str(), win.index,
		    cause.c_str());
		return false;
	}
	job->window_id = wl->win->id;
	return true;
}

// Splits the window's last pane for the next one; the panes are spread over
// the window in between so that there is room.
bool
window_split(restore_job *job, session *s, window *w, const snapshot_window &win, size_t i)
{
	std::string cause;
	window_pane *last = w->panes.back().get();
	layout_cell *lc = layout_split(last, LAYOUT_TOPBOTTOM, -1, 0);
	winlink *wl = winlink_showing(s->windows, w);
	if (lc == nullptr || wl == nullptr) {
		cmdq_error(job->item, "%s:%d: create pane failed: no space for new pane",
		    s->name.c_str(), win.index);
		return false;
	}
	spawn_request sc;
	sc.item = job->item;
	sc.item_name = "restore-sessions";
	sc.c = queue_item_client(job->item);
	sc.s = s;
	sc.wl = wl;
	sc.wp0 = last;
	sc.lc = lc;
	sc.flags = spawn_flag_detached;
	pane_request(job, &sc, win.panes[i]);
	window_pane *wp = spawn_pane(&sc, &cause);
	if (wp == nullptr) {
		cmdq_error(job->item, "%s:%d: create pane failed: %s", s->name.c_str(), win.index,
		    cause.c_str());
		return false;
	}
	preset_apply(w, preset_find("tiled"));
	return true;
}

void
window_lay_out(restore_job *job, session *s, window *w, const snapshot_window &win)
{
	unsigned sx, sy;
	std::string cause;
	if (layout_size(win.layout, &sx, &sy) && w->panes.size() == win.panes.size() &&
	    layout_parse(w, win.layout, &cause) != 0)
		cmdq_error(job->item, "%s:%d: %s", s->name.c_str(), win.index, cause.c_str());
}

void
window_finish(window *w, const snapshot_window &win)
{
	if (win.active < w->panes.size())
		window_set_active_pane(w, w->panes[win.active].get(), false);
	if (win.zoomed && w->panes.size() > 1)
		window_zoom_on(w->active);
}

// Makes the session, or tells why it is not restored.
session *
session_start(restore_job *job, const snapshot_session &ss)
{
	std::string name = session_clean_name(ss.name);
	if (name.empty()) {
		cmdq_print(job->item, "invalid session name, not restored: %s", ss.name.c_str());
		return nullptr;
	}
	if (session_by_name(name) != nullptr) {
		cmdq_print(job->item, "session %s exists, not restored", name.c_str());
		return nullptr;
	}
	// The environment is the client's, as for a new session.
	client *c = queue_item_client(job->item);
	env_table_ptr env = env_table_create();
	if (c != nullptr) {
		env_table_ptr from = env_table_create();
		for (const auto &e : c->environment)
			env_assign_pair(from.get(), e, 0);
		env_refresh_from(global_session_options, from.get(), env.get());
	}
	std::string cwd = ss.cwd.empty() ? client_working_directory(c, nullptr) : ss.cwd;
	options *oo = options_create(global_session_options);
	return session_create(nullptr, name.c_str(), cwd.c_str(), env.release(), oo, nullptr);
}

void
session_finish(session *s, const snapshot_session &ss)
{
	if (s->windows.empty()) {
		session_destroy(s, false, __func__);
		return;
	}
	if (s->windows.find(ss.current) == s->windows.end() ||
	    session_select_index(s, ss.current) != 0)
		session_select_index(s, s->windows.begin()->first);
	raise_session_event("session-created", s);
}

// Builds one window with its panes and its layout in one step; the saved
// lines follow in later steps (restore_draw). False when the window could
// not be made.
bool
window_build(restore_job *job, session *s, const snapshot_window &win)
{
	if (!window_start(job, s, win))
		return false;
	window *w = window_by_id(job->window_id);
	for (size_t i = 1; i < win.panes.size(); i++) {
		if (!window_split(job, s, w, win, i))
			break;
	}
	window_lay_out(job, s, w, win);
	// The saved lines go above whatever the programs print first: their
	// output waits until the lines are drawn, at the panes' final sizes.
	job->drawn = &win;
	job->drawn_panes.clear();
	job->drawn_pane = job->drawn_line = 0;
	for (size_t i = 0; i < w->panes.size() && i < win.panes.size(); i++) {
		pane_hold_output(w->panes[i].get(), true);
		job->drawn_panes.push_back(w->panes[i]->id);
	}
	return true;
}

// Lines drawn in one step.
constexpr size_t restore_draw_a_step = 1000;

// Draws the next saved lines of the window made last; false once they are
// all drawn and the window is finished.
bool
restore_draw(restore_job *job)
{
	const snapshot_window &win = *job->drawn;
	while (job->drawn_pane < job->drawn_panes.size()) {
		window_pane *wp = pane_by_id(job->drawn_panes[job->drawn_pane]);
		const auto &lines = win.panes[job->drawn_pane].lines;
		if (wp == nullptr || job->drawn_line >= lines.size()) {
			if (wp != nullptr)
				pane_hold_output(wp, false);
			job->drawn_pane++;
			job->drawn_line = 0;
			continue;
		}
		size_t n = std::min(restore_draw_a_step, lines.size() - job->drawn_line);
		snapshot_draw_lines(
		    &wp->base, std::span<const snapshot_line>(lines).subspan(job->drawn_line, n));
		job->drawn_line += n;
		return true;
	}
	if (window *w = window_by_id(job->window_id); w != nullptr)
		window_finish(w, win);
	job->drawn = nullptr;
	return false;
}

void restore_step_fired(evutil_socket_t, short, void *arg);

void
restore_next_pass(restore_job *job)
{
	if (!job->timer)
		job->timer.reset(evtimer_new(event_loop_base(), restore_step_fired, job));
	struct timeval tv = {};
	evtimer_add(job->timer.get(), &tv);
}

// Lines of the file read in one step.
constexpr size_t restore_lines_a_step = 1000;

// Runs one step; false when the restore is over.
bool
restore_step(restore_job *job)
{
	if (!job->read) {
		// The whole file is read before anything is made: a damaged
		// line refuses it all.
		std::string error;
		if (!snapshot_decode_step(&job->snap, restore_lines_a_step, &error, &job->read)) {
			cmdq_error(job->item, "%s: %s", job->path.c_str(), error.c_str());
			return false;
		}
		if (job->read)
			job->data = {};
		return true;
	}
	if (job->drawn != nullptr && restore_draw(job))
		return true;
	if (job->session >= job->snap.sessions.size())
		return false;
	const snapshot_session &ss = job->snap.sessions[job->session];
	session *s = nullptr;
	if (job->session_id == MODEL_ID_NONE) {
		s = session_start(job, ss);
		job->window = 0;
		if (s == nullptr) {
			job->session++;
			return true;
		}
		// Made with a window: no session is without one between steps.
		for (; job->window < ss.windows.size(); job->window++) {
			bool made = window_build(job, s, ss.windows[job->window]);
			pane_ids_settle(job);
			if (made) {
				job->session_id = s->id;
				job->window++;
				return true;
			}
		}
		session_finish(s, ss);
		job->session++;
		return true;
	}
	// Held by id: a command between two steps may have killed it.
	s = session_by_id(job->session_id);
	if (s != nullptr && job->window < ss.windows.size()) {
		window_build(job, s, ss.windows[job->window]);
		pane_ids_settle(job);
		job->window++;
		return true;
	}
	if (s != nullptr)
		session_finish(s, ss);
	job->session++;
	job->session_id = MODEL_ID_NONE;
	return true;
}

void
restore_step_fired(evutil_socket_t, short, void *arg)
{
	auto *job = static_cast<restore_job *>(arg);
	if (restore_step(job)) {
		restore_next_pass(job);
		return;
	}
	// Freed before the item goes on, which may run the next command.
	std::unique_ptr<restore_job> done(job);
	queue_item *item = job->item;
	done.reset();
	queue_item_resume(item);
}

// Starts restoring the data read from path; false (with the error shown)
// when it is no sound snapshot. The item waits until the last step.
bool
restore_start(queue_item *item, const std::string &path, std::string &&data)
{
	auto job = std::make_unique<restore_job>();
	std::string error;
	job->data = std::move(data);
	if (!snapshot_decode_outline(job->data, &job->snap, &error)) {
		cmdq_error(item, "%s: %s", path.c_str(), error.c_str());
		return false;
	}
	job->item = item;
	job->path = path;
	job->ids_start = job->ids_top = model().pane_id_counter;
	restore_next_pass(job.release());
	return true;
}

struct restore_read {
	queue_item *item = nullptr; // waiting
	std::string path;
};

void
restore_read_done(int error, std::string &data, void *arg)
{
	auto run = callback_arg_take<restore_read>(arg);
	if (cmd_host()->stream_client_gone(queue_item_client(run->item)))
		;
	else if (error == EFBIG)
		cmdq_error(
		    run->item, "%s: larger than %zu bytes", run->path.c_str(), SNAPSHOT_MAX_FILE);
	else if (error != 0)
		cmdq_error(run->item, "%s: %s", run->path.c_str(), strerror(error));
	else if (restore_start(run->item, run->path, std::move(data)))
		return; // resumed by the last step
	queue_item_resume(run->item);
}

// A file the user names is refused as the server's own would be, when the
// server sees it too (the client may see another file system).
bool
named_file_trusted(queue_item *item, const std::string &path)
{
	struct stat sb;
	std::string error;
	if (path == "-" || stat(path.c_str(), &sb) != 0 || snapshot_file_trusted(path, sb, &error))
		return true;
	cmdq_error(item, "%s", error.c_str());
	return false;
}

} // namespace

exec_result
cmd_restore_sessions_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	if (const char *fflag = args_flag_text(a, 'f')) {
		// A file the user names is read through the client, as other
		// commands read files, and refused once it is larger than a
		// snapshot may be.
		auto run = std::make_unique<restore_read>();
		run->item = item;
		run->path = fflag;
		if (run->path[0] != '/' && run->path != "-") {
			run->path = client_working_directory(queue_item_client(item), nullptr) +
			    "/" + fflag;
		}
		if (!named_file_trusted(item, run->path))
			return EXEC_ERROR;
		const std::string &path = run->path;
		cmd_host()->stream_read(queue_item_client(item), path, restore_read_done,
		    callback_arg_give(std::move(run)), nullptr, SNAPSHOT_MAX_FILE);
		return EXEC_WAIT;
	}

	std::string path = snapshot_restore_path();
	if (path.empty()) {
		cmdq_error(item, "no state directory for the session snapshot");
		return EXEC_ERROR;
	}
	std::string data, error;
	if (!snapshot_file_load(path, &data, &error)) {
		cmdq_error(item, "%s", error.c_str());
		return EXEC_ERROR;
	}
	return restore_start(item, path, std::move(data)) ? EXEC_WAIT : EXEC_ERROR;
}
