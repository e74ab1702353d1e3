// Binary upgrade requests: LDAP StartTLS, the PostgreSQL SSLRequest and the
// NetBIOS session request that switches CIFS to TLS.
#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/protocol_steps.h"
#include "core/log.h"

#include <cstring>
#include <vector>

// LDAP

// StartTLS ExtendedRequest, message id 1.
static const unsigned char ldap_starttls[] = {0x30, 0x1d, 0x02, 0x01, 0x01, 0x77, 0x18, 0x80, 0x16,
    '1', '.', '3', '.', '6', '.', '1', '.', '4', '.', '1', '.', '1', '4', '6', '6', '.', '2', '0',
    '0', '3', '7'};
// The assert pins the request's size, so an edit to the table that changes its length fails to
// compile.
static_assert(sizeof ldap_starttls == 31);

// A bounded cursor over a received response: reads past the end give -1,
// which no check accepts.
struct ber_cursor {
	// A reference, so the cursor must not outlive the vector it reads.
	const std::vector<unsigned char> &bytes;
	size_t pos = 0;
	// Bytes range from 0 to 255, so -1 never equals a value that a check expects, and a short
	// response fails the first check past its end.
	int next() { return pos < bytes.size() ? bytes[pos++] : -1; }
};

task<void> ldap_client_middle(conn_record *c)
{
	int server = proto_server_fd(c);
	log_message(LOG_DEBUG, "Sending LDAP Start TLS request");
	co_await s_write(c, server, ldap_starttls, sizeof ldap_starttls);
	log_message(LOG_DEBUG, "Receiving LDAP response tag");
	unsigned char byte;
	co_await s_read(c, server, &byte, 1);
	if (byte != 0x30)
		proto_fail(c, 1, "LDAP response is not UNIVERSAL SEQUENCE");
	log_message(LOG_DEBUG, "Receiving LDAP response length");
	co_await s_read(c, server, &byte, 1);
	unsigned long length = byte;
	// Only the 0x84 long form is decoded, as four big-endian bytes. Any other byte is taken as the
	// length itself, so 0x0c gives 12 and 0x81 gives 129, which the cap below refuses.
	if (byte == 0x84) {
		unsigned char be[4];
		co_await s_read(c, server, be, 4);
		length = (unsigned long)be[0] << 24 | (unsigned long)be[1] << 16 |
		         (unsigned long)be[2] << 8 | be[3];
	}
	// The cap bounds the allocation and the read. A four-byte length of 00 00 00 0c passes as 12.
	if (length > 128) {
		log_message(LOG_ERR, "LDAP response too long (%lu byte(s))", length);
		conn_abort(c, 1);
	}
	log_message(LOG_DEBUG, "Receiving LDAP response value (%lu byte(s))", length);
	std::vector<unsigned char> value(length);
	// Reads exactly length bytes, so the cursor walks one complete response.
	co_await s_read(c, server, value.data(), length);
	log_message(LOG_DEBUG, "Decoding LDAP response value");
	ber_cursor in{value};
	if (in.next() != 0x02)
		proto_fail(c, 1, "LDAP response has an incorrect message ID type");
	// The message ID must be one byte with value 1, matching the id the request uses.
	if (in.next() != 1)
		proto_fail(c, 1, "LDAP response has an unexpected message ID length");
	if (in.next() != 1)
		proto_fail(c, 1, "LDAP response has an unexpected message ID value");
	if (in.next() != 0x78)
		proto_fail(c, 1, "LDAP response protocol op is not ExtendedResponse");
	// A short-form operation length is read and ignored. The 0x84 form skips its four length
	// bytes.
	int oplen = in.next();
	if (oplen == 0x84)
		for (int i = 0; i < 4; i++)
			in.next();
	if (in.next() != 0x0a)
		proto_fail(c, 1, "LDAP response has an unexpected result code type");
	if (in.next() != 1)
		proto_fail(c, 1, "LDAP response has an unexpected result code length");
	// A truncated response gives -1, which is logged as 0xffffffff.
	int result = in.next();
	if (result != 0) {
		log_message(LOG_ERR, "LDAP response has indicated an error (%u)",
		    result < 0 ? 0xffffffffu : (unsigned)result);
		conn_abort(c, 1);
	}
	log_message(LOG_INFO, "LDAP Start TLS successfully negotiated");
}

// PostgreSQL

