#include "tls/ocsp_stapling.h"

#include "core/ossl_holders.h"
#include "core/conf.h"
#include "core/log.h"
#include "tls/ocsp.h"
#include "tls/tls_conn.h"
#include "tls/tls_error.h"
#include "tls/tls_verify.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

int stapling_setup(SERVICE_OPTIONS *s)
{
	s->ocsp_response_lock = std::make_shared<std::shared_mutex>();
	SSL_CTX *ctx = s->ctx;
	if (s->flags & SF_CLIENT) {
		if (!SSL_CTX_set_tlsext_status_cb(ctx, ocsp_staple_client)) {
			tls_error_log("OCSP: SSL_CTX_set_tlsext_status_cb");
			return 1;
		}
		log_message(LOG_DEBUG, "OCSP: Client OCSP stapling enabled");
	} else if (!s->psk_keys.empty()) {
		log_message(LOG_NOTICE, "OCSP: Server OCSP stapling is incompatible with PSK");
	} else {
		if (!SSL_CTX_set_tlsext_status_cb(ctx, ocsp_staple_server)) {
			tls_error_log("OCSP: SSL_CTX_set_tlsext_status_cb");
			return 1;
		}
		log_message(LOG_DEBUG, "OCSP: Server OCSP stapling enabled");
	}
	return 0;
}

void stapling_teardown(SERVICE_OPTIONS *s)
{
	if (s->ocsp_response_lock) {
		std::unique_lock<std::shared_mutex> hold(*s->ocsp_response_lock);
		std::vector<unsigned char>().swap(s->ocsp_response);
	}
	s->ocsp_response_lock.reset();
}

// The server's own certificate in front of its chain certificates.
static STACK_OF(X509) * own_chain(SSL *ssl)
{
	X509 *own = SSL_get_certificate(ssl);
	if (!own) {
		tls_error_log("OCSP: SSL_get_certificate");
		return nullptr;
	}
	STACK_OF(X509) *extra = nullptr;
	if (!SSL_CTX_get0_chain_certs(SSL_get_SSL_CTX(ssl), &extra)) {
		tls_error_log("OCSP: SSL_CTX_get0_chain_certs");
		return nullptr;
	}
	STACK_OF(X509) *chain = nullptr;
	if (extra) {
		chain = sk_X509_dup(extra);
		if (!chain)
			tls_error_log("OCSP: sk_X509_dup");
	} else {
		chain = sk_X509_new_null();
		if (!chain)
			tls_error_log("OCSP: sk_X509_new_null");
	}
	if (chain && !sk_X509_unshift(chain, own)) {
		tls_error_log("OCSP: sk_X509_unshift");
		sk_X509_free(chain);
		return nullptr;
	}
	return chain;
}

static int staple(SSL *ssl, const std::vector<unsigned char> &der)
{
	unsigned char *copy = (unsigned char *)OPENSSL_memdup(der.data(), der.size());
	if (!copy || !SSL_set_tlsext_status_ocsp_resp(ssl, copy, (long)der.size())) {
		OPENSSL_free(copy);
		tls_error_log("OCSP: SSL_set_tlsext_status_ocsp_resp");
		return SSL_TLSEXT_ERR_ALERT_FATAL;
	}
	log_message(LOG_DEBUG, "OCSP stapling: OCSP response sent back");
	return SSL_TLSEXT_ERR_OK;
}

int ocsp_staple_server(SSL *ssl, void *)
{
	log_message(LOG_DEBUG, "OCSP stapling: Server callback called");
	const tls_conn *t = tls_conn_of(ssl);
	if (!t)
		return SSL_TLSEXT_ERR_ALERT_FATAL;
	SERVICE_OPTIONS *s = t->section;
	std::unique_ptr<STACK_OF(X509), ossl_list_free> chain(own_chain(ssl));
	if (!chain)
		return SSL_TLSEXT_ERR_ALERT_FATAL;
	ocsp_check check;
	if (ocsp_check_init(&check, ssl, s, SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)), chain.get(), 0))
		return SSL_TLSEXT_ERR_ALERT_FATAL;

	std::vector<unsigned char> der;
	if (s->ocsp_response_lock) {
		std::shared_lock<std::shared_mutex> hold(*s->ocsp_response_lock);
		der = s->ocsp_response;
	}
	if (!der.empty()) {
		const unsigned char *p = der.data();
		check.response.reset(d2i_OCSP_RESPONSE(nullptr, &p, (long)der.size()));
		ERR_clear_error();
		int status = ocsp_validate(&check);
		if (status == V_OCSP_CERTSTATUS_GOOD || status == V_OCSP_CERTSTATUS_REVOKED) {
			log_message(LOG_DEBUG, "OCSP: Use the cached OCSP response");
			return staple(ssl, der);
		}
	}

	int status = ocsp_query_aia(&check);
	if (!(status == V_OCSP_CERTSTATUS_GOOD || status == V_OCSP_CERTSTATUS_REVOKED) ||
	    !check.response) {
		log_message(LOG_INFO, "OCSP: No OCSP stapling response to send");
		return SSL_TLSEXT_ERR_NOACK;
	}
	unsigned char *out = nullptr;
	int len = i2d_OCSP_RESPONSE(check.response.get(), &out);
	if (len <= 0) {
		tls_error_log("OCSP: i2d_OCSP_RESPONSE");
		return SSL_TLSEXT_ERR_ALERT_FATAL;
	}
	der.assign(out, out + len);
	OPENSSL_free(out);
	if (check.next_update && s->ocsp_response_lock) {
		std::unique_lock<std::shared_mutex> hold(*s->ocsp_response_lock);
		s->ocsp_response = der;
		log_message(LOG_DEBUG, "OCSP: Response cached");
	}
	return staple(ssl, der);
}

int ocsp_staple_client(SSL *ssl, void *)
{
	log_message(LOG_DEBUG, "OCSP stapling: Client callback called");
	if (SSL_is_server(ssl)) {
		log_message(LOG_DEBUG, "OCSP: Client callback ignored on a server");
		return 1;
	}
	tls_conn *t = tls_conn_of(ssl);
	if (!t)
		return 0;
	SERVICE_OPTIONS *s = t->section;
	if (!(s->flags & SF_VERIFY_CHAIN)) {
		log_message(LOG_INFO, "OCSP: Certificate chain verification disabled");
		return 1;
	}
	if (SSL_session_reused(ssl)) {
		log_message(LOG_DEBUG, "OCSP: Skipped OCSP stapling (previous session reused)");
		return 1;
	}
	if (!t->ocsp_leaf_deferred) {
		t->ocsp_stapling_ran = true;
		log_message(LOG_DEBUG, "OCSP: Waiting for OCSP peer certificates");
		return 1;
	}
	STACK_OF(X509) *chain = SSL_get0_verified_chain(ssl);
	if (!chain)
		chain = SSL_get_peer_cert_chain(ssl);
	ocsp_check check;
	if (ocsp_check_init(&check, ssl, s, SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)), chain, 0))
		return 0;
	if (ocsp_decide(&check))
		return 1;
	std::string subject = x509_subject_text(sk_X509_value(check.chain.get(), 0));
	log_message(LOG_WARNING, "Rejected by OCSP at depth=0: %s", subject.c_str());
	t->rejected_ocsp = true;
	return 0;
}
