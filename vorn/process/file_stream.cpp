// File streams on the server side.
#include "process/file_stream.h"

#include <algorithm>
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

struct file_stream {
	int number = 0;
	client *c = nullptr; // counted, or null when the server does the I/O itself
	std::string path;
	std::string data; // read so far, or still to send
	size_t sent = 0; // of data, for a write
	int error = 0;
	bool done = false;
	bool writing = false;
	bool ready = false; // the client has opened the file for writing
	stream_read_done_fn read_done = nullptr;
	stream_read_data_fn read_data = nullptr;
	size_t limit = SIZE_MAX; // bytes a read may bring
	size_t received = 0; // bytes a read brought
	stream_write_done_fn write_done = nullptr;
	void *arg = nullptr;
};

int next_number = 3;
std::map<int, std::unique_ptr<file_stream>> streams;

void
complete_now(evutil_socket_t, short, void *arg)
{
	int number = (int)(intptr_t)arg;
	auto it = streams.find(number);
	if (it == streams.end())
		return;
	std::unique_ptr<file_stream> fs = std::move(it->second);
	streams.erase(it);
	// Also for a client that has gone: the caller's item must go on.
	if (fs->writing)
		fs->write_done(fs->error, fs->arg);
	else {
		if (fs->read_data != nullptr && !fs->data.empty()) {
			fs->read_data(fs->data, fs->arg);
			fs->data.clear();
		}
		fs->read_done(fs->error, fs->data, fs->arg);
	}
	if (fs->c != nullptr)
		client_unref(fs->c);
}

void
next_pass(event_callback_fn fn, int number)
{
	timeval tv = {};
	event_base_once(event_loop_base(), -1, EV_TIMEOUT, fn, (void *)(intptr_t)number, &tv);
}

// The callback runs from the next loop pass.
void
complete(file_stream *fs, int error)
{
	if (fs->done)
		return;
	fs->done = true;
	if (fs->error == 0)
		fs->error = error;
	next_pass(complete_now, fs->number);
}

int
read_local(const std::string &path, std::string *out, size_t limit)
{
	// Never blocking the server: a FIFO without a writer reads as empty,
	// one without data fails with EAGAIN.
	unique_fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	if (!fd)
		return errno;
	char chunk[8192];
	for (;;) {
		ssize_t n = read(fd.get(), chunk, sizeof chunk);
		if (n == -1 && errno == EINTR)
			continue;
		if (n < 0)
			return errno == EAGAIN ? EAGAIN : EIO;
		if (n == 0)
			return 0;
		if ((size_t)n > limit - out->size()) {
			out->clear();
			return EFBIG;
		}
		out->append(chunk, (size_t)n);
	}
}

int
write_local(const std::string &path, int flags, const std::string &data)
{
	int mode = O_WRONLY | O_CREAT | O_CLOEXEC | ((flags & O_APPEND) ? O_APPEND : O_TRUNC);
	unique_fd fd(open(path.c_str(), mode, 0644));
	if (!fd)
		return errno;
	const char *at = data.data();
	size_t left = data.size();
	while (left > 0) {
		ssize_t n = write(fd.get(), at, left);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			return EIO;
		at += n;
		left -= (size_t)n;
	}
	return 0;
}

// The client's stream named by the message.
file_stream *
stream_of(client *c, const peer_message *m)
{
	int number;
	memcpy(&number, m->data, sizeof number);
	auto it = streams.find(number);
	if (it == streams.end() || it->second->c != c)
		return nullptr;
	return it->second.get();
}

file_stream *
stream_create(const std::string &path, void *arg)
{
	auto owned = std::make_unique<file_stream>();
	file_stream *fs = owned.get();
	fs->number = next_number++;
	fs->path = path;
	fs->arg = arg;
	streams.emplace(fs->number, std::move(owned));
	return fs;
}

enum class route {
	remote,
	local,
	failed
};

// Who does the I/O: the client, the server itself, or nobody (the stream
// is then completed with the error).
route
stream_route(file_stream *fs, client *c)
{
	if (c != nullptr && (c->flags & client_flag_dead)) {
		complete(fs, EINTR);
		return route::failed;
	}
	bool usable =
	    c != nullptr && !(c->flags & client_flag_attached) && c->connection != nullptr;
	if (fs->path == "-" && (!usable || (c->flags & client_flag_control))) {
		complete(fs, EBADF);
		return route::failed;
	}
	if (!usable)
		return route::local;
	fs->c = c;
	client_ref(c);
	return route::remote;
}

