// Copy-mode search over 100,000 lines of history: a plain text that occurs
// once near the top, searched backward from the bottom, a word that is
// nowhere, a regular expression that matches every line (each search marks
// and counts every match of the whole history), and an incremental search
// typed one character at a time as the prompt sends it (each keystroke
// timed, the slowest and the mean reported, wall and CPU).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <string>
#include <vector>

#include "emulation/input.h"
#include "emulation/screen.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode.h"
#include "modes/copy_mode_private.h"
#include "process/services.h"

namespace {

const unsigned LINES = 100000;

struct search_fixture {
	window_pane wp;
	window_mode_entry wme;
	// prefix starts every line; the line numbered needle_at also holds
	// "the needle".
	explicit search_fixture(const char *prefix = "line ", unsigned needle_at = 10)
	{
		setlocale(LC_CTYPE, "C.UTF-8");
		if (global_server_options == nullptr) {
			process_tables_install();
			options_create_globals();
		}
		wp.oo = global_window_options;
		wp.sx = 80;
		wp.sy = 24;
		screen_setup(&wp.base, 80, 24, LINES);
		std::string text;
		for (unsigned i = 0; i < LINES; i++) {
			text += prefix + std::to_string(i);
			if (i == needle_at)
				text += " the needle";
			text += "\r\n";
		}
		auto ictx = input_create(nullptr, nullptr, nullptr);
		input_parse_screen(
		    ictx.get(), &wp.base, nullptr, nullptr, text.data(), text.size());
		wme.wp = &wp;
		wme.mode = &copy_mode_table;
		wme.screen = copy_mode_table.init(&wme, nullptr, nullptr);
	}
	~search_fixture() { copy_mode_table.free(&wme); }
	// Searches from the bottom; returns the matches counted.
	unsigned
	search(const char *text, bool regex)
	{
		copy_mode_data *d = copy_data(&wme);
		d->oy = 0;
		d->cy = copy_sy(d) - 1;
		d->search_text = text;
		copy_search(&wme, false, regex);
		return d->match_count;
	}
};

search_fixture &
fixture()
{
	static search_fixture f;
	return f;
}

double
seconds(clockid_t clock)
{
	timespec ts;
	clock_gettime(clock, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Searches the whole history for text each iteration.
void
searches(benchmark::State &state, const char *text, bool regex)
{
	search_fixture &f = fixture();
	unsigned found = 0;
	for (auto _ : state)
		found = f.search(text, regex);
	state.counters["matches"] = found;
	state.counters["history"] = copy_hsize(copy_data(&f.wme));
}
BENCHMARK_CAPTURE(searches, plain_once, "the needle", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searches, regex_every_line, "^line [0-9]+", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searches, plain_missing, "nowhere to be found", false)
    ->Unit(benchmark::kMillisecond);

// "history line 5000" typed into an incremental search backward from the
// bottom of 100,000 lines "history line N": every keystroke runs the
// command the prompt runs for the text so far.
void
BM_incremental_typing(benchmark::State &state)
{
	static search_fixture f("history line ", 50000);
	const std::string typed = "history line 5000";
	double worst = 0, worst_cpu = 0, sum = 0, sum_cpu = 0;
	unsigned keys = 0;
	for (auto _ : state) {
		copy_mode_data *d = copy_data(&f.wme);
		d->oy = 0;
		d->cy = copy_sy(d) - 1;
		copy_mode_run_words(&f.wme, nullptr, nullptr, nullptr,
		    "search-backward-incremental", { "=" }, nullptr);
		for (size_t n = 1; n <= typed.size(); n++) {
			std::string word = "=" + typed.substr(0, n);
			double w0 = seconds(CLOCK_MONOTONIC),
			       c0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
			copy_mode_run_words(&f.wme, nullptr, nullptr, nullptr,
			    "search-backward-incremental", { word.c_str() }, nullptr);
			double w = seconds(CLOCK_MONOTONIC) - w0,
			       c = seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
			worst = std::max(worst, w);
			worst_cpu = std::max(worst_cpu, c);
			sum += w;
			sum_cpu += c;
			keys++;
		}
	}
	state.counters["key_ms_max"] = worst * 1000;
	state.counters["key_ms_mean"] = sum * 1000 / keys;
	state.counters["key_cpu_ms_max"] = worst_cpu * 1000;
	state.counters["key_cpu_ms_mean"] = sum_cpu * 1000 / keys;
	state.counters["matches"] = copy_data(&f.wme)->match_count;
}
BENCHMARK(BM_incremental_typing)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
