/*
 * Tests certificate verification on both sides of a connection, using a test PKI. A table of
 * client cases changes one client section per case. Each case states whether the server
 * certificate is accepted and which log lines must appear. The other tests build contexts directly
 * with section_ctx and read the collected log. They check the trust-setup messages, how name lists
 * are printed, and how a server with redirect targets treats an untrusted client certificate. Each
 * context is freed with section_ctx_free before its section is rebuilt or leaves scope.
 */
#include "tls/tls_verify.h"

#include "ocsp_fixture.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <vector>

namespace {

// A client section that verifies the server's chain. The cases and TrustSetupMessages start from
// it and then add or remove options.
SERVICE_OPTIONS chain_client()
{
	return client_section(SF_VERIFY_CHAIN);
}

// Each entry gives a label, the server certificate to present, a change to the client section,
// whether verification should pass, and log lines that must appear. On a mismatch, the failure
// message lists every configured value of the check that failed. The revoked leaf is rejected
// whether the CRL comes as a file or a directory, and "good" passes with that same directory.
const client_case verify_cases[] = {
    {"host matched", "good", [](SERVICE_OPTIONS *s) { s->check_host.texts = {"localhost"}; }, true,
        {"CERT: Pre-verification succeeded", "CERT: Host name \"localhost\" matched with \"localhost\"",
            "Certificate accepted at depth=0: CN=good", "Certificate accepted at depth=1: CN=inter"}},
    {"host mismatch", "good",
        [](SERVICE_OPTIONS *s) { s->check_host.texts = {"other.example", "*.example.test"}; }, false,
        {"[:] CERT: Subject checks failed: no match for checkHost \"other.example\", checkHost "
         "\"*.example.test\"",
            "Rejected by CERT at depth=0: CN=good"}},
    {"e-mail matched", "good",
        [](SERVICE_OPTIONS *s) {
	        // The host does not match but the e-mail address does, and the case expects
	        // acceptance, so one matching subject check is enough.
	        s->check_host.texts = {"other.example"};
	        s->check_email.texts = {"good@example.test"};
        },
        true, {"CERT: Email address \"good@example.test\" matched"}},
    {"e-mail mismatch", "good", [](SERVICE_OPTIONS *s) { s->check_email.texts = {"bad@example.test"}; },
        false, {"CERT: Subject checks failed: no match for checkEmail \"bad@example.test\""}},
    {"address matched", "good", [](SERVICE_OPTIONS *s) { s->check_ip.texts = {"127.0.0.1"}; }, true,
        {"CERT: IP address \"127.0.0.1\" matched"}},
    {"address mismatch", "good", [](SERVICE_OPTIONS *s) { s->check_ip.texts = {"127.0.0.2", "::1"}; },
        false, {"CERT: Subject checks failed: no match for checkIP \"127.0.0.2\", checkIP \"::1\""}},
    {"no subject checks", "good", [](SERVICE_OPTIONS *) {}, true,
        {"CERT: No subject checks configured"}},
    {"revoked by CRL file", "revoked", [](SERVICE_OPTIONS *s) { s->crl_file = pki_file("inter.crl"); },
        false,
        {"CERT: Pre-verification error: certificate revoked", "Rejected by CERT at depth=0: CN=revoked"}},
    {"revoked by CRL directory", "revoked", [](SERVICE_OPTIONS *s) { s->crl_dir = pki_file("crl"); },
        false, {"CERT: Pre-verification error: certificate revoked"}},
    {"good with CRL directory", "good", [](SERVICE_OPTIONS *s) { s->crl_dir = pki_file("crl"); }, true,
        {"Certificate accepted at depth=0: CN=good"}},
    {"untrusted chain", "good", [](SERVICE_OPTIONS *s) { s->ca_file = pki_file("self.crt"); }, false,
        {"CERT: Pre-verification error: unable to get local issuer certificate",
            "Rejected by CERT at depth=1: CN=inter"}},
    {"peer installed", "self",
        [](SERVICE_OPTIONS *s) {
	        // Only the peer is verified: the self-signed certificate is accepted because it is
	        // itself in ca_file. OCSP reports that chain verification is off.
	        s->flags &= ~SF_VERIFY_CHAIN;
	        s->flags |= SF_VERIFY_PEER;
	        s->ca_file = pki_file("self.crt");
        },
        true, {"CERT: Locally installed certificate matched", "OCSP: Certificate chain verification disabled"}},
    // The leaf's issuer is trusted, but verifying the peer wants the leaf
    // itself in the store.
    {"peer not installed", "good",
        [](SERVICE_OPTIONS *s) {
	        s->flags &= ~SF_VERIFY_CHAIN;
	        s->flags |= SF_VERIFY_PEER;
	        s->ca_file = pki_file("inter.crt");
        },
        false,
        {"CERT: Pre-verification error ignored: unable to get issuer certificate",
            "CERT: Certificate not found in local repository", "Rejected by CERT at depth=0: CN=good"}},
    {"peer installed beside its chain", "good",
        [](SERVICE_OPTIONS *s) {
	        // With good-chain.crt as ca_file, the leaf itself is found in the store, so peer
	        // verification accepts it.
	        s->flags &= ~SF_VERIFY_CHAIN;
	        s->flags |= SF_VERIFY_PEER;
	        s->ca_file = pki_file("good-chain.crt");
        },
        true, {"CERT: Locally installed certificate matched"}},
    {"verification off", "self", [](SERVICE_OPTIONS *s) { s->flags &= ~(SF_VERIFY_CHAIN | SF_REQUIRE_CERT | SF_REQUEST_CERT); },
        true, {"CERT: Certificate verification disabled"}},
};

// SetUp stops the test unless the shared PKI and responders are ready. TearDown resets logging so
// that the next test's log_collect sees only its own messages.
struct verify_fixture : ::testing::Test {
	void SetUp() override
	{
		tls_test_init();
		ASSERT_TRUE(pki_get().ok) << "test PKI or responders failed in " << pki_state.dir;
	}
	void TearDown() override { log_reset_for_tests(); }
};

TEST_F(verify_fixture, ClientChecksOfTheServerCertificate)
{
	// std::size passes the table's length, so a new case runs without other changes.
	client_cases_run(verify_cases, std::size(verify_cases));
}

TEST_F(verify_fixture, TrustSetupMessages)
{
	// With a host check and the default CA file, setup names the trusted root and enables
	// stapling. No MITM warning is logged because the server is authenticated.
	SERVICE_OPTIONS client = chain_client();
	client.check_host.texts = {"localhost"};
	ASSERT_EQ(section_ctx(&client), 0);
	std::string log = log_collect();
	EXPECT_TRUE(has(log, "Configured trusted server CA: CN=quarvel test root")) << log;
	EXPECT_TRUE(has(log, "OCSP: Client OCSP stapling enabled")) << log;
	EXPECT_FALSE(has(log, "MITM")) << log;
	section_ctx_free(&client);

	// A server sends its CA names as the acceptable client CA list.
	SERVICE_OPTIONS server = server_section("good");
	ASSERT_EQ(section_ctx(&server), 0);
	log = log_collect();
	EXPECT_TRUE(has(log, "Configured trusted client CA: CN=quarvel test root")) << log;
	EXPECT_TRUE(has(log, "OCSP: Server OCSP stapling enabled")) << log;
	// Exactly one name is offered as an acceptable client CA, matching the one trusted root logged
	// above.
	EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(server.ctx)), 1);
	EXPECT_FALSE(has(log, "from any issuer")) << log;
	section_ctx_free(&server);

	// Requiring a client certificate without checking it is warned about.
	SERVICE_OPTIONS any_cert = server_section("good");
	any_cert.flags |= SF_REQUEST_CERT | SF_REQUIRE_CERT;
	ASSERT_EQ(section_ctx(&any_cert), 0);
	log = log_collect();
	EXPECT_TRUE(has(log, "[:] Service [server] accepts client certificates from any issuer")) << log;
	EXPECT_TRUE(has(log, "[:] Use \"verifyChain\" or \"verifyPeer\" to check client certificates"))
	    << log;
	section_ctx_free(&any_cert);
	SERVICE_OPTIONS checked = server_section("good");
	// Adding chain verification to the same demand removes the any-issuer warning.
	checked.flags |= SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN;
	ASSERT_EQ(section_ctx(&checked), 0);
	EXPECT_FALSE(has(log_collect(), "from any issuer"));
	section_ctx_free(&checked);

	// No trusted certificate: fatal only when verifying.
	SERVICE_OPTIONS empty = chain_client();
	// good.key holds no certificate, so a verifying client has nothing to trust. The build fails
	// with a "[!]" message.
	empty.ca_file = pki_file("good.key");
	EXPECT_EQ(section_ctx(&empty), 1);
	EXPECT_TRUE(has(log_collect(), "[!] Service [client]: No trusted certificates found"));
	section_ctx_free(&empty);
	// Without verification flags or a CA file, the same message is only "[ ]" and the build
	// succeeds. A MITM warning follows.
	SERVICE_OPTIONS plain = client_section(0);
	plain.ca_file.clear();
	EXPECT_EQ(section_ctx(&plain), 0);
	log = log_collect();
	EXPECT_TRUE(has(log, "[ ] Service [client]: No trusted certificates found")) << log;
	EXPECT_TRUE(has(log, "[:] Service [client] needs authentication to prevent MITM attacks")) << log;
	section_ctx_free(&plain);

	// Chain verification without host, e-mail or IP checks builds, but warns and names the options
	// that would restrict trust.
	SERVICE_OPTIONS unchecked = chain_client();
	EXPECT_EQ(section_ctx(&unchecked), 0);
	log = log_collect();
	EXPECT_TRUE(has(log, "Service [client] uses \"verifyChain\" without subject checks")) << log;
	EXPECT_TRUE(has(log, "Use \"checkHost\" or \"checkIP\" to restrict trusted certificates")) << log;
	section_ctx_free(&unchecked);

	// A CRL file that holds no CRL fails the context.
	SERVICE_OPTIONS bad_crl = chain_client();
	// root.crt holds a certificate rather than a CRL, so the PEM reader finds no CRL start line.
	// The log gives both the library's reason and the failing function.
	bad_crl.crl_file = pki_file("root.crt");
	EXPECT_EQ(section_ctx(&bad_crl), 1);
	log = log_collect();
	EXPECT_TRUE(has(log, "[!] Service [client]: Cannot load CRL file " + pki_file("root.crt") +
	                         ": PEM routines::no start line"))
	    << log;
	EXPECT_TRUE(has(log, "PEM_read_bio_X509_CRL")) << log;
	section_ctx_free(&bad_crl);

	SERVICE_OPTIONS psk = server_section("good");
	// A single pre-shared key entry makes stapling reported as incompatible, while the context
	// still builds.
	psk.psk_keys.resize(1);
	EXPECT_EQ(section_ctx(&psk), 0);
	EXPECT_TRUE(has(log_collect(), "OCSP: Server OCSP stapling is incompatible with PSK"));
	section_ctx_free(&psk);
}

