/*
 * Installs a service's certificate and private key on a context, then checks that the key matches.
 * They come either from a PKCS#12 file or from a PEM certificate chain plus a PEM key. It also
 * warns of certificates near expiry. passphrase_attempts drives each key load and sets the attempt
 * number that passphrase_cb and the PKCS#12 loader read; passphrase_prompt must be set before it
 * runs. The pass phrase cache outlives a load, so a pass phrase typed once serves later keys until
 * tls_passphrase_cache_clear.
 */
#include "tls/tls_keys.h"

#include "core/ossl_holders.h"
#include "core/conf.h"
#include "core/log.h"
#include "tls/tls_error.h"
#include "tls/tls_file.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/ui.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using pkey_ptr = std::unique_ptr<EVP_PKEY, ossl_free>;
using bio_ptr = std::unique_ptr<BIO, ossl_free>;

const char *const KEY_FILE = "private key file";
const char *const PKCS12_FILE = "PKCS#12 file";

// Pass phrase cache (main thread only).
char passphrase[1024];
// -1 means nothing is cached; an empty pass phrase is cached with length 0.
int passphrase_len = -1;
std::string passphrase_prompt;
// 0 reads the cache; 1 and 2 prompt.
int passphrase_attempt = 0;
bool passphrase_asked; // the attempt under way asked for the pass phrase

int terminal_prompt(char *buf, int size, const char *prompt_text)
{
	// Verification is off, so the pass phrase is asked once; a nonzero result means reading
	// failed.
	if (EVP_read_pw_string_min(buf, 0, size, prompt_text, 0))
		return -1;
	return (int)strnlen(buf, (size_t)size);
}
const tls_prompt_ops terminal_ops = {.prompt = terminal_prompt};
const tls_prompt_ops *prompt_ops = &terminal_ops;

} // namespace

static int passphrase_cb(char *buf, int size, int, void *)
{
	passphrase_asked = true;
	if (passphrase_attempt == 0) {
		// Without a cache the callback fails at once, which still counts as asked, so the next
		// attempt prompts.
		if (passphrase_len < 0)
			return -1;
		int n = std::min(passphrase_len, size);
		memcpy(buf, passphrase, (size_t)n);
		return n;
	}
	// The answer goes straight into the cache, replacing it, so later keys reuse it; at most SIZE
	// bytes reach the library.
	int n = prompt_ops->prompt(passphrase, (int)sizeof passphrase, passphrase_prompt.c_str());
	if (n < 0)
		return -1;
	passphrase_len = n;
	n = std::min(n, size);
	memcpy(buf, passphrase, (size_t)n);
	return n;
}

void tls_prompt_set_ops(const tls_prompt_ops *ops)
{
	prompt_ops = ops ? ops : &terminal_ops;
}

void tls_passphrase_cache_clear()
{
	// The whole buffer is wiped, not just its used part, and the next encrypted key then prompts.
	OPENSSL_cleanse(passphrase, sizeof passphrase);
	passphrase_len = -1;
}

// Classifies one queued error: 1 pass-phrase error, 0 another error of a
// known library (logged when LOG), -1 another library.
static int passphrase_reason(unsigned long err, bool log)
{
	int lib = ERR_GET_LIB(err), reason = ERR_GET_REASON(err);
	struct rule {
		int lib;
		const char *name;
		int reasons[3];
	};
	static const rule rules[] = {
	    {ERR_LIB_EVP, "ERR_LIB_EVP", {100, -1, -1}},
	    {ERR_LIB_PEM, "ERR_LIB_PEM", {101, 104, -1}},
	    {ERR_LIB_PKCS12, "ERR_LIB_PKCS12", {113, -1, -1}},
	    {ERR_LIB_UI, "ERR_LIB_UI", {100, 101, 107}},
	    {ERR_LIB_OSSL_STORE, "ERR_LIB_OSSL_STORE", {115, -1, -1}},
	    {ERR_LIB_PROV, "ERR_LIB_PROV", {100, -1, -1}},
	    {ERR_LIB_USER, "ERR_LIB_USER", {7, 160, -1}},
	};
	// System errors, such as those tls_file_read raises, are never counted, whatever their number.
	if (ERR_SYSTEM_ERROR(err)) {
		if (log)
			log_message(LOG_ERR, "Unhandled error library: %d", 2);
		return -1;
	}
	if (lib == ERR_LIB_ASN1 || lib == ERR_LIB_DSO)
		return 1;
	// The first rule for the library decides; -1 pads the reason lists and matches no reason.
	for (const rule &r : rules) {
		if (r.lib != lib)
			continue;
		for (int want : r.reasons)
			if (want == reason)
				return 1;
		if (log)
			log_message(LOG_ERR, "Unhandled %s error reason: %d", r.name, reason);
		return 0;
	}
	if (log)
		log_message(LOG_ERR, "Unhandled error library: %d", lib);
	return -1;
}

