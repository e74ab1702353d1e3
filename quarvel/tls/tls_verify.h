// Peer verification set-up of a context: trusted CA locations, CRLs, the
// verification mode and the host, e-mail and address checks; plus the CA
// name list logging used by the handshake state callback.
#pragma once

struct SERVICE_OPTIONS;
struct ssl_ctx_st;
struct stack_st_X509_NAME;

// Both return 0 on success, 1 after logging the failure.
int tls_verify_setup(ssl_ctx_st *ctx, SERVICE_OPTIONS *section);
int tls_ocsp_setup(ssl_ctx_st *ctx, SERVICE_OPTIONS *section);
void tls_ocsp_release(SERVICE_OPTIONS *section);
// Logs each name of NAMES under LABEL (info), or nothing for an empty list.
void tls_ca_names_log(const stack_st_X509_NAME *names, const char *label);
