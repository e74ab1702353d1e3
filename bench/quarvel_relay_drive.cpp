// Load driver for bench/quarvel_relay.sh: a plain echo service and TLS
// clients that measure bulk throughput, handshakes per second, one-byte
// round trips and idle connections, against any TLS front end.
//   quarvel_relay_drive echo PORT
//   quarvel_relay_drive bulk PORT MIB
//   quarvel_relay_drive handshakes PORT SECONDS CONCURRENCY new|resume
//   quarvel_relay_drive rtt PORT COUNT
//   quarvel_relay_drive idle PORT COUNT   (holds them until stdin closes)
//   quarvel_relay_drive feed PORT          plain backend of push and pull (echoes the rest)
//   quarvel_relay_drive push|pull PORT MIB one direction only, through feed
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using steady = std::chrono::steady_clock;

static int tcp_connect(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, (sockaddr *)&a, sizeof a)) {
		perror("connect");
		exit(1);
	}
	int on = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
	return fd;
}

static void echo_conn(int c)
{
	std::vector<char> buf(1 << 17);
	for (;;) {
		ssize_t n = read(c, buf.data(), buf.size());
		if (n <= 0)
			break;
		for (ssize_t off = 0; off < n;) {
			ssize_t w = write(c, buf.data() + off, (size_t)(n - off));
			if (w <= 0) {
				close(c);
				return;
			}
			off += w;
		}
	}
	shutdown(c, SHUT_WR);
	close(c);
}

// Serves PORT with one thread per connection running HANDLER.
static void serve(int port, void (*handler)(int))
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	int on = 1;
	setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (bind(s, (sockaddr *)&a, sizeof a) || listen(s, 1024)) {
		perror("echo");
		exit(1);
	}
	for (;;) {
		int c = accept(s, nullptr, nullptr);
		if (c < 0)
			continue;
		setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
		std::thread(handler, c).detach();
	}
}

static bool write_all(int fd, const char *p, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w <= 0)
			return false;
		p += w;
		n -= (size_t)w;
	}
	return true;
}

// The backend of push and pull: "push N" takes N bytes and answers "ok";
// "pull N" sends N bytes and waits for the close. Any other line is echoed,
// and so is what follows it (a resuming client waits for its echo).
static void feed_conn(int c)
{
	std::string line;
	char ch;
	bool whole = false; // the line ended with its newline
	while (read(c, &ch, 1) == 1 && !(whole = ch == '\n'))
		line += ch;
	long long n = atoll(line.c_str() + std::min<size_t>(5, line.size()));
	std::vector<char> buf(1 << 17);
	for (size_t i = 0; i < buf.size(); i++)
		buf[i] = (char)(i * 131 + 7);
	if (line.rfind("push ", 0) == 0) {
		while (n > 0) {
			ssize_t r = read(c, buf.data(), buf.size());
			if (r <= 0)
				break;
			n -= r;
		}
		write_all(c, "ok\n", 3);
	} else if (line.rfind("pull ", 0) == 0) {
		while (n > 0) {
			size_t k = (size_t)std::min<long long>(n, (long long)buf.size());
			if (!write_all(c, buf.data(), k))
				break;
			n -= (long long)k;
		}
	} else if (whole) {
		line += '\n';
		bool ok = write_all(c, line.data(), line.size());
		ssize_t r;
		while (ok && (r = read(c, buf.data(), buf.size())) > 0)
			ok = write_all(c, buf.data(), (size_t)r);
	}
	while (read(c, buf.data(), buf.size()) > 0) {
	}
	close(c);
}

static SSL_CTX *client_ctx()
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
	SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
	return ctx;
}

static SSL *tls_connect(SSL_CTX *ctx, int port, SSL_SESSION *sess)
{
	int fd = tcp_connect(port);
	SSL *ssl = SSL_new(ctx);
	SSL_set_fd(ssl, fd);
	if (sess)
		SSL_set_session(ssl, sess);
	if (SSL_connect(ssl) != 1) {
		ERR_print_errors_fp(stderr);
		exit(1);
	}
	return ssl;
}

static void tls_close(SSL *ssl)
{
	int fd = SSL_get_fd(ssl);
	SSL_shutdown(ssl);
	SSL_free(ssl);
	close(fd);
}

// Sends MIB MiB and reads the echo back in one poll loop.
static void bulk(int port, long mib)
{
	SSL_CTX *ctx = client_ctx();
	SSL *ssl = tls_connect(ctx, port, nullptr);
	int fd = SSL_get_fd(ssl);
	SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
	fcntl(fd, F_SETFL, O_NONBLOCK);
	std::vector<char> out(1 << 16), in(1 << 16);
	for (size_t i = 0; i < out.size(); i++)
		out[i] = (char)(i * 131 + 7);
	long long total = mib << 20, sent = 0, got = 0;
	auto t0 = steady::now();
	while (got < total) {
		bool progress = false;
		if (sent < total) {
			int n = SSL_write(ssl, out.data(), (int)std::min<long long>(out.size(), total - sent));
			if (n > 0) {
				sent += n;
				progress = true;
			}
		}
		int n = SSL_read(ssl, in.data(), (int)in.size());
		if (n > 0) {
			got += n;
			progress = true;
		} else if (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN) {
			break;
		}
		if (!progress) {
			pollfd p{fd, (short)(POLLIN | (sent < total ? POLLOUT : 0)), 0};
			poll(&p, 1, 1000);
		}
	}
	double s = std::chrono::duration<double>(steady::now() - t0).count();
	printf("%.0f\n", (double)total / s / 1e6);
	tls_close(ssl);
}

