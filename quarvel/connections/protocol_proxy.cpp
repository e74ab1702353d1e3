// Proxy dialogues: HTTP CONNECT as client (basic or NTLM authentication) and
// as server, SOCKS 4, 4a and 5 as server, a SOCKS 5 request after TLS as
// client, and the PROXY header in front of a server section's remote side.
#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/net_socket.h"
#include "connections/protocol_steps.h"
#include "connections/proxy_header.h"
#include "core/conf.h"
#include "core/dest_pattern.h"
#include "core/hooks.h"
#include "core/log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <cstring>

// Destinations a proxy server section lets its clients ask for

// Whether the connect target TARGET ("[host:]port", the host defaulting to
// this machine) names HOST and PORT as the client wrote them.
static bool target_names(const std::string &target, std::string_view host, unsigned port)
{
	// A target without a colon is a bare port, so "8080" becomes "localhost:8080". A target that
	// contains '*' never counts, even when its pattern matches.
	size_t colon = target.rfind(':');
	std::string pattern = colon == std::string::npos ? "localhost:" + target : target;
	return dest_pattern_match(pattern, host, port) &&
	       pattern.find('*') == std::string::npos;
}

// Whether the numeric address HOST with PORT is one the section's connect
// targets resolved to.
static bool target_address(const SERVICE_OPTIONS *s, const std::string &host, unsigned port)
{
	// Only numeric hosts can match. A host name returns false here, because nothing is resolved
	// before this check.
	SOCKET_ADDRESS a;
	memset(&a, 0, sizeof a);
	if (inet_pton(AF_INET, host.c_str(), &a.in.sin_addr) == 1) {
		a.in.sin_family = AF_INET;
		a.in.sin_port = htons((uint16_t)port);
	} else if (inet_pton(AF_INET6, host.c_str(), &a.in6.sin6_addr) == 1) {
		a.in6.sin6_family = AF_INET6;
		a.in6.sin6_port = htons((uint16_t)port);
	} else {
		return false;
	}
	// Family, port and address are compared in network byte order against each resolved connect
	// target.
	for (const SOCKET_ADDRESS &t : s->connect_addr.addr) {
		if (t.sa.sa_family != a.sa.sa_family)
			continue;
		if (a.sa.sa_family == AF_INET && t.in.sin_port == a.in.sin_port &&
		    t.in.sin_addr.s_addr == a.in.sin_addr.s_addr)
			return true;
		if (a.sa.sa_family == AF_INET6 && t.in6.sin6_port == a.in6.sin6_port &&
		    !memcmp(&t.in6.sin6_addr, &a.in6.sin6_addr, 16))
			return true;
	}
	return false;
}

// Whether a client of a CONNECT or SOCKS server section may ask for HOST
// and PORT, checked before anything is resolved: with protocolAllow, one
// of its patterns must admit it; without, it must be one of the section's
// own connect targets. A refusal is logged under LABEL.
static bool destination_allowed(conn_record *c, const char *label, const std::string &host,
    unsigned port)
{
	const SERVICE_OPTIONS *s = c->opt;
	bool allowed = false;
	// A non-empty protocolAllow list replaces the section's own targets as the test, and one
	// matching pattern is enough.
	if (!s->protocol_allow.texts.empty()) {
		for (const std::string &pattern : s->protocol_allow.texts)
			allowed = allowed || dest_pattern_match(pattern, host, port);
	} else {
		for (const std::string &target : s->connect_addr.names.texts)
			allowed = allowed || target_names(target, host, port);
		allowed = allowed || target_address(s, host, port);
	}
	if (!allowed) {
		// A host containing a colon is IPv6 and is bracketed in the log, as in [::1]:443.
		bool v6 = host.find(':') != std::string::npos;
		log_message(LOG_WARNING, "%s destination %s%s%s:%u not allowed", label, v6 ? "[" : "",
		    host.c_str(), v6 ? "]" : "", port);
	}
	return allowed;
}

// The text of a binary address (IPv4 or IPv6) for destination checks.
static std::string address_text(const SOCKET_ADDRESS &a)
{
	// Any other address family gives an empty text.
	char text[INET6_ADDRSTRLEN] = "";
	if (a.sa.sa_family == AF_INET)
		inet_ntop(AF_INET, &a.in.sin_addr, text, sizeof text);
	else if (a.sa.sa_family == AF_INET6)
		inet_ntop(AF_INET6, &a.in6.sin6_addr, text, sizeof text);
	return text;
}

