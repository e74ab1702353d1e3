// STARTTLS dialogues of the mail and news protocols: SMTP (with optional
// authentication after TLS), POP3, IMAP and NNTP.
#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/protocol_steps.h"
#include "core/conf.h"
#include "core/log.h"

#include <string>

// SMTP

task<void> smtp_client_middle(conn_record *c)
{
	// Relays the server's greeting to the local client line by line until a line without the
	// "220-" continuation mark.
	int server = proto_server_fd(c), client = proto_client_wfd(c);
	std::string line;
	do {
		line = co_await fd_getline(c, server);
		co_await fd_writeline(c, client, line.c_str());
	} while (proto_prefix(line, "220-"));
	const std::string &host = c->opt->protocol_host;
	// Uses protocolHost as the EHLO name, or "localhost" when it is empty.
	co_await fd_printf(c, server, "EHLO %s", host.empty() ? "localhost" : host.c_str());
	// Skips "250-" continuation lines. The last line must start "250 ".
	do
		line = co_await fd_getline(c, server);
	while (proto_prefix(line, "250-"));
	if (!proto_prefix(line, "250 "))
		proto_fail(c, 1, "Remote server is not RFC 1425 compliant");
	// STARTTLS is sent whether or not the EHLO reply listed it. Only the "220 " answer decides.
	co_await fd_writeline(c, server, "STARTTLS");
	do
		line = co_await fd_getline(c, server);
	while (proto_prefix(line, "220-"));
	if (!proto_prefix(line, "220 "))
		proto_fail(c, 1, "Remote server is not RFC 2487 compliant");
}

task<void> smtp_client_late(conn_record *c)
{
	const SERVICE_OPTIONS *s = c->opt;
	// Authentication runs only when both a username and a password are configured.
	if (s->protocol_username.empty() || s->protocol_password.empty())
		co_return;
	// The HELO reply is read and discarded.
	co_await ssl_printf(c, "HELO %s", s->protocol_host.empty() ? "localhost" : s->protocol_host.c_str());
	co_await ssl_getline(c);
	std::string encoded;
	// Exactly "LOGIN" in any case selects LOGIN, so "login" does and "LOGINX" does not. Any other
	// value uses PLAIN.
	if (proto_prefix(s->protocol_authentication, "LOGIN") &&
	    s->protocol_authentication.size() == 5) {
		co_await ssl_putline(c, "AUTH LOGIN");
		if (!proto_prefix(co_await ssl_getline(c), "334 "))
			proto_fail(c, 1, "Remote server does not support LOGIN authentication");
		if (!proto_base64(s->protocol_username, &encoded))
			proto_fail(c, 1, "Base64 encoder failed");
		// The username goes through ssl_putline, while the password below goes through
		// proto_ssl_secret, so only the password is kept out of the log and wiped.
		co_await ssl_putline(c, encoded.c_str());
		if (!proto_prefix(co_await ssl_getline(c), "334 "))
			proto_fail(c, 1, "LOGIN authentication failed");
		if (!proto_base64(s->protocol_password, &encoded))
			proto_fail(c, 1, "Base64 encoder failed");
		co_await proto_ssl_secret(c, "", encoded);
		proto_wipe(&encoded);
		if (!proto_prefix(co_await ssl_getline(c), "235 "))
			proto_fail(c, 1, "LOGIN authentication failed");
		co_return;
	}
	std::string plain;
	// The PLAIN message is NUL, user, NUL, password. User "u" with password "p" is 4 bytes, which
	// encode to 8 characters.
	plain += '\0';
	plain += s->protocol_username;
	plain += '\0';
	plain += s->protocol_password;
	bool ok = proto_base64(plain, &encoded);
	proto_wipe(&plain);
	if (!ok)
		proto_fail(c, 1, "Base64 encoder failed");
	co_await proto_ssl_secret(c, "AUTH PLAIN ", encoded);
	proto_wipe(&encoded);
	if (!proto_prefix(co_await ssl_getline(c), "235 "))
		proto_fail(c, 1, "PLAIN Authentication Failed");
}

