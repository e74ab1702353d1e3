// Message framing with descriptor passing.
#include "process/framer.h"

#include "base/log.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

// Caps the gather list for one sendmsg, so at most this many queued messages go out per write.
static const size_t framer_max_iov = 1024;

void
framer_init(framer *f, int fd)
{
	f->fd = fd;
	f->pid = getpid();
	// The buffer is left uninitialised because rlen starts at 0, so no byte is read before recvmsg
	// writes it.
	f->rbuf = std::make_unique_for_overwrite<uint8_t[]>(framer_read_buffer_size);
	f->rlen = 0;
	f->rfds.clear();
	f->wqueue.clear();
}

void
framer_clear(framer *f)
{
	// Clearing the deques destroys their unique_fd members, which closes every received and unsent
	// descriptor.
	f->rfds.clear();
	f->wqueue.clear();
	f->rlen = 0;
}

int
framer_compose(
    framer *f, uint32_t type, uint32_t peerid, uint32_t pid, int fd, const void *data, size_t len)
{
	// The descriptor is wrapped first, so it is closed on the ERANGE return as well as owned by
	// the queued message on success.
	unique_fd owned(fd);
	if (len > msg_max_payload) {
		errno = ERANGE;
		return -1;
	}
	msg_header hdr{};
	hdr.type = type;
	// The cast cannot truncate, because len is at most msg_max_payload. A 100-byte payload gives
	// hdr.len 116.
	hdr.len = static_cast<uint16_t>(msg_header_size + len);
	hdr.flags = fd != -1 ? msg_flag_has_fd : 0;
	hdr.peerid = peerid;
	hdr.pid = pid != 0 ? pid : static_cast<uint32_t>(f->pid);

	framer_out out;
	out.data.resize(msg_header_size + len);
	memcpy(out.data.data(), &hdr, sizeof hdr);
	if (len != 0)
		memcpy(out.data.data() + msg_header_size, data, len);
	out.fd = std::move(owned);
	f->wqueue.push_back(std::move(out));
	return 0;
}

ssize_t
framer_write(framer *f)
{
	struct iovec iov[framer_max_iov];
	size_t niov = 0;
	int sendfd = -1;
	// The loop stops after the first message that carries a descriptor. This means one call passes
	// at most one descriptor, matching the control buffer sized for one int, and the descriptor
	// goes with the data of that message and any before it.
	for (auto &m : f->wqueue) {
		if (niov == framer_max_iov)
			break;
		iov[niov].iov_base = m.data.data() + m.pos;
		iov[niov].iov_len = m.data.size() - m.pos;
		niov++;
		if (m.fd) {
			sendfd = m.fd.get();
			break;
		}
	}
	if (niov == 0)
		return 0;

	struct msghdr msg {};
	msg.msg_iov = iov;
	msg.msg_iovlen = niov;
	union {
		struct cmsghdr hdr;
		char buf[CMSG_SPACE(sizeof(int))];
	} control;
	if (sendfd != -1) {
		memset(&control, 0, sizeof control);
		msg.msg_control = control.buf;
		msg.msg_controllen = sizeof control.buf;
		struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
		cmsg->cmsg_len = CMSG_LEN(sizeof(int));
		cmsg->cmsg_level = SOL_SOCKET;
		cmsg->cmsg_type = SCM_RIGHTS;
		memcpy(CMSG_DATA(cmsg), &sendfd, sizeof(int));
	}

	ssize_t n;
	do {
		n = sendmsg(f->fd, &msg, MSG_NOSIGNAL);
	} while (n == -1 && errno == EINTR);
	if (n == -1) {
		if (errno == ENOBUFS)
			errno = EAGAIN;
		return -1;
	}
	// errno is cleared so that callers testing errno against EAGAIN treat a zero-byte write as a
	// lost connection.
	if (n == 0) {
		errno = 0;
		return 0;
	}

	// The descriptor went with the first byte: never send it again.
	if (sendfd != -1) {
		// The descriptor is found by its number and released, so a later write that sends the rest
		// of a partly sent message does not pass it again.
		for (auto &m : f->wqueue) {
			if (m.fd.get() == sendfd) {
				m.fd.reset();
				break;
			}
		}
	}
	size_t left = static_cast<size_t>(n);
	// Written bytes are consumed message by message. With heads of 40 and 60 bytes and n of 70,
	// the first is popped with 30 left over, and the second's pos advances to 30.
	while (left > 0 && !f->wqueue.empty()) {
		framer_out &head = f->wqueue.front();
		size_t rest = head.data.size() - head.pos;
		if (left >= rest) {
			left -= rest;
			f->wqueue.pop_front();
		} else {
			head.pos += left;
			left = 0;
		}
	}
	return n;
}

ssize_t
framer_read(framer *f)
{
	// A full buffer is reported as EAGAIN without calling recvmsg. Space frees only when
	// framer_take removes whole messages.
	if (f->rlen == framer_read_buffer_size) {
		errno = EAGAIN;
		return -1;
	}
	struct iovec iov;
	iov.iov_base = f->rbuf.get() + f->rlen;
	iov.iov_len = framer_read_buffer_size - f->rlen;
	union {
		struct cmsghdr hdr;
		char buf[CMSG_SPACE(sizeof(int))];
	} control;
	struct msghdr msg {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = control.buf;
	msg.msg_controllen = sizeof control.buf;

	ssize_t n;
	do {
		// MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive.
		n = recvmsg(f->fd, &msg, MSG_CMSG_CLOEXEC);
	} while (n == -1 && errno == EINTR);
	if (n == -1)
		return -1;
	if (n == 0)
		return 0;

	if (msg.msg_flags & MSG_CTRUNC) {
		f->descriptors_lost++;
		log_line("framer %d: descriptor lost", f->fd);
	}
	for (struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr;
	     cmsg = CMSG_NXTHDR(&msg, cmsg)) {
		if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS)
			continue;
		// Only the first descriptor of each control message is queued, and any others in the same
		// message are closed at once.
		size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
		for (size_t i = 0; i < count; i++) {
			int fd;
			memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof fd);
			if (i == 0)
				f->rfds.emplace_back(fd);
			else
				close(fd);
		}
	}
	f->rlen += static_cast<size_t>(n);
	return n;
}

int
framer_take(framer *f, framer_message *m)
{
	if (f->rlen < msg_header_size)
		return 0;
	msg_header hdr;
	memcpy(&hdr, f->rbuf.get(), sizeof hdr);
	// The length is checked before waiting for more bytes. A length below 16 or above 16384 can
	// never complete, so the stream is rejected with ERANGE.
	if (hdr.len < msg_header_size || hdr.len > msg_max_size) {
		errno = ERANGE;
		return -1;
	}
	if (hdr.len > f->rlen)
		return 0;
	m->hdr = hdr;
	m->payload.assign(f->rbuf.get() + msg_header_size, f->rbuf.get() + hdr.len);
	m->fd = -1;
	// Received descriptors are paired in arrival order with messages flagged as carrying one. A
	// flagged message with none queued gets -1.
	if ((hdr.flags & msg_flag_has_fd) && !f->rfds.empty()) {
		m->fd = f->rfds.front().release();
		f->rfds.pop_front();
	}
	// The remaining bytes are moved to the front, so the next header always starts at offset 0.
	memmove(f->rbuf.get(), f->rbuf.get() + hdr.len, f->rlen - hdr.len);
	f->rlen -= hdr.len;
	return 1;
}

size_t
framer_queued(const framer *f)
{
	return f->wqueue.size();
}
