/*
 * Checks a certificate's revocation status by OCSP during chain verification. ocsp_cert_status
 * runs for each certificate of the chain: it builds an ocsp_check from the store's chain and
 * depth, and ocsp_decide picks the sources. For the leaf, a client tries the server's stapled
 * response, then the configured responder; any non-root certificate may then fall back to the
 * responders in its AIA extension. A query answers from the section's status cache when it can.
 * Otherwise it connects a non-blocking socket, exchanges HTTP within TIMEOUTocsp and validates the
 * answer. Good and revoked answers that carry a next-update time are cached under the cache's
 * lock. An unknown result is settled by OCSPrequire.
 */
#include "tls/ocsp.h"

#include "core/ossl_holders.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/net_address.h"
#include "core/pollset.h"
#include "core/process.h"
#include "tls/tls_conn.h"
#include "tls/tls_error.h"

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

// Deleters for the OCSP holders. The chain deleter frees every certificate along with the stack.
void ocsp_free_fn::operator()(OCSP_CERTID *p) const
{
	OCSP_CERTID_free(p);
}
void ocsp_free_fn::operator()(OCSP_REQUEST *p) const
{
	OCSP_REQUEST_free(p);
}
void ocsp_free_fn::operator()(OCSP_RESPONSE *p) const
{
	OCSP_RESPONSE_free(p);
}
void ocsp_free_fn::operator()(STACK_OF(X509) * p) const
{
	sk_X509_pop_free(p, X509_free);
}

namespace {
// Closes the descriptor at scope exit, so every early return of ocsp_query releases the socket. A
// negative fd is left alone.
struct fd_close {
	int fd;
	~fd_close()
	{
		if (fd >= 0)
			close(fd);
	}
};
} // namespace

// Only good and revoked settle a certificate. Unknown, or any other value, leads to the next
// source being tried.
static bool conclusive(int status)
{
	return status == V_OCSP_CERTSTATUS_GOOD || status == V_OCSP_CERTSTATUS_REVOKED;
}

// Appends the issuer of the chain's last certificate from the store unless
// that certificate is itself in the store; 0 or 1.
static int root_append(ocsp_check *check)
{
	STACK_OF(X509) *chain = check->chain.get();
	// ocsp_check_init has already made sure the chain holds more than depth entries, so the chain
	// is not empty here.
	X509 *last = sk_X509_value(chain, sk_X509_num(chain) - 1);
	std::unique_ptr<X509_STORE_CTX, ossl_free> ctx(X509_STORE_CTX_new());
	if (!ctx) {
		tls_error_log("OCSP: X509_STORE_CTX_new");
		return 1;
	}
	if (!X509_STORE_CTX_init(ctx.get(), check->store, nullptr, nullptr)) {
		tls_error_log("OCSP: X509_STORE_CTX_init");
		return 1;
	}
	// If the last certificate's subject is in the store, that certificate is trusted itself and
	// nothing is appended.
	X509_OBJECT *obj = X509_STORE_CTX_get_obj_by_subject(ctx.get(), X509_LU_X509,
	    X509_get_subject_name(last));
	if (obj) {
		X509_OBJECT_free(obj);
		return 0;
	}
	X509 *issuer = nullptr;
	// A missing issuer is not fatal. The error queue is cleared and the chain stays as it was, so
	// cert_and_issuer treats the last certificate as its own issuer.
	if (X509_STORE_CTX_get1_issuer(&issuer, ctx.get(), last) <= 0 || !issuer) {
		ERR_clear_error();
		log_message(LOG_INFO, "OCSP: The root CA certificate was not found");
		return 0;
	}
	// A copy goes into the chain and the reference from get1_issuer is dropped straight away.
	X509 *copy = X509_dup(issuer);
	X509_free(issuer);
	if (!copy) {
		tls_error_log("OCSP: X509_dup");
		return 1;
	}
	if (!sk_X509_push(chain, copy)) {
		X509_free(copy);
		tls_error_log("OCSP: sk_X509_push");
		return 1;
	}
	return 0;
}

