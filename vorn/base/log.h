// Debug log: one file per process ("vorn-<name>-<pid>.log" in the current
// directory), opened only when the log level is above zero. Each line carries
// the wall-clock time and the message with control characters escaped.
// fatal and fatal_plain end the process with status 1 and print nothing.
#pragma once

#include <cstddef>
#include <string>

void log_raise_level();
int log_level();
void log_start(const char *name);
void log_stop();
void log_flip(const char *name);
void log_line_write(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether lines go anywhere. log_line tests it before its arguments are
// worked out: the server logs every step of a typed key, and with no log
// file open each of those lines costs one test.
extern bool log_open;
#define log_line(...)                          \
	do {                                   \
		if (log_open)                  \
			log_line_write(__VA_ARGS__); \
	} while (0)
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_plain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Escapes text the way log lines are written: backslash, C escapes for
// tab, newline and the other escapable controls, octal for other bytes.
std::string log_escape(const char *text);
