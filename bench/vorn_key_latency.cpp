// Key echo latency: the time from writing one key into an attached client's
// terminal to the key's echo appearing in what the client draws, over 500
// keys, beside the same echo through a bare pseudo-terminal, through a
// minimal relay and through GNU screen when it is installed (found on PATH,
// or named by VORN_BENCH_SCREEN; VORN_BENCH_SCREEN=none leaves it out). In every case the program is "cat" on a raw terminal, so
// the echo is the program's. The relay (this program run with --relay) only
// copies bytes between its terminal and the program's, with a poll loop: it
// makes the same four pseudo-terminal hops as the server (which reads the
// client's terminal itself and writes the pane's) with no work of its own,
// so it shows what the path costs on this machine before anything vorn
// does. Prints the median and the 99th percentile, each path with the range
// of the one-minute load average while it was typed into (the machine's load
// changes the figures more than anything else); asserts nothing.
//   vorn_key_latency [VORN]   (default: ../vorn/vorn next to this program)
//   VORN_BENCH_SLOW=N also lists the keys slower than N microseconds.
//   VORN_BENCH_ONLY=vorn (or bare, relay, screen) measures only that path, for
//   profiling one of them.
//   VORN_BENCH_ROUNDS=N types N times as many keys.
//   VORN_BENCH_COMPARE=OTHER_VORN also times another build of vorn, taking
//   turns with the rest, to compare two builds on a busy machine.
// The paths take turns in runs of 50 keys, so the machine's load, which
// changes the figures more than anything else, falls on them alike.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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

static const int KEYS = 500;
static const int BLOCK = 50;
// Keys whose bytes never end an escape sequence the client is likely to
// draw, so seeing one in the output means the echo arrived.
static const char KEY_SET[] = "xyzwv";
static const char *const PROGRAM = "stty raw -echo; exec cat";

static double
now_us()
{
	return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
	           std::chrono::steady_clock::now().time_since_epoch())
	           .count() /
	    1e3;
}

struct child {
	int master = -1;
	pid_t pid = -1;
};

static child
start(const std::vector<std::string> &argv)
{
	struct winsize ws = {};
	ws.ws_col = 80;
	ws.ws_row = 24;
	child c;
	c.pid = forkpty(&c.master, nullptr, nullptr, &ws);
	if (c.pid < 0) {
		perror("forkpty");
		exit(1);
	}
	if (c.pid == 0) {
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

// Reads until ch shows up or the deadline (ms) passes; false on time-out.
static bool
wait_for_byte(int fd, char ch, int deadline_ms, std::string *seen = nullptr)
{
	double end = now_us() + deadline_ms * 1000.0;
	char buf[65536];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0) {
			if (seen != nullptr)
				seen->append(buf, (size_t)n);
			if (memchr(buf, ch, (size_t)n) != nullptr)
				return true;
			continue;
		}
		if (n < 0 && errno != EAGAIN && errno != EINTR)
			return false;
		double left = end - now_us();
		if (left <= 0)
			return false;
		struct pollfd pfd = { fd, POLLIN, 0 };
		poll(&pfd, 1, (int)std::max(1.0, left / 1000.0));
	}
}

static void
drain(int fd)
{
	char buf[65536];
	while (read(fd, buf, sizeof buf) > 0)
		;
}

// One path under test: the program's terminal as the benchmark types into
// it, and the times of its keys so far.
struct path {
	const char *name;
	child c;
	std::vector<double> times;
	bool ok = true;
	double load_low = -1, load_high = -1; // one-minute load averages seen while typed into
};

static void
note_load(path *p)
{
	double load = bench_load_average();
	if (load < 0)
		return;
	if (p->load_low < 0 || load < p->load_low)
		p->load_low = load;
	if (load > p->load_high)
		p->load_high = load;
}

// GNU screen's program: VORN_BENCH_SCREEN, else "screen" when it is on PATH;
// empty when there is none.
static std::string
find_screen()
{
	const char *given = getenv("VORN_BENCH_SCREEN");
	if (given != nullptr && *given != '\0')
		return strcmp(given, "none") == 0 ? "" : given;
	const char *path_list = getenv("PATH");
	std::string dirs = path_list != nullptr ? path_list : "/usr/bin:/bin";
	size_t start = 0;
	for (;;) {
		size_t end = dirs.find(':', start);
		std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
		std::string candidate = (dir.empty() ? "." : dir) + "/screen";
		if (access(candidate.c_str(), X_OK) == 0)
			return candidate;
		if (end == std::string::npos)
			return "";
		start = end + 1;
	}
}

// Waits for the first echo, which also proves the program is reading.
static bool
warm_up(path *p)
{
	for (int tries = 0; tries < 100; tries++) {
		if (write(p->c.master, "v", 1) == 1 && wait_for_byte(p->c.master, 'v', 200)) {
			usleep(200000);
			drain(p->c.master);
			return true;
		}
	}
	fprintf(stderr, "%s: no echo\n", p->name);
	return false;
}

