#include "core/client_limits.h"

#include "core/conf.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

static SOCKET_ADDRESS address(const char *text, socklen_t *len)
{
	SOCKET_ADDRESS a;
	memset(&a, 0, sizeof a);
	if (inet_pton(AF_INET, text, &a.in.sin_addr) == 1) {
		a.in.sin_family = AF_INET;
		*len = sizeof a.in;
	} else if (inet_pton(AF_INET6, text, &a.in6.sin6_addr) == 1) {
		a.in6.sin6_family = AF_INET6;
		*len = sizeof a.in6;
	} else {
		a.un.sun_family = AF_UNIX;
		strcpy(a.un.sun_path, text);
		*len = sizeof a.un;
	}
	return a;
}

TEST(client_limits, keys)
{
	struct {
		const char *addr, *key;
	} cases[] = {
	    {"192.0.2.7", "192.0.2.7"},
	    {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
	    {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
	    {"::ffff:192.0.2.7", "192.0.2.7"},
	    {"::1", "::/64"},
	    {"/run/x.sock", ""},
	};
	for (const auto &c : cases) {
		socklen_t len;
		SOCKET_ADDRESS a = address(c.addr, &len);
		EXPECT_EQ(client_limits_key(&a, len), c.key) << c.addr;
	}
}

// Connections at once per client: over the limit refused while another
// client is admitted; a slot given back makes room; the counts are those
// of the service name.
TEST(client_limits, connections_at_once)
{
	SERVICE_OPTIONS s;
	s.servname = "limits-at-once";
	s.max_client_connections = 2;
	socklen_t len, len2, len6;
	SOCKET_ADDRESS one = address("192.0.2.1", &len), two = address("192.0.2.2", &len2);
	SOCKET_ADDRESS six = address("2001:db8::1", &len6), six_b = address("2001:db8::2", &len6);
	std::vector<client_slot> held(4);
	EXPECT_EQ(client_limits_admit(&s, &one, len, 0, &held[0]), CLIENT_ADMITTED);
	EXPECT_EQ(client_limits_admit(&s, &one, len, 0, &held[1]), CLIENT_ADMITTED);
	client_slot refused;
	EXPECT_EQ(client_limits_admit(&s, &one, len, 0, &refused), CLIENT_OVER_CONNECTIONS);
	EXPECT_FALSE(refused.table);
	EXPECT_EQ(client_limits_admit(&s, &two, len2, 0, &held[2]), CLIENT_ADMITTED);
	// Two addresses of one /64 are one client.
	client_slot a, b, c;
	EXPECT_EQ(client_limits_admit(&s, &six, len6, 0, &a), CLIENT_ADMITTED);
	EXPECT_EQ(client_limits_admit(&s, &six_b, len6, 0, &b), CLIENT_ADMITTED);
	EXPECT_EQ(client_limits_admit(&s, &six, len6, 0, &c), CLIENT_OVER_CONNECTIONS);
	held[0].reset();
	EXPECT_EQ(client_limits_admit(&s, &one, len, 0, &held[3]), CLIENT_ADMITTED);
	// Another section of the same name (after a reload) shares the counts.
	SERVICE_OPTIONS again;
	again.servname = s.servname;
	again.max_client_connections = 2;
	EXPECT_EQ(client_limits_admit(&again, &one, len, 0, &refused), CLIENT_OVER_CONNECTIONS);
	// A moved slot is given back once.
	client_slot moved = std::move(held[3]);
	held[3].reset();
	EXPECT_EQ(client_limits_admit(&s, &one, len, 0, &refused), CLIENT_OVER_CONNECTIONS);
	moved.reset();
	EXPECT_EQ(client_limits_admit(&s, &one, len, 0, &refused), CLIENT_ADMITTED);
}

// New connections per second of the clock per client.
TEST(client_limits, rate)
{
	SERVICE_OPTIONS s;
	s.servname = "limits-rate";
	s.max_client_rate = 2;
	socklen_t len, len2;
	SOCKET_ADDRESS one = address("192.0.2.1", &len), two = address("192.0.2.2", &len2);
	std::vector<client_slot> slots(8);
	EXPECT_EQ(client_limits_admit(&s, &one, len, 5000, &slots[0]), CLIENT_ADMITTED);
	EXPECT_EQ(client_limits_admit(&s, &one, len, 5100, &slots[1]), CLIENT_ADMITTED);
	EXPECT_EQ(client_limits_admit(&s, &one, len, 5999, &slots[2]), CLIENT_OVER_RATE);
	EXPECT_EQ(client_limits_admit(&s, &two, len2, 5999, &slots[3]), CLIENT_ADMITTED);
	slots[0].reset(); // ending connections make no room in the second
	EXPECT_EQ(client_limits_admit(&s, &one, len, 5999, &slots[4]), CLIENT_OVER_RATE);
	EXPECT_EQ(client_limits_admit(&s, &one, len, 6000, &slots[5]), CLIENT_ADMITTED);
	// No limits: nothing counted, no slot.
	SERVICE_OPTIONS free_section;
	free_section.servname = "limits-none";
	client_slot none;
	EXPECT_EQ(client_limits_admit(&free_section, &one, len, 0, &none), CLIENT_ADMITTED);
	EXPECT_FALSE(none.table);
}
