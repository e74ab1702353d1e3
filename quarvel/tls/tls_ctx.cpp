/*
 * Sets up the TLS library for the process and builds one SSL context per configuration section.
 * tls_library_setup registers the ex-data indexes and creates the built-in DH parameters;
 * tls_apply_globals then applies FIPS mode, compression and random seeding. ctx_build configures a
 * section's context in a fixed order (versions, ciphers, options, session cache, ticket keys,
 * callbacks, keys, trust, stapling, session id context, DH, groups), and ctx_release frees it
 * together with the section's sessions. The shared DH parameters sit behind dh_lock.
 * tls_dh_regenerate replaces them and installs the new ones on every deployed context that uses
 * them.
 */
#include "tls/tls_ctx.h"

#include "core/ossl_holders.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/pollset.h"
#include "tls/tls_conn.h"
#include "tls/tls_ticket_keys.h"
#include "tls/tls_error.h"
#include "tls/tls_file.h"
#include "tls/tls_keys.h"
#include "tls/tls_rand.h"
#include "tls/tls_session.h"
#include "tls/ocsp_stapling.h"
#include "tls/tls_verify.h"

#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// Ex-data index that links a context back to its section; it stays -1 until tls_library_setup sets
// it.
int tls_index_opt = -1;
// Set once any server section falls back to the shared DH parameters.
bool tls_dh_needed = false;

namespace {

using pkey_ptr = std::unique_ptr<EVP_PKEY, ossl_free>;
using bio_ptr = std::unique_ptr<BIO, ossl_free>;

// Shared DH parameters and the lock that guards them.
std::mutex dh_lock;
// Holds the built-in parameters at first, later replaced by tls_dh_regenerate. Contexts hold their
// own references, so a replacement does not free parameters still in use.
pkey_ptr dh_shared;

} // namespace

SERVICE_OPTIONS *tls_ctx_section(const SSL_CTX *ctx)
{
	// Null for a context whose slot was never set.
	return (SERVICE_OPTIONS *)SSL_CTX_get_ex_data(ctx, tls_index_opt);
}

// ---------------------------------------------------------------------------
// Process-wide set-up

static EVP_PKEY *dh_builtin()
{
	// The 2048-bit finite-field group with generator 2.
	EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
	if (!pctx)
		return nullptr;
	std::unique_ptr<EVP_PKEY_CTX, ossl_free> hold(pctx);
	OSSL_PARAM params[2];
	char group[] = "ffdhe2048";
	// Builds parameters only, no key pair, for the named group. A size of 0 lets the library take
	// the string's length itself.
	params[0] = OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
	params[1] = OSSL_PARAM_construct_end();
	EVP_PKEY *pkey = nullptr;
	if (EVP_PKEY_fromdata_init(pctx) <= 0 ||
	    EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEY_PARAMETERS, params) <= 0)
		return nullptr;
	return pkey;
}

int tls_library_setup()
{
	static char name_opt[] = "SERVICE_OPTIONS pointer";
	// Repeated calls keep the existing index, and the DH parameters are built only while none
	// exist, so setup may run again.
	if (tls_index_opt < 0)
		tls_index_opt = SSL_CTX_get_ex_new_index(0, name_opt, nullptr, nullptr, nullptr);
	if (tls_index_opt < 0 || tls_conn_index_register() || tls_session_indexes_register()) {
		log_message(LOG_ERR, "Application specific data initialization failed");
		return 1;
	}
	tls_rand_share();
	// dh_lock guards dh_shared against tls_dh_regenerate running on another thread.
	std::lock_guard<std::mutex> hold(dh_lock);
	if (!dh_shared) {
		dh_shared.reset(dh_builtin());
		if (!dh_shared) {
			log_message(LOG_ERR, "Failed to get default DH parameters");
			return 1;
		}
	}
	return 0;
}

