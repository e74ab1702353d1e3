/*
 * Tests the PROXY protocol code: building a version 2 header from socket addresses and TLS
 * details, parsing version 1 text and version 2 binary headers, and checking whether a peer
 * address falls in a trusted network list. Expected headers are built byte by byte with the small
 * helpers here (address builders, a big-endian length, a type-length-value field), so each test
 * compares against a fully spelled-out layout. The parser is driven through a table of inputs. It
 * is also fed in steps the way a reader would, with the buffer grown to the byte count it asks
 * for.
 */
#include "connections/proxy_header.h"
#include "connections/proxy_inbound.h"
#include "core/conf.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The twelve-byte version 2 signature; the "s" suffix keeps the embedded zero byte, where a plain
// C string literal would end.
const std::string SIG = "\r\n\r\n\0\r\nQUIT\n"s;

// Builds an IPv6 address when the text holds a colon and IPv4 otherwise, with the port in network
// order; zeroing first leaves the unused bytes of the union equal, so headers built from two calls
// compare byte for byte.
SOCKET_ADDRESS inet(const char *host, unsigned port)
{
	SOCKET_ADDRESS a;
	memset(&a, 0, sizeof a);
	if (strchr(host, ':')) {
		a.in6.sin6_family = AF_INET6;
		inet_pton(AF_INET6, host, &a.in6.sin6_addr);
		a.in6.sin6_port = htons((uint16_t)port);
	} else {
		a.in.sin_family = AF_INET;
		inet_pton(AF_INET, host, &a.in.sin_addr);
		a.in.sin_port = htons((uint16_t)port);
	}
	return a;
}

// Builds a Unix socket address; an empty path gives an all-zero sun_path, which the tests use as
// an unnamed client.
SOCKET_ADDRESS unix_path(const char *path)
{
	SOCKET_ADDRESS a;
	memset(&a, 0, sizeof a);
	a.un.sun_family = AF_UNIX;
	strcpy(a.un.sun_path, path);
	return a;
}

// Two bytes, high first; for example 443 gives 0x01 0xbb.
std::string be16(unsigned v)
{
	return std::string{(char)(v >> 8), (char)(v & 0xff)};
}

// One type byte, a two-byte big-endian length, then the value: tlv(0x01, "h2") is the five bytes
// 01 00 02 'h' '2'.
std::string tlv(unsigned type, const std::string &value)
{
	return std::string(1, (char)type) + be16((unsigned)value.size()) + value;
}

// The header laid out by hand from the standard: signature, version and
// command, family, length, address block, typed fields.
TEST(proxy_header_v2, ipv4_with_every_tls_field)
{
	SOCKET_ADDRESS src = inet("192.0.2.7", 40000), dst = inet("198.51.100.1", 443);
	proxy_tls_info tls;
	tls.tls = true;
	tls.cert_conn = tls.cert_sess = true;
	tls.verify = 0;
	tls.version = "TLSv1.3";
	tls.cipher = "TLS_AES_256_GCM_SHA384";
	tls.server_name = "www.example.org";
	tls.alpn = "h2";
	tls.common_name = "client one";
	// The TLS field value is a flags byte (0x07 with tls, cert_conn and cert_sess all set), then
	// the verify result as four big-endian bytes, then nested fields in the order this literal
	// fixes.
	std::string ssl = "\x07"s + "\0\0\0\0"s + tlv(0x21, "TLSv1.3") + tlv(0x22, "client one") +
	                  tlv(0x23, "TLS_AES_256_GCM_SHA384");
	// Address block: the four bytes of each IPv4 address, then both ports big-endian (40000 is
	// 0x9c40, 443 is 0x01bb); the top-level fields follow in exactly this order.
	std::string body = "\xc0\x00\x02\x07"s + "\xc6\x33\x64\x01"s + "\x9c\x40"s + "\x01\xbb"s +
	                   tlv(0x01, "h2") + tlv(0x02, "www.example.org") + tlv(0x20, ssl);
	std::string expected = SIG + "\x21\x11"s + be16((unsigned)body.size()) + body;
	EXPECT_EQ(proxy_header_v2(&src, &dst, &tls), expected);
}

