// Bounded decimal numbers from user text, read with libbsd's strtonum.
// On failure the result is 0 and *cause is "invalid", "too small" or
// "too large"; on success *cause is cleared.
#pragma once

#include <string>

long long number_parse(const char *text, long long min, long long max, std::string *cause);
// The same, or when text ends in "%" that share of current (the share
// itself 0 to 100), checked against min and max.
long long number_or_percent(
    const char *text, long long min, long long max, long long current, std::string *cause);