task<void> smtp_server_middle(conn_record *c)
{
	// A client that sends before the server greets is not doing STARTTLS, so the step leaves its
	// data untouched.
	if (co_await proto_client_speaks_first(c, "RFC2487 (s_poll_wait)")) {
		log_message(LOG_DEBUG, "RFC 2487 not detected");
		co_return;
	}
	log_message(LOG_DEBUG, "RFC 2487 detected");
	int server = proto_server_fd(c), crd = proto_client_rfd(c), cwr = proto_client_wfd(c);
	std::string line = co_await fd_getline(c, server);
	if (!proto_prefix(line, "220 ") && !proto_prefix(line, "220-"))
		proto_fail(c, 1, "Unknown server welcome");
	// For example, "220 mx ESMTP ready" gives code "220 ", domain "mx", and the client sees "220
	// mx quarvel for ESMTP ready".
	std::string code = line.substr(0, 4), text = line.substr(4);
	size_t space = text.find(' ');
	std::string domain = text.substr(0, space);
	if (space != std::string::npos)
		co_await fd_printf(c, cwr, "%s%s quarvel for %s", code.c_str(), domain.c_str(),
		    text.substr(space + 1).c_str());
	else
		co_await fd_printf(c, cwr, "%s%s quarvel", code.c_str(), domain.c_str());
	// The remaining continuation lines are forwarded unchanged.
	while (proto_prefix(line, "220-")) {
		line = co_await fd_getline(c, server);
		co_await fd_writeline(c, cwr, line.c_str());
	}
	// The client's EHLO is answered here with STARTTLS as the only extension. The server never
	// sees that EHLO.
	line = co_await fd_getline(c, crd);
	if (!proto_prefix(line, "EHLO "))
		proto_fail(c, 1, "Unknown client EHLO");
	co_await fd_printf(c, cwr, "250-%s", domain.c_str());
	co_await fd_writeline(c, cwr, "250 STARTTLS");
	line = co_await fd_getline(c, crd);
	// A prefix match, so any line starting with "STARTTLS" in any case is accepted.
	if (!proto_prefix(line, "STARTTLS"))
		proto_fail(c, 1, "STARTTLS expected");
	co_await fd_writeline(c, cwr, "220 Go ahead");
}

// POP3

task<void> pop3_client_middle(conn_record *c)
{
	int server = proto_server_fd(c);
	std::string line = co_await fd_getline(c, server);
	if (!proto_prefix(line, "+OK "))
		proto_fail(c, 1, "Unknown server welcome");
	co_await fd_writeline(c, proto_client_wfd(c), line.c_str());
	co_await fd_writeline(c, server, "STLS");
	if (!proto_prefix(co_await fd_getline(c, server), "+OK "))
		proto_fail(c, 1, "Server does not support TLS");
}

task<void> pop3_server_middle(conn_record *c)
{
	int crd = proto_client_rfd(c), cwr = proto_client_wfd(c);
	// The server greeting is not checked, only extended with a suffix.
	std::string line = co_await fd_getline(c, proto_server_fd(c));
	co_await fd_printf(c, cwr, "%s + quarvel", line.c_str());
	line = co_await fd_getline(c, crd);
	// Only a bare "CAPA" is answered locally, with a list holding just STLS, and then the next
	// client line is read.
	if (proto_prefix(line, "CAPA") && line.size() == 4) {
		co_await fd_writeline(c, cwr, "+OK Quarvel capability list follows");
		co_await fd_writeline(c, cwr, "STLS");
		co_await fd_writeline(c, cwr, ".");
		line = co_await fd_getline(c, crd);
	}
	if (!proto_prefix(line, "STLS"))
		proto_fail(c, 1, "Client does not want TLS");
	co_await fd_writeline(c, cwr, "+OK Quarvel starts TLS negotiation");
}

// IMAP

task<void> imap_client_middle(conn_record *c)
{
	int server = proto_server_fd(c), cwr = proto_client_wfd(c);
	if (!proto_prefix(co_await fd_getline(c, server), "* OK"))
		proto_fail(c, 1, "Unknown server welcome");
	co_await fd_writeline(c, cwr, "* OK Connected.");
	// "quarvel" is the command tag, so the tagged reply must start "quarvel OK".
	co_await fd_writeline(c, server, "quarvel STARTTLS");
	if (!proto_prefix(co_await fd_getline(c, server), "quarvel OK")) {
		co_await fd_writeline(c, cwr, "* BYE quarvel: Server does not support TLS");
		// Status 2 is used after the client has been sent a BYE.
		proto_fail(c, 2, "Server does not support TLS");
	}
}

