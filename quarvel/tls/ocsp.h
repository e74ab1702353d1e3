// OCSP revocation checks: the decision for one certificate of a chain over
// a stapled response, the configured responder and the responders named in
// the certificate (AIA); queries as HTTP/1.0 POSTs on our own sockets with
// the section's time-outs; validation of responses (status, signature,
// nonce, validity times). Everything runs in the connection's thread; one
// check state per certificate checked.
#pragma once

#include "core/pollset.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct SERVICE_OPTIONS;
struct ocsp_cert_id_st;
struct ocsp_request_st;
struct ocsp_response_st;
struct ssl_st;
struct stack_st_X509;
struct x509_store_ctx_st;
struct x509_store_st;

struct ocsp_free_fn {
	void operator()(ocsp_cert_id_st *p) const;
	void operator()(ocsp_request_st *p) const;
	void operator()(ocsp_response_st *p) const;
	void operator()(stack_st_X509 *p) const; // frees the certificates too
};

// One check; owns its chain copy, request and response.
struct ocsp_check {
	ssl_st *ssl = nullptr; // the connection's TLS object (its stapled response), if any
	const SERVICE_OPTIONS *section = nullptr;
	x509_store_st *store = nullptr; // the context's trusted store (not owned)
	int depth = 0;                  // of the certificate checked
	bool nonce = false, aia = false;
	std::string url;           // configured responder, empty for none
	unsigned long flags = 0;   // OCSP_* verification flags
	long leeway = 60;          // seconds of clock skew allowed on the times
	std::unique_ptr<stack_st_X509, ocsp_free_fn> chain; // root CA appended when found
	std::unique_ptr<ocsp_cert_id_st, ocsp_free_fn> cert_id;
	bool requested = false;
	int verify_error = 0; // store error to report on rejection
	std::unique_ptr<ocsp_request_st, ocsp_free_fn> request;
	std::unique_ptr<ocsp_response_st, ocsp_free_fn> response;
	bool next_update = false; // the last validated response had a next-update time
	int64_t next_update_at = 0; // that time, in seconds since the epoch
	pollset fds;              // the waits of its queries
	long long deadline_ms = 0; // of the query under way (monotonic milliseconds)
	int wake_fd = -1;          // readable: give up the query under way (-1: none)
	bool cached = true;        // a status the section learnt before may answer
};

// Statuses of peer certificates a section learnt from responders, kept
// until the response's next update so that the next handshake with the
// same peer does not ask again. Shared by the section's connections.
struct ocsp_status_cache {
	std::mutex lock;
	struct entry {
		int status;
		int64_t until; // seconds since the epoch
	};
	std::map<std::string, entry> entries; // by DER certificate id
};

// Fills CHECK for the certificate at DEPTH of CHAIN (copied) with the
// settings of SECTION (SSL: the connection's TLS object or null); 0 or 1
// after logging.
int ocsp_check_init(ocsp_check *check, ssl_st *ssl, const SERVICE_OPTIONS *section, x509_store_st *store,
    stack_st_X509 *chain, int depth);
// 1 accepts, 0 rejects (check->verify_error tells why).
int ocsp_decide(ocsp_check *check);
// From the verification callback of SSL: 1 accepts, 0 rejects.
int ocsp_cert_status(ssl_st *ssl, x509_store_ctx_st *store);
// Queries URL for the certificate; V_OCSP_CERTSTATUS_* (unknown on failure).
int ocsp_query(ocsp_check *check, const char *url);
// Queries the certificate's AIA responders until one is conclusive.
int ocsp_query_aia(ocsp_check *check);
// Validates check->response; V_OCSP_CERTSTATUS_*.
int ocsp_validate(ocsp_check *check);
// Builds check->request for the certificate (with a nonce when asked); 0 or 1.
int ocsp_request_build(ocsp_check *check);
// The HTTP exchange of check->request on the connected socket FD (HOST for
// the Host header, PATH for the request line); sets check->response when a
// response arrives. The fuzzer drives it with arbitrary replies.
void ocsp_exchange(ocsp_check *check, int fd, const char *host, const char *path);
