// upgrade_fault: a library the server-upgrade tests preload into a vorn
// that is to take over from a server (its VORN_UPGRADE variable starts
// with "take:"). It fails there the way VORN_FAULT says: "segv" dies of
// SIGSEGV as soon as the program is loaded, "exit" exits at once with
// status 3, "kill" is killed by SIGKILL as it tells the holder it has
// taken over (the whole state read, nothing served yet). A trial and any
// other process run unharmed.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

static bool kill_when_taken;

__attribute__((constructor)) static void
upgrade_fault_start()
{
	const char *handover = getenv("VORN_UPGRADE");
	const char *fault = getenv("VORN_FAULT");
	if (handover == nullptr || fault == nullptr || strncmp(handover, "take:", 5) != 0)
		return;
	if (strcmp(fault, "segv") == 0)
		raise(SIGSEGV);
	else if (strcmp(fault, "exit") == 0)
		_exit(3);
	else if (strcmp(fault, "kill") == 0)
		kill_when_taken = true;
}

extern "C" ssize_t
send(int fd, const void *buf, size_t len, int flags)
{
	using send_fn = ssize_t (*)(int, const void *, size_t, int);
	static send_fn real = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
	if (kill_when_taken && len >= 5 && memcmp(buf, "taken", 5) == 0)
		raise(SIGKILL);
	if (real == nullptr) {
		errno = ENOSYS;
		return -1;
	}
	return real(fd, buf, len, flags);
}
