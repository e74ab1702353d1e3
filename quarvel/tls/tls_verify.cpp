/*
 * Sets up and runs peer certificate verification for a section's TLS context. trust_setup runs
 * while the context is built: it loads the CA file and directory into the context's store, or the
 * system's store when the section verifies by default and names neither, and gives a server's CA
 * subject names to its clients as the acceptable issuers. It also adds CRLs, sets the verify mode
 * with peer_cert_callback, and warns about setups that leave the peer unchecked. During a
 * handshake the library calls peer_cert_callback once for each certificate of the chain. The
 * callback finds the section through the connection's tls_conn and applies cert_check and then the
 * OCSP check, recording on the connection which of them rejected.
 */
#include "tls/tls_verify.h"

#include "core/ossl_holders.h"
#include "core/conf.h"
#include "core/log.h"
#include "tls/ocsp.h"
#include "tls/tls_conn.h"
#include "tls/tls_session.h"
#include "tls/tls_error.h"
#include "tls/tls_file.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

std::string x509_name_text(const X509_NAME *name)
{
	// A memory BIO collects the printed name, and the text is then read from the BIO's own buffer,
	// so it must be copied into the std::string before bio is freed on return.
	std::unique_ptr<BIO, ossl_free> bio(BIO_new(BIO_s_mem()));
	if (!bio)
		return "BIO_new() failed";
	X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
	char *text = nullptr;
	long len = BIO_get_mem_data(bio.get(), &text);
	// A length of 0 with a null pointer gives an empty string; only a negative length, or a
	// missing buffer for a non-zero length, counts as a failure.
	if (len < 0 || (len > 0 && !text))
		return "BIO_read() failed";
	return std::string(text ? text : "", (size_t)len);
}

std::string x509_subject_text(const X509 *cert)
{
	return cert ? x509_name_text(X509_get_subject_name(cert)) : std::string();
}

std::string x509_serial_text(const X509 *cert)
{
	std::string out;
	// Any step that fails leaves out empty; the hex text and the BIGNUM are each released with
	// their own free function.
	if (BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
		if (char *hex = BN_bn2hex(bn)) {
			out = hex;
			OPENSSL_free(hex);
		}
		BN_free(bn);
	}
	return out;
}

void x509_names_log(const char *label, const STACK_OF(X509_NAME) * names)
{
	// A null stack and an empty one are logged differently, so a missing list can be told from an
	// empty one.
	if (!names) {
		log_message(LOG_INFO, "%s list not found", label);
		return;
	}
	int n = sk_X509_NAME_num(names);
	if (n == 0) {
		log_message(LOG_INFO, "%s list is empty", label);
		return;
	}
	for (int i = 0; i < n; i++)
		log_message(LOG_INFO, "%s: %s", label, x509_name_text(sk_X509_NAME_value(names, i)).c_str());
}

// The subject names of the certificates in the CA file and directory.
static STACK_OF(X509_NAME) * ca_names(const SERVICE_OPTIONS *s, const secret_bytes &ca_pem)
{
	// The caller owns the returned stack; it is null only when the stack itself can't be
	// allocated, and it may come back empty.
	STACK_OF(X509_NAME) *names = sk_X509_NAME_new_null();
	if (!names)
		return nullptr;
	// Reads from the PEM that trust_setup already loaded, so the CA file is not read a second
	// time.
	if (!s->ca_file.empty())
		tls_file_subjects(names, ca_pem);
	if (!s->ca_dir.empty())
		SSL_add_dir_cert_subjects_to_stack(names, s->ca_dir.c_str());
	ERR_clear_error(); // files without certificates are not an error here
	return names;
}

// Returns 1 at the first failure, after logging the option and path, and 0 otherwise. The CRL
// check flag is set only when a file or a directory was given.
static int crl_setup(SERVICE_OPTIONS *s, X509_STORE *store)
{
	if (!s->crl_file.empty()) {
		secret_bytes pem;
		if (!tls_file_read(s->crl_file, &pem) || !tls_file_crls(store, pem)) {
			tls_load_error_log(conf_label(s, "CRLfile"), "CRL file", s->crl_file, "PEM_read_bio_X509_CRL");
			return 1;
		}
		log_message(LOG_DEBUG, "Loaded %s revocation lookup file", s->crl_file.c_str());
	}
	if (!s->crl_dir.empty()) {
		// The hash-dir lookup reads CRL files by issuer hash when a chain is verified, not here,
		// so a bad file in the directory only shows up during a handshake.
		X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
		if (!lookup) {
			tls_error_log("X509_STORE_add_lookup(X509_LOOKUP_hash_dir)");
			return 1;
		}
		if (!X509_LOOKUP_add_dir(lookup, s->crl_dir.c_str(), X509_FILETYPE_PEM)) {
			tls_load_error_log(conf_label(s, "CRLpath"), "CRL directory", s->crl_dir, "X509_LOOKUP_add_dir");
			return 1;
		}
		log_message(LOG_DEBUG, "Added %s revocation lookup directory", s->crl_dir.c_str());
	}
	if (!s->crl_file.empty() || !s->crl_dir.empty())
		X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
	return 0;
}

