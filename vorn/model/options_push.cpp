// Reactions to a changed option: the parts the object model owns here, the
// rest through the notification sink.
#include <cstring>

#include "base/log.h"
#include "emulation/screen.h"
#include "model/notify.h"
#include "model/layout.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/session.h"
#include "model/snapshot.h"
#include "model/window.h"

// Copies the server's extended-keys, focus-events and set-clipboard values into emulation_global;
// any non-zero focus-events counts as on.
void
options_copy_emulation_settings()
{
	// The global sets exist only between options_create_globals and options_free_globals, so
	// outside that span nothing is copied.
	if (global_server_options == nullptr)
		return;
	emulation_global.extended_keys =
	    (int)options_number(global_server_options, "extended-keys");
	emulation_global.focus_events = options_number(global_server_options, "focus-events") != 0;
	emulation_global.set_clipboard =
	    (int)options_number(global_server_options, "set-clipboard");
}

// A status of 0 means no rows and position -1; otherwise the number is the row count. For example,
// status 2 with status-position 1 gives 2 rows at position 1, and any non-zero position counts as
// 1.
void
session_update_status_cache(session *s)
{
	long long status = options_number(s->oo, "status");
	if (status == 0) {
		s->status_rows = 0;
		s->status_position = -1;
		return;
	}
	s->status_rows = (uint32_t)status;
	s->status_position = options_number(s->oo, "status-position") == 0 ? 0 : 1;
}

// Whatever the name, each call refreshes the emulation settings, the snapshot and every session's
// status cache.
void
options_push_changes(const char *name)
{
	log_line("%s: %s", __func__, name);
	options_copy_emulation_settings();
	snapshot_option_load();

	if (strcmp(name, "automatic-rename") == 0) {
		for (auto &[id, w] : model().windows) {
			if (w->active != nullptr && options_number(w->oo, "automatic-rename"))
				w->active->flags |= pane_flag_changed;
		}
	}
	if (strcmp(name, "cursor-colour") == 0 || strcmp(name, "cursor-style") == 0) {
		for (auto &[id, wp] : model().pane_registry)
			pane_load_cursor_options(wp);
	}
	if (strcmp(name, "fill-character") == 0) {
		for (auto &[id, w] : model().windows)
			window_load_fill_glyph(w.get());
	}
	if (strcmp(name, "window-style") == 0 || strcmp(name, "window-active-style") == 0) {
		for (auto &[id, wp] : model().pane_registry)
			wp->flags |= pane_flag_style_changed;
	}
	if (strcmp(name, "pane-border-status") == 0) {
		// Panes at the window's edge give up (or take back) the row of
		// their status line.
		for (auto &[id, w] : model().windows) {
			layout_apply_to_panes(w.get(), nullptr);
			redraw_window(w.get());
		}
	}
	if (strcmp(name, "pane-colours") == 0) {
		for (auto &[id, wp] : model().pane_registry)
			pane_load_palette(wp);
	}

	// The sink is told only after the model's own reactions above have run.
	notify_option_changed(name);

	// Every session is recomputed because status values may be inherited from a parent set.
	for (auto &[n, s] : model().sessions)
		session_update_status_cache(s.get());
}
