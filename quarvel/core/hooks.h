// The one table through which a lower layer calls up into a higher one.
// The program installs it once at start-up, before the configuration is
// read; tests install their own. An empty entry means the layer above is
// absent: the caller says what it does then.
#pragma once

#include <cstddef>

struct SERVICE_OPTIONS;
union SOCKET_ADDRESS;

struct layer_hooks {
	// Core to TLS: checks a finished section (FINAL after the last one),
	// 0 when it is usable. Empty: sections are taken unchecked.
	int (*check_section)(SERVICE_OPTIONS *section, bool final);
	// Core to TLS: frees what the TLS layer built for a section (context,
	// saved sessions) when the section is freed.
	void (*section_release)(SERVICE_OPTIONS *section);
	// Core to connections: the name of the INDEX-th protocol of the
	// protocol table, null past its end (-help names none without it).
	const char *(*protocol_name)(size_t index);
	// TLS to connections: checks a section's protocol, setting its steps,
	// and returns an error text or null. Empty: any protocol is refused.
	const char *(*protocol_check)(SERVICE_OPTIONS *section);
	// Within connections: where a SOCKS client finds the destination the
	// local connection was addressed to (tests give one of their own).
	int (*original_destination)(int fd, SOCKET_ADDRESS *addr);
};

// Installs TABLE (copied); an empty table takes every hook away.
void hooks_install(const layer_hooks &table);
// The installed table.
const layer_hooks &hooks();
