/*
 * Tests of the OCSP checks and of stapling, run against the fixture's PKI, whose two loopback
 * responders are started once and shared by every test in the binary. ocsp_fixture makes each test
 * initialise the TLS library and wait for that PKI. The handshake tests build client and server
 * sections, run in-process handshakes and read the collected log. validate_fixture skips the
 * network: it builds responses locally, signed by the intermediate, puts them into an ocsp_check
 * and calls ocsp_validate. The steps go in this order: ocsp_check_init, then ocsp_request_build,
 * then a response, then validation.
 */
#include "tls/ocsp.h"

#include "ocsp_fixture.h"

#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <vector>

namespace {

// URL of the responder that pki_get starts on leaf_port with the intermediate's index and key, so
// it answers for the leaf certificates. Setting it as ocsp_url makes a check use the
// configured-responder path instead of the certificate's AIA.
std::string leaf_url()
{
	return "http://127.0.0.1:" + std::to_string(pki_state.leaf_port) + "/";
}

// Each row's lambda changes a section that client_section(SF_VERIFY_CHAIN) built, and the server
// row name picks NAME-chain.crt. Stapling is off on the server, so every OCSP case starts with "No
// OCSP stapling response received". Wanted texts are substrings of the log, and any bracketed
// prefix is part of the match. For example, "AIA good" and "nothing configured" look for the same
// message with different prefixes.
const client_case decision_cases[] = {
    {"AIA good", "good", [](SERVICE_OPTIONS *s) { s->flags |= SF_OCSP_AIA; }, true,
        {"OCSP: Waiting for OCSP stapling response", "[!] OCSP: No OCSP stapling response received",
            "OCSP: Ignoring the root certificate", "OCSP: Connecting the AIA responder \"http://127.0.0.1:",
            "OCSP: Status: good", "OCSP: This update: ", "OCSP: Next update: ",
            "OCSP: Certificate accepted", "OCSP: Accepted (good)",
            "Certificate accepted at depth=1: CN=inter"}},
    {"AIA revoked", "revoked", [](SERVICE_OPTIONS *s) { s->flags |= SF_OCSP_AIA; }, false,
        {"OCSP: Status: revoked", "OCSP: Certificate revoked: 1: keyCompromise", "OCSP: Revoked at: ",
            "OCSP: Rejected (revoked)", "Rejected by OCSP at depth=0: CN=revoked"}},
    {"AIA unknown, required", "unknown", [](SERVICE_OPTIONS *s) { s->flags |= SF_OCSP_AIA; }, false,
        {"OCSP: Status: unknown", "OCSP: Unknown verification status",
            "OCSP: Rejected (OCSPrequire = yes)", "Rejected by OCSP at depth=0: CN=unknown"}},
    {"AIA unknown, not required", "unknown",
        [](SERVICE_OPTIONS *s) {
	        // The "required" row above is rejected without setting SF_OCSP_REQUIRE, so a fresh
	        // section has that flag on. Clearing it here turns the same unknown status into an
	        // acceptance.
	        s->flags |= SF_OCSP_AIA;
	        s->flags &= ~SF_OCSP_REQUIRE;
        },
        true, {"[.] OCSP: No OCSP stapling response received", "OCSP: Accepted (OCSPrequire = no)"}},
    {"configured responder with nonce", "good",
        [](SERVICE_OPTIONS *s) {
	        // The good leaf's status comes from the leaf responder. With SF_OCSP_NONCE the request
	        // carries a nonce, and the response must echo it.
	        s->ocsp_url = leaf_url();
	        s->flags |= SF_OCSP_NONCE;
        },
        true, {"OCSP: Connecting the configured responder \"http://127.0.0.1:", "OCSP: Accepted (good)"}},
    {"configured responder, revoked", "revoked", [](SERVICE_OPTIONS *s) { s->ocsp_url = leaf_url(); },
        false, {"OCSP: Rejected (revoked)"}},
    {"configured responder not listening", "good",
        [](SERVICE_OPTIONS *s) { s->ocsp_url = "http://127.0.0.1:1/"; }, false,
        {"OCSP: connect: Connection refused (111)", "OCSP: Rejected (OCSPrequire = yes)"}},
    {"AIA https refused", "https", [](SERVICE_OPTIONS *s) { s->flags |= SF_OCSP_AIA; }, false,
        {"OCSP: TLS not supported for OCSP - an additional quarvel service needs to be defined",
            "OCSP: Rejected (OCSPrequire = yes)"}},
    {"configured https, not required", "good",
        [](SERVICE_OPTIONS *s) {
	        // Port 1 is never reached: the https scheme is refused before any connection is made.
	        // Because SF_OCSP_REQUIRE is cleared, that refusal still ends in acceptance.
	        s->ocsp_url = "https://127.0.0.1:1/";
	        s->flags &= ~SF_OCSP_REQUIRE;
        },
        true,
        {"OCSP: TLS not supported for OCSP - an additional quarvel service needs to be defined",
            "OCSP: Accepted (OCSPrequire = no)"}},
    {"unparsable URL", "good", [](SERVICE_OPTIONS *s) { s->ocsp_url = "ftp://127.0.0.1/"; }, false,
        {"OCSP: Failed to parse the OCSP URL"}},
    {"no AIA in the certificate", "noaia", [](SERVICE_OPTIONS *s) { s->flags |= SF_OCSP_AIA; }, true,
        {"OCSP: No AIA responder URL", "Certificate accepted at depth=0: CN=noaia"}},
    // Without OCSP settings a missing stapled response is no error.
    {"nothing configured", "revoked", [](SERVICE_OPTIONS *) {}, true,
        {"[ ] OCSP: No OCSP stapling response received"}},
};

// pki_get only does its work on the first call and returns the same shared state after that. A
// failed start stops every test here, and the message names the directory that holds the
// responders' ocsp-PORT.log files.
struct ocsp_fixture : ::testing::Test {
	void SetUp() override
	{
		tls_test_init();
		ASSERT_TRUE(pki_get().ok) << "test PKI or responders failed in " << pki_state.dir;
	}
	// Resets the log after each test so its messages don't reach the next test's log_collect.
	void TearDown() override { log_reset_for_tests(); }
};

TEST_F(ocsp_fixture, ClientDecisions)
{
	client_cases_run(decision_cases, std::size(decision_cases));
}

// The intermediate's responder, signed by root, is restarted on the same port with an index that
// marks the intermediate revoked. The good leaf itself still checks out, so the rejection has to
// come from depth 1.
TEST_F(ocsp_fixture, RevokedIntermediateThroughAia)
{
	ASSERT_TRUE(pki_inter_responder("root-index-revoked.txt"));
	SERVICE_OPTIONS client = client_section(SF_VERIFY_CHAIN | SF_OCSP_AIA);
	SERVICE_OPTIONS server = server_section("good");
	ASSERT_EQ(section_ctx(&client), 0);
	ASSERT_EQ(section_ctx(&server, false), 0);
	log_collect();
	handshake_result r = handshake(&client, &server);
	std::string log = log_collect();
	EXPECT_FALSE(r.client_ok) << log;
	// The OCSP rejection also shows in the client's verification result, not only in the log.
	EXPECT_EQ(r.verify_result, X509_V_ERR_CERT_REVOKED) << log;
	EXPECT_TRUE(has(log, "OCSP: Certificate revoked: 2: cACompromise")) << log;
	EXPECT_TRUE(has(log, "Rejected by OCSP at depth=1: CN=inter")) << log;
	section_ctx_free(&client);
	section_ctx_free(&server);
	// Puts back the usual index so later tests see an unrevoked intermediate.
	ASSERT_TRUE(pki_inter_responder("root-index.txt"));
}

TEST_F(ocsp_fixture, StaplingBothWays)
{
	SERVICE_OPTIONS client = client_section(SF_VERIFY_CHAIN);
	client.check_host.texts = {"localhost"};
	SERVICE_OPTIONS server = server_section("good");
	ASSERT_EQ(section_ctx(&client), 0);
	ASSERT_EQ(section_ctx(&server), 0);
	log_collect();
	// Before anything was fetched the handshake goes on without a staple.
	handshake_result r = handshake(&client, &server);
	std::string log = log_collect();
	EXPECT_TRUE(r.client_ok) << log;
	EXPECT_FALSE(r.stapled) << log;
	EXPECT_TRUE(has(log, "OCSP: No OCSP stapling response to send")) << log;
	EXPECT_FALSE(has(log, "OCSP: Connecting the AIA responder")) << log;

	// Fetches and caches the server's response. The value returned is expected to be a time after
	// now.
	EXPECT_GT(stapling_fetch(&server, -1), (int64_t)time(nullptr));
	log = log_collect();
	EXPECT_TRUE(has(log, "OCSP: Response cached")) << log;
	EXPECT_FALSE(server.run->ocsp_response.empty());
	// Both rounds are served from the same cached response, and neither side contacts a responder.
	for (int round = 0; round < 2; round++) {
		r = handshake(&client, &server);
		log = log_collect();
		EXPECT_TRUE(r.client_ok) << log;
		EXPECT_TRUE(r.stapled) << log;
		for (const char *text : {"OCSP stapling: Server callback called",
		         "OCSP: Use the cached OCSP response", "OCSP stapling: OCSP response sent back",
		         "OCSP stapling: Client callback called", "OCSP: OCSP stapling response received",
		         "OCSP: Accepted (good)"})
			EXPECT_TRUE(has(log, text)) << "no '" << text << "' in\n" << log;
		EXPECT_FALSE(has(log, "OCSP: Connecting the AIA responder")) << log;
	}
	// A response past its time is not stapled.
	server.run->ocsp_response_until = (int64_t)time(nullptr) - 1;
	r = handshake(&client, &server);
	log = log_collect();
	EXPECT_FALSE(r.stapled) << log;
	section_ctx_free(&server);

	// A stapled "revoked" ends the handshake.
	SERVICE_OPTIONS revoked = server_section("revoked");
	ASSERT_EQ(section_ctx(&revoked), 0);
	// A revoked status is still fetched and cached, so it is the client that rejects the staple.
	EXPECT_GT(stapling_fetch(&revoked, -1), 0);
	r = handshake(&client, &revoked);
	log = log_collect();
	EXPECT_FALSE(r.client_ok) << log;
	EXPECT_TRUE(has(log, "OCSP: Rejected (revoked)")) << log;
	EXPECT_TRUE(has(log, "Rejected by OCSP at depth=0: CN=revoked")) << log;
	section_ctx_free(&revoked);

	// Nothing to staple for a certificate without responders.
	SERVICE_OPTIONS noaia = server_section("noaia");
	ASSERT_EQ(section_ctx(&noaia), 0);
	r = handshake(&client, &noaia);
	log = log_collect();
	EXPECT_TRUE(r.client_ok) << log;
	EXPECT_FALSE(r.stapled) << log;
	EXPECT_TRUE(has(log, "OCSP: No AIA responder URL in the certificate: nothing to staple")) << log;
	EXPECT_TRUE(has(log, "OCSP: No OCSP stapling response received")) << log;
	section_ctx_free(&noaia);

	// Responses that cannot be verified are not fetched or stapled, and
	// that is said once, when the context is built.
	SERVICE_OPTIONS untrusted = server_section("good");
	// With no CA file the server cannot verify responses. section_ctx still returns 0 because
	// stapling is switched off rather than failing, and a null ocsp_fetch is how that shows.
	untrusted.ca_file.clear();
	ASSERT_EQ(section_ctx(&untrusted), 0);
	log = log_collect();
	EXPECT_TRUE(has(log, "[:] Service [server]: OCSP stapling needs CAfile or CApath to verify "
	                     "responses: stapling disabled")) << log;
	EXPECT_EQ(untrusted.run->ocsp_fetch, nullptr);
	r = handshake(&client, &untrusted);
	log = log_collect();
	EXPECT_FALSE(r.stapled) << log;
	EXPECT_FALSE(has(log, "OCSP_basic_verify")) << log;
	section_ctx_free(&untrusted);
	// The client section is freed last because every server above was tested against it.
	section_ctx_free(&client);
}

// A server section checks client certificates with its configured responder
// inside the verification callback (no stapling on that side).
TEST_F(ocsp_fixture, ServerChecksClientCertificates)
{
	SERVICE_OPTIONS server = server_section("good");
	server.flags |= SF_REQUEST_CERT | SF_REQUIRE_CERT | SF_VERIFY_CHAIN;
	server.ocsp_url = leaf_url();
	// Stapling is left off: this server only checks client certificates through ocsp_url.
	ASSERT_EQ(section_ctx(&server, false), 0);
	for (const char *name : {"revoked", "good"}) {
		// Flags 0 leave the client without any verification of its own, and client_section clears
		// the request and require bits. The client only presents the NAME chain.
		SERVICE_OPTIONS client = client_section(0);
		client.cert = pki_file(name) + std::string("-chain.crt");
		client.key = pki_file(name) + std::string(".key");
		ASSERT_EQ(section_ctx(&client), 0);
		log_collect();
		handshake_result r = handshake(&client, &server);
		std::string log = log_collect();
		bool good = std::string(name) == "good";
		EXPECT_EQ(r.server_ok, good) << name << "\n" << log;
		EXPECT_TRUE(has(log, "OCSP: Connecting the configured responder")) << log;
		EXPECT_TRUE(has(log, good ? "Certificate accepted at depth=0: CN=good"
		                          : "Rejected by OCSP at depth=0: CN=revoked"))
		    << log;
		// Only the side that asked for a status waits for a staple, so the server logs no missing
		// staple.
		EXPECT_FALSE(has(log, "OCSP: No OCSP stapling response received")) << log;
		section_ctx_free(&client);
	}
	section_ctx_free(&server);
}

// TLS 1.2 reaches the status callback after the certificate too: the
// deferred leaf check and stapling work the same way.
TEST_F(ocsp_fixture, Tls12DeferredCheckAndStapling)
{
	SERVICE_OPTIONS client = client_section(SF_VERIFY_CHAIN | SF_OCSP_AIA);
	SERVICE_OPTIONS revoked = server_section("revoked");
	ASSERT_EQ(section_ctx(&client), 0);
	ASSERT_EQ(section_ctx(&revoked, false), 0);
	// Capping the server at TLS 1.2 forces that version for the handshake.
	SSL_CTX_set_max_proto_version(revoked.ctx, TLS1_2_VERSION);
	log_collect();
	handshake_result r = handshake(&client, &revoked);
	std::string log = log_collect();
	EXPECT_FALSE(r.client_ok) << log;
	EXPECT_TRUE(has(log, "OCSP: Waiting for OCSP stapling response")) << log;
	EXPECT_TRUE(has(log, "Rejected by OCSP at depth=0: CN=revoked")) << log;
	section_ctx_free(&revoked);

	SERVICE_OPTIONS good = server_section("good");
	ASSERT_EQ(section_ctx(&good), 0);
	SSL_CTX_set_max_proto_version(good.ctx, TLS1_2_VERSION);
	ASSERT_GT(stapling_fetch(&good, -1), 0);
	r = handshake(&client, &good);
	log = log_collect();
	EXPECT_TRUE(r.client_ok && r.stapled) << log;
	EXPECT_TRUE(has(log, "OCSP: OCSP stapling response received")) << log;
	section_ctx_free(&good);
	section_ctx_free(&client);
}

// Responses made here, signed by the intermediate, checked against the
// good leaf's chain.
struct validate_fixture : ocsp_fixture {
	// The store holds only the root, and the chain is the good leaf followed by the intermediate.
	// ocsp_check_init appends the root, as the count of 3 below shows.
	SERVICE_OPTIONS section = client_section(SF_VERIFY_CHAIN);
	X509_STORE *store = nullptr;
	STACK_OF(X509) *chain = nullptr;
	X509 *inter = nullptr;
	EVP_PKEY *inter_key = nullptr;

