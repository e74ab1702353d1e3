/*
 * Covers four parts of the access log: parsing a field list from text, choosing the end-reason
 * word, recording which side closed first, and formatting one line. Each test fills a conn_record
 * and, where needed, a SERVICE_OPTIONS by hand, with no socket or loop involved. It then compares
 * the result with literal strings, so the expected texts here are the exact output format.
 */
#include "core/access_log.h"

#include "core/conf.h"
#include "core/conn_record.h"
#include "core/metrics.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(access_log, field_lists)
{
	// Each row gives the input text, whether parsing succeeds, the field ids it must yield in
	// order, and the token reported on failure. Blanks and commas both separate names, and empty
	// items such as ",," are skipped. Names are case-sensitive ("Time" fails). A list with no name
	// at all (" , ") fails with an empty bad token.
	struct {
		const char *text;
		bool ok;
		std::vector<int> fields;
		const char *bad;
	} cases[] = {
	    {"end", true, {ACCESS_END}, ""},
	    {"end, client total_ms", true, {ACCESS_END, ACCESS_CLIENT, ACCESS_TOTAL}, ""},
	    {" time,,sni\t", true, {ACCESS_TIME, ACCESS_SNI}, ""},
	    {"time,nope", false, {}, "nope"},
	    {"Time", false, {}, "Time"},
	    {" , ", false, {}, ""},
	};
	for (const auto &c : cases) {
		std::vector<int> fields;
		std::string bad;
		// On success only the field list is compared, and on failure only the reported token.
		EXPECT_EQ(access_fields_parse(c.text, &fields, &bad), c.ok) << c.text;
		if (c.ok)
			EXPECT_EQ(fields, c.fields) << c.text;
		else
			EXPECT_EQ(bad, c.bad) << c.text;
	}
}

// Why a connection ended, from what its record knows.
TEST(access_log, end_reasons)
{
	// The SF_CLIENT flag flips which side the closer means. In a server section a TLS closer reads
	// "client-closed", and in a client section it reads "backend-closed".
	SERVICE_OPTIONS server, client;
	client.flags |= SF_CLIENT;
	struct {
		const SERVICE_OPTIONS *section;
		int end_status;
		bool admitted, empty;
		// timeout_kind -1 leaves timed_out unset, so that row takes the path with no timeout.
		int timeout_kind; // -1: none
		int closer;
		long long handshake_ms, connect_ms;
		// With end_status 0, the result depends only on the closer and the section kind. With a
		// nonzero status, an unadmitted record gives "refused", an empty admitted one gives
		// "client-closed", a TLS closer gives "reset", and otherwise "error".
		const char *want;
	} cases[] = {
	    {&server, 0, true, false, -1, ACCESS_CLOSER_TLS, 5, 1, "client-closed"},
	    {&server, 0, true, false, -1, ACCESS_CLOSER_SOCKET, 5, 1, "backend-closed"},
	    {&client, 0, true, false, -1, ACCESS_CLOSER_TLS, 5, 1, "backend-closed"},
	    {&client, 0, true, false, -1, ACCESS_CLOSER_SOCKET, 5, 1, "client-closed"},
	    {&server, 0, true, false, -1, ACCESS_CLOSER_NONE, 5, 1, "client-closed"},
	    {&server, 1, true, true, -1, ACCESS_CLOSER_NONE, -1, -1, "client-closed"}, // a probe
	    {&server, 1, false, false, -1, ACCESS_CLOSER_NONE, -1, -1, "refused"},
	    {&server, 1, true, false, METRICS_TIMEOUT_HANDSHAKE, 0, -1, -1, "timeout-handshake"},
	    {&server, 1, true, false, METRICS_TIMEOUT_BUSY, 0, 5, -1, "timeout-busy"},
	    {&server, 1, true, false, METRICS_TIMEOUT_IDLE, 0, 5, 1, "timeout-idle"},
	    {&server, 1, true, false, -1, ACCESS_CLOSER_TLS, 5, 1, "reset"},
	    {&server, 1, true, false, -1, 0, 5, -1, "error"}, // the back end failed
	    {&server, 1, true, false, -1, 0, -1, -1, "error"}, // the handshake failed
	};
	for (const auto &k : cases) {
		conn_record c;
		c.opt = k.section;
		c.end_status = k.end_status;
		c.admitted = k.admitted;
		c.empty = k.empty;
		if (k.timeout_kind >= 0) {
			c.timed_out = true;
			c.timeout_kind = k.timeout_kind;
		}
		c.closer = k.closer;
		c.handshake_ms = k.handshake_ms;
		c.connect_ms = k.connect_ms;
		// The difference &k - cases is the row index, printed when a row fails.
		EXPECT_STREQ(access_end_text(&c), k.want) << &k - cases;
	}
}

