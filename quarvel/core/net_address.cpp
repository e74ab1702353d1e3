/*
 * Turns configuration targets ("[host:]port" or a Unix-domain path) into socket addresses, checks
 * their ports, and formats addresses as text. Every lookup goes through the `resolver` ops table,
 * which starts as the system's getaddrinfo and can be swapped with `resolver_set_ops`.
 * `resolve_append` is the core: it retries temporary failures and then a lookup without
 * AI_ADDRCONFIG. `address_list_fill` runs it over each name of a list and then picks a random
 * round-robin start. The single-address helpers resolve into a temporary list and pick an IPv4
 * address first.
 */
#include "core/net_address.h"

#include "core/log.h"
#include "core/pollset.h"

#include <netdb.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

static int system_lookup(const char *host, const char *port, const addrinfo *hints,
    addrinfo **res)
{
	return getaddrinfo(host, port, hints, res);
}

static void system_pause()
{
	pollset_nap(1, 0);
}

static const resolver_ops system_resolver = {
	.lookup = system_lookup,
	.release = freeaddrinfo,
	.pause = system_pause,
};
// Shared by all lookups; `resolver_set_ops` replaces it, and a null argument puts back
// `system_resolver`.
static const resolver_ops *resolver = &system_resolver;

void resolver_set_ops(const resolver_ops *ops)
{
	resolver = ops ? ops : &system_resolver;
}

socklen_t addr_len(const SOCKET_ADDRESS *addr)
{
	switch (addr->sa.sa_family) {
	case AF_UNSPEC:
		return 0;
	case AF_UNIX:
		return sizeof(sockaddr_un);
	case AF_INET:
		return sizeof(sockaddr_in);
	case AF_INET6:
		return sizeof(sockaddr_in6);
	}
	// An unknown family is logged, and the full union size is returned so a caller still has a
	// usable length.
	log_message(LOG_ERR, "INTERNAL ERROR: Unknown sa_family: %d", addr->sa.sa_family);
	return sizeof(SOCKET_ADDRESS);
}

const char *resolver_error_text(int code)
{
	switch (code) {
	case EAI_BADFLAGS:
		return "Invalid value for ai_flags (EAI_BADFLAGS)";
	case EAI_NONAME:
		return "Neither nodename nor servname known (EAI_NONAME)";
	case EAI_AGAIN:
		return "Temporary failure in name resolution (EAI_AGAIN)";
	case EAI_FAIL:
		return "Non-recoverable failure in name resolution (EAI_FAIL)";
	case EAI_NODATA:
		return "No address associated with nodename (EAI_NODATA)";
	case EAI_FAMILY:
		return "ai_family not supported (EAI_FAMILY)";
	case EAI_SOCKTYPE:
		return "ai_socktype not supported (EAI_SOCKTYPE)";
	case EAI_SERVICE:
		return "servname is not supported for ai_socktype (EAI_SERVICE)";
	case EAI_ADDRFAMILY:
		return "Address family for nodename not supported (EAI_ADDRFAMILY)";
	case EAI_MEMORY:
		return "Memory allocation failure (EAI_MEMORY)";
	case EAI_SYSTEM:
		return "System error returned in errno (EAI_SYSTEM)";
	}
	return "Unknown error";
}

std::string addr_text(const SOCKET_ADDRESS *addr, socklen_t len)
{
	// A length that covers only the family field is reported as an unnamed socket.
	if (len == sizeof(sa_family_t))
		return "unnamed socket";
	char host[256], serv[256];
	int rc = getnameinfo(&addr->sa, len, host, sizeof host, serv, sizeof serv,
	    NI_NUMERICHOST | NI_NUMERICSERV);
	if (rc) {
		log_message(LOG_ERR, "getnameinfo: %s", resolver_error_text(rc));
		return "unresolvable address";
	}
	// With both parts present this gives "host:port"; with only a service it gives just the port,
	// and with only a host just the host.
	if (serv[0])
		return host[0] ? std::string(host) + ":" + serv : std::string(serv);
	if (host[0])
		return host;
	return "unnamed socket";
}