// HTTP CONNECT


task<void> connect_client_middle(conn_record *c)
{
	const SERVICE_OPTIONS *s = c->opt;
	// Without protocolHost there is no target for the CONNECT line.
	if (s->protocol_host.empty())
		proto_fail(c, 1, "protocolHost not specified");
	int server = proto_server_fd(c);
	co_await fd_printf(c, server, "CONNECT %s HTTP/1.1", s->protocol_host.c_str());
	co_await fd_printf(c, server, "Host: %s", s->protocol_host.c_str());
	// Authentication is sent only when both username and password are set. A
	// protocolAuthentication of "ntlm", in any letter case, selects NTLM; any other value selects
	// basic.
	if (!s->protocol_username.empty() && !s->protocol_password.empty()) {
		if (!strcasecmp(s->protocol_authentication.c_str(), "ntlm")) {
			// ntlm_exchange completes one request and starts a second CONNECT, which the header
			// lines and blank line below finish.
			co_await ntlm_exchange(c);
		} else {
			// The user:password pair is built in a secret_text and written through
			// proto_fd_secret, and the encoded copy is wiped afterwards.
			secret_text pair(s->protocol_username);
			pair.append(":");
			pair.append(s->protocol_password);
			std::string encoded;
			bool ok = proto_base64(pair, &encoded);
			if (!ok)
				proto_fail(c, 1, "Base64 encoder failed");
			co_await proto_fd_secret(c, server, "Proxy-Authorization: basic ", encoded);
			proto_wipe(&encoded);
		}
	}
	for (const std::string &header : s->protocol_header.texts)
		co_await fd_writeline(c, server, header.c_str());
	co_await fd_writeline(c, server, "");
	std::string status = co_await fd_getline(c, server);
	// Any 2xx status from HTTP/1.0 or HTTP/1.1 counts as accepted.
	bool accepted = proto_prefix(status, "HTTP/1.0 2") || proto_prefix(status, "HTTP/1.1 2");
	if (accepted)
		log_message(LOG_INFO, "CONNECT request accepted");
	else
		log_message(LOG_ERR, "CONNECT request rejected");
	// The answer's headers are consumed in both cases, so on success the tunnel data starts right
	// after the blank line.
	co_await proto_headers_skip(c, server);
	if (!accepted)
		conn_abort(c, 1);
}

// Sends an answer with the server line; anything but the success ends the
// connection, closed rather than reset so that the answer is not thrown
// away with the unsent data.
static task<void> connect_answer(conn_record *c, const char *status, bool success)
{
	// Every answer is the status line, a Server line and the blank line that ends the headers.
	int client = proto_client_wfd(c);
	co_await fd_writeline(c, client, status);
	co_await fd_writeline(c, client, "Server: quarvel/" QUARVEL_VERSION);
	co_await fd_writeline(c, client, "");
	if (!success)
		conn_abort(c, 2);
}

// Splits an authority-form target ("host:port", "[v6]:port") into HOST and
// a port from 1 to 65535.
static bool target_split(const std::string &target, std::string *host, unsigned *port)
{
	// A colon is required, with a non-empty host before it and one to five characters after it;
	// ":123456" gives size minus colon of 7 and fails.
	size_t colon = target.rfind(':');
	if (colon == std::string::npos || colon == 0 || colon + 1 == target.size() ||
	    target.size() - colon > 6)
		return false;
	unsigned value = 0;
	for (size_t i = colon + 1; i < target.size(); i++) {
		if (target[i] < '0' || target[i] > '9')
			return false;
		value = value * 10 + (unsigned)(target[i] - '0');
	}
	// At most five digits keep value below 100000, so the 65535 bound needs no overflow check;
	// "host:0" also fails.
	if (value == 0 || value > 65535)
		return false;
	*host = target.substr(0, colon);
	// rfind takes the last colon, so "[::1]:8080" yields host "::1" and port 8080.
	if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
		*host = host->substr(1, host->size() - 2);
	*port = value;
	return true;
}