	// Returns null when the file is missing or not PEM.
	static X509 *read_cert(const char *name)
	{
		FILE *f = fopen(pki_file(name).c_str(), "r");
		X509 *x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
		if (f)
			fclose(f);
		return x;
	}
	void SetUp() override
	{
		ocsp_fixture::SetUp();
		// One-second timeouts keep the stalled-responder test short.
		section.timeout_busy = 1;
		section.timeout_ocsp = 1;
		store = X509_STORE_new();
		X509 *root = read_cert("root.crt");
		// X509_STORE_add_cert takes its own reference, so the local copy can be freed.
		X509_STORE_add_cert(store, root);
		X509_free(root);
		inter = read_cert("inter.crt");
		chain = sk_X509_new_null();
		sk_X509_push(chain, read_cert("good.crt"));
		// The chain gets its own copy because sk_X509_pop_free frees every member, while inter is
		// freed on its own in TearDown.
		sk_X509_push(chain, X509_dup(inter));
		FILE *f = fopen(pki_file("inter.key").c_str(), "r");
		inter_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
		fclose(f);
	}
	void TearDown() override
	{
		sk_X509_pop_free(chain, X509_free);
		X509_STORE_free(store);
		X509_free(inter);
		EVP_PKEY_free(inter_key);
		ocsp_fixture::TearDown();
	}
	// A response for the check's certificate with the given times (seconds
	// from now; NEXT 0 = none), signed by SIGNER.
	OCSP_RESPONSE *response(ocsp_check *check, long this_off, long next_off, bool nonce,
	    X509 *signer, EVP_PKEY *key)
	{
		// Times are now plus the offset. For example, this_off -60 and next_off 600 give a
		// thisUpdate one minute ago and a nextUpdate ten minutes ahead. A next_off of 0 leaves
		// nextUpdate out.
		OCSP_BASICRESP *bs = OCSP_BASICRESP_new();
		ASN1_TIME *t = X509_gmtime_adj(nullptr, this_off);
		ASN1_TIME *n = next_off ? X509_gmtime_adj(nullptr, next_off) : nullptr;
		// The add1 call copies the times, so t and n are freed right after. Freeing a null n does
		// nothing.
		OCSP_basic_add1_status(bs, check->cert_id.get(), V_OCSP_CERTSTATUS_GOOD, 0, nullptr, t, n);
		ASN1_TIME_free(t);
		ASN1_TIME_free(n);
		// Either the request's own nonce is echoed, or an 11-byte nonce that matches no request is
		// added.
		if (nonce)
			OCSP_copy_nonce(bs, check->request.get());
		else
			OCSP_basic_add1_nonce(bs, (unsigned char *)"not the one", 11);
		// Flags 0 put the signer's certificate into the response, next to the signature.
		OCSP_basic_sign(bs, signer, key, EVP_sha256(), nullptr, 0);
		// The basic response is encoded into the new response, so the local one is freed.
		OCSP_RESPONSE *r = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, bs);
		OCSP_BASICRESP_free(bs);
		return r;
	}
	// A loopback listener that never accepts by itself; its URL in *URL.
	static int listener(std::string *url)
	{
		// Binding port 0 gets an ephemeral port. With listen called, the kernel completes
		// connections into the backlog of 4 without accept, so a client connects and then waits
		// for an answer.
		int fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof a;
		if (bind(fd, (sockaddr *)&a, sizeof a) || listen(fd, 4) ||
		    getsockname(fd, (sockaddr *)&a, &len))
			return -1;
		*url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
		return fd;
	}
	// Returns ocsp_validate's V_OCSP_CERTSTATUS_* value for a response with the given offsets.
	// With self_signed, the response is signed by self.crt, which the store does not hold.
	int validate(long this_off, long next_off, bool nonce_ok, bool self_signed = false)
	{
		ocsp_check check;
		EXPECT_EQ(ocsp_check_init(&check, nullptr, &section, store, chain, 0), 0);
		EXPECT_EQ(ocsp_request_build(&check), 0);
		X509 *signer = inter;
		EVP_PKEY *key = inter_key;
		X509 *self = nullptr;
		EVP_PKEY *self_key = nullptr;
		if (self_signed) {
			self = read_cert("self.crt");
			FILE *f = fopen(pki_file("self.key").c_str(), "r");
			self_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
			fclose(f);
			signer = self;
			key = self_key;
		}
		// The check takes ownership of the response.
		check.response.reset(response(&check, this_off, next_off, nonce_ok, signer, key));
		X509_free(self);
		EVP_PKEY_free(self_key);
		return ocsp_validate(&check);
	}
};

