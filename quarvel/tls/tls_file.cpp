/*
 * Reads configured files whole into memory that is wiped when freed, and parses the PEM there
 * through memory BIOs. It installs a certificate chain on a context, or puts certificates, CRLs
 * and CA subject names into a store or stack. Failures stay on the crypto library's error queue,
 * with open and read errors as system errors, for callers to log.
 */
#include "tls/tls_file.h"

#include "core/file_broker.h"
#include "core/ossl_holders.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <unistd.h>

bool tls_file_read(const std::string &path, secret_bytes *out, struct stat *st)
{
	out->clear();
	int fd = file_open_read(path.c_str());
	struct stat own;
	if (!st)
		st = &own;
	if (fd < 0 || fstat(fd, st)) {
		// Saved because raising the error and closing may change errno; it is restored for callers
		// that print strerror.
		int err = errno;
		ERR_raise_data(ERR_LIB_SYS, err, "calling open(%s)", path.c_str());
		if (fd >= 0)
			close(fd);
		errno = err;
		return false;
	}
	unsigned char chunk[16384];
	for (;;) {
		ssize_t n = read(fd, chunk, sizeof chunk);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			int err = errno;
			ERR_raise_data(ERR_LIB_SYS, err, "calling read(%s)", path.c_str());
			OPENSSL_cleanse(chunk, sizeof chunk);
			close(fd);
			errno = err;
			return false;
		}
		if (n == 0)
			break;
		out->insert(out->end(), chunk, chunk + n);
	}
	OPENSSL_cleanse(chunk, sizeof chunk);
	close(fd);
	return true;
}

BIO *tls_file_bio(const secret_bytes &bytes)
{
	// An empty vector's data() may be null, so a static byte is passed instead; with length 0 the
	// BIO still yields nothing.
	static const unsigned char none[1] = {0};
	return BIO_new_mem_buf(bytes.empty() ? none : bytes.data(), (int)bytes.size());
}

// After the last object of a PEM text the reader reports "no start line":
// the normal end when something was read.
static bool pem_end_reached()
{
	unsigned long err = ERR_peek_last_error();
	// The newest error is the one raised by the read that ended the loop; any other error means a
	// damaged block and stays queued.
	if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
		ERR_clear_error();
		return true;
	}
	return false;
}

bool tls_file_use_chain(SSL_CTX *ctx, const secret_bytes &pem)
{
	ossl_holder<BIO> bio(tls_file_bio(pem));
	if (!bio)
		return false;
	// Encrypted certificate blocks are decrypted through the context's own password callback.
	pem_password_cb *cb = SSL_CTX_get_default_passwd_cb(ctx);
	void *data = SSL_CTX_get_default_passwd_cb_userdata(ctx);
	ossl_holder<X509> cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, cb, data));
	if (!cert) {
		ERR_raise(ERR_LIB_SSL, ERR_R_PEM_LIB);
		return false;
	}
	// Clearing first means only this file's certificates follow the leaf.
	if (!SSL_CTX_use_certificate(ctx, cert.get()) || !SSL_CTX_clear_chain_certs(ctx))
		return false;
	while (X509 *ca = PEM_read_bio_X509(bio.get(), nullptr, cb, data)) {
		// add0 takes the certificate only on success, so it is freed here on failure.
		if (!SSL_CTX_add0_chain_cert(ctx, ca)) {
			X509_free(ca);
			return false;
		}
	}
	return pem_end_reached();
}

bool tls_file_trust(X509_STORE *store, const secret_bytes &pem)
{
	ossl_holder<BIO> bio(tls_file_bio(pem));
	if (!bio)
		return false;
	STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
	if (!infos)
		return false;
	int count = 0;
	bool ok = true;
	// Certificates and CRLs are counted together; the loop stops at the first entry the store
	// refuses.
	for (int i = 0; ok && i < sk_X509_INFO_num(infos); i++) {
		X509_INFO *info = sk_X509_INFO_value(infos, i);
		if (info->x509) {
			ok = X509_STORE_add_cert(store, info->x509);
			count++;
		}
		if (ok && info->crl) {
			ok = X509_STORE_add_crl(store, info->crl);
			count++;
		}
	}
	sk_X509_INFO_pop_free(infos, X509_INFO_free);
	// A file that parsed but held neither, such as one with only keys, fails with the library's
	// own reason.
	if (ok && count == 0) {
		ERR_raise(ERR_LIB_X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND);
		ok = false;
	}
	return ok;
}

bool tls_file_crls(X509_STORE *store, const secret_bytes &pem)
{
	ossl_holder<BIO> bio(tls_file_bio(pem));
	if (!bio)
		return false;
	int count = 0;
	while (X509_CRL *crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) {
		bool ok = X509_STORE_add_crl(store, crl);
		// The store keeps its own reference, so this copy is freed whether or not adding worked.
		X509_CRL_free(crl);
		if (!ok)
			return false;
		count++;
	}
	// An empty file fails here before the end check, leaving its "no start line" error queued.
	return count > 0 && pem_end_reached();
}

void tls_file_subjects(STACK_OF(X509_NAME) * names, const secret_bytes &pem)
{
	ossl_holder<BIO> bio(tls_file_bio(pem));
	if (!bio)
		return;
	while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
		const X509_NAME *subject = X509_get_subject_name(cert);
		bool known = false;
		for (int i = 0; !known && i < sk_X509_NAME_num(names); i++)
			known = X509_NAME_cmp(sk_X509_NAME_value(names, i), subject) == 0;
		X509_NAME *copy = known ? nullptr : X509_NAME_dup(subject);
		if (copy && !sk_X509_NAME_push(names, copy))
			X509_NAME_free(copy);
		X509_free(cert);
	}
	// Whatever ended the loop, end of text or a bad block, is dropped with the rest of the queue.
	ERR_clear_error();
}
