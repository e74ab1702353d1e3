// The whole server's state read from arbitrary bytes into an empty model:
// it builds a model or refuses with a message, without reading out of
// bounds; what it built lists every pane once under its own id, with the
// id counters above every id; and it frees cleanly. Pane descriptors named by
// the bytes are never this process's to close.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/key_bindings.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/message_log.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/server_access.h"
#include "model/session.h"
#include "model/window.h"
#include "process/server_upgrade.h"
#include "process/services.h"

static void
model_clear()
{
	for (const auto &[id, w] : model().windows) {
		for (const auto &wp : w->panes)
			wp->fd = -1;
	}
	model().clients.clear();
	while (!model().sessions.empty())
		session_destroy(model().sessions.begin()->second.get(), false, "fuzz");
	session_free_pending();
	while (!model().windows.empty()) {
		window *w = model().windows.begin()->second.get();
		window_ref(w, "fuzz");
		window_unref(w, "fuzz");
	}
	model().group_registry.clear();
	buffers_free_all();
	server_messages.clear();
	model().access_list.clear();
	model().next_session_id = model().window_id_counter = model().pane_id_counter = 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		process_tables_install();
		options_create_globals();
		global_environment = env_table_create().release();
		key_bindings_load_defaults();
		ready = true;
	}
	std::string cause;
	bool ok = server_state_read(
	    std::string_view((const char *)data, size), server_state_version, &cause);
	if (!ok && cause.empty())
		abort();
	if (ok) {
		// Every pane read is listed once under its own id, and the
		// counters go on above every id read.
		size_t panes = 0;
		for (const auto &[id, w] : model().windows) {
			if (id == MODEL_ID_NONE || w->id != id || id >= model().window_id_counter)
				abort();
			for (const auto &wp : w->panes) {
				if (pane_by_id(wp->id) != wp.get() ||
				    wp->id >= model().pane_id_counter)
					abort();
				panes++;
			}
		}
		if (model().pane_registry.size() != panes)
			abort();
		for (const auto &[name, s] : model().sessions) {
			if (s->id == MODEL_ID_NONE || s->id >= model().next_session_id)
				abort();
		}
	}
	model_clear();
	return 0;
}