task<void> connect_server_early(conn_record *c)
{
	int client = proto_client_rfd(c);
	std::string line = co_await fd_getline(c, client);
	// Only the CONNECT method is served. Its target runs from offset 8 to the next space, which
	// must be followed by " HTTP/", as in "CONNECT host:443 HTTP/1.1".
	if (!proto_prefix(line, "CONNECT "))
		co_await connect_answer(c, "HTTP/1.0 400 Bad Request Method", false);
	size_t space = line.find(' ', 8);
	if (space == std::string::npos || line.compare(space, 6, " HTTP/") != 0)
		co_await connect_answer(c, "HTTP/1.0 400 Bad Request Protocol", false);
	std::string target = line.substr(8, space - 8);
	// The request's headers are consumed before any answer is sent.
	co_await proto_headers_skip(c, client);
	std::string host;
	unsigned port;
	if (!target_split(target, &host, &port))
		co_await connect_answer(c, "HTTP/1.0 404 Not Found", false);
	// The destination is checked on the client's own text before resolving, so a refused name is
	// never looked up. proto_resolve_peer then fills the working address list, and a count of zero
	// or less answers 404.
	if (!destination_allowed(c, "CONNECT", host, port))
		co_await connect_answer(c, "HTTP/1.0 403 Forbidden", false);
	if (co_await proto_resolve_peer(c, host, port) <= 0)
		co_await connect_answer(c, "HTTP/1.0 404 Not Found", false);
	co_await connect_answer(c, "HTTP/1.0 200 OK", true);
}

// SOCKS

static const char *const socks5_errors[] = {
    "SOCKS5 request succeeded",
    "SOCKS5 request failed: General SOCKS server failure",
    "SOCKS5 request failed: Connection not allowed by ruleset",
    "SOCKS5 request failed: Network unreachable",
    "SOCKS5 request failed: Host unreachable",
    "SOCKS5 request failed: Connection refused",
    "SOCKS5 request failed: TTL expired",
    "SOCKS5 request failed: Command not supported",
    "SOCKS5 request failed: Address type not supported",
};

task<void> socks_client_late(conn_record *c)
{
	// The version 5 greeting offers one method, no authentication (0), which the answer must
	// select.
	static const unsigned char hello[3] = {5, 1, 0};
	co_await s_ssl_write(c, hello, sizeof hello);
	unsigned char answer[2];
	co_await s_ssl_read(c, answer, sizeof answer);
	if (answer[0] != 5) {
		log_message(LOG_ERR, "Invalid SOCKS5 message version 0x%02x", answer[0]);
		conn_abort(c, 2);
	}
	if (answer[1] != 0)
		proto_fail(c, 2, "No supported SOCKS5 authentication method received");
	SOCKET_ADDRESS dst;
	memset(&dst, 0, sizeof dst);
	auto original_destination = hooks().original_destination;
	// The destination is the one the client's connection was originally headed for, as the hook
	// reports it for the local socket. A missing hook or a non-zero return ends the connection.
	if (!original_destination || original_destination(c->local_rfd.fd, &dst))
		conn_abort(c, 2);
	// The request head is version 5, command 1 (connect) and reserved 0. Then come the address
	// type, the address and the port, all copied in network byte order: 10 bytes for IPv4 and 22
	// for IPv6.
	unsigned char request[22] = {5, 1, 0};
	size_t len;
	if (dst.sa.sa_family == AF_INET) {
		log_message(LOG_INFO, "Sending SOCKS5 IPv4 address");
		request[3] = 1;
		memcpy(request + 4, &dst.in.sin_addr, 4);
		memcpy(request + 8, &dst.in.sin_port, 2);
		len = 10;
	} else if (dst.sa.sa_family == AF_INET6) {
		log_message(LOG_INFO, "Sending SOCKS5 IPv6 address");
		request[3] = 4;
		memcpy(request + 4, &dst.in6.sin6_addr, 16);
		memcpy(request + 20, &dst.in6.sin6_port, 2);
		len = 22;
	} else {
		log_message(LOG_ERR, "Unsupported address type 0x%02x", dst.sa.sa_family);
		conn_abort(c, 2);
	}
	co_await s_ssl_write(c, request, (int)len);
	unsigned char reply[22];
	// The reply is read as its 4-byte head and then the rest, sized like the request.
	co_await s_ssl_read(c, reply, 4);
	co_await s_ssl_read(c, reply + 4, (int)len - 4);
	if (reply[0] != 5) {
		log_message(LOG_ERR, "Invalid SOCKS5 message version 0x%02x", reply[0]);
		conn_abort(c, 2);
	}
	if (reply[1] == 0) {
		log_message(LOG_INFO, "%s", socks5_errors[0]);
		co_return;
	}
	// Codes 1 to 8 have text in socks5_errors; higher codes are logged by number.
	if (reply[1] < sizeof socks5_errors / sizeof *socks5_errors)
		log_message(LOG_ERR, "%s", socks5_errors[reply[1]]);
	else
		log_message(LOG_ERR, "SOCKS5 request failed: Unknown error 0x%02x", reply[1]);
	conn_abort(c, 2);
}

