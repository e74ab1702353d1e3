// Test PKI for the verification and OCSP tests: fixtures/mkocsp.sh makes a
// root, an intermediate and leaves in a temporary directory, and two
// `openssl ocsp` responders serve the ports named in the certificates'
// AIA URLs. Started once per test binary on first use and stopped at exit.
// Handshakes run in-process: a client section (main thread) against a
// server section (its own thread) over a socket pair, both with contexts
// set up by the code under test.
#pragma once

#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/pollset.h"
#include "core/process.h"
#include "core/tracked_alloc.h"
#include "tls/ocsp_stapling.h"
#include "tls/tls_conn.h"
#include "tls/tls_ctx.h"
#include "tls/tls_session.h"
#include "tls/tls_verify.h"

#include "../test_util.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

struct ocsp_pki {
	std::string dir;
	int leaf_port = 0, inter_port = 0;
	pid_t leaf_pid = -1, inter_pid = -1;
	bool ok = false;
};

inline ocsp_pki pki_state;

inline int pki_free_port()
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof a;
	int port = 0;
	if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0)
		port = ntohs(a.sin_port);
	close(fd);
	return port;
}

// Whether something listens on TCP PORT (IPv4 or IPv6, from /proc/net).
inline bool pki_port_listening(int port)
{
	char want[16];
	snprintf(want, sizeof want, ":%04X", port);
	bool found = false;
	for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
		FILE *f = fopen(table, "r");
		if (!f)
			continue;
		char line[512];
		while (!found && fgets(line, sizeof line, f)) {
			char local[64] = "", remote[64] = "", state[8] = "";
			if (sscanf(line, "%*s %63s %63s %7s", local, remote, state) == 3) {
				std::string l = local;
				found = l.size() > 5 && l.substr(l.size() - 5) == want &&
				        std::string(state) == "0A";
			}
		}
		fclose(f);
	}
	return found;
}

