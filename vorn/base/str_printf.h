// printf into a std::string. Short results are formatted on the stack and
// copied once; longer ones are formatted twice, the second time in place.
#pragma once

#include <cstdarg>
#include <string>

std::string string_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string string_vprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
