/*
 * Checks and matches destination patterns. Both checks split a pattern at its last colon and read
 * the port first. Matching then tries, in order, any host, a name suffix, an address comparison
 * and last a name comparison without regard to case.
 */
#include "core/dest_pattern.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include <string>

// Splits a pattern at its last ":" into host (brackets removed) and port.
static bool split(std::string_view text, std::string_view *host, std::string_view *port)
{
	size_t colon = text.rfind(':');
	// ":80" and "host:" have no host or no port; "[::1]:443" gives host "::1", while "::1:443" is
	// refused for lacking brackets.
	if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
		return false;
	*host = text.substr(0, colon);
	*port = text.substr(colon + 1);
	if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
		*host = host->substr(1, host->size() - 2);
	else if (host->find(':') != std::string_view::npos)
		return false; // an IPv6 address needs its brackets
	return !host->empty();
}

// The port of a pattern: 0 for "*", else 1 to 65535; -1 when malformed.
static long port_value(std::string_view port)
{
	if (port == "*")
		return 0;
	// More than five digits is out of range at once, which also keeps value from growing; "0" and
	// "65536" come out as -1.
	if (port.empty() || port.size() > 5)
		return -1;
	long value = 0;
	for (char ch : port) {
		if (ch < '0' || ch > '9')
			return -1;
		value = value * 10 + (ch - '0');
	}
	return value >= 1 && value <= 65535 ? value : -1;
}

static bool iequal(std::string_view a, std::string_view b)
{
	return a.size() == b.size() && !strncasecmp(a.data(), b.data(), a.size());
}

bool dest_pattern_valid(std::string_view text)
{
	std::string_view host, port;
	if (!split(text, &host, &port) || port_value(port) < 0)
		return false;
	if (host.find('*') == std::string_view::npos)
		return true;
	// "*" alone or "*." and at least one more character, nothing else.
	return host == "*" ||
	       (host.size() > 2 && host.substr(0, 2) == "*." &&
	           host.find('*', 1) == std::string_view::npos);
}

bool dest_pattern_match(std::string_view pattern, std::string_view host, unsigned port)
{
	std::string_view phost, pport;
	if (!split(pattern, &phost, &pport))
		return false;
	long want = port_value(pport);
	// A wanted port of 0 ("*") admits every port.
	if (want < 0 || (want && (unsigned)want != port))
		return false;
	if (phost == "*")
		return true;
	if (phost.size() > 2 && phost.substr(0, 2) == "*.") {
		std::string_view suffix = phost.substr(1); // ".domain"
		// "*.b.lan" keeps ".b.lan": "a.b.lan" matches, while "b.lan" is too short to.
		return host.size() > suffix.size() &&
		       iequal(host.substr(host.size() - suffix.size()), suffix);
	}
	// Addresses compare as addresses, so "::1" matches "0:0::1".
	unsigned char a[16], b[16];
	std::string h(host), p(phost);
	// Only when both texts parse as the same family are bytes compared; a name against an address
	// falls through to the text comparison.
	for (int family : {AF_INET, AF_INET6})
		if (inet_pton(family, h.c_str(), a) == 1 && inet_pton(family, p.c_str(), b) == 1)
			return !memcmp(a, b, family == AF_INET ? 4 : 16);
	return iequal(host, phost);
}

bool dest_pattern_any(std::string_view pattern)
{
	std::string_view host, port;
	return split(pattern, &host, &port) && host == "*" && port == "*";
}
