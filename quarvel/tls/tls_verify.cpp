#include "tls/tls_verify.h"

#include "core/conf.h"
#include "core/log.h"
#include "tls/tls_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {
struct bio_free {
	void operator()(BIO *p) const { BIO_free(p); }
};
} // namespace

void tls_ca_names_log(const STACK_OF(X509_NAME) * names, const char *label)
{
	int n = names ? sk_X509_NAME_num(names) : 0;
	for (int i = 0; i < n; i++) {
		std::unique_ptr<BIO, bio_free> bio(BIO_new(BIO_s_mem()));
		if (!bio)
			return;
		X509_NAME_print_ex(bio.get(), sk_X509_NAME_value(names, i), 0, XN_FLAG_ONELINE);
		char *text = nullptr;
		long len = BIO_get_mem_data(bio.get(), &text);
		log_message(LOG_INFO, "%s: %.*s", label, (int)len, text ? text : "");
	}
}

// Logs a failed verification with the certificate's subject.
static int verify_callback(int ok, X509_STORE_CTX *store)
{
	if (ok)
		return 1;
	int depth = X509_STORE_CTX_get_error_depth(store);
	int err = X509_STORE_CTX_get_error(store);
	X509 *cert = X509_STORE_CTX_get_current_cert(store);
	char subject[256] = "";
	if (cert)
		X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
	log_message(LOG_WARNING, "Rejected by CERT at depth=%d: %s: %s", depth,
	    X509_verify_cert_error_string(err), subject);
	return 0;
}

int tls_verify_setup(SSL_CTX *ctx, SERVICE_OPTIONS *s)
{
	bool client = s->flags & SF_CLIENT;
	const char *file = s->ca_file.empty() ? nullptr : s->ca_file.c_str();
	const char *dir = s->ca_dir.empty() ? nullptr : s->ca_dir.c_str();
	if (file || dir) {
		if (!SSL_CTX_load_verify_locations(ctx, file, dir)) {
			tls_error_log("SSL_CTX_load_verify_locations");
			return 1;
		}
		if (file && !client) {
			STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(file);
			if (names)
				SSL_CTX_set_client_CA_list(ctx, names);
			else
				ERR_clear_error();
		}
	}
	X509_STORE *store = SSL_CTX_get_cert_store(ctx);
	if (!s->crl_file.empty() || !s->crl_dir.empty()) {
		if (!s->crl_file.empty() && !X509_STORE_load_file(store, s->crl_file.c_str())) {
			tls_error_log("X509_STORE_load_file");
			return 1;
		}
		if (!s->crl_dir.empty() && !X509_STORE_load_path(store, s->crl_dir.c_str())) {
			tls_error_log("X509_STORE_load_path");
			return 1;
		}
		X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
	}
	X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
	for (const std::string &h : s->check_host.texts)
		X509_VERIFY_PARAM_add1_host(param, h.c_str(), 0);
	if (!s->check_email.texts.empty())
		X509_VERIFY_PARAM_set1_email(param, s->check_email.texts[0].c_str(), 0);
	if (!s->check_ip.texts.empty())
		X509_VERIFY_PARAM_set1_ip_asc(param, s->check_ip.texts[0].c_str());
	// Verifying the peer alone trusts a certificate found in the CA store
	// even without its issuer.
	if ((s->flags & SF_VERIFY_PEER) && !(s->flags & SF_VERIFY_CHAIN))
		X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
	int mode = SSL_VERIFY_NONE;
	if (s->flags & (SF_REQUEST_CERT | SF_VERIFY_CHAIN | SF_VERIFY_PEER))
		mode = SSL_VERIFY_PEER;
	if (s->flags & SF_REQUIRE_CERT)
		mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
	bool verifying = s->flags & (SF_VERIFY_CHAIN | SF_VERIFY_PEER);
	SSL_CTX_set_verify(ctx, mode, verifying ? verify_callback : [](int, X509_STORE_CTX *) {
		return 1;
	});
	return 0;
}

int tls_ocsp_setup(SSL_CTX *, SERVICE_OPTIONS *s)
{
	if (!s->ocsp_url.empty() || (s->flags & SF_OCSP_AIA)) {
		log_message(LOG_ERR, "OCSP checking is not available in this build");
		return 1;
	}
	return 0;
}

void tls_ocsp_release(SERVICE_OPTIONS *s)
{
	if (s->ocsp_response_lock) {
		std::lock_guard<std::mutex> hold(*s->ocsp_response_lock);
		s->ocsp_response.clear();
	}
}
