// Copy-mode search over 100,000 lines of history: a plain text that occurs
// once near the top, searched backward from the bottom, and a regular
// expression that matches every line (each search marks and counts every
// match of the whole history).
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>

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
	search_fixture()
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
			text += "line " + std::to_string(i);
			if (i == 10)
				text += " the needle";
			text += "\r\n";
		}
		auto ictx = input_create(nullptr, nullptr, nullptr);
		input_parse_screen(ictx.get(), &wp.base, nullptr, nullptr, text.data(), text.size());
		wme.wp = &wp;
		wme.mode = &copy_mode_table;
		wme.screen = copy_mode_table.init(&wme, nullptr, nullptr);
	}
	~search_fixture() { copy_mode_table.free(&wme); }
	// Searches from the bottom; returns the matches counted.
	unsigned search(const char *text, bool regex)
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

void
BM_plain_once(benchmark::State &state)
{
	search_fixture &f = fixture();
	unsigned found = 0;
	for (auto _ : state)
		found = f.search("the needle", false);
	state.counters["matches"] = found;
	state.counters["history"] = copy_hsize(copy_data(&f.wme));
}
BENCHMARK(BM_plain_once)->Unit(benchmark::kMillisecond);

void
BM_regex_every_line(benchmark::State &state)
{
	search_fixture &f = fixture();
	unsigned found = 0;
	for (auto _ : state)
		found = f.search("^line [0-9]+", true);
	state.counters["matches"] = found;
}
BENCHMARK(BM_regex_every_line)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