static const unsigned char pgsql_ssl_request[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
// Differs from pgsql_ssl_request only in its last byte.
static const unsigned char pgsql_gssenc_request[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x30};

// A local client that first asks this side for TLS or GSSAPI encryption,
// as psql does by default, is told "not available" and goes on in plain
// text, which the section carries over TLS. Its first other message (a
// startup or cancel request, 8 bytes at least) waits in the buffer for the
// TLS side.
static task<void> pgsql_local_requests(conn_record *c)
{
	unsigned char head[8];
	for (;;) {
		// Each 8-byte read is compared with the two requests. Any other 8 bytes end the loop.
		co_await s_read(c, proto_client_rfd(c), head, sizeof head);
		bool tls = !memcmp(head, pgsql_ssl_request, sizeof head);
		if (!tls && memcmp(head, pgsql_gssenc_request, sizeof head))
			break;
		log_message(LOG_INFO, "PostgreSQL client asked this side for %s: answered \"not available\"",
		    tls ? "TLS" : "GSSAPI encryption");
		// A single "N" is the refusal, after which the client sends its next request.
		co_await s_write(c, proto_client_wfd(c), "N", 1);
	}
	// The first non-request message is kept in sock_buff with sock_fill 8, so it is relayed once
	// the TLS side is up rather than lost.
	memcpy(c->sock_buff, head, sizeof head);
	c->sock_fill = sizeof head;
}

task<void> pgsql_client_middle(conn_record *c)
{
	// The local client's requests are settled before the server is contacted.
	co_await pgsql_local_requests(c);
	int server = proto_server_fd(c);
	co_await s_write(c, server, pgsql_ssl_request, sizeof pgsql_ssl_request);
	unsigned char answer;
	co_await s_read(c, server, &answer, 1);
	// Exactly one byte is read, and only 'S' lets the TLS handshake follow.
	if (answer != 'S')
		proto_fail(c, 1, "PostgreSQL server rejected TLS");
}

task<void> pgsql_server_early(conn_record *c)
{
	log_message(LOG_DEBUG, "Started server-side psql protocol negotiation");
	unsigned char request[8];
	co_await s_read(c, proto_client_rfd(c), request, sizeof request);
	if (!memcmp(request, pgsql_gssenc_request, sizeof request)) {
		log_message(LOG_INFO, "GSSAPI encryption requested, rejecting gracefully");
		// The length field counts everything after the leading "E": the array is 62 bytes with its
		// terminator, and 62 - 1 = 61 = 0x3d.
		static const char text[] = "E\0\0\0\x3d"
		                           "SERROR\0"
		                           "CXX000\0"
		                           "MSSL expected but not requested by client\0";
		static_assert(sizeof text == 62); // the final NUL ends the field list
		co_await s_write(c, proto_client_wfd(c), text, sizeof text);
		// Status 2 follows the error message that was sent to the client.
		conn_abort(c, 2);
	}
	// Any 8 bytes other than the two known requests are refused.
	if (memcmp(request, pgsql_ssl_request, sizeof request))
		proto_fail(c, 1, "PostgreSQL client did not request TLS, rejecting");
	log_message(LOG_DEBUG, "SSLRequest received");
	co_await s_write(c, proto_client_wfd(c), "S", 1);
}

// CIFS

task<void> cifs_client_middle(conn_record *c)
{
	int server = proto_server_fd(c);
	static const unsigned char request[4] = {0x81, 0, 0, 0};
	// A 4-byte header with zero length bytes, so no body follows it.
	co_await s_write(c, server, request, sizeof request);
	unsigned char answer[5];
	// Exactly 5 bytes are read. answer[1] is not checked, bytes 2 and 3 must give length 1, and
	// the last byte must be 0x8e.
	co_await s_read(c, server, answer, sizeof answer);
	if (answer[0] != 0x83)
		proto_fail(c, 1, "Negative response expected");
	if (answer[2] != 0 || answer[3] != 1)
		proto_fail(c, 1, "Unexpected NetBIOS response size");
	if (answer[4] != 0x8e)
		proto_fail(c, 1, "Remote server does not require TLS");
}

task<void> cifs_server_early(conn_record *c)
{
	unsigned char header[4], body[124];
	co_await s_read(c, proto_client_rfd(c), header, sizeof header);
	// Big-endian length from header bytes 2 and 3. For example, 0x00 0x44 gives 68, and anything
	// over 124 is refused.
	size_t length = (size_t)header[2] << 8 | header[3];
	if (length > sizeof body)
		proto_fail(c, 1, "Received block too long");
	// The body is read only to drain it. Its content is never inspected.
	co_await s_read(c, proto_client_rfd(c), body, length);
	// Only the header's type byte decides between the 0x8e and 0x81 answers, which differ only in
	// their last byte.
	if (header[0] == 0x81) {
		static const unsigned char go_tls[5] = {0x83, 0, 0, 1, 0x8e};
		co_await s_write(c, proto_client_wfd(c), go_tls, sizeof go_tls);
		co_return;
	}
	log_message(LOG_ERR, "Client did not send session setup");
	static const unsigned char refuse[5] = {0x83, 0, 0, 1, 0x81};
	co_await s_write(c, proto_client_wfd(c), refuse, sizeof refuse);
	conn_abort(c, 1);
}