// The refusal of a connect destination, or nullptr when it may be granted.
// Besides the loopback itself, the addresses the kernel also routes to this
// host (0.0.0.0/8, ::, IPv4-mapped loopback) are refused.
static const char *socks_refusal(const SOCKET_ADDRESS &a, int *family)
{
	*family = a.sa.sa_family;
	if (a.sa.sa_family == AF_INET) {
		// The first byte of sin_addr is the first octet, so 127.x.x.x and 0.x.x.x are refused.
		uint8_t first = ((const uint8_t *)&a.in.sin_addr)[0];
		if (first == 127 || first == 0)
			return "SOCKS connection to the IPv4 loopback rejected";
		return nullptr;
	}
	if (a.sa.sa_family == AF_INET6) {
		const in6_addr &v6 = a.in6.sin6_addr;
		if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6))
			return "SOCKS connection to the IPv6 loopback rejected";
		// ::ffff:127.x.x.x and ::ffff:0.x.x.x are refused like the IPv4 addresses they map.
		if (IN6_IS_ADDR_V4MAPPED(&v6) && (v6.s6_addr[12] == 127 || v6.s6_addr[12] == 0))
			return "SOCKS connection to the IPv4 loopback rejected";
		return nullptr;
	}
	return "Unsupported address type";
}

// Whether every address of the working list may be connected to.
static bool socks_destination_allowed(conn_record *c)
{
	// An empty working list, as after a failed resolution, is refused. A single refused address
	// refuses the whole list.
	if (c->connect_addr.addr.empty())
		return false;
	for (const SOCKET_ADDRESS &a : c->connect_addr.addr) {
		int family;
		const char *why = socks_refusal(a, &family);
		if (!why)
			continue;
		// Only the unsupported-family refusal is logged with the family number that socks_refusal
		// passed back.
		if (!strcmp(why, "Unsupported address type"))
			log_message(LOG_ERR, "Unsupported address type 0x%02x", family);
		else
			log_message(LOG_ERR, "%s", why);
		return false;
	}
	return true;
}

// A NUL-terminated text from the client (user id or host name).
static task<std::string> socks_string(conn_record *c)
{
	co_return co_await ssl_getstring(c);
}

static task<void> socks4_reply(conn_record *c, unsigned char code, const unsigned char port[2],
    const unsigned char addr[4])
{
	unsigned char reply[8] = {0, code};
	memcpy(reply + 2, port, 2);
	memcpy(reply + 4, addr, 4);
	co_await s_ssl_write(c, reply, sizeof reply);
}

