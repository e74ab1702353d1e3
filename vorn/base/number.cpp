// Bounded decimal numbers from user text.
#include "base/number.h"

#include <bsd/stdlib.h>
#include <cstring>

long long
number_parse(const char *text, long long min, long long max, std::string *cause)
{
	// libbsd answers "too small" for an empty range; it is the caller's
	// bounds that are wrong, as the BSD function says.
	if (min > max) {
		*cause = "invalid";
		return 0;
	}
	const char *error = nullptr;
	long long n = strtonum(text, min, max, &error);
	if (error != nullptr) {
		*cause = error;
		return 0;
	}
	cause->clear();
	return n;
}

long long
number_or_percent(
    const char *text, long long min, long long max, long long current, std::string *cause)
{
	size_t len = strlen(text);
	if (len == 0 || text[len - 1] != '%')
		return number_parse(text, min, max, cause);
	std::string number(text, len - 1);
	long long pct = number_parse(number.c_str(), 0, 100, cause);
	if (!cause->empty())
		return 0;
	long long product;
	if (__builtin_mul_overflow(current, pct, &product)) {
		*cause = current < 0 ? "too small" : "too large";
		return 0;
	}
	long long n = product / 100;
	if (n < min) {
		*cause = "too small";
		return 0;
	}
	if (n > max) {
		*cause = "too large";
		return 0;
	}
	cause->clear();
	return n;
}