static int fips_apply(bool want)
{
	bool now = EVP_default_properties_is_fips_enabled(nullptr);
	// Only a change of state is acted on; the closing line logs the resulting state either way.
	if (want && !now) {
		// The provider is loaded only when it is not already available. Enabling then makes the
		// default property query require fips=yes.
		if (!OSSL_PROVIDER_available(nullptr, "fips") && !OSSL_PROVIDER_load(nullptr, "fips")) {
			tls_error_log("FIPS PROVIDER");
			return 1;
		}
		if (!EVP_default_properties_enable_fips(nullptr, 1)) {
			log_message(LOG_ERR, "Enabling FIPS provider failed");
			return 1;
		}
		log_message(LOG_NOTICE, "FIPS provider enabled");
	} else if (!want && now) {
		if (!EVP_default_properties_enable_fips(nullptr, 0)) {
			log_message(LOG_ERR, "Disabling FIPS provider failed");
			return 1;
		}
		log_message(LOG_NOTICE, "FIPS provider disabled");
	}
	log_message(LOG_NOTICE, "FIPS mode %s",
	    EVP_default_properties_is_fips_enabled(nullptr) ? "enabled" : "disabled");
	return 0;
}

static int compression_apply(int which)
{
	STACK_OF(SSL_COMP) *methods = SSL_COMP_get_compression_methods();
	int count = methods ? sk_SSL_COMP_num(methods) : 0;
	// Zero means disabled and returns before the method count matters.
	if (which == 0) {
		log_message(LOG_INFO, "Compression disabled");
		return 0;
	}
	// The library offers built-in methods only when built with them.
	if (count <= 0) {
		log_message(LOG_ERR, "Configured compression is unsupported by OpenSSL");
		return 1;
	}
	log_message(LOG_INFO, "Compression enabled: %d method%s", count, count == 1 ? "" : "s");
	for (int i = 0; i < count; i++) {
		const SSL_COMP *m = sk_SSL_COMP_value(methods, i);
		const char *name = SSL_COMP_get0_name(m);
		log_message(LOG_INFO, "Compression id 0x%02x: %s", SSL_COMP_get_id(m),
		    name ? name : "unknown");
	}
	return 0;
}

// Loads one seed file; returns the bytes read.
static int seed_file(const char *name, const DAEMON_OPTIONS *global)
{
	struct stat st;
	// An unset, empty or missing file contributes nothing and raises no error.
	if (!name || !*name || stat(name, &st))
		return 0;
	// random_bytes caps how much of the file is read.
	int n = RAND_load_file(name, global->random_bytes);
	if (n <= 0) {
		tls_error_log("RAND_load_file");
		log_message(LOG_INFO, "Cannot retrieve any random data from %s", name);
		return 0;
	}
	log_message(LOG_DEBUG, "Snagged %d random bytes from %s", n, name);
	// Only regular files are rewritten with fresh output, so a device such as /dev/urandom is
	// never written.
	if ((global->flags & DAEMON_RNDOVERWRITE) && S_ISREG(st.st_mode)) {
		int w = RAND_write_file(name);
		if (w > 0) {
			log_message(LOG_DEBUG, "Wrote %d new random bytes to %s", w, name);
		} else {
			tls_error_log("RAND_write_file");
			log_message(LOG_WARNING,
			    "Failed to write strong random data to %s - may be a permissions or "
			    "seeding problem",
			    name);
		}
	}
	return n;
}

static int random_seed(const DAEMON_OPTIONS *global)
{
	// The library's generators always accept seed material.
	if (RAND_status()) {
		log_message(LOG_DEBUG, "No PRNG seeding was required");
		return 0;
	}
	// Sources are tried in order (the configured file, the library's default seed file, then
	// /dev/urandom), stopping as soon as RAND_status reports enough entropy.
	int total = seed_file(global->rand_file.c_str(), global);
	if (RAND_status())
		return 0;
	char buf[1024];
	const char *def = RAND_file_name(buf, sizeof buf);
	total += seed_file(def, global);
	if (RAND_status())
		return 0;
	total += seed_file("/dev/urandom", global);
	if (RAND_status())
		return 0;
	// Reached only when all three sources fell short; total sums the bytes read from each.
	log_message(LOG_ERR, "PRNG seeded with %d bytes total", total);
	log_message(LOG_ERR, "PRNG was not seeded with enough random bytes");
	return 1;
}