task<void> imap_server_middle(conn_record *c)
{
	if (co_await proto_client_speaks_first(c, "RFC2595 (s_poll_wait)")) {
		log_message(LOG_DEBUG, "RFC 2595 not detected");
		co_return;
	}
	log_message(LOG_DEBUG, "RFC 2595 detected");
	int server = proto_server_fd(c), crd = proto_client_rfd(c), cwr = proto_client_wfd(c);
	std::string line = co_await fd_getline(c, server);
	if (!proto_prefix(line, "* OK"))
		proto_fail(c, 1, "Unknown server welcome");
	// Hide the server's capability list: it lacks STARTTLS.
	size_t cap = line.find("CAPABILITY");
	// Only the first match is changed, searched in upper case and then in lower case, so
	// "[CAPABILITY IMAP4rev1]" becomes "[KAPABILITY IMAP4rev1]". Mixed case is left as it is.
	if (cap == std::string::npos)
		cap = line.find("capability");
	if (cap != std::string::npos)
		line[cap] = 'K';
	co_await fd_printf(c, cwr, "%s (quarvel)", line.c_str());
	for (;;) {
		line = co_await fd_getline(c, crd);
		size_t space = line.find(' ');
		// Each line is split at its first space into tag and command. A line without a space ends
		// the dialogue.
		if (space == std::string::npos)
			break;
		std::string tag = line.substr(0, space), command = line.substr(space + 1);
		if (proto_prefix(command, "STARTTLS")) {
			co_await fd_printf(c, cwr, "%s OK Begin TLS negotiation now", tag.c_str());
			co_return;
		}
		if (proto_prefix(command, "CAPABILITY")) {
			co_await fd_writeline(c, server, line.c_str());
			std::string reply = co_await fd_getline(c, server);
			// The server's untagged reply gets " STARTTLS" appended. Only one untagged line is
			// read before the tagged one.
			if (proto_prefix(reply, "*")) {
				co_await fd_printf(c, cwr, "%s STARTTLS", reply.c_str());
				reply = co_await fd_getline(c, server);
			}
			co_await fd_writeline(c, cwr, reply.c_str());
			size_t sp = reply.find(' ');
			// The tagged reply must have "OK" after its tag. Otherwise the client gets a BYE and
			// the dialogue ends.
			if (sp == std::string::npos || !proto_prefix(reply.substr(sp + 1), "OK")) {
				co_await fd_writeline(c, cwr, "* BYE unexpected server response");
				log_message(LOG_ERR, "Unexpected server response: %s", reply.c_str());
				break;
			}
			continue;
		}
		if (proto_prefix(command, "LOGOUT")) {
			co_await fd_writeline(c, cwr, "* BYE server terminating");
			co_await fd_printf(c, cwr, "%s OK LOGOUT completed", tag.c_str());
			break;
		}
		co_await fd_writeline(c, cwr, "* BYE quarvel: unexpected command");
		co_await fd_printf(c, cwr, "%s BAD %s unexpected", tag.c_str(), command.c_str());
		// Only the command's name: its arguments may be credentials
		// (LOGIN before STARTTLS).
		std::string name = command.substr(0, command.find(' '));
		log_message(LOG_ERR, "Unexpected client command %s", name.c_str());
		break;
	}
	// Every break leads here: the server session is logged out, and an untagged reply such as "*
	// BYE" is followed by reading the tagged one before the connection ends with status 2.
	co_await fd_writeline(c, server, "quarvel LOGOUT");
	if (proto_prefix(co_await fd_getline(c, server), "*"))
		co_await fd_getline(c, server);
	conn_abort(c, 2);
}

// NNTP

task<void> nntp_client_middle(conn_record *c)
{
	int server = proto_server_fd(c);
	std::string line = co_await fd_getline(c, server);
	// Both the 200 and the 201 welcome are accepted and forwarded to the client.
	if (!proto_prefix(line, "200 ") && !proto_prefix(line, "201 "))
		proto_fail(c, 1, "Unknown server welcome");
	co_await fd_writeline(c, proto_client_wfd(c), line.c_str());
	co_await fd_writeline(c, server, "STARTTLS");
	// Only a "382 " reply counts as the server agreeing to start TLS.
	if (!proto_prefix(co_await fd_getline(c, server), "382 "))
		proto_fail(c, 1, "Server does not support TLS");
}
