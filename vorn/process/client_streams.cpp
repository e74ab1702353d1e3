// File streams in the client process.
#include "process/client_streams.h"

#include <cerrno>
#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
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

struct client_write {
	int number = 0;
	unique_fd fd;
	event_ptr ev; // armed while the descriptor takes no more
	std::string pending;
	size_t written = 0; // of pending
	bool closing = false; // close once pending is written
};

std::map<int, std::unique_ptr<client_read>> reads;
std::map<int, std::unique_ptr<client_write>> writes;
void (*drained)() = nullptr;
event_base *write_base = nullptr;
// Standard input has been handed to a read stream and given up.
bool input_taken = false;

bool
stream_exists(int number)
{
	return reads.count(number) != 0 || writes.count(number) != 0;
}

void
send_done(peer *server, int number, int error)
{
	int v[2] = { number, error };
	peer_send_message(server, MSG_READ_DONE, -1, v, sizeof v);
}

void
read_ready(evutil_socket_t, short, void *arg)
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

// The path after the integers of an open message, "-" when there is none.
std::string
open_path(const peer_message *m, size_t head)
{
	if (m->len <= head)
		return "-";
	const char *p = reinterpret_cast<const char *>(m->data) + head;
	return std::string(p, strnlen(p, m->len - head));
}

// Standard input for the server, once: the client's own descriptor 0 then
// reads nothing, and a later request for it is EBADF.
int
take_input(bool close_input)
{
	if (input_taken) {
		errno = EBADF;
		return -1;
	}
	int fd = dup(STDIN_FILENO);
	if (fd == -1 || !close_input)
		return fd;
	// Descriptor 0 stays in use so that no file opened later lands there.
	unique_fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
	if (null)
		dup2(null.get(), STDIN_FILENO);
	else
		close(STDIN_FILENO);
	input_taken = true;
	return fd;
}

void write_ready(evutil_socket_t, short, void *arg);

void
write_finished(std::map<int, std::unique_ptr<client_write>>::iterator it)
{
	writes.erase(it);
	if (drained != nullptr)
		drained();
}

// Writes what is pending as far as the descriptor takes it.
void
write_some(int number)
{
	auto it = writes.find(number);
	if (it == writes.end())
		return;
	client_write *cw = it->second.get();
	while (cw->written < cw->pending.size()) {
		ssize_t n = write(cw->fd.get(), cw->pending.data() + cw->written,
		    cw->pending.size() - cw->written);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1 && errno == EAGAIN) {
			if (cw->ev.get() == nullptr)
				cw->ev.reset(event_new(write_base, cw->fd.get(), EV_WRITE,
				    write_ready, (void *)(intptr_t)number));
			event_add(cw->ev.get(), nullptr);
			return;
		}
		if (n <= 0) {
			log_line("write error file %d", number);
			write_finished(it);
			return;
		}
		cw->written += (size_t)n;
	}
	cw->pending.clear();
	cw->written = 0;
	log_line("write check file %d", number);
	if (cw->closing) {
		write_finished(it);
		return;
	}
	if (drained != nullptr)
		drained();
}

void
write_ready(evutil_socket_t, short, void *arg)
{
	write_some((int)(intptr_t)arg);
}

client_write *
known_write(const peer_message *m)
{
	int number;
	memcpy(&number, m->data, sizeof number);
	auto it = writes.find(number);
	if (it == writes.end())
		fatal_exit_plain("unknown stream number");
	return it->second.get();
}

} // namespace

void
client_stream_read_open(event_base *base, peer *server, const peer_message *m, bool close_input)
{
	if (m->len < 2 * sizeof(int))
		fatal_exit_plain("bad MSG_READ_OPEN size");
	int v[2];
	memcpy(v, m->data, sizeof v);
	std::string path = open_path(m, sizeof v);
	log_line("open read file %d %s", v[0], path.c_str());
	if (stream_exists(v[0])) {
		send_done(server, v[0], EBADF);
		return;
	}
	unique_fd fd;
	if (v[1] == 0)
		fd.reset(take_input(close_input));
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

void
client_stream_write_open(event_base *base, peer *server, const peer_message *m)
{
	write_base = base;
	if (m->len < 3 * sizeof(int))
		fatal_exit_plain("bad MSG_WRITE_OPEN size");
	int v[3];
	memcpy(v, m->data, sizeof v);
	std::string path = open_path(m, sizeof v);
	log_line("open write file %d %s", v[0], path.c_str());
	unique_fd fd;
	int error = 0;
	if (stream_exists(v[0]))
		error = EBADF;
	else if (v[1] == STDOUT_FILENO || v[1] == STDERR_FILENO) {
		// The client's own standard output and error stay open: it prints
		// its exit message there, and a free descriptor 1 or 2 would be
		// taken by the next file opened.
		fd.reset(dup(v[1]));
	} else if (v[1] == -1) {
		int mode = O_WRONLY | O_NONBLOCK | O_CREAT | O_CLOEXEC;
		mode |= (v[2] & O_APPEND) ? O_APPEND : O_TRUNC;
		fd.reset(open(path.c_str(), mode, 0644));
	} else
		errno = EBADF;
	if (error == 0 && !fd)
		error = errno;
	if (error == 0) {
		auto cw = std::make_unique<client_write>();
		cw->number = v[0];
		cw->fd = std::move(fd);
		writes.emplace(v[0], std::move(cw));
	}
	int answer[2] = { v[0], error };
	peer_send_message(server, MSG_WRITE_READY, -1, answer, sizeof answer);
}

void
client_stream_write(const peer_message *m)
{
	if (m->len < sizeof(int))
		fatal_exit_plain("bad MSG_WRITE size");
	client_write *cw = known_write(m);
	size_t size = m->len - sizeof(int);
	log_line("write %zu to file %d", size, cw->number);
	cw->pending.append(reinterpret_cast<const char *>(m->data) + sizeof(int), size);
	if (cw->ev.get() == nullptr || !event_pending(cw->ev.get(), EV_WRITE, nullptr))
		write_some(cw->number);
}

void
client_stream_write_close(const peer_message *m)
{
	if (m->len != sizeof(int))
		fatal_exit_plain("bad MSG_WRITE_CLOSE size");
	client_write *cw = known_write(m);
	log_line("close file %d", cw->number);
	cw->closing = true;
	if (cw->pending.empty())
		write_finished(writes.find(cw->number));
}

bool
client_streams_output_pending()
{
	bool any = false;
	for (const auto &[number, cw] : writes) {
		if (cw->pending.size() > cw->written) {
			log_line("file %u %zu bytes left", (unsigned)number,
			    cw->pending.size() - cw->written);
			any = true;
		}
	}
	return any;
}

void
client_streams_on_drained(void (*fn)())
{
	drained = fn;
}

void
client_streams_close()
{
	reads.clear();
	writes.clear();
}
