/*
 * Checks each protocol step against scripted peers through proto_drive. A table of dialogue rows,
 * run as one parameterized test per row, gives a step, a section setup, what the remote server and
 * local client peers send, and the status, bytes, log lines and record state expected afterwards.
 * Separate tests cover protocol_check's mode table, the NTLM message builders, a full NTLM CONNECT
 * exchange, the SOCKS client with a faked redirected destination and the PROXY header. Further
 * tests pass dravik credentials from a control section to a client section, and a server section
 * checks them against a fake directory on loopback. Each suite calls proto_test_setup before
 * driving steps.
 */
#include "core/conn_record.h"
#include "core/hooks.h"
#include "connections/protocol.h"
#include "connections/protocol_steps.h"
#include "core/conf.h"
#include "core/log.h"

#include "../test_util.h"
#include "protocol_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

// Dialogue rows leave their trailing fields out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace std::string_literals;

// One scripted dialogue: the step, the section's settings, what the two
// peers send, and what must come out.
struct dialogue {
	// Also the test's parameter name after dialogue_name maps it, so it must stay unique in the
	// table.
	const char *name;
	// The step coroutine under test; proto_drive runs it on a fresh record wired to the two peers.
	task<void> (*step)(conn_record *);
	// Fills a fresh SERVICE_OPTIONS before the record points at it; no_setup keeps the defaults.
	void (*setup)(SERVICE_OPTIONS *);
	// server is the remote peer on the record's remote_fd; client is the local peer on local_rfd
	// and local_wfd.
	peer_script server, client;
	int status; // -1: the step returned
	// server_out is everything the server peer read, that is, what the step wrote toward the
	// remote side; client_out is the same for the local side.
	std::string server_out, client_out;
	// Matched as a whole message: the test looks for "] " followed by the text and a newline, so a
	// text that only appears inside a longer line fails.
	std::string log;     // a line that must be logged ("" for none)
	std::string secret;  // text that must not be logged ("" for none)
	// Null in rows that leave it out; otherwise run on the record after proto_drive, when
	// connect_addr and the transfer buffers still hold the step's results.
	bool (*check)(conn_record *); // extra check on the record afterwards
};

// Keeps a fresh section's defaults; with no protocol_host set, the SMTP rows show the step sending
// EHLO localhost.
void no_setup(SERVICE_OPTIONS *) {}

// The rows using it name a secret text that must not reach the log.
void with_credentials(SERVICE_OPTIONS *s)
{
	s->protocol_username = "user";
	s->protocol_password = "pass";
}

// Adds LOGIN on top of the credentials; the rows show that the credentials alone make the step
// send AUTH PLAIN.
void with_login(SERVICE_OPTIONS *s)
{
	with_credentials(s);
	s->protocol_authentication = "login";
}

// The SMTP row with this setup sends EHLO example.org:443, so the same setting names both the
// CONNECT target and the SMTP greeting.
void with_host(SERVICE_OPTIONS *s)
{
	s->protocol_host = "example.org:443";
}

void with_basic(SERVICE_OPTIONS *s)
{
	with_host(s);
	with_credentials(s);
	// The connect client, basic row shows these headers sent in this order, right after
	// Proxy-Authorization.
	s->protocol_header.texts = {"X-A: b", "User-Agent: test"};
}

// Password and domain match the example that example_nt_response belongs to, so the step's type 3
// message can be compared byte for byte.
void with_ntlm(SERVICE_OPTIONS *s)
{
	with_host(s);
	s->protocol_username = "user";
	s->protocol_password = "SecREt01";
	s->protocol_domain = "DOMAIN";
	s->protocol_authentication = "NTLM";
}

// Proxy server sections: open to every destination (the dialogue rows), its
// own connect targets only, or a list of allowed destinations.
void open_proxy(SERVICE_OPTIONS *s)
{
	// Matches any host and any port, so the rows using it never hit a destination refusal and test
	// only parsing and lookups.
	s->protocol_allow.texts = {"*:*"};
}

void own_targets(SERVICE_OPTIONS *s)
{
	s->connect_addr.names.texts = {"localhost:8080", "public.example:443"};
	SOCKET_ADDRESS a{};
	a.in.sin_family = AF_INET;
	a.in.sin_port = htons(9000);
	a.in.sin_addr.s_addr = htonl(0xc000020a); // 192.0.2.10
	// The address is set by hand rather than resolved from the names, so a destination matching it
	// need not match any name.
	s->connect_addr.addr = {a};
}

void allow_listed(SERVICE_OPTIONS *s)
{
	s->connect_addr.names.texts = {"8080"};
	// The rows show public.example:80 allowed by the wildcard entry and [2001:db8:0::1]:443
	// allowed although it is spelled differently from the listed entry. localhost:8080 is refused
	// although the connect name is 8080.
	s->protocol_allow.texts = {"*.example:80", "[2001:db8::1]:*"};
}

peer_script plain(std::string input)
{
	// Sends its input at once, then half-closes.
	return {std::move(input)};
}
peer_script after_greeting(std::string input)
{
	// Sends only after the step's first write, as a client does once it has a greeting.
	return {std::move(input), true};
}
peer_script tls(std::string input)
{
	// The peer accepts TLS on its socket before sending, so the step talks through the record's
	// TLS object.
	return {std::move(input), false, true};
}
// Sends nothing but still waits for the step's first write before half-closing, so the step sees
// end of stream on this side only after writing there or closing its end.
const peer_script silent{"", true};

bool connect_to_8080(conn_record *c)
{
	return c->connect_addr.addr.size() == 1 &&
	       addr_text(&c->connect_addr.addr[0], sizeof(sockaddr_in)) == "127.0.0.1:8080";
}

bool connect_to_public(conn_record *c)
{
	return c->connect_addr.addr.size() == 1 &&
	       addr_text(&c->connect_addr.addr[0], sizeof(sockaddr_in)) == "192.0.2.10:80";
}

// Uses the IPv6 address length; the connect rows reach it from two spellings of 2001:db8::1.
bool connect_to_v6(conn_record *c)
{
	return c->connect_addr.addr.size() == 1 &&
	       addr_text(&c->connect_addr.addr[0], sizeof(sockaddr_in6)) == "2001:db8::1:443";
}

// Used by refused rows to show the step left the destination list empty.
bool no_destination(conn_record *c)
{
	return c->connect_addr.addr.empty();
}

// The request each ldap row expects the step to send, whatever the reply turns out to be.
const std::string ldap_request =
    "\x30\x1d\x02\x01\x01\x77\x18\x80\x16"
    "1.3.6.1.4.1.1466.20037"s;
// Sent by the step toward the remote server in each pgsql client row, and by the client peer in
// the row expecting SSLRequest received.
const std::string pg_ssl = "\0\0\0\x08\x04\xd2\x16\x2f"s;
const std::string pg_startup = "\0\0\0\x08\0\x03\0\0"s; // protocol 3.0, no parameters

// The local client's first message waits for the TLS side.
bool startup_kept(conn_record *c)
{
	// In the local requests row the client sends pg_gss, pg_ssl and pg_startup and gets two N
	// bytes back; only the 8 bytes of pg_startup stay in sock_buff.
	return c->sock_fill == 8 && std::string(c->sock_buff, 8) == pg_startup;
}
// The request that makes the pgsql server step answer pg_error with status 2.
const std::string pg_gss = "\0\0\0\x08\x04\xd2\x16\x30"s;
// Readable apart from its framing bytes; the GSSAPI row expects it sent to the client byte for
// byte.
const std::string pg_error = "E\0\0\0\x3dSERROR\0CXX000\0MSSL expected but not requested by client\0\0"s;

// The first request expected in each NTLM row, and also the first one in connect_exchange, where
// it carries none of the section's extra headers.
const std::string ntlm_request = "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "Proxy-Authorization: NTLM TlRMTVNTUAABAAAAAgIAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n";

