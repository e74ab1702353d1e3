/*
 * Holds the table of known socket options, each with one optional value per connection kind
 * (accept, local, remote). It parses overrides such as "a:SO_KEEPALIVE=yes" into that table and
 * renders values as text. sockopt_defaults builds a fresh table on each call, sockopt_parse
 * changes a caller's table in place, and sockopt_value_text turns a value back into the text used
 * by the -sockets listing.
 */
#include "core/conf_sockopt.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

static sockopt_row row(const char *name, int level, int optname, sockopt_type type)
{
	// The empty braces leave the per-kind values default-constructed; only sockopt_defaults and
	// sockopt_parse fill them.
	return sockopt_row{name, level, optname, type, {}};
}

static sockopt_value flag_on()
{
	sockopt_value v;
	v.set = true;
	v.i[0] = 1;
	return v;
}

std::vector<sockopt_row> sockopt_defaults()
{
	std::vector<sockopt_row> t = {
		row("SO_DEBUG", SOL_SOCKET, SO_DEBUG, SOCKOPT_FLAG),
		row("SO_DONTROUTE", SOL_SOCKET, SO_DONTROUTE, SOCKOPT_FLAG),
		row("SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, SOCKOPT_FLAG),
		row("SO_LINGER", SOL_SOCKET, SO_LINGER, SOCKOPT_LINGER),
		row("SO_OOBINLINE", SOL_SOCKET, SO_OOBINLINE, SOCKOPT_FLAG),
		row("SO_RCVBUF", SOL_SOCKET, SO_RCVBUF, SOCKOPT_INT),
		row("SO_SNDBUF", SOL_SOCKET, SO_SNDBUF, SOCKOPT_INT),
		row("SO_RCVLOWAT", SOL_SOCKET, SO_RCVLOWAT, SOCKOPT_INT),
		row("SO_SNDLOWAT", SOL_SOCKET, SO_SNDLOWAT, SOCKOPT_INT),
		row("SO_RCVTIMEO", SOL_SOCKET, SO_RCVTIMEO, SOCKOPT_TIME),
		row("SO_SNDTIMEO", SOL_SOCKET, SO_SNDTIMEO, SOCKOPT_TIME),
		row("SO_REUSEADDR", SOL_SOCKET, SO_REUSEADDR, SOCKOPT_FLAG),
		row("SO_BINDTODEVICE", SOL_SOCKET, SO_BINDTODEVICE, SOCKOPT_TEXT),
		row("TCP_KEEPCNT", SOL_TCP, TCP_KEEPCNT, SOCKOPT_INT),
		row("TCP_KEEPIDLE", SOL_TCP, TCP_KEEPIDLE, SOCKOPT_INT),
		row("TCP_KEEPINTVL", SOL_TCP, TCP_KEEPINTVL, SOCKOPT_INT),
		row("IP_TOS", IPPROTO_IP, IP_TOS, SOCKOPT_INT),
		row("IP_TTL", IPPROTO_IP, IP_TTL, SOCKOPT_INT),
		row("TCP_NODELAY", SOL_TCP, TCP_NODELAY, SOCKOPT_FLAG),
		row("IP_FREEBIND", IPPROTO_IP, IP_FREEBIND, SOCKOPT_FLAG),
		row("IPV6_V6ONLY", IPPROTO_IPV6, IPV6_V6ONLY, SOCKOPT_FLAG),
	};
	// Only two defaults are set: SO_REUSEADDR on accepting sockets, and TCP_NODELAY on both local
	// and remote sockets. Rows are matched by level and option number together.
	for (sockopt_row &r : t) {
		if (r.optname == SO_REUSEADDR && r.level == SOL_SOCKET)
			r.value[SOCKOPT_ACCEPT] = flag_on();
		if (r.optname == TCP_NODELAY && r.level == SOL_TCP) {
			r.value[SOCKOPT_LOCAL] = flag_on();
			r.value[SOCKOPT_REMOTE] = flag_on();
		}
	}
	return t;
}

const char *sockopt_kind_name(sockopt_kind kind)
{
	switch (kind) {
	case SOCKOPT_ACCEPT:
		return "accept";
	case SOCKOPT_LOCAL:
		return "local";
	// Any kind other than accept or local reads as "remote".
	default:
		return "remote";
	}
}

// A whole decimal number that fits a long; false when empty or not decimal.
static bool decimal(std::string_view s, long *out)
{
	// Allowing at most 18 digits keeps the value below 10^18, so v * 10 cannot overflow a 64-bit
	// long.
	if (s.empty() || s.size() > 18)
		return false;
	long v = 0;
	for (char c : s) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + (c - '0');
	}
	*out = v;
	return true;
}

