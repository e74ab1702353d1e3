// Fuzzes the OCSP responder reply path: the first byte picks the nonce and
// verification flags, the rest arrives as the responder's reply on a socket
// (HTTP status line, headers, body) and goes through the HTTP exchange,
// response parsing and validation against a small chain (a root and one
// leaf, made at start-up from a fixed throwaway key so that the seed
// responses, signed with the same key, verify).
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/pollset.h"
#include "core/process.h"
#include "core/tracked_alloc.h"
#include "tls/ocsp.h"
#include "tls/tls_ctx.h"

#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

// Test-only key shared with the seed responses in ocsp_fuzz-seeds.
static const char fuzz_key_pem[] = "-----BEGIN PRIVATE KEY-----\n"
                                   "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg8j4Wgk5StcQQuwIo\n"
                                   "w1P5rTsRoX+828CgmYPAru3AroyhRANCAATLAD2aJb0DnMiXN8vZd5lKKdCROfzC\n"
                                   "gQr9m79cwzFuvR7Q6boukwVSLoslVkoFs+1jhpUbImt80BAnQFhVJORX\n"
                                   "-----END PRIVATE KEY-----\n";

static X509 *make_cert(EVP_PKEY *key, const char *cn, long serial, X509 *issuer)
{
	X509 *x = X509_new();
	X509_set_version(x, 2);
	ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
	X509_gmtime_adj(X509_getm_notBefore(x), -86400);
	X509_gmtime_adj(X509_getm_notAfter(x), 86400);
	X509_set_pubkey(x, key);
	X509_NAME *name = X509_get_subject_name(x);
	X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)cn, -1, -1, 0);
	X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
	X509_sign(x, key, EVP_sha256());
	return x;
}

struct fuzz_state {
	SERVICE_OPTIONS section;
	X509_STORE *store = nullptr;
	STACK_OF(X509) *chain = nullptr;
};

static fuzz_state *setup()
{
	tracked_init();
	context_create("fuzz");
	log_reset_for_tests();
	if (process_pipes_create())
		abort();
	fuzz_state *st = new fuzz_state;
	BIO *bio = BIO_new_mem_buf(fuzz_key_pem, -1);
	EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
	BIO_free(bio);
	if (!key)
		abort();
	X509 *root = make_cert(key, "quarvel fuzz root", 1, nullptr);
	X509 *leaf = make_cert(key, "leaf", 0x1001, root);
	EVP_PKEY_free(key);
	st->store = X509_STORE_new();
	X509_STORE_add_cert(st->store, root);
	st->chain = sk_X509_new_null();
	sk_X509_push(st->chain, leaf);
	sk_X509_push(st->chain, root);
	st->section.flags |= SF_CLIENT | SF_VERIFY_CHAIN;
	st->section.timeout_busy = 1;
	st->section.timeout_ocsp = 1;
	return st;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static fuzz_state *st = setup();
	// The whole reply must fit the socket buffer: the peer writes it
	// before the exchange starts and never reads.
	if (size < 1 || size > 65536)
		return 0;
	uint8_t mode = data[0];
	data++;
	size--;
	int fds[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds))
		abort();
	int buf = 1 << 18;
	setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
	setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
	size_t off = 0;
	while (off < size) {
		ssize_t n = write(fds[1], data + off, size - off);
		if (n <= 0)
			break;
		off += (size_t)n;
	}
	shutdown(fds[1], SHUT_WR);

	st->section.flags &= ~SF_OCSP_NONCE;
	if (mode & 1)
		st->section.flags |= SF_OCSP_NONCE;
	st->section.ocsp_flags = (mode & 2) ? OCSP_NOVERIFY : 0;
	{
		ocsp_check check;
		if (ocsp_check_init(&check, nullptr, &st->section, st->store, st->chain, 0) == 0 &&
		    ocsp_request_build(&check) == 0) {
			ocsp_exchange(&check, fds[0], "localhost", "/");
			if (check.response)
				ocsp_validate(&check);
		}
	}
	close(fds[0]);
	close(fds[1]);
	log_reset_for_tests();
	return 0;
}
