#include "core/conf.h"
#include "core/hooks.h"
#include "core/context.h"
#include "core/log.h"
#include "core/net_address.h"
#include "core/tracked_alloc.h"
#include "tls/conf_check.h"
#include "tls/tls_ctx.h"
#include "tls/tls_keys.h"
#include "tls/tls_session.h"

#include "../test_util.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

namespace {

// Resolves numeric hosts only; any name fails as if unknown.
int numeric_lookup(const char *host, const char *port, const addrinfo *hints, addrinfo **res)
{
	addrinfo h = *hints;
	h.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
	return getaddrinfo(host, port, &h, res);
}
void no_pause() {}
const resolver_ops numeric_ops = {
    .lookup = numeric_lookup, .release = freeaddrinfo, .pause = no_pause};

struct pkey_free {
	void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct x509_free {
	void operator()(X509 *p) const { X509_free(p); }
};

// A self-signed P-256 certificate and its key, the key optionally encrypted
// with PASS.
void make_cert(const std::string &crt, const std::string &key, const char *pass)
{
	std::unique_ptr<EVP_PKEY, pkey_free> pk(EVP_EC_gen("P-256"));
	std::unique_ptr<X509, x509_free> x(X509_new());
	X509_set_version(x.get(), 2);
	ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
	X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
	X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
	X509_set_pubkey(x.get(), pk.get());
	X509_NAME *name = X509_get_subject_name(x.get());
	X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"localhost", -1,
	    -1, 0);
	X509_set_issuer_name(x.get(), name);
	X509_sign(x.get(), pk.get(), EVP_sha256());
	FILE *f = fopen(crt.c_str(), "w");
	PEM_write_X509(f, x.get());
	fclose(f);
	f = fopen(key.c_str(), "w");
	if (pass)
		PEM_write_PrivateKey(f, pk.get(), EVP_aes_128_cbc(), (const unsigned char *)pass,
		    (int)strlen(pass), nullptr, nullptr);
	else
		PEM_write_PrivateKey(f, pk.get(), nullptr, nullptr, 0, nullptr, nullptr);
	fclose(f);
	chmod(key.c_str(), 0600);
}

int prompt_calls;
int wrong_prompt(char *buf, int size, const char *)
{
	prompt_calls++;
	// Not a word the crypto library's error texts use ("wrong tag").
	snprintf(buf, (size_t)size, "n0tThePass");
	return 10;
}
const tls_prompt_ops wrong_ops = {.prompt = wrong_prompt};
int right_prompt(char *buf, int size, const char *)
{
	prompt_calls++;
	snprintf(buf, (size_t)size, "s3cret");
	return 6;
}
const tls_prompt_ops right_ops = {.prompt = right_prompt};

struct check_fixture : ::testing::Test {
	std::string dir, path, crt, key;

