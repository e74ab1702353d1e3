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

// Writes the line to the sink (or standard error) and exits with status 1.
[[noreturn]] void emulation_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define EMULATION_LOG(...)                                                   \
	do {                                                                 \
		if (emulation_log_enabled())                                 \
			emulation_log(__VA_ARGS__);                          \
	} while (0)
