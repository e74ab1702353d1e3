// The dravik credentials relay. A dravikctrl client section stores
// credentials handed over by a local program; dravik client sections send
// them over TLS; a dravik server section checks them with an LDAP simple
// bind against the directory named by protocolHost and answers "DHVWV".
//
// Credentials: command, user, password and one more field, separated by
// 0x1F and ended by 0x1C.
#include "core/conn_record.h"
#include "connections/net_io.h"
#include "connections/net_socket.h"
#include "connections/protocol_steps.h"
#include "core/conf.h"
#include "core/log.h"

#include <openssl/crypto.h>

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

enum { DRAVIK_BUFFER = 100, FIELD_SEP = 0x1f, RECORD_END = 0x1c };

// Process-wide credentials, written by dravikctrl and read by dravik client
// sections in other threads.
static std::mutex dravik_lock;
static char dravik_credentials[DRAVIK_BUFFER];

void dravik_credentials_clear()
{
	std::lock_guard<std::mutex> hold(dravik_lock);
	OPENSSL_cleanse(dravik_credentials, sizeof dravik_credentials);
}

struct dravik_fields {
	std::string command, user, password, extra;
	~dravik_fields()
	{
		proto_wipe(&password);
		proto_wipe(&extra);
	}
};

// Splits TEXT into the four fields; the failing message number (1 to 4)
// or 0.
static int dravik_parse(std::string_view text, dravik_fields *f)
{
	std::string *out[3] = {&f->command, &f->user, &f->password};
	size_t pos = 0;
	for (int i = 0; i < 3; i++) {
		size_t sep = text.find((char)FIELD_SEP, pos);
		if (sep == std::string_view::npos)
			return i + 1;
		out[i]->assign(text.substr(pos, sep - pos));
		pos = sep + 1;
	}
	size_t end = text.find((char)RECORD_END, pos);
	if (end == std::string_view::npos)
		return 4;
	f->extra.assign(text.substr(pos, end - pos));
	return 0;
}

static void dravik_malformed(conn_record *c, int which)
{
	log_message(LOG_ERR, "Dravik: Malformed credentials (%d)", which);
	conn_abort(c, 1);
}

task<void> dravikctrl_client_early(conn_record *c)
{
	log_message(LOG_DEBUG, "Dravik: Setting credentials");
	char buf[DRAVIK_BUFFER] = {};
	size_t n = co_await s_read_eof(c, proto_client_rfd(c), buf, DRAVIK_BUFFER - 1);
	{
		std::lock_guard<std::mutex> hold(dravik_lock);
		memset(dravik_credentials, 0, sizeof dravik_credentials);
		memcpy(dravik_credentials, buf, n);
	}
	OPENSSL_cleanse(buf, sizeof buf);
	log_message(LOG_NOTICE, "Dravik: Credentials set");
	conn_abort(c, 2);
}

task<void> dravik_client_late(conn_record *c)
{
	std::string stored;
	{
		std::lock_guard<std::mutex> hold(dravik_lock);
		stored.assign(dravik_credentials, strnlen(dravik_credentials, DRAVIK_BUFFER));
	}
	if (stored.empty())
		proto_fail(c, 1, "Dravik: No credentials set");
	dravik_fields f;
	int bad = dravik_parse(stored, &f);
	proto_wipe(&stored);
	if (bad)
		dravik_malformed(c, bad);
	if (f.command != "AUTH")
		proto_fail(c, 1, "Dravik: Invalid authentication request");
	log_message(LOG_DEBUG, "Dravik: Sending credentials");
	std::string out;
	out += (char)FIELD_SEP;
	out += f.user;
	out += (char)FIELD_SEP;
	out += f.password;
	out += (char)FIELD_SEP;
	out += (char)RECORD_END;
	co_await proto_ssl_write_wiped(c, &out);
	log_message(LOG_DEBUG, "Dravik: Waiting for response");
	char answer[5];
	co_await s_ssl_read(c, answer, sizeof answer);
	if (memcmp(answer, "DHVWV", 5))
		proto_fail(c, 1, "Dravik: Authentication failed");
	log_message(LOG_NOTICE, "Dravik: Authentication succeeded");
}

std::string dravik_escape(std::string_view user)
{
	std::string out;
	for (char ch : user) {
		if (strchr("+;,\\\"<>#", ch) && ch)
			out += '\\';
		out += ch;
	}
	return out;
}

