// A PROXY header from a trusted load balancer in front of a section: the
// sender's address is checked against the section's trusted networks, the
// header read (exactly its bytes) and the client it names put in the
// connection's record, so that the log, the listing and the header sent on
// show the real client.
#pragma once

#include "core/loop.h"
#include "core/net_address.h"

#include <span>

struct conn_record;
struct conf_net;

// Whether ADDR lies in one of NETS (IPv4 peers seen as mapped IPv6
// addresses match IPv4 networks).
bool proxy_inbound_trusted(std::span<const conf_net> nets, const SOCKET_ADDRESS *addr);

// Reads the header of C's local client; a sender that is not trusted or a
// missing, truncated or malformed header ends the connection with a log
// line.
task<void> proxy_inbound_read(conn_record *c);