// The system's trusted certificates for a client section that verifies by
// default: the library's default file and directory (SSL_CERT_FILE and
// SSL_CERT_DIR name others); an error when neither holds any.
static int system_trust(SERVICE_OPTIONS *s)
{
	SSL_CTX *ctx = s->ctx;
	// These environment names only feed the log text; SSL_CTX_set_default_verify_paths reads the
	// same variables itself.
	const char *file = getenv(X509_get_default_cert_file_env());
	const char *dir = getenv(X509_get_default_cert_dir_env());
	if (!file)
		file = X509_get_default_cert_file();
	if (!dir)
		dir = X509_get_default_cert_dir();
	if (!SSL_CTX_set_default_verify_paths(ctx))
		tls_error_log("SSL_CTX_set_default_verify_paths");
	ERR_clear_error(); // a missing file or directory is told below
	// The default file is loaded into the store now, but a directory is only searched per lookup,
	// so an empty store still counts as trust when the directory exists.
	STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
	struct stat st;
	bool any = (objects && sk_X509_OBJECT_num(objects) > 0) ||
	           (stat(dir, &st) == 0 && S_ISDIR(st.st_mode));
	if (!any) {
		log_message(LOG_ERR,
		    "Service [%s]: No trusted certificates found in the system's store (%s, %s): "
		    "configure CAfile or CApath",
		    s->servname.c_str(), file, dir);
		return 1;
	}
	log_message(LOG_INFO, "Service [%s]: verifying the server against the system's trusted "
	                      "certificates (%s, %s)",
	    s->servname.c_str(), file, dir);
	return 0;
}

// Returns 1 on failure and 0 otherwise. A CA file or directory that fails to load is only logged
// here; it stops setup when it leaves no trusted names and the section verifies chains or peers.
int trust_setup(SERVICE_OPTIONS *s)
{
	SSL_CTX *ctx = s->ctx;
	bool client = s->flags & SF_CLIENT;
	bool verifying = s->flags & (SF_VERIFY_CHAIN | SF_VERIFY_PEER);
	// Each location on its own, so that a failure names its file.
	secret_bytes ca_pem;
	if (!s->ca_file.empty() && (!tls_file_read(s->ca_file, &ca_pem) ||
	                               !tls_file_trust(SSL_CTX_get_cert_store(ctx), ca_pem)))
		tls_load_error_log(conf_label(s, "CAfile"), "CA file", s->ca_file, "PEM_X509_INFO_read_bio");
	if (!s->ca_dir.empty() && !SSL_CTX_load_verify_dir(ctx, s->ca_dir.c_str()))
		tls_load_error_log(conf_label(s, "CApath"), "CA directory", s->ca_dir,
		    "SSL_CTX_load_verify_locations");

	// The system's store is used only with SF_VERIFY_DEFAULT and neither CAfile nor CApath. No
	// names stack is built then, so the system's CA subjects are never announced to peers.
	bool system_store = (s->flags & SF_VERIFY_DEFAULT) && s->ca_file.empty() && s->ca_dir.empty();
	std::unique_ptr<STACK_OF(X509_NAME), ossl_free> names(
	    system_store ? nullptr : ca_names(s, ca_pem));
	if (system_store) {
		if (system_trust(s))
			return 1;
	} else if (!names || sk_X509_NAME_num(names.get()) == 0) {
		log_message(verifying ? LOG_ERR : LOG_INFO, "Service [%s]: No trusted certificates found",
		    s->servname.c_str());
		if (verifying)
			return 1;
	} else if (client) {
		x509_names_log("Configured trusted server CA", names.get());
	} else {
		x509_names_log("Configured trusted client CA", names.get());
		// The context takes ownership of the stack, so names is released rather than freed. A
		// server sends these subjects in its certificate request.
		SSL_CTX_set_client_CA_list(ctx, names.release());
	}

	if (crl_setup(s, SSL_CTX_get_cert_store(ctx)))
		return 1;

	// Example: SF_REQUEST_CERT alone gives SSL_VERIFY_PEER; adding SF_REQUIRE_CERT with no
	// redirect targets also sets FAIL_IF_NO_PEER_CERT.
	int mode = SSL_VERIFY_NONE;
	if (s->flags & SF_REQUEST_CERT) {
		mode = SSL_VERIFY_PEER;
		// A section that redirects unauthenticated clients only asks, so
		// that a client without a certificate completes the handshake.
		if ((s->flags & SF_REQUIRE_CERT) && s->redirect_addr.names.texts.empty())
			mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
	}
	// peer_cert_callback decides for each certificate; a section with neither verify flag has it
	// accept every one.
	SSL_CTX_set_verify(ctx, mode, peer_cert_callback);

	if (!client && (s->flags & SF_REQUIRE_CERT) && !(s->flags & (SF_VERIFY_CHAIN | SF_VERIFY_PEER))) {
		log_message(LOG_WARNING, "Service [%s] accepts client certificates from any issuer",
		    s->servname.c_str());
		log_message(LOG_WARNING, "Use \"verifyChain\" or \"verifyPeer\" to check client certificates");
	}
	// A client section with PSK keys gets none of these warnings.
	if (client && s->psk_keys.empty() && !(s->flags & SF_VERIFY_PEER)) {
		if (!(s->flags & SF_VERIFY_CHAIN)) {
			log_message(LOG_WARNING, "Service [%s] needs authentication to prevent MITM attacks",
			    s->servname.c_str());
		} else if (s->check_host.texts.empty() && s->check_email.texts.empty() &&
		           s->check_ip.texts.empty()) {
			log_message(LOG_WARNING, "Service [%s] uses \"verifyChain\" without subject checks",
			    s->servname.c_str());
			log_message(LOG_WARNING, "Use \"checkHost\" or \"checkIP\" to restrict trusted certificates");
		}
	}
	return 0;
}