// Whether the queued errors tell of a wrong or missing pass phrase. The
// library wraps the decoder's error in its own, so every entry is looked
// at; the queue is left as it was.
static bool passphrase_error()
{
	struct entry {
		unsigned long code;
		const char *file, *func, *data;
		int line, flags;
		std::string text;
	};
	std::vector<entry> queue;
	entry e;
	// Draining is the only way to see every entry; the text is copied since its entry leaves the
	// queue.
	while ((e.code = ERR_get_error_all(&e.file, &e.line, &e.func, &e.data, &e.flags))) {
		e.text = (e.data && (e.flags & ERR_TXT_STRING)) ? e.data : "";
		queue.push_back(e);
	}
	bool found = false;
	for (const entry &q : queue)
		if (passphrase_reason(q.code, false) == 1)
			found = true;
	// Only when nothing matched is the newest entry classified again, this time logging why it was
	// not recognised.
	if (!found && !queue.empty())
		passphrase_reason(queue.back().code, true);
	// Each entry is raised again, oldest first, with its location and text, so later logging sees
	// the same entries in the same order.
	for (const entry &q : queue) {
		ERR_new();
		ERR_set_debug(q.file, q.line, q.func);
		if (q.text.empty())
			ERR_set_error(ERR_GET_LIB(q.code), ERR_GET_REASON(q.code), nullptr);
		else
			ERR_set_error(ERR_GET_LIB(q.code), ERR_GET_REASON(q.code), "%s", q.text.c_str());
	}
	return found;
}

// Runs LOAD up to three times: the cached pass phrase, then two prompts. A
// load that asked for no pass phrase (the key is not encrypted) failed for
// another reason and is not tried again. On failure the error queue holds
// the last attempt's errors.
template <typename F> static int passphrase_attempts(const char *what, F load)
{
	// Trace with no cache and a wrong typed pass phrase: attempt 0 fails and its errors are
	// cleared. Attempt 1 logs its errors and "Wrong passphrase: retrying". Attempt 2 prompts once
	// more, and its failure returns 1. Success returns 0.
	for (passphrase_attempt = 0; passphrase_attempt < 3; passphrase_attempt++) {
		passphrase_asked = false;
		if (load())
			return 0;
		// Errors unrelated to the pass phrase end the attempts at once, keeping their queue for
		// the caller.
		if (passphrase_attempt == 2 || !passphrase_asked || !passphrase_error())
			return 1;
		if (passphrase_attempt == 0) {
			// A missing or old cached pass phrase is expected, so its failure is not logged.
			ERR_clear_error();
		} else {
			tls_error_log(what);
			log_message(LOG_ERR, "Wrong passphrase: retrying");
		}
	}
	return 1;
}

// The permission rule for key files: a failing check fails, permissions for
// others only warn.
// Reads the key file NAME into BYTES.
static int key_file_read(const std::string &label, const char *what, const std::string &name,
    secret_bytes *bytes)
{
	struct stat st;
	if (!tls_file_read(name, bytes, &st)) {
		int err = errno;
		ERR_clear_error();
		log_message(LOG_ERR, "%s: Cannot load %s %s: %s (%d)", label.c_str(), what, name.c_str(),
		    strerror(err), err);
		return 1;
	}
	// The low three mode bits are the read, write and execute permissions for others.
	if (st.st_mode & 7)
		log_message(LOG_WARNING, "Insecure file permissions on %s", name.c_str());
	return 0;
}