static task<void> socks4_request(conn_record *c)
{
	// socks_server_middle has already read the version byte. The head is therefore the command,
	// the port (2 bytes, network order) and the IPv4 address (4 bytes).
	unsigned char head[7];
	co_await s_ssl_read(c, head, sizeof head);
	unsigned char command = head[0];
	unsigned char *port = head + 1, *addr = head + 3;
	// The user id always comes next and is read only to get past it, which must happen before the
	// SOCKS4a host name.
	co_await socks_string(c); // user id, ignored
	unsigned port_number = (unsigned)port[0] << 8 | port[1];
	bool granted = false;
	if (command == 1) {
		bool resolved = true;
		// An address of 0.0.0.x with x non-zero marks SOCKS4a, and the host name follows the user
		// id. n stays -1 when the name is not allowed, so the name is neither resolved nor logged
		// as a failed lookup.
		if (addr[0] == 0 && addr[1] == 0 && addr[2] == 0 && addr[3] != 0) {
			std::string host = co_await socks_string(c);
			int n = -1;
			if (destination_allowed(c, "SOCKS", host, port_number))
				n = co_await proto_resolve_peer(c, host, port_number);
			if (n > 0) {
				log_message(LOG_INFO, "SOCKS4a resolved \"%s\" to %u host(s)", host.c_str(),
				    (unsigned)n);
			} else if (n < 0) {
				resolved = false;
			} else {
				log_message(LOG_ERR, "SOCKS4a failed to resolve \"%s\"", host.c_str());
				resolved = false;
			}
		} else {
			log_message(LOG_INFO, "SOCKS4 address received");
			SOCKET_ADDRESS a;
			memset(&a, 0, sizeof a);
			a.in.sin_family = AF_INET;
			memcpy(&a.in.sin_addr, addr, 4);
			memcpy(&a.in.sin_port, port, 2);
			// A plain SOCKS4 address replaces the working list with that single address before the
			// allow check.
			c->connect_addr = ADDRESS_LIST();
			c->connect_addr.addr.push_back(a);
			resolved = destination_allowed(c, "SOCKS", address_text(a), port_number);
		}
		// Granting needs both the allow check and the loopback check. Code 90 grants and 91
		// refuses, and both echo the client's port and address.
		granted = resolved && socks_destination_allowed(c);
		co_await socks4_reply(c, granted ? 90 : 91, port, addr);
	} else if (command == 0xf0) {
		std::string host = co_await socks_string(c);
		SOCKET_ADDRESS a;
		memset(&a, 0, sizeof a);
		bool allowed = destination_allowed(c, "SOCKS", host, port_number);
		int found = 0;
		if (allowed && !host.empty() && host[0] != '/')
			found = co_await proto_resolve_one(&a, host, "0");
		if (!allowed) {
			co_await socks4_reply(c, 91, port, addr);
		} else if (found > 0 && a.sa.sa_family == AF_INET) {
			log_message(LOG_INFO, "SOCKS4a/TOR resolved \"%s\"", host.c_str());
			co_await socks4_reply(c, 90, port, (const unsigned char *)&a.in.sin_addr);
		} else {
			log_message(LOG_ERR, "SOCKS4a/TOR failed to resolve \"%s\"", host.c_str());
			co_await socks4_reply(c, 91, port, addr);
		}
	} else {
		log_message(LOG_ERR, "Unsupported SOCKS4/SOCKS4a command 0x%02x", command);
		co_await socks4_reply(c, 91, port, addr);
	}
	// Every outcome except a granted connect clears the working list and ends the connection.
	if (!granted) {
		c->connect_addr = ADDRESS_LIST();
		conn_abort(c, 2);
	}
}

// A SOCKS 5 reply: type 1 (10 bytes) or type 4 (22 bytes).
static task<void> socks5_reply(conn_record *c, unsigned char code, const SOCKET_ADDRESS *a)
{
	unsigned char reply[22] = {5, code, 0, 1};
	int len = 10;
	if (a && a->sa.sa_family == AF_INET6) {
		reply[3] = 4;
		memcpy(reply + 4, &a->in6.sin6_addr, 16);
		memcpy(reply + 20, &a->in6.sin6_port, 2);
		len = 22;
	} else if (a && a->sa.sa_family == AF_INET) {
		memcpy(reply + 4, &a->in.sin_addr, 4);
		memcpy(reply + 8, &a->in.sin_port, 2);
	}
	co_await s_ssl_write(c, reply, len);
}

