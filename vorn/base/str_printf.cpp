// printf into a std::string.
#include "base/str_printf.h"

#include <cstdio>

std::string
string_vprintf(const char *fmt, va_list ap)
{
	va_list copy;
	// The first vsnprintf consumes its va_list, so it works on a copy and ap stays usable for the
	// second pass.
	va_copy(copy, ap);
	char small[256];
	int n = vsnprintf(small, sizeof small, fmt, copy);
	va_end(copy);
	if (n < 0)
		return {};
	if (static_cast<size_t>(n) < sizeof small)
		return std::string(small, n);
	std::string out(n, '\0');
	// n counts the whole result, and size()+1 leaves room for the terminator that std::string
	// keeps past its data.
	vsnprintf(out.data(), out.size() + 1, fmt, ap);
	return out;
}

std::string
string_printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string s = string_vprintf(fmt, ap);
	va_end(ap);
	return s;
}
