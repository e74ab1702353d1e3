// Destination patterns: the "host:port" texts a proxy section (CONNECT or
// SOCKS server) lets its clients ask for. A host is a name or address
// (IPv6 in brackets), "*" for any host or "*.domain" for the names ending in
// ".domain"; a port is a number or "*". Names compare without regard to case.
#pragma once

#include <string_view>

// Whether TEXT is a well-formed pattern.
bool dest_pattern_valid(std::string_view text);
// Whether PATTERN admits the destination HOST (as the client named it,
// without brackets) and PORT.
bool dest_pattern_match(std::string_view pattern, std::string_view host, unsigned port);
// Whether PATTERN admits every host on every port ("*:*").
bool dest_pattern_any(std::string_view pattern);
