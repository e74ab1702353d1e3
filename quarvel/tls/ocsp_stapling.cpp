/*
 * Serves OCSP stapling for server sections and checks stapled responses on client sections. Per
 * server section, a background thread fetches the status of the section's own certificate from the
 * responders in its AIA. It stores the DER response with an expiry under a shared lock. The server
 * status callback copies that response into each handshake while it is still valid. The calls
 * follow a fixed order: stapling_setup creates the fetcher, stapling_take_over carries responses
 * and schedules across a configuration reload, stapling_start launches the thread, and
 * stapling_teardown stops it and clears what it cached.
 */
#include "tls/ocsp_stapling.h"

#include "core/ossl_holders.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/pollset.h"
#include "tls/ocsp.h"
#include "tls/tls_conn.h"
#include "tls/tls_error.h"
#include "tls/tls_verify.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <shared_mutex>
#include <vector>

// The fetching thread of one server section. The section owns it;
// stapling_teardown stops and joins the thread before the section goes.
// Delays of the fetching thread, in seconds.
enum {
	// After repeated failures the delays run 30, 60, 120, 240, 480, 960, 1920, then stay at 3600,
	// because each doubling is capped at FETCH_RETRY_MAX.
	FETCH_RETRY_FIRST = 30,   // after the first failure, doubling
	FETCH_RETRY_MAX = 3600,   // at most, while failures go on
	FETCH_REFRESH_MIN = 60,   // never sooner after a success
	FETCH_NO_NEXT_UPDATE = 3600, // the life of a response without a next update
};

struct ocsp_fetcher {
	SERVICE_OPTIONS *section = nullptr;
	pthread_t thread{};
	bool running = false;
	// wake[0] is watched by fetcher_wait and is also passed to the queries as their wake_fd, so a
	// byte written to wake[1] ends a wait or a query under way; -1 means the pipe is not open.
	int wake[2] = {-1, -1}; // a byte on it stops the thread
	// The schedule, written by the thread (read once it has stopped): when
	// the next fetch is due (seconds since the epoch; 0 at once) and the
	// delay after the next failure.
	int64_t due = 0;
	// Reset to FETCH_RETRY_FIRST after each successful fetch.
	long retry = FETCH_RETRY_FIRST;
};

// "service [NAME], certificate FILE": what a stapling line is about.
static std::string staple_label(const SERVICE_OPTIONS *s)
{
	return "service [" + s->servname + "], certificate " + s->cert;
}

// Whether the section's own certificate names an OCSP responder.
static bool own_aia(SSL_CTX *ctx)
{
	X509 *own = SSL_CTX_get0_certificate(ctx);
	if (!own)
		return false;
	// X509_get1_ocsp returns a separately allocated list of responder URLs, or null when the
	// certificate has none; the holder frees it.
	std::unique_ptr<STACK_OF(OPENSSL_STRING), ossl_free> urls(X509_get1_ocsp(own));
	return urls && sk_OPENSSL_STRING_num(urls.get()) > 0;
}

