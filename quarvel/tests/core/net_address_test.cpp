/*
 * Tests the resolver and socket-address helpers: turning endpoint texts into ADDRESS_LIST entries,
 * picking one address, Unix socket paths, resolver error messages, the round-robin start, list
 * snapshots, and address texts and lengths. Most tests install fake_ops through resolver_set_ops,
 * so lookups answer from the global fake table while the counters record calls, pauses and the
 * last hint flags. The fixture resets the table, counters and log before each test and calls
 * resolver_set_ops(nullptr) after it. Results are checked through addr_text and log_collect.
 */
#include "core/context.h"
#include "core/log.h"
#include "core/net_address.h"

#include "../test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>
#include <set>

namespace {

// A resolver that answers from a fixed table and counts its calls.
struct fake_answer {
	int rc = 0;
	std::vector<std::string> addrs; // numeric IPv4 or IPv6
};
fake_answer fake;
int fake_calls;
int fake_pauses;
int fake_flags_seen;

// Ignores the host name. A nonzero fake.rc is returned without touching res. Otherwise each table
// entry goes through a numeric getaddrinfo with the caller's port, and the chains are joined in
// table order. An empty table yields a null list with success.
int fake_lookup(const char *, const char *port, const addrinfo *hints, addrinfo **res)
{
	fake_calls++;
	fake_flags_seen = hints->ai_flags;
	if (fake.rc)
		return fake.rc;
	// tail always points at the null link at the end of the chain, so each new chain is hung
	// there.
	addrinfo *head = nullptr, **tail = &head;
	for (const std::string &a : fake.addrs) {
		addrinfo h{};
		h.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
		h.ai_socktype = SOCK_STREAM;
		addrinfo *one = nullptr;
		if (getaddrinfo(a.c_str(), port, &h, &one))
			return EAI_FAIL;
		*tail = one;
		// A numeric lookup can return more than one node, so walk to the real end before the next
		// entry is added.
		while (*tail)
			tail = &(*tail)->ai_next;
	}
	*res = head;
	return 0;
}

void fake_pause()
{
	fake_pauses++;
}

// release must be freeaddrinfo, because every node came from getaddrinfo.
const resolver_ops fake_ops = {.lookup = fake_lookup, .release = freeaddrinfo, .pause = fake_pause};

struct resolver_fixture : ::testing::Test {
	void SetUp() override
	{
		context_create("ui");
		log_reset_for_tests();
		fake = fake_answer();
		// fake_flags_seen is not reset here; tests read it only after a lookup has set it.
		fake_calls = fake_pauses = 0;
	}
	void TearDown() override
	{
		resolver_set_ops(nullptr);
		log_reset_for_tests();
	}
};

std::string text_of(const SOCKET_ADDRESS &a)
{
	return addr_text(&a, addr_len(&a));
}

TEST_F(resolver_fixture, port_only_gives_wildcard_for_accept_and_loopback_for_connect)
{
	ADDRESS_LIST accept_list;
	accept_list.passive = 1;
	// passive = 1 asks for accept addresses. With only a port, these are wildcard addresses of
	// either family, while a connect list gets loopback.
	ASSERT_GT(endpoint_append(&accept_list, "8080"), 0) << log_collect();
	for (const SOCKET_ADDRESS &a : accept_list.addr) {
		std::string t = text_of(a);
		EXPECT_TRUE(t == "0.0.0.0:8080" || t == ":::8080") << t;
	}
	ADDRESS_LIST connect_list;
	ASSERT_GT(endpoint_append(&connect_list, "8080"), 0);
	for (const SOCKET_ADDRESS &a : connect_list.addr) {
		std::string t = text_of(a);
		EXPECT_TRUE(t == "127.0.0.1:8080" || t == "::1:8080") << t;
	}
}

TEST_F(resolver_fixture, both_families_in_resolver_order_and_ipv4_preferred)
{
	resolver_set_ops(&fake_ops);
	fake.addrs = {"2001:db8::1", "192.0.2.7"};
	ADDRESS_LIST l;
	// Both families are kept, in the resolver's order, so the IPv6 address comes first.
	EXPECT_EQ(endpoint_append(&l, "dual.example:443"), 2);
	ASSERT_EQ(l.addr.size(), 2u);
	EXPECT_EQ(text_of(l.addr[0]), "2001:db8::1:443");
	EXPECT_EQ(text_of(l.addr[1]), "192.0.2.7:443");
	SOCKET_ADDRESS one;
	// The return value is still the count (2), but the single address chosen is the IPv4 one even
	// though it was second.
	EXPECT_EQ(host_resolve_one(&one, "dual.example", "0", 0), 2);
	EXPECT_EQ(text_of(one), "192.0.2.7:0");
	fake.addrs = {"2001:db8::1", "2001:db8::2"};
	// With no IPv4 answer, the first IPv6 answer is taken.
	EXPECT_EQ(endpoint_resolve_one(&one, "v6.example:1", 0), 2);
	EXPECT_EQ(text_of(one), "2001:db8::1:1");
}

TEST_F(resolver_fixture, unix_paths_and_length_limit)
{
	ADDRESS_LIST l;
	EXPECT_EQ(endpoint_append(&l, "/tmp/some.sock"), 1);
	ASSERT_EQ(l.addr.size(), 1u);
	EXPECT_EQ(l.addr[0].sa.sa_family, AF_UNIX);
	EXPECT_STREQ(l.addr[0].un.sun_path, "/tmp/some.sock");
	// 110 is the full sockaddr_un size on Linux (2-byte family plus 108-byte sun_path), not the
	// 14-character path plus header.
	EXPECT_EQ(addr_len(&l.addr[0]), 110u);
	// sun_path holds 108 bytes, so 107 characters plus the terminator fit and 108 do not; the
	// refused path adds nothing, leaving two entries.
	std::string ok = "/" + std::string(106, 'p');   // 107 characters
	std::string bad = "/" + std::string(107, 'p');  // 108 characters
	EXPECT_EQ(endpoint_append(&l, ok), 1);
	EXPECT_EQ(endpoint_append(&l, bad), 0);
	EXPECT_EQ(l.addr.size(), 2u);
	EXPECT_NE(log_collect().find("[!] Unix socket path is too long"), std::string::npos);
}

TEST_F(resolver_fixture, errors_are_reported_with_their_texts)
{
	resolver_set_ops(&fake_ops);
	struct error_case {
		int rc;
		const char *target;
		const char *want;
		int calls;
	} cases[] = {
		{EAI_SERVICE, "host:nosuch", "[!] Unknown TCP service \"nosuch\"", 1},
		{EAI_NONAME, "nohost.invalid:80",
		    "[!] Error resolving \"nohost.invalid\": Neither nodename nor servname known "
		    "(EAI_NONAME)", 2},
		{EAI_AGAIN, "slow:80",
		    "[!] Error resolving \"slow\": Temporary failure in name resolution (EAI_AGAIN)",
		    5},
		{EAI_FAIL, "25", "[!] Error resolving \"127.0.0.1\": Non-recoverable failure in name "
		                  "resolution (EAI_FAIL)", 2},
		{12345, "x:1", "[!] Error resolving \"x\": Unknown error", 2},
		// The system resolver would take these modulo 65536.
		{0, "127.0.0.1:99999", "[!] Port number out of range in \"127.0.0.1:99999\"", 0},
		{0, "[::1]:18446744073709551617",
		    "[!] Port number out of range in \"[::1]:18446744073709551617\"", 0},
	};
	// A calls value of 0 means the text is refused before any lookup. The port cases show that
	// ports above 65535 are rejected outright.
	for (const error_case &c : cases) {
		fake.rc = c.rc;
		// The counters are cleared for each case so the retry and pause counts belong to that
		// target alone.
		fake_calls = fake_pauses = 0;
		ADDRESS_LIST l;
		EXPECT_EQ(endpoint_append(&l, c.target), 0);
		EXPECT_EQ(fake_calls, c.calls) << c.target;
		if (c.calls) {
			// The first lookup carries AI_ADDRCONFIG. When there are retries, the last one seen
			// goes without it.
			EXPECT_EQ(fake_flags_seen & AI_ADDRCONFIG, c.calls > 1 ? 0 : AI_ADDRCONFIG);
		}
		std::string out = log_collect();
		EXPECT_NE(out.find(c.want), std::string::npos) << out;
		// EAI_AGAIN is retried with pauses in between: five lookups and three pauses for this
		// case.
		if (c.rc == EAI_AGAIN) {
			EXPECT_EQ(fake_pauses, 3);
			EXPECT_NE(out.find("[ ] getaddrinfo: EAI_AGAIN received: retrying"),
			    std::string::npos);
		}
	}
	fake.rc = EAI_NONAME;
	ADDRESS_LIST passive;
	passive.passive = 1;
	endpoint_append(&passive, "99");
	EXPECT_NE(log_collect().find("Error resolving \"0.0.0.0\""), std::string::npos);
}

TEST_F(resolver_fixture, round_robin_start)
{
	resolver_set_ops(&fake_ops);
	fake.addrs = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
	ADDRESS_LIST l;
	l.names.texts = {"three.example:80"};
	std::set<uint32_t> starts;
	// Each fill resolves again and picks a start index below the address count. Over 200 fills,
	// more than one start must show up.
	for (int i = 0; i < 200; i++) {
		ASSERT_EQ(address_list_fill(&l), 3);
		ASSERT_LT(l.start, 3u);
		starts.insert(l.start);
	}
	EXPECT_GT(starts.size(), 1u);
	fake.addrs = {"192.0.2.1"};
	// With a single address, the start can only be 0.
	for (int i = 0; i < 20; i++) {
		ASSERT_EQ(address_list_fill(&l), 1);
		EXPECT_EQ(l.start, 0u);
	}
}

TEST_F(resolver_fixture, snapshot_copies_or_resolves_delayed_lists)
{
	resolver_set_ops(&fake_ops);
	fake.addrs = {"192.0.2.9"};
	ADDRESS_LIST source;
	source.names.texts = {"late.example:25"};
	ADDRESS_LIST copy;
	// A source that has no addresses yet is resolved into the copy only. The source stays empty,
	// and the copy records the source as its parent.
	EXPECT_EQ(address_list_snapshot(&copy, &source), 1); // resolved now
	EXPECT_EQ(copy.parent, &source);
	EXPECT_EQ(text_of(copy.addr[0]), "192.0.2.9:25");
	EXPECT_TRUE(source.addr.empty());
	fake.addrs = {"192.0.2.10"};
	address_list_fill(&source);
	fake_calls = 0;
	ADDRESS_LIST copy2;
	EXPECT_EQ(address_list_snapshot(&copy2, &source), 1);
	// Once the source holds addresses, the snapshot copies them without any lookup.
	EXPECT_EQ(fake_calls, 0);
	EXPECT_EQ(text_of(copy2.addr[0]), "192.0.2.10:25");
}

TEST_F(resolver_fixture, address_texts_and_lengths)
{
	SOCKET_ADDRESS a;
	memset(&a, 0, sizeof a);
	a.un.sun_family = AF_UNIX;
	// A Unix address whose length covers only the family field reads as unnamed.
	EXPECT_EQ(addr_text(&a, sizeof(sa_family_t)), "unnamed socket");
	a.in.sin_family = AF_INET;
	a.in.sin_port = htons(993);
	inet_pton(AF_INET, "10.1.2.3", &a.in.sin_addr);
	EXPECT_EQ(addr_text(&a, addr_len(&a)), "10.1.2.3:993");
	// 16, 28 and 0 are the lengths for IPv4, IPv6 and AF_UNSPEC. An unknown family such as 77 logs
	// an internal error and falls back to the whole 112-byte SOCKET_ADDRESS.
	EXPECT_EQ(addr_len(&a), 16u);
	a.sa.sa_family = AF_INET6;
	EXPECT_EQ(addr_len(&a), 28u);
	a.sa.sa_family = AF_UNSPEC;
	EXPECT_EQ(addr_len(&a), 0u);
	a.sa.sa_family = 77;
	EXPECT_EQ(addr_len(&a), 112u);
	EXPECT_NE(log_collect().find("[!] INTERNAL ERROR: Unknown sa_family: 77"),
	    std::string::npos);
	EXPECT_EQ(sizeof(SOCKET_ADDRESS), 112u);
}

} // namespace
