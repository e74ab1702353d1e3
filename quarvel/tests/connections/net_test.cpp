/*
 * Tests the connection I/O and socket helpers over socket pairs and loopback TCP: lines, short
 * reads, time-outs, errno classes, connect, socket options and descriptor flags. The fixture ties
 * each record to a fresh section with default socket options and an installed handler. Failures
 * then surface as conn_abort_status exceptions, which abort_status turns into a status.
 * Asynchronous calls run through loop_run_sync, and log_collect exposes the logged lines for the
 * checks.
 */
#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/net_socket.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/pollset.h"
#include "core/process.h"
#include "core/tracked_alloc.h"

#include "../test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <thread>

namespace {

// A connection record with a section and a descriptor set, as the protocol
// steps see it.
struct conn_fixture : ::testing::Test {
	// Declared before c, so it is destroyed after the record whose opt points at it.
	std::unique_ptr<SERVICE_OPTIONS> section;
	std::unique_ptr<conn_record> c;
	// pair[0] is the connection's end and pair[1] the test's end. Both stay -1 if SetUp fails
	// early, so TearDown closes only what was opened.
	int pair[2] = {-1, -1};

	void SetUp() override
	{
		// Must come first, since every allocator operation before it is fatal.
		tracked_init();
		context_create("ui");
		log_reset_for_tests();
		ASSERT_EQ(process_pipes_create(), 0);
		section = std::make_unique<SERVICE_OPTIONS>();
		section->sock_opts = sockopt_defaults();
		c = std::make_unique<conn_record>();
		c->opt = section.get();
		// Without this flag conn_abort is fatal (see without_handler_is_fatal), so tests could not
		// observe the status.
		c->handler_installed = true;
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	}
	void TearDown() override
	{
		if (pair[0] >= 0)
			close(pair[0]);
		if (pair[1] >= 0)
			close(pair[1]);
		log_reset_for_tests();
	}
	// Runs F and returns the status it aborted with, or -1.
	template <typename F> int abort_status(F f)
	{
		try {
			f();
		} catch (const conn_abort_status &s) {
			return s.status;
		}
		return -1;
	}
};

TEST_F(conn_fixture, lines_in_and_out)
{
	// CRLF, bare LF and an embedded NUL each end a line, as the four reads show. Subtracting 1
	// drops the array's own terminator.
	const char input[] = "EHLO there\r\nsecond\nthird\0rest\n";
	ASSERT_EQ(write(pair[1], input, sizeof input - 1), (ssize_t)sizeof input - 1);
	EXPECT_EQ(loop_run_sync(fd_getline(c.get(), pair[0])), "EHLO there");
	EXPECT_EQ(loop_run_sync(fd_getline(c.get(), pair[0])), "second");
	EXPECT_EQ(loop_run_sync(fd_getline(c.get(), pair[0])), "third");
	EXPECT_EQ(loop_run_sync(fd_getline(c.get(), pair[0])), "rest");
	loop_run_sync(fd_printf(c.get(), pair[0], "250 %s %d", "ok", 7));
	char buf[32] = {};
	// The 10 bytes are "250 ok 7" followed by the CRLF that fd_printf appends.
	ASSERT_EQ(read(pair[1], buf, sizeof buf), 10);
	EXPECT_STREQ(buf, "250 ok 7\r\n");
	std::string out = log_collect();
	EXPECT_NE(out.find("[ ]  <- EHLO there"), std::string::npos) << out;
	EXPECT_NE(out.find("[ ]  -> 250 ok 7"), std::string::npos) << out;
}

TEST_F(conn_fixture, line_length_limit)
{
	// A 65536-byte line is accepted and one of 65537 aborts with status 1. The writer runs on a
	// thread because the data exceeds what the socket pair buffers, so a write from the test
	// thread would block.
	std::string ok(65536, 'a');
	std::thread writer([&] {
		std::string data = ok + "\n" + ok + "b\n";
		size_t off = 0;
		while (off < data.size()) {
			ssize_t n = write(pair[1], data.data() + off, data.size() - off);
			if (n <= 0)
				break;
			off += (size_t)n;
		}
	});
	EXPECT_EQ(loop_run_sync(fd_getline(c.get(), pair[0])).size(), 65536u);
	EXPECT_EQ(abort_status([&] { loop_run_sync(fd_getline(c.get(), pair[0])); }), 1);
	// Unblocks the writer, which still has bytes left after the reader gave up.
	shutdown(pair[0], SHUT_RDWR);
	writer.join();
	EXPECT_NE(log_collect().find("[!] fd_getline: Line too long"), std::string::npos);
}

TEST_F(conn_fixture, short_read_and_busy_timeout_fail_the_connection)
{
	ASSERT_EQ(write(pair[1], "abc", 3), 3);
	// Three bytes and then end of input, so the 5-byte read is short.
	shutdown(pair[1], SHUT_WR);
	char buf[8];
	EXPECT_EQ(abort_status([&] { loop_run_sync(s_read(c.get(), pair[0], buf, 5)); }), 1);
	EXPECT_NE(log_collect().find("[!] s_read: Received 3 out of requested 5 byte(s)"),
	    std::string::npos);

	// With a zero busy time-out, waiting on a pair that never sends ends at once.
	section->timeout_busy = 0;
	int quiet[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
	EXPECT_EQ(abort_status([&] { loop_run_sync(s_read_eof(c.get(), quiet[0], buf, 1)); }), 1);
	EXPECT_NE(log_collect().find("[.] s_read_eof: s_poll_wait: TIMEOUTbusy exceeded: "
	                             "sending reset"),
	    std::string::npos);
	close(quiet[0]);
	close(quiet[1]);
}

TEST_F(conn_fixture, error_classification)
{
	// EPIPE counts as closed and EINTR as retry, while ECONNRESET aborts with status 1.
	errno = EPIPE;
	EXPECT_EQ(socket_error_retry(c.get(), "t"), SOCKET_CLOSED);
	errno = EINTR;
	EXPECT_EQ(socket_error_retry(c.get(), "t"), SOCKET_RETRY);
	errno = ECONNRESET;
	EXPECT_EQ(abort_status([&] { socket_error_retry(c.get(), "t"); }), 1);
	std::string out = log_collect();
	EXPECT_NE(out.find("[ ] t: Socket is closed"), std::string::npos) << out;
	EXPECT_NE(out.find("[ ] t: Interrupted by a signal: retrying"), std::string::npos);
	EXPECT_NE(out.find("[!] t: Connection reset by peer (104)"), std::string::npos);
	EXPECT_EQ(pending_socket_error(pair[0]), 0);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	// A socket pair with no error and a pipe, which is not a socket, both report 0.
	EXPECT_EQ(pending_socket_error(p[0]), 0); // not a socket
	close(p[0]);
	close(p[1]);
}

TEST(conn_abort_death, without_handler_is_fatal)
{
	conn_record c;
	EXPECT_DEATH(conn_abort(&c, 1), "INTERNAL ERROR: No exception handler");
}

TEST_F(conn_fixture, loopback_pair_is_connected_and_non_blocking)
{
	int fds[2];
	ASSERT_EQ(make_sockets(fds), 0);
	ASSERT_EQ(write(fds[0], "ping", 4), 4);
	char buf[8];
	pollfd p{fds[1], POLLIN, 0};
	ASSERT_EQ(poll(&p, 1, 5000), 1);
	ASSERT_EQ(read(fds[1], buf, sizeof buf), 4);
	// Nothing is left to read, so EAGAIN instead of blocking shows the end is non-blocking.
	EXPECT_EQ(read(fds[1], buf, sizeof buf), -1);
	EXPECT_EQ(errno, EAGAIN);
	close(fds[0]);
	close(fds[1]);
}

// A loopback port that nothing listens on.
static int closed_port()
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 in the zeroed address lets the kernel choose a free port. Closing the socket leaves
	// that port without a listener.
	bind(fd, (sockaddr *)&a, sizeof a);
	socklen_t len = sizeof a;
	getsockname(fd, (sockaddr *)&a, &len);
	close(fd);
	return ntohs(a.sin_port);
}

TEST_F(conn_fixture, connect_success_and_refusal)
{
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	SOCKET_ADDRESS a{};
	a.in.sin_family = AF_INET;
	a.in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(listener, &a.sa, sizeof a.in), 0);
	ASSERT_EQ(listen(listener, 4), 0);
	socklen_t len = sizeof a.in;
	getsockname(listener, &a.sa, &len);
	c->fd.reset(s_socket(AF_INET, SOCK_STREAM, 0, 1, "remote socket"));
	EXPECT_EQ(loop_run_sync(s_connect(c.get(), &a, sizeof a.in, 5)), 0);
	c->fd.reset();
	close(listener);

