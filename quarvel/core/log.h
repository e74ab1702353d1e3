// The daemon's log: levels 0 (emerg) to 7 (debug), a queue that holds
// messages until the configuration is known, and outputs to the log file,
// the system log and the standard error stream. Safe to call from any
// thread; mode changes and sink changes belong to the main thread.
#pragma once

#include <syslog.h>

#include <string>

struct DAEMON_OPTIONS;

enum log_mode {
	LOG_MODE_QUEUE = 0,  // store messages until a mode is chosen
	LOG_MODE_ERROR = 1,  // "[%c] %s" on standard error with a level mark
	LOG_MODE_INFO = 2,   // plain text of every message below debug on standard error
	LOG_MODE_NORMAL = 3, // log file, system log, standard error when asked
};

enum log_sink { LOG_SINK_SYSLOG = 1, LOG_SINK_FILE = 2 };

void log_message(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// "%s: %s (%d)" with the system's text for ERR.
void log_system_error(int level, int err, const char *text);
// log_system_error at err level with the current errno.
void log_errno(const char *text);
void log_mode_set(log_mode mode);
log_mode log_mode_get();
// While FD is not -1, the calling thread's messages at err level or worse
// also go to FD as "[!] %s" lines (the start-up report of a daemon, read by
// the command that started it). -1 ends the report.
void log_report_to(int fd);
// Plain output of LOG_MODE_INFO goes to FD (standard error by default).
void log_info_output(int fd);
// LOG_MODE_ERROR leaves out messages above LEVEL (default: none left out).
void log_error_level(int level);
// Opens the system log and/or the log file (log_sink bits); 0 or 1.
int log_sinks_open(int what);
void log_sinks_close(int what);
// Before a reload deploys a set with OPTS: opens its log file when it names
// another file (or mode) than the open one, so that a file the daemon can
// no longer open fails the reload instead of losing the log. 0 or 1.
int log_sinks_prepare(const DAEMON_OPTIONS *opts);
// After the set was deployed: keeps the open log file when its name is the
// same, else moves to the prepared one; reopens the system log only when
// its name or facility changed.
void log_sinks_switch();
// SIGUSR1: opens the log file again (through the file helper while one
// runs) and moves to it; when that fails the open file stays in use and
// *WHY says what failed. 0 or 1.
int log_file_reopen(std::string *why);
// The open log file's descriptor, -1 when none.
int log_file_fd();
// Writes to a duplicate of FD from now on (the file helper follows the
// daemon's reopened log).
void log_file_adopt(int fd);
// Flushes the log file (the per-second thread calls it).
void log_flush();
[[noreturn]] void internal_error_abort(const char *text, const char *file, int line);

#define INTERNAL_ERROR(text) internal_error_abort((text), __FILE__, __LINE__)

// Test seam: drops queued messages and returns to queue mode.
void log_reset_for_tests();