TEST(proxy_header_v2, families_and_partial_tls)
{
	SOCKET_ADDRESS src = inet("2001:db8::1", 1), dst = inet("2001:db8::2", 65535);
	// With no TLS info the header holds only the 36-byte block (two 16-byte addresses and two
	// 2-byte ports, hence length 0x24) and no fields.
	std::string v6 = proxy_header_v2(&src, &dst, nullptr);
	std::string addr6 = "\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01"s + "\x20\x01\x0d\xb8"s +
	                    std::string(11, '\0') + "\x02"s + "\x00\x01\xff\xff"s;
	EXPECT_EQ(v6, SIG + "\x21\x21\x00\x24"s + addr6);

	// A Unix client: two path fields of 108 bytes (an unnamed client's is
	// empty); a certificate from an earlier connection of a resumed
	// session, not verified.
	SOCKET_ADDRESS usrc = unix_path(""), udst = unix_path("/run/q.sock");
	proxy_tls_info tls;
	tls.tls = true;
	tls.cert_sess = true;
	tls.verify = 0x12;
	std::string u = proxy_header_v2(&usrc, &udst, &tls);
	// Each Unix path takes a fixed 108 bytes padded with zeros, so the block is 216 bytes before
	// any field.
	std::string path2 = "/run/q.sock" + std::string(108 - 11, '\0');
	// With cert_sess the only certificate flag set, the flags byte is 0x05, and verify 0x12 shows
	// up as the last byte.
	std::string ssl = "\x05"s + "\0\0\0\x12"s;
	std::string body = std::string(108, '\0') + path2 + tlv(0x20, ssl);
	EXPECT_EQ(u, SIG + "\x21\x31"s + be16((unsigned)body.size()) + body);

	// A text too long for a field is left out, not cut.
	tls.common_name = std::string(5000, 'x');
	EXPECT_EQ(proxy_header_v2(&usrc, &udst, &tls), u);

	// Families that differ or are unknown: unspecified, no addresses.
	SOCKET_ADDRESS v4 = inet("127.0.0.1", 5);
	// An IPv4 source with an IPv6 destination mixes families, so the header carries no block and a
	// zero length.
	EXPECT_EQ(proxy_header_v2(&v4, &dst, nullptr), SIG + "\x21\x00\x00\x00"s);
}

// Views the string's bytes, embedded zeros included, as the span the parser takes.
std::span<const unsigned char> bytes(const std::string &s)
{
	return {(const unsigned char *)s.data(), s.size()};
}

struct parse_case {
	const char *name;
	std::string in;
	proxy_parse_status status;
	const char *text; // error, or "client|local" address texts
};

