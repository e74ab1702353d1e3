// The session snapshot and the object model: the sessions read into a
// snapshot, saved history drawn into a new pane's screen, the commands that
// may start again, and the server's timer that keeps the file current.
#include <event2/event.h>
#include <fnmatch.h>

#include "base/event_loop.h"
#include "base/log.h"
#include "base/osdep.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "emulation/utf8.h"
#include "model/layout.h"
#include "model/options.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/snapshot.h"
#include "model/window.h"

// Seconds between a change and the write it causes.
constexpr int SNAPSHOT_DELAY = 3;

// The panes of a layout tree in leaf order.
static void
leaf_panes(const layout_cell *lc, std::vector<window_pane *> *out)
{
	if (lc->type == LAYOUT_WINDOWPANE) {
		if (lc->wp != nullptr)
			out->push_back(lc->wp);
		return;
	}
	for (const auto &child : lc->children)
		leaf_panes(child.get(), out);
}

static bool
line_blank(const grid_line *gl)
{
	return gl == nullptr || gl->used == 0;
}

// A line of a grid as runs of one look.
static void
line_collect(const grid *gd, unsigned py, snapshot_line *line)
{
	const grid_line *gl = grid_peek_line(gd, py);
	line->wrapped = (gl->flags & GRID_LINE_WRAPPED) != 0;
	unsigned used = gl->used;
	grid_cell gc;
	for (unsigned px = 0; px < used; px++) {
		grid_get_cell(gd, px, py, &gc);
		if (gc.flags & GRID_FLAG_PADDING)
			continue;
		uint8_t flags = gc.flags & GRID_FLAG_NOPALETTE;
		snapshot_run *run = line->runs.empty() ? nullptr : &line->runs.back();
		if (run == nullptr || run->attr != gc.attr || run->flags != flags ||
		    run->fg != gc.fg || run->bg != gc.bg || run->us != gc.us) {
			line->runs.emplace_back();
			run = &line->runs.back();
			run->attr = gc.attr;
			run->flags = flags;
			run->fg = gc.fg;
			run->bg = gc.bg;
			run->us = gc.us;
		}
		if (gc.data.size == 0)
			run->text += ' ';
		else
			run->text.append((const char *)gc.data.data, gc.data.size);
	}
	// Trailing blanks of the default look are no content.
	while (!line->runs.empty()) {
		snapshot_run &last = line->runs.back();
		if (last.attr != 0 || last.bg != 8 || last.us != 0)
			break;
		while (!last.text.empty() && last.text.back() == ' ')
			last.text.pop_back();
		if (!last.text.empty())
			break;
		line->runs.pop_back();
	}
}

// The last lines of a pane's history and normal screen (under the
// alternate screen when a program shows that), without trailing blanks.
static void
pane_lines(window_pane *wp, unsigned limit, std::vector<snapshot_line> *out)
{
	const screen *s = &wp->base;
	const grid *gd = s->gd.get();
	const grid *visible = s->alt_grid != nullptr ? s->alt_grid.get() : gd;
	unsigned visible_first = s->alt_grid != nullptr ? 0 : gd->history_size;

	// Lines 0 to history_size - 1 of gd, then the visible lines.
	unsigned total = gd->history_size + visible->height;
	auto at = [&](unsigned n, unsigned *y) -> const grid * {
		if (n < gd->history_size) {
			*y = n;
			return gd;
		}
		*y = visible_first + (n - gd->history_size);
		return visible;
	};
	unsigned end = total, y;
	while (end > 0) {
		const grid *g = at(end - 1, &y);
		if (!line_blank(grid_peek_line(g, y)))
			break;
		end--;
	}
	unsigned start = end > limit ? end - limit : 0;
	for (unsigned n = start; n < end; n++) {
		const grid *g = at(n, &y);
		out->emplace_back();
		line_collect(g, y, &out->back());
	}
}

