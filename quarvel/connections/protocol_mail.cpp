// STARTTLS dialogues of the mail and news protocols: SMTP (with optional
// authentication after TLS), POP3, IMAP and NNTP.
#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/protocol_steps.h"
#include "core/conf.h"
#include "core/log.h"

#include <string>

// SMTP

void smtp_client_middle(conn_record *c)
{
	int server = proto_server_fd(c), client = proto_client_wfd(c);
	std::string line;
	do {
		line = fd_getline(c, server);
		fd_writeline(c, client, line.c_str());
	} while (proto_prefix(line, "220-"));
	const std::string &host = c->opt->protocol_host;
	fd_printf(c, server, "EHLO %s", host.empty() ? "localhost" : host.c_str());
	do
		line = fd_getline(c, server);
	while (proto_prefix(line, "250-"));
	if (!proto_prefix(line, "250 "))
		proto_fail(c, 1, "Remote server is not RFC 1425 compliant");
	fd_writeline(c, server, "STARTTLS");
	do
		line = fd_getline(c, server);
	while (proto_prefix(line, "220-"));
	if (!proto_prefix(line, "220 "))
		proto_fail(c, 1, "Remote server is not RFC 2487 compliant");
}

void smtp_client_late(conn_record *c)
{
	const SERVICE_OPTIONS *s = c->opt;
	if (s->protocol_username.empty() || s->protocol_password.empty())
		return;
	ssl_printf(c, "HELO %s", s->protocol_host.empty() ? "localhost" : s->protocol_host.c_str());
	ssl_getline(c);
	std::string encoded;
	if (proto_prefix(s->protocol_authentication, "LOGIN") &&
	    s->protocol_authentication.size() == 5) {
		ssl_putline(c, "AUTH LOGIN");
		if (!proto_prefix(ssl_getline(c), "334 "))
			proto_fail(c, 1, "Remote server does not support LOGIN authentication");
		if (!proto_base64(s->protocol_username, &encoded))
			proto_fail(c, 1, "Base64 encoder failed");
		ssl_putline(c, encoded.c_str());
		if (!proto_prefix(ssl_getline(c), "334 "))
			proto_fail(c, 1, "LOGIN authentication failed");
		if (!proto_base64(s->protocol_password, &encoded))
			proto_fail(c, 1, "Base64 encoder failed");
		proto_ssl_secret(c, "", encoded);
		proto_wipe(&encoded);
		if (!proto_prefix(ssl_getline(c), "235 "))
			proto_fail(c, 1, "LOGIN authentication failed");
		return;
	}
	std::string plain;
	plain += '\0';
	plain += s->protocol_username;
	plain += '\0';
	plain += s->protocol_password;
	bool ok = proto_base64(plain, &encoded);
	proto_wipe(&plain);
	if (!ok)
		proto_fail(c, 1, "Base64 encoder failed");
	proto_ssl_secret(c, "AUTH PLAIN ", encoded);
	proto_wipe(&encoded);
	if (!proto_prefix(ssl_getline(c), "235 "))
		proto_fail(c, 1, "PLAIN Authentication Failed");
}

void smtp_server_middle(conn_record *c)
{
	if (proto_client_speaks_first(c, "RFC2487 (s_poll_wait)")) {
		log_message(LOG_DEBUG, "RFC 2487 not detected");
		return;
	}
	log_message(LOG_DEBUG, "RFC 2487 detected");
	int server = proto_server_fd(c), crd = proto_client_rfd(c), cwr = proto_client_wfd(c);
	std::string line = fd_getline(c, server);
	if (!proto_prefix(line, "220 ") && !proto_prefix(line, "220-"))
		proto_fail(c, 1, "Unknown server welcome");
	std::string code = line.substr(0, 4), text = line.substr(4);
	size_t space = text.find(' ');
	std::string domain = text.substr(0, space);
	if (space != std::string::npos)
		fd_printf(c, cwr, "%s%s quarvel for %s", code.c_str(), domain.c_str(),
		    text.substr(space + 1).c_str());
	else
		fd_printf(c, cwr, "%s%s quarvel", code.c_str(), domain.c_str());
	while (proto_prefix(line, "220-")) {
		line = fd_getline(c, server);
		fd_writeline(c, cwr, line.c_str());
	}
	line = fd_getline(c, crd);
	if (!proto_prefix(line, "EHLO "))
		proto_fail(c, 1, "Unknown client EHLO");
	fd_printf(c, cwr, "250-%s", domain.c_str());
	fd_writeline(c, cwr, "250 STARTTLS");
	line = fd_getline(c, crd);
	if (!proto_prefix(line, "STARTTLS"))
		proto_fail(c, 1, "STARTTLS expected");
	fd_writeline(c, cwr, "220 Go ahead");
}

// POP3

