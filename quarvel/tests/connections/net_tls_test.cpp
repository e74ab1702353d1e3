#include "core/conn_record.h"
#include "connections/net_io.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/pollset.h"
#include "core/process.h"
#include "core/tracked_alloc.h"

#include "../test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

struct ctx_free {
	void operator()(SSL_CTX *p) const { SSL_CTX_free(p); }
};
struct ssl_free {
	void operator()(SSL *p) const { SSL_free(p); }
};
using ctx_ptr = std::unique_ptr<SSL_CTX, ctx_free>;
using ssl_ptr = std::unique_ptr<SSL, ssl_free>;

// A server context with a throwaway self-signed ECDSA certificate.
ctx_ptr server_context()
{
	EVP_PKEY *key = EVP_EC_gen("P-256");
	X509 *cert = X509_new();
	ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
	X509_gmtime_adj(X509_getm_notBefore(cert), 0);
	X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
	X509_set_pubkey(cert, key);
	X509_NAME *name = X509_get_subject_name(cert);
	X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"localhost", -1,
	    -1, 0);
	X509_set_issuer_name(cert, name);
	X509_sign(cert, key, EVP_sha256());
	ctx_ptr ctx(SSL_CTX_new(TLS_server_method()));
	SSL_CTX_use_certificate(ctx.get(), cert);
	SSL_CTX_use_PrivateKey(ctx.get(), key);
	X509_free(cert);
	EVP_PKEY_free(key);
	return ctx;
}

// Reads from a TLS server connection until a line feed or end of input.
std::string server_read_line(SSL *ssl)
{
	std::string line;
	char ch;
	while (SSL_read(ssl, &ch, 1) == 1) {
		line += ch;
		if (ch == '\n')
			break;
	}
	return line;
}

// A TLS client and server over a socket pair, and the connection record
// the tested calls use for the client end.
class tls_io : public ::testing::Test {
protected:
	void SetUp() override
	{
		signal(SIGPIPE, SIG_IGN); // as in the daemon: a closed peer is an error, not a signal
		tracked_init();
		context_create("ui");
		log_reset_for_tests();
		ASSERT_EQ(process_pipes_create(), 0);
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
		sctx = server_context();
	}
	void TearDown() override
	{
		close(fds[0]);
		close(fds[1]);
	}
	// The client end, connected, as the connection's TLS side.
	void attach(SSL *ssl)
	{
		c.opt = &section;
		c.handler_installed = true;
		SSL_up_ref(ssl); // the record holds a reference of its own
		c.ssl.reset(ssl);
		c.ssl_rfd = c.ssl_wfd = fds[0];
	}

	int fds[2] = { -1, -1 };
	ctx_ptr sctx;
	SERVICE_OPTIONS section;
	conn_record c;
};

TEST_F(tls_io, lines_and_strings_over_tls)
{
	std::string got_line;
	std::thread server([&] {
		ssl_ptr ssl(SSL_new(sctx.get()));
		SSL_set_fd(ssl.get(), fds[1]);
		if (SSL_accept(ssl.get()) != 1)
			return;
		const char data[] = "220 ready\r\nwor\rld\0tail\n";
		SSL_write(ssl.get(), data, sizeof data - 1);
		got_line = server_read_line(ssl.get());
		SSL_shutdown(ssl.get());
	});

	ctx_ptr cctx(SSL_CTX_new(TLS_client_method()));
	ssl_ptr ssl(SSL_new(cctx.get()));
	SSL_set_fd(ssl.get(), fds[0]);
	ASSERT_EQ(SSL_connect(ssl.get()), 1);

	attach(ssl.get());
	EXPECT_EQ(loop_run_sync(ssl_getline(&c)), "220 ready");
	EXPECT_EQ(loop_run_sync(ssl_getstring(&c)), "wor\rld");
	EXPECT_EQ(loop_run_sync(ssl_getline(&c)), "tail");
	loop_run_sync(ssl_printf(&c, "EHLO %s", "client"));
	char buf[16];
	EXPECT_EQ(loop_run_sync(s_ssl_read_eof(&c, buf, sizeof buf)), 0); // close_notify
	server.join();
	EXPECT_EQ(got_line, "EHLO client\r\n");
	std::string out = log_collect();
	EXPECT_NE(out.find("[ ]  <- 220 ready"), std::string::npos) << out;
	EXPECT_NE(out.find("[ ]  -> EHLO client"), std::string::npos) << out;
	EXPECT_NE(out.find("[ ] s_ssl_read_eof: close_notify"), std::string::npos) << out;
}

TEST_F(tls_io, short_tls_read_fails_the_connection)
{
	std::thread server([&] {
		ssl_ptr ssl(SSL_new(sctx.get()));
		SSL_set_fd(ssl.get(), fds[1]);
		if (SSL_accept(ssl.get()) != 1)
			return;
		SSL_write(ssl.get(), "abc", 3);
		shutdown(fds[1], SHUT_RDWR); // no close_notify
	});
	ctx_ptr cctx(SSL_CTX_new(TLS_client_method()));
	ssl_ptr ssl(SSL_new(cctx.get()));
	SSL_set_fd(ssl.get(), fds[0]);
	ASSERT_EQ(SSL_connect(ssl.get()), 1);
	attach(ssl.get());
	char buf[8];
	int status = -1;
	try {
		loop_run_sync(s_ssl_read(&c, buf, 5));
	} catch (const conn_abort_status &s) {
		status = s.status;
	}
	server.join();
	EXPECT_EQ(status, 1);
	std::string out = log_collect();
	EXPECT_NE(out.find("[!] s_ssl_read: Received 3 out of requested 5 byte(s)"),
	    std::string::npos)
	    << out;
}

// With records read ahead, a line may wait in the TLS object, not yet
// decrypted, while the socket has nothing more to read.
TEST_F(tls_io, lines_read_ahead_are_not_waited_for)
{
	std::promise<void> written, done;
	std::thread server([&] {
		ssl_ptr ssl(SSL_new(sctx.get()));
		SSL_set_fd(ssl.get(), fds[1]);
		if (SSL_accept(ssl.get()) != 1) {
			written.set_value();
			return;
		}
		SSL_write(ssl.get(), "first\r\n", 7); // two records
		SSL_write(ssl.get(), "second\r\n", 8);
		written.set_value();
		done.get_future().wait(); // nothing more until both lines are read
	});
	ctx_ptr cctx(SSL_CTX_new(TLS_client_method()));
	SSL_CTX_set_read_ahead(cctx.get(), 1);
	ssl_ptr ssl(SSL_new(cctx.get()));
	SSL_set_fd(ssl.get(), fds[0]);
	ASSERT_EQ(SSL_connect(ssl.get()), 1);
	written.get_future().wait();
	section.timeout_busy = 5; // a wait for the second line would end here
	attach(ssl.get());
	std::string first, second;
	try {
		first = loop_run_sync(ssl_getline(&c));
		second = loop_run_sync(ssl_getline(&c));
	} catch (const conn_abort_status &) {
	}
	done.set_value();
	server.join();
	EXPECT_EQ(first, "first");
	EXPECT_EQ(second, "second");
}

} // namespace
