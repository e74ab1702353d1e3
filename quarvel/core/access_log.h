// The access log: one line per connection, written at notice level when
// its record ends, with the fields the global accessLogFormat names
// (every field by default), each as NAME=VALUE separated by one space; a
// value with a space, a double quote or a backslash is quoted with those
// escaped by a backslash, an unknown one is "-". With accessLog = line it
// replaces the connection's other notice lines (they go to info level);
// with both, they stay; with classic (the default) it is not written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

struct conn_record;
struct SERVICE_OPTIONS;
union SOCKET_ADDRESS;

enum access_log_mode { ACCESS_LOG_CLASSIC, ACCESS_LOG_LINE, ACCESS_LOG_BOTH };

enum access_field {
	ACCESS_TIME,      // the end, ISO 8601 with milliseconds and the zone
	ACCESS_CLIENT,    // the peer's address and port, IPv6 in brackets
	ACCESS_SERVICE,   // the section that accepted the connection
	ACCESS_SECTION,   // the section that served it (after an SNI switch)
	ACCESS_SNI,       // the server name of the handshake
	ACCESS_TLS,       // the protocol version
	ACCESS_CIPHER,
	ACCESS_ALPN,
	ACCESS_CERT,      // the peer certificate's subject (RFC 2253)
	ACCESS_BACKEND,   // the address connected to
	ACCESS_HANDSHAKE, // milliseconds from accept to the end of the handshake
	ACCESS_CONNECT,   // milliseconds connecting the back end
	ACCESS_TOTAL,     // milliseconds from accept to the end
	ACCESS_TO_TLS,    // bytes sent to the TLS side
	ACCESS_TO_SOCKET, // bytes sent to the plain side
	ACCESS_END,       // why it ended (access_end_text)
	ACCESS_FIELD_COUNT
};

// The field names as written (and read by accessLogFormat).
const char *access_field_name(access_field f);
// Reads a list of field names separated by commas or blanks; false with
// the unknown name in *BAD.
bool access_fields_parse(std::string_view text, std::vector<int> *fields, std::string *bad);

// Which side of a connection closed first (the transfer loop tells).
enum access_closer { ACCESS_CLOSER_NONE, ACCESS_CLOSER_TLS, ACCESS_CLOSER_SOCKET };

// Called by the transfer loop after each pass: whether the plain side's
// reading and the TLS side's reading have ended; the first side seen
// closed is kept.
void access_log_closes(conn_record *c, bool socket_closed, bool tls_closed);

// Why C ended: "client-closed", "backend-closed", "timeout-handshake",
// "timeout-busy", "timeout-idle", "refused", "reset" (a peer broke off an
// established relay) or "error" (anything else that failed).
const char *access_end_text(const conn_record *c);
// The line of C with FIELDS (empty: all), without the log's own prefix.
std::string access_log_line(const conn_record *c, const std::vector<int> &fields);
// Writes the line of a connection of SECTION from ADDR (LEN bytes; none
// when 0) refused before a record took it, when the configuration asks.
void access_log_refused(const SERVICE_OPTIONS *section, const SOCKET_ADDRESS *addr, socklen_t len);
// Writes C's line when the deployed configuration asks for it.
void access_log_write(const conn_record *c);
// Whether a notice line of the calling connection thread goes to info
// level instead (accessLog = line).
bool access_log_demotes(int level);
