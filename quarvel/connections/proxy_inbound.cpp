/*
 * Accepts a PROXY header only from a peer whose address lies in one of the section's trusted
 * networks. It reads the header from the local client's descriptor in the sizes proxy_header_parse
 * asks for, then puts the client's addresses in place of the connection's own.
 * proxy_inbound_trusted tries the networks in order, and net_match tests one prefix.
 */
#include "connections/proxy_inbound.h"

#include "connections/conn.h"
#include "connections/net_io.h"
#include "connections/proxy_header.h"
#include "core/conf.h"
#include "core/conn_record.h"
#include "core/log.h"

#include <cstring>
#include <vector>

static bool net_match(const conf_net &net, const SOCKET_ADDRESS *addr)
{
	const unsigned char *bytes;
	int family = addr->sa.sa_family;
	if (family == AF_UNIX)
		return net.family == AF_UNIX;
	if (family == AF_INET) {
		bytes = (const unsigned char *)&addr->in.sin_addr;
	} else if (family == AF_INET6) {
		bytes = addr->in6.sin6_addr.s6_addr;
		// A mapped IPv6 address is compared by its last four bytes against an IPv4 network.
		if (net.family == AF_INET && IN6_IS_ADDR_V4MAPPED(&addr->in6.sin6_addr)) {
			bytes += 12;
			family = AF_INET;
		}
	} else {
		return false;
	}
	if (family != net.family)
		return false;
	// Whole bytes are compared first, then the top REST bits of the next byte. For a /20 network,
	// two bytes are compared and the third under mask (0xff00 >> 4) & 0xff = 0xf0.
	int whole = net.bits / 8, rest = net.bits % 8;
	if (memcmp(bytes, net.bytes, (size_t)whole))
		return false;
	if (!rest)
		return true;
	unsigned mask = (0xff00u >> rest) & 0xff;
	return ((bytes[whole] ^ net.bytes[whole]) & mask) == 0;
}

bool proxy_inbound_trusted(std::span<const conf_net> nets, const SOCKET_ADDRESS *addr)
{
	for (const conf_net &net : nets)
		if (net_match(net, addr))
			return true;
	return false;
}

task<void> proxy_inbound_read(conn_record *c)
{
	const SERVICE_OPTIONS *s = c->opt;
	std::string sender = addr_text(&c->peer_addr, c->peer_addr_len);
	if (!c->peer_addr_len || !proxy_inbound_trusted(s->proxy_trusted, &c->peer_addr)) {
		log_message(LOG_WARNING, "Service [%s] REFUSED connection from %s: not a trusted PROXY header sender",
		    s->servname.c_str(), sender.c_str());
		conn_abort(c, 1);
	}
	// Read no further than the header: what follows belongs to the client.
	std::vector<unsigned char> buf;
	proxy_header_parsed header;
	size_t need;
	const char *error;
	for (;;) {
		// Starting from an empty buffer, each MORE grows it to the size asked and reads only the
		// difference. So no byte after the header is taken from the descriptor.
		proxy_parse_status status = proxy_header_parse(buf, &header, &need, &error);
		if (status == PROXY_PARSE_OK)
			break;
		if (status == PROXY_PARSE_BAD) {
			log_message(LOG_ERR, "Service [%s] closed connection from %s: %s", s->servname.c_str(),
			    sender.c_str(), error);
			conn_abort(c, 1);
		}
		size_t have = buf.size();
		buf.resize(need);
		co_await s_read(c, c->local_rfd.fd, buf.data() + have, need - have);
	}
	// A local header leaves the connection's own addresses in place.
	if (header.local) {
		log_message(LOG_INFO, "PROXY header version %d from %s names no client", header.version,
		    sender.c_str());
		co_return;
	}
	c->peer_addr = header.src;
	c->peer_addr_len = header.src_len;
	c->proxied_local = header.dst;
	c->proxied_local_len = header.dst_len;
	std::string client = addr_text(&c->peer_addr, c->peer_addr_len);
	log_message(LOG_INFO, "PROXY header version %d from %s: client %s", header.version,
	    sender.c_str(), client.c_str());
	// The listed client text changes under conn_list_lock, while the addresses above are set
	// without it.
	std::lock_guard<std::mutex> hold(conn_list_lock);
	c->listed_client = std::move(client);
}
