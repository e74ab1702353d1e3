// Read streams on the server side.
#include "process/file_stream.h"

#include <cerrno>
#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

#include "base/event_loop.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "model/client.h"
#include "process/msg.h"
#include "process/proc.h"

namespace {

struct read_stream {
	int number = 0;
	client *c = nullptr; // counted, or null when the server reads itself
	std::string path;
	std::string data;
	int error = 0;
	bool done = false;
	stream_read_done_fn callback = nullptr;
	void *arg = nullptr;
};

int next_number = 3;
std::map<int, std::unique_ptr<read_stream>> streams;

void complete_now(evutil_socket_t, short, void *arg)
{
	int number = (int)(intptr_t)arg;
	auto it = streams.find(number);
	if (it == streams.end())
		return;
	std::unique_ptr<read_stream> rs = std::move(it->second);
	streams.erase(it);
	// Also for a client that has gone: the caller's item must go on.
	rs->callback(rs->error, rs->data, rs->arg);
	if (rs->c != nullptr)
		client_release(rs->c);
}

// The callback runs from the next loop pass.
void complete(read_stream *rs, int error)
{
	if (rs->done)
		return;
	rs->done = true;
	if (rs->error == 0)
		rs->error = error;
	timeval tv = {};
	event_base_once(event_loop_base(), -1, EV_TIMEOUT, complete_now,
	                (void *)(intptr_t)rs->number, &tv);
}

int read_local(const std::string &path, std::string *out)
{
	unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
	if (!fd)
		return errno;
	char chunk[8192];
	for (;;) {
		ssize_t n = read(fd.get(), chunk, sizeof chunk);
		if (n == -1 && errno == EINTR)
			continue;
		if (n < 0)
			return EIO;
		if (n == 0)
			return 0;
		out->append(chunk, (size_t)n);
	}
}

// The client's stream named by the message (sizes checked by the caller).
read_stream *stream_of(client *c, const peer_message *m)
{
	int number;
	memcpy(&number, m->data, sizeof number);
	auto it = streams.find(number);
	if (it == streams.end() || it->second->c != c)
		return nullptr;
	return it->second.get();
}

} // namespace

void stream_read(client *c, const std::string &path, stream_read_done_fn done, void *arg)
{
	auto owned = std::make_unique<read_stream>();
	read_stream *rs = owned.get();
	rs->number = next_number++;
	rs->path = path;
	rs->callback = done;
	rs->arg = arg;
	streams.emplace(rs->number, std::move(owned));

	bool usable = c != nullptr && !(c->flags & client_flag_attached) &&
	              !(c->flags & client_flag_dead) && c->connection != nullptr;
	if (path == "-" && (!usable || (c->flags & client_flag_control))) {
		complete(rs, EBADF);
		return;
	}
	if (!usable) {
		complete(rs, read_local(path, &rs->data));
		return;
	}
	rs->c = c;
	c->references++;
	std::vector<uint8_t> payload(2 * sizeof(int) + path.size() + 1);
	int head[2] = { rs->number, path == "-" ? 0 : -1 };
	memcpy(payload.data(), head, sizeof head);
	memcpy(payload.data() + sizeof head, path.c_str(), path.size() + 1);
	if (payload.size() + msg_header_size >= 16384) {
		complete(rs, E2BIG);
		return;
	}
	if (peer_send_message(c->connection, MSG_READ_OPEN, -1, payload.data(), payload.size()) != 0)
		complete(rs, EINVAL);
}

void stream_on_read_data(client *c, const peer_message *m)
{
	read_stream *rs = stream_of(c, m);
	if (rs == nullptr || rs->done || rs->error != 0)
		return;
	size_t size = m->len - sizeof(int);
	log_line("file %d read %zu bytes", rs->number, size);
	rs->data.append(reinterpret_cast<const char *>(m->data) + sizeof(int), size);
}

void stream_on_read_done(client *c, const peer_message *m)
{
	read_stream *rs = stream_of(c, m);
	if (rs == nullptr)
		return;
	int v[2];
	memcpy(v, m->data, sizeof v);
	log_line("file %d read done", rs->number);
	complete(rs, v[1]);
}

void stream_client_lost(client *c)
{
	for (auto &[number, rs] : streams) {
		if (rs->c == c)
			complete(rs.get(), EINTR);
	}
}
