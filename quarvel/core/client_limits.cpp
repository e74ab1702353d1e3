/*
 * Limits, per client and per service name, how many connections may be open at once and how many
 * may start in one second of the process clock. A client is its IPv4 address, or the /64 prefix of
 * an IPv6 address. Each service has a table of entries under a mutex, shared through a shared_ptr
 * with every client_slot admitted into it. A slot's reset decrements its entry's active count when
 * the connection ends. Refusals are logged at most once per ten seconds per client, with a count
 * of the refusals skipped since.
 */
#include "core/client_limits.h"

#include "core/conf.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/process.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

struct client_entry {
	int active = 0;
	long long window = -1; // the second its new connections are counted in
	int window_count = 0;
	long long logged_ms = -1; // the last refusal logged
	int unlogged = 0;
};

} // namespace

// The clients of one service name.
struct client_table {
	std::mutex lock;
	std::unordered_map<std::string, client_entry> clients;
};

static std::shared_ptr<client_table> table_of(const std::string &service)
{
	// Services are few and named in the configuration: the registry only
	// grows.
	static std::mutex lock;
	// Tables are keyed by servname, so sections with the same name share one set of counts.
	static std::map<std::string, std::shared_ptr<client_table>> tables;
	std::lock_guard<std::mutex> hold(lock);
	std::shared_ptr<client_table> &t = tables[service];
	if (!t)
		t = std::make_shared<client_table>();
	return t;
}

// Releases this slot's own count before taking over the other's. The moved-from shared_ptr becomes
// empty, so the other's later reset decrements nothing.
client_slot &client_slot::operator=(client_slot &&other) noexcept
{
	if (this != &other) {
		reset();
		table = std::move(other.table);
		key = std::move(other.key);
	}
	return *this;
}

void client_slot::reset()
{
	if (!table)
		return;
	{
		std::lock_guard<std::mutex> hold(table->lock);
		auto at = table->clients.find(key);
		// The lookup guards a missing entry; pruning skips entries with active connections.
		if (at != table->clients.end())
			at->second.active--;
	}
	table.reset();
}

std::string client_limits_key(const SOCKET_ADDRESS *addr, socklen_t len)
{
	char text[INET6_ADDRSTRLEN + 8];
	if (len >= (socklen_t)sizeof(sockaddr_in) && addr->sa.sa_family == AF_INET)
		return inet_ntop(AF_INET, &addr->in.sin_addr, text, sizeof text) ? text : "";
	if (len < (socklen_t)sizeof(sockaddr_in6) || addr->sa.sa_family != AF_INET6)
		return "";
	const in6_addr &a = addr->in6.sin6_addr;
	// An IPv4-mapped address counts as the plain IPv4 client, so both forms share one entry.
	if (IN6_IS_ADDR_V4MAPPED(&a))
		return inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text) ? text : "";
	in6_addr net{};
	// Keeps the first 8 bytes and zeroes the rest, so 2001:db8:1:2:3:4:5:6 becomes
	// "2001:db8:1:2::/64".
	memcpy(net.s6_addr, a.s6_addr, 8); // the /64
	if (!inet_ntop(AF_INET6, &net, text, sizeof text))
		return "";
	return std::string(text) + "/64";
}

client_limit_result client_limits_admit(const SERVICE_OPTIONS *section, const SOCKET_ADDRESS *addr,
    socklen_t len, long long now_ms, client_slot *slot)
{
	if (section->max_client_connections <= 0 && section->max_client_rate <= 0)
		return CLIENT_ADMITTED;
	std::string key = client_limits_key(addr, len);
	// An address that yields no key, such as a Unix socket, is admitted without limits.
	if (key.empty())
		return CLIENT_ADMITTED;
	std::shared_ptr<client_table> table = table_of(section->servname);
	std::lock_guard<std::mutex> hold(table->lock);
	// Clients with nothing running and nothing counted this second go.
	if (table->clients.size() > 4096)
		std::erase_if(table->clients, [&](const auto &e) {
			// An entry that has never logged has logged_ms -1, which passes the ten-second test
			// once the clock is past 9999.
			return e.second.active <= 0 && e.second.window != now_ms / 1000 &&
			       now_ms - e.second.logged_ms > 10000;
		});
	client_entry &e = table->clients[key];
	// The open-connection cap is checked before the rate window, so this refusal leaves the
	// window's count as it was.
	if (section->max_client_connections > 0 && e.active >= section->max_client_connections)
		return CLIENT_OVER_CONNECTIONS;
	long long second = now_ms / 1000;
	if (e.window != second) {
		e.window = second;
		e.window_count = 0;
	}
	// With a rate of 5, five admissions in second 12 fill the window. A sixth at 12.9 s is refused
	// and not counted, and the window restarts at 13.0 s.
	if (section->max_client_rate > 0 && e.window_count >= section->max_client_rate)
		return CLIENT_OVER_RATE;
	e.window_count++;
	e.active++;
	// Any earlier admission held by the slot is released before it takes this one.
	slot->reset();
	slot->table = std::move(table);
	slot->key = std::move(key);
	return CLIENT_ADMITTED;
}

bool client_limits_check(const SERVICE_OPTIONS *section, const SOCKET_ADDRESS *addr, socklen_t len,
    client_slot *slot)
{
	long long now = process_clock_ms();
	client_limit_result r = client_limits_admit(section, addr, len, now, slot);
	if (r == CLIENT_ADMITTED)
		return true;
	// The metric's second argument is 0 for the connection cap and 1 for the rate.
	metrics_client_refused(section, r == CLIENT_OVER_CONNECTIONS ? 0 : 1);
	client_limits_log_refusal(section, client_limits_key(addr, len), r, now);
	return false;
}

void client_limits_log_refusal(const SERVICE_OPTIONS *section, const std::string &key,
    client_limit_result why, long long now_ms)
{
	std::shared_ptr<client_table> table = table_of(section->servname);
	int unlogged;
	{
		std::lock_guard<std::mutex> hold(table->lock);
		// Creates an entry for a client that has none yet.
		client_entry &e = table->clients[key];
		// Inside ten seconds of the last line, only the count of skipped refusals grows.
		if (e.logged_ms >= 0 && now_ms - e.logged_ms < 10000) {
			e.unlogged++;
			return;
		}
		e.logged_ms = now_ms;
		unlogged = e.unlogged;
		e.unlogged = 0;
	}
	bool conns = why == CLIENT_OVER_CONNECTIONS;
	// The line is written after the lock is released.
	log_message(LOG_NOTICE,
	    "Service [%s]: connection from client %s refused: %s (%d) reached (%d more refused "
	    "since the last line)",
	    section->servname.c_str(), key.c_str(), conns ? "maxClientConnections" : "maxClientRate",
	    conns ? section->max_client_connections : section->max_client_rate, unlogged);
}