// checkHost, then checkEmail, then checkIP against the peer's certificate.
static bool subject_checks(const SERVICE_OPTIONS *s, X509 *cert)
{
	// One match of any kind is enough, and a section with no checks accepts every certificate.
	if (s->check_host.texts.empty() && s->check_email.texts.empty() && s->check_ip.texts.empty()) {
		log_message(LOG_INFO, "CERT: No subject checks configured");
		return true;
	}
	for (const std::string &host : s->check_host.texts) {
		char *peer = nullptr;
		// On a match the library stores in peer an allocated copy of the certificate name that
		// matched, such as a wildcard; it is logged and then freed.
		if (X509_check_host(cert, host.c_str(), host.size(), 0, &peer) > 0) {
			log_message(LOG_INFO, "CERT: Host name \"%s\" matched with \"%s\"", host.c_str(),
			    peer ? peer : host.c_str());
			OPENSSL_free(peer);
			return true;
		}
	}
	for (const std::string &email : s->check_email.texts) {
		if (X509_check_email(cert, email.c_str(), email.size(), 0) > 0) {
			log_message(LOG_INFO, "CERT: Email address \"%s\" matched", email.c_str());
			return true;
		}
	}
	for (const std::string &ip : s->check_ip.texts) {
		if (X509_check_ip_asc(cert, ip.c_str(), 0) > 0) {
			log_message(LOG_INFO, "CERT: IP address \"%s\" matched", ip.c_str());
			return true;
		}
	}
	// Failed checks may leave library errors queued; they are cleared so they are not reported
	// against a later call on this thread.
	ERR_clear_error();
	// What was expected, so that the mismatch can be told at once.
	std::string expected;
	for (const auto &[option, list] : {std::pair{"checkHost", &s->check_host},
	         std::pair{"checkEmail", &s->check_email}, std::pair{"checkIP", &s->check_ip}})
		for (const std::string &text : list->texts)
			expected += std::string(expected.empty() ? "" : ", ") + option + " \"" + text + "\"";
	log_message(LOG_WARNING, "CERT: Subject checks failed: no match for %s", expected.c_str());
	return false;
}