// Sends (PUSH) or receives MIB MiB through the front end and the feed
// backend; prints MB/s from the request to the last byte.
static void one_way(int port, long mib, bool push)
{
	SSL_CTX *ctx = client_ctx();
	SSL *ssl = tls_connect(ctx, port, nullptr);
	long long total = (long long)mib << 20;
	std::vector<char> buf(1 << 16);
	for (size_t i = 0; i < buf.size(); i++)
		buf[i] = (char)(i * 131 + 7);
	std::string request = std::string(push ? "push " : "pull ") + std::to_string(total) + "\n";
	auto t0 = steady::now();
	SSL_write(ssl, request.data(), (int)request.size());
	long long done = 0;
	if (push) {
		while (done < total) {
			int n = SSL_write(ssl, buf.data(), (int)std::min<long long>(buf.size(), total - done));
			if (n <= 0) {
				fprintf(stderr, "push: write failed\n");
				exit(1);
			}
			done += n;
		}
		char ok[3];
		if (SSL_read(ssl, ok, 3) <= 0) {
			fprintf(stderr, "push: no answer\n");
			exit(1);
		}
	} else {
		while (done < total) {
			int n = SSL_read(ssl, buf.data(), (int)buf.size());
			if (n <= 0) {
				fprintf(stderr, "pull: read failed after %lld bytes\n", done);
				exit(1);
			}
			done += n;
		}
	}
	double s = std::chrono::duration<double>(steady::now() - t0).count();
	printf("%.0f\n", (double)total / s / 1e6);
	tls_close(ssl);
	SSL_CTX_free(ctx);
}

static void handshakes(int port, double seconds, int conc, bool resume)
{
	std::atomic<long> count{0};
	std::vector<std::thread> threads;
	auto end = steady::now() + std::chrono::duration<double>(seconds);
	for (int t = 0; t < conc; t++) {
		threads.emplace_back([&] {
			SSL_CTX *ctx = client_ctx();
			SSL_SESSION *sess = nullptr;
			while (steady::now() < end) {
				SSL *ssl = tls_connect(ctx, port, resume ? sess : nullptr);
				if (resume) {
					// TLS 1.3 tickets arrive after the handshake: one echoed
					// byte makes sure they have been read.
					char b[2] = {'r', '\n'};
					SSL_write(ssl, b, 2);
					SSL_read(ssl, b, 1);
					SSL_SESSION *s = SSL_get1_session(ssl);
					if (s && SSL_SESSION_is_resumable(s)) {
						if (sess)
							SSL_SESSION_free(sess);
						sess = s;
					} else if (s) {
						SSL_SESSION_free(s);
					}
				}
				tls_close(ssl);
				count++;
			}
			SSL_CTX_free(ctx);
		});
	}
	for (auto &t : threads)
		t.join();
	printf("%.0f\n", (double)count / seconds);
}

static void rtt(int port, int n)
{
	SSL_CTX *ctx = client_ctx();
	SSL *ssl = tls_connect(ctx, port, nullptr);
	std::vector<double> us;
	char b = 'x';
	for (int i = 0; i < n; i++) {
		auto t0 = steady::now();
		SSL_write(ssl, &b, 1);
		if (SSL_read(ssl, &b, 1) != 1) {
			fprintf(stderr, "rtt: read failed\n");
			exit(1);
		}
		us.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
	}
	std::sort(us.begin(), us.end());
	printf("%.0f %.0f\n", us[us.size() / 2], us[us.size() * 99 / 100]);
	tls_close(ssl);
}

static void idle(int port, int n)
{
	SSL_CTX *ctx = client_ctx();
	std::vector<SSL *> conns;
	for (int i = 0; i < n; i++) {
		SSL *ssl = tls_connect(ctx, port, nullptr);
		char b = 'i';
		SSL_write(ssl, &b, 1); // the relay connects its remote side
		SSL_read(ssl, &b, 1);
		conns.push_back(ssl);
	}
	printf("ready\n");
	fflush(stdout);
	char c;
	while (read(0, &c, 1) > 0) {
	}
	for (SSL *s : conns)
		tls_close(s);
}

int main(int argc, char **argv)
{
	signal(SIGPIPE, SIG_IGN);
	if (argc < 3) {
		fprintf(stderr, "usage: see the source\n");
		return 2;
	}
	std::string mode = argv[1];
	int port = atoi(argv[2]);
	if (mode == "echo")
		serve(port, echo_conn);
	else if (mode == "feed")
		serve(port, feed_conn);
	else if ((mode == "push" || mode == "pull") && argc > 3)
		one_way(port, atol(argv[3]), mode == "push");
	else if (mode == "bulk" && argc > 3)
		bulk(port, atol(argv[3]));
	else if (mode == "handshakes" && argc > 5)
		handshakes(port, atof(argv[3]), atoi(argv[4]), std::string(argv[5]) == "resume");
	else if (mode == "rtt" && argc > 3)
		rtt(port, atoi(argv[3]));
	else if (mode == "idle" && argc > 3)
		idle(port, atoi(argv[3]));
	else
		return 2;
	return 0;
}