int tls_apply_globals(const DAEMON_OPTIONS *global)
{
	if (fips_apply(global->flags & DAEMON_FIPS))
		return 1;
	if (compression_apply(global->compression))
		return 1;
	if (random_seed(global))
		return 1;
	// Error strings are loaded only after FIPS, compression and seeding all succeeded.
	OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
	return 0;
}

// ---------------------------------------------------------------------------
// Context build

static int config_commands(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	// With no entries the context is left untouched and no configuration context is created.
	if (s->config.texts.empty())
		return 0;
	std::unique_ptr<SSL_CONF_CTX, ossl_free> cctx(SSL_CONF_CTX_new());
	if (!cctx) {
		tls_error_log("SSL_CONF_CTX_new");
		return 1;
	}
	// FILE takes command names as written in a configuration file, CERTIFICATE permits certificate
	// and key commands, and CLIENT or SERVER limits the commands to the section's side.
	SSL_CONF_CTX_set_flags(cctx.get(), SSL_CONF_FLAG_FILE | SSL_CONF_FLAG_CERTIFICATE |
	                                       ((s->flags & SF_CLIENT) ? SSL_CONF_FLAG_CLIENT
	                                                              : SSL_CONF_FLAG_SERVER));
	SSL_CONF_CTX_set_ssl_ctx(cctx.get(), ctx);
	for (const std::string &entry : s->config.texts) {
		std::string cmd = entry, param;
		// Each entry is split at its first colon: "MinProtocol:TLSv1.2" gives the command
		// "MinProtocol" and the value "TLSv1.2". An entry without a colon passes a null value.
		size_t colon = entry.find(':');
		bool has_param = colon != std::string::npos;
		if (has_param) {
			cmd = entry.substr(0, colon);
			param = entry.substr(colon + 1);
		}
		int rc = SSL_CONF_cmd(cctx.get(), cmd.c_str(), has_param ? param.c_str() : nullptr);
		// 2 means the command used its value, 1 means the command ran alone, -3 means a value was
		// missing and -2 means the command is unknown; any other result is a library error. The
		// first failing entry ends the build.
		if (rc == 2) {
			log_message(LOG_DEBUG, "OpenSSL config \"%s\" set to \"%s\"", cmd.c_str(),
			    param.c_str());
		} else if (rc == 1) {
			log_message(LOG_DEBUG, "OpenSSL config command \"%s\" executed", cmd.c_str());
		} else if (rc == -3) {
			log_message(LOG_ERR, "OpenSSL config command \"%s\" requires a parameter",
			    cmd.c_str());
			return 1;
		} else if (rc == -2) {
			log_message(LOG_ERR, "OpenSSL config command \"%s\" was not recognised",
			    cmd.c_str());
			return 1;
		} else {
			tls_error_log("SSL_CONF_cmd");
			return 1;
		}
	}
	// Finishing must follow all the commands; its failure fails the build like a refused command.
	if (!SSL_CONF_CTX_finish(cctx.get())) {
		tls_error_log("SSL_CONF_CTX_finish");
		return 1;
	}
	return 0;
}