TEST_F(validate_fixture, TimesNonceAndSigner)
{
	EXPECT_EQ(validate(-60, 600, true), V_OCSP_CERTSTATUS_GOOD) << log_collect();
	// With SF_OCSP_NONCE set the request carries a nonce, so a response with a different one
	// (nonce_ok false) becomes unknown.
	section.flags |= SF_OCSP_NONCE;
	EXPECT_EQ(validate(-60, 600, true), V_OCSP_CERTSTATUS_GOOD) << log_collect();
	EXPECT_EQ(validate(-60, 600, false), V_OCSP_CERTSTATUS_UNKNOWN);
	EXPECT_TRUE(has(log_collect(), "[!] OCSP: Invalid or unsupported nonce"));
	section.flags &= ~SF_OCSP_NONCE;

	// Stale: the next update passed longer ago than the leeway.
	EXPECT_EQ(validate(-7200, -3600, true), V_OCSP_CERTSTATUS_UNKNOWN);
	EXPECT_TRUE(has(log_collect(), "OCSP: OCSP_check_validity"));
	// Within the 60 s leeway on either side.
	EXPECT_EQ(validate(-7200, -10, true), V_OCSP_CERTSTATUS_GOOD) << log_collect();
	EXPECT_EQ(validate(10, 3600, true), V_OCSP_CERTSTATUS_GOOD) << log_collect();
	// Not yet valid beyond the leeway.
	EXPECT_EQ(validate(600, 3600, true), V_OCSP_CERTSTATUS_UNKNOWN);
	EXPECT_TRUE(has(log_collect(), "OCSP: OCSP_check_validity"));
	// No next update: valid from this update on.
	EXPECT_EQ(validate(-86400, 0, true), V_OCSP_CERTSTATUS_GOOD) << log_collect();

	// A signer the store does not trust.
	EXPECT_EQ(validate(-60, 600, true, true), V_OCSP_CERTSTATUS_UNKNOWN);
	EXPECT_TRUE(has(log_collect(), "OCSP: OCSP_basic_verify"));
	// OCSPflag = NOVERIFY skips the signer's chain and authority checks.
	section.ocsp_flags = OCSP_NOVERIFY;
	EXPECT_EQ(validate(-60, 600, true, true), V_OCSP_CERTSTATUS_GOOD) << log_collect();
	section.ocsp_flags = 0;
}

