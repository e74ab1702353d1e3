/*
 * Builds and writes the one-line access record of a connection from its conn_record and its TLS
 * object, and decides whether other notice lines are demoted. access_fields_parse turns a
 * configured list into field indexes. access_log_line maps each index through one switch to a text
 * value and joins them as NAME=VALUE. access_log_closes records the first side to close, which
 * access_end_text later reads to name the end. The thread-local writing_line flag lets
 * access_log_write's own line pass access_log_demotes while the connection's other notice lines
 * are demoted.
 */
#include "core/access_log.h"

#include "core/conf.h"
#include "core/conn_record.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/process.h"

#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

// Indexed by access_field, so this order must match the enum; the assertion below catches a count
// mismatch but not a reordering.
static const char *const field_names[] = {"time", "client", "service", "section", "sni", "tls",
    "cipher", "alpn", "cert", "backend", "handshake_ms", "connect_ms", "total_ms", "to_tls",
    "to_socket", "end"};
static_assert(std::size(field_names) == ACCESS_FIELD_COUNT);

// Set while the calling thread writes its access line, which keeps its
// notice level.
static thread_local bool writing_line = false;

const char *access_field_name(access_field f)
{
	return field_names[f];
}

// Names may be separated by any run of commas, spaces or tabs, so "time,,client" yields {0, 1}.
// Duplicates are kept and printed twice. On failure *fields is left untouched, and an empty list
// reports an empty *bad.
bool access_fields_parse(std::string_view text, std::vector<int> *fields, std::string *bad)
{
	std::vector<int> out;
	while (!text.empty()) {
		size_t end = text.find_first_of(", \t");
		std::string_view name = text.substr(0, end);
		text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
		if (name.empty())
			continue;
		auto at = std::find(std::begin(field_names), std::end(field_names), name);
		if (at == std::end(field_names)) {
			*bad = std::string(name);
			return false;
		}
		out.push_back((int)(at - std::begin(field_names)));
	}
	if (out.empty()) {
		*bad = "";
		return false;
	}
	*fields = std::move(out);
	return true;
}

void access_log_closes(conn_record *c, bool socket_closed, bool tls_closed)
{
	// Only the first pass that sees a close sets the closer; later passes leave it.
	if (c->closer != ACCESS_CLOSER_NONE)
		return;
	// Both in one pass: the TLS side's close counts, as the one of the
	// peer that is usually the client.
	if (tls_closed)
		c->closer = ACCESS_CLOSER_TLS;
	else if (socket_closed)
		c->closer = ACCESS_CLOSER_SOCKET;
}

const char *access_end_text(const conn_record *c)
{
	// A clean end, or a record flagged empty, is named by who closed. SF_CLIENT decides which peer
	// sits on the TLS side, and with no closer recorded the end counts as the client's.
	if (c->end_status == 0 || c->empty) {
		bool client_side_tls = !(c->opt->flags & SF_CLIENT);
		if (c->closer == ACCESS_CLOSER_SOCKET)
			return client_side_tls ? "backend-closed" : "client-closed";
		if (c->closer == ACCESS_CLOSER_TLS)
			return client_side_tls ? "client-closed" : "backend-closed";
		return "client-closed";
	}
	if (!c->admitted)
		return "refused";
	if (c->timed_out) {
		static const char *const kinds[] = {"timeout-handshake", "timeout-busy", "timeout-idle"};
		static_assert(std::size(kinds) == METRICS_TIMEOUT_KIND_COUNT);
		// An out-of-range kind falls back to the busy time-out text rather than indexing past the
		// table.
		return c->timeout_kind >= 0 && c->timeout_kind < METRICS_TIMEOUT_KIND_COUNT
		           ? kinds[c->timeout_kind]
		           : "timeout-busy";
	}
	// Both sides were up and the relay broke: a peer reset or dropped it.
	if (c->handshake_ms >= 0 && c->connect_ms >= 0)
		return "reset";
	return "error";
}

// The wall clock as 2026-01-31T23:59:59.123+01:00.
static std::string iso_time()
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	struct tm tm;
	localtime_r(&now.tv_sec, &tm);
	char base[32], zone[8];
	strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
	strftime(zone, sizeof zone, "%z", &tm); // +hhmm
	char out[48];
	// %z gives "+hhmm", so "+0100" is split into "%.3s" ("+01") and zone+3 ("00") to give
	// "+01:00". Nanoseconds divided by 1000000 give 0 to 999 milliseconds, padded to three digits.
	snprintf(out, sizeof out, "%s.%03ld%.3s:%.2s", base, now.tv_nsec / 1000000, zone, zone + 3);
	return out;
}

// "[2001:db8::1]:443", "192.0.2.1:443", a Unix socket's path or "-".
static std::string peer_text(const SOCKET_ADDRESS *a, socklen_t len)
{
	// Returns empty rather than "-", and append_value then writes "-".
	if (len == 0)
		return "";
	if (a->sa.sa_family == AF_UNIX)
		return len > offsetof(sockaddr_un, sun_path) && a->un.sun_path[0] ? a->un.sun_path : "unix";
	char host[NI_MAXHOST], port[NI_MAXSERV];
	if (getnameinfo(&a->sa, len, host, sizeof host, port, sizeof port,
	        NI_NUMERICHOST | NI_NUMERICSERV) != 0)
		return "";
	if (a->sa.sa_family == AF_INET6)
		return std::string("[") + host + "]:" + port;
	return std::string(host) + ":" + port;
}

