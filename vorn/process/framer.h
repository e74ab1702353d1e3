// Message framing on one Unix stream socket: a 65535-byte read buffer with
// the descriptors received but not yet handed out, and a queue of outgoing
// messages with partial-write positions and optional descriptors.
// Owned by its peer; single-threaded.
#pragma once

#include "base/unique_fd.h"
#include "process/msg.h"

#include <deque>
#include <memory>
#include <sys/types.h>
#include <vector>

inline constexpr size_t framer_read_buffer_size = 65535;

struct framer_out {
	std::vector<uint8_t> data; // header and payload
	size_t pos = 0; // bytes already written
	unique_fd fd; // descriptor still to send with this message
};

struct framer {
	int fd = -1; // socket, not owned
	pid_t pid = 0; // owner's process id
	std::unique_ptr<uint8_t[]> rbuf; // framer_read_buffer_size bytes, left uninitialised
	size_t rlen = 0;
	std::deque<unique_fd> rfds; // received descriptors not yet given out
	std::deque<framer_out> wqueue;
	// Descriptors the kernel could not hand over (no free numbers in this
	// process, or more than one on a message): their messages get none.
	unsigned descriptors_lost = 0;
};

// A received message: payload is null when empty; fd is -1 when none and
// owned by the receiver otherwise.
struct framer_message {
	msg_header hdr{};
	std::vector<uint8_t> payload;
	int fd = -1;
	const uint8_t *
	data() const
	{
		return payload.empty() ? nullptr : payload.data();
	}
	size_t
	len() const
	{
		return payload.size();
	}
};

void framer_init(framer *f, int fd);
// Drops both queues, closing every held descriptor.
void framer_clear(framer *f);
// Queues one message; the descriptor (or -1) is taken over even on failure.
// Returns -1 with ERANGE when the payload is too large. A pid of 0 means
// the owner's pid.
int framer_compose(
    framer *f, uint32_t type, uint32_t peerid, uint32_t pid, int fd, const void *data, size_t len);
// One sendmsg of the queue head: bytes written, 0 for a closed
// connection, -1 with errno (EAGAIN for ENOBUFS).
ssize_t framer_write(framer *f);
// One recvmsg into the buffer: bytes read, 0 at end of file, -1 with errno.
// The bytes are read even when the process has no descriptor numbers left
// (so a connection can always be read to its end and closed); descriptors
// sent with them are then dropped and counted in descriptors_lost.
ssize_t framer_read(framer *f);
// 1 and fills *m when a whole message is buffered, 0 when not, -1 with
// ERANGE for an impossible length.
int framer_take(framer *f, framer_message *m);
size_t framer_queued(const framer *f);
