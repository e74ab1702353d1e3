// Loading certificates, keys, CA certificates and CRLs from the files a
// configuration names. Each file is opened through file_open_read (so a
// reload after the daemon gave up root's rights still reads root-only
// files), read whole into memory and parsed there, as the crypto library's
// own file loaders would.
#pragma once

#include "core/secret_buffer.h"

#include <openssl/ssl.h>

#include <string>
#include <sys/stat.h>

// Reads PATH whole into OUT (wiped when freed) and its status into ST when
// asked. A failure is queued as the system error (the crypto library's
// "system library" reason), errno keeps it, and false is returned.
bool tls_file_read(const std::string &path, secret_bytes *out, struct stat *st = nullptr);
// A read-only memory BIO over BYTES (which must outlive it).
BIO *tls_file_bio(const secret_bytes &bytes);

// The certificate and the chain after it (SSL_CTX_use_certificate_chain_file).
bool tls_file_use_chain(SSL_CTX *ctx, const secret_bytes &pem);
// Every certificate and CRL as trusted (SSL_CTX_load_verify_file).
bool tls_file_trust(X509_STORE *store, const secret_bytes &pem);
// Every CRL (X509_load_crl_file); at least one.
bool tls_file_crls(X509_STORE *store, const secret_bytes &pem);
// The subject names of the certificates, each once
// (SSL_add_file_cert_subjects_to_stack); errors are dropped.
void tls_file_subjects(STACK_OF(X509_NAME) * names, const secret_bytes &pem);
