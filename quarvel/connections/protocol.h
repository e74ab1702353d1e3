// Protocol negotiation: the table of application protocols a section may
// speak around the TLS handshake (STARTTLS upgrades, proxy dialogues, the
// PROXY header, the dravik credentials relay) and the check that binds a
// section to its protocol's steps. The steps run on the connection's loop
// and end a failing connection with conn_abort.
#pragma once

#include "core/loop.h"

struct conn_record;
struct SERVICE_OPTIONS;

typedef task<void> (*protocol_step)(conn_record *c);

// The hooks of one protocol for one mode (client or server section). The
// init hook runs when the section is checked; the early, middle and late
// steps run on each connection.
struct protocol_ops {
	void (*init)(SERVICE_OPTIONS *section);
	protocol_step early;
	protocol_step middle;
	protocol_step late;
};

struct protocol_entry {
	const char *name;
	protocol_ops client;
	protocol_ops server;
};

// The entry named NAME (any case), or nullptr.
const protocol_entry *protocol_find(const char *name);

// Checks the section's protocol: sets its steps and flags, or returns the
// error text. Main thread, during the section checks.
const char *protocol_check(SERVICE_OPTIONS *section);

struct layer_hooks;

// Fills TABLE's protocol hooks: the section checks use protocol_check,
// -help lists the table's protocols, SOCKS clients ask the system for the
// original destination.
void protocol_hooks(layer_hooks *table);
