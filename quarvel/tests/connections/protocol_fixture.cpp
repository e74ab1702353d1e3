/*
 * Runs one protocol step coroutine against two scripted peer threads, each on a socket pair or a
 * loopback TCP pair, with either side optionally under TLS. proto_test_setup must run first: it
 * ignores SIGPIPE, so writes to a closed peer fail instead of killing the test, and it installs
 * the fake resolver and the protocol hooks. proto_drive gives index 0 of each pair to the
 * conn_record and starts peer_run on index 1. It handshakes the record's TLS object and runs the
 * step until it returns or throws conn_abort_status. It then closes the step's ends, joins the
 * peers and returns what each one read, with the collected log.
 */
#include "protocol_fixture.h"

#include "connections/net_socket.h"
#include "connections/protocol.h"
#include "core/context.h"
#include "core/hooks.h"
#include "core/net_address.h"
#include "core/pollset.h"
#include "core/process.h"
#include "core/tracked_alloc.h"

#include "../test_util.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

SSL_CTX *fixture_server_ctx()
{
	static SSL_CTX *ctx;
	static std::once_flag once;
	// SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so freeing
	// cert and key at the end leaves the context usable.
	std::call_once(once, [] {
		EVP_PKEY *key = EVP_EC_gen("P-256");
		X509 *cert = X509_new();
		ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
		X509_gmtime_adj(X509_getm_notBefore(cert), 0);
		X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
		X509_set_pubkey(cert, key);
		X509_NAME *name = X509_get_subject_name(cert);
		X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
		    (const unsigned char *)"localhost", -1, -1, 0);
		X509_set_issuer_name(cert, name);
		X509_sign(cert, key, EVP_sha256());
		ctx = SSL_CTX_new(TLS_server_method());
		SSL_CTX_use_certificate(ctx, cert);
		SSL_CTX_use_PrivateKey(ctx, key);
		X509_free(cert);
		EVP_PKEY_free(key);
	});
	return ctx;
}

SSL_CTX *fixture_client_ctx()
{
	static SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	return ctx;
}

