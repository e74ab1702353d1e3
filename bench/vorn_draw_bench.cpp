// Drawing on a client terminal: bytes and time for a full redraw of a
// 200x50 pane of coloured text, and for a scrolling workload (plain lines
// and coloured lines through the parser and screen writer) drawn command by
// command on a 200x50 terminal that takes everything. Prints bytes per
// redraw and per input byte with the times.
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>
#include <vector>

#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "model/options.h"
#include "process/services.h"
#include "terminal/tty.h"
#include "terminal/tty_draw.h"

namespace {

const unsigned WIDTH = 200, HEIGHT = 50;

// Total bytes count_write has accepted; full_redraw and scrolling zero it before their timed loops
// and divide it by their own counts afterwards.
size_t written;

ssize_t
count_write(client_tty *, const void *, size_t size)
{
	// Each write reports its full size as written, so the terminal never has output left over and
	// drain ends once tty_out_pending reaches zero.
	written += size;
	return (ssize_t)size;
}

const tty_io_ops count_ops = { .write = count_write, .redraw = nullptr, .input = nullptr };

struct bench_terminal {
	client_tty tty;
	bench_terminal()
	{
		setlocale(LC_CTYPE, "C.UTF-8");
		// Both benchmarks build a bench_terminal, so the process tables and global options are set
		// up only the first time.
		if (global_server_options == nullptr) {
			process_tables_install();
			options_create_globals();
		}
		std::vector<std::string> caps;
		std::string cause;
		if (!tty_description_read("xterm-256color", -1, &caps, &cause))
			abort();
		tty.ops = &count_ops;
		tty.name = "bench";
		tty.utf8 = true;
		tty_store_size(&tty, WIDTH, HEIGHT, 0, 0);
		if (!tty_connect(&tty, "xterm-256color", caps, &cause))
			abort();
		// Output queued while connecting is pushed out here, so it is not left pending for the
		// first timed iteration.
		drain();
	}
	~bench_terminal() { tty_release(&tty); }
	void drain()
	{
		while (tty_out_pending(&tty) != 0)
			tty_write_ready(&tty);
	}
};

// Coloured text in runs of a few words, as an editor or a listing shows.
std::string
coloured_lines(unsigned lines)
{
	std::string out;
	for (unsigned y = 0; y < lines; y++) {
		unsigned x = 0;
		for (unsigned run = 0; x < WIDTH - 12; run++) {
			out += "\033[" + std::to_string(31 + (y + run) % 7) + "m";
			out += (run % 3 == 0) ? "\033[1m" : "";
			std::string word = "word" + std::to_string(y * 10 + run) + " ";
			out += word;
			out += "\033[0m";
			x += (unsigned)word.size();
		}
		out += "\r\n";
	}
	return out;
}

void
full_redraw(benchmark::State &state)
{
	bench_terminal term;
	screen s;
	screen_setup(&s, WIDTH, HEIGHT, 0);
	auto parser = input_create(nullptr, nullptr, nullptr);
	// 49 lines, each ending in "\r\n", leave the cursor on the last row of the 50-row screen
	// without scrolling it.
	std::string text = coloured_lines(HEIGHT - 1);
	input_parse_buffer(parser.get(), &s, nullptr, nullptr, text.data(), text.size());
	written = 0;
	size_t redraws = 0;
	for (auto _ : state) {
		// Called at the start of every iteration, so each redraw begins from the same tty state.
		tty_forget_state(&term.tty);
		for (unsigned y = 0; y < HEIGHT; y++)
			tty_draw_line(&term.tty, &s, 0, y, WIDTH, 0, y, &grid_default_cell, nullptr);
		term.drain();
		redraws++;
	}
	state.counters["bytes_per_redraw"] = (double)written / (double)redraws;
	screen_release(&s);
}
BENCHMARK(full_redraw)->Unit(benchmark::kMicrosecond);

struct scroll_sink {
	client_tty *tty;
	size_t redraws = 0;
};

void
scroll_command(void *arg, tty_command_kind kind, tty_command *ctx)
{
	auto *sink = static_cast<scroll_sink *>(arg);
	// Each command that tty_run_command refuses is counted as a pane redraw in pane_redraws.
	if (!tty_run_command(sink->tty, kind, ctx))
		sink->redraws++;
}

void
scrolling(benchmark::State &state, bool colour)
{
	bench_terminal term;
	screen s;
	screen_setup(&s, WIDTH, HEIGHT, 2000);
	auto parser = input_create(nullptr, nullptr, nullptr);
	std::string text;
	if (colour)
		text = coloured_lines(2000);
	else {
		for (unsigned i = 0; i < 20000; i++)
			text += "plain line " + std::to_string(i) + " of a program's output\r\n";
	}
	scroll_sink sink{ &term.tty };
	static const screen_write_ops ops = {
		.init = nullptr,
		.command = scroll_command,
		.redraw = nullptr,
		.option = nullptr,
		.cursor_moved = nullptr,
	};
	written = 0;
	size_t input = 0;
	for (auto _ : state) {
		// The text is parsed in 4096-byte chunks with a shorter last one; 10000 bytes would go as
		// 4096, 4096 and 1808.
		for (size_t at = 0; at < text.size(); at += 4096) {
			size_t n = std::min<size_t>(4096, text.size() - at);
			input_parse_buffer(parser.get(), &s, &ops, &sink, text.data() + at, n);
			// Output is flushed and drained after every chunk, so written counts every byte drawn
			// for it.
			tty_end_sync(&term.tty);
			term.drain();
		}
		input += text.size();
	}
	state.counters["out_bytes_per_in_byte"] = (double)written / (double)input;
	// kIsRate divides the MiB total by the elapsed time, giving MiB per second.
	state.counters["input_MiB/s"] = benchmark::Counter((double)input / (1 << 20),
	    benchmark::Counter::kIsRate);
	state.counters["pane_redraws"] = (double)sink.redraws;
	screen_release(&s);
}
BENCHMARK_CAPTURE(scrolling, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scrolling, coloured, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
