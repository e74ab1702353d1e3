// Output throughput through an attached client: 64 MiB of mixed coloured
// output (SGR colours of every kind, attributes, UTF-8 with wide
// characters, lines of varying length, some wrapping) shown in a pane with
// one attached client whose terminal is read as fast as possible, beside
// the same output "cat" straight into a pseudo-terminal read the same way
// (the floor), and through GNU screen attached the same way where it is
// installed. Prints wall time and bytes written to the terminal for each
// round with the load average, the best of the rounds with the spread, and
// the ratios to the floor. Asserts nothing.
//   vorn_draw_throughput [-r ROUNDS] [-m MIB] [-s COLSxROWS] [-w COLUMNS] [VORN]
// (default: 3 rounds of 64 MiB at 80x24, lines of varying length; -w makes
// every line that many columns wide; VORN defaults to ../vorn/vorn next to
// this program.)
//
// The end of the output is a marker line printed after "cat" has finished;
// both runs stop the clock when the marker has been read from the terminal,
// so everything before it has been drawn (the server handles a pane's
// output in order).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vorn_bench_env.h"

namespace {

// Printed by the pane program with printf so that the command line (which
// the status line may show) does not contain it.
const char MARKER[] = "END-OF-THROUGHPUT-RUN";
const char MARKER_PRINTF[] = "printf '\\nEND-%s-RUN\\n' OF-THROUGHPUT";

double
now_s()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

// A small deterministic generator, so every run shows the same bytes.
struct rng {
	uint64_t s = 0x9e3779b97f4a7c15ull;
	unsigned next(unsigned n)
	{
		s ^= s << 13;
		s ^= s >> 7;
		s ^= s << 17;
		return (unsigned)((s >> 11) % n);
	}
};

const char *const WORDS[] = { "the", "server", "draws", "lines", "of", "coloured", "text",
	"error:", "warning:", "src/main.cpp:42:7", "0x7ffd5a3c", "drwxr-xr-x", "README.md",
	"build", "passed", "failed", "[INFO]", "12:04:55", "café", "naïve", "Grüße", "→",
	"──────", "│", "✓", "漢字", "テスト", "λx.x", "€42" };

// SGR changes in the forms programs use, each with how many random values
// it takes (below 8, 256, 256, 256 in that order).
const struct {
	const char *format;
	unsigned limits[3];
} SGR_FORMS[] = {
	{ "\033[3%um", { 8 } },
	{ "\033[3%um", { 8 } },
	{ "\033[1;3%um", { 8 } },
	{ "\033[38;5;%um", { 256 } },
	{ "\033[48;5;%um", { 256 } },
	{ "\033[38;2;%u;%u;%um", { 256, 256, 256 } },
	{ "\033[9%um", { 8 } },
	{ "\033[4%um", { 8 } },
	{ "\033[4m", {} },
	{ "\033[7m", {} },
	{ "\033[1m", {} },
	{ "\033[0m", {} },
	{ "\033[0m", {} },
};

// Columns a word takes: a column a character, two for CJK ones.
unsigned
display_columns(const char *w)
{
	unsigned n = 0;
	for (const unsigned char *p = (const unsigned char *)w; *p != 0; p++) {
		if ((*p & 0xc0) == 0x80)
			continue;
		n += *p >= 0xe3 && *p <= 0xe9 ? 2 : 1; // U+3000 to U+9FFF
	}
	return n;
}

// Appends one SGR change.
void
add_sgr(std::string &out, rng &r)
{
	const auto &form = SGR_FORMS[r.next(sizeof SGR_FORMS / sizeof SGR_FORMS[0])];
	unsigned v[3];
	for (int i = 0; i < 3; i++)
		v[i] = form.limits[i] != 0 ? r.next(form.limits[i]) : 0;
	char buf[64];
	snprintf(buf, sizeof buf, form.format, v[0], v[1], v[2]);
	out += buf;
}

// Writes the workload of at least mib MiB to path; false on failure.
bool
make_workload(const std::string &path, size_t mib, unsigned columns)
{
	FILE *f = fopen(path.c_str(), "w");
	if (f == nullptr)
		return false;
	rng r;
	size_t total = 0, want = mib << 20;
	std::string line;
	while (total < want) {
		line.clear();
		// Mostly short and medium lines, some long ones that wrap.
		unsigned width = r.next(10) == 0 ? 80 + r.next(120) : r.next(78);
		if (columns != 0)
			width = columns;
		unsigned used = 0;
		bool coloured = r.next(3) != 0;
		while (used < width) {
			if (coloured && r.next(4) == 0)
				add_sgr(line, r);
			const char *w = WORDS[r.next(sizeof WORDS / sizeof WORDS[0])];
			unsigned cols = display_columns(w);
			if (columns != 0 && used + cols > width)
				w = "x", cols = 1;
			line += w;
			used += cols;
			if (used < width || columns == 0) {
				line += ' ';
				used++;
			}
		}
		if (coloured)
			line += "\033[0m";
		line += '\n';
		if (fwrite(line.data(), 1, line.size(), f) != line.size()) {
			fclose(f);
			return false;
		}
		total += line.size();
	}
	return fclose(f) == 0;
}

struct child {
	int master = -1;
	pid_t pid = -1;
};

// Starts argv on a new pseudo-terminal of cols x rows (its controlling
// terminal); the master is non-blocking.
child
start(const std::vector<std::string> &argv, unsigned cols, unsigned rows)
{
	child c;
	c.master = posix_openpt(O_RDWR | O_NOCTTY);
	if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0) {
		perror("posix_openpt");
		exit(1);
	}
	std::string slave = ptsname(c.master);
	struct winsize ws = {};
	ws.ws_col = (unsigned short)cols;
	ws.ws_row = (unsigned short)rows;
	c.pid = fork();
	if (c.pid < 0) {
		perror("fork");
		exit(1);
	}
	if (c.pid == 0) {
		setsid();
		int fd = open(slave.c_str(), O_RDWR);
		if (fd < 0)
			_exit(126);
		ioctl(fd, TIOCSCTTY, 0);
		ioctl(fd, TIOCSWINSZ, &ws);
		dup2(fd, 0);
		dup2(fd, 1);
		dup2(fd, 2);
		if (fd > 2)
			close(fd);
		close(c.master);
		std::vector<char *> args;
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execvp(args[0], args.data());
		_exit(127);
	}
	fcntl(c.master, F_SETFL, fcntl(c.master, F_GETFL) | O_NONBLOCK);
	return c;
}

