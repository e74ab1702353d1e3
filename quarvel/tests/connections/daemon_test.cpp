/*
 * Checks daemon_fd_limits against a table: a limit of 0 or below gives 0 and 0, limits 1 to 16
 * give 16 and 5, and 1024 gives 500.
 */
#include "connections/daemon.h"

#include <gtest/gtest.h>

TEST(daemon_limits, ClientsAllowedFollowTheOpenFilesLimit)
{
	struct {
		long limit;
		int fd_limit, clients;
	} cases[] = {
	    {-1, 0, 0}, {0, 0, 0}, {1, 16, 5}, {10, 16, 5}, {15, 16, 5}, {16, 16, 5},
	    {100, 100, 47}, {255, 255, 124}, {256, 256, 125}, {1024, 1024, 500},
	};
	for (auto &c : cases) {
		fd_limits l = daemon_fd_limits(c.limit);
		EXPECT_EQ(l.fd_limit, c.fd_limit) << c.limit;
		EXPECT_EQ(l.clients_allowed, c.clients) << c.limit;
	}
}
