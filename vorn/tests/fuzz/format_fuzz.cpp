// Arbitrary format text expanded against a small object model (two sessions,
// three windows, panes, a buffer and caller variables, one of them referring
// to itself). The first byte picks the context and whether time escapes
// apply; #(...) commands run through a runner that never starts anything.
// Expansion must end without a crash, and the width helpers must agree.
#include <clocale>
#include <cstdlib>
#include <string>

#include "format/format.h"
#include "format/format_job.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/session.h"
#include "model/window.h"
#include "process/services.h"

// Made once in LLVMFuzzerInitialize and shared by every input; the switch in
// LLVMFuzzerTestOneInput picks among them to build each run's context.
static session *sessions_made[2];
static winlink *winlinks_made[3];
static window_pane *panes_made[4];

static window *
make_window(const char *name, int panes)
{
	window *w = window_create(80, 24, 0, 0);
	for (int i = 0; i < panes; i++)
		window_add_pane(w, nullptr, 100, spawn_flag_full_size);
	// panes[0] is read without a check, so make_window needs at least one pane; every call here
	// passes 1 or 2.
	w->active = w->panes[0].get();
	window_rename(w, name);
	return w;
}

// start returns null for every command instead of launching one, stop does nothing, and now always
// answers 1000, so job handling never depends on the real clock.
static const format_job_runner refusing_runner = {
	.start = [](const char *, const char *, void *) -> void * { return nullptr; },
	.stop = [](void *) {},
	.now = []() -> time_t { return 1000; },
};

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		abort();
	// With TZ fixed to UTC, localtime_r in each run turns the fixed ft->now into the same
	// broken-down time.
	setenv("TZ", "UTC", 1);
	process_tables_install();
	options_create_globals();
	global_environment = env_table_create().release();
	env_assign(global_environment, "HOME", 0, "%s", "/home/fuzz");
	// @self names itself twice, so an input that expands it recurses with the text doubling at
	// each level; the run must still end.
	options_put_text(global_session_options, "@self", false, "%s", "#{E:@self}#{E:@self}");
	std::string cause;
	// The buffer's own text holds a format, so expanding it can lead to further expansion.
	buffers_store("buffer #{text}", "b0", &cause);
	const char *names[] = { "abc", "d.e" };
	for (int i = 0; i < 2; i++) {
		sessions_made[i] = session_create(nullptr, names[i], "/tmp",
		    env_table_create().release(), options_create(global_session_options), nullptr);
	}
	// The '#' in "two#" puts format syntax into a window name.
	window *w0 = make_window("one", 1), *w1 = make_window("two#", 2), *w2 = make_window("3", 1);
	winlinks_made[0] = session_link_window(sessions_made[0], w0, 0, &cause);
	winlinks_made[1] = session_link_window(sessions_made[0], w1, 4, &cause);
	winlinks_made[2] = session_link_window(sessions_made[1], w2, 1, &cause);
	session_make_current(sessions_made[0], winlinks_made[1]);
	session_make_current(sessions_made[1], winlinks_made[2]);
	panes_made[0] = w0->panes[0].get();
	panes_made[1] = w1->panes[0].get();
	panes_made[2] = w1->panes[1].get();
	panes_made[3] = w2->panes[0].get();
	format_set_job_runner(&refusing_runner);
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size == 0)
		return 0;
	// The low two bits pick the context, 0x40 adds FORMAT_FORCE and 0x80 turns on time escapes;
	// for example 0xC2 gives case 2, forced, with time escapes.
	unsigned choice = data[0];
	std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

	// Released to a raw pointer and freed by format_context_destroy before the width checks, which
	// use only the output string.
	format_context *ft =
	    format_context_create(nullptr, nullptr, 0, (choice & 0x40) ? FORMAT_FORCE : 0)
	        .release();
	switch (choice % 4) {
	case 0:
		format_defaults(ft, nullptr, nullptr, nullptr, nullptr);
		break;
	case 1:
		format_defaults(ft, nullptr, sessions_made[1], nullptr, nullptr);
		break;
	case 2:
		// Only this case supplies a pane: the second pane of window "two#", which is linked at
		// index 4 of session "abc".
		format_defaults(ft, nullptr, sessions_made[0], winlinks_made[1], panes_made[2]);
		break;
	default:
		format_defaults(ft, nullptr, sessions_made[0], winlinks_made[0], nullptr);
		break;
	}
	format_set_text(ft, "text", "%s", "#{session_name}:#,");
	// "loop" refers to itself through E:, a second self-reference beside @self.
	format_set_text(ft, "loop", "%s", "#{E:loop}");
	// Fixed times ten million seconds apart keep the output the same on every run with the same
	// input.
	format_set_time(ft, "when", 1700000000);
	ft->now = 1710000000;
	localtime_r(&ft->now, &ft->tm);

	std::string out =
	    (choice & 0x80) ? format_expand_text_time(ft, text) : format_expand_text(ft, text);
	format_context_destroy(ft);

	unsigned width = format_display_width(out);
	// For an output of width 7 the limits are 0, 1, 3, 3 and 7; keep_right is checked only when
	// the text is wider than the limit.
	for (unsigned limit : { 0u, 1u, 3u, width / 2, width }) {
		if (format_display_width(format_keep_left(out, limit)) > limit)
			abort();
		std::string right = format_keep_right(out, limit);
		if (width > limit && format_display_width(right) > limit)
			abort();
	}
	format_job_tidy_all(true);
	return 0;
}