static task<void> socks5_request(conn_record *c)
{
	unsigned char count;
	// The version byte is already consumed, so next come the method count and that many methods.
	// Method 0 (no authentication) must be among them; a count of zero fails the search and gets
	// 5, 0xff.
	co_await s_ssl_read(c, &count, 1);
	unsigned char methods[255];
	co_await s_ssl_read(c, methods, count);
	if (!memchr(methods, 0, count)) {
		static const unsigned char none[2] = {5, 0xff};
		co_await s_ssl_write(c, none, sizeof none);
		proto_fail(c, 2, "No supported SOCKS5 authentication method received");
	}
	static const unsigned char chosen[2] = {5, 0};
	co_await s_ssl_write(c, chosen, sizeof chosen);
	unsigned char head[4];
	// The head is the version, the command, a reserved byte and the address type.
	co_await s_ssl_read(c, head, sizeof head);
	if (head[0] != 5) {
		log_message(LOG_ERR, "Invalid SOCKS5 message version 0x%02x", head[0]);
		co_await socks5_reply(c, 1, nullptr);
		conn_abort(c, 2);
	}
	unsigned char command = head[1], type = head[3];
	// The requested address: echoed in the reply (zeros for a name).
	SOCKET_ADDRESS requested;
	memset(&requested, 0, sizeof requested);
	std::string host;
	unsigned port = 0;
	if (type == 1) {
		unsigned char raw[6];
		co_await s_ssl_read(c, raw, sizeof raw);
		requested.in.sin_family = AF_INET;
		memcpy(&requested.in.sin_addr, raw, 4);
		memcpy(&requested.in.sin_port, raw + 4, 2);
		port = ntohs(requested.in.sin_port);
	} else if (type == 4) {
		unsigned char raw[18];
		co_await s_ssl_read(c, raw, sizeof raw);
		requested.in6.sin6_family = AF_INET6;
		memcpy(&requested.in6.sin6_addr, raw, 16);
		memcpy(&requested.in6.sin6_port, raw + 16, 2);
		port = ntohs(requested.in6.sin6_port);
	} else if (type == 3) {
		unsigned char len;
		co_await s_ssl_read(c, &len, 1);
		char name[256];
		co_await s_ssl_read(c, name, len);
		host.assign(name, len);
		unsigned char raw[2];
		co_await s_ssl_read(c, raw, 2);
		port = (unsigned)raw[0] << 8 | raw[1];
		requested.in.sin_family = AF_INET;
	} else {
		log_message(LOG_ERR, "Unsupported SOCKS5 address type 0x%02x", type);
		co_await socks5_reply(c, 7, nullptr);
		conn_abort(c, 2);
	}
	unsigned char code = 0;
	const SOCKET_ADDRESS *answer = &requested;
	SOCKET_ADDRESS found;
	memset(&found, 0, sizeof found);
	if (command == 1) {
		if (type == 1) {
			log_message(LOG_INFO, "SOCKS5 IPv4 address received");
		} else if (type == 4) {
			log_message(LOG_INFO, "SOCKS5 IPv6 address received");
		}
		// Names are checked as written and numeric addresses as their text. Code 2 refuses, 4
		// reports an unreachable host, and 7 reports an unsupported command.
		if (!destination_allowed(c, "SOCKS", type == 3 ? host : address_text(requested), port)) {
			code = 2;
		} else if (type == 3) {
			int n = co_await proto_resolve_peer(c, host, port);
			if (n > 0) {
				log_message(LOG_INFO, "SOCKS5 resolved \"%s\" to %u host(s)", host.c_str(),
				    (unsigned)n);
			} else {
				log_message(LOG_ERR, "SOCKS5 failed to resolve \"%s\"", host.c_str());
				code = 4;
			}
		} else {
			// A numeric destination becomes the only entry of the working list.
			c->connect_addr = ADDRESS_LIST();
			c->connect_addr.addr.push_back(requested);
		}
		// The loopback check runs over whatever the resolution put in the list.
		if (!code && !socks_destination_allowed(c))
			code = 2;
	} else if (command == 0xf0 && type == 3) {
		bool allowed = destination_allowed(c, "SOCKS", host, port);
		int resolved = 0;
		if (allowed && !host.empty() && host[0] != '/')
			resolved = co_await proto_resolve_one(&found, host, std::to_string(port));
		if (!allowed) {
			code = 2;
		} else if (resolved > 0) {
			if (found.sa.sa_family == AF_INET) {
				log_message(LOG_INFO, "SOCKS5/TOR resolved \"%s\" to IPv4", host.c_str());
				answer = &found;
			} else if (found.sa.sa_family == AF_INET6) {
				log_message(LOG_INFO, "SOCKS5/TOR resolved \"%s\" to IPv6", host.c_str());
				answer = &found;
			} else {
				log_message(LOG_ERR, "SOCKS5/TOR unsupported address type for \"%s\"",
				    host.c_str());
				code = 4;
			}
		} else {
			log_message(LOG_ERR, "SOCKS5/TOR failed to resolve \"%s\"", host.c_str());
			code = 4;
		}
	} else {
		log_message(LOG_ERR, "Unsupported SOCKS5 command 0x%02x", command);
		code = 7;
	}
	co_await socks5_reply(c, code, answer);
	// Only a successful connect keeps the connection; a resolve-only request ends after its reply,
	// even when it succeeded.
	if (command != 1 || code) {
		c->connect_addr = ADDRESS_LIST();
		conn_abort(c, 2);
	}
}

