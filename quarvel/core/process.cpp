#include "core/process.h"

#include "core/log.h"

#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

int process_fd_limit = 0;
std::atomic<int> process_active_clients{0};
std::atomic<int> process_held_connections{0};

std::shared_ptr<std::atomic<int>> process_service_running(const std::string &name)
{
	// Services are few and named in the configuration: the table only grows.
	static std::mutex lock;
	static std::map<std::string, std::shared_ptr<std::atomic<int>>> running;
	std::lock_guard<std::mutex> hold(lock);
	std::shared_ptr<std::atomic<int>> &slot = running[name];
	if (!slot)
		slot = std::make_shared<std::atomic<int>>(0);
	return slot;
}
std::atomic<unsigned long> process_conn_changes{0};
int process_signal_pipe[2] = {-1, -1};
int process_terminate_pipe[2] = {-1, -1};

int fd_check(int fd, const char *name)
{
	if (fd < 0) {
		log_errno(name);
		return -1;
	}
	if (process_fd_limit && fd >= process_fd_limit) {
		log_message(LOG_ERR, "%s: FD=%ld out of range (max %d)", name, (long)fd,
		    process_fd_limit);
		close(fd);
		return -1;
	}
	return fd;
}

static int pipe_create(int fds[2], const char *name)
{
	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) {
		log_errno(name);
		fds[0] = fds[1] = -1;
		return 1;
	}
	if (fd_check(fds[0], name) < 0) {
		close(fds[1]);
		fds[0] = fds[1] = -1;
		return 1;
	}
	if (fd_check(fds[1], name) < 0) {
		close(fds[0]);
		fds[0] = fds[1] = -1;
		return 1;
	}
	return 0;
}

int process_pipes_create()
{
	if (process_signal_pipe[0] < 0 && pipe_create(process_signal_pipe, "pipe"))
		return 1;
	if (process_terminate_pipe[0] < 0 && pipe_create(process_terminate_pipe, "pipe"))
		return 1;
	return 0;
}

void process_pipes_close()
{
	for (int *p : {process_signal_pipe, process_terminate_pipe}) {
		for (int i = 0; i < 2; i++) {
			if (p[i] >= 0)
				close(p[i]);
			p[i] = -1;
		}
	}
}

void process_terminate_signal()
{
	if (process_terminate_pipe[1] >= 0) {
		char c = 0;
		ssize_t n = write(process_terminate_pipe[1], &c, 1);
		(void)n;
	}
}

// Connection threads allocate in a burst during the handshake and may then
// wait for hours. glibc keeps some freed chunks of every small size in a
// cache of each thread, which an idle connection holds on to (about 20 KiB
// each). Every thread's stack also starts below room the dynamic linker
// keeps for thread-local data of libraries loaded later into other link
// namespaces (which the daemon never makes) and for a speed-up of such
// data (about 1.4 KiB together): without it a quiet connection's wait fits
// in the stack's top page, beside the thread's descriptor. Both can only
// be set by tunables read when a program starts, so the daemon sets them
// and runs itself again, once; the second run removes the variable, so
// that programs started for connections see the environment the daemon was
// given. Tunables the user set are left alone.
static const char MALLOC_TUNABLES[] =
    "glibc.malloc.tcache_count=0:glibc.rtld.nns=1:glibc.rtld.optional_static_tls=0";

// The kernel names a process after the file it ran, which for the second
// run is "exe"; ps, pgrep and ss show that name, so the program's own comes
// back: the name of the file /proc/self/exe stands for.
static void process_name_restore()
{
	char path[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n <= 0)
		return;
	std::string_view name(path, (size_t)n);
	static constexpr std::string_view deleted = " (deleted)"; // replaced since it started
	if (name.ends_with(deleted))
		name.remove_suffix(deleted.size());
	name.remove_prefix(name.rfind('/') + 1);
	std::string comm(name.substr(0, 15)); // the kernel keeps 15 characters
	prctl(PR_SET_NAME, comm.c_str());
}

void process_malloc_tune(char *argv[])
{
	const char *now = getenv("GLIBC_TUNABLES");
	if (now && strcmp(now, MALLOC_TUNABLES) == 0) {
		unsetenv("GLIBC_TUNABLES"); // the second run
		process_name_restore();
		return;
	}
	if (now || setenv("GLIBC_TUNABLES", MALLOC_TUNABLES, 1))
		return;
	execv("/proc/self/exe", argv);
	unsetenv("GLIBC_TUNABLES"); // could not run itself again: goes on as is
}

// A burst of connections leaves freed memory all over the C library's
// arenas (the handshakes' buffers above all), in pages that stay resident
// until new connections reuse them. Once connections have settled (none
// started or ended for a whole second) those pages go back to the system,
// so that a server holding long, quiet connections keeps only what they
// use. A busy server is left alone: it would only take the pages back.
bool process_heap_settle()
{
	static unsigned long seen = 0;
	static bool moved = false;
	unsigned long now = process_conn_changes.load(std::memory_order_relaxed);
	if (now != seen) {
		seen = now;
		moved = true;
		return false;
	}
	if (!moved)
		return false;
	moved = false;
	malloc_trim(0);
	return true;
}

long long process_clock_ms()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
