// Debug logging and fatal stops for the emulation library. The library has no
// log of its own: the program installs a sink that receives finished lines
// (without the newline). With no sink installed, debug lines cost one branch.
#pragma once

typedef void (*emulation_log_sink)(const char *line);

// Installs the sink (nullptr turns debug lines off).
void emulation_log_set(emulation_log_sink sink);
extern emulation_log_sink emulation_log_current;
inline bool
emulation_log_enabled()
{
	return emulation_log_current != nullptr;
}

void emulation_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// For impossible states: writes the place (file, line, function) and the
// message to the sink and standard error, then aborts (a core where allowed).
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