// The first side seen closed stays the closer.
TEST(access_log, first_closer)
{
	conn_record c;
	// The first flag is taken as the socket side and the second as TLS; with both false nothing is
	// recorded.
	access_log_closes(&c, false, false);
	EXPECT_EQ(c.closer, ACCESS_CLOSER_NONE);
	access_log_closes(&c, true, false);
	access_log_closes(&c, true, true);
	// Once the socket side is recorded, a later call with both sides closed does not change it.
	EXPECT_EQ(c.closer, ACCESS_CLOSER_SOCKET);
	conn_record both;
	// When both sides are first seen closed in the same call, TLS is recorded.
	access_log_closes(&both, true, true);
	EXPECT_EQ(both.closer, ACCESS_CLOSER_TLS);
}

// Values with blanks, quotes or backslashes quoted; unknown ones "-";
// IPv6 clients in brackets; the fields in the order asked for.
TEST(access_log, line_values)
{
	SERVICE_OPTIONS s;
	s.servname = "sec";
	conn_record c;
	c.opt = &s;
	// A service name containing a blank, a quote and a backslash must come out quoted, with the
	// quote and backslash escaped by backslashes.
	c.access_service = "a \"b\\";
	c.peer_addr.in6.sin6_family = AF_INET6;
	inet_pton(AF_INET6, "2001:db8::7", &c.peer_addr.in6.sin6_addr);
	c.peer_addr.in6.sin6_port = htons(443);
	c.peer_addr_len = sizeof c.peer_addr.in6;
	c.listed_backend = "192.0.2.1:80";
	c.ssl_bytes = 12;
	c.end_status = 0;
	EXPECT_EQ(access_log_line(&c, {ACCESS_SERVICE, ACCESS_SECTION, ACCESS_CLIENT, ACCESS_SNI,
	                                  ACCESS_TLS, ACCESS_BACKEND, ACCESS_HANDSHAKE, ACCESS_TO_TLS,
	                                  ACCESS_END}),
	    "service=\"a \\\"b\\\\\" section=sec client=[2001:db8::7]:443 sni=- tls=- "
	    "backend=192.0.2.1:80 handshake_ms=- to_tls=12 end=client-closed");
	c.peer_addr.in.sin_family = AF_INET;
	inet_pton(AF_INET, "192.0.2.9", &c.peer_addr.in.sin_addr);
	c.peer_addr.in.sin_port = htons(5000);
	c.peer_addr_len = sizeof c.peer_addr.in;
	EXPECT_EQ(access_log_line(&c, {ACCESS_CLIENT}), "client=192.0.2.9:5000");
	// A zero address length prints the client as "-", even though the family fields are still set.
	c.peer_addr_len = 0;
	EXPECT_EQ(access_log_line(&c, {ACCESS_CLIENT}), "client=-");
	// Every field, in the default order.
	std::string all = access_log_line(&c, {});
	size_t at = 0;
	for (int f = 0; f < ACCESS_FIELD_COUNT; f++) {
		// Each name after the first is searched with its leading blank. Each search starts after
		// the previous match, so the names must appear in this order.
		std::string name = std::string(f ? " " : "") + access_field_name((access_field)f) + "=";
		size_t found = all.find(name, at);
		ASSERT_NE(found, std::string::npos) << name;
		at = found + name.size();
	}
}