task<void> socks_server_middle(conn_record *c)
{
	log_message(LOG_DEBUG, "Waiting for the SOCKS request");
	unsigned char version;
	// The first byte selects the dialogue, and each handler reads the rest of the request after
	// it.
	co_await s_ssl_read(c, &version, 1);
	if (version == 4) {
		co_await socks4_request(c);
	} else if (version == 5) {
		co_await socks5_request(c);
	} else {
		log_message(LOG_ERR, "Unsupported SOCKS version 0x%02x", version);
		conn_abort(c, 1);
	}
}

task<void> socks_server_late(conn_record *)
{
	co_return;
}


// PROXY header

// The client's address and the address it reached: as a trusted load
// balancer named them, or those of the local socket.
static void local_addresses(conn_record *c, SOCKET_ADDRESS *peer, socklen_t *peer_len,
    SOCKET_ADDRESS *local, socklen_t *local_len)
{
	memset(peer, 0, sizeof *peer);
	memset(local, 0, sizeof *local);
	// A non-zero proxied_local_len means both addresses came from an incoming proxy header, and
	// they are reused as received.
	if (c->proxied_local_len) {
		*peer = c->peer_addr;
		*peer_len = c->peer_addr_len;
		*local = c->proxied_local;
		*local_len = c->proxied_local_len;
		return;
	}
	*peer_len = *local_len = sizeof(SOCKET_ADDRESS);
	if (getpeername(c->local_rfd.fd, &peer->sa, peer_len)) {
		log_errno("getpeername");
		conn_abort(c, 1);
	}
	if (getsockname(c->local_rfd.fd, &local->sa, local_len)) {
		log_errno("getsockname");
		conn_abort(c, 1);
	}
}

task<void> proxy_server_late(conn_record *c)
{
	SOCKET_ADDRESS peer, local;
	socklen_t peer_len, local_len;
	local_addresses(c, &peer, &peer_len, &local, &local_len);
	int server = proto_server_fd(c);
	// Version 2 is a binary header that also carries TLS details. Verification counts as on when
	// either verify flag is set.
	if (c->opt->proxy_version == 2) {
		proxy_tls_info tls = proxy_tls_of(c->ssl.get(),
		    (c->opt->flags & (SF_VERIFY_CHAIN | SF_VERIFY_PEER)) != 0);
		std::string header = proxy_header_v2(&peer, &local, &tls);
		co_await s_write(c, server, header.data(), header.size());
		log_message(LOG_DEBUG, " -> PROXY header version 2 (%zu byte(s))", header.size());
		co_return;
	}
	// A peer that is neither IPv4 nor IPv6 gets the version 1 form for an unknown connection.
	int family = peer.sa.sa_family;
	if (family != AF_INET && family != AF_INET6) {
		// No addresses to tell (a local socket): the header's own form
		// for an unknown connection.
		co_await fd_writeline(c, server, "PROXY UNKNOWN");
		co_return;
	}
	char peer_host[NI_MAXHOST], peer_port[NI_MAXSERV], local_host[NI_MAXHOST],
	    local_port[NI_MAXSERV];
	// Both addresses are rendered numerically, and the local lookup runs only when the peer's
	// lookup succeeded.
	int rc = getnameinfo(&peer.sa, peer_len, peer_host, sizeof peer_host, peer_port,
	    sizeof peer_port, NI_NUMERICHOST | NI_NUMERICSERV);
	if (!rc)
		rc = getnameinfo(&local.sa, local_len, local_host, sizeof local_host, local_port,
		    sizeof local_port, NI_NUMERICHOST | NI_NUMERICSERV);
	if (rc) {
		log_message(LOG_ERR, "getnameinfo: %s", gai_strerror(rc));
		conn_abort(c, 1);
	}
	co_await fd_printf(c, server, "PROXY %s %s %s %s %s", family == AF_INET ? "TCP4" : "TCP6", peer_host,
	    local_host, peer_port, local_port);
}
