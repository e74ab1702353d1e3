// Owning holders for the crypto library's objects, one deleter per type, so
// that every layer frees them the same way.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

template <auto Free> struct ossl_deleter {
	template <typename T> void operator()(T *p) const { Free(p); }
};

inline void ossl_x509_stack_free(STACK_OF(X509) * s)
{
	sk_X509_pop_free(s, X509_free);
}
inline void ossl_name_stack_free(STACK_OF(X509_NAME) * s)
{
	sk_X509_NAME_pop_free(s, X509_NAME_free);
}

using ssl_holder = std::unique_ptr<SSL, ossl_deleter<SSL_free>>;
using x509_holder = std::unique_ptr<X509, ossl_deleter<X509_free>>;
using x509_stack_holder = std::unique_ptr<STACK_OF(X509), ossl_deleter<ossl_x509_stack_free>>;
using name_stack_holder = std::unique_ptr<STACK_OF(X509_NAME), ossl_deleter<ossl_name_stack_free>>;
using pkey_holder = std::unique_ptr<EVP_PKEY, ossl_deleter<EVP_PKEY_free>>;
using pkey_ctx_holder = std::unique_ptr<EVP_PKEY_CTX, ossl_deleter<EVP_PKEY_CTX_free>>;
using bio_holder = std::unique_ptr<BIO, ossl_deleter<BIO_free>>;
using pkcs12_holder = std::unique_ptr<PKCS12, ossl_deleter<PKCS12_free>>;
using ssl_conf_ctx_holder = std::unique_ptr<SSL_CONF_CTX, ossl_deleter<SSL_CONF_CTX_free>>;
using ocsp_basic_holder = std::unique_ptr<OCSP_BASICRESP, ossl_deleter<OCSP_BASICRESP_free>>;
using store_ctx_holder = std::unique_ptr<X509_STORE_CTX, ossl_deleter<X509_STORE_CTX_free>>;