static int dh_setup(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	const char *dh_cipher = nullptr;
	// Scans the context's cipher list for the first suite with DH key exchange. The leading space
	// in " Kx=DH" keeps "Kx=ECDH" suites from matching.
	STACK_OF(SSL_CIPHER) *ciphers = SSL_CTX_get_ciphers(ctx);
	char desc[256];
	for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); i++) {
		const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(ciphers, i);
		if (SSL_CIPHER_description(cipher, desc, sizeof desc) && strstr(desc, " Kx=DH")) {
			dh_cipher = SSL_CIPHER_get_name(cipher);
			break;
		}
	}
	// Without such a suite no DH parameters are set at all.
	if (!dh_cipher) {
		log_message(LOG_INFO, "DH initialization skipped: no DH ciphersuites");
		return 0;
	}
	log_message(LOG_INFO, "DH initialization needed for %s", dh_cipher);
	log_message(LOG_DEBUG, "DH initialization");
	// Parameters found in the certificate file take precedence over the shared ones.
	if (!s->cert.empty()) {
		secret_bytes pem;
		if (!tls_file_read(s->cert, &pem)) {
			tls_error_log("BIO_new_file");
			return 1;
		}
		bio_ptr bio(tls_file_bio(pem));
		if (!bio) {
			tls_error_log("BIO_new_mem_buf");
			return 1;
		}
		// Reads the first parameter block of any type; only DH is used, and anything else is freed
		// below.
		EVP_PKEY *params = PEM_read_bio_Parameters(bio.get(), nullptr);
		if (params && EVP_PKEY_is_a(params, "DH")) {
			log_message(LOG_DEBUG, "Using DH parameters from %s", s->cert.c_str());
			int bits = EVP_PKEY_get_bits(params);
			// set0 takes ownership on success; on failure the parameters are still ours and are
			// freed here.
			if (!SSL_CTX_set0_tmp_dh_pkey(ctx, params)) {
				EVP_PKEY_free(params);
				tls_error_log("SSL_CTX_set0_tmp_dh_pkey");
				return 1;
			}
			log_message(LOG_INFO, "%d-bit DH parameters loaded", bits);
			return 0;
		}
		EVP_PKEY_free(params);
		// The failed read leaves errors on the queue; clearing them keeps them out of a later
		// error log.
		ERR_clear_error();
		log_message(LOG_DEBUG, "Could not load DH parameters from %s", s->cert.c_str());
	} else {
		log_message(LOG_DEBUG, "No certificate available to load DH parameters");
	}
	std::lock_guard<std::mutex> hold(dh_lock);
	EVP_PKEY *shared = dh_shared.get();
	// up_ref gives the context its own reference, which set0 takes over; that reference is dropped
	// only when set0 refuses it.
	if (shared && EVP_PKEY_up_ref(shared) && !SSL_CTX_set0_tmp_dh_pkey(ctx, shared)) {
		EVP_PKEY_free(shared);
		tls_error_log("SSL_CTX_set0_tmp_dh_pkey");
		return 1;
	}
	// dh_shared marks this section for tls_dh_regenerate, which replaces the parameters on its
	// context.
	tls_dh_needed = true;
	s->dh_shared = true;
	log_message(LOG_INFO, "Using dynamic DH parameters");
	return 0;
}

// A list option the library refused: its errors, then one line naming the
// service, the option and the value.
static void list_error_log(const SERVICE_OPTIONS *s, const char *option, const std::string &value,
    const char *call)
{
	// The reason text is fetched before the errors are logged, so the final line can repeat it.
	std::string reason = tls_error_reason();
	tls_error_log(call);
	log_message(LOG_ERR, "%s: Invalid \"%s = %s\": %s", conf_label(s, option).c_str(), option,
	    value.c_str(), reason.c_str());
}

// A server section's session id context: a digest of its name, its
// settings and what its store trusts (certificates, CRLs), so that a
// session made by one section (or by one whose settings or trusted
// certificates have changed since) never resumes in another: the other's
// client-certificate rules, verification and back end apply to a full
// handshake instead. A section read from the same lines with the same
// trusted files keeps its context across reloads, and its clients resume.
static int session_context_set(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	std::unique_ptr<EVP_MD_CTX, ossl_free> md(EVP_MD_CTX_new());
	// SHA-256 over, in order: a 24-byte label (its 23 characters and the NUL); the section name
	// with its NUL, so the name and the following bytes cannot run together; the settings digest;
	// and the DER form of each certificate and CRL in the store.
	bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) &&
	          EVP_DigestUpdate(md.get(), "quarvel session context", 24) &&
	          EVP_DigestUpdate(md.get(), s->servname.c_str(), s->servname.size() + 1) &&
	          EVP_DigestUpdate(md.get(), s->settings_digest.data(), s->settings_digest.size());
	STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
	// Objects of other kinds, and ones that fail to encode, are skipped. Because der starts null,
	// i2d allocates the buffer, which is freed every round.
	for (int i = 0; ok && objects && i < sk_X509_OBJECT_num(objects); i++) {
		X509_OBJECT *o = sk_X509_OBJECT_value(objects, i);
		unsigned char *der = nullptr;
		int len = -1;
		if (X509 *cert = X509_OBJECT_get0_X509(o))
			len = i2d_X509(cert, &der);
		else if (X509_CRL *crl = X509_OBJECT_get0_X509_CRL(o))
			len = i2d_X509_CRL(crl, &der);
		if (len > 0)
			ok = EVP_DigestUpdate(md.get(), der, (size_t)len);
		OPENSSL_free(der);
	}
	unsigned len = 0;
	// The 32-byte SHA-256 result fits the library's 32-byte limit for an id context. It is also
	// kept in session_context for session_ours.
	if (!ok || !EVP_DigestFinal_ex(md.get(), s->session_context.data(), &len) ||
	    !SSL_CTX_set_session_id_context(ctx, s->session_context.data(), len)) {
		tls_error_log("SSL_CTX_set_session_id_context");
		return 1;
	}
	return 0;
}