static std::string subject_of(X509 *cert)
{
	std::string out;
	BIO *bio = BIO_new(BIO_s_mem());
	if (!bio)
		return out;
	// Writes the subject into a memory BIO in RFC 2253 form; any failure yields an empty string,
	// logged as "-".
	if (X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) >= 0) {
		char *data = nullptr;
		long n = BIO_get_mem_data(bio, &data);
		if (n > 0 && data)
			out.assign(data, (size_t)n);
	}
	BIO_free(bio);
	return out;
}

// VALUE as written: "-" when empty, quoted when it holds a blank, a quote
// or a backslash.
static void append_value(std::string *line, std::string_view value)
{
	if (value.empty()) {
		*line += '-';
		return;
	}
	if (value.find_first_of(" \t\"\\") == std::string_view::npos) {
		*line += value;
		return;
	}
	*line += '"';
	// For example, a "b" becomes "a \"b\"" with the outer quotes added.
	for (char ch : value) {
		if (ch == '"' || ch == '\\')
			*line += '\\';
		*line += ch;
	}
	*line += '"';
}

static std::string ms_text(long long ms)
{
	// Negative times mark a phase that never completed and print as "-".
	return ms < 0 ? std::string() : std::to_string(ms);
}

std::string access_log_line(const conn_record *c, const std::vector<int> &fields)
{
	SSL *ssl = c->ssl.get();
	// The handshake completed (the TLS object may be shut down by now).
	bool tls_up = ssl && c->handshake_ms >= 0;
	std::string line;
	auto value = [&](int f) -> std::string {
		switch (f) {
		case ACCESS_TIME:
			return iso_time();
		case ACCESS_CLIENT:
			return peer_text(&c->peer_addr, c->peer_addr_len);
		case ACCESS_SERVICE:
			return c->access_service.empty() ? c->opt->servname : c->access_service;
		case ACCESS_SECTION:
			return c->opt->servname;
		case ACCESS_SNI: {
			const char *name = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
			return name ? name : "";
		}
		case ACCESS_TLS:
			return tls_up ? SSL_get_version(ssl) : "";
		case ACCESS_CIPHER:
			return tls_up ? SSL_get_cipher_name(ssl) : "";
		case ACCESS_ALPN: {
			const unsigned char *p = nullptr;
			unsigned len = 0;
			if (tls_up)
				SSL_get0_alpn_selected(ssl, &p, &len);
			// With no ALPN chosen p stays null and the length is forced to 0.
			return std::string((const char *)p, p ? len : 0);
		}
		case ACCESS_CERT: {
			X509 *peer = tls_up ? SSL_get0_peer_certificate(ssl) : nullptr;
			return peer ? subject_of(peer) : "";
		}
		case ACCESS_BACKEND:
			return c->listed_backend;
		case ACCESS_HANDSHAKE:
			return ms_text(c->handshake_ms);
		case ACCESS_CONNECT:
			return ms_text(c->connect_ms);
		case ACCESS_TOTAL:
			// Measured when the line is built, so the total runs up to the write.
			return ms_text(process_clock_ms() - c->created_ms);
		case ACCESS_TO_TLS:
			return std::to_string(c->ssl_bytes);
		case ACCESS_TO_SOCKET:
			return std::to_string(c->sock_bytes);
		// Reached only for ACCESS_END, since the indexes come from access_fields_parse or the full
		// range.
		default:
			return access_end_text(c);
		}
	};
	auto one = [&](int f) {
		if (!line.empty())
			line += ' ';
		line += field_names[f];
		line += '=';
		append_value(&line, value(f));
	};
	if (fields.empty())
		for (int f = 0; f < ACCESS_FIELD_COUNT; f++)
			one(f);
	else
		for (int f : fields)
			one(f);
	return line;
}

void access_log_write(const conn_record *c)
{
	const DAEMON_OPTIONS &o = conf_deployed.options;
	if (o.access_log == ACCESS_LOG_CLASSIC)
		return;
	std::string line = access_log_line(c, o.access_fields);
	// Raising the flag around this call lets access_log_demotes pass the access line itself at
	// notice level.
	writing_line = true;
	log_message(LOG_NOTICE, "%s", line.c_str());
	writing_line = false;
}

void access_log_refused(const SERVICE_OPTIONS *section, const SOCKET_ADDRESS *addr, socklen_t len)
{
	if (conf_deployed.options.access_log == ACCESS_LOG_CLASSIC)
		return;
	conn_record c; // never started: its end does nothing
	c.opt = section;
	// The address is copied only when its length fits the record's storage.
	if (addr && len > 0 && len <= (socklen_t)sizeof c.peer_addr) {
		memcpy(&c.peer_addr, addr, len);
		c.peer_addr_len = len;
	}
	c.created_ms = process_clock_ms();
	access_log_write(&c);
}

bool access_log_demotes(int level)
{
	// Only accessLog = line demotes; with both, every notice line keeps its level.
	return level == LOG_NOTICE && !writing_line &&
	       conf_deployed.options.access_log == ACCESS_LOG_LINE;
}
