// Limits per client address of a service: connections at once
// (maxClientConnections) and new connections per second
// (maxClientRate). A client is an IPv4 address or an IPv6 /64 (an IPv4
// address mapped into IPv6 counts as that IPv4 address); Unix socket peers
// are not limited. The counts of a service name are kept across reloads;
// the accepting thread admits, and each admitted connection holds a slot
// that gives its place back when the connection's record goes.
#pragma once

#include "core/net_address.h"

#include <memory>
#include <string>

struct SERVICE_OPTIONS;
struct client_table;

// A connection's place in its client's count; given back when it goes.
class client_slot {
public:
	client_slot() = default;
	client_slot(const client_slot &) = delete;
	client_slot &operator=(const client_slot &) = delete;
	client_slot(client_slot &&other) noexcept { *this = std::move(other); }
	client_slot &operator=(client_slot &&other) noexcept;
	~client_slot() { reset(); }
	void reset();

	std::shared_ptr<client_table> table;
	std::string key;
};

enum client_limit_result { CLIENT_ADMITTED, CLIENT_OVER_CONNECTIONS, CLIENT_OVER_RATE };

// Counts a new connection of SECTION from ADDR at NOW_MS (a monotonic
// clock in milliseconds); refused ones are not counted. An admitted one
// gets its place in *SLOT (none when the section has no limits).
client_limit_result client_limits_admit(const SERVICE_OPTIONS *section, const SOCKET_ADDRESS *addr,
    socklen_t len, long long now_ms, client_slot *slot);
// The client ADDR as it is counted: "192.0.2.1", "2001:db8:1:2::/64", or
// empty when it is not limited.
std::string client_limits_key(const SOCKET_ADDRESS *addr, socklen_t len);
// client_limits_admit at the present moment; a refusal is counted in the
// metrics and logged (client_limits_log_refusal). False: refused.
bool client_limits_check(const SERVICE_OPTIONS *section, const SOCKET_ADDRESS *addr, socklen_t len,
    client_slot *slot);
// Logs a refusal of client KEY by SECTION, at most once every 10 seconds
// per client and section (with the number of refusals left unlogged).
void client_limits_log_refusal(const SERVICE_OPTIONS *section, const std::string &key,
    client_limit_result why, long long now_ms);