// The rotating ticket keys of a server section: those of the running
// section of the same name and period when there is one (a reload keeps
// the keys and when they change, so that its clients keep resuming), else
// a new ring.
static std::shared_ptr<tls_ticket_ring> ticket_ring_for(const SERVICE_OPTIONS *s)
{
	// Only deployed (running) sections are searched. A ring built from a key file is never shared,
	// and a changed rotation period gets a new ring.
	for (const SERVICE_OPTIONS *p = conf_deployed.defaults; p; p = p->next)
		if (p->servname == s->servname && !(p->flags & SF_CLIENT) && p->run->ticket_ring &&
		    !tls_ticket_ring_fixed(p->run->ticket_ring.get()) && p->ticket_rotation == s->ticket_rotation)
			return p->run->ticket_ring;
	return tls_ticket_ring_create(s->ticket_rotation);
}

int ctx_build(SERVICE_OPTIONS *s)
{
	log_message(LOG_DEBUG, "Initializing context [%s]", s->servname.c_str());
	bool client = s->flags & SF_CLIENT;
	// In FIPS mode algorithms come only from the FIPS provider; otherwise the FIPS provider is
	// excluded.
	const char *props = EVP_default_properties_is_fips_enabled(nullptr) ? "fips=yes"
	                                                                   : "provider!=fips";
	SSL_CTX *ctx = SSL_CTX_new_ex(nullptr, props, client ? TLS_client_method() : TLS_server_method());
	if (!ctx) {
		tls_error_log("SSL_CTX_new");
		return 1;
	}
	// The section owns the context from here on; ctx_release frees it.
	s->ctx = ctx;
	if (s->min_proto_version && !SSL_CTX_set_min_proto_version(ctx, s->min_proto_version)) {
		log_message(LOG_ERR, "Failed to set the minimum protocol version 0x%X",
		    (unsigned)s->min_proto_version);
		return 1;
	}
	if (s->max_proto_version && !SSL_CTX_set_max_proto_version(ctx, s->max_proto_version)) {
		log_message(LOG_ERR, "Failed to set the maximum protocol version 0x%X",
		    (unsigned)s->max_proto_version);
		return 1;
	}
	// The back link lets callbacks find the section from the context through tls_ctx_section.
	if (!SSL_CTX_set_ex_data(ctx, tls_index_opt, s)) {
		tls_error_log("SSL_CTX_set_ex_data");
		return 1;
	}
	// A negative level means unset; the library default is then raised to at least 2.
	if (s->security_level >= 0) {
		SSL_CTX_set_security_level(ctx, s->security_level);
		log_message(LOG_INFO, "User-specified security level set: %d", s->security_level);
	} else if (SSL_CTX_get_security_level(ctx) < 2) {
		SSL_CTX_set_security_level(ctx, 2);
		log_message(LOG_INFO, "quarvel default security level set: %d", 2);
	} else {
		log_message(LOG_INFO, "OpenSSL security level is used: %d", SSL_CTX_get_security_level(ctx));
	}
	// From security level 1 on the library cannot complete a handshake
	// below TLS 1.2; saying so as the minimum makes an older client get the
	// "protocol version" alert instead of a failure of another kind.
	if (!s->min_proto_version && SSL_CTX_get_security_level(ctx) >= 1 &&
	    (!s->max_proto_version || s->max_proto_version >= TLS1_2_VERSION) &&
	    !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)) {
		tls_error_log("SSL_CTX_set_min_proto_version");
		return 1;
	}
	log_message(LOG_DEBUG, "Ciphers: %s", s->cipher_list.c_str());
	if (!SSL_CTX_set_cipher_list(ctx, s->cipher_list.c_str())) {
		list_error_log(s, "ciphers", s->cipher_list, "SSL_CTX_set_cipher_list");
		return 1;
	}
	log_message(LOG_DEBUG, "TLSv1.3 ciphersuites: %s", s->ciphersuites.c_str());
	if (!SSL_CTX_set_ciphersuites(ctx, s->ciphersuites.c_str())) {
		list_error_log(s, "ciphersuites", s->ciphersuites, "SSL_CTX_set_ciphersuites");
		return 1;
	}
	// SSLv3 is always off. The options follow a fixed order so that the configured set and clear
	// masks come last and win.
	SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
	// The server's order of ciphers wins over the client's.
	if (!client)
		SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
	// With resumption off, a server sends no TLS 1.2 tickets; TLS 1.3 tickets are stopped
	// separately below with num_tickets 0.
	if (!client && !(s->flags & SF_SESSION_RESUME))
		SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
	// Cleared before the configured masks are applied, so the set mask can still turn it back on.
	SSL_CTX_clear_options(ctx, SSL_OP_NO_COMPRESSION);
	SSL_CTX_set_options(ctx, s->ssl_options_set);
	SSL_CTX_clear_options(ctx, s->ssl_options_clear);
	log_message(LOG_DEBUG, "TLS options: 0x%lX (+0x%lX, -0x%lX)",
	    (unsigned long)SSL_CTX_get_options(ctx), (unsigned long)s->ssl_options_set,
	    (unsigned long)s->ssl_options_clear);
	// Configuration commands run after the option masks and can override anything set so far.
	if (config_commands(ctx, s))
		return 1;
	// Partial writes and a moving write buffer allow non-blocking writes to resume with the
	// remaining data. Released buffers are turned off again for each TLS object in conn_ssl_make.
	SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
	                          SSL_MODE_RELEASE_BUFFERS);
	if (!client) {
		if (!(s->flags & SF_SESSION_RESUME) && !SSL_CTX_set_num_tickets(ctx, 0)) {
			tls_error_log("SSL_CTX_set_num_tickets");
			return 1;
		}
	}
	if (s->flags & SF_SESSION_RESUME) {
		// The cache is consulted on both sides but stores nothing by itself; tls_conn_start adds
		// new server sessions through tls_session_cache_add.
		SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_BOTH |
		                                        SSL_SESS_CACHE_NO_INTERNAL_STORE);
		log_message(LOG_INFO, "Session resumption enabled");
	} else {
		SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
		log_message(LOG_INFO, "Session resumption disabled");
	}
	SSL_CTX_sess_set_cache_size(ctx, (long)s->session_size);
	SSL_CTX_set_timeout(ctx, (long)s->session_timeout);
	// Tickets of a server section are made with keys that rotate, unless
	// the configuration gives a static one.
	if (!client && (s->flags & SF_SESSION_RESUME) && s->ticket_key.bytes.empty())
		s->run->ticket_ring = s->ticket_file_keys.empty()
		                          ? ticket_ring_for(s)
		                          : tls_ticket_ring_create_fixed(s->ticket_file_keys);
	tls_session_callbacks_install(ctx, s);
	tls_conn_callbacks_install(ctx, s);
	if (tls_conn_alpn_setup(ctx, s))
		return 1;
	if (tls_keys_load(ctx, s))
		return 1;
	// trust_setup fills the certificate store that session_context_set then digests, so the id
	// context must be computed after it.
	if (trust_setup(s) || stapling_setup(s))
		return 1;
	if (!client && session_context_set(ctx, s))
		return 1;
	// DH setup comes after the cipher lists are set, because dh_setup scans them for DH suites.
	if (client) {
		log_message(LOG_INFO, "DH initialization skipped: client section");
	} else if (dh_setup(ctx, s)) {
		return 1;
	}
	log_message(LOG_DEBUG, "ECDH initialization");
	// An invalid curves list fails the build. Its errors are cleared rather than logged, since the
	// message already names the option.
	if (!SSL_CTX_set1_groups_list(ctx, s->curves.c_str())) {
		log_message(LOG_ERR, "%s: Invalid groups list in 'curves': %s",
		    conf_label(s, "curves").c_str(), s->curves.c_str());
		ERR_clear_error();
		return 1;
	}
	log_message(LOG_DEBUG, "ECDH initialized with curves %s", s->curves.c_str());
	return 0;
}

