// Peer verification of a context: trusted CA locations and names, CRLs, the
// verification mode, and the per-certificate callback with its subject
// checks and the locally installed certificate rule. The callback runs in
// the connection's thread and hands each certificate to the OCSP checks
// (tls/ocsp.h).
#pragma once

#include <string>

struct SERVICE_OPTIONS;
struct stack_st_X509_NAME;
struct x509_st;
struct X509_name_st;
struct x509_store_ctx_st;

// Trust, CRLs, mode and warnings for SECTION's context; 0 or 1.
int trust_setup(SERVICE_OPTIONS *section);
// The library's verification callback: 1 accepts the certificate, 0 rejects.
int peer_cert_callback(int preverify_ok, x509_store_ctx_st *store);
// "%s list not found", "%s list is empty" or one "%s: %s" line per name.
void x509_names_log(const char *label, const stack_st_X509_NAME *names);
// One-line RFC 2253 text of NAME, or the failure text.
std::string x509_name_text(const X509_name_st *name);
std::string x509_subject_text(const x509_st *cert);
// The serial number in upper-case hexadecimal (empty when unreadable).
std::string x509_serial_text(const x509_st *cert);