static bool iequal(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		char x = a[i], y = b[i];
		// Case folding is ASCII-only, so the result does not depend on the locale.
		if (x >= 'A' && x <= 'Z')
			x = (char)(x - 'A' + 'a');
		if (y >= 'A' && y <= 'Z')
			y = (char)(y - 'A' + 'a');
		if (x != y)
			return false;
	}
	return true;
}

// Splits "first[:second]"; a missing second part is 0.
static bool number_pair(std::string_view s, long out[2])
{
	size_t colon = s.find(':');
	if (!decimal(s.substr(0, colon), &out[0]))
		return false;
	out[1] = 0;
	// For example, "1:30" gives {1, 30} and "5" gives {5, 0}. "5:" fails because its second part
	// is empty.
	return colon == std::string_view::npos || decimal(s.substr(colon + 1), &out[1]);
}

bool sockopt_parse(std::vector<sockopt_row> *table, std::string_view arg)
{
	// ARG is a kind letter, a colon, then NAME=VALUE. For example, "l:SO_LINGER=1:30" sets the
	// local linger to on with 30.
	if (arg.size() < 2 || arg[1] != ':')
		return false;
	int kind;
	switch (arg[0]) {
	case 'a':
		kind = SOCKOPT_ACCEPT;
		break;
	case 'l':
		kind = SOCKOPT_LOCAL;
		break;
	case 'r':
		kind = SOCKOPT_REMOTE;
		break;
	default:
		return false;
	}
	arg.remove_prefix(2);
	size_t eq = arg.find('=');
	if (eq == std::string_view::npos)
		return false;
	std::string_view name = arg.substr(0, eq), value = arg.substr(eq + 1);
	// Names match exactly, case included. An unknown name, a bad value or a missing '=' returns
	// false and leaves the table unchanged.
	for (sockopt_row &r : *table) {
		if (name != r.name)
			continue;
		sockopt_value v;
		v.set = true;
		long pair[2];
		switch (r.type) {
		case SOCKOPT_FLAG:
			if (iequal(value, "yes") || value == "1")
				v.i[0] = 1;
			else if (iequal(value, "no") || value == "0")
				v.i[0] = 0;
			else
				return false;
			break;
		case SOCKOPT_INT:
			// Values above 0x7fffffff do not fit the int that the value stores.
			if (!decimal(value, &pair[0]) || pair[0] > 0x7fffffff)
				return false;
			v.i[0] = (int)pair[0];
			break;
		case SOCKOPT_LINGER:
			if (!number_pair(value, pair))
				return false;
			// Only the low 16 bits are kept: 70000 becomes 70000 & 0xffff = 4464.
			v.i[0] = (int)(pair[0] & 0xffff);
			v.i[1] = (int)(pair[1] & 0xffff);
			break;
		case SOCKOPT_TIME:
			if (!number_pair(value, pair))
				return false;
			v.t[0] = pair[0];
			v.t[1] = pair[1];
			break;
		case SOCKOPT_TEXT:
			if (value.size() > 15)
				return false;
			v.text = std::string(value);
			break;
		}
		r.value[kind] = v;
		return true;
	}
	return false;
}

std::string sockopt_value_text(const sockopt_row &row, const sockopt_value &v)
{
	// The result is ten characters wide, matching the %10s columns of the -sockets table.
	if (!v.set)
		return "    --    ";
	char buf[64];
	switch (row.type) {
	case SOCKOPT_FLAG:
		return v.i[0] ? "yes" : "no";
	case SOCKOPT_INT:
		snprintf(buf, sizeof buf, "%d", v.i[0]);
		return buf;
	case SOCKOPT_LINGER:
		snprintf(buf, sizeof buf, "%d:%d", v.i[0], v.i[1]);
		return buf;
	case SOCKOPT_TIME:
		// Seconds and microseconds are printed as ints, so {5, 0} prints as "5:0".
		snprintf(buf, sizeof buf, "%d:%d", (int)v.t[0], (int)v.t[1]);
		return buf;
	case SOCKOPT_TEXT:
		return v.text;
	}
	return "";
}