// Header bytes from offset 16 onward (12 signature bytes plus 4 of version, family and length) are
// reused to build variants; v2 short block announces 12 bytes for a family that needs 36.
TEST(proxy_header_parse, table)
{
	std::string v2_4 = SIG + "\x21\x11\x00\x0c"s + "\x0a\x00\x00\x01\x0a\x00\x00\x02\x04\xd2\x00\x50"s;
	std::string v2_6 = SIG + "\x21\x21\x00\x24"s + std::string(15, '\0') + "\x01"s +
	                   std::string(15, '\0') + "\x02"s + "\x00\x10\x00\x20"s;
	std::string v2_unix = SIG + "\x21\x31\x00\xd8"s + "/a" + std::string(106, '\0') + "/b" +
	                      std::string(106, '\0');
	// Length 0x11 = 17: the 12-byte IPv4 block plus a 5-byte field of type 0x04 carrying two
	// bytes.
	std::string v2_tlv = SIG + "\x21\x11\x00\x11"s + v2_4.substr(16) + tlv(0x04, "xy");
	// In fields at the limit, 0x080c = 2060 = 12 address bytes + a 3-byte field head + 2045 value
	// bytes is accepted, while 0x080d, one byte more, is refused before any block arrives; the
	// LOCAL case uses 0x08d9 = 2265, which is 2049 past the 216-byte Unix block, one more than the
	// 2048 field bytes the TCP4 cases allow.
	const parse_case cases[] = {
	    {"v1 tcp4", "PROXY TCP4 192.0.2.1 192.0.2.2 5000 443\r\nrest", PROXY_PARSE_OK,
	        "192.0.2.1:5000|192.0.2.2:443"},
	    {"v1 tcp6", "PROXY TCP6 2001:db8::1 ::1 65535 1\r\n", PROXY_PARSE_OK,
	        "2001:db8::1:65535|::1:1"},
	    {"v1 unknown", "PROXY UNKNOWN\r\n", PROXY_PARSE_OK, "local"},
	    {"v1 unknown with fields", "PROXY UNKNOWN ff 1 2\r\n", PROXY_PARSE_OK, "local"},
	    {"v2 tcp4", v2_4 + "data", PROXY_PARSE_OK, "10.0.0.1:1234|10.0.0.2:80"},
	    {"v2 tcp6", v2_6, PROXY_PARSE_OK, "::1:16|::2:32"},
	    {"v2 unix", v2_unix, PROXY_PARSE_OK, "localhost:/a|localhost:/b"},
	    {"v2 field after addresses", v2_tlv, PROXY_PARSE_OK, "10.0.0.1:1234|10.0.0.2:80"},
	    {"v2 local", SIG + "\x20\x11\x00\x0c"s + v2_4.substr(16), PROXY_PARSE_OK, "local"},
	    {"v2 unspecified", SIG + "\x21\x00\x00\x00"s, PROXY_PARSE_OK, "local"},
	    // LOCAL: the address block is skipped whatever the family says.
	    {"v2 local tcp4 without block", SIG + "\x20\x11\x00\x00"s + "data", PROXY_PARSE_OK, "local"},
	    {"v2 local tcp6 short block", SIG + "\x20\x21\x00\x04"s + "abcd", PROXY_PARSE_OK, "local"},
	    {"v2 local with fields", SIG + "\x20\x11\x00\x11"s + v2_4.substr(16) + "\x04\x00\x02xy"s, PROXY_PARSE_OK,
	        "local"},
	    {"v2 fields at the limit", SIG + "\x21\x11\x08\x0c"s + v2_4.substr(16, 12) +
	        "\xe0\x07\xfd"s + std::string(2045, 'x'), PROXY_PARSE_OK, "10.0.0.1:1234|10.0.0.2:80"},
	    {"empty", "", PROXY_PARSE_MORE, nullptr},
	    {"v1 start", "PROX", PROXY_PARSE_MORE, nullptr},
	    {"v1 without line end", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r", PROXY_PARSE_MORE, nullptr},
	    {"v2 signature half", SIG.substr(0, 7), PROXY_PARSE_MORE, nullptr},
	    {"v2 truncated block", v2_4.substr(0, 20), PROXY_PARSE_MORE, nullptr},
	    {"garbage", "GET / HTTP/1.1\r\n", PROXY_PARSE_BAD, "no PROXY header"},
	    {"tls hello", "\x16\x03\x01\x02\x00"s, PROXY_PARSE_BAD, "no PROXY header"},
	    {"v1 too long", "PROXY TCP6 " + std::string(100, '1'), PROXY_PARSE_BAD,
	        "PROXY header line too long"},
	    {"v1 bare line feed", "PROXY TCP4 1.2.3.4\n", PROXY_PARSE_BAD, "malformed PROXY header"},
	    {"v1 nul", "PROXY TCP4\0 1"s, PROXY_PARSE_BAD, "malformed PROXY header"},
	    {"v1 extra field", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", PROXY_PARSE_BAD,
	        "malformed PROXY header"},
	    {"v1 missing field", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", PROXY_PARSE_BAD,
	        "malformed PROXY header"},
	    {"v1 double space", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", PROXY_PARSE_BAD,
	        "malformed PROXY header"},
	    {"v1 udp", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", PROXY_PARSE_BAD,
	        "unsupported PROXY header protocol"},
	    {"v1 family mismatch", "PROXY TCP4 ::1 5.6.7.8 1 2\r\n", PROXY_PARSE_BAD,
	        "bad address in PROXY header"},
	    {"v1 port range", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", PROXY_PARSE_BAD,
	        "bad port in PROXY header"},
	    {"v1 leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n", PROXY_PARSE_BAD,
	        "bad port in PROXY header"},
	    {"v2 version 1", SIG + "\x11\x11\x00\x0c"s, PROXY_PARSE_BAD,
	        "unsupported PROXY header version"},
	    {"v2 command 2", SIG + "\x22\x11\x00\x0c"s, PROXY_PARSE_BAD,
	        "unsupported PROXY header command"},
	    {"v2 udp", SIG + "\x21\x12\x00\x0c"s, PROXY_PARSE_BAD,
	        "unsupported PROXY header address family"},
	    {"v2 short block", SIG + "\x21\x21\x00\x0c"s, PROXY_PARSE_BAD,
	        "PROXY header shorter than its addresses"},
	    // A length beyond what addresses and fields may take is refused at
	    // once, before any of the block arrives.
	    {"v2 announcing 65535", SIG + "\x21\x11\xff\xff"s, PROXY_PARSE_BAD,
	        "PROXY header longer than its addresses and fields need"},
	    {"v2 fields over the limit", SIG + "\x21\x11\x08\x0d"s, PROXY_PARSE_BAD,
	        "PROXY header longer than its addresses and fields need"},
	    {"v2 local over the limit", SIG + "\x20\x11\x08\xd9"s, PROXY_PARSE_BAD,
	        "PROXY header longer than its addresses and fields need"},
	    {"v2 field overruns", SIG + "\x21\x11\x00\x10"s + v2_4.substr(16) + "\x04\x00\x02\x00"s,
	        PROXY_PARSE_BAD, "malformed PROXY header field"},
	    {"v2 field header cut", SIG + "\x21\x11\x00\x0e"s + v2_4.substr(16) + "\x04\x00"s,
	        PROXY_PARSE_BAD, "malformed PROXY header field"},
	};
	for (const parse_case &t : cases) {
		SCOPED_TRACE(t.name);
		proxy_header_parsed h;
		// need starts at a value no case should produce, so the MORE branch shows the parser
		// really wrote it.
		size_t need = 99999;
		const char *error = nullptr;
		proxy_parse_status status = proxy_header_parse(bytes(t.in), &h, &need, &error);
		// ASSERT ends the whole test at the first row with a wrong status, so later rows are not
		// run; the parser's error text is printed to help.
		ASSERT_EQ(status, t.status) << (error ? error : "");
		if (status == PROXY_PARSE_MORE) {
			// The parser must ask for more than it already has, or a reader looping on need would
			// never make progress.
			EXPECT_GT(need, t.in.size());
			// Never more than the shortest header that could still follow.
			EXPECT_LE(need, t.in.size() < 16 ? 16u : 16u + 216u + PROXY_V2_FIELDS_MAX);
		} else if (status == PROXY_PARSE_BAD) {
			EXPECT_STREQ(error, t.text);
		} else if (!strcmp(t.text, "local")) {
			EXPECT_TRUE(h.local);
		} else {
			EXPECT_FALSE(h.local);
			EXPECT_EQ(addr_text(&h.src, h.src_len) + "|" + addr_text(&h.dst, h.dst_len), t.text);
			// h.length counts the header bytes consumed, so what remains must be exactly the
			// trailer the case appended.
			std::string rest = t.in.substr(h.length);
			EXPECT_TRUE(rest.empty() || rest == "rest" || rest == "data") << rest;
		}
	}
}

// Fed a byte at a time as the reader does, every header needs exactly its
// own bytes: the client's first bytes are never taken.
TEST(proxy_header_parse, reads_exactly_the_header)
{
	SOCKET_ADDRESS src = inet("2001:db8::5", 7), dst = inet("2001:db8::6", 8);
	proxy_tls_info tls;
	tls.tls = true;
	tls.version = "TLSv1.2";
	const std::string headers[] = {proxy_header_v2(&src, &dst, &tls), "PROXY UNKNOWN\r\n",
	    "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r\n"};
	for (const std::string &full : headers) {
		// Three client bytes follow each header; they must never be taken as part of it.
		std::string input = full + "\x16\x03\x01";
		std::string have;
		proxy_header_parsed h;
		size_t need;
		const char *error;
		proxy_parse_status status;
		// Each round hands the parser exactly need bytes of the input, as a reader that reads no
		// further than asked would.
		while ((status = proxy_header_parse(bytes(have), &h, &need, &error)) == PROXY_PARSE_MORE) {
			// A request past the header's own size would consume the client's bytes.
			ASSERT_LE(need, full.size());
			have = input.substr(0, need);
		}
		ASSERT_EQ(status, PROXY_PARSE_OK);
		EXPECT_EQ(h.length, full.size());
		EXPECT_EQ(have, full);
	}
	proxy_header_parsed h;
	size_t need;
	const char *error;
	std::string v2 = headers[0];
	// Parsing the complete v2 header once more checks that the IPv6 source survives the round trip
	// through build and parse.
	ASSERT_EQ(proxy_header_parse(bytes(v2), &h, &need, &error), PROXY_PARSE_OK);
	EXPECT_EQ(addr_text(&h.src, h.src_len), "2001:db8::5:7");
}

// With a null host the address bytes are left as constructed, which the AF_UNIX entry uses since
// no address applies there.
conf_net net(int family, const char *host, int bits)
{
	conf_net n;
	n.family = family;
	if (host)
		inet_pton(family, host, n.bytes);
	n.bits = bits;
	return n;
}

TEST(proxy_inbound, trusted_senders)
{
	// Prefix lengths of 16, 32 and 33 bits; /33 splits 2001:db8::/32 on the top bit of the third
	// group, so 7fff falls inside and 8000 outside.
	const std::vector<conf_net> nets = {net(AF_INET, "10.1.0.0", 16),
	    net(AF_INET, "192.0.2.9", 32), net(AF_INET6, "2001:db8::", 33)};
	struct {
		SOCKET_ADDRESS addr;
		bool trusted;
	} cases[] = {
	    {inet("10.1.255.3", 1), true},
	    {inet("10.2.0.1", 1), false},
	    {inet("192.0.2.9", 1), true},
	    {inet("192.0.2.8", 1), false},
	    {inet("::ffff:10.1.0.1", 1), true},
	    {inet("2001:db8:7fff::1", 1), true},
	    {inet("2001:db8:8000::1", 1), false},
	    {unix_path("/x"), false},
	};
	for (auto &t : cases)
		EXPECT_EQ(proxy_inbound_trusted(nets, &t.addr), t.trusted)
		    << addr_text(&t.addr, addr_len(&t.addr));
	const std::vector<conf_net> local = {net(AF_UNIX, nullptr, 0), net(AF_INET, "0.0.0.0", 0)};
	SOCKET_ADDRESS u = unix_path("");
	EXPECT_TRUE(proxy_inbound_trusted(local, &u));
	EXPECT_TRUE(proxy_inbound_trusted(local, &cases[1].addr));
	EXPECT_FALSE(proxy_inbound_trusted(local, &cases[5].addr));
}

} // namespace