namespace {

// Fake names: localhost (127.0.0.1), public.example (192.0.2.10),
// v6.example (2001:db8::1), loop6.example (::1); numeric hosts as such.
int fake_lookup(const char *host, const char *port, const addrinfo *hints, addrinfo **res)
{
	addrinfo h = *hints;
	// Works on a copy of the hints with numeric parsing forced, so any name outside the four
	// mapped ones, such as nowhere.invalid, fails without a DNS query; a null host passes through
	// unchanged.
	h.ai_flags |= AI_NUMERICHOST;
	const char *numeric = host;
	if (host && !strcmp(host, "localhost"))
		numeric = "127.0.0.1";
	else if (host && !strcmp(host, "public.example"))
		numeric = "192.0.2.10";
	else if (host && !strcmp(host, "v6.example"))
		numeric = "2001:db8::1";
	else if (host && !strcmp(host, "loop6.example"))
		numeric = "::1";
	// Without AI_ADDRCONFIG, IPv6 names like v6.example resolve even on a host with no IPv6
	// address configured.
	h.ai_flags &= ~AI_ADDRCONFIG;
	return getaddrinfo(numeric, port, &h, res);
}
void no_pause() {}
const resolver_ops fake_ops = {.lookup = fake_lookup, .release = freeaddrinfo, .pause = no_pause};

struct peer {
	int fd = -1;
	SSL *ssl = nullptr;
	std::string out;
	std::thread thread;
};

bool peer_write(peer *p, const std::string &data)
{
	size_t done = 0;
	// Loops because SSL_write and send may write less than asked; any error or closed connection
	// returns false with the rest unsent.
	while (done < data.size()) {
		ssize_t n;
		if (p->ssl)
			n = SSL_write(p->ssl, data.data() + done, (int)(data.size() - done));
		else
			n = send(p->fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
		if (n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

// One read; false at the end of the stream.
bool peer_read(peer *p)
{
	char buf[4096];
	ssize_t n = p->ssl ? SSL_read(p->ssl, buf, sizeof buf) : read(p->fd, buf, sizeof buf);
	if (n <= 0)
		return false;
	p->out.append(buf, (size_t)n);
	return true;
}

void peer_run(peer *p, const peer_script &s)
{
	if (s.tls) {
		p->ssl = SSL_new(fixture_server_ctx());
		SSL_set_fd(p->ssl, p->fd);
		if (SSL_accept(p->ssl) != 1)
			return;
	}
	bool open = true;
	// wait_first holds the input back until the step's first write arrives; if that read sees end
	// of stream instead, nothing is sent and the final read loop is skipped.
	if (s.wait_first)
		open = peer_read(p);
	if (open && !s.input.empty())
		peer_write(p, s.input);
	// Without hold the peer half-closes after its input (close_notify under TLS, SHUT_WR
	// otherwise), so a step reading past the script sees end of stream; the loop below then
	// records the step's bytes until the step closes its end.
	if (!s.hold) {
		if (p->ssl)
			SSL_shutdown(p->ssl);
		else
			shutdown(p->fd, SHUT_WR);
	}
	while (open && peer_read(p)) {
	}
}

// A connected pair: [0] for the step, [1] for the peer.
void make_pair(const peer_script &s, int fds[2])
{
	if (s.tcp) {
		make_sockets(fds);
		fd_nonblock_switch(fds[0], 0);
		fd_nonblock_switch(fds[1], 0);
	} else {
		socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
	}
}

} // namespace

void proto_test_setup()
{
	signal(SIGPIPE, SIG_IGN);
	tracked_init();
	context_create("ui");
	log_reset_for_tests();
	process_pipes_create();
	resolver_set_ops(&fake_ops);
	layer_hooks table{};
	protocol_hooks(&table);
	hooks_install(table);
}

proto_run proto_drive(conn_record *c, task<void> (*step)(conn_record *), const peer_script &server,
    const peer_script &client)
{
	int remote[2], local[2];
	make_pair(server, remote);
	make_pair(client, local);
	c->remote_fd.fd = remote[0];
	c->remote_fd.is_socket = true;
	c->local_rfd.fd = c->local_wfd.fd = local[0];
	c->local_rfd.is_socket = c->local_wfd.is_socket = true;
	c->handler_installed = true;
	c->fd.reset();
	if (!c->sock_buff) {
		// The transfer buffers a step may leave data in, kept for checks
		// after the run.
		static thread_local std::vector<char> buffers(2 * CONN_BUFFER_SIZE);
		c->sock_buff = buffers.data();
		c->ssl_buff = buffers.data() + CONN_BUFFER_SIZE;
	}
	peer sp, cp;
	sp.fd = remote[1];
	cp.fd = local[1];
	sp.thread = std::thread(peer_run, &sp, server);
	cp.thread = std::thread(peer_run, &cp, client);
	// When both scripts set tls, the server's socket is chosen. The handshake blocks here against
	// the peer thread's SSL_accept, and a failure aborts the whole test binary.
	if (server.tls || client.tls) {
		int fd = server.tls ? remote[0] : local[0];
		c->ssl.reset(SSL_new(fixture_client_ctx()));
		SSL_set_fd(c->ssl.get(), fd);
		if (SSL_connect(c->ssl.get()) != 1)
			abort();
		c->ssl_rfd = c->ssl_wfd = fd;
	}
	proto_run r;
	try {
		loop_run_sync(step(c));
	} catch (const conn_abort_status &e) {
		r.status = e.status;
	}
	// The step's ends must close before the joins: each peer stays in peer_read until end of
	// stream, so joining first would hang.
	if (c->ssl) {
		SSL_shutdown(c->ssl.get());
		c->ssl.reset();
	}
	c->fd.reset();
	close(remote[0]);
	close(local[0]);
	sp.thread.join();
	cp.thread.join();
	SSL_free(sp.ssl);
	SSL_free(cp.ssl);
	close(remote[1]);
	close(local[1]);
	r.server_out = sp.out;
	r.client_out = cp.out;
	r.log = log_collect();
	return r;
}

std::string proto_bytes(const std::string &bytes)
{
	std::string out;
	char hex[8];
	// Example: the bytes A, CR, LF and 0x1f become the text A\r\n\x1f, so control bytes stay
	// visible in assertion messages.
	for (unsigned char ch : bytes) {
		if (ch == '\r')
			out += "\\r";
		else if (ch == '\n')
			out += "\\n";
		else if (ch >= 0x20 && ch < 0x7f)
			out += (char)ch;
		else {
			snprintf(hex, sizeof hex, "\\x%02x", ch);
			out += hex;
		}
	}
	return out;
}