static void
window_collect(winlink *wl, unsigned history_lines, snapshot_window *out)
{
	window *w = wl->win;
	out->index = wl->idx;
	out->name = w->name;
	out->automatic_name = options_number(w->oo, "automatic-rename") != 0;
	out->zoomed = (w->flags & window_state_zoomed) != 0;
	const layout_cell *tree =
	    w->unzoomed_tree != nullptr ? w->unzoomed_tree.get() : w->layout_tree.get();
	std::vector<window_pane *> order;
	if (tree != nullptr) {
		out->layout = layout_to_text(tree);
		leaf_panes(tree, &order);
	}
	if (order.size() != w->panes.size()) {
		// Not a tree of every pane: the layout cannot be applied again.
		out->layout.clear();
		order.clear();
		for (auto &wp : w->panes)
			order.push_back(wp.get());
	}
	for (window_pane *wp : order) {
		if (wp == w->active)
			out->active = (unsigned)out->panes.size();
		snapshot_pane pane;
		pane.id = wp->id;
		const char *cwd = pane_current_directory(wp);
		pane.cwd = cwd != nullptr ? cwd : wp->cwd;
		pane.argv = wp->argv;
		if (history_lines != 0)
			pane_lines(wp, history_lines, &pane.lines);
		out->panes.push_back(std::move(pane));
	}
}

void
snapshot_collect(snapshot *snap, unsigned history_lines)
{
	snap->sessions.clear();
	for (auto &[name, s] : model().sessions) {
		if (s->windows.empty())
			continue;
		snapshot_session ss;
		ss.name = s->name;
		ss.cwd = s->cwd;
		ss.current = s->current_winlink != nullptr ? s->current_winlink->idx : -1;
		for (auto &[idx, wl] : s->windows) {
			ss.windows.emplace_back();
			window_collect(wl.get(), history_lines, &ss.windows.back());
		}
		snap->sessions.push_back(std::move(ss));
	}
}

void
snapshot_draw_lines(screen *s, std::span<const snapshot_line> lines)
{
	screen_writer ctx;
	screen_write_start(&ctx, s);
	for (const auto &line : lines) {
		for (const auto &run : line.runs) {
			grid_cell gc = grid_default_cell;
			gc.attr = run.attr;
			gc.flags = run.flags;
			gc.fg = run.fg;
			gc.bg = run.bg;
			gc.us = run.us;
			std::string_view text = run.text;
			while (!text.empty()) {
				size_t n = 1;
				if ((unsigned char)text[0] < 0x80)
					utf8_from_byte(&gc.data, (unsigned char)text[0]);
				else if ((n = utf8_decode_one(text, &gc.data)) == 0)
					break;
				text.remove_prefix(n);
				// Characters that join the one before are dropped.
				if (gc.data.width != 0 && gc.data.width <= 2)
					screen_write_cell(&ctx, &gc);
			}
		}
		screen_write_return(&ctx);
		screen_write_linefeed(&ctx, line.wrapped, 8);
	}
	screen_write_stop(&ctx);
}

bool
snapshot_command_allowed(const std::vector<std::string> &argv)
{
	if (argv.empty())
		return false;
	std::string command;
	for (const auto &word : argv)
		command += (command.empty() ? "" : " ") + word;
	options_entry *o = options_lookup(global_server_options, "session-restore-commands");
	if (o == nullptr)
		return false;
	for (auto *a = options_list_first(o); a != nullptr; a = options_list_next(a)) {
		const std::string &pattern = options_list_item_string(a);
		if (!pattern.empty() && fnmatch(pattern.c_str(), command.c_str(), 0) == 0)
			return true;
	}
	return false;
}

static event_ptr snapshot_timer;
static bool snapshot_on; // the option, read when options change
static bool snapshot_armed;
static bool snapshot_stopped;
static std::string snapshot_last_written;
// This server has written the file (or took it over with an upgrade); until
// then a file there is an earlier server's, set aside at the first write.
static bool snapshot_owned;
static bool snapshot_aside;
// Panes of the last file written, -1 before the first.
static long snapshot_last_panes = -1;