// The key file is the certificate file unless "key" was set.
static std::string key_label(const SERVICE_OPTIONS *s)
{
	return conf_label(s, conf_where_text(s, "key").empty() ? "cert" : "key");
}

static bool ends_with_nocase(const std::string &s, const char *tail)
{
	size_t n = strlen(tail);
	return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

static int load_pkcs12(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	log_message(LOG_INFO, "Loading certificate and private key from file: %s", s->cert.c_str());
	secret_bytes bytes;
	if (key_file_read(conf_label(s, "cert"), PKCS12_FILE, s->cert, &bytes))
		return 1;
	bio_ptr bio(tls_file_bio(bytes));
	if (!bio) {
		tls_load_error_log(conf_label(s, "cert"), PKCS12_FILE, s->cert, "BIO_new_mem_buf");
		return 1;
	}
	std::unique_ptr<PKCS12, ossl_free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
	if (!p12) {
		tls_load_error_log(conf_label(s, "cert"), PKCS12_FILE, s->cert, "d2i_PKCS12_bio");
		return 1;
	}
	passphrase_prompt = "Enter " + s->cert + " pass phrase:";
	EVP_PKEY *key = nullptr;
	X509 *cert = nullptr;
	STACK_OF(X509) *ca = nullptr;
	// PKCS12_parse takes a string rather than a callback, so this load asks for the pass phrase
	// itself and always sets passphrase_asked.
	int rc = passphrase_attempts("PKCS12_parse", [&]() {
		char pass[1024];
		passphrase_asked = true;
		if (passphrase_attempt == 0) {
			// With nothing cached, parsing is tried with no pass phrase. Success drops whatever
			// that left queued, and failure goes on to a prompt.
			if (passphrase_len < 0)
				return PKCS12_parse(p12.get(), nullptr, &key, &cert, &ca) == 1 &&
				       (ERR_clear_error(), true);
			// Capped at 1023 bytes so the copy plus its terminating zero fits in PASS.
			int n = std::min(passphrase_len, 1023);
			memcpy(pass, passphrase, (size_t)n);
			pass[n] = 0;
		} else {
			int n = prompt_ops->prompt(passphrase, (int)sizeof passphrase,
			    passphrase_prompt.c_str());
			if (n < 0) {
				// This reason is in the UI rule's list, so a failed prompt counts as a pass-phrase
				// failure and is tried again until the third attempt.
				ERR_raise(ERR_LIB_UI, 107);
				return false;
			}
			passphrase_len = n;
			n = std::min(n, 1023);
			memcpy(pass, passphrase, (size_t)n);
			pass[n] = 0;
		}
		bool ok = PKCS12_parse(p12.get(), pass, &key, &cert, &ca) == 1;
		OPENSSL_cleanse(pass, sizeof pass);
		return ok;
	});
	// The holders own whatever parsing produced, so every return below frees it.
	pkey_ptr key_hold(key);
	std::unique_ptr<X509, ossl_free> cert_hold(cert);
	std::unique_ptr<STACK_OF(X509), ossl_free> ca_hold(ca);
	if (rc) {
		tls_load_error_log(conf_label(s, "cert"), PKCS12_FILE, s->cert, "PKCS12_parse");
		return 1;
	}
	if (!SSL_CTX_use_certificate(ctx, cert)) {
		tls_load_error_log(conf_label(s, "cert"), PKCS12_FILE, s->cert, "SSL_CTX_use_certificate");
		return 1;
	}
	if (!SSL_CTX_use_PrivateKey(ctx, key)) {
		tls_load_error_log(conf_label(s, "cert"), PKCS12_FILE, s->cert, "SSL_CTX_use_PrivateKey");
		return 1;
	}
	if (ca) {
		if (!SSL_CTX_set0_chain(ctx, ca)) {
			tls_load_error_log(conf_label(s, "cert"), PKCS12_FILE, s->cert, "SSL_CTX_set0_chain");
			return 1;
		}
		// SSL_CTX_set0_chain took ownership of the stack, so the holder must not free it.
		ca_hold.release();
	}
	log_message(LOG_INFO, "Certificate and private key loaded from file: %s", s->cert.c_str());
	return 0;
}

static int load_pem(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	log_message(LOG_INFO, "Loading certificate from file: %s", s->cert.c_str());
	secret_bytes chain;
	if (!tls_file_read(s->cert, &chain) || !tls_file_use_chain(ctx, chain)) {
		tls_load_error_log(conf_label(s, "cert"), "certificate file", s->cert,
		    "PEM_read_bio_X509_AUX");
		return 1;
	}
	log_message(LOG_INFO, "Certificate loaded from file: %s", s->cert.c_str());
	log_message(LOG_INFO, "Loading private key from file: %s", s->key.c_str());
	secret_bytes bytes;
	if (key_file_read(key_label(s), KEY_FILE, s->key, &bytes))
		return 1;
	passphrase_prompt = "Enter " + s->key + " pass phrase:";
	// The BIO is rebuilt in each attempt because a failed read has already consumed the previous
	// one.
	int rc = passphrase_attempts("PEM_read_bio_PrivateKey", [&]() {
		bio_ptr bio(tls_file_bio(bytes));
		pkey_ptr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, passphrase_cb, nullptr)
		                 : nullptr);
		return key && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
	});
	if (rc) {
		tls_load_error_log(key_label(s), KEY_FILE, s->key, "SSL_CTX_use_PrivateKey");
		return 1;
	}
	log_message(LOG_INFO, "Private key loaded from file: %s", s->key.c_str());
	return 0;
}