int stapling_setup(SERVICE_OPTIONS *s)
{
	// Created for client and server sections alike, before the mode is examined.
	s->run->ocsp_statuses = std::make_shared<ocsp_status_cache>();
	SSL_CTX *ctx = s->ctx;
	// Returns 1 only when installing a callback fails; every case that disables stapling still
	// returns 0.
	if (s->flags & SF_CLIENT) {
		if (!SSL_CTX_set_tlsext_status_cb(ctx, ocsp_staple_client)) {
			tls_error_log("OCSP: SSL_CTX_set_tlsext_status_cb");
			return 1;
		}
		log_message(LOG_DEBUG, "OCSP: Client OCSP stapling enabled");
	} else if (!s->psk_keys.empty()) {
		log_message(LOG_NOTICE, "OCSP: Server OCSP stapling is incompatible with PSK");
	} else if (!(s->flags & SF_OCSP_STAPLING)) {
		log_message(LOG_DEBUG, "OCSP: Server OCSP stapling disabled");
	} else if (!own_aia(ctx)) {
		log_message(LOG_DEBUG, "OCSP: No AIA responder URL in the certificate: nothing to staple");
	} else if (s->ca_file.empty() && s->ca_dir.empty()) {
		// Responses that cannot be verified are not stapled; say so once.
		log_message(LOG_WARNING,
		    "Service [%s]: OCSP stapling needs CAfile or CApath to verify responses: "
		    "stapling disabled",
		    s->servname.c_str());
	} else {
		if (!SSL_CTX_set_tlsext_status_cb(ctx, ocsp_staple_server)) {
			tls_error_log("OCSP: SSL_CTX_set_tlsext_status_cb");
			return 1;
		}
		// The fetcher is created here but not started, so until its first fetch succeeds the
		// server callback has nothing to staple and answers NOACK.
		auto f = std::make_shared<ocsp_fetcher>();
		f->section = s;
		s->run->ocsp_fetch = f;
		X509 *own = SSL_CTX_get0_certificate(ctx);
		s->run->staple_stats =
		    metrics_staple_find(s->servname, x509_subject_text(own), x509_serial_text(own));
		log_message(LOG_DEBUG, "OCSP: Server OCSP stapling enabled");
	}
	return 0;
}

static void fetcher_stop(ocsp_fetcher *f)
{
	// The byte interrupts either fetcher_wait or a query in progress; the join then waits for the
	// thread to finish. Both ends of the pipe are closed even when no thread ran, for example
	// after pthread_create failed.
	if (f->running) {
		char byte = 1;
		(void)!write(f->wake[1], &byte, 1);
		pthread_join(f->thread, nullptr);
		f->running = false;
	}
	for (int &fd : f->wake)
		if (fd >= 0) {
			close(fd);
			fd = -1;
		}
}

void stapling_teardown(SERVICE_OPTIONS *s)
{
	// The thread is joined before the response is cleared, so stapling_fetch cannot store a new
	// response after the clear.
	if (s->run->ocsp_fetch)
		fetcher_stop(s->run->ocsp_fetch.get());
	s->run->ocsp_fetch.reset();
	{
		std::unique_lock<std::shared_mutex> hold(s->run->ocsp_response_lock);
		// Swapping with an empty vector releases the buffer; clear() would keep its capacity.
		// Setting the expiry to 0 makes ocsp_staple_server treat nothing as valid.
		std::vector<unsigned char>().swap(s->run->ocsp_response);
		s->run->ocsp_response_until = 0;
	}
	s->run->ocsp_statuses.reset();
}