// Starts `openssl ocsp` for INDEX signed by CA on PORT; waits until it listens.
inline pid_t pki_responder_start(int port, const char *index, const char *ca)
{
	const std::string &d = pki_state.dir;
	std::string idx = d + "/" + index, crt = d + "/" + ca + ".crt", key = d + "/" + ca + ".key";
	std::string portText = std::to_string(port), log = d + "/ocsp-" + portText + ".log";
	pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		dup2(out, 1);
		dup2(out, 2);
		execlp("openssl", "openssl", "ocsp", "-index", idx.c_str(), "-port", portText.c_str(),
		    "-rsigner", crt.c_str(), "-rkey", key.c_str(), "-CA", crt.c_str(), "-nmin", "10",
		    (char *)nullptr);
		_exit(127);
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (!pki_port_listening(port)) {
		int status;
		if (waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return pid;
}

inline void pki_responder_stop(pid_t *pid)
{
	if (*pid > 0) {
		kill(*pid, SIGTERM);
		waitpid(*pid, nullptr, 0);
	}
	*pid = -1;
}

inline void pki_stop()
{
	pki_responder_stop(&pki_state.leaf_pid);
	pki_responder_stop(&pki_state.inter_pid);
	if (!pki_state.dir.empty()) {
		std::string cmd = "rm -rf '" + pki_state.dir + "'";
		(void)!system(cmd.c_str());
	}
}

// Restarts the intermediate's responder with INDEX (under the same port).
inline bool pki_inter_responder(const char *index)
{
	pki_responder_stop(&pki_state.inter_pid);
	pki_state.inter_pid = pki_responder_start(pki_state.inter_port, index, "root");
	return pki_state.inter_pid > 0;
}

inline const ocsp_pki &pki_get()
{
	static bool started = false;
	if (started)
		return pki_state;
	started = true;
	signal(SIGPIPE, SIG_IGN);
	pki_state.dir = temp_dir();
	pki_state.leaf_port = pki_free_port();
	do
		pki_state.inter_port = pki_free_port();
	while (pki_state.inter_port == pki_state.leaf_port);
	std::string cmd = std::string(QUARVEL_TEST_FIXTURES) + "/mkocsp.sh '" + pki_state.dir + "' " +
	                  std::to_string(pki_state.leaf_port) + " " +
	                  std::to_string(pki_state.inter_port) + " >/dev/null 2>&1";
	atexit(pki_stop);
	if (system(cmd.c_str()) != 0)
		return pki_state;
	pki_state.leaf_pid = pki_responder_start(pki_state.leaf_port, "inter-index.txt", "inter");
	pki_state.inter_pid = pki_responder_start(pki_state.inter_port, "root-index.txt", "root");
	pki_state.ok = pki_state.leaf_pid > 0 && pki_state.inter_pid > 0;
	return pki_state;
}

inline std::string pki_file(const char *name)
{
	return pki_state.dir + "/" + name;
}

// Builds SECTION's context as the daemon would for verification and
// stapling (STAPLE false leaves a server without stapling); 0 or 1.
inline int section_ctx(SERVICE_OPTIONS *s, bool staple = true)
{
	bool client = s->flags & SF_CLIENT;
	s->ctx = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
	if (!s->ctx)
		return 1;
	SSL_CTX_set_ex_data(s->ctx, tls_index_opt, s);
	if (!s->cert.empty() &&
	    (!SSL_CTX_use_certificate_chain_file(s->ctx, s->cert.c_str()) ||
	        !SSL_CTX_use_PrivateKey_file(s->ctx, s->key.c_str(), SSL_FILETYPE_PEM)))
		return 1;
	if (trust_setup(s))
		return 1;
	return staple ? stapling_setup(s) : 0;
}

inline void section_ctx_free(SERVICE_OPTIONS *s)
{
	stapling_teardown(s);
	SSL_CTX_free(s->ctx);
	s->ctx = nullptr;
}

// A client section verifying with FLAGS against the root CA.
inline SERVICE_OPTIONS client_section(uint32_t flags, const char *ca = "root.crt")
{
	SERVICE_OPTIONS s;
	s.servname = "client";
	s.flags = (s.flags & ~(SF_REQUEST_CERT | SF_REQUIRE_CERT)) | SF_CLIENT | flags;
	if (flags & (SF_VERIFY_CHAIN | SF_VERIFY_PEER))
		s.flags |= SF_REQUEST_CERT | SF_REQUIRE_CERT;
	s.ca_file = pki_file(ca);
	return s;
}

// A server section presenting NAME's certificate (NAME.crt may be a chain).
inline SERVICE_OPTIONS server_section(const char *name)
{
	SERVICE_OPTIONS s;
	s.servname = "server";
	s.cert = pki_file(name) + (std::string(name) == "self" ? ".crt" : "-chain.crt");
	s.key = pki_file(name) + ".key";
	s.ca_file = pki_file("root.crt");
	return s;
}

struct handshake_result {
	bool client_ok = false, server_ok = false;
	bool stapled = false;       // the client received a stapled response
	bool authenticated = false; // the server's session kept its authenticated mark
	long verify_result = 0;     // the client's verification result
};

// One side of a handshake: a TLS object with the state a connection's has.
struct handshake_side {
	ssl_holder holder;
	SSL *ssl = nullptr;
	handshake_side(SERVICE_OPTIONS *s, int fd)
	{
		ssl = SSL_new(s->ctx);
		holder.reset(ssl);
		tls_conn_attach(ssl, s);
		SSL_set_fd(ssl, fd);
	}
};

// A handshake of CLIENT's section (with SERVER_CERT from the client's side
// when set) against SERVER over a socket pair.
inline handshake_result handshake(SERVICE_OPTIONS *client, SERVICE_OPTIONS *server)
{
	handshake_result r;
	int fds[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds))
		return r;
	std::thread peer([&] {
		context_create("server");
		{
			handshake_side side(server, fds[1]);
			r.server_ok = SSL_accept(side.ssl) == 1;
			if (r.server_ok) {
				SSL_SESSION *sess = SSL_get_session(side.ssl);
				r.authenticated = sess && tls_session_authenticated(sess);
				char ch;
				SSL_read(side.ssl, &ch, 1); // until the client closes
			}
			shutdown(fds[1], SHUT_RDWR);
			ERR_clear_error();
		}
		context_destroy();
	});
	{
		handshake_side side(client, fds[0]);
		SSL_set_tlsext_status_type(side.ssl, TLSEXT_STATUSTYPE_ocsp);
		r.client_ok = SSL_connect(side.ssl) == 1;
		const unsigned char *resp = nullptr;
		r.stapled = SSL_get_tlsext_status_ocsp_resp(side.ssl, &resp) > 0;
		r.verify_result = SSL_get_verify_result(side.ssl);
		if (r.client_ok)
			SSL_shutdown(side.ssl);
		shutdown(fds[0], SHUT_RDWR);
		ERR_clear_error();
	}
	peer.join();
	close(fds[0]);
	close(fds[1]);
	return r;
}

// Common set-up of the TLS tests: library, indexes, pipes, quiet log.
inline void tls_test_init()
{
	static bool done = false;
	if (!done) {
		done = true;
		tracked_init();
		context_create("ui");
		tls_library_setup();
		process_pipes_create();
	}
	log_reset_for_tests();
}

inline bool has(const std::string &log, const std::string &text)
{
	return log.find(text) != std::string::npos;
}

// A client section (verifying the chain against the root CA, changed by SET)
// against a server section presenting SERVER's certificate without stapling.
struct client_case {
	const char *name;
	const char *server;
	void (*set)(SERVICE_OPTIONS *);
	bool accepted;
	std::vector<const char *> want; // log texts
};

inline void client_cases_run(const client_case *cases, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		const client_case &cc = cases[i];
		SERVICE_OPTIONS client = client_section(SF_VERIFY_CHAIN);
		cc.set(&client);
		SERVICE_OPTIONS server = server_section(cc.server);
		ASSERT_EQ(section_ctx(&client), 0) << cc.name << log_collect();
		ASSERT_EQ(section_ctx(&server, false), 0) << cc.name << log_collect();
		log_collect();
		handshake_result r = handshake(&client, &server);
		std::string log = log_collect();
		EXPECT_EQ(r.client_ok, cc.accepted) << cc.name << "\n" << log;
		for (const char *text : cc.want)
			EXPECT_TRUE(has(log, text)) << cc.name << ": no '" << text << "' in\n" << log;
		section_ctx_free(&client);
		section_ctx_free(&server);
	}
}
