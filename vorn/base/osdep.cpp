// Operating-system services of the process core.
#include "base/osdep.h"

#include "base/log.h"
#include "base/str_printf.h"
#include "base/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <event2/event.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

static std::string program_name_value = "vorn";

const char *
program_name()
{
	return program_name_value.c_str();
}

void
program_name_set(const char *argv0)
{
	// The previous name is kept for a null or empty argv[0], and for one that ends in a slash.
	if (argv0 == nullptr || *argv0 == '\0')
		return;
	const char *slash = strrchr(argv0, '/');
	const char *base = slash != nullptr ? slash + 1 : argv0;
	if (*base != '\0')
		program_name_value = base;
}

void
event_ptr_free(struct event *ev)
{
	event_free(ev);
}

void
os_proctitle_text(const char *program, const char *title, char out[16])
{
	char name[16];
	snprintf(name, sizeof name, "%s", title);
	// A Linux thread name holds 15 characters and the terminator. Text that does not fit is cut at
	// its last blank. Example: "vorn" and a 15-character title overflow and leave "vorn:".
	int used = snprintf(out, 16, "%s: %s", program, name);
	if (used >= 16) {
		char *blank = strrchr(out, ' ');
		if (blank != nullptr)
			*blank = '\0';
	}
}

void
os_setproctitle(const char *fmt, ...)
{
	char title[16];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(title, sizeof title, fmt, ap);
	va_end(ap);
	char name[16];
	os_proctitle_text(program_name(), title, name);
	prctl(PR_SET_NAME, name);
}

char *
pane_process_name(int fd)
{
	// The terminal's foreground process group stands for the pane's command. Only the first
	// NUL-separated field of cmdline is kept, and the caller frees the strdup copy.
	pid_t pgrp = tcgetpgrp(fd);
	if (pgrp == -1)
		return nullptr;
	std::string path = string_printf("/proc/%lld/cmdline", (long long)pgrp);
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr)
		return nullptr;
	std::string buf;
	int ch;
	while ((ch = getc(f)) != EOF && ch != '\0')
		buf.push_back(static_cast<char>(ch));
	fclose(f);
	if (buf.empty())
		return nullptr;
	return strdup(buf.c_str());
}

bool
process_runs_file(pid_t pid, const char *file)
{
	char want[PATH_MAX], got[PATH_MAX];
	// Both sides are resolved paths, realpath for the file and the exe link for the process, so a
	// symlink to the same binary compares equal.
	if (realpath(file, want) == nullptr)
		return false;
	std::string path = string_printf("/proc/%lld/exe", (long long)pid);
	ssize_t n = readlink(path.c_str(), got, sizeof got - 1);
	if (n <= 0)
		return false;
	got[n] = '\0';
	return strcmp(want, got) == 0;
}

static bool
read_cwd_link(long long pid, char *buf, size_t size)
{
	std::string path = string_printf("/proc/%lld/cwd", pid);
	ssize_t n = readlink(path.c_str(), buf, size - 1);
	if (n <= 0)
		return false;
	buf[n] = '\0';
	return true;
}

char *
pane_process_cwd(int fd)
{
	// The result points into this static buffer: the next call overwrites it, and unlike
	// pane_process_name it must not be freed.
	static char target[4096];
	pid_t pgrp = tcgetpgrp(fd);
	if (pgrp != -1 && read_cwd_link(pgrp, target, sizeof target))
		return target;
	// Falls back to the session leader when the foreground group's cwd link can't be read.
	pid_t sid = tcgetsid(fd);
	if (sid != -1 && read_cwd_link(sid, target, sizeof target))
		return target;
	return nullptr;
}

struct event_base *
event_base_create()
{
	// EVENT_NOEPOLL makes libevent skip its epoll backend for this base. It is removed again right
	// after so that later bases and child processes do not inherit it.
	setenv("EVENT_NOEPOLL", "1", 1);
	struct event_base *base = event_base_new();
	unsetenv("EVENT_NOEPOLL");
	return base;
}

// Takes the lowest free numbers by duplicating fd, then gives them back:
// the kernel hands out the lowest free number and refuses one at or above
// the limit, so n duplicates succeed exactly when n numbers are free below
// it. A handful of calls, where counting /proc/self/fd lists every open
// descriptor (a server with hundreds of panes asks before each read).
bool
os_descriptor_room(int fd, unsigned n)
{
	int taken[8];
	unsigned got = 0;
	// At most eight numbers are checked, so a larger n is treated as eight.
	if (n > sizeof taken / sizeof taken[0])
		n = sizeof taken / sizeof taken[0];
	bool room = true;
	// Example: n is 3 and two numbers are free below the limit, so two duplicates succeed and the
	// third fails. Both are closed and false is returned.
	while (got < n) {
		int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
		if (dup == -1) {
			room = false;
			break;
		}
		taken[got++] = dup;
	}
	for (unsigned i = 0; i < got; i++)
		close(taken[i]);
	return room;
}

void
descriptor_blocking(int fd, bool state)
{
	int flags = fcntl(fd, F_GETFL);
	// When F_GETFL fails the descriptor is left as it was; a true state clears O_NONBLOCK.
	if (flags == -1)
		return;
	if (state)
		flags &= ~O_NONBLOCK;
	else
		flags |= O_NONBLOCK;
	fcntl(fd, F_SETFL, flags);
}

uint64_t
monotonic_ms()
{
	struct timespec ts;
	// CLOCK_REALTIME is used only when the monotonic clock is unavailable, and its values can
	// jump.
	if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
		clock_gettime(CLOCK_REALTIME, &ts);
	return static_cast<uint64_t>(ts.tv_sec) * 1000 +
	    static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}
