// Framing: header rules, size limits, partial writes and descriptors.
#include "process/framer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct pair_fixture {
	unique_fd a, b;
	framer fa, fb;
	pair_fixture()
	{
		int sv[2];
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
		a.reset(sv[0]);
		b.reset(sv[1]);
		framer_init(&fa, a.get());
		framer_init(&fb, b.get());
	}
	// Writes everything queued on fa and reads it all into fb.
	void
	pump()
	{
		while (framer_queued(&fa) != 0) {
			ssize_t n = framer_write(&fa);
			if (n == -1 && errno == EAGAIN) {
				ASSERT_GT(framer_read(&fb), 0);
				continue;
			}
			ASSERT_GT(n, 0);
		}
		while (framer_read(&fb) > 0)
			;
	}
};

// Descriptors name the same file when their inode matches.
bool
same_file(int x, int y)
{
	struct stat sx, sy;
	return fstat(x, &sx) == 0 && fstat(y, &sy) == 0 && sx.st_ino == sy.st_ino &&
	    sx.st_dev == sy.st_dev;
}

TEST(framer, header_and_payload)
{
	pair_fixture p;
	ASSERT_EQ(framer_compose(&p.fa, 200, 8, 0xFFFFFFFFu, -1, "abc", 4), 0);
	ASSERT_EQ(framer_compose(&p.fa, 207, 8, 0, -1, nullptr, 0), 0);
	p.pump();

	framer_message m;
	ASSERT_EQ(framer_take(&p.fb, &m), 1);
	EXPECT_EQ(m.hdr.type, 200u);
	EXPECT_EQ(m.hdr.len, 20u);
	EXPECT_EQ(m.hdr.flags, 0u);
	EXPECT_EQ(m.hdr.peerid, 8u);
	EXPECT_EQ(m.hdr.pid, 0xFFFFFFFFu);
	ASSERT_EQ(m.len(), 4u);
	EXPECT_STREQ(reinterpret_cast<const char *>(m.data()), "abc");
	EXPECT_EQ(m.fd, -1);

	// Exactly 16 bytes: no payload at all.
	ASSERT_EQ(framer_take(&p.fb, &m), 1);
	EXPECT_EQ(m.hdr.type, 207u);
	EXPECT_EQ(m.hdr.len, 16u);
	EXPECT_EQ(m.hdr.pid, static_cast<uint32_t>(getpid())); // pid 0 means the owner
	EXPECT_EQ(m.data(), nullptr);
	EXPECT_EQ(m.len(), 0u);
	EXPECT_EQ(framer_take(&p.fb, &m), 0);
}

TEST(framer, size_limits)
{
	pair_fixture p;
	std::string big(msg_max_payload + 1, 'x');
	errno = 0;
	EXPECT_EQ(framer_compose(&p.fa, 200, 8, 0, -1, big.data(), big.size()), -1);
	EXPECT_EQ(errno, ERANGE);
	EXPECT_EQ(framer_queued(&p.fa), 0u);

	// A refused message still takes its descriptor over (and closes it).
	int fd = open("/dev/null", O_RDONLY);
	EXPECT_EQ(framer_compose(&p.fa, 200, 8, 0, fd, big.data(), big.size()), -1);
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);

	EXPECT_EQ(framer_compose(&p.fa, 200, 8, 0, -1, big.data(), msg_max_payload), 0);
	p.pump();
	framer_message m;
	ASSERT_EQ(framer_take(&p.fb, &m), 1);
	EXPECT_EQ(m.hdr.len, msg_max_size);
	EXPECT_EQ(m.len(), msg_max_payload);
}

TEST(framer, bad_lengths_on_receipt)
{
	const uint16_t lens[] = { 0, 15, 16385, 65535 };
	for (uint16_t len : lens) {
		pair_fixture p;
		msg_header h{ 200, len, 0, 8, 0 };
		ASSERT_EQ(write(p.a.get(), &h, sizeof h), (ssize_t)sizeof h);
		ASSERT_GT(framer_read(&p.fb), 0);
		framer_message m;
		errno = 0;
		EXPECT_EQ(framer_take(&p.fb, &m), -1) << len;
		EXPECT_EQ(errno, ERANGE) << len;
	}
}

