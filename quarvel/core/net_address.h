// Socket addresses, address lists and the resolver that turns configuration
// targets ("[host:]port" or a Unix-domain path) into them, plus address text.
// A list is owned by its section (or by a connection for a working copy); the
// resolver is reentrant and may run in any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct addrinfo;

// One IPv4, IPv6 or Unix-domain address (112 bytes).
union SOCKET_ADDRESS {
	sockaddr sa;
	sockaddr_in in;
	sockaddr_in6 in6;
	sockaddr_un un;
};

// Texts in file order (targets, check lists, configuration commands).
struct TEXT_LIST {
	std::vector<std::string> texts;
};

// Resolved targets plus the names they came from.
struct ADDRESS_LIST {
	const ADDRESS_LIST *parent = this; // list this one was copied from
	std::vector<SOCKET_ADDRESS> addr;
	uint32_t start = 0;   // round-robin start position
	uint32_t passive = 0; // accept targets: ask for bindable addresses
	TEXT_LIST names;
};

// Length of an address from its family (0, 110, 16 or 28).
socklen_t addr_len(const SOCKET_ADDRESS *addr);

// Printable "host:port", "port", a path or "unnamed socket".
std::string addr_text(const SOCKET_ADDRESS *addr, socklen_t len);

// Whether the port of a "[host:]port" target is one a socket can use: a
// decimal port must be at most 65535, and not 0 unless ZERO_OK. Service
// names and Unix-domain paths pass; the resolver judges those.
bool endpoint_port_valid(std::string_view text, bool zero_ok);

// Whether the port of a "[host:]port" target is a number or a TCP service
// the system knows by name (Unix-domain paths pass).
bool endpoint_service_known(std::string_view text);

// Resolves every name of LIST into its addresses; returns their number.
// With UNRESOLVED, the index of the first name that gave no address is
// stored there (the number of names when all gave some).
int address_list_fill(ADDRESS_LIST *list, size_t *unresolved = nullptr);
int address_list_snapshot(ADDRESS_LIST *target, const ADDRESS_LIST *source);
int endpoint_append(ADDRESS_LIST *list, std::string_view text);
int host_resolve_one(SOCKET_ADDRESS *out, const char *host, const char *port, int passive);
int endpoint_resolve_one(SOCKET_ADDRESS *out, std::string_view text, int passive);

// Resolver seam: tests and the fuzzer replace the system lookup.
struct resolver_ops {
	int (*lookup)(const char *host, const char *port, const addrinfo *hints, addrinfo **res);
	void (*release)(addrinfo *res);
	void (*pause)(); // wait before retrying a temporary failure
};
void resolver_set_ops(const resolver_ops *ops); // nullptr restores the system's
const char *resolver_error_text(int code);
