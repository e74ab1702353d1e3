// Format expansion speed: a status-line-like format with ten variables and
// two conditionals, and a pane loop over a window of 200 panes. Prints
// expansions per second for each.
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>

#include "format/format.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "process/services.h"

namespace {

struct model {
	session *s = nullptr;
	winlink *wl = nullptr;
	window *w = nullptr;
};

model &
bench_model()
{
	static model m = [] {
		setlocale(LC_CTYPE, "C.UTF-8");
		process_tables_install();
		options_create_globals();
		global_environment = env_table_create().release();
		model made;
		made.s = session_create(nullptr, "bench", "/tmp", env_table_create().release(),
		                     options_create(global_session_options), nullptr);
		made.w = window_create(200, 50, 0, 0);
		for (int i = 0; i < 200; i++)
			window_add_pane(made.w, nullptr, 100, spawn_flag_full_size);
		made.w->active = made.w->panes[0].get();
		window_rename(made.w, "editor");
		std::string cause;
		made.wl = session_link_window(made.s, made.w, 1, &cause);
		session_make_current(made.s, made.wl);
		return made;
	}();
	return m;
}

const char *const status_format =
	"[#{session_name}] #{window_index}:#{window_name}#{window_flags} "
	"#{?window_zoomed_flag,(zoomed) ,}#{pane_index}/#{window_panes} "
	"#{pane_width}x#{pane_height} #{?pane_dead,dead,live} "
	"#{session_windows} #{pane_id} #{cursor_x},#{cursor_y}";

const char *const loop_format = "#{P:#{pane_index}:#{pane_width}x#{pane_height} ,*#{pane_index} }";

void
expand_loop(benchmark::State &state, const char *text)
{
	model &m = bench_model();
	for (auto _ : state) {
		format_context_ptr ft = format_context_create(nullptr, nullptr, 0, FORMAT_NOJOBS);
		format_defaults(ft.get(), nullptr, m.s, m.wl, nullptr);
		std::string out = format_expand_text(ft.get(), text);
		benchmark::DoNotOptimize(out);
	}
	state.counters["expansions_per_sec"] =
		benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void
status_line(benchmark::State &state)
{
	expand_loop(state, status_format);
}
BENCHMARK(status_line);

void
pane_loop_200(benchmark::State &state)
{
	expand_loop(state, loop_format);
}
BENCHMARK(pane_loop_200);

} // namespace

BENCHMARK_MAIN();