void
stop(child &c)
{
	if (c.pid > 0) {
		kill(c.pid, SIGHUP);
		waitpid(c.pid, nullptr, 0);
		c.pid = -1;
	}
	if (c.master != -1)
		close(c.master);
	c.master = -1;
}

// Reads the terminal until text has been seen or the deadline passes,
// counting bytes; false on time-out or when the terminal closed first.
bool
read_until(int fd, const char *text, double deadline_s, uint64_t *bytes)
{
	static char buf[1 << 17];
	size_t tlen = strlen(text);
	std::string tail; // the last bytes of the previous read
	double end = now_s() + deadline_s;
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0) {
			*bytes += (uint64_t)n;
			std::string_view got(buf, (size_t)n);
			if (!tail.empty()) {
				std::string joined = tail;
				joined.append(buf, std::min((size_t)n, tlen));
				if (joined.find(text) != std::string::npos)
					return true;
			}
			if (got.find(text) != std::string_view::npos)
				return true;
			size_t keep = std::min((size_t)n, tlen - 1);
			tail.assign(buf + n - keep, keep);
			continue;
		}
		if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
			return false;
		double left = end - now_s();
		if (left <= 0)
			return false;
		struct pollfd pfd = { fd, POLLIN, 0 };
		poll(&pfd, 1, (int)std::min(1000.0, std::max(1.0, left * 1000)));
	}
}

// Reads until nothing arrived for quiet_ms; the bytes read.
uint64_t
read_quiet(int fd, int quiet_ms)
{
	static char buf[1 << 16];
	uint64_t total = 0;
	for (;;) {
		struct pollfd pfd = { fd, POLLIN, 0 };
		if (poll(&pfd, 1, quiet_ms) <= 0)
			return total;
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			return total;
		total += (uint64_t)n;
	}
}