// Positional rows: name, step, setup, server script, client script, status, server_out and
// client_out, then the optional log, secret and check. In the smtp client row the server peer
// sends its greeting and replies at once. The step writes EHLO localhost and STARTTLS toward it,
// relays only the two greeting lines to the silent client and returns, so the status is -1. A
// status other than -1 means the step threw conn_abort_status, and the row's log text is the
// message expected in that case.
const dialogue dialogues[] = {
    // SMTP, client sections
    {"smtp client", smtp_client_middle, no_setup,
        plain("220-mail.example ESMTP\r\n220 ready\r\n250-mail.example\r\n250-SIZE 1\r\n250 STARTTLS\r\n"
              "220 go ahead\r\n"),
        silent, -1, "EHLO localhost\r\nSTARTTLS\r\n", "220-mail.example ESMTP\r\n220 ready\r\n"},
    {"smtp client with protocolHost", smtp_client_middle, with_host,
        plain("220 hi\r\n250 ok\r\n220 go\r\n"), silent, -1,
        "EHLO example.org:443\r\nSTARTTLS\r\n", "220 hi\r\n"},
    {"smtp client, no 250", smtp_client_middle, no_setup, plain("220 hi\r\n500 what\r\n"), silent,
        1, "EHLO localhost\r\n", "220 hi\r\n", "Remote server is not RFC 1425 compliant"},
    {"smtp client, STARTTLS refused", smtp_client_middle, no_setup,
        plain("220 hi\r\n250 ok\r\n454 not now\r\n"), silent, 1, "EHLO localhost\r\nSTARTTLS\r\n",
        "220 hi\r\n", "Remote server is not RFC 2487 compliant"},
    {"smtp client, server closes", smtp_client_middle, no_setup, plain("220 hi\r\n"), silent, 1,
        "EHLO localhost\r\n", "220 hi\r\n", "s_read: Received 0 out of requested 1 byte(s)"},
    {"smtp client, endless line", smtp_client_middle, no_setup, plain(std::string(70000, 'a')),
        silent, 1, "", "", "fd_getline: Line too long"},
    {"smtp auth plain", smtp_client_late, with_credentials, tls("250 hi\r\n235 ok\r\n"), silent,
        -1, "HELO localhost\r\nAUTH PLAIN AHVzZXIAcGFzcw==\r\n", "", "", "AHVzZXIAcGFzcw"},
    {"smtp auth login", smtp_client_late, with_login,
        tls("250 hi\r\n334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 ok\r\n"), silent, -1,
        "HELO localhost\r\nAUTH LOGIN\r\ndXNlcg==\r\ncGFzcw==\r\n", "", "", "cGFzcw=="},
    {"smtp auth login unsupported", smtp_client_late, with_login, tls("250 hi\r\n504 no\r\n"),
        silent, 1, "HELO localhost\r\nAUTH LOGIN\r\n", "",
        "Remote server does not support LOGIN authentication"},
    {"smtp auth login refused", smtp_client_late, with_login,
        tls("250 hi\r\n334 a\r\n334 b\r\n535 no\r\n"), silent, 1,
        "HELO localhost\r\nAUTH LOGIN\r\ndXNlcg==\r\ncGFzcw==\r\n", "", "LOGIN authentication failed"},
    {"smtp auth plain refused", smtp_client_late, with_credentials, tls("250 hi\r\n535 no\r\n"),
        silent, 1, "HELO localhost\r\nAUTH PLAIN AHVzZXIAcGFzcw==\r\n", "",
        "PLAIN Authentication Failed"},
    {"smtp auth without credentials", smtp_client_late, no_setup, tls(""), silent, -1, "", ""},

    // SMTP, server sections
    {"smtp server, client speaks first", smtp_server_middle, no_setup, plain("220 hi\r\n"),
        plain("EHLO x\r\n"), -1, "", "", "RFC 2487 not detected"},
    {"smtp server", smtp_server_middle, no_setup, plain("220 mail.example ESMTP Postfix\r\n"),
        after_greeting("EHLO me\r\nSTARTTLS\r\n"), -1, "",
        "220 mail.example quarvel for ESMTP Postfix\r\n250-mail.example\r\n250 STARTTLS\r\n"
        "220 Go ahead\r\n",
        "RFC 2487 detected"},
    {"smtp server, multi-line greeting", smtp_server_middle, no_setup,
        plain("220-a.example hi\r\n220-more\r\n220 end\r\n"),
        after_greeting("ehlo me\r\nstarttls\r\n"), -1, "",
        "220-a.example quarvel for hi\r\n220-more\r\n220 end\r\n250-a.example\r\n"
        "250 STARTTLS\r\n220 Go ahead\r\n"},
    {"smtp server, bare greeting", smtp_server_middle, no_setup, plain("220 mail.example\r\n"),
        after_greeting("EHLO me\r\nSTARTTLS\r\n"), -1, "",
        "220 mail.example quarvel\r\n250-mail.example\r\n250 STARTTLS\r\n220 Go ahead\r\n"},
    {"smtp server, server refuses", smtp_server_middle, no_setup, plain("554 go away\r\n"),
        after_greeting(""), 1, "", "", "Unknown server welcome"},
    {"smtp server, HELO", smtp_server_middle, no_setup, plain("220 m hi\r\n"),
        after_greeting("HELO me\r\n"), 1, "", "220 m quarvel for hi\r\n", "Unknown client EHLO"},
    {"smtp server, no STARTTLS", smtp_server_middle, no_setup, plain("220 m hi\r\n"),
        after_greeting("EHLO me\r\nMAIL FROM:<a@b>\r\n"), 1, "",
        "220 m quarvel for hi\r\n250-m\r\n250 STARTTLS\r\n", "STARTTLS expected"},

    // POP3
    {"pop3 client", pop3_client_middle, no_setup, plain("+OK ready\r\n+OK begin\r\n"), silent, -1,
        "STLS\r\n", "+OK ready\r\n"},
    {"pop3 client, bad welcome", pop3_client_middle, no_setup, plain("-ERR busy\r\n"), silent, 1,
        "", "", "Unknown server welcome"},
    {"pop3 client, no STLS", pop3_client_middle, no_setup, plain("+OK ready\r\n-ERR no\r\n"),
        silent, 1, "STLS\r\n", "+OK ready\r\n", "Server does not support TLS"},
    {"pop3 server with CAPA", pop3_server_middle, no_setup, plain("+OK POP3 ready\r\n"),
        after_greeting("CAPA\r\nSTLS\r\n"), -1, "",
        "+OK POP3 ready + quarvel\r\n+OK Quarvel capability list follows\r\nSTLS\r\n.\r\n"
        "+OK Quarvel starts TLS negotiation\r\n"},
    {"pop3 server", pop3_server_middle, no_setup, plain("+OK hi\r\n"), after_greeting("stls\r\n"),
        -1, "", "+OK hi + quarvel\r\n+OK Quarvel starts TLS negotiation\r\n"},
    {"pop3 server, client wants no TLS", pop3_server_middle, no_setup, plain("+OK hi\r\n"),
        after_greeting("USER me\r\n"), 1, "", "+OK hi + quarvel\r\n", "Client does not want TLS"},

    // IMAP
    {"imap client", imap_client_middle, no_setup,
        plain("* OK [CAPABILITY IMAP4rev1] ready\r\nquarvel OK begin\r\n"), silent, -1,
        "quarvel STARTTLS\r\n", "* OK Connected.\r\n"},
    {"imap client, bad welcome", imap_client_middle, no_setup, plain("* BYE\r\n"), silent, 1, "",
        "", "Unknown server welcome"},
    {"imap client, no STARTTLS", imap_client_middle, no_setup,
        plain("* OK ready\r\nquarvel BAD what\r\n"), silent, 2, "quarvel STARTTLS\r\n",
        "* OK Connected.\r\n* BYE quarvel: Server does not support TLS\r\n",
        "Server does not support TLS"},
    {"imap server, client speaks first", imap_server_middle, no_setup, plain("* OK hi\r\n"),
        plain("a STARTTLS\r\n"), -1, "", "", "RFC 2595 not detected"},
    {"imap server with CAPABILITY", imap_server_middle, no_setup,
        plain("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n* CAPABILITY IMAP4rev1\r\n"
              "a1 OK done\r\n"),
        after_greeting("a1 CAPABILITY\r\na2 STARTTLS\r\n"), -1, "a1 CAPABILITY\r\n",
        "* OK [KAPABILITY IMAP4rev1 LOGINDISABLED] ready (quarvel)\r\n"
        "* CAPABILITY IMAP4rev1 STARTTLS\r\na1 OK done\r\na2 OK Begin TLS negotiation now\r\n",
        "RFC 2595 detected"},
    {"imap server, LOGOUT", imap_server_middle, no_setup,
        plain("* OK hi\r\n* BYE\r\nquarvel OK bye\r\n"), after_greeting("a LOGOUT\r\n"), 2,
        "quarvel LOGOUT\r\n", "* OK hi (quarvel)\r\n* BYE server terminating\r\na OK LOGOUT completed\r\n"},
    {"imap server, other command", imap_server_middle, no_setup,
        plain("* OK hi\r\nquarvel OK bye\r\n"), after_greeting("a LOGIN u p\r\n"), 2,
        "quarvel LOGOUT\r\n",
        "* OK hi (quarvel)\r\n* BYE quarvel: unexpected command\r\na BAD LOGIN u p unexpected\r\n",
        "Unexpected client command LOGIN", "command LOGIN u p"},
    {"imap server, capability refused", imap_server_middle, no_setup,
        plain("* OK hi\r\na1 NO\r\nquarvel OK bye\r\n"), after_greeting("a1 CAPABILITY\r\n"), 2,
        "a1 CAPABILITY\r\nquarvel LOGOUT\r\n",
        "* OK hi (quarvel)\r\na1 NO\r\n* BYE unexpected server response\r\n",
        "Unexpected server response: a1 NO"},
    {"imap server, untagged line", imap_server_middle, no_setup,
        plain("* OK hi\r\nquarvel OK bye\r\n"), after_greeting("garbage\r\n"), 2,
        "quarvel LOGOUT\r\n", "* OK hi (quarvel)\r\n"},
    {"imap server, server refuses", imap_server_middle, no_setup, plain("* BYE full\r\n"),
        after_greeting(""), 1, "", "", "Unknown server welcome"},

    // NNTP
    {"nntp client", nntp_client_middle, no_setup, plain("200 news ready\r\n382 go\r\n"), silent,
        -1, "STARTTLS\r\n", "200 news ready\r\n"},
    {"nntp client, read-only", nntp_client_middle, no_setup, plain("201 news\r\n382 go\r\n"),
        silent, -1, "STARTTLS\r\n", "201 news\r\n"},
    {"nntp client, bad welcome", nntp_client_middle, no_setup, plain("400 no\r\n"), silent, 1, "",
        "", "Unknown server welcome"},
    {"nntp client, no STARTTLS", nntp_client_middle, no_setup, plain("200 n\r\n502 no\r\n"),
        silent, 1, "STARTTLS\r\n", "200 n\r\n", "Server does not support TLS"},

    // LDAP
    {"ldap long form", ldap_client_middle, no_setup,
        plain("\x30\x84\0\0\0\x10\x02\x01\x01\x78\x84\0\0\0\x07\x0a\x01\0\x04\0\x04\0"s), silent,
        -1, ldap_request, "", "LDAP Start TLS successfully negotiated"},
    {"ldap short form", ldap_client_middle, no_setup,
        plain("\x30\x0c\x02\x01\x01\x78\x07\x0a\x01\0\x04\0\x04\0"s), silent, -1, ldap_request,
        ""},
    {"ldap error", ldap_client_middle, no_setup,
        plain("\x30\x0c\x02\x01\x01\x78\x07\x0a\x01\x02\x04\0\x04\0"s), silent, 1, ldap_request,
        "", "LDAP response has indicated an error (2)"},
    {"ldap not a sequence", ldap_client_middle, no_setup, plain("\x31\x00"s), silent, 1,
        ldap_request, "", "LDAP response is not UNIVERSAL SEQUENCE"},
    {"ldap too long", ldap_client_middle, no_setup, plain("\x30\x84\0\0\x01\0"s), silent, 1,
        ldap_request, "", "LDAP response too long (256 byte(s))"},
    {"ldap huge length", ldap_client_middle, no_setup, plain("\x30\x84\xff\xff\xff\xff"s), silent,
        1, ldap_request, "", "LDAP response too long (4294967295 byte(s))"},
    {"ldap id type", ldap_client_middle, no_setup, plain("\x30\x03\x04\x01\x01"s), silent, 1,
        ldap_request, "", "LDAP response has an incorrect message ID type"},
    {"ldap id length", ldap_client_middle, no_setup, plain("\x30\x04\x02\x02\0\x01"s), silent, 1,
        ldap_request, "", "LDAP response has an unexpected message ID length"},
    {"ldap id value", ldap_client_middle, no_setup, plain("\x30\x03\x02\x01\x05"s), silent, 1,
        ldap_request, "", "LDAP response has an unexpected message ID value"},
    {"ldap response cut short", ldap_client_middle, no_setup, plain("\x30\x03\x02\x01\x01"s),
        silent, 1, ldap_request, "", "LDAP response protocol op is not ExtendedResponse"},
    {"ldap result type", ldap_client_middle, no_setup,
        plain("\x30\x08\x02\x01\x01\x78\x03\x02\x01\0"s), silent, 1, ldap_request, "",
        "LDAP response has an unexpected result code type"},
    {"ldap result length", ldap_client_middle, no_setup,
        plain("\x30\x09\x02\x01\x01\x78\x04\x0a\x02\0\0"s), silent, 1, ldap_request, "",
        "LDAP response has an unexpected result code length"},
    {"ldap result missing", ldap_client_middle, no_setup,
        plain("\x30\x07\x02\x01\x01\x78\x02\x0a\x01"s), silent, 1, ldap_request, "",
        "LDAP response has indicated an error (4294967295)"},
    {"ldap value cut by the server", ldap_client_middle, no_setup, plain("\x30\x05\x02\x01"s),
        silent, 1, ldap_request, "", "s_read: Received 2 out of requested 5 byte(s)"},

    // PostgreSQL
    {"pgsql client", pgsql_client_middle, no_setup, plain("S"), plain(pg_startup), -1, pg_ssl, "",
        "", "", startup_kept},
    // psql's defaults ask the local side for GSSAPI encryption and TLS first.
    {"pgsql client, local requests", pgsql_client_middle, no_setup, plain("S"),
        plain(pg_gss + pg_ssl + pg_startup), -1, pg_ssl, "NN",
        "PostgreSQL client asked this side for TLS: answered \"not available\"", "", startup_kept},
    {"pgsql client refused", pgsql_client_middle, no_setup, plain("N"), plain(pg_startup), 1,
        pg_ssl, "", "PostgreSQL server rejected TLS"},
    {"pgsql server", pgsql_server_early, no_setup, silent, plain(pg_ssl), -1, "", "S",
        "SSLRequest received"},
    {"pgsql server, GSSAPI", pgsql_server_early, no_setup, silent, plain(pg_gss), 2, "", pg_error,
        "GSSAPI encryption requested, rejecting gracefully"},
    {"pgsql server, startup message", pgsql_server_early, no_setup, silent,
        plain("\0\0\0\x08\0\x03\0\0"s), 1, "", "",
        "PostgreSQL client did not request TLS, rejecting"},
    {"pgsql server, short request", pgsql_server_early, no_setup, silent, plain("\0\0\0"s), 1, "",
        "", "s_read: Received 3 out of requested 8 byte(s)"},

    // CIFS
    {"cifs client", cifs_client_middle, no_setup, plain("\x83\0\0\x01\x8e"s), silent, -1,
        "\x81\0\0\0"s, ""},
    {"cifs client, positive", cifs_client_middle, no_setup, plain("\x82\0\0\0\0"s), silent, 1,
        "\x81\0\0\0"s, "", "Negative response expected"},
    {"cifs client, size", cifs_client_middle, no_setup, plain("\x83\0\0\x02\x8e"s), silent, 1,
        "\x81\0\0\0"s, "", "Unexpected NetBIOS response size"},
    {"cifs client, plain server", cifs_client_middle, no_setup, plain("\x83\0\0\x01\x8f"s), silent,
        1, "\x81\0\0\0"s, "", "Remote server does not require TLS"},
    {"cifs server", cifs_server_early, no_setup, silent, plain("\x81\0\0\x04" "abcd"s), -1, "",
        "\x83\0\0\x01\x8e"s},
    {"cifs server, other request", cifs_server_early, no_setup, silent, plain("\x85\0\0\0"s), 1,
        "", "\x83\0\0\x01\x81"s, "Client did not send session setup"},
    {"cifs server, block too long", cifs_server_early, no_setup, silent,
        plain("\x81\0\0\x7d"s + std::string(125, 'x')), 1, "", "", "Received block too long"},

    // HTTP CONNECT, client sections
    {"connect client without protocolHost", connect_client_middle, no_setup, plain(""), silent, 1,
        "", "", "protocolHost not specified"},
    {"connect client", connect_client_middle, with_host,
        plain("HTTP/1.0 200 Connection established\r\nVia: p\r\n\r\n"), silent, -1,
        "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n", "",
        "CONNECT request accepted"},
    {"connect client, basic", connect_client_middle, with_basic,
        plain("HTTP/1.1 200 OK\r\n\r\n"), silent, -1,
        "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n"
        "Proxy-Authorization: basic dXNlcjpwYXNz\r\nX-A: b\r\nUser-Agent: test\r\n\r\n",
        "", "", "dXNlcjpwYXNz"},
    {"connect client, refused", connect_client_middle, with_host,
        plain("HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n"), silent, 1,
        "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n", "",
        "CONNECT request rejected"},
    {"connect client, NTLM refused", connect_client_middle, with_ntlm,
        plain("HTTP/1.1 403 Forbidden\r\n\r\n"), silent, 1, ntlm_request,
        "", "Proxy-Authenticate: NTLM authorization request rejected"},
    {"connect client, NTLM without challenge", connect_client_middle, with_ntlm,
        plain("HTTP/1.1 407 auth\r\nProxy-Authenticate: Basic\r\n\r\n"), silent, 1, ntlm_request, "",
        "Proxy-Authenticate: NTLM header not found"},
    {"connect client, NTLM bad length", connect_client_middle, with_ntlm,
        plain("HTTP/1.1 407 auth\r\nProxy-Authenticate: NTLM abcd\r\nContent-Length: 5x\r\n\r\n"),
        silent, 1, ntlm_request, "", "Proxy-Authenticate: Invalid Content-Length"},
    {"connect client, NTLM bad challenge", connect_client_middle, with_ntlm,
        plain("HTTP/1.1 407 auth\r\nProxy-Authenticate: NTLM !!\r\nContent-Length: 2  \r\n\r\nab"),
        silent, 1, ntlm_request, "", "Proxy-Authenticate: Failed to build NTLM response"},

    // HTTP CONNECT, server sections
    {"connect server", connect_server_early, open_proxy, silent,
        plain("CONNECT 127.0.0.1:8080 HTTP/1.1\r\nHost: x\r\n\r\n"), -1, "",
        "HTTP/1.0 200 OK\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n", "", "", connect_to_8080},
    {"connect server, IPv6 literal", connect_server_early, open_proxy, silent,
        plain("CONNECT [2001:db8::1]:443 HTTP/1.1\r\n\r\n"), -1, "",
        "HTTP/1.0 200 OK\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n", "", "", connect_to_v6},
    {"connect server, GET", connect_server_early, open_proxy, silent,
        plain("GET / HTTP/1.1\r\n\r\n"), 2, "",
        "HTTP/1.0 400 Bad Request Method\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n"},
    {"connect server, protocol", connect_server_early, open_proxy, silent,
        plain("CONNECT a:1 FTP/1.0\r\n\r\n"), 2, "",
        "HTTP/1.0 400 Bad Request Protocol\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n"},
    {"connect server, no version", connect_server_early, open_proxy, silent,
        plain("CONNECT a:1\r\n\r\n"), 2, "",
        "HTTP/1.0 400 Bad Request Protocol\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n"},
    {"connect server, unknown host", connect_server_early, open_proxy, silent,
        plain("CONNECT nowhere.invalid:80 HTTP/1.1\r\n\r\n"), 2, "",
        "HTTP/1.0 404 Not Found\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n", "", "",
        no_destination},
    {"connect server, socket path", connect_server_early, open_proxy, silent,
        plain("CONNECT /run/x.sock:80 HTTP/1.1\r\n\r\n"), 2, "",
        "HTTP/1.0 404 Not Found\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n", "", "",
        no_destination},
    {"connect server, no port", connect_server_early, open_proxy, silent,
        plain("CONNECT 8080 HTTP/1.1\r\n\r\n"), 2, "",
        "HTTP/1.0 404 Not Found\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n"},
    // Which destinations a client may ask for.
    {"connect server, own target", connect_server_early, own_targets, silent,
        plain("CONNECT localhost:8080 HTTP/1.1\r\n\r\n"), -1, "",
        "HTTP/1.0 200 OK\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n", "", "", connect_to_8080},
    {"connect server, own target's address", connect_server_early, own_targets, silent,
        plain("CONNECT 192.0.2.10:9000 HTTP/1.1\r\n\r\n"), -1, "",
        "HTTP/1.0 200 OK\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n"},
    {"connect server, another port", connect_server_early, own_targets, silent,
        plain("CONNECT localhost:25 HTTP/1.1\r\n\r\n"), 2, "",
        "HTTP/1.0 403 Forbidden\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n",
        "CONNECT destination localhost:25 not allowed", "", no_destination},
    {"connect server, another host", connect_server_early, own_targets, silent,
        plain("CONNECT nowhere.invalid:443 HTTP/1.1\r\n\r\n"), 2, "",
        "HTTP/1.0 403 Forbidden\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n",
        "CONNECT destination nowhere.invalid:443 not allowed", "", no_destination},
    {"connect server, listed", connect_server_early, allow_listed, silent,
        plain("CONNECT public.example:80 HTTP/1.1\r\n\r\n"), -1, "",
        "HTTP/1.0 200 OK\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n", "", "",
        connect_to_public},
    {"connect server, listed address", connect_server_early, allow_listed, silent,
        plain("CONNECT [2001:db8:0::1]:443 HTTP/1.1\r\n\r\n"), -1, "",
        "HTTP/1.0 200 OK\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n", "", "", connect_to_v6},
    {"connect server, not listed", connect_server_early, allow_listed, silent,
        plain("CONNECT localhost:8080 HTTP/1.1\r\n\r\n"), 2, "",
        "HTTP/1.0 403 Forbidden\r\nServer: quarvel/" QUARVEL_VERSION "\r\n\r\n",
        "CONNECT destination localhost:8080 not allowed", "", no_destination},

    // SOCKS, server sections (over TLS)
    {"socks5 IPv4", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x0a\x00\x50"s), -1, "",
        "\x05\x00\x05\x00\x00\x01\xc0\x00\x02\x0a\x00\x50"s, "SOCKS5 IPv4 address received", "",
        connect_to_public},
    {"socks5 name", socks_server_middle, open_proxy, silent,
        tls("\x05\x02\x02\x00\x05\x01\x00\x03\x0epublic.example\x00\x50"s), -1, "",
        "\x05\x00\x05\x00\x00\x01\0\0\0\0\0\0"s,
        "SOCKS5 resolved \"public.example\" to 1 host(s)", "", connect_to_public},
    {"socks5 IPv6", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x04\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01\x01\xbb"s),
        -1, "", "\x05\x00\x05\x00\x00\x04\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01\x01\xbb"s,
        "SOCKS5 IPv6 address received", "", connect_to_v6},
    {"socks5 loopback", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50"s), 2, "",
        "\x05\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50"s,
        "SOCKS connection to the IPv4 loopback rejected", "", no_destination},
    {"socks5 name of the loopback", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x03\x09localhost\x00\x50"s), 2, "",
        "\x05\x00\x05\x02\x00\x01\0\0\0\0\0\0"s, "SOCKS connection to the IPv4 loopback rejected"},
    {"socks5 IPv6 loopback", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x03\x0dloop6.example\x00\x50"s), 2, "",
        "\x05\x00\x05\x02\x00\x01\0\0\0\0\0\0"s, "SOCKS connection to the IPv6 loopback rejected"},
    {"socks5 mapped loopback", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x04\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\0\0\x01\x00\x50"s), 2,
        "", "\x05\x00\x05\x02\x00\x04\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\0\0\x01\x00\x50"s,
        "SOCKS connection to the IPv4 loopback rejected"},
    {"socks5 any address", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x01\0\0\0\0\x00\x50"s), 2, "",
        "\x05\x00\x05\x02\x00\x01\0\0\0\0\x00\x50"s,
        "SOCKS connection to the IPv4 loopback rejected"},
    {"socks5 unresolved", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x03\x07nowhere\x00\x50"s), 2, "",
        "\x05\x00\x05\x04\x00\x01\0\0\0\0\0\0"s, "SOCKS5 failed to resolve \"nowhere\""},
    {"socks5 no acceptable method", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x02"s), 2, "", "\x05\xff"s,
        "No supported SOCKS5 authentication method received"},
    {"socks5 bad request version", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x04\x01\x00\x01"s), 2, "", "\x05\x00\x05\x01\x00\x01\0\0\0\0\0\0"s,
        "Invalid SOCKS5 message version 0x04"},
    {"socks5 address type", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x01\x00\x05"s), 2, "", "\x05\x00\x05\x07\x00\x01\0\0\0\0\0\0"s,
        "Unsupported SOCKS5 address type 0x05"},
    {"socks5 bind command", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\x02\x00\x01\xc0\x00\x02\x0a\x00\x50"s), 2, "",
        "\x05\x00\x05\x07\x00\x01\xc0\x00\x02\x0a\x00\x50"s, "Unsupported SOCKS5 command 0x02"},
    {"socks5 name lookup", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\xf0\x00\x03\x0epublic.example\x00\x50"s), 2, "",
        "\x05\x00\x05\x00\x00\x01\xc0\x00\x02\x0a\x00\x50"s,
        "SOCKS5/TOR resolved \"public.example\" to IPv4"},
    {"socks5 name lookup, IPv6", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\xf0\x00\x03\x0av6.example\x01\xbb"s), 2, "",
        "\x05\x00\x05\x00\x00\x04\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01\x01\xbb"s,
        "SOCKS5/TOR resolved \"v6.example\" to IPv6"},
    {"socks5 name lookup fails", socks_server_middle, open_proxy, silent,
        tls("\x05\x01\x00\x05\xf0\x00\x03\x02no\x00\x50"s), 2, "",
        "\x05\x00\x05\x04\x00\x01\0\0\0\0\0\0"s, "SOCKS5/TOR failed to resolve \"no\""},
    {"socks5 cut short", socks_server_middle, open_proxy, silent, tls("\x05\x03\x00"s), 1, "", "",
        "s_ssl_read: Received 1 out of requested 3 byte(s)"},
    {"socks4", socks_server_middle, open_proxy, silent,
        tls("\x04\x01\x00\x50\xc0\x00\x02\x0auser\0"s), -1, "",
        "\x00\x5a\x00\x50\xc0\x00\x02\x0a"s, "SOCKS4 address received", "", connect_to_public},
    {"socks4 loopback", socks_server_middle, open_proxy, silent,
        tls("\x04\x01\x00\x50\x7f\x00\x00\x01\0"s), 2, "", "\x00\x5b\x00\x50\x7f\x00\x00\x01"s,
        "SOCKS connection to the IPv4 loopback rejected", "", no_destination},
    {"socks4a", socks_server_middle, open_proxy, silent,
        tls("\x04\x01\x00\x50\x00\x00\x00\x01u\0public.example\0"s), -1, "",
        "\x00\x5a\x00\x50\x00\x00\x00\x01"s, "SOCKS4a resolved \"public.example\" to 1 host(s)",
        "", connect_to_public},
    {"socks4a unresolved", socks_server_middle, open_proxy, silent,
        tls("\x04\x01\x00\x50\x00\x00\x00\x01\0nowhere.invalid\0"s), 2, "",
        "\x00\x5b\x00\x50\x00\x00\x00\x01"s, "SOCKS4a failed to resolve \"nowhere.invalid\""},
    {"socks4a name lookup", socks_server_middle, open_proxy, silent,
        tls("\x04\xf0\x00\x00\x00\x00\x00\x01\0public.example\0"s), 2, "",
        "\x00\x5a\x00\x00\xc0\x00\x02\x0a"s, "SOCKS4a/TOR resolved \"public.example\""},
    {"socks4 other command", socks_server_middle, open_proxy, silent,
        tls("\x04\x02\x00\x50\xc0\x00\x02\x0a\0"s), 2, "", "\x00\x5b\x00\x50\xc0\x00\x02\x0a"s,
        "Unsupported SOCKS4/SOCKS4a command 0x02"},
    {"socks version", socks_server_middle, open_proxy, silent, tls("\x06"s), 1, "", "",
        "Unsupported SOCKS version 0x06"},
    {"socks5 listed", socks_server_middle, allow_listed, silent,
        tls("\x05\x01\x00\x05\x01\x00\x03\x0epublic.example\x00\x50"s), -1, "",
        "\x05\x00\x05\x00\x00\x01\0\0\0\0\0\0"s,
        "SOCKS5 resolved \"public.example\" to 1 host(s)", "", connect_to_public},
    {"socks5 not listed", socks_server_middle, allow_listed, silent,
        tls("\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x0a\x00\x50"s), 2, "",
        "\x05\x00\x05\x02\x00\x01\xc0\x00\x02\x0a\x00\x50"s,
        "SOCKS destination 192.0.2.10:80 not allowed", "", no_destination},
    {"socks5 name lookup not listed", socks_server_middle, allow_listed, silent,
        tls("\x05\x01\x00\x05\xf0\x00\x03\x0av6.example\x01\xbb"s), 2, "",
        "\x05\x00\x05\x02\x00\x01\0\0\0\0\0\0"s, "SOCKS destination v6.example:443 not allowed"},
    {"socks4a not listed", socks_server_middle, own_targets, silent,
        tls("\x04\x01\x00\x50\x00\x00\x00\x01u\0public.example\0"s), 2, "",
        "\x00\x5b\x00\x50\x00\x00\x00\x01"s, "SOCKS destination public.example:80 not allowed",
        "", no_destination},
    {"socks4 own target's address", socks_server_middle, own_targets, silent,
        tls("\x04\x01\x23\x28\xc0\x00\x02\x0auser\0"s), -1, "",
        "\x00\x5a\x23\x28\xc0\x00\x02\x0a"s, "SOCKS4 address received"},
};