TEST_F(verify_fixture, NamesLog)
{
	// A null list, an empty list and a one-name list are logged differently. The name is printed
	// last entry first, with the comma escaped and the UTF-8 bytes as hex escapes.
	x509_names_log("Label", nullptr);
	STACK_OF(X509_NAME) *names = sk_X509_NAME_new_null();
	x509_names_log("Label", names);
	X509_NAME *n = X509_NAME_new();
	X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8, (const unsigned char *)"Caf\xc3\xa9, Ltd", -1, -1, 0);
	X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, (const unsigned char *)"one", -1, -1, 0);
	sk_X509_NAME_push(names, n);
	x509_names_log("Label", names);
	sk_X509_NAME_pop_free(names, X509_NAME_free);
	std::string log = log_collect();
	EXPECT_TRUE(has(log, "[ ] Label list not found")) << log;
	EXPECT_TRUE(has(log, "[ ] Label list is empty")) << log;
	EXPECT_TRUE(has(log, "[ ] Label: CN=one,O=Caf\\C3\\A9\\, Ltd")) << log;
}

// A server with redirect targets completes the handshake with a client whose
// certificate is not trusted, and marks the session as not authenticated.
TEST_F(verify_fixture, RedirectSectionAcceptsUnauthenticatedClient)
{
	// The server demands and chain-verifies client certificates. With a redirect target, though, a
	// rejected certificate must not end the handshake.
	SERVICE_OPTIONS server = server_section("good");
	server.flags |= SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN;
	server.redirect_addr.names.texts = {"127.0.0.1:1"};
	SERVICE_OPTIONS client = client_section(0);
	// self.crt is not issued by the trusted root, so the server rejects it at depth 0.
	client.cert = pki_file("self.crt");
	client.key = pki_file("self.key");
	ASSERT_EQ(section_ctx(&server, false), 0) << log_collect();
	ASSERT_EQ(section_ctx(&client), 0) << log_collect();
	// Redirect targets leave SSL_VERIFY_FAIL_IF_NO_PEER_CERT out of the verify mode, so the
	// handshake can continue for an unauthenticated client.
	EXPECT_EQ(SSL_CTX_get_verify_mode(server.ctx), SSL_VERIFY_PEER);
	// Discards the build messages so that the log read after the handshake holds only the
	// handshake's own lines.
	log_collect();
	handshake_result r = handshake(&client, &server);
	std::string log = log_collect();
	EXPECT_TRUE(r.client_ok) << log;
	EXPECT_TRUE(r.server_ok) << log;
	EXPECT_FALSE(r.authenticated) << log;
	EXPECT_TRUE(has(log, "Rejected by CERT at depth=0: CN=localhost")) << log;

	// Without redirect targets the same client is refused.
	section_ctx_free(&server);
	// Without targets the flag returns, and the same untrusted certificate fails on the server
	// side.
	server.redirect_addr.names.texts.clear();
	ASSERT_EQ(section_ctx(&server, false), 0);
	EXPECT_EQ(SSL_CTX_get_verify_mode(server.ctx), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
	r = handshake(&client, &server);
	EXPECT_FALSE(r.server_ok) << log_collect();

	// A trusted client certificate keeps the session authenticated.
	section_ctx_free(&server);
	section_ctx_free(&client);
	// Both contexts are rebuilt so that the client presents the trusted chain and the server again
	// has a redirect target.
	server.redirect_addr.names.texts = {"127.0.0.1:1"};
	client.cert = pki_file("good-chain.crt");
	client.key = pki_file("good.key");
	ASSERT_EQ(section_ctx(&server, false), 0);
	ASSERT_EQ(section_ctx(&client), 0);
	r = handshake(&client, &server);
	log = log_collect();
	EXPECT_TRUE(r.server_ok) << log;
	EXPECT_TRUE(r.authenticated) << log;
	section_ctx_free(&server);
	section_ctx_free(&client);
}

} // namespace