	static void SetUpTestSuite()
	{
		tracked_init();
		context_create("ui");
		tls_library_setup();
		layer_hooks table{};
		conf_check_hooks(&table);
		hooks_install(table);
	}
	void SetUp() override
	{
		log_reset_for_tests();
		resolver_set_ops(&numeric_ops);
		dir = temp_dir();
		path = dir + "/test.conf";
		crt = dir + "/s.crt";
		key = dir + "/s.key";
		make_cert(crt, key, nullptr);
		tls_passphrase_cache_clear();
		tls_prompt_set_ops(nullptr);
		prompt_calls = 0;
	}
	void TearDown() override
	{
		conf_free(false);
		conf_free(true);
		resolver_set_ops(nullptr);
		tls_prompt_set_ops(nullptr);
		log_reset_for_tests();
		std::string cmd = "rm -rf '" + dir + "'";
		(void)!system(cmd.c_str());
	}
	// Loads TEXT as the configuration; returns conf_load's result.
	int load(const std::string &text)
	{
		std::ofstream(path) << text;
		return conf_load(path.c_str(), nullptr);
	}
	std::string server(const std::string &extra = "")
	{
		return "[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\ncert = " + crt +
		       "\nkey = " + key + "\n" + extra;
	}
	SERVICE_OPTIONS *first() { return conf_new.defaults->next; }
};

TEST_F(check_fixture, RefusedSectionsNameTheService)
{
	struct {
		std::string text;
		std::string line;
	} cases[] = {
	    {"[svc]\nclient = yes\n", "[!] Service [svc]: Each service must define two endpoints"},
	    {"[svc]\n", "[!] Service [svc]: TLS server needs a certificate"},
	    {"[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\n",
	        "[!] Service [svc]: TLS server needs a certificate"},
	    {server("sslVersionMin = TLSv1.3\nsslVersionMax = TLSv1.2\n"),
	        "[!] Service [svc]: Invalid protocol version range"},
	    {server("verifyChain = yes\n"),
	        "[!] Service [svc]: Either \"CAfile\" or \"CApath\" has to be configured"},
	    {server("checkHost = example.org\n"),
	        "[!] Service [svc]: Either \"verifyChain\" or \"verifyPeer\" has to be enabled"},
	    {server("ticketKeySecret = 000102030405060708090a0b0c0d0e0f\n"),
	        "[!] Service [svc]: \"ticketKeySecret\" and \"ticketMacSecret\" must be set together"},
	    {server("client = yes\nredirect = 127.0.0.1:26\n"),
	        "[!] Service [svc]: \"redirect\" is unsupported in client sections"},
	    {server() + "[sec]\nsni = nosuch:host\nconnect = 127.0.0.1:25\ncert = " + crt + "\nkey = " + key + "\n",
	        "[!] Service [sec]: SNI section name not found"},
	    {server() + "[sec]\nsni = nocolon\nconnect = 127.0.0.1:25\ncert = " + crt + "\nkey = " + key + "\n",
	        "[!] Service [sec]: Invalid SNI parameter format"},
	    {"connect = 127.0.0.1:25\naccept = 127.0.0.1:0\nclient = yes\n",
	        "[!] Inetd mode: 'accept' option is only allowed in a [section]"},
	    {"client = yes\n", "[!] Inetd mode: Inetd mode must define one endpoint"},
	    {server("curves = nosuchcurve\n"),
	        "[!] Service [svc]: " + path + ":6: Invalid groups list in 'curves': nosuchcurve"},
	    {server("sslVersion = SSLv3\n"),
	        "[!] Service [svc]: The TLS library offers no protocol version in the configured range"},
	    // A back end that does not resolve, without delayed lookup: named with
	    // the line of its own target.
	    {"[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\nconnect = backend.invalid:80\n"
	     "connect = 127.0.0.1:26\ncert = " + crt + "\nkey = " + key + "\n",
	        "[!] Service [svc]: " + path + ":4: Cannot resolve connect target \"backend.invalid:80\" "
	        "(with \"delay = yes\" it is resolved at each connection instead)"},
	    {"[svc]\naccept = 127.0.0.1:0\nconnect = backend.invalid:80\ncert = " + crt + "\nkey = " +
	            key + "\n",
	        "[!] Service [svc]: Cannot resolve connect target"},
	    {"connect = backend.invalid:80\n[svc]\naccept = 127.0.0.1:0\ncert = " + crt + "\nkey = " +
	            key + "\n",
	        "[!] Service [svc]: " + path + ":1: Cannot resolve connect target \"backend.invalid:80\" "
	        "(with \"delay = yes\" it is resolved at each connection instead)"},
	    {server("verifyChain = yes\nCAfile = " + crt + "\nredirect = elsewhere.invalid:443\n"),
	        "[!] Service [svc]: Cannot resolve redirect target"},
	    // Not a number, not a service name: refused while reading.
	    {"[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:22799x\n",
	        "[!] Service [svc]: " + path + ":3: \"connect = 127.0.0.1:22799x\": Unknown TCP "
	        "service: the port needs to be a number or a service name"},
	    {server("redirect = 127.0.0.1:no-such-service\n"),
	        "[!] Service [svc]: " + path + ":6: \"redirect = 127.0.0.1:no-such-service\": Unknown "
	        "TCP service: the port needs to be a number or a service name"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(load(c.text), 1) << c.text;
		std::string log = log_collect();
		EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << c.text << log;
		conf_free(false);
	}
}

// Files that cannot be loaded: one error line names the service, the file
// and the library's reason; nothing unrelated is reported with it.
TEST_F(check_fixture, LoadFailuresNameTheServiceAndTheFile)
{
	std::string other_crt = dir + "/o.crt", other_key = dir + "/o.key";
	make_cert(other_crt, other_key, nullptr);
	std::string cut = dir + "/cut.crt", junk = dir + "/junk.key", crl = dir + "/bad.crl";
	std::ifstream in(crt);
	std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	std::ofstream(cut) << pem.substr(0, 120) << "\n-----END CERTIFICATE-----\n";
	std::ofstream(junk) << "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n";
	chmod(junk.c_str(), 0600);
	std::ofstream(crl) << "not a revocation list\n";
	std::string missing = dir + "/missing.crt";
	struct {
		std::string text;
		std::string line;
	} cases[] = {
	    {"[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\ncert = " + cut + "\n",
	        "[!] Service [svc]: " + path + ":4: Cannot load certificate file " + cut +
	            ": PEM routines::bad base64 decode"},
	    {"[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\ncert = " + crt + "\nkey = " +
	            other_key + "\n",
	        "[!] Service [svc]: " + path + ":5: Cannot load private key file " + other_key +
	            ": x509 certificate routines::key values mismatch"},
	    {"[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\ncert = " + crt + "\nkey = " + junk +
	            "\n",
	        "[!] Service [svc]: " + path + ":5: Cannot load private key file " + junk +
	            ": DECODER routines::unsupported"},
	    {"[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\ncert = " + crt + "\nkey = " +
	            missing + "\n",
	        "[!] Service [svc]: " + path + ":5: Cannot load private key file " + missing +
	            ": No such file or directory (2)"},
	    {server("verifyChain = yes\nCAfile = " + missing + "\n"),
	        "[!] Service [svc]: " + path + ":7: Cannot load CA file " + missing +
	            ": system library::No such file or directory"},
	    {server("CAfile = " + other_crt + "\nCRLfile = " + crl + "\n"),
	        "[!] Service [svc]: " + path + ":7: Cannot load CRL file " + crl + ": PEM routines::no start line"},
	    {server("ciphers = NO-SUCH-CIPHER\n"),
	        "[!] Service [svc]: " + path + ":6: Invalid \"ciphers = NO-SUCH-CIPHER\": SSL routines::no cipher match"},
	};
	tls_prompt_set_ops(&wrong_ops);
	for (auto &c : cases) {
		EXPECT_EQ(load(c.text), 1) << c.text;
		std::string log = log_collect();
		EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << c.text << log;
		EXPECT_EQ(log.find("Unhandled"), std::string::npos) << log;
		EXPECT_EQ(log.find("passphrase"), std::string::npos) << log;
		EXPECT_EQ(log.find("shared library"), std::string::npos) << log;
		conf_free(false);
	}
	EXPECT_EQ(prompt_calls, 0); // no key here was encrypted
}

// The expiry warning the checks give and the per-day job repeats, as the
// days pass: nothing while more than 30 days are left, then the days left,
// then the date it expired.
TEST_F(check_fixture, ExpiryWarningAsTheDaysPass)
{
	ASSERT_EQ(load(server()), 0) << log_collect();
	const SERVICE_OPTIONS *s = first();
	X509 *leaf = SSL_CTX_get0_certificate(s->ctx);
	ASSERT_NE(leaf, nullptr);
	struct tm tm {};
	ASSERT_TRUE(ASN1_TIME_to_tm(X509_get0_notAfter(leaf), &tm));
	long long end = (long long)timegm(&tm);
	char when[32];
	strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
	std::string label = "[:] Service [svc]: " + path + ":4: Certificate " + crt;
	struct {
		long long now;
		std::string line; // empty: no warning
	} days[] = {
	    {end - 40 * 86400LL, ""},
	    {end - 31 * 86400LL, ""},
	    {end - 30 * 86400LL + 1, label + " expires on " + when + " UTC, in 29 day(s)"},
	    {end - 10 * 86400LL - 3600, label + " expires on " + when + " UTC, in 10 day(s)"},
	    {end - 60, label + " expires on " + when + " UTC, in 0 day(s)"},
	    {end, label + " expired on " + when + " UTC"},
	    {end + 5 * 86400LL, label + " expired on " + when + " UTC"},
	};
	log_collect();
	for (auto &d : days) {
		tls_keys_expiry_warn(s, d.now);
		std::string log = log_collect();
		if (d.line.empty())
			EXPECT_EQ(log, "") << d.now - end;
		else
			EXPECT_EQ(log, d.line + "\n") << d.now - end;
	}
}

TEST_F(check_fixture, InetdModeWithOneConnectTarget)
{
	EXPECT_EQ(load("client = yes\nconnect = 127.0.0.1:25\n"), 0) << log_collect();
	EXPECT_EQ(conf_new.defaults->next, nullptr);
	EXPECT_NE(conf_new.defaults->ctx, nullptr);
}

TEST_F(check_fixture, PskReplacesTheCertificateAndSelectsKeys)
{
	std::string psk = dir + "/psk.txt";
	std::ofstream(psk) << "zed:0123456789abcdef0123456789abcdef\n"
	                      "alice:fedcba9876543210fedcba9876543210\n";
	chmod(psk.c_str(), 0600);
	ASSERT_EQ(load("[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\nPSKsecrets = " + psk +
	                   "\nPSKidentity = zed\n[cli]\nclient = yes\naccept = 127.0.0.1:0\n"
	                   "connect = 127.0.0.1:25\nPSKsecrets = " + psk + "\n"),
	    0)
	    << log_collect();
	std::string log = log_collect();
	EXPECT_NE(log.find("PSK identity is ignored in the server mode"), std::string::npos);
	SERVICE_OPTIONS *svc = first(), *cli = svc->next;
	ASSERT_EQ(svc->psk_sorted.size(), 2u);
	EXPECT_EQ(svc->psk_sorted[0]->identity, "alice");
	ASSERT_NE(cli->psk_selected, nullptr);
	EXPECT_EQ(cli->psk_selected->identity, "zed"); // the first key of the file
}

TEST_F(check_fixture, DefaultsDependOnOtherSettings)
{
	std::string pem = file_read(crt) + file_read(key);
	std::ofstream(dir + "/s.pem") << pem;
	chmod((dir + "/s.pem").c_str(), 0600);
	ASSERT_EQ(load("[svc]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:25\ncert = " + dir +
	                   "/s.pem\n[c1]\nclient = yes\naccept = 127.0.0.1:0\n"
	                          "connect = [::1]:443\n[c2]\nclient = yes\n"
	                          "accept = 127.0.0.1:0\nconnect = 443\n[c3]\nclient = yes\n"
	                          "accept = 127.0.0.1:0\nconnect = no.such.host:443\nfailover = rr\n"
	                          "delay = yes\n"),
	    0)
	    << log_collect();
	std::string log = log_collect();
	SERVICE_OPTIONS *s = first();
	EXPECT_EQ(s->key, s->cert); // the key is read from the certificate file
	EXPECT_EQ(s->cipher_list, "ECDHE+AESGCM:ECDHE+CHACHA20");
	EXPECT_EQ(s->ciphersuites,
	    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256");
	EXPECT_EQ(s->curves, "X25519:P-256:X448:P-521:P-384");
	EXPECT_GE(SSL_CTX_get_security_level(s->ctx), 2);
	EXPECT_NE(log.find("DH initialization skipped: no DH ciphersuites"), std::string::npos);
	SERVICE_OPTIONS *c1 = s->next, *c2 = c1->next, *c3 = c2->next;
	EXPECT_EQ(c1->sni, "::1");
	EXPECT_EQ(c1->run->connect_session.size(), 1u);
	EXPECT_EQ(c2->sni, "localhost");
	// Delayed lookup resolves at each connection and forces priority failover.
	EXPECT_TRUE(c3->flags & SF_DELAYED_LOOKUP);
	EXPECT_EQ(c3->failover, 1);
	EXPECT_TRUE(c3->connect_addr.addr.empty());
	EXPECT_EQ(log.find("Cannot resolve"), std::string::npos);
}

TEST_F(check_fixture, SniSecondaryOutlivesItsPrimary)
{
	ASSERT_EQ(load(server() + "[sec]\nsni = svc:*.example.org\nconnect = 127.0.0.1:26\ncert = " +
	                   crt + "\nkey = " + key + "\n"),
	    0)
	    << log_collect();
	SERVICE_OPTIONS *primary = first(), *secondary = primary->next;
	ASSERT_EQ(primary->servername_list.size(), 1u);
	EXPECT_EQ(primary->servername_list[0].pattern, "*.example.org");
	EXPECT_EQ(secondary->run->refcount.load(), 2);
	conf_deploy();
	// A connection holds the primary across the free of its set.
	section_acquire(primary);
	conf_free(true);
	EXPECT_EQ(secondary->run->refcount.load(), 1); // only the primary's reference is left
	log_collect();
	section_release(primary);
	std::string log = log_collect();
	EXPECT_NE(log.find("Deallocating section [svc]"), std::string::npos);
	EXPECT_NE(log.find("Deallocating section [sec]"), std::string::npos);
	EXPECT_LT(log.find("Deallocating section [svc]"), log.find("Deallocating section [sec]"));
}

TEST_F(check_fixture, EncryptedKeyIsPromptedThreeTimesInAll)
{
	make_cert(crt, key, "s3cret");
	tls_prompt_set_ops(&wrong_ops);
	EXPECT_EQ(load(server()), 1);
	EXPECT_EQ(prompt_calls, 2); // the empty cache, then two prompts
	std::string log = log_collect();
	EXPECT_NE(log.find("Wrong passphrase: retrying"), std::string::npos) << log;
	EXPECT_NE(log.find("Service [svc]: Failed to initialize TLS context"), std::string::npos);
	EXPECT_EQ(log.find("s3cret"), std::string::npos);
	EXPECT_EQ(log.find("n0tThePass"), std::string::npos) << log;
	conf_free(false);

	// The right answer is cached: the next load does not ask again.
	tls_prompt_set_ops(&right_ops);
	prompt_calls = 0;
	EXPECT_EQ(load(server()), 0) << log_collect();
	EXPECT_EQ(prompt_calls, 1);
	conf_free(false);
	prompt_calls = 0;
	EXPECT_EQ(load(server()), 0) << log_collect();
	EXPECT_EQ(prompt_calls, 0);
}

TEST_F(check_fixture, ReloadKeepsTheRunningSetOnFailure)
{
	ASSERT_EQ(load(server()), 0);
	conf_deploy();
	SERVICE_OPTIONS *running = conf_deployed.defaults->next;
	std::ofstream(path) << "[svc]\n";
	EXPECT_EQ(conf_reload(CONF_RELOAD), 1);
	std::string log = log_collect();
	EXPECT_NE(log.find("Configuration failed"), std::string::npos);
	EXPECT_EQ(conf_deployed.defaults->next, running);
	EXPECT_EQ(conf_new.defaults, nullptr);
	std::ofstream(path) << server("[two]\naccept = 127.0.0.1:0\nconnect = 127.0.0.1:27\ncert = " +
	                              crt + "\nkey = " + key + "\n");
	EXPECT_EQ(conf_reload(CONF_RELOAD), 0) << log_collect();
	conf_free(true);
	conf_deploy();
	EXPECT_EQ(conf_deployed.section_count, 2);
	EXPECT_EQ(conf_deployed.defaults->next->next->section_number, 1);
}

TEST_F(check_fixture, OversizedSessionIdIsNeverSent)
{
	ASSERT_EQ(load(server("sessiond = 127.0.0.1:9\n")), 0) << log_collect();
	log_collect();
	unsigned char id[33] = {0};
	EXPECT_EQ(cache_transfer(first()->ctx, CACHE_NEW, 300, id, sizeof id, nullptr, 0, false,
	              nullptr, nullptr),
	    0);
	std::string log = log_collect();
	EXPECT_NE(log.find("cache_transfer: session id too big (33 bytes)"), std::string::npos);
	EXPECT_EQ(log.find("cache_transfer: sendto"), std::string::npos);
}

TEST_F(check_fixture, SessionCacheServerRoundTrip)
{
	// A fake cache server on a loopback datagram socket answers "found".
	int srv = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(srv, (sockaddr *)&a, sizeof a), 0);
	socklen_t len = sizeof a;
	getsockname(srv, (sockaddr *)&a, &len);
	std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
	ASSERT_EQ(load(server("sessiond = " + target + "\n")), 0) << log_collect();
	unsigned char id[4] = {0xde, 0xad, 0xbe, 0xef};
	unsigned char der[3] = {1, 2, 3};
	cache_transfer(first()->ctx, CACHE_NEW, 99999, id, 4, der, 3, false, nullptr, nullptr);
	unsigned char pkt[600];
	ssize_t n = recv(srv, pkt, sizeof pkt, 0);
	ASSERT_EQ(n, 39);
	EXPECT_EQ(pkt[0], 1);
	EXPECT_EQ(pkt[1], CACHE_NEW);
	EXPECT_EQ(pkt[2] << 8 | pkt[3], 64800); // capped
	EXPECT_EQ(memcmp(pkt + 4, id, 4), 0);
	EXPECT_EQ(pkt[8], 0);
	EXPECT_EQ(memcmp(pkt + 36, der, 3), 0);
	std::string log = log_collect();
	EXPECT_NE(log.find("cache_transfer: request=new, timeout=99999, id=DEADBEEF, length=3"),
	    std::string::npos);
	close(srv);
}

} // namespace