// Lets gtest print a row by its name in failure output instead of dumping the struct's bytes.
void PrintTo(const dialogue &d, std::ostream *os)
{
	*os << d.name;
}

struct protocol_dialogue : ::testing::TestWithParam<dialogue> {
	// Runs once before the suite's first row, so all rows share the resolver, hooks and log that
	// it sets up.
	static void SetUpTestSuite() { proto_test_setup(); }
};

TEST_P(protocol_dialogue, runs_as_scripted)
{
	const dialogue &d = GetParam();
	// A fresh section and record for each row, so no setup or destination result carries over
	// between rows.
	SERVICE_OPTIONS section;
	section.timeout_busy = 20;
	d.setup(&section);
	conn_record c;
	// The record only points at the section, which lives on this frame until the checks are done.
	c.opt = &section;
	proto_run r = proto_drive(&c, d.step, d.server, d.client);
	// Each expectation streams the collected log, so a failure shows what the step logged.
	EXPECT_EQ(r.status, d.status) << r.log;
	// Compared after proto_bytes so that mismatched control bytes show as readable escapes.
	EXPECT_EQ(proto_bytes(r.server_out), proto_bytes(d.server_out)) << r.log;
	EXPECT_EQ(proto_bytes(r.client_out), proto_bytes(d.client_out)) << r.log;
	// An empty log or secret string means no check, so neither field can test for an empty text.
	if (!d.log.empty()) {
		EXPECT_NE(r.log.find("] " + d.log + "\n"), std::string::npos) << r.log;
	}
	if (!d.secret.empty()) {
		// Searched anywhere in the log, not as a whole line, so even a partial leak inside a
		// longer message fails.
		EXPECT_EQ(r.log.find(d.secret), std::string::npos) << r.log;
	}
	if (d.check) {
		// Runs on c after proto_drive has returned; c still holds what the step set.
		EXPECT_TRUE(d.check(&c)) << r.log;
	}
}

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes an underscore: "smtp client, no 250" becomes smtp_client__no_250. Names that differ only
// in punctuation, such as x-y and x y, would collide.
std::string dialogue_name(const ::testing::TestParamInfo<dialogue> &info)
{
	std::string name;
	for (const char *p = info.param.name; *p; p++)
		name += isalnum((unsigned char)*p) ? *p : '_';
	return name;
}

