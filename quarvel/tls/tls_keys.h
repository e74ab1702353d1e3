// A section's certificate and private key: PEM files with pass-phrase
// prompts (the answer is cached for every later key) or one PKCS#12 file.
// Main thread only, while contexts are built.
#pragma once

struct SERVICE_OPTIONS;
struct ssl_ctx_st;

// Loads the section's certificate and key into CTX and checks that they
// match; 0, or 1 after logging one line that names the service, the file
// and the reason.
int tls_keys_load(ssl_ctx_st *ctx, SERVICE_OPTIONS *section);

// Logs a warning for each certificate the section presents that has
// expired or expires within 30 days of NOW (seconds since the epoch).
void tls_keys_expiry_warn(const SERVICE_OPTIONS *section, long long now);

// Test seam for the pass-phrase prompt: returns the length of the answer
// written into BUF (at most SIZE), or -1.
struct tls_prompt_ops {
	int (*prompt)(char *buf, int size, const char *prompt_text);
};
void tls_prompt_set_ops(const tls_prompt_ops *ops); // nullptr: the terminal
void tls_passphrase_cache_clear();