// Copies the section's OCSP settings into CHECK and takes a new reference to every certificate of
// CHAIN. verify_error starts as an application error and becomes CERT_REVOKED only on a revoked
// answer. Returns 1 when the chain is missing or too short for DEPTH; for example, depth 2 needs
// at least three certificates.
int ocsp_check_init(ocsp_check *check, SSL *ssl, const SERVICE_OPTIONS *s, X509_STORE *store,
    STACK_OF(X509) * chain, int depth)
{
	check->ssl = ssl;
	check->section = s;
	check->store = store;
	check->depth = depth;
	check->nonce = s->flags & SF_OCSP_NONCE;
	check->aia = s->flags & SF_OCSP_AIA;
	check->url = s->ocsp_url;
	// These flags are passed unchanged to OCSP_basic_verify when the response signature is
	// checked.
	check->flags = (unsigned long)s->ocsp_flags;
	check->verify_error = X509_V_ERR_APPLICATION_VERIFICATION;
	if (!chain || sk_X509_num(chain) <= depth) {
		log_message(LOG_ERR, "OCSP: Empty verification chain");
		return 1;
	}
	check->chain.reset(X509_chain_up_ref(chain));
	if (!check->chain) {
		tls_error_log("OCSP: X509_chain_up_ref");
		return 1;
	}
	return root_append(check);
}

// The certificate checked and its issuer (itself for the last one).
static void cert_and_issuer(const ocsp_check *check, X509 **cert, X509 **issuer)
{
	// The issuer is the next entry up the chain. For example, in a chain of three at depth 2 there
	// is no entry above, so the certificate stands as its own issuer.
	STACK_OF(X509) *chain = check->chain.get();
	*cert = sk_X509_value(chain, check->depth);
	*issuer = check->depth + 1 < sk_X509_num(chain) ? sk_X509_value(chain, check->depth + 1)
	                                               : *cert;
}

// Builds the ID once per check and reuses it for the request, the response lookup and the cache
// key. A null digest makes OpenSSL use SHA-1.
static bool cert_id_make(ocsp_check *check)
{
	if (check->cert_id)
		return true;
	X509 *cert, *issuer;
	cert_and_issuer(check, &cert, &issuer);
	check->cert_id.reset(OCSP_cert_to_id(nullptr, cert, issuer));
	if (!check->cert_id) {
		tls_error_log("OCSP: Can't create an OCSP_CERTID object");
		return false;
	}
	return true;
}

// Builds a fresh request holding a copy of the ID. With SF_OCSP_NONCE a random nonce is added,
// which ocsp_validate later compares with the response's nonce.
int ocsp_request_build(ocsp_check *check)
{
	check->request.reset(OCSP_REQUEST_new());
	if (!check->request) {
		tls_error_log("OCSP: OCSP_REQUEST_new");
		return 1;
	}
	if (!cert_id_make(check))
		return 1;
	// add0 takes ownership of the copy while CHECK keeps the original. On failure the copy is
	// freed here, and freeing null does nothing.
	OCSP_CERTID *id = OCSP_CERTID_dup(check->cert_id.get());
	if (!id || !OCSP_request_add0_id(check->request.get(), id)) {
		OCSP_CERTID_free(id);
		tls_error_log("OCSP: OCSP_request_add0_id");
		return 1;
	}
	if (check->nonce && !OCSP_request_add1_nonce(check->request.get(), nullptr, -1)) {
		tls_error_log("OCSP: OCSP_request_add1_nonce");
		return 1;
	}
	return 0;
}

// "%s: %s" with the time as local "YYYY.MM.DD hh:mm:ss".
static void time_log(int level, const char *label, const ASN1_GENERALIZEDTIME *t)
{
	// The ASN.1 time is read as UTC, turned into epoch seconds by timegm and printed in local
	// time. A missing or unreadable time logs "invalid time".
	struct tm utc = {};
	if (!t || !ASN1_TIME_to_tm(t, &utc)) {
		log_message(level, "%s: %s", label, "invalid time");
		return;
	}
	time_t when = timegm(&utc);
	struct tm local = {};
	localtime_r(&when, &local);
	char text[64];
	snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", local.tm_year + 1900,
	    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
	log_message(level, "%s: %s", label, text);
}

