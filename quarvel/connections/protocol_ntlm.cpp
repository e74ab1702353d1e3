// NTLM version 1 authentication towards an HTTP proxy: the negotiate (type
// 1) message, the challenge (type 2) read from the proxy's 407 answer and
// the authenticate (type 3) message with the NT response. MD4 and single
// DES live in the crypto library's legacy provider, which is loaded into a
// private library context so the rest of the process never sees it.
#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/protocol_steps.h"
#include "core/conf.h"
#include "core/log.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <mutex>

// Builds the NTLM messages this side sends to an HTTP proxy and runs the exchange. ntlm_exchange
// sends the type 1 message from ntlm_type1 on the CONNECT request its caller has already started.
// It then reads the proxy's 407 answer for the challenge and drains the answer's body. Last, it
// starts a second CONNECT that carries the type 3 message from ntlm_type3. ntlm_type3 gets its 24
// response bytes from nt_response, which hashes the password with MD4 and encrypts the challenge
// with DES through one lazily created library context.
static const unsigned char ntlm_signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
enum { NTLM_FLAGS = 0x0202, NTLM_TYPE3_MAX = 146 };

// NTLM integers are little-endian, so put16(p, 0x0202) writes 02 02 and put32(p, 1) writes 01 00
// 00 00.
static void put16(unsigned char *p, unsigned v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char *p, unsigned v)
{
	put16(p, v & 0xffff);
	put16(p + 2, v >> 16);
}

// The 32-byte negotiate message holds the signature, type 1 at offset 8 and the flags at 12. The
// buffers from offset 16 on stay zero, so no domain or workstation name is sent.
bool ntlm_type1(std::string *out)
{
	unsigned char msg[32] = {};
	memcpy(msg, ntlm_signature, 8);
	put32(msg + 8, 1);
	put32(msg + 12, NTLM_FLAGS);
	return proto_base64(std::string_view((const char *)msg, sizeof msg), out);
}

// The legacy provider's library context, created once; nullptr when the
// provider cannot be loaded.
static OSSL_LIB_CTX *legacy_ctx()
{
	// Loading happens once per process. On failure the log line is written once and every later
	// call returns nullptr without retrying.
	static std::once_flag once;
	static OSSL_LIB_CTX *ctx;
	std::call_once(once, [] {
		OSSL_LIB_CTX *lib = OSSL_LIB_CTX_new();
		// Both providers must load into the private context; if either fails, the context is freed
		// and ctx stays null.
		if (lib && OSSL_PROVIDER_load(lib, "legacy") && OSSL_PROVIDER_load(lib, "default")) {
			ctx = lib;
			return;
		}
		log_message(LOG_ERR,
		    "NTLM: the crypto library's legacy provider (MD4, DES) is not available");
		OSSL_LIB_CTX_free(lib);
	});
	return ctx;
}

// Spreads 7 key bytes over 8 with odd parity in the low bit.
static void des_key_expand(const unsigned char in[7], unsigned char out[8])
{
	// Each of the eight output bytes takes seven key bits in its top bits. For example, out[1]
	// gets the low bit of in[0] and the top six bits of in[1], and out[7] gets the low seven bits
	// of in[6].
	out[0] = in[0];
	for (int i = 1; i < 7; i++)
		out[i] = (unsigned char)(in[i - 1] << (8 - i) | in[i] >> i);
	out[7] = (unsigned char)(in[6] << 1);
	// The low bit is then set so each byte has an odd number of ones: 0x00 becomes 0x01, and 0xfe
	// (seven ones) stays 0xfe.
	for (int i = 0; i < 8; i++) {
		unsigned char b = out[i] & 0xfe;
		int ones = __builtin_popcount(b);
		out[i] = (unsigned char)(b | (ones % 2 == 0));
	}
}

// The 24-byte NT response to CHALLENGE; false when MD4 or DES is missing.
static bool nt_response(const unsigned char challenge[8], std::string_view password,
    unsigned char out[24])
{
	OSSL_LIB_CTX *lib = legacy_ctx();
	if (!lib)
		return false;
	std::string wide;
	// Each password byte becomes a two-byte little-endian unit, so "ab" is hashed as 61 00 62 00.
	for (char ch : password) {
		wide += ch;
		wide += '\0';
	}
	// The 16 MD4 bytes plus five zeros make 21 bytes, which are cut into three 7-byte DES keys.
	unsigned char hash[21] = {};
	unsigned int hash_len = 0;
	EVP_MD *md4 = EVP_MD_fetch(lib, "MD4", nullptr);
	bool ok = md4 && EVP_Digest(wide.data(), wide.size(), hash, &hash_len, md4, nullptr) &&
	          hash_len == 16;
	EVP_MD_free(md4);
	proto_wipe(&wide);
	EVP_CIPHER *des = ok ? EVP_CIPHER_fetch(lib, "DES-ECB", nullptr) : nullptr;
	// Key k comes from hash bytes 7k to 7k+6 and encrypts the same 8-byte challenge into out[8k]
	// to out[8k+7]. The loop stops at the first failure, including a failed DES fetch.
	for (int k = 0; ok && k < 3; k++) {
		unsigned char key[8];
		des_key_expand(hash + 7 * k, key);
		EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
		int len = 0;
		// Padding is off, so one update on exactly 8 bytes yields exactly 8 bytes and no final
		// call is needed.
		ok = des && ctx && EVP_EncryptInit_ex2(ctx, des, key, nullptr, nullptr) &&
		     EVP_CIPHER_CTX_set_padding(ctx, 0) &&
		     EVP_EncryptUpdate(ctx, out + 8 * k, &len, challenge, 8) && len == 8;
		EVP_CIPHER_CTX_free(ctx);
		OPENSSL_cleanse(key, sizeof key);
	}
	EVP_CIPHER_free(des);
	OPENSSL_cleanse(hash, sizeof hash);
	return ok;
}

