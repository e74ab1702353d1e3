/*
 * Maps each protocol name to the hooks it runs in client and in server sections, and binds a
 * section to one entry. protocol_check clears the section's protocol flags and steps, finds the
 * entry by name, rejects a mode whose hooks are all null, runs the entry's init hook, and only
 * then installs the early, middle and late steps. protocol_hooks publishes the check, an
 * index-based name lookup over the same table, and redirect_destination. The other functions are
 * helpers the steps share: case-insensitive prefix tests, logging plus abort, bounded base64, a
 * short poll to see who speaks first, offloaded resolution, and writing secrets that are wiped
 * afterwards.
 */
#include "connections/protocol.h"

#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/net_socket.h"
#include "connections/protocol_steps.h"
#include "core/conf.h"
#include "core/conf_options.h"
#include "core/dest_pattern.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/loop.h"
#include "core/pollset.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <strings.h>

#include <cstring>
#include <iterator>

// Init hooks

static void connect_before_tls(SERVICE_OPTIONS *s)
{
	// protocol_check resets SF_CONNECT_BEFORE_TLS by mode before it calls init, so this hook is
	// what turns the flag back on for the smtp, pop3 and imap server sections.
	s->flags |= SF_CONNECT_BEFORE_TLS;
}

// protocol_check clears SF_PROTOCOL_DST first, so only sections whose init is this hook (socks
// server, dravikctrl client) end up with it.
static void destination_from_protocol(SERVICE_OPTIONS *s)
{
	s->flags |= SF_PROTOCOL_DST;
}

// Which hooks each protocol has in client and in server sections.
static const protocol_entry protocols[] = {
	{"socks", {nullptr, nullptr, nullptr, socks_client_late},
	    {destination_from_protocol, nullptr, socks_server_middle, socks_server_late}},
	{"proxy", {}, {nullptr, nullptr, nullptr, proxy_server_late}},
	{"cifs", {nullptr, nullptr, cifs_client_middle, nullptr}, {nullptr, cifs_server_early, nullptr, nullptr}},
	{"pgsql", {nullptr, nullptr, pgsql_client_middle, nullptr},
	    {nullptr, pgsql_server_early, nullptr, nullptr}},
	{"smtp", {nullptr, nullptr, smtp_client_middle, smtp_client_late},
	    {connect_before_tls, nullptr, smtp_server_middle, nullptr}},
	{"pop3", {nullptr, nullptr, pop3_client_middle, nullptr},
	    {connect_before_tls, nullptr, pop3_server_middle, nullptr}},
	{"imap", {nullptr, nullptr, imap_client_middle, nullptr},
	    {connect_before_tls, nullptr, imap_server_middle, nullptr}},
	{"nntp", {nullptr, nullptr, nntp_client_middle, nullptr}, {}},
	{"ldap", {nullptr, nullptr, ldap_client_middle, nullptr}, {}},
	{"connect", {nullptr, nullptr, connect_client_middle, nullptr},
	    {nullptr, connect_server_early, nullptr, nullptr}},
	{"dravik", {nullptr, nullptr, nullptr, dravik_client_late},
	    {nullptr, nullptr, dravik_server_middle, dravik_server_late}},
	{"dravikctrl", {destination_from_protocol, dravikctrl_client_early, nullptr, nullptr}, {}},
};

const protocol_entry *protocol_find(const char *name)
{
	// A linear, case-insensitive scan where the first match wins, so "SMTP" finds the "smtp"
	// entry.
	for (const protocol_entry &e : protocols)
		if (!strcasecmp(e.name, name))
			return &e;
	return nullptr;
}