// The section's own certificate in front of its chain certificates.
static STACK_OF(X509) * own_chain(SSL_CTX *ctx)
{
	X509 *own = SSL_CTX_get0_certificate(ctx);
	if (!own) {
		log_message(LOG_ERR, "OCSP: No certificate to staple a response for");
		return nullptr;
	}
	STACK_OF(X509) *extra = nullptr;
	if (!SSL_CTX_get0_chain_certs(ctx, &extra)) {
		tls_error_log("OCSP: SSL_CTX_get0_chain_certs");
		return nullptr;
	}
	STACK_OF(X509) *chain = nullptr;
	if (extra) {
		// sk_X509_dup copies the stack of pointers, not the certificates. Putting the own
		// certificate at index 0 makes depth 0 in ocsp_check_init refer to it.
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

int64_t stapling_fetch(SERVICE_OPTIONS *s, int wake_fd)
{
	std::unique_ptr<STACK_OF(X509), ossl_list_free> chain(own_chain(s->ctx));
	if (!chain)
		return 0;
	ocsp_check check;
	// A null ssl means there is no stapled response to consult; depth 0 selects the section's own
	// certificate.
	if (ocsp_check_init(&check, nullptr, s, SSL_CTX_get_cert_store(s->ctx), chain.get(), 0))
		return 0;
	check.wake_fd = wake_fd;
	// A status from the section's cache would leave check.response unset, and this function needs
	// the response itself to staple it.
	check.cached = false; // the response itself is wanted
	int status = ocsp_query_aia(&check);
	// Only a GOOD or REVOKED response is stored; an UNKNOWN result or a failed query counts as a
	// failure, and 0 tells the caller to retry later.
	if (!(status == V_OCSP_CERTSTATUS_GOOD || status == V_OCSP_CERTSTATUS_REVOKED) ||
	    !check.response)
		return 0;
	unsigned char *out = nullptr;
	// With *out null, i2d allocates the buffer; it is copied into the vector and then freed with
	// OPENSSL_free.
	int len = i2d_OCSP_RESPONSE(check.response.get(), &out);
	if (len <= 0) {
		tls_error_log("OCSP: i2d_OCSP_RESPONSE");
		return 0;
	}
	std::vector<unsigned char> der(out, out + len);
	OPENSSL_free(out);
	// Without a next-update time the response lives for FETCH_NO_NEXT_UPDATE; fetched at T, it
	// expires at T+3600.
	int64_t until = check.next_update_at ? check.next_update_at
	                                     : (int64_t)time(nullptr) + FETCH_NO_NEXT_UPDATE;
	std::unique_lock<std::shared_mutex> hold(s->run->ocsp_response_lock);
	// After the swap, der holds the previous response; it is freed at return, after the lock has
	// been released.
	s->run->ocsp_response.swap(der);
	s->run->ocsp_response_until = until;
	if (metrics_staple *m = s->run->staple_stats.get()) {
		m->fetched.store((int64_t)time(nullptr));
		m->next_update.store(check.next_update_at);
	}
	log_message(LOG_DEBUG, "OCSP: Response cached");
	return until;
}

// Fetches at once, then halfway to the response's next update (at least a
// minute later, and a minute before it), or after a failure again with
// doubling delays; a byte on the wake pipe (or termination) ends it.
// Waits until the fetch due at DUE; false when told to stop meanwhile.
static bool fetcher_wait(ocsp_fetcher *f, pollset *set, int64_t due)
{
	int64_t now;
	while ((now = (int64_t)time(nullptr)) < due) {
		pollset_reset(set, false);
		pollset_watch(set, f->wake[0], true, false);
		// The wait is capped at one day, so the int cast cannot overflow. The loop re-reads the
		// clock because the poll can return before the due time; a due time of 0 passes at once.
		int64_t left = std::min<int64_t>(due - now, 86400);
		if (s_poll_wait(set, (int)left, 0) > 0 && pollset_readable(set, f->wake[0]))
			return false;
	}
	return true;
}

static void *fetcher_run(void *arg)
{
	ocsp_fetcher *f = (ocsp_fetcher *)arg;
	SERVICE_OPTIONS *s = f->section;
	context_create("ocsp-stapling");
	context_get()->section = s;
	std::string label = staple_label(s);
	pollset set;
	// On the first pass due is 0, so the fetch runs at once unless stapling_take_over copied an
	// earlier schedule.
	while (fetcher_wait(f, &set, f->due)) {
		log_message(LOG_DEBUG, "OCSP stapling: fetching the status for %s", label.c_str());
		int64_t until = stapling_fetch(s, f->wake[0]);
		int64_t now = (int64_t)time(nullptr);
		long delay;
		if (until) {
			f->retry = FETCH_RETRY_FIRST;
			// Example: with 604800 s left, half is 302400 and 604800-60 is 604740, so the next
			// fetch is in 302400 s. With 100 s left, min(50, 40) gives 40, which the floor raises
			// to 60. A response without a next update (3600 s) is refetched after 1800 s.
			delay = (long)std::max<int64_t>(FETCH_REFRESH_MIN,
			    std::min<int64_t>((until - now) / 2, until - now - 60));
			log_message(LOG_INFO, "OCSP stapling: response for %s fetched, next in %ld s",
			    label.c_str(), delay);
		} else {
			delay = f->retry;
			// The delay just used is the old retry value; only the following failure waits twice
			// as long.
			f->retry = std::min<long>(f->retry * 2, FETCH_RETRY_MAX);
			if (metrics_staple *m = s->run->staple_stats.get())
				m->failures.fetch_add(1);
			log_message(LOG_NOTICE,
			    "OCSP stapling: no response for %s from its responders, retrying in %ld s",
			    label.c_str(), delay);
		}
		// The due time counts from the end of the fetch, so a slow query does not shorten the next
		// delay.
		f->due = now + delay;
	}
	context_destroy();
	return nullptr;
}

// Whether two contexts serve the same certificate and chain.
static bool same_certificates(SSL_CTX *a, SSL_CTX *b)
{
	X509 *x = SSL_CTX_get0_certificate(a), *y = SSL_CTX_get0_certificate(b);
	STACK_OF(X509) *ca = nullptr, *cb = nullptr;
	if (!x || !y || X509_cmp(x, y) != 0 || !SSL_CTX_get0_chain_certs(a, &ca) ||
	    !SSL_CTX_get0_chain_certs(b, &cb))
		return false;
	// Two contexts without extra chain certificates count as having equal chains, since both give
	// n = 0; the certificates must match in the same order.
	int n = ca ? sk_X509_num(ca) : 0;
	if (n != (cb ? sk_X509_num(cb) : 0))
		return false;
	for (int i = 0; i < n; i++)
		if (X509_cmp(sk_X509_value(ca, i), sk_X509_value(cb, i)) != 0)
			return false;
	return true;
}

void stapling_take_over(conf_set *incoming, conf_set *running)
{
	// Every old thread is stopped first, so their due and retry values are final and no old thread
	// still writes its response while it is copied.
	for (SERVICE_OPTIONS *o = running->defaults; o; o = o->next)
		if (o->run->ocsp_fetch)
			fetcher_stop(o->run->ocsp_fetch.get());
	for (SERVICE_OPTIONS *n = incoming->defaults; n; n = n->next) {
		ocsp_fetcher *f = n->run->ocsp_fetch.get();
		if (!f)
			continue;
		for (SERVICE_OPTIONS *o = running->defaults; o; o = o->next) {
			const ocsp_fetcher *old = o->run->ocsp_fetch.get();
			if (!old || o->servname != n->servname || !same_certificates(o->ctx, n->ctx))
				continue;
			{
				std::shared_lock<std::shared_mutex> from(o->run->ocsp_response_lock);
				// The two locks belong to different sections; the old one is only read. An
				// incoming section with no match keeps due = 0 and fetches at once.
				std::unique_lock<std::shared_mutex> to(n->run->ocsp_response_lock);
				n->run->ocsp_response = o->run->ocsp_response;
				n->run->ocsp_response_until = o->run->ocsp_response_until;
			}
			f->due = old->due;
			f->retry = old->retry;
			// Used only for the log message; the value is clamped at 0 when the copied due time
			// has already passed.
			long left = (long)std::max<int64_t>(0, f->due - (int64_t)time(nullptr));
			log_message(LOG_INFO, "OCSP stapling: %s unchanged: %s kept, next fetch in %ld s",
			    staple_label(n).c_str(),
			    n->run->ocsp_response.empty() ? "no response" : "its response", left);
			break;
		}
	}
}

void stapling_start(SERVICE_OPTIONS *s)
{
	ocsp_fetcher *f = s->run->ocsp_fetch.get();
	if (!f || f->running)
		return;
	// The pipe is non-blocking so that the single write in fetcher_stop never blocks.
	if (pipe2(f->wake, O_CLOEXEC | O_NONBLOCK)) {
		log_errno("OCSP stapling: pipe");
		return;
	}
	sigset_t all, old;
	sigfillset(&all);
	// The new thread inherits the mask in force when it is created, so it starts with every signal
	// blocked and process signals go to other threads; the caller's mask is restored right after.
	pthread_sigmask(SIG_SETMASK, &all, &old);
	int rc = pthread_create(&f->thread, nullptr, fetcher_run, f);
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	if (rc)
		log_system_error(LOG_ERR, rc, "pthread_create");
	else
		f->running = true;
}

static int staple(SSL *ssl, const std::vector<unsigned char> &der)
{
	// On success SSL_set_tlsext_status_ocsp_resp takes ownership of the buffer, so it receives a
	// copy and the cached vector stays intact; on failure the copy is freed here and the handshake
	// is aborted with a fatal alert.
	unsigned char *copy = (unsigned char *)OPENSSL_memdup(der.data(), der.size());
	if (!copy || !SSL_set_tlsext_status_ocsp_resp(ssl, copy, (long)der.size())) {
		OPENSSL_free(copy);
		tls_error_log("OCSP: SSL_set_tlsext_status_ocsp_resp");
		return SSL_TLSEXT_ERR_ALERT_FATAL;
	}
	log_message(LOG_DEBUG, "OCSP stapling: OCSP response sent back");
	return SSL_TLSEXT_ERR_OK;
}

// Staples what the fetching thread cached, while it is valid; never asks a
// responder itself.
int ocsp_staple_server(SSL *ssl, void *)
{
	log_message(LOG_DEBUG, "OCSP stapling: Server callback called");
	const tls_conn *t = tls_conn_of(ssl);
	if (!t)
		return SSL_TLSEXT_ERR_ALERT_FATAL;
	const SERVICE_OPTIONS *s = t->section;
	std::vector<unsigned char> der;
	{
		std::shared_lock<std::shared_mutex> hold(s->run->ocsp_response_lock);
		// The response is copied under the shared lock, so the handshake works on its own copy
		// even if the fetcher replaces the cached one. An expired response leaves der empty, and
		// the handshake goes on without a staple.
		if (s->run->ocsp_response_until > (int64_t)time(nullptr))
			der = s->run->ocsp_response;
	}
	if (der.empty()) {
		log_message(LOG_INFO, "OCSP: No OCSP stapling response to send for %s",
		    staple_label(s).c_str());
		return SSL_TLSEXT_ERR_NOACK;
	}
	log_message(LOG_DEBUG, "OCSP: Use the cached OCSP response");
	return staple(ssl, der);
}

int ocsp_staple_client(SSL *ssl, void *)
{
	log_message(LOG_DEBUG, "OCSP stapling: Client callback called");
	// 1 lets the handshake continue and 0 aborts it.
	if (SSL_is_server(ssl)) {
		log_message(LOG_DEBUG, "OCSP: Client callback ignored on a server");
		return 1;
	}
	tls_conn *t = tls_conn_of(ssl);
	if (!t)
		return 0;
	const SERVICE_OPTIONS *s = t->section;
	if (!(s->flags & SF_VERIFY_CHAIN)) {
		log_message(LOG_INFO, "OCSP: Certificate chain verification disabled");
		return 1;
	}
	if (SSL_session_reused(ssl)) {
		log_message(LOG_DEBUG, "OCSP: Skipped OCSP stapling (previous session reused)");
		return 1;
	}
	// While the leaf check is not deferred, the callback only records that it ran and accepts.
	if (!t->ocsp_leaf_deferred) {
		t->ocsp_stapling_ran = true;
		log_message(LOG_DEBUG, "OCSP: Waiting for OCSP peer certificates");
		return 1;
	}
	// The verified chain is preferred; the chain as the peer sent it is the fallback. Depth 0 is
	// the peer's leaf certificate.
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
	// The flag records, for the connection, that OCSP caused the rejection.
	t->rejected_ocsp = true;
	return 0;
}