bool ctx_protocols_available(const SERVICE_OPTIONS *s)
{
	// A section without a context has nothing to check and counts as available.
	if (!s->ctx)
		return true;
	SSL *ssl = SSL_new(s->ctx);
	if (!ssl) {
		ERR_clear_error();
		return false;
	}
	// The library lists no cipher when no protocol version in the
	// context's range is enabled (versions it was built without, or
	// refused at the security level).
	STACK_OF(SSL_CIPHER) *ciphers = SSL_get1_supported_ciphers(ssl);
	bool any = ciphers && sk_SSL_CIPHER_num(ciphers) > 0;
	sk_SSL_CIPHER_free(ciphers);
	SSL_free(ssl);
	// Errors from the probe are cleared so they do not surface later.
	ERR_clear_error();
	return any;
}

void ctx_release(SERVICE_OPTIONS *s)
{
	// With neither a context nor sessions there is nothing to do, so a repeated call stays quiet.
	if (!s->ctx && !s->run->session && s->run->connect_session.empty())
		return;
	log_message(LOG_DEBUG, "Cleaning up context [%s]", s->servname.c_str());
	// Stapling is torn down first, since its thread and cached response belong to the section
	// being released.
	stapling_teardown(s);
	if (s->run->session) {
		SSL_SESSION_free(s->run->session);
		s->run->session = nullptr;
	}
	// Every per-address client session slot is freed and set to null.
	for (SSL_SESSION *&sess : s->run->connect_session) {
		if (sess)
			SSL_SESSION_free(sess);
		sess = nullptr;
	}
	if (s->ctx) {
		SSL_CTX_free(s->ctx);
		s->ctx = nullptr;
		tls_removed_sessions_free();
	}
}
// ---------------------------------------------------------------------------
// Daily DH parameters