TEST(framer, message_split_across_reads)
{
	pair_fixture p;
	ASSERT_EQ(framer_compose(&p.fa, 201, 8, 0, -1, "session", 8), 0);
	const auto &bytes = p.fa.wqueue.front().data;
	framer_message m;
	for (size_t i = 0; i < bytes.size(); i++) {
		ASSERT_EQ(framer_take(&p.fb, &m), 0) << i;
		ASSERT_EQ(write(p.a.get(), &bytes[i], 1), 1);
		ASSERT_EQ(framer_read(&p.fb), 1);
	}
	ASSERT_EQ(framer_take(&p.fb, &m), 1);
	EXPECT_STREQ(reinterpret_cast<const char *>(m.data()), "session");
}

TEST(framer, partial_write_continues_from_same_byte)
{
	pair_fixture p;
	int small = 4096;
	setsockopt(p.a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
	setsockopt(p.b.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

	const int count = 40;
	for (int i = 0; i < count; i++) {
		std::string payload(msg_max_payload, static_cast<char>('a' + i % 26));
		ASSERT_EQ(
		    framer_compose(&p.fa, 300 + i, 8, 0, -1, payload.data(), payload.size()), 0);
	}
	// Reads what arrived and checks each whole message as it comes.
	int got = 0;
	auto drain = [&]() {
		while (framer_read(&p.fb) > 0) {
			framer_message m;
			int r;
			while ((r = framer_take(&p.fb, &m)) == 1) {
				ASSERT_EQ(m.hdr.type, static_cast<uint32_t>(300 + got));
				ASSERT_EQ(m.len(), msg_max_payload);
				std::string want(
				    msg_max_payload, static_cast<char>('a' + got % 26));
				ASSERT_EQ(memcmp(m.data(), want.data(), want.size()), 0) << got;
				got++;
			}
			ASSERT_EQ(r, 0);
		}
	};
	// The socket cannot take everything: some write leaves a message part
	// written at the head of the queue.
	bool saw_partial = false;
	while (framer_queued(&p.fa) != 0) {
		ssize_t n = framer_write(&p.fa);
		if (n == -1) {
			ASSERT_EQ(errno, EAGAIN);
			drain();
			continue;
		}
		ASSERT_GT(n, 0);
		if (framer_queued(&p.fa) != 0 && p.fa.wqueue.front().pos != 0)
			saw_partial = true;
	}
	EXPECT_TRUE(saw_partial);
	drain();
	EXPECT_EQ(got, count);
}

TEST(framer, descriptors_go_with_their_messages)
{
	pair_fixture p;
	int f1 = open("/dev/null", O_RDONLY);
	int f2 = open("/proc/self/exe", O_RDONLY);
	ASSERT_NE(f1, -1);
	ASSERT_NE(f2, -1);
	int d1 = dup(f1), d2 = dup(f2);
	ASSERT_EQ(framer_compose(&p.fa, 104, 8, 0, d1, nullptr, 0), 0);
	ASSERT_EQ(framer_compose(&p.fa, 110, 8, 0, d2, nullptr, 0), 0);
	ASSERT_EQ(framer_compose(&p.fa, 107, 8, 0, -1, "pid", 4), 0);

	// Each message with a descriptor ends a send: two messages with
	// descriptors need two sends.
	ASSERT_EQ(framer_write(&p.fa), 16);
	EXPECT_EQ(framer_queued(&p.fa), 2u);
	EXPECT_EQ(fcntl(d1, F_GETFD), -1); // the sent copy is closed
	ASSERT_EQ(framer_write(&p.fa), 16);
	EXPECT_EQ(fcntl(d2, F_GETFD), -1);
	ASSERT_EQ(framer_write(&p.fa), 20);
	EXPECT_EQ(framer_queued(&p.fa), 0u);

	while (framer_read(&p.fb) > 0)
		;
	framer_message m1, m2, m3;
	ASSERT_EQ(framer_take(&p.fb, &m1), 1);
	ASSERT_EQ(framer_take(&p.fb, &m2), 1);
	ASSERT_EQ(framer_take(&p.fb, &m3), 1);
	EXPECT_EQ(m1.hdr.flags, msg_flag_has_fd);
	EXPECT_TRUE(same_file(m1.fd, f1));
	EXPECT_TRUE(same_file(m2.fd, f2));
	EXPECT_EQ(m3.fd, -1);
	close(m1.fd);
	close(m2.fd);
	close(f1);
	close(f2);
}

TEST(framer, descriptor_without_message_is_kept_then_closed)
{
	pair_fixture p;
	// A descriptor arrives on a message that does not claim one: it waits
	// for the next message that does.
	int f = open("/dev/null", O_RDONLY);
	ASSERT_EQ(framer_compose(&p.fa, 104, 8, 0, f, nullptr, 0), 0);
	p.fa.wqueue.front().data[6] = 0; // clear the has-fd flag on the wire
	ASSERT_EQ(framer_compose(&p.fa, 110, 8, 0, -1, nullptr, 0), 0);
	p.pump();
	framer_message m;
	ASSERT_EQ(framer_take(&p.fb, &m), 1);
	EXPECT_EQ(m.fd, -1);
	EXPECT_EQ(p.fb.rfds.size(), 1u);
	int held = p.fb.rfds.front().get();
	ASSERT_EQ(framer_take(&p.fb, &m), 1);
	EXPECT_EQ(m.fd, -1); // no has-fd flag: not handed out
	framer_clear(&p.fb);
	EXPECT_EQ(fcntl(held, F_GETFD), -1);
}

// With no descriptor numbers left the bytes are still read, so that a
// connection can always be followed to its end: the descriptor sent with a
// message is dropped and counted, and the message gets none.
TEST(framer, read_at_the_descriptor_limit)
{
	pid_t pid = fork();
	ASSERT_NE(pid, -1);
	if (pid == 0) {
		struct rlimit rl;
		getrlimit(RLIMIT_NOFILE, &rl);
		rl.rlim_cur = 64;
		if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
			_exit(10);
		pair_fixture p;
		if (framer_compose(&p.fa, 104, 8, 0, open("/dev/null", O_RDONLY), nullptr, 0) !=
		        0 ||
		    framer_compose(&p.fa, 107, 8, 0, -1, "pid", 4) != 0)
			_exit(11);
		while (framer_queued(&p.fa) != 0) {
			if (framer_write(&p.fa) <= 0)
				_exit(12);
		}
		// Every number taken before the receiving side reads.
		std::vector<int> filler;
		for (int fd; (fd = open("/dev/null", O_RDONLY)) != -1;)
			filler.push_back(fd);
		while (framer_read(&p.fb) > 0)
			;
		framer_message m1, m2;
		if (framer_take(&p.fb, &m1) != 1 || framer_take(&p.fb, &m2) != 1)
			_exit(13);
		if (m1.hdr.type != 104 || m1.fd != -1 || m2.hdr.type != 107)
			_exit(14);
		if (p.fb.descriptors_lost != 1)
			_exit(15);
		// With numbers free again (one for the copy sent, one for the
		// copy received), descriptors arrive as before.
		close(filler.back());
		filler.pop_back();
		close(filler.back());
		if (framer_compose(
		        &p.fa, 110, 8, 0, open("/proc/self/exe", O_RDONLY), nullptr, 0) != 0)
			_exit(16);
		while (framer_queued(&p.fa) != 0) {
			if (framer_write(&p.fa) <= 0)
				_exit(17);
		}
		framer_message m3;
		if (framer_read(&p.fb) <= 0 || framer_take(&p.fb, &m3) != 1 || m3.fd == -1 ||
		    p.fb.descriptors_lost != 1)
			_exit(18);
		_exit(0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(framer, closed_connection)
{
	pair_fixture p;
	p.a.reset();
	EXPECT_EQ(framer_read(&p.fb), 0);
	ASSERT_EQ(framer_compose(&p.fb, 200, 8, 0, -1, nullptr, 0), 0);
	EXPECT_EQ(framer_write(&p.fb), -1);
	EXPECT_EQ(errno, EPIPE);
}

} // namespace
