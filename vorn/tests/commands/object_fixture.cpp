/*
 * Sets up each command test with the command tables installed, configuration and marks reset, and
 * every command-queue output callback writing into the fixture's output vector through a
 * file-scope pointer. TearDown runs the queue until it is empty, detaches the output and then
 * frees the model. The add and link helpers build sessions, windows with fixed pane geometry,
 * links and clients straight into the model, with no terminals.
 */
#include "object_fixture.h"

#include "commands/cfg.h"
#include "commands/cmd_queue.h"
#include "commands/commands_tables.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "model/server_ops.h"

namespace {

// Set only between SetUp and TearDown; while it is null, put drops what it is given.
std::vector<std::string> *sink;

void
put(const char *kind, const char *text)
{
	if (sink != nullptr)
		sink->push_back(std::string(kind) + ": " + text);
}

// Each callback tags its text with a kind before it is stored, so one vector keeps the order of
// all channels. The view line reports 0, and showing from a line is not hooked.
const cmdq_output_ops capture = {
	.client_stdout = [](client *, const char *t) { put("print", t); },
	.client_stderr = [](client *, const char *t) { put("error", t); },
	.control_line = [](client *, const char *t) { put("control", t); },
	.control_guard = [](client *, const char *t) { put("guard", t); },
	.status_message = [](client *, const char *t) { put("status", t); },
	.view_mode_line = [](window_pane *, const char *t) -> unsigned {
	        put("view", t);
	        return 0;
	},
	.view_mode_show_from = nullptr,
};

} // namespace

void
object_fixture::SetUp()
{
	commands_tables_install();
	object_model_fixture::SetUp();
	cfg_reset();
	mark_clear();
	// The sink is set before the output table is installed, so nothing the queue reports is lost.
	sink = &output;
	cmdq_set_output(&capture);
}

void
object_fixture::TearDown()
{
	// Running commands can queue more commands, so at most 10 passes are made; the check after
	// them fails if the queue keeps refilling.
	for (int i = 0; i < 10 && cmdq_any_pending(); i++)
		cmdq_next_all();
	EXPECT_FALSE(cmdq_any_pending());
	cmdq_set_output(nullptr);
	sink = nullptr;
	mark_clear();
	// The clients are cleared first, then the queue runs once more before the rest of the model is
	// freed.
	model().clients.clear();
	cmdq_next_all();
	model_free_all();
	cfg_reset();
	object_model_fixture::TearDown();
}

session *
object_fixture::add_session(const char *name, long activity)
{
	session *s = model_add_session(name);
	s->activity_at = { activity, 0 };
	return s;
}

window *
object_fixture::add_window(session *s, int idx, const char *name, int panes)
{
	window *w = window_create(81, 25, 0, 0);
	window_rename(w, name);
	for (int i = 0; i < panes; i++) {
		window_pane *wp = window_add_pane(w, nullptr, 0, spawn_flag_full_size);
		// Four panes make a 2x2 grid: 40+1+40 columns and 12+1+12 rows leave a one-cell divider in
		// the 81x25 window.
		if (panes == 4) {
			wp->sx = 40;
			wp->sy = 12;
			wp->x_offset = (i % 2) ? 41 : 0;
			wp->y_offset = (i / 2) ? 13 : 0;
		} else {
			wp->sx = 81;
			// Other counts stack full-width panes 25/panes rows high. For example, 3 panes give
			// heights of 8 at offsets 0, 8 and 16.
			wp->sy = 25 / panes;
			wp->y_offset = (uint32_t)i * (25 / panes);
		}
	}
	window_set_active_pane(w, w->panes[0].get(), false);
	if (s != nullptr)
		link(s, w, idx);
	return w;
}

winlink *
object_fixture::link(session *s, window *w, int idx)
{
	std::string cause;
	winlink *wl = session_link_window(s, w, idx, &cause);
	EXPECT_NE(wl, nullptr) << cause;
	// The first window linked into a session becomes its current window.
	if (s->current_winlink == nullptr)
		session_make_current(s, wl);
	return wl;
}

void
object_fixture::select(session *s, int idx)
{
	session_make_current(s, winlink_at(s->windows, idx));
}

client *
object_fixture::add_client(const char *name, session *s, long activity)
{
	model().clients.push_back(std::make_unique<client>());
	client *c = model().clients.back().get();
	c->name = name;
	c->session = s;
	// A client counts toward its session's attached total, and the model's client list owns it.
	c->flags = client_flag_identified | client_flag_utf8;
	c->activity_at = { activity, 0 };
	if (s != nullptr)
		s->attached++;
	return c;
}
