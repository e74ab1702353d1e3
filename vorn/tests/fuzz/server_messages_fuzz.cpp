// Fuzz target: arbitrary bytes from a client's socket, through the framing,
// the version check and the server's handling of each message. Whatever
// arrives, the server must not crash; a bad client is simply dropped.
#include "base/event_loop.h"
#include "base/osdep.h"
#include "commands/cmd_queue.h"
#include "model/options.h"
#include "model/session.h"
#include "process/framer.h"
#include "process/proc.h"
#include "process/server.h"
#include "process/server_client.h"
#include "process/services.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <event2/event.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static struct event_base *fuzz_base;

static void
fuzz_init()
{
	// kill-server signals the process itself; keep that pending.
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGTERM);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	signal(SIGPIPE, SIG_IGN);
	process_tables_install();
	options_create_globals();
	fuzz_base = event_base_create();
	server_process = new proc;
	server_process->name = "server";
	server_process->base = fuzz_base;
	event_loop_set(fuzz_base);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (fuzz_base == nullptr)
		fuzz_init();
	if (size > 60000)
		return 0;
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
		return 0;
	client_create(sv[0]);
	size_t off = 0;
	while (off < size) {
		ssize_t n = write(sv[1], data + off, size - off);
		if (n <= 0)
			break;
		off += static_cast<size_t>(n);
		for (int i = 0; i < 4; i++)
			event_base_loop(fuzz_base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
	}
	shutdown(sv[1], SHUT_WR);
	for (int i = 0; i < 8; i++)
		event_base_loop(fuzz_base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
	for (int i = 0; i < 10 && cmdq_any_pending(); i++)
		cmdq_next_all();
	// Clients go the way the server loses them, so that what they left
	// armed is cancelled as it would be there.
	while (!model().clients.empty())
		client_lost(model().clients.front().get());
	for (int i = 0; i < 10 && cmdq_any_pending(); i++)
		cmdq_next_all();
	client_free_released();
	server_process->peers.clear();
	close(sv[1]);
	// Sessions an input made (and their pane programs) go with it, so
	// that inputs do not pile up state and processes.
	std::vector<session *> made;
	for (auto &[name, s] : model().sessions)
		made.push_back(s.get());
	for (session *s : made)
		session_destroy(s, false, "fuzz");
	session_free_pending();
	while (waitpid(-1, nullptr, WNOHANG) > 0)
		;
	return 0;
}