// Types key number i and times its echo; false when it never came.
static bool
one_key(path *p, int i, double start_us, double slow_us)
{
	char key = KEY_SET[i % (sizeof KEY_SET - 1)];
	double t0 = now_us();
	if (write(p->c.master, &key, 1) != 1 || !wait_for_byte(p->c.master, key, 5000)) {
		fprintf(stderr, "%s: key %d not echoed\n", p->name, i);
		return false;
	}
	p->times.push_back(now_us() - t0);
	// VORN_BENCH_SLOW=N lists the keys slower than N microseconds, with
	// when they were typed, to show whether the slow ones follow a period.
	if (slow_us > 0 && p->times.back() > slow_us)
		fprintf(stderr, "%s: key %d at %.1f ms took %.1f us\n", p->name, i,
		    (t0 - start_us) / 1000, p->times.back());
	// Let the rest of the redraw arrive so it is not counted for the next
	// key.
	usleep(2000);
	drain(p->c.master);
	return true;
}

static void
report(const char *name, const path *p)
{
	if (p == nullptr)
		return;
	std::vector<double> times = p->times;
	if (times.empty()) {
		printf("%-28s no figures\n", name);
		return;
	}
	std::sort(times.begin(), times.end());
	double median = times[times.size() / 2];
	double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
	printf("%-28s median %8.1f us  p99 %8.1f us  (%zu keys; load %.2f-%.2f)\n", name, median,
	    p99, times.size(), p->load_low, p->load_high);
}

static double
median_of(const path *p)
{
	if (p == nullptr || p->times.empty())
		return -1;
	std::vector<double> times = p->times;
	std::sort(times.begin(), times.end());
	return times[times.size() / 2];
}

// Hangs up on the program; one that ignores hang-ups (it may have been
// started with them ignored) is killed after a second.
static void
stop(child &c)
{
	if (c.master != -1)
		close(c.master);
	c.master = -1;
	if (c.pid <= 0)
		return;
	kill(c.pid, SIGHUP);
	for (int i = 0; i < 100; i++) {
		if (waitpid(c.pid, nullptr, WNOHANG) == c.pid)
			return;
		usleep(10000);
	}
	kill(c.pid, SIGKILL);
	waitpid(c.pid, nullptr, 0);
}