// Sends an open message: the stream and descriptor numbers, any other
// integers, then the path unless it is "-".
void
send_open(file_stream *fs, uint32_t type, std::vector<int> head)
{
	std::vector<uint8_t> payload(head.size() * sizeof(int));
	memcpy(payload.data(), head.data(), payload.size());
	if (fs->path != "-")
		payload.insert(
		    payload.end(), fs->path.c_str(), fs->path.c_str() + fs->path.size() + 1);
	if (payload.size() + msg_header_size >= msg_max_size) {
		complete(fs, E2BIG);
		return;
	}
	if (peer_send_message(fs->c->connection, type, -1, payload.data(), payload.size()) != 0)
		complete(fs, EINVAL);
}

void push_again(evutil_socket_t, short, void *arg);

// Sends what is left of a write, then closes the stream.
void
push(file_stream *fs)
{
	if (fs->done)
		return;
	if (fs->c->flags & client_flag_dead) {
		complete(fs, EINTR);
		return;
	}
	constexpr size_t room = msg_max_payload - sizeof(int);
	std::vector<uint8_t> payload;
	while (fs->sent < fs->data.size()) {
		size_t n = std::min(room, fs->data.size() - fs->sent);
		payload.resize(sizeof(int) + n);
		memcpy(payload.data(), &fs->number, sizeof(int));
		memcpy(payload.data() + sizeof(int), fs->data.data() + fs->sent, n);
		if (peer_send_message(
		        fs->c->connection, MSG_WRITE, -1, payload.data(), payload.size()) != 0) {
			next_pass(push_again, fs->number);
			return;
		}
		fs->sent += n;
		log_line("file %d sent %zu, left %zu", fs->number, n, fs->data.size() - fs->sent);
	}
	peer_send_message(fs->c->connection, MSG_WRITE_CLOSE, -1, &fs->number, sizeof fs->number);
	complete(fs, 0);
}

void
push_again(evutil_socket_t, short, void *arg)
{
	auto it = streams.find((int)(intptr_t)arg);
	if (it != streams.end())
		push(it->second.get());
}

} // namespace

void
stream_read(client *c, const std::string &path, stream_read_done_fn done, void *arg,
    stream_read_data_fn on_data, size_t limit)
{
	file_stream *fs = stream_create(path, arg);
	fs->read_done = done;
	fs->read_data = on_data;
	fs->limit = limit;
	switch (stream_route(fs, c)) {
	case route::failed:
		return;
	case route::local:
		complete(fs, read_local(path, &fs->data, limit));
		return;
	case route::remote:
		send_open(fs, MSG_READ_OPEN, { fs->number, path == "-" ? 0 : -1 });
		return;
	}
}

void
stream_write(client *c, const std::string &path, int flags, std::string data,
    stream_write_done_fn done, void *arg)
{
	file_stream *fs = stream_create(path, arg);
	fs->writing = true;
	fs->write_done = done;
	switch (stream_route(fs, c)) {
	case route::failed:
		return;
	case route::local:
		complete(fs, write_local(path, flags, data));
		return;
	case route::remote:
		fs->data = std::move(data);
		send_open(
		    fs, MSG_WRITE_OPEN, { fs->number, path == "-" ? 1 : -1, flags & O_APPEND });
		return;
	}
}

void
stream_on_read_data(client *c, const peer_message *m)
{
	file_stream *fs = stream_of(c, m);
	if (fs == nullptr || fs->writing || fs->done || fs->error != 0)
		return;
	size_t size = m->len - sizeof(int);
	log_line("file %d read %zu bytes", fs->number, size);
	if (size > fs->limit - fs->received) {
		// Stopped as it goes: what else the client sends is dropped.
		fs->data.clear();
		fs->data.shrink_to_fit();
		complete(fs, EFBIG);
		return;
	}
	fs->received += size;
	std::string_view piece(reinterpret_cast<const char *>(m->data) + sizeof(int), size);
	if (fs->read_data != nullptr)
		fs->read_data(piece, fs->arg);
	else
		fs->data.append(piece);
}

void
stream_on_read_done(client *c, const peer_message *m)
{
	file_stream *fs = stream_of(c, m);
	if (fs == nullptr || fs->writing)
		return;
	int v[2];
	memcpy(v, m->data, sizeof v);
	log_line("file %d read done", fs->number);
	complete(fs, v[1]);
}

void
stream_on_write_ready(client *c, const peer_message *m)
{
	file_stream *fs = stream_of(c, m);
	if (fs == nullptr || !fs->writing || fs->ready)
		return;
	int v[2];
	memcpy(v, m->data, sizeof v);
	fs->ready = true;
	if (v[1] != 0) {
		complete(fs, v[1]);
		return;
	}
	push(fs);
}

void
stream_client_lost(client *c)
{
	for (auto &[number, fs] : streams) {
		if (fs->c == c)
			complete(fs.get(), EINTR);
	}
}

bool
stream_client_gone(const client *c)
{
	return c != nullptr && (c->flags & client_flag_dead);
}
