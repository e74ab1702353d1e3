#include "tls/tls_ticket_keys.h"

#include <gtest/gtest.h>

#include <cstring>

// The ring through one life: a key per period of 10 s, made when its first
// ticket is; a ticket of the previous period's key is renewed, an older
// one or an unknown one finds nothing; a long pause leaves no old key
// behind; a clock set back keeps the key it has.
TEST(ticket_keys, ring_of_periods)
{
	auto ring = tls_ticket_ring_create(10);
	tls_ticket_key first, again, second, third, found;
	ASSERT_TRUE(tls_ticket_ring_current(ring.get(), 100, &first));
	ASSERT_TRUE(tls_ticket_ring_current(ring.get(), 109, &again));
	EXPECT_EQ(memcmp(&first, &again, sizeof first), 0) << "a new key within its period";
	ASSERT_TRUE(tls_ticket_ring_current(ring.get(), 110, &second));
	EXPECT_NE(memcmp(first.name, second.name, sizeof first.name), 0);
	EXPECT_NE(memcmp(first.aes, second.aes, sizeof first.aes), 0);

	struct {
		const tls_ticket_key *key;
		int64_t now;
		int want; // 0 not found, 1 current, 2 previous
	} cases[] = {
	    {&first, 105, 1},  // asked for before the period ended
	    {&first, 110, 2},  // the next period: renewed
	    {&first, 119, 2},
	    {&first, 120, 0},  // two periods on
	    {&second, 119, 1},
	    {&second, 125, 2}, // no ticket made since: still the previous one
	};
	for (const auto &c : cases) {
		memset(&found, 0, sizeof found);
		EXPECT_EQ(tls_ticket_ring_find(ring.get(), c.key->name, c.now, &found), c.want)
		    << "at " << c.now;
		if (c.want) {
			EXPECT_EQ(memcmp(&found, c.key, sizeof found), 0) << "at " << c.now;
		}
	}
	unsigned char unknown[16] = {1, 2, 3};
	EXPECT_EQ(tls_ticket_ring_find(ring.get(), unknown, 119, &found), 0);

	// After a long pause the new key's slot held the old current one.
	ASSERT_TRUE(tls_ticket_ring_current(ring.get(), 500, &third));
	EXPECT_EQ(tls_ticket_ring_find(ring.get(), second.name, 500, &found), 0);
	EXPECT_EQ(tls_ticket_ring_find(ring.get(), third.name, 500, &found), 1);
	EXPECT_EQ(tls_ticket_ring_find(ring.get(), third.name, 400, &found), 1);
}

// Rings are separate: one section's tickets mean nothing to another's.
TEST(ticket_keys, rings_do_not_share_keys)
{
	auto a = tls_ticket_ring_create(60), b = tls_ticket_ring_create(60);
	tls_ticket_key ka, kb, found;
	ASSERT_TRUE(tls_ticket_ring_current(a.get(), 0, &ka));
	ASSERT_TRUE(tls_ticket_ring_current(b.get(), 0, &kb));
	EXPECT_EQ(tls_ticket_ring_find(b.get(), ka.name, 0, &found), 0);
	EXPECT_EQ(tls_ticket_ring_find(a.get(), kb.name, 0, &found), 0);
}
