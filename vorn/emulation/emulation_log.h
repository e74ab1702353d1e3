// Debug logging and fatal stops for the emulation library, written to the
// program's debug log (base/log.h): with no log open, a debug line costs one
// branch.
#pragma once

#include "base/log.h"

inline bool
emulation_log_enabled()
{
	return log_open;
}

void emulation_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// For impossible states: writes the place (file, line, function) and the
// message to the log and standard error, then aborts (a core where allowed).
[[noreturn]] void emulation_fatal_at(const char *file, int line, const char *function,
    const char *fmt, ...) __attribute__((format(printf, 4, 5)));
#define emulation_fatal(...) emulation_fatal_at(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define emulation_assert(cond) \
	((cond) ? (void)0 \
	        : emulation_fatal_at(__FILE__, __LINE__, __func__, "assertion failed: %s", #cond))

#define EMULATION_LOG(...) \
	do { \
		if (emulation_log_enabled()) \
			emulation_log(__VA_ARGS__); \
	} while (0)
