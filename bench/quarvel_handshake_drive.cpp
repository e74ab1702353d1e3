// Load driver for bench/quarvel_handshakes.sh: TLS clients that never
// block, all in one thread on one epoll set, so that the load costs one
// core however many clients run.
//
//   quarvel_handshake_drive full PORT SECONDS CLIENTS     full handshakes per second
//   quarvel_handshake_drive resume PORT SECONDS CLIENTS   resumed handshakes per second
//   quarvel_handshake_drive idle PORT N                   holds N connections; prints
//       "ready", then the milliseconds one more client takes (handshake and an
//       echoed byte) while they are held; ends at end of input
//
// Each handshake of "resume" offers the session its client got last; a
// client reads one echoed byte after the handshake so that a TLS 1.3
// ticket has arrived before the connection closes.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

typedef std::chrono::steady_clock steady;

namespace {

enum client_state { CS_CONNECTING, CS_HANDSHAKE, CS_WRITE, CS_READ };

struct client {
	int fd = -1;
	SSL *ssl = nullptr;
	SSL_SESSION *session = nullptr; // offered by the next handshake (resume)
	client_state state = CS_CONNECTING;
};

SSL_CTX *client_ctx()
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
	SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
	return ctx;
}

int tcp_start(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, (sockaddr *)&a, sizeof a) && errno != EINPROGRESS) {
		perror("connect");
		exit(1);
	}
	return fd;
}

struct driver {
	int ep = -1;
	int port = 0;
	SSL_CTX *ctx = nullptr;
	bool resume = false;
	long done = 0;
	long resumed = 0;
};

void client_begin(driver &d, client &c)
{
	c.fd = tcp_start(d.port);
	c.state = CS_CONNECTING;
	epoll_event ev{};
	ev.events = EPOLLOUT;
	ev.data.ptr = &c;
	epoll_ctl(d.ep, EPOLL_CTL_ADD, c.fd, &ev);
}

void client_wait(driver &d, client &c, bool write)
{
	epoll_event ev{};
	ev.events = write ? EPOLLOUT : EPOLLIN;
	ev.data.ptr = &c;
	epoll_ctl(d.ep, EPOLL_CTL_MOD, c.fd, &ev);
}

void client_end(driver &d, client &c)
{
	if (d.resume) {
		SSL_SESSION *s = SSL_get1_session(c.ssl);
		if (s && SSL_SESSION_is_resumable(s)) {
			if (c.session)
				SSL_SESSION_free(c.session);
			c.session = s;
		} else if (s) {
			SSL_SESSION_free(s);
		}
		if (SSL_session_reused(c.ssl))
			d.resumed++;
	}
	SSL_shutdown(c.ssl);
	SSL_free(c.ssl);
	c.ssl = nullptr;
	close(c.fd); // leaves the epoll set
	d.done++;
}

// Moves C on as far as it goes without blocking; true when its connection
// finished.
bool client_step(driver &d, client &c)
{
	for (;;) {
		int rc = 1, err = SSL_ERROR_NONE;
		switch (c.state) {
		case CS_CONNECTING:
			c.ssl = SSL_new(d.ctx);
			SSL_set_fd(c.ssl, c.fd);
			if (c.session)
				SSL_set_session(c.ssl, c.session);
			c.state = CS_HANDSHAKE;
			continue;
		case CS_HANDSHAKE:
			rc = SSL_connect(c.ssl);
			if (rc == 1) {
				c.state = CS_WRITE;
				continue;
			}
			break;
		case CS_WRITE:
			rc = SSL_write(c.ssl, "r", 1);
			if (rc == 1) {
				c.state = CS_READ;
				continue;
			}
			break;
		case CS_READ: {
			char b;
			rc = SSL_read(c.ssl, &b, 1);
			if (rc == 1)
				return true;
			break;
		}
		}
		err = SSL_get_error(c.ssl, rc);
		if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
			client_wait(d, c, err == SSL_ERROR_WANT_WRITE);
			return false;
		}
		fprintf(stderr, "client failed in state %d: %d\n", (int)c.state, err);
		ERR_print_errors_fp(stderr);
		exit(1);
	}
}

void handshakes(int port, double seconds, int count, bool resume)
{
	driver d;
	d.ep = epoll_create1(EPOLL_CLOEXEC);
	d.port = port;
	d.ctx = client_ctx();
	d.resume = resume;
	std::vector<client> clients((size_t)count);
	for (client &c : clients)
		client_begin(d, c);
	auto start = steady::now();
	auto end = start + std::chrono::duration<double>(seconds);
	int running = count;
	epoll_event events[64];
	while (running > 0) {
		int n = epoll_wait(d.ep, events, 64, 1000);
		bool over = steady::now() >= end;
		for (int i = 0; i < n; i++) {
			client &c = *(client *)events[i].data.ptr;
			if (!client_step(d, c))
				continue;
			client_end(d, c);
			if (over)
				running--;
			else
				client_begin(d, c);
		}
	}
	double s = std::chrono::duration<double>(steady::now() - start).count();
	if (resume && d.resumed * 10 < d.done * 9)
		fprintf(stderr, "only %ld of %ld handshakes resumed\n", d.resumed, d.done);
	printf("%.0f\n", (double)d.done / s);
}

// One client to its echoed byte, blocking in effect; milliseconds.
double one_client_ms(driver &d)
{
	client c;
	auto t0 = steady::now();
	client_begin(d, c);
	epoll_event ev;
	while (!client_step(d, c)) {
		if (epoll_wait(d.ep, &ev, 1, 10000) <= 0) {
			fprintf(stderr, "one client: no answer\n");
			exit(1);
		}
	}
	double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
	epoll_ctl(d.ep, EPOLL_CTL_DEL, c.fd, nullptr);
	return ms;
}

void idle(int port, int count)
{
	driver d;
	d.ep = epoll_create1(EPOLL_CLOEXEC);
	d.port = port;
	d.ctx = client_ctx();
	// Each connection leaves the epoll set but stays open: held.
	for (int i = 0; i < count; i++)
		one_client_ms(d);
	printf("ready\n");
	fflush(stdout);
	printf("%.2f\n", one_client_ms(d));
	fflush(stdout);
	char b;
	while (read(0, &b, 1) > 0) {
	}
}

} // namespace

int main(int argc, char **argv)
{
	signal(SIGPIPE, SIG_IGN);
	if (argc < 4) {
		fprintf(stderr, "usage: see the source\n");
		return 2;
	}
	std::string mode = argv[1];
	int port = atoi(argv[2]);
	if ((mode == "full" || mode == "resume") && argc > 4)
		handshakes(port, atof(argv[3]), atoi(argv[4]), mode == "resume");
	else if (mode == "idle")
		idle(port, atoi(argv[3]));
	else
		return 2;
	return 0;
}
