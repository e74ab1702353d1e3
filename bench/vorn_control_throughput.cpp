// Pane output through a control client: a pane writes 64 MiB (coloured text,
// UTF-8, control bytes, backslashes and bytes that are not UTF-8) on a raw
// terminal while one control client (vorn -C) reads its "%output" lines;
// the bytes after unescaping must equal what the program wrote. The same
// output is then shown through a plain attached client on a pseudo-terminal
// read as fast as possible. Prints the time of each round and the best of
// each, and the ratio. Asserts nothing but the bytes.
//   vorn_control_throughput [-r ROUNDS] [-m MIB] [VORN]
// (default: 3 rounds of 64 MiB; VORN defaults to ../vorn/vorn next to this
// program.)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

const char MARKER[] = "END-OF-CONTROL-RUN";
const char MARKER_PRINTF[] = "printf 'END-%s-RUN' OF-CONTROL";

double now_s()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

uint64_t rng_state = 0x2545f4914f6cdd1dull;
unsigned rnd(unsigned n)
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 7;
	rng_state ^= rng_state << 17;
	return (unsigned)((rng_state >> 11) % n);
}

const char *const PIECES[] = { "the ", "pane ", "writes ", "lines ", "of ", "output ",
	"error: ", "C:\\path\\to\\file ", "a\\tb ", "12:04:55 ", "café ", "Grüße ", "→ ",
	"│ ", "漢字 ", "テスト ", "\033[31m", "\033[1;32m", "\033[38;5;208m", "\033[0m", "\t",
	"\r", "\a", "\x01\x02\x1f", "\xff\xfe", "\x80", "\\\\" };

std::string make_workload(size_t mib)
{
	std::string out;
	size_t want = mib << 20;
	out.reserve(want + 256);
	while (out.size() < want) {
		unsigned width = rnd(10) == 0 ? 80 + rnd(120) : rnd(78);
		size_t start = out.size();
		while (out.size() - start < width)
			out += PIECES[rnd(sizeof PIECES / sizeof PIECES[0])];
		out += "\033[0m\r\n";
	}
	return out;
}

bool run_command(const std::string &cmd)
{
	return system(cmd.c_str()) == 0;
}

// A pane program on a raw terminal that waits for the fifo, then writes
// the file and the marker.
std::string pane_script(const std::string &fifo, const std::string &file)
{
	return "stty raw -echo; cat '" + fifo + "' >/dev/null; cat '" + file + "'; " +
	    MARKER_PRINTF + "; exec sleep 600";
}

bool new_session(const std::string &vorn, const std::string &name, const std::string &script)
{
	return run_command("'" + vorn + "' -f /dev/null new-session -d -s " + name +
	    " -x 80 -y 23 \"" + script + "\"");
}

bool make_fifo(const std::string &fifo)
{
	unlink(fifo.c_str());
	if (mkfifo(fifo.c_str(), 0600) != 0) {
		perror("mkfifo");
		return false;
	}
	return true;
}

bool release(const std::string &fifo)
{
	int go = open(fifo.c_str(), O_WRONLY);
	bool ok = go >= 0 && write(go, "go\n", 3) == 3;
	if (go >= 0)
		close(go);
	return ok;
}

struct figures {
	double seconds = 0;
	uint64_t bytes = 0; // read by the client
	bool ok = false;
	bool same = false;  // control: the unescaped output equals the program's
};

// Collects the unescaped data of "%output" lines from what a control
// client prints.
struct control_reader {
	std::string line;
	std::string data;
	size_t lines = 0;

	void take_line()
	{
		const char prefix[] = "%output %";
		if (line.compare(0, sizeof prefix - 1, prefix) == 0) {
			// Runs up to the next escape are appended whole.
			size_t i = line.find(' ', sizeof prefix - 1) + 1;
			while (i < line.size()) {
				size_t esc = line.find('\\', i);
				if (esc == std::string::npos || esc + 3 >= line.size()) {
					data.append(line, i, std::string::npos);
					break;
				}
				data.append(line, i, esc - i);
				data += (char)(((line[esc + 1] - '0') << 6) | ((line[esc + 2] - '0') << 3) |
				    (line[esc + 3] - '0'));
				i = esc + 4;
			}
			lines++;
		}
		line.clear();
	}
	void feed(const char *p, size_t n)
	{
		for (;;) {
			const char *nl = (const char *)memchr(p, '\n', n);
			if (nl == nullptr) {
				line.append(p, n);
				return;
			}
			line.append(p, (size_t)(nl - p));
			take_line();
			n -= (size_t)(nl - p) + 1;
			p = nl + 1;
		}
	}
};

// Reads fd until the predicate holds or the deadline passes.
template <typename Got>
bool read_until(int fd, double deadline_s, uint64_t *bytes, Got got)
{
	static char buf[1 << 17];
	double end = now_s() + deadline_s;
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0) {
			*bytes += (uint64_t)n;
			if (got(buf, (size_t)n))
				return true;
			continue;
		}
		if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
			return false;
		double left = end - now_s();
		if (left <= 0)
			return false;
		struct pollfd pfd = { fd, POLLIN, 0 };
		poll(&pfd, 1, 1000);
	}
}