// One test per table row, in table order.
INSTANTIATE_TEST_SUITE_P(steps, protocol_dialogue, ::testing::ValuesIn(dialogues), dialogue_name);

} // namespace

namespace {

// Which protocols a section may name, and the flags and steps the check sets.
struct check_case {
	// The section's protocol name; the table mixes cases, and SMTP and Connect are accepted.
	const char *protocol;
	// True sets SF_CLIENT, which checks the client mode of the protocol.
	bool client;
	const char *error; // nullptr: accepted
	uint32_t flags;    // SF_CONNECT_BEFORE_TLS and SF_PROTOCOL_DST after the check
	// Whether protocol_early, protocol_middle and protocol_late are set after the check; error
	// rows leave these and flags zero, and they are not compared.
	bool early, middle, late;
};

// Rows with an error string give only three fields. The empty protocol is accepted with no steps
// and no flags, so the planted flags are cleared even then.
const check_case check_cases[] = {
    {"smtp", false, nullptr, SF_CONNECT_BEFORE_TLS, false, true, false},
    {"SMTP", true, nullptr, SF_CONNECT_BEFORE_TLS, false, true, true},
    {"pop3", false, nullptr, SF_CONNECT_BEFORE_TLS, false, true, false},
    {"imap", false, nullptr, SF_CONNECT_BEFORE_TLS, false, true, false},
    {"imap", true, nullptr, SF_CONNECT_BEFORE_TLS, false, true, false},
    {"nntp", true, nullptr, SF_CONNECT_BEFORE_TLS, false, true, false},
    {"nntp", false, "The configured protocol is not supported in the server mode"},
    {"ldap", true, nullptr, SF_CONNECT_BEFORE_TLS, false, true, false},
    {"ldap", false, "The configured protocol is not supported in the server mode"},
    {"pgsql", false, nullptr, 0, true, false, false},
    {"pgsql", true, nullptr, SF_CONNECT_BEFORE_TLS, false, true, false},
    {"cifs", false, nullptr, 0, true, false, false},
    {"connect", false, nullptr, 0, true, false, false},
    {"Connect", true, nullptr, SF_CONNECT_BEFORE_TLS, false, true, false},
    {"socks", false, nullptr, SF_PROTOCOL_DST, false, true, true},
    {"socks", true, nullptr, SF_CONNECT_BEFORE_TLS, false, false, true},
    {"proxy", false, nullptr, 0, false, false, true},
    {"proxy", true, "The configured protocol is not supported in the client mode"},
    {"dravik", false, nullptr, 0, false, true, true},
    {"dravik", true, nullptr, SF_CONNECT_BEFORE_TLS, false, false, true},
    {"dravikctrl", true, nullptr, SF_CONNECT_BEFORE_TLS | SF_PROTOCOL_DST, true, false, false},
    {"dravikctrl", false, "The configured protocol is not supported in the server mode"},
    {"gopher", false, "Protocol not supported"},
    {"", false, nullptr, 0, false, false, false},
};

TEST(protocol_check, table_of_modes)
{
	// One section per row, built fresh, so the flags planted below are the only earlier state the
	// check sees.
	for (const check_case &k : check_cases) {
		SERVICE_OPTIONS s;
		s.protocol = k.protocol;
		if (k.client)
			s.flags |= SF_CLIENT;
		// Left over from an earlier check of the same section.
		s.flags |= SF_PROTOCOL_DST;
		// Stale flags are planted before the check: SF_PROTOCOL_DST always, and
		// SF_CONNECT_BEFORE_TLS for server sections. The expected flags then show that the check
		// both sets and clears them; e.g. pgsql server expects 0, so both were cleared, while
		// socks server keeps only SF_PROTOCOL_DST.
		if (!k.client)
			s.flags |= SF_CONNECT_BEFORE_TLS;
		const char *err = protocol_check(&s);
		// Placed after the call, so only the assertions below carry the protocol and the mode in
		// their failure messages.
		SCOPED_TRACE(std::string(k.protocol) + (k.client ? " client" : " server"));
		if (k.error) {
			ASSERT_NE(err, nullptr);
			EXPECT_STREQ(err, k.error);
			// On an error the flags and step pointers are left unchecked.
			continue;
		}
		EXPECT_EQ(err, nullptr);
		// Only these two flags are compared; SF_CLIENT, set above for client rows, is masked out.
		EXPECT_EQ(s.flags & (SF_CONNECT_BEFORE_TLS | SF_PROTOCOL_DST), k.flags);
		EXPECT_EQ(s.protocol_early != nullptr, k.early);
		EXPECT_EQ(s.protocol_middle != nullptr, k.middle);
		EXPECT_EQ(s.protocol_late != nullptr, k.late);
	}
}

// Two lowercase hex digits per byte with no separators: the bytes 0x01 and 0xab give 01ab.
std::string hex(const std::string &bytes)
{
	std::string out;
	char two[3];
	for (unsigned char ch : bytes) {
		snprintf(two, sizeof two, "%02x", ch);
		out += two;
	}
	return out;
}

// A type 2 message carrying CHALLENGE at offset 24, in Base64.
std::string type2_message(const std::string &challenge)
{
	// The literal holds 24 bytes, so the challenge lands at offset 24, and the eight zero bytes
	// bring the message to 40. The s suffix keeps the embedded zero bytes, which a plain character
	// pointer would cut at the first.
	std::string msg("NTLMSSP\0\x02\0\0\0\0\0\0\0\x28\0\0\0\x01\x82\0\0"s);
	msg += challenge;
	msg += std::string(8, '\0');
	std::string out;
	proto_base64(msg, &out);
	return out;
}

// The published NTLMv1 example: password "SecREt01", challenge
// 0123456789abcdef.
const std::string example_challenge = "\x01\x23\x45\x67\x89\xab\xcd\xef"s;
// 24 bytes written as 48 hex digits, compared with bytes 64 through 87 of a type 3 message.
const char example_nt_response[] = "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6";

TEST(protocol_ntlm, messages)
{
	proto_test_setup();
	std::string type1, decoded;
	// The type 1 message comes back in Base64, so it is decoded before its bytes are compared.
	ASSERT_TRUE(ntlm_type1(&type1));
	ASSERT_TRUE(proto_unbase64(type1, &decoded));
	// 48 plus 16 hex digits: the decoded type 1 message must be exactly 32 bytes.
	EXPECT_EQ(hex(decoded), "4e544c4d5353500001000000020200000000000000000000"
	                        "0000000000000000");
	std::string type3;
	// Builds the type 3 answer from a type 2 message carrying the example challenge, with the
	// example's user, password and domain.
	ASSERT_TRUE(ntlm_type3(type2_message(example_challenge), "user", "SecREt01", "DOMAIN", &type3));
	ASSERT_TRUE(proto_unbase64(type3, &decoded));
	// 98 = 64 header bytes + 24 NT response bytes + 6 for DOMAIN + 4 for user, with nothing else
	// appended.
	ASSERT_EQ(decoded.size(), 98u);
	// Only the first 64 bytes, the fixed header, are compared as hex here; the NT response and the
	// names are checked separately.
	EXPECT_EQ(hex(decoded.substr(0, 64)),
	    "4e544c4d5353500003000000"                    // signature, type 3
	    "0000000062000000"                            // LM response: empty, at the end
	    "1800180040000000"                            // NT response: 24 bytes at 64
	    "0600060058000000"                            // domain at 88
	    "040004005e000000"                            // user after it
	    "0000000062000000" "0000000062000000" "02020000"); // workstation, key, flags
	EXPECT_EQ(hex(decoded.substr(64, 24)), example_nt_response);
	EXPECT_EQ(decoded.substr(88), "DOMAINuser");
	// 58 bytes of domain and user fill the message; one more does not fit.
	EXPECT_TRUE(ntlm_type3(type2_message(example_challenge), std::string(29, 'u'), "p",
	    std::string(29, 'd'), &type3));
	// 29 user bytes plus 29 domain bytes make the 58 that fit; 30 plus 29 make 59, and the builder
	// returns false.
	EXPECT_FALSE(ntlm_type3(type2_message(example_challenge), std::string(30, 'u'), "p",
	    std::string(29, 'd'), &type3));
	// A challenge message too short to hold a challenge.
	std::string short_type2;
	// Only 12 bytes, fewer than the 24 at which the challenge starts, so ntlm_type3 must return
	// false.
	proto_base64("NTLMSSP\0\x02\0\0\0"s, &short_type2);
	EXPECT_FALSE(ntlm_type3(short_type2, "u", "p", "d", &type3));
	// No proto_drive run collects the lines these calls logged, so they are collected here and
	// dropped.
	log_collect();
}

TEST(protocol_ntlm, connect_exchange)
{
	proto_test_setup();
	SERVICE_OPTIONS section;
	section.timeout_busy = 20;
	with_ntlm(&section);
	section.protocol_header.texts = {"X-A: b"};
	conn_record c;
	c.opt = &section;
	std::string body(10000, 'z'); // more than one discarded piece
	// The 407 reply's body is sized by Content-Length and followed directly by the 200 reply, so
	// the step has to skip the 10000-byte body to reach the second status line.
	proto_run r = proto_drive(&c, connect_client_middle,
	    plain("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " +
	          type2_message(example_challenge) + "\r\nContent-Length: " +
	          std::to_string(body.size()) + "\r\n\r\n" + body +
	          "HTTP/1.1 200 Connection established\r\n\r\n"),
	    silent);
	// Status -1: the step returned after the 200 reply.
	EXPECT_EQ(r.status, -1) << r.log;
	std::string second = "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n"
	                     "Proxy-Authorization: NTLM ";
	// The first request must equal ntlm_request, which lacks the X-A header set above; only the
	// second request, checked below, ends with it.
	ASSERT_EQ(r.server_out.compare(0, ntlm_request.size(), ntlm_request), 0)
	    << proto_bytes(r.server_out);
	// The second request must follow the first directly, with nothing in between.
	std::string rest = r.server_out.substr(ntlm_request.size());
	ASSERT_EQ(rest.compare(0, second.size(), second), 0) << proto_bytes(rest);
	// End of the Proxy-Authorization line; everything after it must be exactly the extra header
	// and the blank line that ends the request.
	size_t end = rest.find("\r\n", second.size());
	ASSERT_NE(end, std::string::npos);
	EXPECT_EQ(rest.substr(end), "\r\nX-A: b\r\n\r\n");
	std::string type3;
	// The header value must decode before its NT response at offset 64 is compared.
	ASSERT_TRUE(proto_unbase64(rest.substr(second.size(), end - second.size()), &type3));
	// Matching the example ties the step's answer to the challenge carried in the 407 reply.
	EXPECT_EQ(hex(type3.substr(64, 24)), example_nt_response);
	EXPECT_NE(r.log.find("] CONNECT request accepted\n"), std::string::npos) << r.log;
	EXPECT_EQ(r.log.find(rest.substr(second.size(), end - second.size())), std::string::npos)
	    << r.log;
}

// SOCKS client: the destination comes from the redirected local socket.
SOCKET_ADDRESS fake_destination;
// The hook slot takes a plain function, so the destination it reports comes through the global set
// per row; the descriptor argument is ignored.
int fake_original(int, SOCKET_ADDRESS *out)
{
	*out = fake_destination;
	return 0;
}

TEST(protocol_socks_client, request_and_replies)
{
	proto_test_setup();
	// request is what the server peer must receive; reply is what it sends back over TLS.
	struct row {
		const char *family_text;
		std::string reply;
		int status;
		std::string request, log;
	} rows[] = {
	    {"192.0.2.10", "\x05\x00\x05\x00\x00\x01\0\0\0\0\0\0"s, -1,
	        "\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x0a\x00\x50"s, "SOCKS5 request succeeded"},
	    {"2001:db8::1", "\x05\x00\x05\x00\x00\x04"s + std::string(18, '\0'), -1,
	        "\x05\x01\x00\x05\x01\x00\x04\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01\x00\x50"s,
	        "Sending SOCKS5 IPv6 address"},
	    {"192.0.2.10", "\x05\x00\x05\x05\x00\x01\0\0\0\0\0\0"s, 2,
	        "\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x0a\x00\x50"s,
	        "SOCKS5 request failed: Connection refused"},
	    {"192.0.2.10", "\x05\x00\x05\x20\x00\x01\0\0\0\0\0\0"s, 2,
	        "\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x0a\x00\x50"s,
	        "SOCKS5 request failed: Unknown error 0x20"},
	    {"192.0.2.10", "\x05\x00\x04\x00\x00\x01\0\0\0\0\0\0"s, 2,
	        "\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x0a\x00\x50"s,
	        "Invalid SOCKS5 message version 0x04"},
	    {"192.0.2.10", "\x05\xff"s, 2, "\x05\x01\x00"s,
	        "No supported SOCKS5 authentication method received"},
	    {"192.0.2.10", "\x04\x00"s, 2, "\x05\x01\x00"s, "Invalid SOCKS5 message version 0x04"},
	    {"192.0.2.10", "\x05\x00\x05\x00"s, 1,
	        "\x05\x01\x00\x05\x01\x00\x01\xc0\x00\x02\x0a\x00\x50"s,
	        "s_ssl_read: Received 2 out of requested 4 byte(s)"},
	};
	// Only original_destination is replaced, and the saved table is restored after the loop; the
	// loop uses only EXPECT checks, so the restore is always reached.
	const layer_hooks saved = hooks();
	layer_hooks fake = saved;
	fake.original_destination = fake_original;
	hooks_install(fake);
	for (const row &k : rows) {
		SCOPED_TRACE(k.log);
		// Cleared per row, so no bytes of an earlier IPv6 destination stay behind an IPv4 one.
		memset(&fake_destination, 0, sizeof fake_destination);
		// A colon marks an IPv6 text; both branches use port 80.
		if (strchr(k.family_text, ':')) {
			fake_destination.in6.sin6_family = AF_INET6;
			inet_pton(AF_INET6, k.family_text, &fake_destination.in6.sin6_addr);
			fake_destination.in6.sin6_port = htons(80);
		} else {
			fake_destination.in.sin_family = AF_INET;
			inet_pton(AF_INET, k.family_text, &fake_destination.in.sin_addr);
			fake_destination.in.sin_port = htons(80);
		}
		SERVICE_OPTIONS section;
		section.timeout_busy = 20;
		conn_record c;
		c.opt = &section;
		// The TLS server peer plays the SOCKS server; the local client stays silent.
		proto_run r = proto_drive(&c, socks_client_late, tls(k.reply), silent);
		EXPECT_EQ(r.status, k.status) << r.log;
		EXPECT_EQ(proto_bytes(r.server_out), proto_bytes(k.request));
		EXPECT_NE(r.log.find("] " + k.log + "\n"), std::string::npos) << r.log;
	}
	hooks_install(saved);
	// Without a redirected destination the request is not sent.
	SERVICE_OPTIONS section;
	section.timeout_busy = 20;
	conn_record c;
	c.opt = &section;
	// With the saved hooks back, the destination lookup runs on a Unix socket pair; the step sends
	// only its method request, stops with status 2 and logs the getsockopt call.
	proto_run r = proto_drive(&c, socks_client_late, tls("\x05\x00"s), silent);
	EXPECT_EQ(r.status, 2) << r.log;
	EXPECT_EQ(proto_bytes(r.server_out), proto_bytes("\x05\x01\x00"s));
	EXPECT_NE(r.log.find("getsockopt SO_ORIGINAL_DST"), std::string::npos) << r.log;
}

TEST(protocol_proxy_header, names_the_local_connection)
{
	proto_test_setup();
	SERVICE_OPTIONS section;
	section.timeout_busy = 20;
	conn_record c;
	c.opt = &section;
	// wait_first keeps the client peer quiet, and tcp gives both ends of the local pair loopback
	// addresses that the header can name.
	peer_script tcp_client{"", true};
	tcp_client.tcp = true;
	// The step's end of the local pair is the accepted socket; its peer is
	// the client whose addresses the header names.
	static std::string expected;
	// The step is a captureless lambda so that it converts to the plain function pointer
	// proto_drive takes, which is why expected is static. It reads the addresses before awaiting
	// proxy_server_late, so the expected header is known before any byte is sent.
	proto_run r = proto_drive(
	    &c,
	    [](conn_record *cli) -> task<void> {
		    // Addresses of the step's end of the local pair: getpeername gives the client peer and
		    // getsockname the step's own side.
		    SOCKET_ADDRESS peer, local;
		    socklen_t pl = sizeof peer, ll = sizeof local;
		    getpeername(cli->local_rfd.fd, &peer.sa, &pl);
		    getsockname(cli->local_rfd.fd, &local.sa, &ll);
		    char text[128];
		    snprintf(text, sizeof text, "PROXY TCP4 127.0.0.1 127.0.0.1 %u %u\r\n",
		        ntohs(peer.in.sin_port), ntohs(local.in.sin_port));
		    expected = text;
		    co_await proxy_server_late(cli);
	    },
	    silent, tcp_client);
	EXPECT_EQ(r.status, -1) << r.log;
	EXPECT_EQ(r.server_out, expected);
	// Guards against expected staying empty. The fixed prefix is 31 characters: 6 for PROXY and a
	// space, 5 for TCP4 and a space, and 10 for each address and its space.
	EXPECT_EQ(r.server_out.compare(0, 31, "PROXY TCP4 127.0.0.1 127.0.0.1 "), 0);
	// A local socket has no addresses to tell.
	r = proto_drive(&c, proxy_server_late, silent, silent);
	EXPECT_EQ(r.status, -1) << r.log;
	EXPECT_EQ(r.server_out, "PROXY UNKNOWN\r\n");
}

// dravik: credentials stored by a control section, sent by a client
// section, checked by a server section against a fake directory.
struct dravik_test : ::testing::Test {
	// Every test in the suite shares the setup made once here.
	static void SetUpTestSuite() { proto_test_setup(); }
	// Stored credentials persist between connections, as client_sends_stored_credentials shows, so
	// clearing them here keeps the tests from seeing each other's.
	void TearDown() override { dravik_credentials_clear(); }
	// Drives the control step with the client peer sending text; the server peer stays silent.
	proto_run store(const std::string &text)
	{
		SERVICE_OPTIONS s;
		s.timeout_busy = 20;
		conn_record c;
		c.opt = &s;
		return proto_drive(&c, dravikctrl_client_early, silent, plain(text));
	}
	// The server peer sends answer at once under TLS, without waiting for the step's write.
	proto_run client(const std::string &answer)
	{
		SERVICE_OPTIONS s;
		s.timeout_busy = 20;
		conn_record c;
		c.opt = &s;
		return proto_drive(&c, dravik_client_late, tls(answer), silent);
	}
};

TEST_F(dravik_test, client_sends_stored_credentials)
{
	// The literal is split after \x1f because a following hex letter such as a would be read into
	// the escape.
	proto_run r = store("AUTH\x1f" "alice\x1fs3cret\x1fx\x1c");
	// Status 2 even though the credentials were stored, as the log line shows.
	EXPECT_EQ(r.status, 2) << r.log;
	EXPECT_NE(r.log.find("] Dravik: Credentials set\n"), std::string::npos) << r.log;
	// The stored credentials go to the TLS server peer, which answers DHVWV, and the step logs
	// success on it.
	r = client("DHVWV");
	EXPECT_EQ(r.status, -1) << r.log;
	// The step sends the stored text without its leading AUTH and without the x before the last
	// \x1f.
	EXPECT_EQ(proto_bytes(r.server_out), proto_bytes("\x1f" "alice\x1fs3cret\x1f\x1c"));
	EXPECT_NE(r.log.find("] Dravik: Authentication succeeded\n"), std::string::npos) << r.log;
	EXPECT_EQ(r.log.find("s3cret"), std::string::npos) << r.log;
	// The same stored credentials are used again; only the server's answer differs.
	r = client("FAILED");
	EXPECT_EQ(r.status, 1) << r.log;
	EXPECT_NE(r.log.find("] Dravik: Authentication failed\n"), std::string::npos) << r.log;
}

TEST_F(dravik_test, client_refuses_bad_credentials)
{
	struct {
		// stored is the control text, or empty for none; log is the whole message the client step
		// must log while sending nothing.
		std::string stored, log;
	} rows[] = {
	    {"", "Dravik: No credentials set"},
	    {"AUTH", "Dravik: Malformed credentials (1)"},
	    {"AUTH\x1f" "alice", "Dravik: Malformed credentials (2)"},
	    {"AUTH\x1f" "alice\x1fpw", "Dravik: Malformed credentials (3)"},
	    {"AUTH\x1f" "alice\x1fpw\x1fx", "Dravik: Malformed credentials (4)"},
	    {"BIND\x1f" "alice\x1fpw\x1fx\x1c", "Dravik: Invalid authentication request"},
	};
	for (const auto &k : rows) {
		// Cleared per row, so an empty stored text really means nothing is stored.
		dravik_credentials_clear();
		if (!k.stored.empty())
			store(k.stored);
		proto_run r = client("DHVWV");
		EXPECT_EQ(r.status, 1) << r.log;
		// Each row must fail before any byte reaches the server peer.
		EXPECT_EQ(r.server_out, "");
		EXPECT_NE(r.log.find("] " + k.log + "\n"), std::string::npos) << r.log;
	}
	// At most 99 bytes are kept.
	proto_run r = store(std::string(150, 'a'));
	EXPECT_EQ(r.status, 2);
	r = client("DHVWV");
	EXPECT_NE(r.log.find("Dravik: Malformed credentials (1)"), std::string::npos) << r.log;
}

// A fake directory on a loopback port: reads one request and answers it.
struct fake_directory {
	int listener = -1;
	unsigned port = 0;
	std::string request, answer;
	std::thread thread;
	// Binds to port 0 on loopback so the kernel picks a free port, which getsockname reads back.
	// The thread accepts one connection, keeps at most 512 bytes from one read as request, writes
	// answer and closes.
	explicit fake_directory(std::string reply) : answer(std::move(reply))
	{
		// SOCK_CLOEXEC keeps the listener from leaking into child processes.
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(listener, (sockaddr *)&a, sizeof a);
		listen(listener, 1);
		socklen_t len = sizeof a;
		getsockname(listener, (sockaddr *)&a, &len);
		port = ntohs(a.sin_port);
		thread = std::thread([this] {
			// accept fails once the destructor has shut the listener down, and the thread then
			// exits without touching request.
			int fd = accept(listener, nullptr, nullptr);
			if (fd < 0)
				return;
			char buf[512];
			ssize_t n = read(fd, buf, sizeof buf);
			if (n > 0)
				request.assign(buf, (size_t)n);
			(void)!write(fd, answer.data(), answer.size());
			close(fd);
		});
	}
	~fake_directory()
	{
		// On Linux, shutdown on a listening socket wakes an accept still blocked when no client
		// came, as in cases that never ask the directory, so the join returns.
		shutdown(listener, SHUT_RDWR);
		// Joining before closing keeps the listener descriptor valid while the thread may still be
		// in accept.
		thread.join();
		close(listener);
	}
};

// bind_ok and bind_ok_short must both be accepted, and bind_invalid refused.
const std::string bind_ok =
    "\x30\x84\0\0\0\x10\x02\x01\x01\x61\x84\0\0\0\x07\x0a\x01\x00\x04\x00\x04\x00"s;
const std::string bind_ok_short = "\x30\x0c\x02\x01\x01\x61\x07\x0a\x01\x00\x04\x00\x04\x00"s;
const std::string bind_invalid =
    "\x30\x84\0\0\0\x10\x02\x01\x01\x61\x84\0\0\0\x07\x0a\x01\x31\x04\x00\x04\x00"s;

proto_run dravik_server(const std::string &credentials, unsigned port)
{
	SERVICE_OPTIONS s;
	s.timeout_busy = 20;
	// Points the server step at the fake directory's port; cases that expect no directory contact
	// pass port 1.
	s.protocol_host = "127.0.0.1:" + std::to_string(port);
	conn_record c;
	c.opt = &s;
	// The local client peer sends the credentials under TLS at once; the server peer stays silent.
	return proto_drive(&c, dravik_server_middle, silent, tls(credentials));
}

TEST_F(dravik_test, server_binds_to_the_directory)
{
	// The directory answers bind_ok to whatever it reads; the request itself is checked below.
	fake_directory dir(bind_ok);
	proto_run r = dravik_server("\x1f" "a+b\x1fpw\x1f\x1c", dir.port);
	EXPECT_EQ(r.status, -1) << r.log;
	// The client gets nothing back on success.
	EXPECT_EQ(r.client_out, "");
	// dravik_escape turns a+b into a\+b inside the name.
	std::string name = "uid=a\\+b,ou=people,O=DRAVIK,C=US";
	// With the 32-byte name and the 2-byte password pw, the two computed length bytes are 12 + 32
	// + 2 = 46 and 7 + 32 + 2 = 41.
	std::string want = "\x30"s + (char)(12 + name.size() + 2) + "\x02\x01\x01\x60"s +
	                   (char)(7 + name.size() + 2) + "\x02\x01\x03\x04"s + (char)name.size() +
	                   name + "\x80\x02pw"s;
	EXPECT_EQ(proto_bytes(dir.request), proto_bytes(want));
	EXPECT_NE(r.log.find("] Dravik: Authentication succeeded\n"), std::string::npos) << r.log;
	// Short-form lengths, as OpenLDAP answers.
	fake_directory short_dir(bind_ok_short);
	r = dravik_server("\x1f" "alice\x1fpw\x1f\x1c", short_dir.port);
	// A second directory on its own port; only the status is checked.
	EXPECT_EQ(r.status, -1) << r.log;
}

TEST_F(dravik_test, server_refuses)
{
	{
		// Scoped so this directory's destructor joins its thread before the loop's directories
		// start.
		fake_directory dir(bind_invalid);
		proto_run r = dravik_server("\x1f" "alice\x1fwrong\x1f\x1c", dir.port);
		EXPECT_EQ(r.status, 2) << r.log;
		EXPECT_EQ(r.client_out, "FAILED");
		EXPECT_NE(r.log.find("] Dravik: Authentication failed\n"), std::string::npos) << r.log;
	}
	// Each answer must make the step send FAILED to the client with status 2.
	for (const std::string &answer : {"\x30\x03\x02\x01\x02"s, "\x30\x85\0\0\0\0\x01"s,
	         "\x31\x0c\x02\x01\x01\x61\x07\x0a\x01\x00\x04\x00\x04\x00"s,
	         "\x30\x0c\x02\x01\x01\x61\x07\x0a\x01"s}) {
		// Another message id, a bad length, not a sequence, cut short.
		fake_directory dir(answer);
		proto_run r = dravik_server("\x1f" "alice\x1fpw\x1f\x1c", dir.port);
		EXPECT_EQ(r.status, 2) << r.log;
		EXPECT_EQ(r.client_out, "FAILED");
	}
	{
		// An empty password would be an anonymous bind: never asked.
		fake_directory dir(bind_ok);
		// The directory must read no request at all, so the refusal happens before any bind
		// request is written.
		proto_run r = dravik_server("\x1f" "alice\x1f\x1f\x1c", dir.port);
		EXPECT_EQ(r.status, 2) << r.log;
		EXPECT_EQ(r.client_out, "FAILED");
		EXPECT_EQ(dir.request, "");
	}
	// 40 + 40 bytes of name and password give the request-too-long failure in the log.
	proto_run r = dravik_server("\x1f" + std::string(40, 'u') + "\x1f" + std::string(40, 'p') +
	                                "\x1f\x1c",
	    1);
	// Status 1, unlike the directory refusals above, which end with status 2.
	EXPECT_EQ(r.status, 1) << r.log;
	EXPECT_NE(r.log.find("] LDAP: Request too long\n"), std::string::npos) << r.log;
	// Text ending in \x1c after only the name gives malformed case 2, the same message as for the
	// client step.
	r = dravik_server("\x1f" "alice\x1c", 1);
	EXPECT_EQ(r.status, 1) << r.log;
	EXPECT_NE(r.log.find("] Dravik: Malformed credentials (2)\n"), std::string::npos) << r.log;
	r = dravik_server("\x1f" "alice", 1); // cut short
	EXPECT_EQ(r.status, 1) << r.log;
	r = dravik_server("\x1f" "a\x1fpw\x1f\x1c", 1); // nothing listens on port 1
	EXPECT_EQ(r.status, 1) << r.log;
}

TEST(protocol_dravik, escapes_and_answers)
{
	// Shows which characters get a backslash: plus, semicolon, comma, backslash, double quote,
	// less-than, greater-than and hash, while = is left alone. It needs no harness, so it runs
	// before proto_test_setup.
	EXPECT_EQ(dravik_escape("a+b;c,d\\e\"f<g>h#i=j"), "a\\+b\\;c\\,d\\\\e\\\"f\\<g\\>h\\#i=j");
	proto_test_setup();
	SERVICE_OPTIONS s;
	s.timeout_busy = 20;
	conn_record c;
	c.opt = &s;
	// client_sends_stored_credentials feeds this same answer to the client step, which logs
	// success on it.
	proto_run r = proto_drive(&c, dravik_server_late, silent, tls(""));
	EXPECT_EQ(r.status, -1);
	EXPECT_EQ(r.client_out, "DHVWV");
}

} // namespace