// Verifying the peer (rather than its chain) trusts exactly the
// certificates installed in the store: same subject and same public key.
static bool locally_installed(X509_STORE_CTX *store, X509 *cert)
{
	// get1 returns a new stack that found frees. A match needs the same subject and the same
	// public key bits, so another key under the same subject does not match.
	std::unique_ptr<STACK_OF(X509), ossl_free> found(
	    X509_STORE_CTX_get1_certs(store, X509_get_subject_name(cert)));
	// A lookup that finds nothing leaves an error queued; it is cleared because a missing match is
	// handled below.
	ERR_clear_error();
	const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(cert);
	for (int i = 0; found && key && i < sk_X509_num(found.get()); i++) {
		const ASN1_BIT_STRING *other = X509_get0_pubkey_bitstr(sk_X509_value(found.get(), i));
		if (other && ASN1_STRING_cmp(key, other) == 0) {
			log_message(LOG_INFO, "CERT: Locally installed certificate matched");
			return true;
		}
	}
	log_message(LOG_WARNING, "CERT: Certificate not found in local repository");
	// Sets the reason the library reports when this certificate fails the handshake.
	X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
	return false;
}

// Returns false to reject. With SF_VERIFY_CHAIN any pre-verification error rejects. With only
// SF_VERIFY_PEER, for example, an intermediate at depth 1 without a local issuer passes, and so
// does a leaf failing with CERT_UNTRUSTED, which goes on to the checks below. An expired leaf is
// rejected.
static bool cert_check(const SERVICE_OPTIONS *s, int preverify_ok, X509_STORE_CTX *store,
    int depth, X509 *cert)
{
	if (preverify_ok) {
		log_message(LOG_DEBUG, "CERT: Pre-verification succeeded");
	} else {
		int err = X509_STORE_CTX_get_error(store);
		bool untrusted_leaf = err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
		                      err == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE ||
		                      err == X509_V_ERR_CERT_UNTRUSTED;
		if ((s->flags & SF_VERIFY_CHAIN) || (depth == 0 && !untrusted_leaf)) {
			log_message(LOG_WARNING, "CERT: Pre-verification error: %s",
			    X509_verify_cert_error_string(err));
			return false;
		}
		log_message(LOG_INFO, "CERT: Pre-verification error ignored: %s",
		    X509_verify_cert_error_string(err));
	}
	// The subject checks and the locally installed rule apply only to the leaf, at depth 0.
	if (depth != 0)
		return true;
	if (!cert || !subject_checks(s, cert))
		return false;
	if ((s->flags & SF_VERIFY_PEER) && !locally_installed(store, cert))
		return false;
	return true;
}

int peer_cert_callback(int preverify_ok, X509_STORE_CTX *store)
{
	// The SSL comes from the store context's ex data, and the connection from the SSL; without a
	// connection there is no section, so the certificate is rejected.
	SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
	tls_conn *t = ssl ? tls_conn_of(ssl) : nullptr;
	if (!t) {
		log_message(LOG_ERR, "INTERNAL ERROR: peer_cert_callback() called without CLI");
		return 0;
	}
	const SERVICE_OPTIONS *s = t->section;
	if (!(s->flags & (SF_VERIFY_CHAIN | SF_VERIFY_PEER))) {
		log_message(LOG_INFO, "CERT: Certificate verification disabled");
		return 1;
	}
	int depth = X509_STORE_CTX_get_error_depth(store);
	X509 *cert = X509_STORE_CTX_get_current_cert(store);
	std::string subject = x509_subject_text(cert);
	log_message(LOG_DEBUG, "Verification started at depth=%d: %s", depth, subject.c_str());
	// OCSP is asked only after cert_check accepts, and the connection records which of the two
	// rejected.
	if (!cert_check(s, preverify_ok, store, depth, cert)) {
		log_message(LOG_WARNING, "Rejected by CERT at depth=%d: %s", depth, subject.c_str());
		t->rejected_cert = true;
	} else if (ocsp_cert_status(ssl, store)) {
		log_message(depth == 0 ? LOG_NOTICE : LOG_INFO, "Certificate accepted at depth=%d: %s",
		    depth, subject.c_str());
		return 1;
	} else {
		log_message(LOG_WARNING, "Rejected by OCSP at depth=%d: %s", depth, subject.c_str());
		t->rejected_ocsp = true;
	}
	// A section with redirect targets lets the handshake complete and sends
	// the unauthenticated connection elsewhere.
	if (!s->redirect_addr.names.texts.empty() && !(s->flags & SF_CONNECT_BEFORE_TLS)) {
		// Without a session the mark cannot be kept, so the certificate is rejected.
		SSL_SESSION *sess = SSL_get_session(ssl);
		if (!sess) {
			log_message(LOG_ERR, "SSL_SESSION_set_ex_data: no session");
			return 0;
		}
		// Marks the session as not authenticated. The result of the call then picks the return:
		// true rejects, false accepts.
		return tls_session_set_authenticated(sess, false) ? 0 : 1;
	}
	return 0;
}
