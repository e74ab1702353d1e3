// Debug log: one file per process ("vorn-<name>-<pid>.log" in the current
// directory), opened only when the log level is above zero. Each line carries
// the wall-clock time and the message with control characters escaped.
// fatal, fatal_plain and fatal_assert are for impossible states and broken
// peers: they write the place (file, line, function) and the message to the
// log and standard error, then abort so that a core is left where allowed.
// fatal_exit and fatal_exit_plain are for failures that are not this
// program's fault (exec in a new child, a malformed message from the peer):
// the same line to the log only, then exit status 1 and no core.
#pragma once

#include <cstddef>
#include <string>

void log_raise_level();
int log_level();
void log_start(const char *name);
void log_stop();
void log_flip(const char *name);
// The source path from the folder of the file on ("model/session.cpp").
const char *log_site_path(const char *file);
void log_line_write(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether lines go anywhere. log_line tests it before its arguments are
// worked out: the server logs every step of a typed key, and with no log
// file open each of those lines costs one test.
extern bool log_open;
#define log_line(...) \
	do { \
		if (log_open) \
			log_line_write(__VA_ARGS__); \
	} while (0)

// Run by fatal stops before they abort, which skips exit handlers: the
// client hands the terminal back here. One function; nullptr removes it.
void fatal_set_cleanup(void (*cleanup)());

// Where a fatal stop was raised; with_errno adds the system error text.
struct fatal_site {
	const char *file;
	int line;
	const char *function;
	bool with_errno;
};
[[noreturn]] void fatal_abort(fatal_site site, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal_exit_at(fatal_site site, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// With the system error text (errno) after the message.
#define fatal(...) fatal_abort({ __FILE__, __LINE__, __func__, true }, __VA_ARGS__)
#define fatal_plain(...) fatal_abort({ __FILE__, __LINE__, __func__, false }, __VA_ARGS__)
#define fatal_exit(...) fatal_exit_at({ __FILE__, __LINE__, __func__, true }, __VA_ARGS__)
#define fatal_exit_plain(...) fatal_exit_at({ __FILE__, __LINE__, __func__, false }, __VA_ARGS__)
#define fatal_assert(cond) \
	((cond) ? (void)0 \
	        : fatal_abort( \
	              { __FILE__, __LINE__, __func__, false }, "assertion failed: %s", #cond))

// Escapes text the way log lines are written: backslash, C escapes for
// tab, newline and the other escapable controls, octal for other bytes.
std::string log_escape(const char *text);
