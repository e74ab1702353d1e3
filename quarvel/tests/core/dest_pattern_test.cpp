/*
 * Checks the destination pattern functions against tables of cases: dest_pattern_valid decides
 * which host:port texts parse, dest_pattern_match compares a pattern with a host and port, and
 * dest_pattern_any picks out the all-wildcard pattern.
 */
#include "core/dest_pattern.h"

#include <gtest/gtest.h>

// Which texts are patterns at all.
TEST(dest_pattern, valid)
{
	struct {
		const char *text;
		bool valid;
	} cases[] = {
	    {"www.example:443", true},
	    {"*:*", true},
	    {"*.example:*", true},
	    {"10.0.0.5:25", true},
	    {"[2001:db8::1]:443", true},
	    {"2001:db8::1:443", false}, // IPv6 without brackets
	    {"www.example", false},
	    {"www.example:", false},
	    {":443", false},
	    {"www.example:0", false},
	    {"www.example:65536", false},
	    {"www.example:4x3", false},
	    {"www.*.example:443", false},
	    {"*example:443", false},
	    {"*.:443", false},
	    {"[]:443", false},
	};
	// EXPECT_EQ does not stop the test, so every row runs and the streamed text names each failing
	// one.
	for (const auto &c : cases)
		EXPECT_EQ(dest_pattern_valid(c.text), c.valid) << c.text;
}

// What a pattern admits: exact names without regard to case, suffixes only
// below the domain, addresses as addresses, ports exactly or all.
TEST(dest_pattern, match)
{
	struct {
		const char *pattern, *host;
		unsigned port;
		bool match;
	} cases[] = {
	    {"www.example:443", "WWW.Example", 443, true},
	    {"www.example:443", "www.example", 80, false},
	    {"www.example:443", "www.example.evil", 443, false},
	    {"*.example:443", "a.b.example", 443, true},
	    {"*.example:443", "example", 443, false},
	    {"*.example:443", "badexample", 443, false},
	    {"*:25", "anything", 25, true},
	    {"*:25", "anything", 26, false},
	    {"localhost:*", "localhost", 1, true},
	    {"[::1]:443", "0:0::1", 443, true},
	    {"[::1]:443", "::2", 443, false},
	    {"127.0.0.1:80", "127.0.0.1", 80, true},
	    {"127.0.0.1:80", "127.0.0.10", 80, false},
	};
	// A "*.example" pattern needs a label before the domain: "a.b.example" matches, but "example"
	// and "badexample" do not.
	for (const auto &c : cases)
		EXPECT_EQ(dest_pattern_match(c.pattern, c.host, c.port), c.match)
		    << c.pattern << " " << c.host << ":" << c.port;
	// Of these three, only a wildcard in both host and port counts as any.
	EXPECT_TRUE(dest_pattern_any("*:*"));
	EXPECT_FALSE(dest_pattern_any("*:443"));
	EXPECT_FALSE(dest_pattern_any("*.example:*"));
}