const char *protocol_check(SERVICE_OPTIONS *s)
{
	bool client = s->flags & SF_CLIENT;
	// The flags and all three steps are reset before any return, so an empty protocol or an error
	// text leaves nothing from an earlier check. Client sections default to connecting before TLS.
	s->flags &= ~SF_PROTOCOL_DST;
	if (client)
		s->flags |= SF_CONNECT_BEFORE_TLS;
	else
		s->flags &= ~SF_CONNECT_BEFORE_TLS;
	s->protocol_early = s->protocol_middle = s->protocol_late = nullptr;
	if (s->protocol.empty())
		return nullptr;
	const protocol_entry *e = protocol_find(s->protocol.c_str());
	if (!e)
		return "Protocol not supported";
	const protocol_ops &ops = client ? e->client : e->server;
	// An entry with an empty mode, such as "nntp" or "ldap" in a server section, yields the
	// server-mode error text.
	if (!ops.init && !ops.early && !ops.middle && !ops.late)
		return client ? "The configured protocol is not supported in the client mode"
		              : "The configured protocol is not supported in the server mode";
	if (ops.init)
		ops.init(s);
	// A proxy that lets its clients reach anything is an open relay.
	bool proxy = ops.early == connect_server_early || ops.middle == socks_server_middle;
	// Only the connect and socks server steps count as proxies. break keeps the warning to one per
	// check, however many allow patterns match any destination.
	for (const std::string &pattern : s->protocol_allow.texts)
		if (proxy && dest_pattern_any(pattern)) {
			log_message(LOG_WARNING, "Service [%s] lets its clients connect to any destination",
			    s->servname.c_str());
			break;
		}
	// The steps are stored only after every check above has passed.
	s->protocol_early = ops.early;
	s->protocol_middle = ops.middle;
	s->protocol_late = ops.late;
	return nullptr;
}

static const char *protocol_name(size_t index)
{
	// The table has 12 entries, so indexes 0 to 11 give names and index 12 or more gives nullptr.
	return index < std::size(protocols) ? protocols[index].name : nullptr;
}

void protocol_hooks(layer_hooks *table)
{
	table->protocol_check = protocol_check;
	table->protocol_name = protocol_name;
	table->original_destination = redirect_destination;
}

// ---------------------------------------------------------------------------
// Helpers shared by the steps

bool proto_prefix(std::string_view text, std::string_view prefix)
{
	// The length test comes first so strncasecmp never compares past the end of text. For example,
	// ("250 OK", "250 ") is true and ("25", "250 ") is false.
	return text.size() >= prefix.size() &&
	       !strncasecmp(text.data(), prefix.data(), prefix.size());
}

void proto_fail(conn_record *c, int status, const char *text)
{
	// The text is passed as an argument, not as the format, so a '%' in it is printed literally.
	log_message(LOG_ERR, "%s", text);
	conn_abort(c, status);
}

bool proto_base64(std::string_view in, std::string *out)
{
	// The 1 MiB cap keeps the int cast passed to EVP_EncodeBlock in range.
	if (in.size() > (1u << 20))
		return false;
	// Every 3 input bytes, rounded up, become 4 characters, plus the NUL that EVP_EncodeBlock
	// writes. For 5 bytes that is 4*(7/3)+1 = 9, and n comes back as 8.
	std::string buf(4 * ((in.size() + 2) / 3) + 1, '\0');
	int n = EVP_EncodeBlock((unsigned char *)buf.data(), (const unsigned char *)in.data(),
	    (int)in.size());
	if (n < 0)
		return false;
	buf.resize((size_t)n);
	*out = std::move(buf);
	return true;
}

bool proto_unbase64(std::string_view in, std::string *out)
{
	// EVP_DecodeBlock works only on whole 4-character groups, so empty input and lengths that are
	// not a multiple of 4 are refused.
	if (in.empty() || in.size() % 4 || in.size() > (1u << 20))
		return false;
	std::string buf(in.size() / 4 * 3 + 1, '\0');
	int n = EVP_DecodeBlock((unsigned char *)buf.data(), (const unsigned char *)in.data(),
	    (int)in.size());
	if (n < 0)
		return false;
	// EVP_DecodeBlock counts the padding as zero output bytes. For example, "YQ==" returns n=3,
	// pad is 2, and one byte is kept.
	size_t pad = in.back() == '=' ? (in[in.size() - 2] == '=' ? 2 : 1) : 0;
	buf.resize((size_t)n - pad);
	*out = std::move(buf);
	return true;
}

