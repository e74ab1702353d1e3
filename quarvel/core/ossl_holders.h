// Owning holders for the crypto library's objects: one deleter, with the
// library's free function for each type, shared by every layer.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/http.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

struct ossl_free {
	void operator()(SSL *p) const { SSL_free(p); }
	void operator()(BIO *p) const { BIO_free(p); }
	void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
	void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
	void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
	void operator()(X509 *p) const { X509_free(p); }
	void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
	void operator()(STACK_OF(X509_NAME) * p) const { sk_X509_NAME_pop_free(p, X509_NAME_free); }
	void operator()(STACK_OF(OPENSSL_STRING) * p) const { X509_email_free(p); }
	void operator()(PKCS12 *p) const { PKCS12_free(p); }
	void operator()(SSL_CONF_CTX *p) const { SSL_CONF_CTX_free(p); }
	void operator()(OCSP_BASICRESP *p) const { OCSP_BASICRESP_free(p); }
	void operator()(X509_STORE_CTX *p) const { X509_STORE_CTX_free(p); }
	void operator()(OSSL_HTTP_REQ_CTX *p) const { OSSL_HTTP_REQ_CTX_free(p); }
};

// A list of certificates that belong to someone else: only the list goes.
struct ossl_list_free {
	void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

template <typename T> using ossl_holder = std::unique_ptr<T, ossl_free>;
using ssl_holder = ossl_holder<SSL>;