// The LDAP simple bind of NAME with PASSWORD, message id 1, short-form
// lengths.
static std::vector<unsigned char> bind_request(const std::string &name, const std::string &password)
{
	size_t op = 3 + 2 + name.size() + 2 + password.size();
	size_t seq = 3 + 2 + op;
	std::vector<unsigned char> r = {0x30, (unsigned char)seq, 0x02, 0x01, 0x01, 0x60,
	    (unsigned char)op, 0x02, 0x01, 0x03, 0x04, (unsigned char)name.size()};
	r.insert(r.end(), name.begin(), name.end());
	r.push_back(0x80);
	r.push_back((unsigned char)password.size());
	r.insert(r.end(), password.begin(), password.end());
	return r;
}

// Reads the BindResponse from FD: true for message id 1 with result code 0
// (success). Lengths may come in short or long form, as directories differ.
static task<bool> bind_response_ok(conn_record *c, int fd)
{
	unsigned char head[2];
	if (co_await s_read_eof(c, fd, head, 2) != 2 || head[0] != 0x30)
		co_return false;
	size_t len = head[1];
	if (len & 0x80) {
		size_t n = len & 0x7f;
		unsigned char be[4];
		if (n == 0 || n > 4 || co_await s_read_eof(c, fd, be, n) != n)
			co_return false;
		len = 0;
		for (size_t i = 0; i < n; i++)
			len = len << 8 | be[i];
	}
	if (len > 128)
		co_return false;
	std::vector<unsigned char> value(len);
	if (co_await s_read_eof(c, fd, value.data(), len) != len)
		co_return false;
	size_t pos = 0;
	auto next = [&]() -> int { return pos < value.size() ? value[pos++] : -1; };
	if (next() != 0x02 || next() != 1 || next() != 1 || next() != 0x61)
		co_return false;
	int oplen = next();
	if (oplen < 0 || oplen == 0x80 || oplen > 0x84)
		co_return false;
	if (oplen & 0x80)
		pos += (size_t)(oplen & 0x7f);
	co_return next() == 0x0a && next() == 1 && next() == 0;
}

// Checks the credentials with a bind; true when the directory accepts them.
static task<bool> dravik_bind(conn_record *c, const std::string &name, const std::string &password)
{
	SOCKET_ADDRESS addr;
	memset(&addr, 0, sizeof addr);
	if (endpoint_resolve_one(&addr, c->opt->protocol_host, 0) <= 0)
		proto_fail(c, 1, "LDAP: Failed to resolve protocolHost");
	c->fd.reset(s_socket(addr.sa.sa_family, SOCK_STREAM, 0, 1, "LDAP socket"));
	if (c->fd < 0)
		conn_abort(c, 1);
	log_message(LOG_DEBUG, "LDAP: Connecting the server");
	if (co_await s_connect(c, &addr, addr_len(&addr), c->opt->timeout_connect))
		conn_abort(c, 1);
	log_message(LOG_DEBUG, "LDAP: Sending BindRequest");
	std::vector<unsigned char> request = bind_request(name, password);
	try {
		co_await s_write(c, c->fd, request.data(), request.size());
	} catch (...) {
		OPENSSL_cleanse(request.data(), request.size());
		throw;
	}
	OPENSSL_cleanse(request.data(), request.size());
	log_message(LOG_DEBUG, "LDAP: Waiting for BindResponse");
	bool ok = co_await bind_response_ok(c, c->fd);
	c->fd.reset();
	co_return ok;
}

task<void> dravik_server_middle(conn_record *c)
{
	std::string text;
	for (;;) {
		char ch;
		co_await s_ssl_read(c, &ch, 1);
		text += ch;
		if (ch == RECORD_END || text.size() >= DRAVIK_BUFFER - 1)
			break;
	}
	dravik_fields f;
	int bad = dravik_parse(text, &f);
	proto_wipe(&text);
	if (bad)
		dravik_malformed(c, bad);
	std::string name = "uid=" + dravik_escape(f.user) + ",ou=people,O=DRAVIK,C=US";
	if (name.size() + f.password.size() + 14 > 120)
		proto_fail(c, 1, "LDAP: Request too long");
	// A bind without a password is an anonymous bind that directories
	// accept: it proves nothing about the user.
	if (!f.password.empty() && co_await dravik_bind(c, name, f.password)) {
		log_message(LOG_NOTICE, "Dravik: Authentication succeeded");
		co_return;
	}
	log_message(LOG_ERR, "Dravik: Authentication failed");
	co_await s_ssl_write(c, "FAILED", 6);
	conn_abort(c, 2);
}

task<void> dravik_server_late(conn_record *c)
{
	co_await s_ssl_write(c, "DHVWV", 5);
}