struct figures {
	double seconds = 0;
	uint64_t bytes = 0;
	double server_cpu = -1; // seconds of CPU the server used, when known
	bool ok = false;
};

// User and system CPU seconds of a process, or -1.
double
cpu_seconds(long pid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/stat";
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr)
		return -1;
	char buf[1024];
	size_t n = fread(buf, 1, sizeof buf - 1, f);
	fclose(f);
	buf[n] = '\0';
	// Fields after the command name (which may hold blanks): state is the
	// third field, utime the 14th and stime the 15th.
	const char *p = strrchr(buf, ')');
	unsigned long utime, stime;
	if (p == nullptr ||
	    sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
	        &stime) != 2)
		return -1;
	return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// The server's process id, from the server itself.
long
server_pid(const std::string &vorn)
{
	std::string cmd = "'" + vorn + "' list-sessions -F '#{pid}' 2>/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return -1;
	long pid = -1;
	if (fscanf(p, "%ld", &pid) != 1)
		pid = -1;
	pclose(p);
	return pid;
}

figures
run_floor(const std::string &file, unsigned cols, unsigned rows)
{
	figures f;
	std::string script = "cat '" + file + "'; " + MARKER_PRINTF;
	double t0 = now_s();
	child c = start({ "/bin/sh", "-c", script }, cols, rows);
	f.ok = read_until(c.master, MARKER, 600, &f.bytes);
	f.seconds = now_s() - t0;
	stop(c);
	return f;
}

bool
run_command(const std::string &cmd)
{
	return system(cmd.c_str()) == 0;
}

figures
run_vorn(const std::string &vorn, const std::string &dir, const std::string &file,
    unsigned cols, unsigned rows, int round)
{
	figures f;
	std::string fifo = dir + "/go";
	unlink(fifo.c_str());
	if (mkfifo(fifo.c_str(), 0600) != 0) {
		perror("mkfifo");
		return f;
	}
	std::string session = "draw" + std::to_string(round);
	std::string script = "printf '%s-TO-GO\\n' READY; cat '" + fifo + "' >/dev/null; cat '" +
	    file + "'; " +
	    MARKER_PRINTF + "; exec sleep 600";
	std::string q = "'" + vorn + "'";
	// Started detached at the client's size; the pane waits for the fifo.
	if (!run_command(q + " -f /dev/null new-session -d -s " + session + " -x " +
	        std::to_string(cols) + " -y " + std::to_string(rows - 1) + " \"" + script + "\"")) {
		fprintf(stderr, "vorn: new-session failed\n");
		return f;
	}
	child c = start({ vorn, "attach", "-t", session }, cols, rows);
	// Wait for the attach to settle: the first redraw, then quiet.
	uint64_t ignored = 0;
	if (!read_until(c.master, "READY-TO-GO", 30, &ignored)) {
		fprintf(stderr, "vorn: the client did not draw the pane\n");
		stop(c);
		return f;
	}
	read_quiet(c.master, 300);

	long pid = server_pid(vorn);
	double cpu0 = pid > 0 ? cpu_seconds(pid) : -1;
	double t0 = now_s();
	int go = open(fifo.c_str(), O_WRONLY);
	if (go < 0 || write(go, "go\n", 3) != 3) {
		perror("fifo");
		stop(c);
		return f;
	}
	close(go);
	f.ok = read_until(c.master, MARKER, 600, &f.bytes);
	f.seconds = now_s() - t0;
	double cpu1 = pid > 0 ? cpu_seconds(pid) : -1;
	if (cpu0 >= 0 && cpu1 >= 0)
		f.server_cpu = cpu1 - cpu0;
	stop(c);
	run_command(q + " kill-session -t " + session + " >/dev/null 2>&1");
	return f;
}

// The one-minute load average, or -1.
double
load_average()
{
	double load = -1;
	FILE *f = fopen("/proc/loadavg", "r");
	if (f != nullptr) {
		if (fscanf(f, "%lf", &load) != 1)
			load = -1;
		fclose(f);
	}
	return load;
}