TEST_F(validate_fixture, ResponderErrorsAndMissingResponses)
{
	ocsp_check check;
	ASSERT_EQ(ocsp_check_init(&check, nullptr, &section, store, chain, 0), 0);
	// With no response attached, validation reports unknown.
	EXPECT_EQ(ocsp_validate(&check), V_OCSP_CERTSTATUS_UNKNOWN);
	EXPECT_TRUE(has(log_collect(), "[!] OCSP: No OCSP response"));
	// Status 3 is trylater, an OCSP response status that carries no basic response.
	check.response.reset(OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
	EXPECT_EQ(ocsp_validate(&check), V_OCSP_CERTSTATUS_UNKNOWN);
	EXPECT_TRUE(has(log_collect(), "[!] OCSP: OCSP responder error: 3: trylater"));

	// The root CA is appended from the store to a chain that lacks it.
	EXPECT_EQ(sk_X509_num(check.chain.get()), 3);
	// The same check is initialised again with no chain at all, and init returns 1.
	EXPECT_EQ(ocsp_check_init(&check, nullptr, &section, store, nullptr, 0), 1);
	EXPECT_TRUE(has(log_collect(), "OCSP: Empty verification chain"));
}

// A conclusive status from a responder is kept until the response's next
// update: the same check again asks nobody; with a nonce it asks again.
TEST_F(ocsp_fixture, StatusesKeptUntilNextUpdate)
{
	SERVICE_OPTIONS server = server_section("good");
	ASSERT_EQ(section_ctx(&server), 0);
	X509 *own = SSL_CTX_get0_certificate(server.ctx);
	STACK_OF(X509) *extra = nullptr;
	ASSERT_TRUE(SSL_CTX_get0_chain_certs(server.ctx, &extra));
	// sk_X509_dup copies only the pointers, so the leaf and intermediates stay owned by the
	// context. That is why sk_X509_free, not pop_free, releases the stack below.
	STACK_OF(X509) *chain = sk_X509_dup(extra);
	sk_X509_unshift(chain, own);
	server.flags |= SF_OCSP_AIA;
	for (bool nonce : {false, true}) {
		// The nonce-off pass runs first, so the status is already kept when the nonce-on pass
		// starts. Those nonce rounds still ask the responder, so a nonce bypasses the kept status.
		server.flags = nonce ? server.flags | SF_OCSP_NONCE : server.flags & ~SF_OCSP_NONCE;
		for (int round = 0; round < 2; round++) {
			ocsp_check check;
			ASSERT_EQ(ocsp_check_init(&check, nullptr, &server, SSL_CTX_get_cert_store(server.ctx),
			              chain, 0), 0);
			log_collect();
			EXPECT_EQ(ocsp_query_aia(&check), V_OCSP_CERTSTATUS_GOOD);
			std::string log = log_collect();
			bool asked = has(log, "OCSP: Connected ");
			// Trace: with the nonce off, round 0 asks and round 1 uses the kept status. With the
			// nonce on, both rounds ask. The status outlives each ocsp_check object.
			EXPECT_EQ(asked, nonce || round == 0) << "nonce " << nonce << " round " << round << "\n" << log;
			EXPECT_EQ(has(log, "OCSP: Status good known until the response's next update"), !asked)
			    << log;
		}
	}
	sk_X509_free(chain);
	section_ctx_free(&server);
}

// A responder that accepts and never answers: TIMEOUTocsp ends the query
// (TIMEOUTbusy has no say in it); one that answers with an HTTP error gives
// no response.
TEST_F(validate_fixture, StalledAndFailingResponders)
{
	std::string stalled_url, failing_url;
	int stalled = listener(&stalled_url), failing = listener(&failing_url);
	ocsp_check check;
	ASSERT_EQ(ocsp_check_init(&check, nullptr, &section, store, chain, 0), 0);
	// The connection completes into the listener's backlog, and nothing answers. The query waits
	// TIMEOUTocsp (1 s from SetUp) and gives unknown, even though requested shows the request was
	// made.
	EXPECT_EQ(ocsp_query(&check, stalled_url.c_str()), V_OCSP_CERTSTATUS_UNKNOWN);
	EXPECT_TRUE(check.requested);
	std::string log = log_collect();
	EXPECT_TRUE(has(log, "OCSP: Connected 127.0.0.1:")) << log;
	EXPECT_TRUE(has(log, "[ ] OCSP: s_poll_wait: TIMEOUTocsp exceeded")) << log;

	// Stands in for an HTTP responder. It reads one chunk of the request and answers 500 with an
	// empty body. The minus one leaves out the literal's terminator.
	std::thread server([&] {
		int fd = accept(failing, nullptr, nullptr);
		char buf[4096];
		(void)!read(fd, buf, sizeof buf);
		const char reply[] = "HTTP/1.0 500 Broken\r\nContent-Length: 0\r\n\r\n";
		(void)!write(fd, reply, sizeof reply - 1);
		close(fd);
	});
	EXPECT_EQ(ocsp_query(&check, failing_url.c_str()), V_OCSP_CERTSTATUS_UNKNOWN);
	server.join();
	log = log_collect();
	EXPECT_TRUE(has(log, "OCSP: OCSP_sendreq_nbio")) << log;
	// The check reused from the stalled query still has no response after the HTTP error.
	EXPECT_FALSE(check.response);
	close(stalled);
	close(failing);
}

} // namespace