figures run_control(const std::string &vorn, const std::string &dir, const std::string &file,
    const std::string &expect, int round)
{
	figures f;
	std::string fifo = dir + "/go", session = "ctl" + std::to_string(round);
	if (!make_fifo(fifo) || !new_session(vorn, session, pane_script(fifo, file)))
		return f;
	int in[2], out[2];
	if (pipe(in) != 0 || pipe(out) != 0)
		return f;
	pid_t pid = fork();
	if (pid == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		close(in[0]), close(in[1]), close(out[0]), close(out[1]);
		execl(vorn.c_str(), vorn.c_str(), "-C", "attach", "-t", session.c_str(), (char *)nullptr);
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
	control_reader reader;
	uint64_t ignored = 0;
	// The attach command's closing guard: the client is attached.
	bool attached = read_until(out[0], 30, &ignored, [&](const char *p, size_t n) {
		reader.line.append(p, n);
		return reader.line.find("\n%end ") != std::string::npos ||
		    reader.line.compare(0, 5, "%end ") == 0;
	});
	if (attached) {
		reader.line.clear();
		double t0 = now_s();
		if (release(fifo)) {
			f.ok = read_until(out[0], 600, &f.bytes, [&](const char *p, size_t n) {
				reader.feed(p, n);
				return reader.data.size() >= expect.size() + sizeof MARKER - 1;
			});
			f.seconds = now_s() - t0;
		}
		f.same = reader.data == expect + MARKER;
	} else
		fprintf(stderr, "vorn -C: no guard line after attach\n");
	if (write(in[1], "\n", 1) != 1)
		perror("write");
	close(in[1]);
	close(out[0]);
	waitpid(pid, nullptr, 0);
	run_command("'" + vorn + "' kill-session -t " + session + " >/dev/null 2>&1");
	return f;
}

figures run_attached(const std::string &vorn, const std::string &dir, const std::string &file,
    int round)
{
	figures f;
	std::string fifo = dir + "/go", session = "att" + std::to_string(round);
	if (!make_fifo(fifo) || !new_session(vorn, session, pane_script(fifo, file)))
		return f;
	struct winsize ws = {};
	ws.ws_col = 80;
	ws.ws_row = 24;
	int master;
	pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
	if (pid == 0) {
		execl(vorn.c_str(), vorn.c_str(), "attach", "-t", session.c_str(), (char *)nullptr);
		_exit(127);
	}
	fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
	// Settled once nothing arrived for 300 ms after the first redraw.
	uint64_t ignored = 0;
	double settle = now_s() + 2;
	read_until(master, 2, &ignored, [&](const char *, size_t) { return now_s() > settle; });
	for (;;) {
		struct pollfd pfd = { master, POLLIN, 0 };
		char buf[4096];
		if (poll(&pfd, 1, 300) <= 0 || read(master, buf, sizeof buf) <= 0)
			break;
	}
	std::string tail;
	double t0 = now_s();
	if (release(fifo)) {
		f.ok = read_until(master, 600, &f.bytes, [&](const char *p, size_t n) {
			tail.append(p, n);
			if (tail.find(MARKER) != std::string::npos)
				return true;
			tail.erase(0, tail.size() > 64 ? tail.size() - 64 : 0);
			return false;
		});
		f.seconds = now_s() - t0;
	}
	kill(pid, SIGHUP);
	waitpid(pid, nullptr, 0);
	close(master);
	run_command("'" + vorn + "' kill-session -t " + session + " >/dev/null 2>&1");
	return f;
}

void print_round(const char *name, int round, const figures &f)
{
	printf("  %-24s round %d: %s %7.3f s  %12llu bytes read\n", name, round,
	    f.ok ? "" : "(no marker)", f.seconds, (unsigned long long)f.bytes);
}

double best(const std::vector<figures> &all)
{
	double b = -1;
	for (const figures &f : all) {
		if (f.ok && (b < 0 || f.seconds < b))
			b = f.seconds;
	}
	return b;
}


} // namespace

int main(int argc, char **argv)
{
	int rounds = 3;
	size_t mib = 64;
	int opt;
	while ((opt = getopt(argc, argv, "r:m:")) != -1) {
		if (opt == 'r')
			rounds = std::max(1, atoi(optarg));
		else if (opt == 'm')
			mib = (size_t)std::max(1, atoi(optarg));
		else {
			fprintf(stderr, "usage: vorn_control_throughput [-r ROUNDS] [-m MIB] [VORN]\n");
			return 1;
		}
	}
	std::string vorn = bench_vorn_program(argc, argv);
	if (vorn.empty())
		return 1;
	std::string dir = bench_private_env("vorn-control-throughput");
	if (dir.empty())
		return 1;
	signal(SIGPIPE, SIG_IGN);

	std::string expect = make_workload(mib), file = dir + "/workload";
	FILE *w = fopen(file.c_str(), "w");
	if (w == nullptr || fwrite(expect.data(), 1, expect.size(), w) != expect.size() ||
	    fclose(w) != 0) {
		fprintf(stderr, "cannot write %s\n", file.c_str());
		return 1;
	}
	printf("control throughput: %.1f MiB of pane output, %d rounds\n",
	    (double)expect.size() / (1 << 20), rounds);
	std::vector<figures> control_runs, attached_runs;
	bool all_same = true;
	for (int i = 1; i <= rounds; i++) {
		control_runs.push_back(run_control(vorn, dir, file, expect, i));
		print_round("control client (-C)", i, control_runs.back());
		if (!control_runs.back().same) {
			printf("    the unescaped output differs from the program's\n");
			all_same = false;
		}
		attached_runs.push_back(run_attached(vorn, dir, file, i));
		print_round("attached client", i, attached_runs.back());
	}
	run_command("'" + vorn + "' kill-server >/dev/null 2>&1");
	run_command("rm -rf '" + dir + "'");
	double c = best(control_runs), a = best(attached_runs);
	printf("control client  best %7.3f s, output %s\n", c,
	    all_same ? "identical after unescaping" : "DIFFERENT");
	printf("attached client best %7.3f s\n", a);
	if (c > 0 && a > 0)
		printf("control over attached: %.2fx (target at most 2x)\n", c / a);
	return all_same && c > 0 && a > 0 ? 0 : 1;
}