static int dh_progress(EVP_PKEY_CTX *)
{
	pollset_nap(0, 100); // yield; ends the thread when the process terminates
	return 1;
}

int tls_dh_regenerate()
{
	// Generates new 2048-bit parameters with generator 2; this slow work happens before any lock
	// is taken.
	std::unique_ptr<EVP_PKEY_CTX, ossl_free> pctx(
	    EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
	EVP_PKEY *fresh = nullptr;
	if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) <= 0) {
		tls_error_log("DH_new");
		return 1;
	}
	// The progress callback naps between steps so the generation yields the processor.
	EVP_PKEY_CTX_set_cb(pctx.get(), dh_progress);
	if (EVP_PKEY_CTX_set_dh_paramgen_prime_len(pctx.get(), 2048) <= 0 ||
	    EVP_PKEY_CTX_set_dh_paramgen_generator(pctx.get(), 2) <= 0 ||
	    EVP_PKEY_paramgen(pctx.get(), &fresh) <= 0) {
		tls_error_log("DH_generate_parameters_ex");
		return 1;
	}
	{
		std::lock_guard<std::mutex> hold(dh_lock);
		// Replacing the pointer under dh_lock drops only the process's own reference to the old
		// parameters; contexts keep theirs.
		dh_shared.reset(fresh);
	}
	// The deployed list is walked with conf_lock held shared, and dh_lock is held again while
	// dh_shared is read.
	std::shared_lock<std::shared_mutex> conf(conf_lock);
	std::lock_guard<std::mutex> hold(dh_lock);
	for (SERVICE_OPTIONS *s = conf_deployed.defaults; s; s = s->next) {
		// Only sections that fell back to the shared parameters in dh_setup, and that still have a
		// context, are updated.
		if (!s->dh_shared || !s->ctx)
			continue;
		// Each context gets its own reference, which set0 takes; if set0 refuses, that reference
		// is dropped.
		if (EVP_PKEY_up_ref(dh_shared.get()) && !SSL_CTX_set0_tmp_dh_pkey(s->ctx, dh_shared.get()))
			EVP_PKEY_free(dh_shared.get());
	}
	return 0;
}