bool ntlm_type3(std::string_view challenge, const std::string &user, std::string_view password,
    const std::string &domain, std::string *out)
{
	std::string type2;
	// The type 2 message must reach offset 32, because its 8-byte challenge sits at offsets 24 to
	// 31.
	if (!proto_unbase64(challenge, &type2) || type2.size() < 32)
		return false;
	// 64 bytes of header and 24 of NT response put the domain at offset 88 and the user right
	// after it. For example, domain "CORP" and user "alice" give user offset 92 and total 97. The
	// cap of 146 leaves 58 bytes for both names together.
	size_t total = 88 + domain.size() + user.size();
	if (total > NTLM_TYPE3_MAX)
		return false;
	unsigned char msg[NTLM_TYPE3_MAX] = {};
	memcpy(msg, ntlm_signature, 8);
	put32(msg + 8, 3);
	// Security buffers: length, allocated length, offset.
	auto buffer = [&msg](size_t at, size_t len, size_t offset) {
		put16(msg + at, (unsigned)len);
		put16(msg + at + 2, (unsigned)len);
		put32(msg + at + 4, (unsigned)offset);
	};
	// Empty buffers point at the end of the message, so their offset still lies within it.
	buffer(12, 0, total);                         // LM response
	buffer(20, 24, 64);                           // NT response
	buffer(28, domain.size(), 88);                // domain
	buffer(36, user.size(), 88 + domain.size()); // user
	buffer(44, 0, total);                         // workstation
	buffer(52, 0, total);                         // session key
	put32(msg + 60, NTLM_FLAGS);
	// The NT response is written straight into offsets 64 to 87, which the buffer described at
	// offset 20 points to.
	if (!nt_response((const unsigned char *)type2.data() + 24, password, msg + 64))
		return false;
	memcpy(msg + 88, domain.data(), domain.size());
	memcpy(msg + 88 + domain.size(), user.data(), user.size());
	bool ok = proto_base64(std::string_view((const char *)msg, total), out);
	// The message holds the NT response, so it is wiped whether or not encoding worked.
	OPENSSL_cleanse(msg, sizeof msg);
	return ok;
}

// A Content-Length value: digits, then nothing but spaces.
static bool content_length(const std::string &text, long long *value)
{
	size_t i = 0;
	long long v = 0;
	// Only digits followed by trailing spaces pass: "12  " gives 12, while "", " 12" and "12x"
	// fail.
	if (text.empty() || text[0] < '0' || text[0] > '9')
		return false;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
		// Stopping above 2^50 before multiplying keeps v*10+9 far below the long long limit.
		if (v > (1LL << 50))
			return false;
		v = v * 10 + (text[i] - '0');
	}
	for (; i < text.size(); i++)
		if (text[i] != ' ')
			return false;
	*value = v;
	return true;
}

task<void> ntlm_exchange(conn_record *c)
{
	const SERVICE_OPTIONS *s = c->opt;
	int server = proto_server_fd(c);
	std::string message;
	if (!ntlm_type1(&message))
		proto_fail(c, 1, "Proxy-Authenticate: Failed to build NTLM request");
	// The caller has already written the CONNECT and Host lines. Keep-alive asks the proxy to hold
	// this connection open, because the type 3 message has to follow on it.
	co_await fd_writeline(c, server, "Proxy-Connection: keep-alive");
	co_await fd_printf(c, server, "Proxy-Authorization: NTLM %s", message.c_str());
	co_await fd_writeline(c, server, "");
	std::string line = co_await fd_getline(c, server);
	// Only a 407 answer carries the challenge. Any other status has its headers consumed and ends
	// the connection.
	if (!proto_prefix(line, "HTTP/1.0 407") && !proto_prefix(line, "HTTP/1.1 407")) {
		log_message(LOG_ERR, "Proxy-Authenticate: NTLM authorization request rejected");
		co_await proto_headers_skip(c, server);
		conn_abort(c, 1);
	}
	std::string challenge;
	long long length = 0;
	bool found = false;
	for (;;) {
		line = co_await fd_getline(c, server);
		if (line.empty())
			break;
		// The challenge is the text after the 25-byte prefix; a later NTLM header replaces an
		// earlier one.
		if (proto_prefix(line, "Proxy-Authenticate: NTLM ")) {
			challenge = line.substr(25);
			found = true;
		} else if (proto_prefix(line, "Content-Length: ")) {
			if (!content_length(line.substr(16), &length))
				proto_fail(c, 1, "Proxy-Authenticate: Invalid Content-Length");
		}
	}
	if (!found)
		proto_fail(c, 1, "Proxy-Authenticate: NTLM header not found");
	// The 407 body is read and dropped in pieces of at most 8192 bytes, so the next answer on this
	// connection starts at the CONNECT status line. Without a Content-Length header, nothing is
	// drained.
	char piece[8192];
	while (length > 0) {
		size_t n = length > (long long)sizeof piece ? sizeof piece : (size_t)length;
		co_await s_read(c, server, piece, n);
		length -= (long long)n;
	}
	if (!ntlm_type3(challenge, s->protocol_username, s->protocol_password, s->protocol_domain,
	        &message))
		proto_fail(c, 1, "Proxy-Authenticate: Failed to build NTLM response");
	// This second CONNECT is left open: connect_client_middle adds its extra headers and the blank
	// line, then reads the status.
	co_await fd_printf(c, server, "CONNECT %s HTTP/1.1", s->protocol_host.c_str());
	co_await fd_printf(c, server, "Host: %s", s->protocol_host.c_str());
	co_await proto_fd_secret(c, server, "Proxy-Authorization: NTLM ", message);
	proto_wipe(&message);
}