	// Same loopback address as before, now with a port that nothing listens on, so the connect is
	// refused.
	int port = closed_port();
	a.in.sin_port = htons((uint16_t)port);
	c->fd.reset(s_socket(AF_INET, SOCK_STREAM, 0, 1, "remote socket"));
	EXPECT_EQ(loop_run_sync(s_connect(c.get(), &a, sizeof a.in, 5)), -1);
	c->fd.reset();
	std::string out = log_collect();
	EXPECT_NE(out.find("[ ] s_connect: connecting 127.0.0.1:"), std::string::npos) << out;
	EXPECT_NE(out.find("s_connect: connected 127.0.0.1:"), std::string::npos) << out;
	EXPECT_NE(out.find("[!] s_connect: connect 127.0.0.1:" + std::to_string(port) +
	                   ": Connection refused (111)"),
	    std::string::npos)
	    << out;
}

TEST_F(conn_fixture, connect_to_a_silent_listener_times_out)
{
	// A listener whose queue is full drops further connection requests, so
	// the next connect stays in progress until the time-out.
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	SOCKET_ADDRESS a{};
	a.in.sin_family = AF_INET;
	a.in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(listener, &a.sa, sizeof a.in), 0);
	// Backlog 0, and the four non-blocking fillers occupy the queue, so the next connection
	// request is dropped.
	ASSERT_EQ(listen(listener, 0), 0);
	socklen_t len = sizeof a.in;
	getsockname(listener, &a.sa, &len);
	std::vector<int> fillers;
	for (int i = 0; i < 4; i++) {
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
		connect(fd, &a.sa, sizeof a.in);
		fillers.push_back(fd);
	}
	c->fd.reset(s_socket(AF_INET, SOCK_STREAM, 0, 1, "remote socket"));
	// A time-out argument of 1 keeps the wait short.
	EXPECT_EQ(loop_run_sync(s_connect(c.get(), &a, sizeof a.in, 1)), -1);
	c->fd.reset();
	for (int fd : fillers)
		close(fd);
	close(listener);
	std::string out = log_collect();
	EXPECT_NE(out.find("s_connect: s_poll_wait 127.0.0.1:"), std::string::npos) << out;
	EXPECT_NE(out.find(": TIMEOUTconnect exceeded"), std::string::npos) << out;
}

