// Fuzz target: arbitrary target text, type and find flags resolved against
// a fixed object model. Resolution must not crash, and whatever it accepts
// must be a consistent state (or, with WINDOW_INDEX, a free index).
#include "commands/cfg.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "process/services.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

static void
add_window(session *s, int idx, const char *name, int panes)
{
	window *w = window_create(81, 25, 0, 0);
	window_rename(w, name);
	for (int i = 0; i < panes; i++) {
		window_pane *wp = window_add_pane(w, nullptr, 0, spawn_flag_full_size);
		wp->sx = 40;
		wp->sy = 12;
		wp->x_offset = (i % 2) ? 41 : 0;
		wp->y_offset = (i / 2) ? 13 : 0;
	}
	window_set_active_pane(w, w->panes[0].get(), false);
	std::string cause;
	winlink *wl = session_link_window(s, w, idx, &cause);
	if (s->current_winlink == nullptr)
		session_make_current(s, wl);
}

static void
world_free()
{
	while (!model().sessions.empty())
		session_destroy(model().sessions.begin()->second.get(), false, "fuzz");
	session_free_pending();
	options_free_globals();
}

static void
world()
{
	// The object model is made before the exit handler is registered, so
	// that it is destroyed after the handler has emptied it.
	(void)model();
	atexit(world_free);
	process_tables_install();
	options_create_globals();
	const char *names[] = { "work", "workshop", "0", "a.b" };
	long activity = 10;
	for (const char *name : names) {
		session *s = session_create(nullptr, name, "/", env_table_create().release(),
		    options_create(global_session_options), nullptr);
		s->activity_at = { activity++, 0 };
		add_window(s, 0, "editor", 4);
		add_window(s, 1, "2", 1);
		add_window(s, 7, "*x?", 2);
	}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = false;
	if (!ready) {
		world();
		ready = true;
	}
	if (size < 1)
		return 0;
	find_type type = static_cast<find_type>(data[0] % 3);
	int flags = (data[0] >> 2) & 0x7f;
	std::string target(reinterpret_cast<const char *>(data + 1), size - 1);
	find_state fs;
	int rc = cmd_find_target(&fs, nullptr, target.c_str(), type, flags);
	cfg_causes.clear();
	if (rc != 0 || find_state_is_empty(&fs))
		return 0;
	if (fs.wl == nullptr) {
		// Only a free index may leave the winlink out.
		if (!(flags & FIND_WINDOW_INDEX) || fs.idx < 0 || fs.s == nullptr)
			abort();
		return 0;
	}
	if (!find_state_is_valid(&fs))
		abort();
	return 0;
}