// GNU screen attached on a terminal of its own, showing the same output.
figures
run_screen(const std::string &screen, const std::string &dir, const std::string &file,
    unsigned cols, unsigned rows, int round)
{
	figures f;
	std::string fifo = dir + "/go-screen";
	unlink(fifo.c_str());
	if (mkfifo(fifo.c_str(), 0600) != 0) {
		perror("mkfifo");
		return f;
	}
	std::string session = "draw" + std::to_string(round);
	std::string script = "printf '%s-TO-GO\\n' READY; cat '" + fifo + "' >/dev/null; cat '" +
	    file + "'; " + MARKER_PRINTF + "; exec sleep 600";
	child c = start({ screen, "-c", "/dev/null", "-S", session, "/bin/sh", "-c", script }, cols,
	    rows);
	uint64_t ignored = 0;
	if (!read_until(c.master, "READY-TO-GO", 30, &ignored)) {
		fprintf(stderr, "screen: the pane program did not start\n");
		stop(c);
		return f;
	}
	read_quiet(c.master, 300);
	double t0 = now_s();
	int go = open(fifo.c_str(), O_WRONLY);
	if (go < 0 || write(go, "go\n", 3) != 3) {
		perror("fifo");
		stop(c);
		return f;
	}
	close(go);
	f.ok = read_until(c.master, MARKER, 600, &f.bytes);
	f.seconds = now_s() - t0;
	run_command("'" + screen + "' -S " + session + " -X quit >/dev/null 2>&1");
	stop(c);
	return f;
}

// The program's path when it is installed, else "".
std::string
installed(const char *name)
{
	std::string cmd = std::string("command -v ") + name + " 2>/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return "";
	char buf[PATH_MAX] = "";
	if (fgets(buf, sizeof buf, p) == nullptr)
		buf[0] = '\0';
	pclose(p);
	std::string path(buf);
	while (!path.empty() && path.back() == '\n')
		path.pop_back();
	return path;
}

void
print_round(const char *name, int round, const figures &f)
{
	if (!f.ok) {
		printf("  %-22s round %d: the marker never arrived (%.2f s, %llu bytes)\n", name,
		    round, f.seconds, (unsigned long long)f.bytes);
		return;
	}
	printf("  %-22s round %d: %7.3f s  %12llu bytes", name, round, f.seconds,
	    (unsigned long long)f.bytes);
	if (f.server_cpu >= 0)
		printf("  (server CPU %.2f s)", f.server_cpu);
	printf("  (load %.2f)\n", load_average());
}

// Best (shortest) time and the spread (worst over best) of the good rounds.
bool
best_of(const std::vector<figures> &all, figures *best, double *spread)
{
	double worst = 0;
	bool any = false;
	for (const figures &f : all) {
		if (!f.ok)
			continue;
		if (!any || f.seconds < best->seconds)
			*best = f;
		worst = std::max(worst, f.seconds);
		any = true;
	}
	if (any)
		*spread = worst / best->seconds;
	return any;
}



} // namespace