task<bool> proto_client_speaks_first(conn_record *c, const char *label)
{
	pollset_reset(&c->fds, false);
	pollset_watch(&c->fds, c->local_rfd.fd, true, false);
	// The local read side is the only descriptor watched, with a short bound. rc > 0 means the
	// client sent data first, and 0 means it waited, as a STARTTLS client does.
	int rc = co_await loop_poll(&c->fds, 0, 200);
	if (rc < 0) {
		log_errno(label);
		conn_abort(c, 1);
	}
	co_return rc > 0;
}

task<int> proto_resolve_peer(conn_record *c, const std::string &host, unsigned port)
{
	// Cleared first so a refused host leaves an empty list and returns 0.
	c->connect_addr = ADDRESS_LIST();
	// An empty host would mean this machine, a leading "/" a local socket
	// path: neither is a destination a peer may name.
	if (host.empty() || host[0] == '/' || host.find('\0') != std::string::npos)
		co_return 0;
	// For example, host "db" with port 5432 gives "db:5432". text and n are captured by reference,
	// which holds because the coroutine awaits the offload before they leave scope.
	std::string text = host + ":" + std::to_string(port);
	int n = 0;
	co_await loop_offload([c, &text, &n] { n = endpoint_append(&c->connect_addr, text); });
	co_return n;
}

task<int> proto_resolve_one(SOCKET_ADDRESS *addr, const std::string &host, const std::string &port)
{
	int n = 0;
	co_await loop_offload(
	    [addr, &host, &port, &n] { n = host_resolve_one(addr, host.c_str(), port.c_str(), 0); });
	co_return n;
}

task<void> proto_headers_skip(conn_record *c, int fd)
{
	for (;;) {
		// Reads until the first empty line, which ends the header block.
		std::string line = co_await fd_getline(c, fd);
		if (line.empty())
			break;
	}
}

int proto_server_fd(conn_record *c)
{
	return c->remote_fd.fd;
}

int proto_client_rfd(conn_record *c)
{
	return c->local_rfd.fd;
}

int proto_client_wfd(conn_record *c)
{
	return c->local_wfd.fd;
}

void proto_wipe(std::string *text)
{
	// The bytes are overwritten before clear(), because clear() keeps the buffer's storage.
	if (!text->empty())
		OPENSSL_cleanse(text->data(), text->size());
	text->clear();
}

// Writes LINE (to FD, or over TLS when FD < 0) and wipes it, also when
// the write ends the connection.
static task<void> write_wiped(conn_record *c, int fd, std::string *line)
{
	std::exception_ptr failed;
	// The exception is captured so the wipe runs on the success path and the failure path alike,
	// and the original error is rethrown afterwards.
	try {
		if (fd >= 0)
			co_await s_write(c, fd, line->data(), line->size());
		else
			co_await s_ssl_write(c, line->data(), (int)line->size());
	} catch (...) {
		failed = std::current_exception();
	}
	proto_wipe(line);
	if (failed)
		std::rethrow_exception(failed);
}

task<void> proto_fd_secret(conn_record *c, int fd, const char *prefix, const std::string &secret)
{
	// The line holds the secret in clear text only until write_wiped wipes it. The log shows the
	// prefix alone.
	std::string line = std::string(prefix) + secret + "\r\n";
	co_await write_wiped(c, fd, &line);
	log_message(LOG_DEBUG, " -> %s(secret not logged)", prefix);
}

task<void> proto_ssl_secret(conn_record *c, const char *prefix, const std::string &secret)
{
	std::string line = std::string(prefix) + secret + "\r\n";
	co_await proto_ssl_write_wiped(c, &line);
	log_message(LOG_DEBUG, " -> %s(secret not logged)", prefix);
}

task<void> proto_ssl_write_wiped(conn_record *c, std::string *bytes)
{
	// fd -1 selects the TLS write inside write_wiped.
	co_await write_wiped(c, -1, bytes);
}
