// The transfer loop between two real peers, as for a server section: a
// plain peer on one loopback TCP connection and a TLS client on another,
// the loop running in a thread of its own on non-blocking sockets as in
// the daemon. Each test checks what each peer received, how each stream
// ended and how the loop ended.
#include "connections/transfer.h"

#include "connections/net_socket.h"
#include "core/conf.h"
#include "core/conn_record.h"
#include "core/context.h"
#include "core/process.h"
#include "core/tracked_alloc.h"
#include "protocol_fixture.h"

#include "../test_util.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

namespace {

// SIZE bytes of a pattern that differs at every offset of a record.
std::string pattern(size_t size, unsigned seed)
{
	std::string s(size, '\0');
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < size; i++) {
		x = x * 1103515245u + 12345u;
		s[i] = (char)(x >> 16);
	}
	return s;
}

void pause_ms(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class transfer_loop : public ::testing::Test {
protected:
	void SetUp() override
	{
		signal(SIGPIPE, SIG_IGN);
		tracked_init();
		context_create("ui");
		log_reset_for_tests();
		ASSERT_EQ(process_pipes_create(), 0);
		ASSERT_EQ(make_sockets(plain), 0);
		ASSERT_EQ(make_sockets(tls), 0);
		fd_nonblock_switch(plain[1], 0); // the peers block; the loop's ends do not
		fd_nonblock_switch(tls[1], 0);
		// The loop's two buffers in one mapping, as conn.cpp makes them.
		void *p = mmap(nullptr, 2 * (size_t)CONN_BUFFER_SIZE, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(p, MAP_FAILED);
		buffers = (char *)p;
		section.timeout_idle = 10; // a loop that stalls ends here, failing the test
		section.timeout_close = 10;
		c.opt = &section;
		c.handler_installed = true;
		c.remote_fd.is_socket = true; // a server section's plain side is the remote one
		c.sock_rfd = c.sock_wfd = plain[0];
		c.ssl_rfd = c.ssl_wfd = tls[0];
		c.sock_buff = buffers;
		c.ssl_buff = buffers + CONN_BUFFER_SIZE;
	}
	void TearDown() override
	{
		if (loop.joinable())
			loop.join();
		SSL_free(peer);
		for (int fd : {plain[0], plain[1], tls[0], tls[1]})
			close(fd);
		c.ssl.reset();
		munmap(buffers, 2 * (size_t)CONN_BUFFER_SIZE);
	}

	// The handshake (the loop's end accepts), then the loop in its thread.
	// A loop that ends shuts its sockets down, so a test whose loop failed
	// ends too.
	void start()
	{
		c.ssl.reset(SSL_new(fixture_server_ctx()));
		SSL_set_fd(c.ssl.get(), tls[0]);
		peer = SSL_new(fixture_client_ctx());
		SSL_set_fd(peer, tls[1]);
		fd_nonblock_switch(tls[0], 0);
		std::thread server([&] { SSL_accept(c.ssl.get()); });
		ASSERT_EQ(SSL_connect(peer), 1);
		server.join();
		fd_nonblock_switch(tls[0], 1);
		loop = std::thread([this] {
			context_create("transfer");
			try {
				loop_run_sync(transfer(&c));
				status = 0;
			} catch (const conn_abort_status &e) {
				status = e.status;
			}
			// The peers see the end, as when the record closes its
			// descriptors; its TLS object goes with its thread.
			shutdown(plain[0], SHUT_RDWR);
			shutdown(tls[0], SHUT_RDWR);
			c.ssl.reset();
			context_destroy();
		});
	}
	// The loop's end: 0 when it returned, else the conn_abort status.
	int finish()
	{
		loop.join();
		return status;
	}

	// The plain peer.
	void plain_send(const std::string &data)
	{
		size_t done = 0;
		while (done < data.size()) {
			ssize_t n = send(plain[1], data.data() + done, data.size() - done, MSG_NOSIGNAL);
			ASSERT_GT(n, 0) << "plain peer: " << strerror(errno);
			done += (size_t)n;
		}
	}
	void plain_close() { shutdown(plain[1], SHUT_WR); }
	// What the plain peer reads (CHUNK bytes at a time) until its stream
	// ends.
	std::string plain_receive(size_t chunk = 65536)
	{
		std::string got;
		std::string buf(chunk, '\0');
		ssize_t n;
		while ((n = read(plain[1], buf.data(), chunk)) > 0)
			got.append(buf.data(), (size_t)n);
		return got;
	}

	// The TLS peer.
	void tls_send(const std::string &data, size_t record = 16384)
	{
		for (size_t done = 0; done < data.size();) {
			size_t len = std::min(record, data.size() - done);
			int n = SSL_write(peer, data.data() + done, (int)len);
			ASSERT_GT(n, 0) << "TLS peer: error " << SSL_get_error(peer, n);
			done += (size_t)n;
		}
	}
	void tls_close() { SSL_shutdown(peer); }
	// What the TLS peer reads until its stream ends; *NOTIFIED tells
	// whether it ended with close_notify.
	std::string tls_receive(bool *notified)
	{
		std::string got;
		char buf[16384];
		int n;
		while ((n = SSL_read(peer, buf, sizeof buf)) > 0)
			got.append(buf, (size_t)n);
		*notified = SSL_get_error(peer, n) == SSL_ERROR_ZERO_RETURN;
		return got;
	}

	int plain[2] = {-1, -1}; // [0] the loop's plain side, [1] the plain peer
	int tls[2] = {-1, -1};   // [0] the loop's TLS side, [1] the TLS peer
	SSL *peer = nullptr;
	char *buffers = nullptr;
	SERVICE_OPTIONS section;
	conn_record c;
	std::thread loop;
	int status = -1;
};

// Data both ways at once; the plain side closes, close_notify goes to the
// TLS peer, whose close_notify closes the plain side's stream in turn.
struct both_ways_case {
	const char *name;
	size_t to_tls, to_plain; // bytes from the plain peer, from the TLS peer
	size_t record;           // the TLS peer's record size
};

void PrintTo(const both_ways_case &k, std::ostream *os)
{
	*os << k.name;
}

class transfer_both_ways : public transfer_loop,
                           public ::testing::WithParamInterface<both_ways_case> {};

TEST_P(transfer_both_ways, arrives_intact_and_ends_cleanly)
{
	const both_ways_case &k = GetParam();
	std::string up = pattern(k.to_tls, 1), down = pattern(k.to_plain, 2);
	start();
	std::thread plain_writer([&] {
		plain_send(up);
		plain_close();
	});
	std::string got_up;
	bool notified = false;
	std::thread tls_peer([&] {
		tls_send(down, k.record);
		got_up = tls_receive(&notified);
		tls_close();
	});
	std::string got_down = plain_receive();
	plain_writer.join();
	tls_peer.join();
	EXPECT_EQ(finish(), 0) << log_collect();
	EXPECT_TRUE(got_up == up) << got_up.size() << " of " << up.size() << " byte(s) to TLS";
	EXPECT_TRUE(got_down == down) << got_down.size() << " of " << down.size()
	                              << " byte(s) to the plain side";
	EXPECT_TRUE(notified);
	EXPECT_EQ(c.ssl_bytes, k.to_tls);
	EXPECT_EQ(c.sock_bytes, k.to_plain);
}

INSTANTIATE_TEST_SUITE_P(cases, transfer_both_ways,
    ::testing::Values(both_ways_case{"nothing", 0, 0, 16384},
        both_ways_case{"a_few_bytes", 5, 7, 16384},
        both_ways_case{"large_each_way", 24u << 20, 24u << 20, 16384},
        both_ways_case{"small_records", 256u << 10, 512u << 10, 100}),
    [](const auto &info) { return std::string(info.param.name); });

// One peer says something and closes its sending side; the other still
// answers after a pause (the loop goes quiet and gives its buffers back)
// and closes; the first reads the answer.
class transfer_half_close : public transfer_loop, public ::testing::WithParamInterface<bool> {};

TEST_P(transfer_half_close, the_other_direction_stays_open)
{
	bool plain_first = GetParam();
	std::string request = pattern(70000, 3), answer = pattern(90000, 4);
	start();
	std::string plain_got, tls_got;
	bool notified = false;
	if (plain_first) {
		plain_send(request);
		plain_close();
		tls_got = tls_receive(&notified);
		pause_ms(300);
		tls_send(answer);
		tls_close();
		plain_got = plain_receive();
		EXPECT_TRUE(tls_got == request) << tls_got.size() << " byte(s) of the request";
		EXPECT_TRUE(plain_got == answer) << plain_got.size() << " byte(s) of the answer";
	} else {
		tls_send(request);
		tls_close();
		plain_got = plain_receive();
		pause_ms(300);
		plain_send(answer);
		plain_close();
		tls_got = tls_receive(&notified);
		EXPECT_TRUE(plain_got == request) << plain_got.size() << " byte(s) of the request";
		EXPECT_TRUE(tls_got == answer) << tls_got.size() << " byte(s) of the answer";
	}
	EXPECT_TRUE(notified);
	EXPECT_EQ(finish(), 0) << log_collect();
}

INSTANTIATE_TEST_SUITE_P(sides, transfer_half_close, ::testing::Bool(),
    [](const auto &info) { return std::string(info.param ? "plain_first" : "tls_first"); });

// A peer that resets its connection (no close, no close_notify) after a
// round of data: the loop ends, the other peer's stream ends, and the log
// says why.
class transfer_reset : public transfer_loop, public ::testing::WithParamInterface<bool> {};

TEST_P(transfer_reset, ends_the_connection)
{
	bool plain_resets = GetParam();
	start();
	plain_send("ping");
	bool notified = false;
	std::string got(4, '\0');
	ASSERT_EQ(SSL_read(peer, got.data(), 4), 4);
	EXPECT_EQ(got, "ping");
	tls_send("pong");
	ASSERT_EQ(read(plain[1], got.data(), 4), 4);
	EXPECT_EQ(got, "pong");
	linger hard{1, 0};
	int &victim = plain_resets ? plain[1] : tls[1];
	setsockopt(victim, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
	close(victim);
	victim = -1;
	if (plain_resets)
		EXPECT_EQ(tls_receive(&notified), "");
	else
		EXPECT_EQ(plain_receive(), "");
	finish();
	std::string log = log_collect();
	EXPECT_NE(log.find("Connection reset by peer"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(sides, transfer_reset, ::testing::Bool(),
    [](const auto &info) { return std::string(info.param ? "plain_peer" : "tls_peer"); });

// Records read ahead wait decrypted or not in the TLS object while the
// socket has nothing more: the plain side reads slowly through small
// buffers, so the loop must go back to the TLS object without a wait on
// the socket to deliver them and the close_notify behind them.
TEST_F(transfer_loop, data_held_in_the_tls_object_is_delivered)
{
	int small = 4096;
	setsockopt(plain[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
	setsockopt(plain[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
	std::string down = pattern(100000, 5);
	start();
	std::promise<void> sent;
	std::thread tls_peer([&] {
		tls_send(down, 1000);
		tls_close();
		sent.set_value();
	});
	sent.get_future().wait(); // everything is on its way before the plain peer reads
	std::string got = plain_receive(512);
	tls_peer.join();
	EXPECT_TRUE(got == down) << got.size() << " of " << down.size() << " byte(s)";
	plain_close();
	bool notified = false;
	tls_receive(&notified);
	EXPECT_TRUE(notified);
	EXPECT_EQ(finish(), 0) << log_collect();
}

} // namespace