void
snapshot_option_load()
{
	bool on = global_server_options != nullptr &&
	    options_number(global_server_options, "session-snapshot") != 0;
	if (on && !snapshot_on) {
		snapshot_on = true;
		snapshot_changed();
	}
	snapshot_on = on;
}

std::string
snapshot_server_path()
{
	std::string error;
	std::string path = snapshot_file_path(socket_path, &error);
	if (path.empty())
		log_line("session snapshot: %s", error.c_str());
	return path;
}

// The file under the name older servers used.
static std::string
snapshot_legacy_server_path()
{
	std::string error;
	return snapshot_legacy_path(socket_path, &error);
}

std::string
snapshot_restore_path()
{
	std::string path = snapshot_server_path();
	if (path.empty())
		return path;
	if (!snapshot_owned && access(path.c_str(), F_OK) != 0) {
		// Only a file of an older server's name: taken as the earlier
		// file, once.
		std::string error;
		if (snapshot_file_set_aside(path, snapshot_legacy_server_path(), &error))
			snapshot_aside = true;
	}
	if (snapshot_aside && access((path + ".previous").c_str(), F_OK) == 0)
		return path + ".previous";
	return path;
}

void
snapshot_take_over()
{
	snapshot_owned = true;
}

// FINAL is the last write at exit. Panes that closed just before it are
// most often programs ended by the same shutdown (a reboot hangs up every
// shell as it stops the server): a last look with fewer panes than the
// file holds keeps the file, so sessions are not lost to the order in which
// the signals arrive. Changes while the server runs are written as they are.
static void
snapshot_write(bool final)
{
	if (!options_number(global_server_options, "session-snapshot"))
		return;
	std::string path = snapshot_server_path();
	if (path.empty())
		return;
	snapshot snap;
	snapshot_collect(
	    &snap, (unsigned)options_number(global_server_options, "session-snapshot-history"));
	size_t panes = snapshot_pane_count(snap);
	if (final && snapshot_last_panes >= 0 && panes < (size_t)snapshot_last_panes) {
		log_line("session snapshot: kept the file of %ld panes at exit (%zu now)",
		    snapshot_last_panes, panes);
		return;
	}
	std::string data = snapshot_encode(snap);
	// An unchanged snapshot is not written again.
	if (data == snapshot_last_written && access(path.c_str(), F_OK) == 0)
		return;
	std::string error;
	if (!snapshot_owned) {
		snapshot_owned = true;
		// An earlier server's file is what restore-sessions brings back: a
		// new server started before it runs must not overwrite it.
		if (snapshot_file_set_aside(path, snapshot_legacy_server_path(), &error)) {
			snapshot_aside = true;
			log_line(
			    "session snapshot: the earlier file kept as %s.previous", path.c_str());
		} else if (!error.empty())
			log_line("session snapshot: %s", error.c_str());
	}
	if (!snapshot_file_save(path, data, &error)) {
		log_line("session snapshot: %s", error.c_str());
		return;
	}
	log_line("session snapshot: %zu sessions, %zu bytes to %s", snap.sessions.size(),
	    data.size(), path.c_str());
	snapshot_last_written = std::move(data);
	snapshot_last_panes = (long)panes;
}

static void
snapshot_timer_fired(int, short, void *)
{
	snapshot_armed = false;
	snapshot_write(false);
}

void
snapshot_changed()
{
	if (!snapshot_on || snapshot_armed || snapshot_stopped || event_loop_base() == nullptr)
		return;
	if (!snapshot_timer)
		snapshot_timer.reset(evtimer_new(event_loop_base(), snapshot_timer_fired, nullptr));
	struct timeval tv = { SNAPSHOT_DELAY, 0 };
	evtimer_add(snapshot_timer.get(), &tv);
	snapshot_armed = true;
}

void
snapshot_final()
{
	if (snapshot_stopped)
		return;
	if (snapshot_timer)
		evtimer_del(snapshot_timer.get());
	snapshot_armed = false;
	snapshot_write(true);
	snapshot_stopped = true;
}
