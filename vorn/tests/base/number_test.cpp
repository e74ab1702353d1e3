// Bounded numbers and percentages from user text.
#include <gtest/gtest.h>
#include <string>

#include "base/number.h"

// number_parse accepts a leading blank or a plus sign and an inclusive range; on failure it
// returns 0 with the cause set, and both an inverted range and trailing text count as invalid.
TEST(number, bounded_and_percent)
{
	struct number_case {
		const char *text;
		long long min, max;
		long long want;
		const char *cause;
	};
	const number_case number_cases[] = {
		{ "12", 0, 100, 12, "" },
		{ " 12", 0, 100, 12, "" },
		{ "+7", 0, 100, 7, "" },
		{ "-5", -10, 10, -5, "" },
		{ "-5", 0, 10, 0, "too small" },
		{ "11", 0, 10, 0, "too large" },
		{ "12x", 0, 100, 0, "invalid" },
		{ "", 0, 100, 0, "invalid" },
		{ "x", 0, 100, 0, "invalid" },
		{ "5", 10, 0, 0, "invalid" },
		{ "99999999999999999999", 0, 100, 0, "too large" },
		{ "-99999999999999999999", 0, 100, 0, "too small" },
	};
	for (const auto &c : number_cases) {
		// Set beforehand so the test shows that a success empties the cause.
		std::string cause = "stale";
		EXPECT_EQ(number_parse(c.text, c.min, c.max, &cause), c.want) << c.text;
		EXPECT_EQ(cause, c.cause) << c.text;
	}

	// The percent cases are taken of 80: "50%" gives 40, "150%" gives 120 (above 100) and "10%"
	// gives 8 (below 10); a bare number is kept as it is.
	const number_case percent_cases[] = {
		{ "50%", 0, 100, 40, "" },
		{ "150%", 0, 100, 0, "too large" },
		{ "100%", 0, 50, 0, "too large" },
		{ "10%", 10, 100, 0, "too small" },
		{ "%", 0, 100, 0, "invalid" },
		{ "", 0, 100, 0, "invalid" },
		{ "33", 0, 100, 33, "" },
	};
	for (const auto &c : percent_cases) {
		std::string cause;
		EXPECT_EQ(number_or_percent(c.text, c.min, c.max, 80, &cause), c.want) << c.text;
		EXPECT_EQ(cause, c.cause) << c.text;
	}
}
