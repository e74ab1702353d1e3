// Copy mode driven by random command sequences over random grids: text
// (with wide characters, wrapping and history) parsed into a pane's screen,
// then copy-mode commands with random repeat counts and words, resizes and
// the selection's text. The cursor must stay inside the backing grid.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulation/grid.h"
#include "emulation/input.h"
#include "emulation/screen.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode.h"
#include "modes/copy_mode_private.h"
#include "process/services.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		abort();
	process_tables_install();
	options_create_globals();
	return 0;
}

static void
check_at(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "failed: %s\n", what);
		abort();
	}
}
#define check(x) check_at((x), #x)

// Every command but those that leave the mode (the fuzzer's pane has no
// window to go back to).
static const char *const commands[] = {
	"append-selection",
	"back-to-indentation",
	"begin-selection",
	"bottom-line",
	"clear-selection",
	"copy-end-of-line",
	"copy-line",
	"copy-selection",
	"copy-selection-no-clear",
	"copy-pipe-no-clear",
	"cursor-down",
	"cursor-left",
	"cursor-right",
	"cursor-up",
	"end-of-line",
	"goto-line",
	"halfpage-down",
	"halfpage-up",
	"history-bottom",
	"history-top",
	"jump-again",
	"jump-backward",
	"jump-forward",
	"jump-reverse",
	"jump-to-backward",
	"jump-to-forward",
	"jump-to-mark",
	"middle-line",
	"next-matching-bracket",
	"next-paragraph",
	"next-space",
	"next-space-end",
	"next-word",
	"next-word-end",
	"other-end",
	"page-down",
	"page-up",
	"previous-matching-bracket",
	"previous-paragraph",
	"previous-space",
	"previous-word",
	"rectangle-on",
	"rectangle-off",
	"rectangle-toggle",
	"refresh-from-pane",
	"scroll-down",
	"scroll-up",
	"search-again",
	"search-backward",
	"search-backward-text",
	"search-backward-incremental",
	"search-forward",
	"search-forward-text",
	"search-forward-incremental",
	"search-reverse",
	"select-line",
	"select-word",
	"set-mark",
	"start-of-line",
	"stop-selection",
	"toggle-position",
	"top-line",
	"no-such-command",
};

static const char *const words[] = {
	"a",
	"1",
	"-1",
	"99999",
	"x",
	"(",
	"[0-9]+",
	"^l",
	"漢",
	"=a",
	"-1",
	"+b",
	"",
	"}",
	"a.c",
	"line",
	"$",
};

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	size_t at = 0;
	auto next = [&]() -> unsigned { return at < size ? data[at++] : 0; };
	unsigned sx = 2 + next() % 60, sy = 2 + next() % 20;
	unsigned text_size = next() * 4;
	window_pane wp;
	wp.oo = global_window_options;
	wp.sx = sx;
	wp.sy = sy;
	screen_setup(&wp.base, sx, sy, 200);
	{
		// The text: the input's bytes with lines, wide characters and a
		// bracket or two sprinkled in, so every motion has something
		// to find.
		std::string text;
		for (unsigned i = 0; i < text_size && at < size; i++) {
			unsigned b = next();
			if (b % 11 == 0)
				text += "\r\n";
			else if (b % 13 == 0)
				text += "漢";
			else if (b % 17 == 0)
				text += "([{ }])";
			else
				text.push_back((char)(' ' + b % 95));
		}
		auto ictx = input_create(nullptr, nullptr, nullptr);
		input_parse_screen(
		    ictx.get(), &wp.base, nullptr, nullptr, text.data(), text.size());
	}
	window_mode_entry wme;
	wme.wp = &wp;
	wme.mode = &copy_mode_table;
	wme.screen = copy_mode_table.init(&wme, nullptr, nullptr);
	copy_mode_data *d = copy_data(&wme);
	d->vi = next() & 1;

	while (at < size) {
		unsigned op = next();
		if (op == 255) {
			// The pane is resized and its modes with it.
			wp.sx = 1 + next() % 70;
			wp.sy = 1 + next() % 30;
			copy_mode_table.resize(&wme, wp.sx, wp.sy);
			continue;
		}
		const char *name = commands[op % std::size(commands)];
		std::vector<const char *> argv;
		unsigned nwords = next() % 3;
		for (unsigned i = 0; i < nwords; i++)
			argv.push_back(words[next() % std::size(words)]);
		wme.prefix = 1 + next() % 4;
		if (getenv("COPY_FUZZ_TRACE") != nullptr)
			fprintf(stderr, "%s x%u (%zu words)\n", name, wme.prefix, argv.size());
		copy_mode_run_words(&wme, nullptr, nullptr, nullptr, name, argv, nullptr);
		if (getenv("COPY_FUZZ_TRACE") != nullptr)
			fprintf(stderr, "  cursor %u,%u oy %u\n", d->cx, d->cy, d->oy);

		grid *gd = copy_grid(d);
		check(d->oy <= gd->history_size);
		check(d->cy < copy_sy(d));
		check(copy_abs_cy(d) < gd->history_size + gd->height);
		check(d->cx <= gd->width);
		(void)copy_selection_text(&wme);
	}
	copy_mode_table.free(&wme);
	return 0;
}