int
main(int argc, char **argv)
{
	int rounds = 3;
	size_t mib = 64;
	unsigned cols = 80, rows = 24, line_columns = 0;
	int opt;
	while ((opt = getopt(argc, argv, "r:m:s:w:")) != -1) {
		switch (opt) {
		case 'w':
			line_columns = (unsigned)std::max(1, atoi(optarg));
			break;
		case 'r':
			rounds = std::max(1, atoi(optarg));
			break;
		case 'm':
			mib = (size_t)std::max(1, atoi(optarg));
			break;
		case 's':
			if (sscanf(optarg, "%ux%u", &cols, &rows) != 2 || cols < 10 || rows < 5) {
				fprintf(stderr, "bad size: %s\n", optarg);
				return 1;
			}
			break;
		default:
			fprintf(stderr,
			    "usage: vorn_draw_throughput [-r ROUNDS] [-m MIB] [-s COLSxROWS] [-w COLUMNS] "
			    "[VORN]\n");
			return 1;
		}
	}
	std::string vorn = bench_vorn_program(argc, argv);
	if (vorn.empty())
		return 1;
	std::string dir = bench_private_env("vorn-draw-throughput");
	if (dir.empty())
		return 1;
	signal(SIGPIPE, SIG_IGN);

	std::string file = dir + "/workload";
	if (!make_workload(file, mib, line_columns)) {
		fprintf(stderr, "cannot write %s\n", file.c_str());
		return 1;
	}
	struct stat st;
	stat(file.c_str(), &st);
	std::string screen = installed("screen");
	if (!screen.empty()) {
		// Its sockets in the private directory too.
		std::string sockets = dir + "/screen";
		mkdir(sockets.c_str(), 0700);
		setenv("SCREENDIR", sockets.c_str(), 1);
	}
	printf("draw throughput: %.1f MiB of mixed coloured output (%s), terminal %ux%u, %d "
	       "rounds, load %.2f\n",
	    (double)st.st_size / (1 << 20),
	    line_columns != 0 ? (std::to_string(line_columns) + "-column lines").c_str()
	                      : "lines of varying length",
	    cols, rows, rounds, load_average());
	if (screen.empty())
		printf("GNU screen: not installed\n");

	std::vector<figures> floor_runs, vorn_runs, screen_runs;
	for (int i = 1; i <= rounds; i++) {
		floor_runs.push_back(run_floor(file, cols, rows));
		print_round("cat into a terminal", i, floor_runs.back());
		vorn_runs.push_back(run_vorn(vorn, dir, file, cols, rows, i));
		print_round("vorn attached client", i, vorn_runs.back());
		if (!screen.empty()) {
			screen_runs.push_back(run_screen(screen, dir, file, cols, rows, i));
			print_round("GNU screen attached", i, screen_runs.back());
		}
	}
	run_command("'" + vorn + "' kill-server >/dev/null 2>&1");
	run_command("rm -rf '" + dir + "'");
	printf("load at the end: %.2f\n", load_average());

	figures floor_best, vorn_best, screen_best;
	double floor_spread = 0, vorn_spread = 0, screen_spread = 0;
	bool have_floor = best_of(floor_runs, &floor_best, &floor_spread);
	bool have_vorn = best_of(vorn_runs, &vorn_best, &vorn_spread);
	bool have_screen = best_of(screen_runs, &screen_best, &screen_spread);
	if (have_floor)
		printf("cat into a terminal (floor)  best %7.3f s (worst %.2fx best)  %12llu bytes\n",
		    floor_best.seconds, floor_spread, (unsigned long long)floor_best.bytes);
	if (have_vorn)
		printf("vorn attached client         best %7.3f s (worst %.2fx best)  %12llu bytes\n",
		    vorn_best.seconds, vorn_spread, (unsigned long long)vorn_best.bytes);
	if (have_screen)
		printf("GNU screen attached          best %7.3f s (worst %.2fx best)  %12llu bytes\n",
		    screen_best.seconds, screen_spread, (unsigned long long)screen_best.bytes);
	if (have_floor && have_screen)
		printf("GNU screen over the floor: time %.2fx\n",
		    screen_best.seconds / floor_best.seconds);
	if (have_floor && have_vorn) {
		printf("vorn over the floor: time %.2fx (target at most 1.2x), bytes %.2fx (target "
		       "at most 1.3x)\n",
		    vorn_best.seconds / floor_best.seconds,
		    (double)vorn_best.bytes / (double)floor_best.bytes);
		// Each vorn round runs right after its floor round, under much the
		// same load: the median of those ratios moves less with the load.
		std::vector<double> paired;
		for (size_t i = 0; i < floor_runs.size(); i++) {
			if (floor_runs[i].ok && vorn_runs[i].ok)
				paired.push_back(vorn_runs[i].seconds / floor_runs[i].seconds);
		}
		std::sort(paired.begin(), paired.end());
		if (!paired.empty())
			printf("time over the floor round by round: median %.2fx (%.2fx to %.2fx)\n",
			    paired[paired.size() / 2], paired.front(), paired.back());
	}
	return have_floor && have_vorn ? 0 : 1;
}