bool endpoint_port_valid(std::string_view text, bool zero_ok)
{
	// Paths, and ports that are empty or not all digits (service names), pass here and are left to
	// the resolver.
	if (!text.empty() && text[0] == '/')
		return true;
	size_t colon = text.rfind(':');
	std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
	if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)
		return true;
	// Leading zeros are dropped before the length check, so more than five digits is out of range
	// without calling `stoul`. "065536" becomes "65536", which is above 65535 and fails. "000"
	// becomes empty, reads as 0, and passes only with `zero_ok`.
	port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
	if (port.size() > 5)
		return false;
	unsigned long n = port.empty() ? 0 : std::stoul(std::string(port));
	return n <= 65535 && (zero_ok || n > 0);
}

// Resolves one "[host:]port" or "/path" text and appends its addresses;
// returns the number appended.
static int resolve_append(ADDRESS_LIST *list, std::string_view text, bool passive)
{
	if (!text.empty() && text[0] == '/') {
		// The path needs room for the family field and a terminating NUL. With the 110-byte
		// `sockaddr_un` noted in the header, a 107-byte path fits exactly; one more is refused.
		if (text.size() + 3 > sizeof(sockaddr_un)) {
			log_message(LOG_ERR, "Unix socket path is too long");
			return 0;
		}
		SOCKET_ADDRESS a;
		memset(&a, 0, sizeof a);
		a.un.sun_family = AF_UNIX;
		memcpy(a.un.sun_path, text.data(), text.size());
		list->addr.push_back(a);
		return 1;
	}
	// The system resolver takes a decimal port modulo 65536.
	if (!endpoint_port_valid(text, true)) {
		log_message(LOG_ERR, "Port number out of range in \"%.*s\"", (int)text.size(),
		    text.data());
		return 0;
	}
	std::string host, port;
	// The split is at the last colon, so "::1:80" gives host "::1" and port "80". With no host,
	// `node` is null, so getaddrinfo returns the wildcard address when passive and loopback
	// otherwise, which the error text below mirrors.
	size_t colon = text.rfind(':');
	if (colon == std::string_view::npos) {
		port = std::string(text);
	} else {
		host = std::string(text.substr(0, colon));
		port = std::string(text.substr(colon + 1));
	}
	// A bracketed IPv6 literal is accepted as well as a bare one.
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);
	const char *node = host.empty() ? nullptr : host.c_str();

	addrinfo hints;
	memset(&hints, 0, sizeof hints);
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;
	hints.ai_flags = AI_ADDRCONFIG | (passive ? AI_PASSIVE : 0);
	addrinfo *res = nullptr;
	int retries = 0;
	int rc;
	for (;;) {
		rc = resolver->lookup(node, port.c_str(), &hints, &res);
		if (!rc)
			break;
		if (rc == EAI_SERVICE) {
			log_message(LOG_ERR, "Unknown TCP service \"%s\"", port.c_str());
			return 0;
		}
		// `retries` is never reset, so after three EAI_AGAIN results no later one is retried, even
		// after AI_ADDRCONFIG is dropped.
		if (rc == EAI_AGAIN && retries < 3) {
			retries++;
			log_message(LOG_DEBUG, "getaddrinfo: EAI_AGAIN received: retrying");
			resolver->pause();
			continue;
		}
		// AI_ADDRCONFIG hides families with no configured address, so one more lookup is made
		// without it before giving up.
		if (hints.ai_flags & AI_ADDRCONFIG) {
			hints.ai_flags &= ~AI_ADDRCONFIG;
			continue;
		}
		log_message(LOG_ERR, "Error resolving \"%s\": %s",
		    node ? node : (passive ? "0.0.0.0" : "127.0.0.1"), resolver_error_text(rc));
		return 0;
	}
	// Addresses are gathered first so that an oversized entry leaves the list unchanged.
	std::vector<SOCKET_ADDRESS> found;
	for (addrinfo *ai = res; ai; ai = ai->ai_next) {
		if (ai->ai_addrlen > sizeof(SOCKET_ADDRESS)) {
			log_message(LOG_ERR, "INTERNAL ERROR: ai_addrlen value too big");
			resolver->release(res);
			return 0;
		}
		SOCKET_ADDRESS a;
		memset(&a, 0, sizeof a);
		memcpy(&a, ai->ai_addr, ai->ai_addrlen);
		found.push_back(a);
	}
	resolver->release(res);
	list->addr.insert(list->addr.end(), found.begin(), found.end());
	return (int)found.size();
}