int tls_keys_load(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	if (s->cert.empty() || s->key.empty()) {
		log_message(LOG_DEBUG, "No certificate or private key specified");
		return 0;
	}
	// Case is ignored, so "site.P12" and "site.pfx" both select PKCS#12; any other name is read as
	// PEM.
	int rc = ends_with_nocase(s->cert, ".p12") || ends_with_nocase(s->cert, ".pfx")
	             ? load_pkcs12(ctx, s)
	             : load_pem(ctx, s);
	if (rc)
		return 1;
	if (!SSL_CTX_check_private_key(ctx)) {
		log_message(LOG_ERR, "%s: Private key %s does not match the certificate %s",
		    key_label(s).c_str(), s->key.c_str(), s->cert.c_str());
		ERR_clear_error();
		return 1;
	}
	log_message(LOG_DEBUG, "Private key check succeeded");
	return 0;
}

// Days a certificate may have left before its expiry is announced.
constexpr int EXPIRY_WARN_DAYS = 30;

void tls_keys_expiry_warn(const SERVICE_OPTIONS *s, long long now)
{
	SSL_CTX *ctx = s->ctx;
	if (!ctx || s->cert.empty())
		return;
	std::string label = conf_label(s, "cert");
	// Walks every certificate set on the context, each key type's leaf in turn.
	for (int more = SSL_CTX_set_current_cert(ctx, SSL_CERT_SET_FIRST); more;
	     more = SSL_CTX_set_current_cert(ctx, SSL_CERT_SET_NEXT)) {
		X509 *leaf = SSL_CTX_get0_certificate(ctx);
		struct tm tm {};
		if (!leaf || !ASN1_TIME_to_tm(X509_get0_notAfter(leaf), &tm))
			continue;
		// timegm reads the expiry as UTC seconds since the epoch, so NOW must be in the same unit.
		// Example: 10 days left is 864000 seconds, under 30 × 86400 = 2592000, and prints "in 10
		// day(s)"; 29.9 days prints 29.
		long long left = (long long)timegm(&tm) - now;
		char when[32];
		strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
		if (left <= 0)
			log_message(LOG_WARNING, "%s: Certificate %s expired on %s UTC", label.c_str(),
			    s->cert.c_str(), when);
		else if (left < (long long)EXPIRY_WARN_DAYS * 86400)
			log_message(LOG_WARNING, "%s: Certificate %s expires on %s UTC, in %lld day(s)",
			    label.c_str(), s->cert.c_str(), when, left / 86400);
	}
	// Puts the first certificate back as current, so later calls that read the current certificate
	// get the first one.
	SSL_CTX_set_current_cert(ctx, SSL_CERT_SET_FIRST);
}