// The minimal relay: the program in a pseudo-terminal of its own, bytes
// copied both ways between it and this process's terminal.
static int
relay(const char *program)
{
	struct termios tio;
	if (tcgetattr(STDIN_FILENO, &tio) == 0) {
		cfmakeraw(&tio);
		tcsetattr(STDIN_FILENO, TCSANOW, &tio);
	}
	int master = -1;
	pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
	if (pid < 0)
		return 1;
	if (pid == 0) {
		execl("/bin/sh", "sh", "-c", program, (char *)nullptr);
		_exit(127);
	}
	struct pollfd pfd[2] = { { STDIN_FILENO, POLLIN, 0 }, { master, POLLIN, 0 } };
	char buf[4096];
	for (;;) {
		if (poll(pfd, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return 1;
		}
		for (int i = 0; i < 2; i++) {
			if (!(pfd[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			ssize_t n = read(pfd[i].fd, buf, sizeof buf);
			if (n <= 0)
				return 0;
			int to = i == 0 ? master : STDOUT_FILENO;
			if (write(to, buf, (size_t)n) != n)
				return 1;
		}
	}
}

int
main(int argc, char **argv)
{
	if (argc == 3 && strcmp(argv[1], "--relay") == 0)
		return relay(argv[2]);
	char self[PATH_MAX];
	ssize_t self_len = readlink("/proc/self/exe", self, sizeof self - 1);
	if (self_len <= 0)
		return 1;
	self[self_len] = '\0';
	std::string vorn;
	if (argc > 1)
		vorn = argv[1];
	else {
		std::string dir(self);
		dir.erase(dir.rfind('/'));
		vorn = dir + "/../vorn/vorn";
	}
	char tmpl[] = "/tmp/vorn-key-latency.XXXXXX";
	if (mkdtemp(tmpl) == nullptr)
		return 1;
	std::string dir = tmpl;
	setenv("HOME", dir.c_str(), 1);
	setenv("VORN_TMPDIR", dir.c_str(), 1);
	setenv("TERM", "xterm-256color", 1);
	setenv("SHELL", "/bin/sh", 1);
	unsetenv("VORN");

	const char *only = getenv("VORN_BENCH_ONLY");
	auto wanted = [only](const char *name) {
		return only == nullptr || *only == '\0' || strcmp(only, name) == 0;
	};
	const char *rounds_text = getenv("VORN_BENCH_ROUNDS");
	int rounds = rounds_text != nullptr ? std::max(1, atoi(rounds_text)) : 1;
	std::vector<path> paths;
	if (wanted("bare"))
		paths.push_back({ "pseudo-terminal", start({ "/bin/sh", "-c", PROGRAM }), {} });
	if (wanted("relay"))
		paths.push_back({ "relay", start({ self, "--relay", PROGRAM }), {} });
	if (wanted("vorn"))
		paths.push_back({ "vorn",
		    start({ vorn, "-f", "/dev/null", "new-session", "-s", "latency", PROGRAM }),
		    {} });
	// GNU screen with no configuration, its session named apart from any
	// the user has (its sockets go under the temporary HOME's directory).
	std::string screen = wanted("screen") ? find_screen() : "";
	std::string screen_session = "vorn-latency-" + std::to_string(getpid());
	if (!screen.empty()) {
		setenv("SCREENDIR", (dir + "/screen").c_str(), 1);
		mkdir((dir + "/screen").c_str(), 0700);
		paths.push_back({ "GNU screen",
		    start({ screen, "-c", "/dev/null", "-S", screen_session, "/bin/sh", "-c",
		        PROGRAM }),
		    {} });
	}
	const char *compare = getenv("VORN_BENCH_COMPARE");
	if (compare != nullptr && *compare != '\0')
		paths.push_back({ "vorn (compared build)",
		    start({ compare, "-L", "compared", "-f", "/dev/null", "new-session", "-s",
		        "latency", PROGRAM }),
		    {} });
	for (path &p : paths)
		p.ok = warm_up(&p);
	// The paths take turns in runs of BLOCK keys, so a change in the
	// machine's load falls on all of them alike, while each is typed into
	// as a user types, key after key. The first key of a run only wakes
	// the path up again and is not counted.
	const char *slow = getenv("VORN_BENCH_SLOW");
	double slow_us = slow != nullptr ? atof(slow) : 0;
	double start_us = now_us();
	for (int done = 0; done < KEYS * rounds; done += BLOCK) {
		for (path &p : paths) {
			for (int i = done - 1; i < done + BLOCK && p.ok; i++) {
				size_t before = p.times.size();
				if (i == done)
					note_load(&p);
				if (!one_key(&p, i < 0 ? 0 : i, start_us, slow_us)) {
					p.ok = false;
					p.times.clear();
				} else if (i == done - 1)
					p.times.resize(before);
			}
		}
	}
	for (path &p : paths) {
		note_load(&p);
		stop(p.c);
	}
	auto find_path = [&paths](const char *name) -> const path * {
		for (const path &p : paths) {
			if (strcmp(p.name, name) == 0)
				return &p;
		}
		return nullptr;
	};
	std::string stop_server = "'" + vorn + "' kill-server >/dev/null 2>&1";
	if (!screen.empty())
		stop_server +=
		    "; '" + screen + "' -S " + screen_session + " -X quit >/dev/null 2>&1";
	if (compare != nullptr && *compare != '\0')
		stop_server += "; '" + std::string(compare) + "' -L compared kill-server >/dev/null 2>&1";
	if (system(stop_server.c_str()) != 0) {
		// Already gone.
	}
	std::string kill = "rm -rf '" + dir + "'";
	if (system(kill.c_str()) != 0) {
		// Nothing more to clean.
	}

	printf("key echo, %d keys per path, taking turns, program: %s\n", KEYS * rounds,
	    PROGRAM);
	// Figures depend on the machine's load more than on anything else
	// (an idle processor is slow to wake up): print it with them.
	double l1 = 0, l5 = 0, l15 = 0;
	FILE *f = fopen("/proc/loadavg", "r");
	if (f != nullptr) {
		if (fscanf(f, "%lf %lf %lf", &l1, &l5, &l15) != 3)
			l1 = l5 = l15 = 0;
		fclose(f);
	}
	printf("load average: %.2f %.2f %.2f\n", l1, l5, l15);
	report("bare pseudo-terminal", find_path("pseudo-terminal"));
	report("minimal relay (4 hops)", find_path("relay"));
	report("vorn (attached client)", find_path("vorn"));
	if (!screen.empty())
		report("GNU screen (attached)", find_path("GNU screen"));
	else if (wanted("screen"))
		printf("%-28s not installed\n", "GNU screen");
	report("compared build", find_path("vorn (compared build)"));
	double bare_median = median_of(find_path("pseudo-terminal"));
	double vorn_median = median_of(find_path("vorn"));
	if (bare_median >= 0 && vorn_median >= 0) {
		printf("vorn's median over the bare echo: %.1f us (goal: at most 50 us)\n",
		    vorn_median - bare_median);
		double relay_median = median_of(find_path("relay"));
		if (relay_median >= 0)
			printf("minimal relay over the bare echo: %.1f us\n",
			    relay_median - bare_median);
	}
	double screen_median = median_of(find_path("GNU screen"));
	if (screen_median >= 0 && vorn_median >= 0)
		printf("vorn's median against GNU screen's: %.1f us (goal: at most 0)\n",
		    vorn_median - screen_median);
	return 0;
}