TEST_F(conn_fixture, socket_options_are_applied_in_table_order)
{
	ASSERT_TRUE(sockopt_parse(&section->sock_opts, "l:SO_KEEPALIVE=yes"));
	ASSERT_TRUE(sockopt_parse(&section->sock_opts, "l:SO_LINGER=1:10"));
	ASSERT_TRUE(sockopt_parse(&section->sock_opts, "l:SO_BINDTODEVICE=nosuchdev0"));
	ASSERT_TRUE(sockopt_parse(&section->sock_opts, "l:IP_TTL=33"));
	int fd = s_socket(AF_INET, SOCK_STREAM, 0, 0, "test socket");
	// The bad device makes the whole call return -1, but the rows before and after it are still
	// applied, as the checks below show.
	EXPECT_EQ(sockopt_apply(section.get(), fd, SOCKOPT_LOCAL), -1); // the device fails
	int v = 0;
	socklen_t len = sizeof v;
	getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, &len);
	EXPECT_EQ(v, 1);
	linger l{};
	len = sizeof l;
	getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
	EXPECT_EQ(l.l_onoff, 1);
	EXPECT_EQ(l.l_linger, 10);
	len = sizeof v;
	getsockopt(fd, IPPROTO_IP, IP_TTL, &v, &len);
	EXPECT_EQ(v, 33); // set after the failing row
	// len still holds sizeof v from the IP_TTL read.
	getsockopt(fd, SOL_TCP, TCP_NODELAY, &v, &len);
	EXPECT_EQ(v, 1); // table default for local sockets
	close(fd);
	std::string out = log_collect();
	EXPECT_NE(out.find("Setting local socket options (FD="), std::string::npos) << out;
	EXPECT_NE(out.find("[ ] Option SO_KEEPALIVE set on local socket"), std::string::npos);
	EXPECT_NE(out.find("[!] SO_BINDTODEVICE: "), std::string::npos) << out;
}

TEST_F(conn_fixture, pipes_and_pairs_are_close_on_exec)
{
	int fds[2];
	ASSERT_EQ(make_pipe(fds, 1, "pipe"), 0);
	// A flag of 1 gives a non-blocking pipe. The socket pair made with 0 stays blocking until
	// fd_nonblock_switch.
	EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
	EXPECT_TRUE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
	close(fds[0]);
	close(fds[1]);
	ASSERT_EQ(make_socket_pair(fds, 0, "socketpair"), 0);
	EXPECT_TRUE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
	EXPECT_FALSE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
	EXPECT_EQ(fd_nonblock_switch(fds[1], 1), 0);
	EXPECT_TRUE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
	close(fds[0]);
	close(fds[1]);
	int saved = process_fd_limit;
	// Lowered to 3 so the new socket's descriptor exceeds the limit and s_socket closes it and
	// fails. The limit is process-wide, so it is restored.
	process_fd_limit = 3;
	EXPECT_EQ(s_socket(AF_INET, SOCK_STREAM, 0, 0, "bounded"), -1);
	process_fd_limit = saved;
	EXPECT_NE(log_collect().find("bounded: FD="), std::string::npos);
}

} // namespace
