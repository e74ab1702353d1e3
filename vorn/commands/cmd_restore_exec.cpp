// Run operation of restore-sessions: the sessions of a snapshot built again
// with their names, window indexes and names, layouts, directories, active
// panes and saved history. Each pane starts the default command or shell;
// only a command that session-restore-commands lists starts again.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/callback_arg.h"
#include "base/log.h"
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

// Pane ids of a restore: a pane gets its saved id when no pane of this
// server ever had it (ids from start up, not taken), so that targets and
// layouts name the panes as before; otherwise the next id above all.
static struct {
	uint32_t start = 0;
	uint32_t top = 0;
} restore_ids;

static void
restore_ids_begin()
{
	restore_ids.start = restore_ids.top = model().pane_id_counter;
}

static void
restore_ids_end()
{
	model().pane_id_counter = std::max(model().pane_id_counter, restore_ids.top);
}

static void
pane_request(spawn_request *sc, const snapshot_pane &pane)
{
	restore_ids.top = std::max(restore_ids.top, model().pane_id_counter);
	if (pane.id != UINT32_MAX && pane.id >= restore_ids.start && pane_by_id(pane.id) == nullptr)
		model().pane_id_counter = pane.id;
	else
		model().pane_id_counter = restore_ids.top;
	sc->argv.clear();
	if (snapshot_command_allowed(pane.argv))
		sc->argv = pane.argv;
	sc->cwd = pane.cwd.empty() ? nullptr : pane.cwd.c_str();
}

// The window's panes after the first, each split from the last one; the
// panes are spread over the window in between so that there is room.
static bool
split_panes(spawn_request *sc, window *w, const snapshot_window &win, std::string *cause)
{
	int tiled = preset_find("tiled");
	for (size_t i = 1; i < win.panes.size(); i++) {
		window_pane *last = w->panes.back().get();
		layout_cell *lc = layout_split(last, LAYOUT_TOPBOTTOM, -1, 0);
		if (lc == nullptr) {
			*cause = "no space for new pane";
			return false;
		}
		sc->wp0 = last;
		sc->lc = lc;
		sc->flags = spawn_flag_detached;
		pane_request(sc, win.panes[i]);
		if (spawn_pane(sc, cause) == nullptr)
			return false;
		preset_apply(w, tiled);
	}
	return true;
}

static void
restore_window(queue_item *item, client *c, session *s, const snapshot_window &win)
{
	unsigned sx = 80, sy = 24;
	bool have_layout = layout_size(win.layout, &sx, &sy);
	options_put_text(s->oo, "default-size", false, "%ux%u", sx, sy);

	spawn_request sc;
	sc.item = item;
	sc.item_name = "restore-sessions";
	sc.c = c;
	sc.s = s;
	sc.idx = win.index;
	sc.name = win.automatic_name ? nullptr : win.name.c_str();
	sc.flags = spawn_flag_detached;
	pane_request(&sc, win.panes[0]);
	std::string cause;
	winlink *wl = spawn_window(&sc, &cause);
	options_delete_entry(options_lookup_local(s->oo, "default-size"));
	if (wl == nullptr) {
		cmdq_error(item, "%s:%d: create window failed: %s", s->name.c_str(), win.index,
		    cause.c_str());
		return;
	}
	window *w = wl->win;
	sc.wl = wl;
	if (!split_panes(&sc, w, win, &cause)) {
		cmdq_error(item, "%s:%d: create pane failed: %s", s->name.c_str(), win.index,
		    cause.c_str());
	}
	if (have_layout && w->panes.size() == win.panes.size() &&
	    layout_parse(w, win.layout, &cause) != 0) {
		cmdq_error(item, "%s:%d: %s", s->name.c_str(), win.index, cause.c_str());
	}

	// The saved lines go above whatever the programs print first.
	for (size_t i = 0; i < w->panes.size() && i < win.panes.size(); i++)
		snapshot_draw_lines(&w->panes[i]->base, win.panes[i].lines);
	if (win.active < w->panes.size())
		window_set_active_pane(w, w->panes[win.active].get(), false);
	if (win.zoomed && w->panes.size() > 1)
		window_zoom_on(w->active);
}

static void
restore_session(queue_item *item, client *c, const snapshot_session &ss)
{
	std::string name = session_clean_name(ss.name);
	if (name.empty()) {
		cmdq_print(item, "invalid session name, not restored: %s", ss.name.c_str());
		return;
	}
	if (session_by_name(name) != nullptr) {
		cmdq_print(item, "session %s exists, not restored", name.c_str());
		return;
	}

	// The environment is the client's, as for a new session.
	env_table_ptr env = env_table_create();
	if (c != nullptr) {
		env_table_ptr from = env_table_create();
		for (const auto &e : c->environment)
			env_assign_pair(from.get(), e, 0);
		env_refresh_from(global_session_options, from.get(), env.get());
	}
	std::string cwd = ss.cwd.empty() ? client_working_directory(c, nullptr) : ss.cwd;
	options *oo = options_create(global_session_options);
	session *s = session_create(nullptr, name.c_str(), cwd.c_str(), env.release(), oo, nullptr);
	for (const auto &win : ss.windows)
		restore_window(item, c, s, win);
	if (s->windows.empty()) {
		session_destroy(s, false, __func__);
		return;
	}
	if (s->windows.find(ss.current) == s->windows.end() ||
	    session_select_index(s, ss.current) != 0)
		session_select_index(s, s->windows.begin()->first);
	raise_session_event("session-created", s);
}

// False when the data is no sound snapshot.
static bool
restore_from(queue_item *item, const std::string &path, std::string_view data)
{
	snapshot snap;
	std::string error;
	if (!snapshot_decode(data, &snap, &error)) {
		cmdq_error(item, "%s: %s", path.c_str(), error.c_str());
		return false;
	}
	client *c = queue_item_client(item);
	restore_ids_begin();
	for (const auto &ss : snap.sessions)
		restore_session(item, c, ss);
	restore_ids_end();
	return true;
}

namespace {

struct restore_run {
	queue_item *item = nullptr; // waiting
	std::string path;
};

void
restore_read_done(int error, std::string &data, void *arg)
{
	auto run = callback_arg_take<restore_run>(arg);
	if (cmd_host()->stream_client_gone(queue_item_client(run->item)))
		;
	else if (error != 0)
		cmdq_error(run->item, "%s: %s", run->path.c_str(), strerror(error));
	else if (data.size() > SNAPSHOT_MAX_FILE)
		cmdq_error(run->item, "%s: not a snapshot file", run->path.c_str());
	else
		restore_from(run->item, run->path, data);
	queue_item_resume(run->item);
}

} // namespace

exec_result
cmd_restore_sessions_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	if (const char *fflag = args_flag_text(a, 'f')) {
		// A file the user names is read through the client, as other
		// commands read files.
		auto run = std::make_unique<restore_run>();
		run->item = item;
		run->path = fflag;
		if (run->path[0] != '/' && run->path != "-") {
			run->path = client_working_directory(queue_item_client(item), nullptr) +
			    "/" + fflag;
		}
		const std::string &path = run->path;
		cmd_host()->stream_read(queue_item_client(item), path, restore_read_done,
		    callback_arg_give(std::move(run)), nullptr);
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
	return restore_from(item, path, data) ? EXEC_DONE : EXEC_ERROR;
}
