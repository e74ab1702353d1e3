// The PROXY protocol header in its binary form (version 2) with the TLS
// details of the client connection, and the reader of a version 1 or 2
// header that a trusted load balancer puts in front of a connection. The
// encoder and the parser work on bytes only; the connection steps that use
// them are in protocol_proxy.cpp and proxy_inbound.cpp.
#pragma once

#include "core/net_address.h"

#include <cstddef>
#include <span>
#include <string>

typedef struct ssl_st SSL;

// What the backend cannot see of the client's TLS connection.
struct proxy_tls_info {
	bool tls = false;          // the client connection used TLS
	bool cert_conn = false;    // a client certificate came on this connection
	bool cert_sess = false;    // ... or once in the session it resumed
	uint32_t verify = 1;       // 0: the certificate was presented and verified
	std::string version;       // "TLSv1.3"
	std::string cipher;        // the library's cipher name
	std::string server_name;   // SNI the client sent
	std::string alpn;          // negotiated application protocol
	std::string common_name;   // of the client certificate
};

// The TLS details of SSL; VERIFIED_CHAIN tells whether the section checks
// peer certificates at all (a certificate it merely accepted is not
// "verified").
proxy_tls_info proxy_tls_of(SSL *ssl, bool verified_chain);

// Type bytes of the version 2 header and its typed fields.
enum {
	PP2_CMD_LOCAL = 0x20,
	PP2_CMD_PROXY = 0x21,
	PP2_FAM_UNSPEC = 0x00,
	PP2_FAM_TCP4 = 0x11,
	PP2_FAM_TCP6 = 0x21,
	PP2_FAM_UNIX_STREAM = 0x31,
	PP2_TYPE_ALPN = 0x01,
	PP2_TYPE_AUTHORITY = 0x02,
	PP2_TYPE_SSL = 0x20,
	PP2_SUBTYPE_SSL_VERSION = 0x21,
	PP2_SUBTYPE_SSL_CN = 0x22,
	PP2_SUBTYPE_SSL_CIPHER = 0x23,
	PP2_CLIENT_SSL = 0x01,
	PP2_CLIENT_CERT_CONN = 0x02,
	PP2_CLIENT_CERT_SESS = 0x04,
};

// The 12 bytes every version 2 header starts with.
extern const unsigned char proxy_v2_signature[12];

// The version 2 header telling the connection from SRC to DST (both of one
// family: IPv4, IPv6 or Unix; any other family is sent as unspecified) with
// TLS, when given, as typed fields.
std::string proxy_header_v2(const SOCKET_ADDRESS *src, const SOCKET_ADDRESS *dst,
    const proxy_tls_info *tls);

// A header read from a load balancer.
struct proxy_header_parsed {
	int version = 0;
	// The sender speaks for itself (LOCAL, UNKNOWN, unspecified family): no
	// client addresses; the connection's own ones stand.
	bool local = false;
	SOCKET_ADDRESS src{}, dst{};
	socklen_t src_len = 0, dst_len = 0;
	size_t length = 0; // bytes of the header
};

enum proxy_parse_status { PROXY_PARSE_MORE, PROXY_PARSE_OK, PROXY_PARSE_BAD };

// Longest version 1 header, line ending included.
constexpr size_t PROXY_V1_MAX = 107;
// Most bytes of typed fields a version 2 header may carry after its
// addresses. Balancers send a few hundred at most (TLS details, a unique
// id, an authority); a longer announced length is refused at once instead
// of being waited for.
constexpr size_t PROXY_V2_FIELDS_MAX = 2048;

// Parses the header at the start of IN. MORE: IN is a correct beginning and
// *NEED (at least IN.size() + 1) bytes are wanted before deciding; BAD:
// *ERROR says what is wrong. Never reads past IN.
proxy_parse_status proxy_header_parse(std::span<const unsigned char> in,
    proxy_header_parsed *out, size_t *need, const char **error);
