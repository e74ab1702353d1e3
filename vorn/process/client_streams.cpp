// Read streams in the client process.
#include "process/client_streams.h"

#include <cerrno>
#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

#include "base/log.h"
#include "base/unique_fd.h"
#include "process/msg.h"
#include "process/proc.h"

namespace {

struct client_read {
	int number = 0;
	unique_fd fd;
	event_ptr ev;
	peer *server = nullptr;
	bool watched = false; // a descriptor the loop can wait on; files are read pass by pass
};

std::map<int, std::unique_ptr<client_read>> reads;

void send_done(peer *server, int number, int error)
{
	int v[2] = { number, error };
	peer_send_message(server, MSG_READ_DONE, -1, v, sizeof v);
}

void read_ready(evutil_socket_t, short, void *arg)
{
	int number = (int)(intptr_t)arg;
	auto it = reads.find(number);
	if (it == reads.end())
		return;
	client_read *cr = it->second.get();
	uint8_t buf[msg_max_payload];
	memcpy(buf, &number, sizeof number);
	ssize_t n = read(cr->fd.get(), buf + sizeof(int), msg_max_payload - sizeof(int));
	if (n == -1 && (errno == EINTR || errno == EAGAIN)) {
		if (!cr->watched)
			event_active(cr->ev.get(), EV_READ, 1);
		return;
	}
	if (n > 0) {
		log_line("read %zd from file %d", n, number);
		peer_send_message(cr->server, MSG_READ_DATA, -1, buf, sizeof(int) + (size_t)n);
		if (!cr->watched)
			event_active(cr->ev.get(), EV_READ, 1);
		return;
	}
	log_line("read error file %d", number);
	send_done(cr->server, number, 0);
	reads.erase(it);
}

} // namespace

void client_stream_read_open(event_base *base, peer *server, const peer_message *m)
{
	if (m->len < 2 * sizeof(int))
		fatal_plain("bad MSG_READ_OPEN size");
	int v[2];
	memcpy(v, m->data, sizeof v);
	std::string path = "-";
	if (m->len > 2 * sizeof(int)) {
		const char *p = reinterpret_cast<const char *>(m->data) + sizeof v;
		path.assign(p, strnlen(p, m->len - sizeof v));
	}
	log_line("open read file %d %s", v[0], path.c_str());
	if (reads.count(v[0]) != 0) {
		send_done(server, v[0], EBADF);
		return;
	}
	unique_fd fd;
	if (v[1] == 0)
		fd.reset(dup(STDIN_FILENO));
	else if (v[1] == -1)
		fd.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	else
		errno = EBADF;
	if (!fd) {
		send_done(server, v[0], errno);
		return;
	}
	auto cr = std::make_unique<client_read>();
	cr->number = v[0];
	cr->server = server;
	cr->fd = std::move(fd);
	void *arg = (void *)(intptr_t)v[0];
	cr->ev.reset(event_new(base, cr->fd.get(), EV_READ | EV_PERSIST, read_ready, arg));
	cr->watched = event_add(cr->ev.get(), nullptr) == 0;
	if (!cr->watched) {
		// A regular file cannot be waited on: read it a piece each pass.
		cr->ev.reset(event_new(base, -1, 0, read_ready, arg));
		event_active(cr->ev.get(), EV_READ, 1);
	}
	reads.emplace(v[0], std::move(cr));
}

void client_streams_close()
{
	reads.clear();
}
