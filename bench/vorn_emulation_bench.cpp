// Emulation throughput: three generated inputs of 64 MiB (plain ASCII
// lines, dense SGR colour changes, mixed UTF-8 with accents, CJK and emoji)
// through vorn's parser and screen with history kept, the same through
// libvterm with its screen layer and a scroll-back store attached, and the
// rate a bare pseudo-terminal delivers the bytes to a reader. Also the
// grid's memory per history line. Prints figures, each with the one-minute
// load average when it was taken; asserts nothing.
#include <pty.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <malloc.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vorn_bench_env.h"

#include "emulation/grid.h"
#include "emulation/input.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"

// 64 MiB unless VORN_BENCH_MIB says otherwise (for profiling runs);
// VORN_BENCH_KIND picks one input, VORN_BENCH_ONLY leaves out the
// pseudo-terminal and memory figures (and libvterm unless it is "vterm");
// VORN_BENCH_ONLY=screen or =commands runs only that one pass of vorn's, for
// profiles and instruction counts of it alone.
static size_t INPUT_SIZE = 64u << 20;
static const size_t CHUNK = 64u << 10;
static const unsigned WIDTH = 120, HEIGHT = 40, HISTORY = 2000;

// Seconds of CPU time this thread has used: the machine may be busy with
// other work, and wall time would measure that too.
static double
now()
{
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double
seconds(const struct timeval &tv)
{
	return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

static std::string
make_input(int kind)
{
	std::mt19937 rng(12345 + kind);
	static const char *const words[] = { "the", "quick", "brown", "fox", "jumps", "over",
		"lazy", "dog", "terminal", "output", "build", "error:", "warning", "123",
		"src/main.cpp:42", "--verbose", "(x)", "[ok]" };
	static const char *const utf8_words[] = { "caf\xc3\xa9", "na\xc3\xafve", "\xc3\xbc" "ber",
		"\xe4\xb8\xad\xe6\x96\x87", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
		"\xf0\x9f\x98\x80", "\xf0\x9f\x9a\x80", "r\xc3\xa9sum\xc3\xa9", "\xce\xb1\xce\xb2\xce\xb3",
		"plain", "text" };
	std::string out;
	out.reserve(INPUT_SIZE + 4096);
	unsigned column = 0;
	while (out.size() < INPUT_SIZE) {
		unsigned limit = 40 + rng() % 80;
		if (kind == 2) {
			const char *w = utf8_words[rng() % std::size(utf8_words)];
			out += w;
			column += 6;
		} else {
			const char *w = words[rng() % std::size(words)];
			if (kind == 1) {
				char sgr[32];
				switch (rng() % 4) {
				case 0:
					snprintf(sgr, sizeof sgr, "\033[%um", 31 + (unsigned)(rng() % 7));
					break;
				case 1:
					snprintf(sgr, sizeof sgr, "\033[1;%um", 90 + (unsigned)(rng() % 8));
					break;
				case 2:
					snprintf(sgr, sizeof sgr, "\033[38;5;%um", (unsigned)(rng() % 256));
					break;
				default:
					snprintf(sgr, sizeof sgr, "\033[38;2;%u;%u;%um", (unsigned)(rng() % 256),
					    (unsigned)(rng() % 256), (unsigned)(rng() % 256));
					break;
				}
				out += sgr;
				out += w;
				out += "\033[0m";
			} else
				out += w;
			column += (unsigned)strlen(w);
		}
		if (column >= limit) {
			out += "\r\n";
			column = 0;
		} else {
			out += ' ';
			column++;
		}
	}
	return out;
}

static size_t commands;

static void
count_command(void *, tty_command_kind, tty_command *)
{
	commands++;
}

static const screen_write_ops sink_ops = {
	.init = nullptr,
	.command = count_command,
	.redraw = nullptr,
	.option = nullptr,
	.cursor_moved = nullptr,
};

// MB/s through our parser; with_sink builds every terminal command.
static double
run_ours(const std::string &input, bool with_sink)
{
	screen s;
	screen_setup(&s, WIDTH, HEIGHT, HISTORY);
	auto ictx = input_create(nullptr, nullptr, nullptr);
	double start = now();
	for (size_t off = 0; off < input.size(); off += CHUNK) {
		size_t len = std::min(CHUNK, input.size() - off);
		if (with_sink)
			input_parse_buffer(ictx.get(), &s, &sink_ops, nullptr, input.data() + off, len);
		else
			input_parse_screen(ictx.get(), &s, nullptr, nullptr, input.data() + off, len);
	}
	double elapsed = now() - start;
	screen_release(&s);
	return (double)input.size() / elapsed / 1e6;
}

// libvterm's scroll-back: lines pushed off the top are kept, up to the
// same history limit.
struct vterm_history {
	std::vector<std::vector<VTermScreenCell>> lines;
	size_t next = 0;
};

static int
vterm_push_line(int cols, const VTermScreenCell *cells, void *user)
{
	auto *h = (vterm_history *)user;
	if (h->lines.size() < HISTORY)
		h->lines.emplace_back(cells, cells + cols);
	else {
		h->lines[h->next].assign(cells, cells + cols);
		h->next = (h->next + 1) % HISTORY;
	}
	return 1;
}

static size_t damages;

static int
vterm_damage(VTermRect, void *)
{
	damages++;
	return 1;
}

static double
run_vterm(const std::string &input)
{
	VTerm *vt = vterm_new((int)HEIGHT, (int)WIDTH);
	vterm_set_utf8(vt, 1);
	VTermScreen *vs = vterm_obtain_screen(vt);
	vterm_history history;
	VTermScreenCallbacks callbacks = {};
	callbacks.damage = vterm_damage;
	callbacks.sb_pushline = vterm_push_line;
	vterm_screen_set_callbacks(vs, &callbacks, &history);
	vterm_screen_enable_altscreen(vs, 1);
	vterm_screen_reset(vs, 1);
	double start = now();
	for (size_t off = 0; off < input.size(); off += CHUNK) {
		size_t len = std::min(CHUNK, input.size() - off);
		vterm_input_write(vt, input.data() + off, len);
	}
	double elapsed = now() - start;
	vterm_free(vt);
	return (double)input.size() / elapsed / 1e6;
}

// MB/s a reader gets from a pseudo-terminal whose program writes the input.
// Measured as CPU time (user and system) of the busier side, the rate the
// two would reach running in parallel on otherwise idle cores.
static double
run_pty(const std::string &input)
{
	int master, slave;
	struct termios tio;
	if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
		return -1;
	tcgetattr(slave, &tio);
	cfmakeraw(&tio);
	tcsetattr(slave, TCSANOW, &tio);
	pid_t pid = fork();
	if (pid == 0) {
		close(master);
		size_t off = 0;
		while (off < input.size()) {
			ssize_t n = write(slave, input.data() + off, std::min(CHUNK, input.size() - off));
			if (n <= 0)
				_exit(1);
			off += (size_t)n;
		}
		_exit(0);
	}
	close(slave);
	std::vector<char> buf(CHUNK);
	size_t total = 0;
	struct rusage before, after, child;
	getrusage(RUSAGE_SELF, &before);
	while (total < input.size()) {
		ssize_t n = read(master, buf.data(), buf.size());
		if (n <= 0)
			break;
		total += (size_t)n;
	}
	getrusage(RUSAGE_SELF, &after);
	close(master);
	int status;
	wait4(pid, &status, 0, &child);
	double reader = seconds(after.ru_utime) + seconds(after.ru_stime) -
	    seconds(before.ru_utime) - seconds(before.ru_stime);
	double writer = seconds(child.ru_utime) + seconds(child.ru_stime);
	return (double)total / std::max(reader, writer) / 1e6;
}

static void
history_memory()
{
	const unsigned lines = 100000, width = 120;
	std::string line(width, 'x');
	for (unsigned i = 0; i < width; i++)
		line[i] = (char)('a' + i % 26);
	line += "\r\n";

	malloc_trim(0);
	size_t before = mallinfo2().uordblks;
	screen s;
	screen_setup(&s, width, 24, lines + 1000);
	auto ictx = input_create(nullptr, nullptr, nullptr);
	for (unsigned i = 0; i < lines + 24; i++)
		input_parse_screen(ictx.get(), &s, nullptr, nullptr, line.data(), line.size());
	size_t after = mallinfo2().uordblks;

	grid_memory m = grid_memory_used(s.gd.get());
	double accounted = (double)(m.lines * 32 + m.cells * 5 + m.extended * 19) / (double)m.lines;
	double measured = (double)(after - before) / (double)s.gd->lines.size();
	printf("history: %u lines of %u columns kept (%u in history)\n", lines, width,
	    s.gd->history_size);
	printf("  bytes per line: %.1f as history_bytes counts them (32 a line, 5 a cell, 19 an "
	       "extended record, as if expanded), %.1f measured from the heap\n",
	    accounted, measured);
	printf("  the text: %u bytes; measured is %.1f bytes a cell\n", width,
	    measured / (double)width);
	screen_release(&s);
}

int
main()
{
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		setlocale(LC_CTYPE, "");
	if (const char *mib = getenv("VORN_BENCH_MIB"))
		INPUT_SIZE = (size_t)atoi(mib) << 20;
	static const char *const names[] = { "plain ASCII lines", "dense SGR colours",
		"mixed UTF-8" };
	printf("screen %ux%u, history limit %u, reads of %zu KiB; rates are per CPU second\n",
	    WIDTH, HEIGHT, HISTORY, CHUNK >> 10);
	for (int kind = 0; kind < 3; kind++) {
		if (getenv("VORN_BENCH_KIND") != nullptr && atoi(getenv("VORN_BENCH_KIND")) != kind)
			continue;
		std::string input = make_input(kind);
		const char *only = getenv("VORN_BENCH_ONLY");
		if (only != nullptr && (strcmp(only, "screen") == 0 || strcmp(only, "commands") == 0)) {
			bool with_sink = strcmp(only, "commands") == 0;
			double rate = run_ours(input, with_sink);
			printf("%s: %s %.1f MB/s (load %.2f)\n", names[kind], only, rate,
			    bench_load_average());
			continue;
		}
		double ours = run_ours(input, false);
		double load_ours = bench_load_average();
		double ours_sink = run_ours(input, true);
		double load_sink = bench_load_average();
		if (only != nullptr) {
			printf("%s: %.1f MB/s (load %.2f), with commands %.1f MB/s (load %.2f)\n",
			    names[kind], ours, load_ours, ours_sink, load_sink);
			if (strcmp(only, "vterm") == 0)
				printf("  libvterm %.1f MB/s (load %.2f)\n", run_vterm(input),
				    bench_load_average());
			continue;
		}
		double vterm = run_vterm(input);
		double load_vterm = bench_load_average();
		double pty = run_pty(input);
		double load_pty = bench_load_average();
		printf("%s (%.1f MiB):\n", names[kind], (double)input.size() / (1 << 20));
		printf("  vorn screen only       %8.1f MB/s  (load %.2f)\n", ours, load_ours);
		printf("  vorn with commands     %8.1f MB/s  (load %.2f)\n", ours_sink, load_sink);
		printf("  libvterm with screen   %8.1f MB/s  (load %.2f; vorn %.1fx, with commands "
		       "%.1fx)\n",
		    vterm, load_vterm, ours / vterm, ours_sink / vterm);
		printf("  pseudo-terminal        %8.1f MB/s  (load %.2f; vorn %.1fx, with commands "
		       "%.1fx)\n",
		    pty, load_pty, ours / pty, ours_sink / pty);
	}
	if (getenv("VORN_BENCH_ONLY") == nullptr)
		history_memory();
	return 0;
}
