/*
 * Writes and reads PROXY protocol headers as bytes. proxy_tls_of collects a TLS connection's
 * details, which proxy_header_v2 appends after the addresses as typed fields of a version 2
 * header. proxy_header_parse recognises the start of a version 1 line or a version 2 header and
 * hands the buffer to parse_v1 or parse_v2. Each of those fills the result, asks for more bytes or
 * names the error.
 */
#include "connections/proxy_header.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

const unsigned char proxy_v2_signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51,
    0x55, 0x49, 0x54, 0x0A};

// Size of each Unix path field in the address block.
enum { UNIX_PATH_FIELD = 108 };

// A null SSL returns the defaults, tls false and verify 1. verify becomes 0 only when
// VERIFIED_CHAIN is set, a peer certificate is present and the verify result is X509_V_OK.
proxy_tls_info proxy_tls_of(SSL *ssl, bool verified_chain)
{
	proxy_tls_info t;
	if (!ssl)
		return t;
	t.tls = true;
	t.version = SSL_get_version(ssl);
	if (const char *name = SSL_get_cipher_name(ssl))
		t.cipher = name;
	if (const char *sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
		t.server_name = sni;
	const unsigned char *alpn = nullptr;
	unsigned alpn_len = 0;
	SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
	if (alpn)
		t.alpn.assign((const char *)alpn, alpn_len);
	// The session's peer certificate: on a resumed session it came on an
	// earlier connection.
	X509 *cert = SSL_get0_peer_certificate(ssl);
	if (cert) {
		t.cert_sess = true;
		t.cert_conn = !SSL_session_reused(ssl);
		if (verified_chain && SSL_get_verify_result(ssl) == X509_V_OK)
			t.verify = 0;
		X509_NAME *subject = X509_get_subject_name(cert);
		// Only the first common name entry is used. Its UTF-8 copy is kept when the conversion
		// gave bytes, and it is freed either way.
		int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
		if (at >= 0) {
			ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
			unsigned char *utf8 = nullptr;
			int n = ASN1_STRING_to_UTF8(&utf8, data);
			if (n > 0)
				t.common_name.assign((const char *)utf8, (size_t)n);
			OPENSSL_free(utf8);
		}
	}
	return t;
}

static void put16(std::string *out, size_t v)
{
	out->push_back((char)((v >> 8) & 0xff));
	out->push_back((char)(v & 0xff));
}

// Longest text sent in a typed field: a longer one (only a strange
// certificate has one) is left out rather than cut, and with it every
// header fits the 16-bit length.
enum { TLV_TEXT_MAX = 4096 };

// One typed field.
static void put_tlv(std::string *out, unsigned type, std::string_view value)
{
	out->push_back((char)type);
	put16(out, value.size());
	out->append(value);
}

// A text field, when there is a text of a length that may be sent.
static void put_text(std::string *out, unsigned type, const std::string &text)
{
	if (!text.empty() && text.size() <= TLV_TEXT_MAX)
		put_tlv(out, type, text);
}

static void put_bytes(std::string *out, const void *p, size_t n)
{
	out->append((const char *)p, n);
}

static void put_unix_path(std::string *out, const sockaddr_un &un)
{
	char field[UNIX_PATH_FIELD] = {};
	memcpy(field, un.sun_path, std::min(sizeof un.sun_path, sizeof field));
	put_bytes(out, field, sizeof field);
}

std::string proxy_header_v2(const SOCKET_ADDRESS *src, const SOCKET_ADDRESS *dst,
    const proxy_tls_info *tls)
{
	std::string body;
	unsigned char family = PP2_FAM_UNSPEC;
	// Addresses go in only when both ends share IPv4, IPv6 or Unix. Any mismatch leaves the body
	// without an address block and the family byte unspecified.
	int af = src->sa.sa_family;
	if (af != dst->sa.sa_family)
		af = AF_UNSPEC;
	if (af == AF_INET) {
		family = PP2_FAM_TCP4;
		// Ports and addresses are copied as the socket address stores them, in network order. The
		// block is 4+4+2+2 = 12 bytes for IPv4 and 36 for IPv6.
		put_bytes(&body, &src->in.sin_addr, 4);
		put_bytes(&body, &dst->in.sin_addr, 4);
		put_bytes(&body, &src->in.sin_port, 2);
		put_bytes(&body, &dst->in.sin_port, 2);
	} else if (af == AF_INET6) {
		family = PP2_FAM_TCP6;
		put_bytes(&body, &src->in6.sin6_addr, 16);
		put_bytes(&body, &dst->in6.sin6_addr, 16);
		put_bytes(&body, &src->in6.sin6_port, 2);
		put_bytes(&body, &dst->in6.sin6_port, 2);
	} else if (af == AF_UNIX) {
		family = PP2_FAM_UNIX_STREAM;
		put_unix_path(&body, src->un);
		put_unix_path(&body, dst->un);
	}
	if (tls && tls->tls) {
		put_text(&body, PP2_TYPE_ALPN, tls->alpn);
		put_text(&body, PP2_TYPE_AUTHORITY, tls->server_name);
		// The SSL field nests: a flags byte, then the 32-bit verify value as two big-endian halves
		// (the default 1 gives 00 00 00 01), then its own text fields. The whole goes into the
		// body as one PP2_TYPE_SSL field.
		std::string ssl;
		ssl.push_back((char)(PP2_CLIENT_SSL | (tls->cert_conn ? PP2_CLIENT_CERT_CONN : 0) |
		                     (tls->cert_sess ? PP2_CLIENT_CERT_SESS : 0)));
		put16(&ssl, tls->verify >> 16);
		put16(&ssl, tls->verify & 0xffff);
		put_text(&ssl, PP2_SUBTYPE_SSL_VERSION, tls->version);
		put_text(&ssl, PP2_SUBTYPE_SSL_CN, tls->common_name);
		put_text(&ssl, PP2_SUBTYPE_SSL_CIPHER, tls->cipher);
		put_tlv(&body, PP2_TYPE_SSL, ssl);
	}
	std::string out((const char *)proxy_v2_signature, sizeof proxy_v2_signature);
	out.push_back((char)PP2_CMD_PROXY);
	out.push_back((char)family);
	put16(&out, body.size());
	return out + body;
}

// ---------------------------------------------------------------------------
// Reading a header

static proxy_parse_status bad(const char **error, const char *text)
{
	*error = text;
	return PROXY_PARSE_BAD;
}

// A decimal port: 1 to 5 digits, no leading zero, at most 65535.
static bool port_field(std::string_view text, uint16_t *port)
{
	// "080" is refused by the leading-zero rule and "65536" by the range test. The value is stored
	// with htons, in network order like the socket address.
	if (text.empty() || text.size() > 5 || (text[0] == '0' && text.size() > 1))
		return false;
	unsigned v = 0;
	for (char ch : text) {
		if (ch < '0' || ch > '9')
			return false;
		v = v * 10 + (unsigned)(ch - '0');
	}
	if (v > 65535)
		return false;
	*port = htons((uint16_t)v);
	return true;
}

// inet_pton needs a NUL-terminated copy, so a text of INET6_ADDRSTRLEN bytes or more is refused.
// Only a return of 1 means a valid address.
static bool address_field(std::string_view text, int af, SOCKET_ADDRESS *out, socklen_t *len)
{
	char buf[INET6_ADDRSTRLEN];
	if (text.empty() || text.size() >= sizeof buf)
		return false;
	memcpy(buf, text.data(), text.size());
	buf[text.size()] = '\0';
	memset(out, 0, sizeof *out);
	out->sa.sa_family = (sa_family_t)af;
	*len = addr_len(out);
	return inet_pton(af, buf, af == AF_INET ? (void *)&out->in.sin_addr
	                                        : (void *)&out->in6.sin6_addr) == 1;
}

// "PROXY TCP4|TCP6 SRC DST SPORT DPORT\r\n" or "PROXY UNKNOWN...\r\n".
static proxy_parse_status parse_v1(std::span<const unsigned char> in, proxy_header_parsed *out,
    size_t *need, const char **error)
{
	std::string_view text((const char *)in.data(), std::min(in.size(), PROXY_V1_MAX));
	size_t end = text.find("\r\n");
	if (end == std::string_view::npos) {
		if (text.size() >= PROXY_V1_MAX)
			return bad(error, "PROXY header line too long");
		// With no line ending yet, a CR, LF or NUL before the last byte, or a lone LF at the end,
		// can never complete a line. Otherwise exactly one more byte is asked for, so a caller
		// reading what is asked never reads past the line.
		if (text.find_first_of(std::string_view("\r\n\0", 3)) < text.size() - 1 ||
		    (!text.empty() && text.back() == '\n'))
			return bad(error, "malformed PROXY header");
		*need = in.size() + 1;
		return PROXY_PARSE_MORE;
	}
	std::string_view line = text.substr(0, end);
	out->version = 1;
	out->length = end + 2;
	// "PROXY UNKNOWN" alone, or followed by a space, is accepted with the rest unparsed. The
	// recorded length still covers the whole line.
	if (line.starts_with("PROXY UNKNOWN") && (line.size() == 13 || line[13] == ' ')) {
		out->local = true;
		return PROXY_PARSE_OK;
	}
	std::string_view f[6];
	size_t n = 0, at = 0;
	bool more = true;
	while (n < 6 && more) {
		size_t sp = line.find(' ', at);
		more = sp != std::string_view::npos;
		f[n++] = line.substr(at, more ? sp - at : sp);
		at = sp + 1;
	}
	if (n != 6 || more)
		return bad(error, "malformed PROXY header");
	int af = f[1] == "TCP4" ? AF_INET : f[1] == "TCP6" ? AF_INET6 : AF_UNSPEC;
	if (af == AF_UNSPEC)
		return bad(error, "unsupported PROXY header protocol");
	if (!address_field(f[2], af, &out->src, &out->src_len) ||
	    !address_field(f[3], af, &out->dst, &out->dst_len))
		return bad(error, "bad address in PROXY header");
	uint16_t sport, dport;
	if (!port_field(f[4], &sport) || !port_field(f[5], &dport))
		return bad(error, "bad port in PROXY header");
	if (af == AF_INET) {
		out->src.in.sin_port = sport;
		out->dst.in.sin_port = dport;
	} else {
		out->src.in6.sin6_port = sport;
		out->dst.in6.sin6_port = dport;
	}
	return PROXY_PARSE_OK;
}

static proxy_parse_status parse_v2(std::span<const unsigned char> in, proxy_header_parsed *out,
    size_t *need, const char **error)
{
	if (in.size() < 16) {
		*need = 16;
		return PROXY_PARSE_MORE;
	}
	// The high nibble of byte 12 is the version and the low one the command. Bytes 14 and 15 give
	// the big-endian length of what follows the 16-byte fixed part.
	unsigned cmd = in[12], family = in[13];
	size_t len = (size_t)in[14] << 8 | in[15];
	if ((cmd & 0xf0) != 0x20)
		return bad(error, "unsupported PROXY header version");
	if (cmd != PP2_CMD_LOCAL && cmd != PP2_CMD_PROXY)
		return bad(error, "unsupported PROXY header command");
	size_t need_addr;
	switch (family) {
	case PP2_FAM_UNSPEC:
		need_addr = 0;
		break;
	case PP2_FAM_TCP4:
		need_addr = 12;
		break;
	case PP2_FAM_TCP6:
		need_addr = 36;
		break;
	case PP2_FAM_UNIX_STREAM:
		need_addr = 2 * UNIX_PATH_FIELD;
		break;
	default:
		return bad(error, "unsupported PROXY header address family");
	}
	// A LOCAL header (the balancer's own health check) carries whatever
	// address block it likes, the receiver skips it; at most the largest
	// block with its fields is read.
	bool local = cmd == PP2_CMD_LOCAL || family == PP2_FAM_UNSPEC;
	// The length is bounded before any wait for it. A TCP4 header may announce at most 12 + 2048 =
	// 2060 bytes, and a local one 216 + 2048 = 2264.
	if (len > (local ? 2 * UNIX_PATH_FIELD : need_addr) + PROXY_V2_FIELDS_MAX)
		return bad(error, "PROXY header longer than its addresses and fields need");
	if (!local && len < need_addr)
		return bad(error, "PROXY header shorter than its addresses");
	if (in.size() < 16 + len) {
		*need = 16 + len;
		return PROXY_PARSE_MORE;
	}
	out->version = 2;
	out->length = 16 + len;
	out->local = local;
	if (local)
		return PROXY_PARSE_OK;
	const unsigned char *p = in.data() + 16;
	// The typed fields after the addresses must fit the block exactly.
	for (size_t at = need_addr; at < len;) {
		// Each field is a type byte and a 16-bit length, then that many bytes, and a field running
		// past the block is refused. With a TCP4 len of 20, one field of length 5 takes 3 + 5
		// bytes and ends exactly at 20.
		if (len - at < 3 || len - at - 3 < ((size_t)p[at + 1] << 8 | p[at + 2]))
			return bad(error, "malformed PROXY header field");
		at += 3 + ((size_t)p[at + 1] << 8 | p[at + 2]);
	}
	SOCKET_ADDRESS *s = &out->src, *d = &out->dst;
	memset(s, 0, sizeof *s);
	memset(d, 0, sizeof *d);
	if (family == PP2_FAM_TCP4) {
		s->in.sin_family = d->in.sin_family = AF_INET;
		memcpy(&s->in.sin_addr, p, 4);
		memcpy(&d->in.sin_addr, p + 4, 4);
		memcpy(&s->in.sin_port, p + 8, 2);
		memcpy(&d->in.sin_port, p + 10, 2);
	} else if (family == PP2_FAM_TCP6) {
		s->in6.sin6_family = d->in6.sin6_family = AF_INET6;
		memcpy(&s->in6.sin6_addr, p, 16);
		memcpy(&d->in6.sin6_addr, p + 16, 16);
		memcpy(&s->in6.sin6_port, p + 32, 2);
		memcpy(&d->in6.sin6_port, p + 34, 2);
	} else {
		s->un.sun_family = d->un.sun_family = AF_UNIX;
		memcpy(s->un.sun_path, p, sizeof s->un.sun_path);
		memcpy(d->un.sun_path, p + UNIX_PATH_FIELD, sizeof d->un.sun_path);
		// Forcing the last byte to NUL keeps a path that fills its whole field terminated.
		s->un.sun_path[sizeof s->un.sun_path - 1] = '\0';
		d->un.sun_path[sizeof d->un.sun_path - 1] = '\0';
	}
	out->src_len = addr_len(s);
	out->dst_len = addr_len(d);
	return PROXY_PARSE_OK;
}

proxy_parse_status proxy_header_parse(std::span<const unsigned char> in,
    proxy_header_parsed *out, size_t *need, const char **error)
{
	*out = proxy_header_parsed();
	*need = 0;
	*error = nullptr;
	if (in.empty()) {
		// The shortest header of either version is this long.
		*need = 15;
		return PROXY_PARSE_MORE;
	}
	static const char v1[] = "PROXY ";
	// Each signature is compared over only the bytes present. So a buffer holding "PRO" or the
	// first few signature bytes is a correct beginning and gets MORE rather than BAD.
	size_t v1_len = std::min(in.size(), sizeof v1 - 1);
	size_t v2_len = std::min(in.size(), sizeof proxy_v2_signature);
	if (!memcmp(in.data(), v1, v1_len)) {
		if (in.size() < sizeof v1 - 1) {
			*need = sizeof v1 - 1;
			return PROXY_PARSE_MORE;
		}
		return parse_v1(in, out, need, error);
	}
	if (!memcmp(in.data(), proxy_v2_signature, v2_len)) {
		if (in.size() < sizeof proxy_v2_signature) {
			*need = 16;
			return PROXY_PARSE_MORE;
		}
		return parse_v2(in, out, need, error);
	}
	return bad(error, "no PROXY header");
}
