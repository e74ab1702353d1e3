// The steps behind the protocol table and the helpers they share. Every
// step reads and writes the connection's descriptors with the dialogue I/O
// of net_io.h and ends a failing connection with conn_abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/loop.h"

struct conn_record;
struct SERVICE_OPTIONS;
union SOCKET_ADDRESS;

// Shared helpers (protocol.cpp)
// Whether TEXT starts with PREFIX, ignoring case.
bool proto_prefix(std::string_view text, std::string_view prefix);
// Logs TEXT at err level and ends the connection with STATUS.
[[noreturn]] void proto_fail(conn_record *c, int status, const char *text);
// Base64 without line breaks; false when the encoder fails.
bool proto_base64(std::string_view in, std::string *out);
// Decodes Base64 (padding trimmed from the length); false on bad input.
bool proto_unbase64(std::string_view in, std::string *out);
// Waits 200 ms for the local client to speak first: true when it did.
// LABEL names the wait in the system error logged when it fails.
task<bool> proto_client_speaks_first(conn_record *c, const char *label);
// Resolves a destination named by the peer (HOST and PORT) into the
// connection's working address list; peer text never names a local
// socket path. Returns the number of addresses. The look-up runs in the
// blocking-work pool.
task<int> proto_resolve_peer(conn_record *c, const std::string &host, unsigned port);
// The first address of HOST and PORT (host_resolve_one, in the pool).
task<int> proto_resolve_one(SOCKET_ADDRESS *addr, const std::string &host, const std::string &port);

// Send PREFIX, SECRET and a line ending (plain descriptor FD, or TLS);
// the debug log shows the prefix only. The line is wiped afterwards.
task<void> proto_fd_secret(conn_record *c, int fd, const char *prefix, const std::string &secret);
task<void> proto_ssl_secret(conn_record *c, const char *prefix, const std::string &secret);
// Writes BYTES over TLS and wipes them.
task<void> proto_ssl_write_wiped(conn_record *c, std::string *bytes);
// Overwrites TEXT with zeros.
void proto_wipe(std::string *text);

// Reads header lines from FD up to the empty line.
task<void> proto_headers_skip(conn_record *c, int fd);

// The plain descriptors of a dialogue before TLS: the remote server and the
// local client.
int proto_server_fd(conn_record *c);
int proto_client_rfd(conn_record *c);
int proto_client_wfd(conn_record *c);

// Mail and news (protocol_mail.cpp)
task<void> smtp_client_middle(conn_record *c);
task<void> smtp_client_late(conn_record *c);
task<void> smtp_server_middle(conn_record *c);
task<void> pop3_client_middle(conn_record *c);
task<void> pop3_server_middle(conn_record *c);
task<void> imap_client_middle(conn_record *c);
task<void> imap_server_middle(conn_record *c);
task<void> nntp_client_middle(conn_record *c);

// Binary upgrades (protocol_binary.cpp)
task<void> ldap_client_middle(conn_record *c);
task<void> pgsql_client_middle(conn_record *c);
task<void> pgsql_server_early(conn_record *c);
task<void> cifs_client_middle(conn_record *c);
task<void> cifs_server_early(conn_record *c);

// Proxies (protocol_proxy.cpp)
task<void> connect_client_middle(conn_record *c);
task<void> connect_server_early(conn_record *c);
task<void> socks_client_late(conn_record *c);
task<void> socks_server_middle(conn_record *c);
task<void> socks_server_late(conn_record *c);
task<void> proxy_server_late(conn_record *c);

// NTLM (protocol_ntlm.cpp)
// The Base64 of the type 1 message; false when encoding fails.
bool ntlm_type1(std::string *out);
// The Base64 of the type 3 message answering the Base64 type 2 message
// CHALLENGE; false when it cannot be built. MD4 comes from the legacy
// provider, loaded on first use.
bool ntlm_type3(std::string_view challenge, const std::string &user, std::string_view password,
    const std::string &domain, std::string *out);
// The NTLM exchange of an HTTP CONNECT client: ends after the second
// CONNECT request's authorization line.
task<void> ntlm_exchange(conn_record *c);

// Credentials relay (protocol_dravik.cpp)
task<void> dravik_client_late(conn_record *c);
task<void> dravik_server_middle(conn_record *c);
task<void> dravik_server_late(conn_record *c);
task<void> dravikctrl_client_early(conn_record *c);
// The user name escaped for a distinguished name.
std::string dravik_escape(std::string_view user);
// Clears the stored credentials (tests).
void dravik_credentials_clear();