int endpoint_append(ADDRESS_LIST *list, std::string_view text)
{
	return resolve_append(list, text, list->passive != 0);
}

bool endpoint_service_known(std::string_view text)
{
	if (!text.empty() && text[0] == '/')
		return true;
	size_t colon = text.rfind(':');
	std::string port(colon == std::string_view::npos ? text : text.substr(colon + 1));
	// Unlike `endpoint_port_valid`, an empty port fails here. A name is known when the reentrant
	// `getservbyname_r` succeeds and also sets `found`.
	if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos)
		return true;
	servent entry, *found = nullptr;
	char buf[1024];
	return !port.empty() && getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 &&
	       found;
}

int address_list_fill(ADDRESS_LIST *list, size_t *unresolved)
{
	list->addr.clear();
	// `unresolved` starts at the name count and is lowered only by the first name that gives no
	// address. With names a, b and c, where b and c fail, it ends at 1.
	if (unresolved)
		*unresolved = list->names.texts.size();
	for (size_t i = 0; i < list->names.texts.size(); i++)
		if (resolve_append(list, list->names.texts[i], list->passive != 0) <= 0 && unresolved &&
		    *unresolved == list->names.texts.size())
			*unresolved = i;
	list->start = 0;
	// The start is drawn from [0, size). If `RAND_bytes` fails it is 0, and a list of zero or one
	// address also starts at 0.
	if (list->addr.size() > 1) {
		uint32_t r = 0;
		if (RAND_bytes((unsigned char *)&r, sizeof r) != 1)
			r = 0;
		list->start = r % (uint32_t)list->addr.size();
	}
	return (int)list->addr.size();
}

int address_list_snapshot(ADDRESS_LIST *target, const ADDRESS_LIST *source)
{
	// `parent` is copied from `source`, not set to it, so snapshots of snapshots all point at the
	// same list.
	target->parent = source->parent;
	target->addr = source->addr;
	target->start = source->start;
	target->passive = source->passive;
	target->names = source->names;
	// A source with no addresses yet is resolved now from the copied names.
	if (target->addr.empty())
		return address_list_fill(target);
	return (int)target->addr.size();
}

// The preferred address of a list: the first IPv4 one, else the first if it
// is IPv6, else the first IPv6 one, else the first.
static const SOCKET_ADDRESS *address_preferred(const ADDRESS_LIST *list)
{
	for (const SOCKET_ADDRESS &a : list->addr)
		if (a.sa.sa_family == AF_INET)
			return &a;
	// The list must not be empty; `endpoint_resolve_one` calls this only after at least one
	// address was appended.
	if (list->addr[0].sa.sa_family == AF_INET6)
		return &list->addr[0];
	for (const SOCKET_ADDRESS &a : list->addr)
		if (a.sa.sa_family == AF_INET6)
			return &a;
	return &list->addr[0];
}

int host_resolve_one(SOCKET_ADDRESS *out, const char *host, const char *port, int passive)
{
	std::string text = std::string(host ? host : "") + ":" + (port ? port : "0");
	// A null or empty host leaves only the port, and a null port becomes "0". Host "h" with a null
	// port resolves "h:0".
	if (!host || !*host)
		text = port ? port : "0";
	return endpoint_resolve_one(out, text, passive);
}

int endpoint_resolve_one(SOCKET_ADDRESS *out, std::string_view text, int passive)
{
	ADDRESS_LIST tmp;
	tmp.passive = (uint32_t)passive;
	int n = resolve_append(&tmp, text, passive != 0);
	// `out` is written only when something resolved; on 0 it keeps its earlier contents.
	if (n > 0)
		*out = *address_preferred(&tmp);
	return n;
}