void pop3_client_middle(conn_record *c)
{
	int server = proto_server_fd(c);
	std::string line = fd_getline(c, server);
	if (!proto_prefix(line, "+OK "))
		proto_fail(c, 1, "Unknown server welcome");
	fd_writeline(c, proto_client_wfd(c), line.c_str());
	fd_writeline(c, server, "STLS");
	if (!proto_prefix(fd_getline(c, server), "+OK "))
		proto_fail(c, 1, "Server does not support TLS");
}

void pop3_server_middle(conn_record *c)
{
	int crd = proto_client_rfd(c), cwr = proto_client_wfd(c);
	std::string line = fd_getline(c, proto_server_fd(c));
	fd_printf(c, cwr, "%s + quarvel", line.c_str());
	line = fd_getline(c, crd);
	if (proto_prefix(line, "CAPA") && line.size() == 4) {
		fd_writeline(c, cwr, "+OK Quarvel capability list follows");
		fd_writeline(c, cwr, "STLS");
		fd_writeline(c, cwr, ".");
		line = fd_getline(c, crd);
	}
	if (!proto_prefix(line, "STLS"))
		proto_fail(c, 1, "Client does not want TLS");
	fd_writeline(c, cwr, "+OK Quarvel starts TLS negotiation");
}

// IMAP

void imap_client_middle(conn_record *c)
{
	int server = proto_server_fd(c), cwr = proto_client_wfd(c);
	if (!proto_prefix(fd_getline(c, server), "* OK"))
		proto_fail(c, 1, "Unknown server welcome");
	fd_writeline(c, cwr, "* OK Connected.");
	fd_writeline(c, server, "quarvel STARTTLS");
	if (!proto_prefix(fd_getline(c, server), "quarvel OK")) {
		fd_writeline(c, cwr, "* BYE quarvel: Server does not support TLS");
		proto_fail(c, 2, "Server does not support TLS");
	}
}

void imap_server_middle(conn_record *c)
{
	if (proto_client_speaks_first(c, "RFC2595 (s_poll_wait)")) {
		log_message(LOG_DEBUG, "RFC 2595 not detected");
		return;
	}
	log_message(LOG_DEBUG, "RFC 2595 detected");
	int server = proto_server_fd(c), crd = proto_client_rfd(c), cwr = proto_client_wfd(c);
	std::string line = fd_getline(c, server);
	if (!proto_prefix(line, "* OK"))
		proto_fail(c, 1, "Unknown server welcome");
	// Hide the server's capability list: it lacks STARTTLS.
	size_t cap = line.find("CAPABILITY");
	if (cap == std::string::npos)
		cap = line.find("capability");
	if (cap != std::string::npos)
		line[cap] = 'K';
	fd_printf(c, cwr, "%s (quarvel)", line.c_str());
	for (;;) {
		line = fd_getline(c, crd);
		size_t space = line.find(' ');
		if (space == std::string::npos)
			break;
		std::string tag = line.substr(0, space), command = line.substr(space + 1);
		if (proto_prefix(command, "STARTTLS")) {
			fd_printf(c, cwr, "%s OK Begin TLS negotiation now", tag.c_str());
			return;
		}
		if (proto_prefix(command, "CAPABILITY")) {
			fd_writeline(c, server, line.c_str());
			std::string reply = fd_getline(c, server);
			if (proto_prefix(reply, "*")) {
				fd_printf(c, cwr, "%s STARTTLS", reply.c_str());
				reply = fd_getline(c, server);
			}
			fd_writeline(c, cwr, reply.c_str());
			size_t sp = reply.find(' ');
			if (sp == std::string::npos || !proto_prefix(reply.substr(sp + 1), "OK")) {
				fd_writeline(c, cwr, "* BYE unexpected server response");
				log_message(LOG_ERR, "Unexpected server response: %s", reply.c_str());
				break;
			}
			continue;
		}
		if (proto_prefix(command, "LOGOUT")) {
			fd_writeline(c, cwr, "* BYE server terminating");
			fd_printf(c, cwr, "%s OK LOGOUT completed", tag.c_str());
			break;
		}
		fd_writeline(c, cwr, "* BYE quarvel: unexpected command");
		fd_printf(c, cwr, "%s BAD %s unexpected", tag.c_str(), command.c_str());
		// Only the command's name: its arguments may be credentials
		// (LOGIN before STARTTLS).
		std::string name = command.substr(0, command.find(' '));
		log_message(LOG_ERR, "Unexpected client command %s", name.c_str());
		break;
	}
	fd_writeline(c, server, "quarvel LOGOUT");
	if (proto_prefix(fd_getline(c, server), "*"))
		fd_getline(c, server);
	conn_abort(c, 2);
}

// NNTP

void nntp_client_middle(conn_record *c)
{
	int server = proto_server_fd(c);
	std::string line = fd_getline(c, server);
	if (!proto_prefix(line, "200 ") && !proto_prefix(line, "201 "))
		proto_fail(c, 1, "Unknown server welcome");
	fd_writeline(c, proto_client_wfd(c), line.c_str());
	fd_writeline(c, server, "STARTTLS");
	if (!proto_prefix(fd_getline(c, server), "382 "))
		proto_fail(c, 1, "Server does not support TLS");
}