// Applies these tests in order, and any failure yields unknown. The response must exist and report
// success. It must contain a basic response, with a nonce that matches when one was sent. Its
// signature must verify against the chain and store. It must have an entry for the ID, and
// thisUpdate/nextUpdate must be current within leeway. Only then is the entry's status reported.
int ocsp_validate(ocsp_check *check)
{
	log_message(LOG_DEBUG, "OCSP: Validate the OCSP response");
	// Cleared first, so that a rejected response never leaves next_update set from an earlier one.
	check->next_update = false;
	if (!check->response) {
		log_message(LOG_ERR, "OCSP: No OCSP response");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	int rs = OCSP_response_status(check->response.get());
	if (rs != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
		log_message(LOG_ERR, "OCSP: OCSP responder error: %d: %s", rs, OCSP_response_status_str(rs));
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	std::unique_ptr<OCSP_BASICRESP, ossl_free> basic(OCSP_response_get1_basic(check->response.get()));
	if (!basic) {
		ERR_clear_error();
		log_message(LOG_WARNING, "OCSP: OCSP_response_get1_basic");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	// A stapled response has no request, so the nonce check applies only to responses this process
	// asked for.
	if (check->request && check->nonce &&
	    OCSP_check_nonce(check->request.get(), basic.get()) <= 0) {
		ERR_clear_error();
		log_message(LOG_ERR, "OCSP: Invalid or unsupported nonce");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	if (OCSP_basic_verify(basic.get(), check->chain.get(), check->store, check->flags) <= 0) {
		tls_error_log("OCSP: OCSP_basic_verify");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	if (!cert_id_make(check))
		return V_OCSP_CERTSTATUS_UNKNOWN;
	int status = V_OCSP_CERTSTATUS_UNKNOWN, reason = -1;
	ASN1_GENERALIZEDTIME *revoked_at = nullptr, *this_update = nullptr, *next_update = nullptr;
	if (!OCSP_resp_find_status(basic.get(), check->cert_id.get(), &status, &reason, &revoked_at,
	        &this_update, &next_update)) {
		ERR_clear_error();
		log_message(LOG_WARNING, "OCSP: OCSP_resp_find_status");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	log_message(LOG_INFO, "OCSP: Status: %s", OCSP_cert_status_str(status));
	time_log(LOG_INFO, "OCSP: This update", this_update);
	if (next_update)
		time_log(LOG_INFO, "OCSP: Next update", next_update);
	// A maxsec of -1 places no limit on the age of thisUpdate; only the leeway applies.
	if (!OCSP_check_validity(this_update, next_update, check->leeway, -1)) {
		tls_error_log("OCSP: OCSP_check_validity");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	check->next_update = next_update != nullptr;
	check->next_update_at = 0;
	struct tm next = {};
	if (next_update && ASN1_TIME_to_tm(next_update, &next))
		check->next_update_at = (int64_t)timegm(&next);
	switch (status) {
	case V_OCSP_CERTSTATUS_REVOKED:
		if (reason == -1)
			log_message(LOG_ERR, "OCSP: Certificate revoked");
		else
			log_message(LOG_ERR, "OCSP: Certificate revoked: %d: %s", reason,
			    OCSP_crl_reason_str(reason));
		time_log(LOG_NOTICE, "OCSP: Revoked at", revoked_at);
		return status;
	case V_OCSP_CERTSTATUS_GOOD:
		log_message(LOG_NOTICE, "OCSP: Certificate accepted");
		return status;
	default:
		log_message(LOG_WARNING, "OCSP: Unknown verification status");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
}

// Uses a monotonic clock, so deadlines are unaffected by changes to the wall clock.
static long long monotonic_ms()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Waits for FD (WRITE: to be writable) within what is left of the query's
// TIMEOUTocsp; false after logging when it failed, ran out or was told to
// stop.
static bool query_wait(ocsp_check *check, int fd, bool write)
{
	// One deadline bounds the connect and every wait of a query together. For example, with a
	// deadline of 10000 ms and 2500 ms already used, the wait is 7 s plus 500 ms. A past deadline
	// gives a zero wait. A readable wake_fd means the query is abandoned.
	pollset *set = &check->fds;
	pollset_reset(set, false);
	pollset_watch(set, fd, !write, write);
	if (check->wake_fd >= 0)
		pollset_watch(set, check->wake_fd, true, false);
	long long left = std::max(0LL, check->deadline_ms - monotonic_ms());
	int rc = s_poll_wait(set, (int)(left / 1000), (int)(left % 1000));
	if (rc < 0) {
		log_errno("OCSP: s_poll_wait");
		return false;
	}
	if (rc == 0) {
		log_message(LOG_INFO, "OCSP: s_poll_wait: TIMEOUTocsp exceeded");
		return false;
	}
	if (check->wake_fd >= 0 && pollset_readable(set, check->wake_fd)) {
		log_message(LOG_DEBUG, "OCSP: Query given up");
		return false;
	}
	return true;
}


// Sends check->request over FD as an HTTP body to PATH, with Host and User-Agent headers, and
// reads the DER answer into check->response. On failure the response is left untouched; ocsp_query
// clears it beforehand. The deadline is set here only when the caller has not set one.
void ocsp_exchange(ocsp_check *check, int fd, const char *host, const char *path)
{
	if (!check->deadline_ms)
		check->deadline_ms = monotonic_ms() + (long long)check->section->timeout_ocsp * 1000;
	// BIO_NOCLOSE leaves the socket to its owner, so freeing the BIO does not close it.
	std::unique_ptr<BIO, ossl_free> bio(BIO_new_socket(fd, BIO_NOCLOSE));
	if (!bio) {
		tls_error_log("OCSP: BIO_new_socket");
		return;
	}
	std::unique_ptr<OSSL_HTTP_REQ_CTX, ossl_free> http(
	    OCSP_sendreq_new(bio.get(), path, nullptr, -1));
	if (!http) {
		tls_error_log("OCSP: OCSP_sendreq_new");
		return;
	}
	if (!OSSL_HTTP_REQ_CTX_add1_header(http.get(), "Host", host) ||
	    !OSSL_HTTP_REQ_CTX_add1_header(http.get(), "User-Agent", "quarvel")) {
		tls_error_log("OCSP: OCSP_REQ_CTX_add1_header");
		return;
	}
	if (!OSSL_HTTP_REQ_CTX_set1_req(http.get(), "application/ocsp-request",
	        ASN1_ITEM_rptr(OCSP_REQUEST), (const ASN1_VALUE *)check->request.get())) {
		tls_error_log("OCSP: OCSP_REQ_CTX_set1_req");
		return;
	}
	// nbio_d2i returns 1 with a response, 0 on error, and -1 when the socket is not ready. A
	// retryable -1 waits for the direction the BIO needs, then resumes.
	for (;;) {
		ERR_clear_error();
		OCSP_RESPONSE *resp = nullptr;
		int rc = OSSL_HTTP_REQ_CTX_nbio_d2i(http.get(), (ASN1_VALUE **)&resp,
		    ASN1_ITEM_rptr(OCSP_RESPONSE));
		if (rc == 1) {
			log_message(LOG_DEBUG, "OCSP: Response received");
			check->response.reset(resp);
			return;
		}
		// Frees any partial object before another attempt or a return.
		OCSP_RESPONSE_free(resp);
		if (rc == 0 || !BIO_should_retry(bio.get())) {
			if (ERR_peek_error())
				tls_error_log("OCSP: OCSP_sendreq_nbio");
			else
				log_message(LOG_ERR, "OCSP: OCSP_sendreq_nbio: OpenSSL internal error");
			return;
		}
		if (!query_wait(check, fd, BIO_should_write(bio.get())))
			return;
	}
}

// Connects FD to ADDR within the OCSP time-out; false after logging.
static bool responder_connect(ocsp_check *check, int fd, const SOCKET_ADDRESS *addr)
{
	// On a non-blocking socket the connect usually reports EINPROGRESS. Writability then signals
	// completion, and SO_ERROR gives the outcome.
	if (!connect(fd, &addr->sa, addr_len(addr)))
		return true;
	if (errno != EINPROGRESS) {
		log_errno("OCSP: connect");
		return false;
	}
	if (!query_wait(check, fd, true))
		return false;
	int err = 0;
	socklen_t len = sizeof err;
	if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
		err = errno;
	if (err) {
		log_system_error(LOG_ERR, err, "OCSP: connect");
		return false;
	}
	return true;
}

namespace {
// Frees the three strings that OSSL_HTTP_parse_url allocates, on every return of ocsp_query.
struct url_parts {
	char *host = nullptr, *port = nullptr, *path = nullptr;
	~url_parts()
	{
		OPENSSL_free(host);
		OPENSSL_free(port);
		OPENSSL_free(path);
	}
};
} // namespace

// The key of the certificate checked in the section's status cache; empty
// when its statuses are not to be kept (no cache, or a nonce asked for a
// fresh answer each time).
static std::string cache_key(const ocsp_check *check)
{
	if (!check->cached || !check->section || !check->section->run->ocsp_statuses || check->nonce ||
	    !check->cert_id)
		return std::string();
	unsigned char *der = nullptr;
	// The DER encoding of the ID is the key, so the same certificate under the same issuer always
	// maps to one entry.
	int len = i2d_OCSP_CERTID(check->cert_id.get(), &der);
	if (len <= 0)
		return std::string();
	std::string key((const char *)der, (size_t)len);
	OPENSSL_free(der);
	return key;
}

// A status the section learnt before and may still rely on; unknown if none.
static int cached_status(const ocsp_check *check, const std::string &key)
{
	if (key.empty())
		return V_OCSP_CERTSTATUS_UNKNOWN;
	ocsp_status_cache &cache = *check->section->run->ocsp_statuses;
	std::lock_guard<std::mutex> hold(cache.lock);
	auto it = cache.entries.find(key);
	if (it == cache.entries.end())
		return V_OCSP_CERTSTATUS_UNKNOWN;
	// until is the response's nextUpdate in epoch seconds. The entry expires at that second: with
	// until 1000 and now 1000, it is erased.
	if (it->second.until <= (int64_t)time(nullptr)) {
		cache.entries.erase(it);
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	log_message(LOG_INFO, "OCSP: Status %s known until the response's next update",
	    OCSP_cert_status_str(it->second.status));
	return it->second.status;
}

// Keeps only conclusive answers that have a next update. Each insert first prunes every expired
// entry, and a newer answer for the same key replaces the old one.
static void status_remember(const ocsp_check *check, const std::string &key, int status)
{
	if (key.empty() || !conclusive(status) || !check->next_update_at)
		return;
	ocsp_status_cache &cache = *check->section->run->ocsp_statuses;
	std::lock_guard<std::mutex> hold(cache.lock);
	int64_t now = (int64_t)time(nullptr);
	for (auto it = cache.entries.begin(); it != cache.entries.end();)
		it = it->second.until <= now ? cache.entries.erase(it) : std::next(it);
	cache.entries[key] = {status, check->next_update_at};
}

int ocsp_query(ocsp_check *check, const char *url)
{
	// Clears the previous request and response so that each URL starts fresh. requested makes
	// ocsp_decide apply OCSPrequire even when the query fails.
	check->request.reset();
	check->response.reset();
	check->requested = true;
	// The request is built before the cache lookup because building creates cert_id, which the key
	// needs.
	if (ocsp_request_build(check))
		return V_OCSP_CERTSTATUS_UNKNOWN;
	std::string key = cache_key(check);
	int known = cached_status(check, key);
	if (conclusive(known)) {
		if (known == V_OCSP_CERTSTATUS_REVOKED)
			check->verify_error = X509_V_ERR_CERT_REVOKED;
		return known;
	}
	// The deadline is reset for each URL, so each AIA responder gets its own TIMEOUTocsp.
	check->deadline_ms = monotonic_ms() + (long long)check->section->timeout_ocsp * 1000;
	url_parts parts;
	int tls = 0;
	if (!OSSL_HTTP_parse_url(url, &tls, nullptr, &parts.host, &parts.port, nullptr, &parts.path,
	        nullptr, nullptr)) {
		ERR_clear_error();
		log_message(LOG_ERR, "OCSP: Failed to parse the OCSP URL");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	if (tls) {
		log_message(LOG_ERR,
		    "OCSP: TLS not supported for OCSP - an additional quarvel service needs to be defined");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	SOCKET_ADDRESS addr{};
	// A result of zero or less means no address was found.
	if (host_resolve_one(&addr, parts.host, parts.port, 0) <= 0) {
		log_message(LOG_ERR, "OCSP: Failed to resolve the OCSP responder address");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	fd_close sock{fd_check(socket(addr.sa.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0),
	    "OCSP: socket")};
	if (sock.fd < 0)
		return V_OCSP_CERTSTATUS_UNKNOWN;
	if (!responder_connect(check, sock.fd, &addr))
		return V_OCSP_CERTSTATUS_UNKNOWN;
	log_message(LOG_DEBUG, "OCSP: Connected %s:%s", parts.host, parts.port);
	ocsp_exchange(check, sock.fd, parts.host, parts.path);
	if (!check->response)
		return V_OCSP_CERTSTATUS_UNKNOWN;
	int status = ocsp_validate(check);
	if (status == V_OCSP_CERTSTATUS_REVOKED)
		check->verify_error = X509_V_ERR_CERT_REVOKED;
	status_remember(check, key, status);
	return status;
}

// Tries the certificate's AIA URLs in order until one gives a conclusive answer and returns the
// last status. For example, if the first of two URLs gives unknown, the second is queried.
int ocsp_query_aia(ocsp_check *check)
{
	X509 *cert = sk_X509_value(check->chain.get(), check->depth);
	std::unique_ptr<STACK_OF(OPENSSL_STRING), ossl_free> urls(X509_get1_ocsp(cert));
	if (!urls) {
		log_message(LOG_INFO, "OCSP: No AIA responder URL");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	int n = sk_OPENSSL_STRING_num(urls.get());
	if (n == 0) {
		log_message(LOG_INFO, "OCSP: Empty AIA responder URL list");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	int status = V_OCSP_CERTSTATUS_UNKNOWN;
	for (int i = 0; i < n && !conclusive(status); i++) {
		const char *url = sk_OPENSSL_STRING_value(urls.get(), i);
		log_message(LOG_NOTICE, "OCSP: Connecting the AIA responder \"%s\"", url);
		status = ocsp_query(check, url);
	}
	return status;
}

// The stapled response a client received, validated; unknown without one.
static int stapled_status(ocsp_check *check)
{
	SSL *ssl = check->ssl;
	const unsigned char *der = nullptr;
	// Without an SSL the length is -1, which is handled as if nothing was stapled.
	long len = ssl ? SSL_get_tlsext_status_ocsp_resp(ssl, &der) : -1;
	if (len <= 0 || !der) {
		// Most servers staple nothing: that is worth an error only where a
		// conclusive answer is required and a responder is configured.
		bool checking = !check->url.empty() || check->aia;
		bool required = check->section && (check->section->flags & SF_OCSP_REQUIRE);
		log_message(!checking ? LOG_INFO : required ? LOG_ERR : LOG_NOTICE,
		    "OCSP: No OCSP stapling response received");
		return V_OCSP_CERTSTATUS_UNKNOWN;
	}
	log_message(LOG_INFO, "OCSP: OCSP stapling response received");
	// The request is dropped so that ocsp_validate skips the nonce check. If decoding fails the
	// response is null, which validation reports as missing, and the decode error is cleared from
	// the queue.
	check->request.reset();
	check->response.reset(d2i_OCSP_RESPONSE(nullptr, &der, len));
	ERR_clear_error();
	int status = ocsp_validate(check);
	if (status == V_OCSP_CERTSTATUS_REVOKED)
		check->verify_error = X509_V_ERR_CERT_REVOKED;
	return status;
}

// Maps a status to 1 (accept) or 0 (reject). An unknown status gives -1 and is left to
// OCSPrequire.
static int verdict(int status)
{
	switch (status) {
	case V_OCSP_CERTSTATUS_GOOD:
		log_message(LOG_NOTICE, "OCSP: Accepted (good)");
		return 1;
	case V_OCSP_CERTSTATUS_REVOKED:
		log_message(LOG_ERR, "OCSP: Rejected (revoked)");
		return 0;
	default:
		return -1;
	}
}

// Returns 1 to accept the certificate at check->depth, 0 to reject. The top of the chain is never
// queried. The staple (clients only) and the configured URL apply only to the leaf; AIA applies to
// any other depth. If no source was asked, the certificate is accepted without OCSP, for example
// an intermediate when AIA is off.
int ocsp_decide(ocsp_check *check)
{
	if (check->depth == sk_X509_num(check->chain.get()) - 1) {
		log_message(LOG_DEBUG, "OCSP: Ignoring the root certificate");
		return 1;
	}
	int status = V_OCSP_CERTSTATUS_UNKNOWN;
	bool decided = false;
	if (check->depth == 0) {
		if (check->section->flags & SF_CLIENT) {
			status = stapled_status(check);
			if (conclusive(status)) {
				check->requested = true;
				decided = true;
			}
		}
		if (!decided && !check->url.empty()) {
			log_message(LOG_NOTICE, "OCSP: Connecting the configured responder \"%s\"",
			    check->url.c_str());
			status = ocsp_query(check, check->url.c_str());
			decided = conclusive(status) && check->requested;
		}
	}
	if (!decided) {
		if (check->aia)
			status = ocsp_query_aia(check);
		if (!check->requested)
			return 1;
	}
	int rc = verdict(status);
	if (rc >= 0)
		return rc;
	if (check->section->flags & SF_OCSP_REQUIRE) {
		log_message(LOG_ERR, "OCSP: Rejected (OCSPrequire = yes)");
		return 0;
	}
	log_message(LOG_NOTICE, "OCSP: Accepted (OCSPrequire = no)");
	return 1;
}

// Returns 1 to let verification continue and 0 to fail it. Nothing is checked without chain
// verification. A client's leaf waits for the stapling response. Any other certificate is decided
// now.
int ocsp_cert_status(SSL *ssl, X509_STORE_CTX *store)
{
	tls_conn *t = tls_conn_of(ssl);
	const SERVICE_OPTIONS *s = t->section;
	if (!(s->flags & SF_VERIFY_CHAIN)) {
		log_message(LOG_INFO, "OCSP: Certificate chain verification disabled");
		return 1;
	}
	int depth = X509_STORE_CTX_get_error_depth(store);
	if ((s->flags & SF_CLIENT) && depth == 0 && !t->ocsp_stapling_ran) {
		// The status callback, run after the chain is verified, checks the
		// leaf once the stapled response is known.
		t->ocsp_leaf_deferred = true;
		log_message(LOG_DEBUG, "OCSP: Waiting for OCSP stapling response");
		return 1;
	}
	ocsp_check check;
	if (ocsp_check_init(&check, ssl, s, X509_STORE_CTX_get0_store(store),
	        X509_STORE_CTX_get0_chain(store), depth))
		return 0;
	if (ocsp_decide(&check))
		return 1;
	// Stores CERT_REVOKED or the application error in the store context, so the verification
	// failure carries that reason.
	X509_STORE_CTX_set_error(store, check.verify_error);
	return 0;
}
