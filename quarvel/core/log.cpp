/*
 * Formats each message into one line (local time stamp, "LOG<level>[thread name]", text with
 * control characters turned into dots) and routes it by a global mode. Until a mode is chosen,
 * messages are queued and then replayed in order; normal mode writes to the log file, the system
 * log and standard error, while error and info modes write to a descriptor alone. Logging threads
 * hold log_lock shared, and the main thread's mode and sink changes hold it exclusively, so no
 * line goes through a stream or syslog connection being replaced. A reload opens its next file
 * first (log_sinks_prepare) and swaps it in after deployment (log_sinks_switch).
 */
#include "core/log.h"

#include "core/access_log.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/file_broker.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unistd.h>

namespace {

struct queued_message {
	// A connection's section may be gone when the queue is written, so its
	// level and stderr flag are kept; messages of threads without a section
	// follow the global section deployed by then.
	bool deployed_section;
	int section_level;
	bool section_stderr;
	int level;
	std::string stamp, id, text;
};

// Shared by every message writer, exclusive for mode and sink changes; log_message must never be
// called while it is held exclusively, since its shared lock would then block forever.
std::shared_mutex log_lock;
// Several shared holders of log_lock may queue at once, so the deque needs a mutex of its own.
std::mutex queue_lock;
std::mutex file_lock; // one writer at a time on the log file stream
std::deque<queued_message> *log_queue; // never destroyed: used until exit
std::atomic<log_mode> mode{LOG_MODE_QUEUE}; // changed under the write lock
FILE *log_file;
std::string log_file_name; // what log_file was opened as
// Name and mode are compared with the options of a new set to decide whether the open file can be
// kept across a reload.
int log_file_open_mode = 0;
// A log file opened for a set that is not deployed yet (log_sinks_prepare).
FILE *pending_file;
std::string pending_name;
int pending_mode = 0;
bool syslog_open;
// -1 until openlog first runs; together with syslog_ident it tells log_sinks_switch whether the
// connection must be opened again.
int syslog_facility = -1;
std::string syslog_ident; // openlog keeps a pointer to it
// Atomic because every logging thread reads it without taking log_lock.
std::atomic<int> report_fd{-1};
thread_context *report_thread; // the thread whose errors are reported
int info_fd = STDERR_FILENO;
// LOG_DEBUG (7) is the highest level, so by default error mode lets every message through.
int error_mode_level = LOG_DEBUG;

} // namespace

// Threshold for a message: the connection's section, else the deployed defaults, else 5 (notice)
// before any set is deployed.
static int section_level(const SERVICE_OPTIONS *section)
{
	if (section)
		return section->log_level;
	if (conf_deployed.defaults)
		return conf_deployed.defaults->log_level;
	return 5;
}

static bool section_stderr(const SERVICE_OPTIONS *section)
{
	if (!section)
		section = conf_deployed.defaults;
	return section && (section->flags & SF_LOG_STDERR);
}

// Text and newline are joined so that a single write puts the whole line out; a short or failed
// write is ignored, as there is nowhere left to report it.
static void fd_line(int fd, const char *text)
{
	std::string line(text);
	line += '\n';
	ssize_t n = write(fd, line.data(), line.size());
	(void)n;
}

static void stderr_line(const char *text)
{
	fd_line(STDERR_FILENO, text);
}

// Indexed by level 0 to 7, one mark per level, ending in blanks for info and debug.
static const char LEVEL_MARKS[] = "***!:.  ";

// "[%c] %s" with the level's mark.
static std::string marked_line(int level, const std::string &text)
{
	// Levels outside 0..7 get '?' so the table is never read past its end; level 3, for example,
	// gives "[!] text".
	char mark = level >= 0 && level <= 7 ? LEVEL_MARKS[level] : '?';
	return std::string("[") + mark + "] " + text;
}

// Writes one message according to the current mode.
static void log_write(int sec_level, bool sec_stderr, int level, const std::string &stamp,
    const std::string &id, const std::string &text)
{
	// Error mode writes only the marked text to standard error, with no stamp or id, filtered by
	// error_mode_level.
	if (mode == LOG_MODE_ERROR) {
		if (level <= error_mode_level)
			stderr_line(marked_line(level, text).c_str());
		return;
	}
	if (mode == LOG_MODE_NORMAL) {
		std::string line = stamp + " " + id + ": " + text;
		// Queued messages were stored unfiltered, so the section's level is applied here as well
		// when they are replayed.
		if (level <= sec_level) {
			if (syslog_open && (conf_deployed.options.flags & DAEMON_SYSLOG))
				syslog(level, "%s: %s", id.c_str(), text.c_str());
			if (log_file) {
				// Several threads hold log_lock shared at the same time; file_lock makes them
				// write to the stream one at a time.
				std::lock_guard<std::mutex> g(file_lock);
				fprintf(log_file, "%s\n", line.c_str());
			}
			if (sec_stderr)
				stderr_line(line.c_str());
		}
		return;
	}
	// Info mode writes the bare text of every message below debug; any other mode writes nothing
	// here.
	if (mode == LOG_MODE_INFO && level < LOG_DEBUG)
		fd_line(info_fd, text.c_str());
}

// errno is restored on every return, so a caller may log between a failing call and reading its
// errno.
void log_message(int level, const char *format, ...)
{
	int saved_errno = errno;
	thread_context *ctx = context_get();
	if (!ctx) {
		// A thread without a context gets one named "log"; the recursive call then finds it and
		// logs the failure normally.
		ctx = context_create("log");
		log_message(LOG_ERR, "INTERNAL ERROR: Uninitialized TLS at %s, line %d", __FILE__,
		    __LINE__);
	}
	// With the access log's one line, a connection's other notice lines
	// go to info level.
	if (ctx->cli && access_log_demotes(level))
		level = LOG_INFO;
	int sec_level = section_level(ctx->section);
	// A message at err or worse is reported only while a report descriptor is set and only from
	// the thread that set it, even when the section's level would filter it out.
	bool report = level <= LOG_ERR && report_fd >= 0 && ctx == report_thread;
	// In normal mode, a message filtered out and not reported costs no formatting. Queue mode
	// keeps everything, as the level that applies may be known only at deployment.
	if (mode == LOG_MODE_NORMAL && level > sec_level && !report) {
		errno = saved_errno;
		return;
	}

	time_t now = time(nullptr);
	struct tm tm;
	localtime_r(&now, &tm);
	char stamp[64];
	snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d:%02d:%02d", tm.tm_year + 1900,
	    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
	char id[320];
	// A level 3 message on a thread named "log" gets the id "LOG3[log]"; the buffer holds 319
	// characters, and a longer name is cut.
	snprintf(id, sizeof id, "LOG%d[%s]", level, ctx->name.c_str());

	char text[1025];
	va_list ap;
	va_start(ap, format);
	// The text is cut at 1024 bytes; a formatting failure leaves it empty.
	int n = vsnprintf(text, sizeof text, format, ap);
	va_end(ap);
	if (n < 0)
		text[0] = '\0';
	size_t len = strlen(text);
	// Every sink adds its own newline, so trailing ones are stripped.
	while (len > 0 && text[len - 1] == '\n')
		text[--len] = '\0';
	for (size_t i = 0; i < len; i++) {
		unsigned char c = (unsigned char)text[i];
		// ASCII control characters and DEL become '.', keeping each message on one line; bytes
		// from 0x80 up pass unchanged.
		if (c < 0x80 && (c < 0x20 || c == 0x7f))
			text[i] = '.';
	}

	if (report) {
		// The report line is written before the level check, so a filtered message still reaches
		// the starting command.
		fd_line(report_fd, marked_line(level, text).c_str());
		if (mode == LOG_MODE_NORMAL && level > sec_level) {
			errno = saved_errno;
			return;
		}
	}
	bool sec_err = section_stderr(ctx->section);
	{
		std::shared_lock<std::shared_mutex> g(log_lock);
		if (mode == LOG_MODE_QUEUE) {
			std::lock_guard<std::mutex> q(queue_lock);
			if (!log_queue)
				log_queue = new std::deque<queued_message>;
			// A message from a thread without a section is marked so that replay uses the defaults
			// deployed by then.
			log_queue->push_back({ctx->section == nullptr, sec_level, sec_err, level, stamp, id,
			    text});
		} else {
			// Written under the shared lock, so the mode and the sinks cannot change halfway
			// through the line.
			log_write(sec_level, sec_err, level, stamp, id, text);
		}
	}
	errno = saved_errno;
}

void log_system_error(int level, int err, const char *text)
{
	log_message(level, "%s: %s (%d)", text, strerror(err), err);
}

void log_errno(const char *text)
{
	log_system_error(LOG_ERR, errno, text);
}

void log_mode_set(log_mode new_mode)
{
	// The exclusive lock holds every writer back while the queue is replayed. mode is assigned
	// before the replay because log_write dispatches on it.
	std::unique_lock<std::shared_mutex> g(log_lock);
	if (new_mode != LOG_MODE_QUEUE) {
		std::lock_guard<std::mutex> q(queue_lock);
		mode = new_mode;
		if (log_queue) {
			// Messages replay in the order they were logged; going back to queue mode replays
			// nothing.
			for (const queued_message &m : *log_queue) {
				if (m.deployed_section)
					log_write(section_level(nullptr), section_stderr(nullptr), m.level,
					    m.stamp, m.id, m.text);
				else
					log_write(m.section_level, m.section_stderr, m.level, m.stamp, m.id,
					    m.text);
			}
			log_queue->clear();
		}
	}
	mode = new_mode;
}

void log_report_to(int fd)
{
	// The calling thread becomes the only one whose errors are reported; calling it with -1 ends
	// the report.
	report_thread = context_get();
	report_fd = fd;
}

void log_info_output(int fd)
{
	info_fd = fd;
}

void log_error_level(int level)
{
	error_mode_level = level;
}

log_mode log_mode_get()
{
	return mode;
}

// Opens the log file NAME in MODE (1 append, 2 overwrite). Lines are
// written as they are logged (line buffering): a line must reach the file
// even when the process is killed right after logging it.
static FILE *log_file_open(const std::string &name, int file_mode, int *err,
    std::string *why = nullptr)
{
	int fd = file_open_log(name.c_str(), file_mode, why);
	// The stream mode follows the file mode, "w" for overwrite and "a" otherwise.
	FILE *f = fd >= 0 ? fdopen(fd, file_mode == 2 ? "w" : "a") : nullptr;
	if (!f) {
		*err = errno;
		if (fd >= 0)
			close(fd);
		return nullptr;
	}
	// Line buffering means a logged line reaches the file even if the process is killed right
	// after.
	setvbuf(f, nullptr, _IOLBF, 0);
	return f;
}

static void log_file_error(const std::string &name, int err)
{
	log_message(LOG_ERR, "Cannot open log file: %s", name.c_str());
	log_system_error(LOG_ERR, err, name.c_str());
}

int log_sinks_open(int what)
{
	std::unique_lock<std::shared_mutex> g(log_lock);
	const DAEMON_OPTIONS &opts = conf_deployed.options;
	// Each sink is opened only when its bit is asked for, the options want it, and it is not
	// already open.
	if ((what & LOG_SINK_SYSLOG) && (opts.flags & DAEMON_SYSLOG) && !syslog_open) {
		// Kept in a member string because openlog keeps the pointer; the defaults' service name,
		// else "quarvel".
		syslog_ident = conf_deployed.defaults ? conf_deployed.defaults->servname : "quarvel";
		openlog(syslog_ident.c_str(), LOG_CONS | LOG_NDELAY, opts.log_facility);
		syslog_open = true;
		syslog_facility = opts.log_facility;
	}
	if ((what & LOG_SINK_FILE) && !opts.output_file.empty() && !log_file) {
		int err = 0;
		log_file = log_file_open(opts.output_file, opts.log_file_mode, &err);
		if (!log_file) {
			// Unlocked before logging, because log_message takes the lock shared.
			g.unlock();
			log_file_error(opts.output_file, err);
			return 1;
		}
		log_file_name = opts.output_file;
		log_file_open_mode = opts.log_file_mode;
	}
	return 0;
}

int log_sinks_prepare(const DAEMON_OPTIONS *opts)
{
	std::unique_lock<std::shared_mutex> g(log_lock);
	// A file prepared for an earlier reload that was never switched to is closed first.
	if (pending_file)
		fclose(pending_file);
	pending_file = nullptr;
	pending_name.clear();
	// Nothing is opened when the set names no log file, or the same name and mode as the open one;
	// log_sinks_switch then keeps what is open.
	if (opts->output_file.empty() ||
	    (log_file && log_file_name == opts->output_file && log_file_open_mode == opts->log_file_mode))
		return 0;
	int err = 0;
	pending_file = log_file_open(opts->output_file, opts->log_file_mode, &err);
	if (!pending_file) {
		g.unlock();
		log_file_error(opts->output_file, err);
		return 1;
	}
	pending_name = opts->output_file;
	pending_mode = opts->log_file_mode;
	return 0;
}

void log_sinks_switch()
{
	std::unique_lock<std::shared_mutex> g(log_lock);
	const DAEMON_OPTIONS &opts = conf_deployed.options;
	// With "a.log" open in append mode and a new set naming "a.log" in overwrite mode, the file is
	// not kept: the open stream is closed and the prepared one takes its place, or no file at all
	// when none was prepared.
	bool file_kept = log_file && log_file_name == opts.output_file &&
	                 log_file_open_mode == opts.log_file_mode;
	if (!file_kept) {
		if (log_file)
			fclose(log_file);
		log_file = pending_file;
		log_file_name = pending_file ? pending_name : "";
		log_file_open_mode = pending_mode;
	} else if (pending_file) {
		fclose(pending_file);
	}
	pending_file = nullptr;
	pending_name.clear();
	// The system log is opened again only when what names the lines
	// changed: inside a chroot directory it could not be connected again.
	std::string ident = conf_deployed.defaults ? conf_deployed.defaults->servname : "quarvel";
	bool wanted = opts.flags & DAEMON_SYSLOG;
	// Closed when the syslog is no longer wanted or when its ident or facility changed; reopened
	// just below when still wanted.
	if (syslog_open && (!wanted || ident != syslog_ident || syslog_facility != opts.log_facility)) {
		closelog();
		syslog_open = false;
	}
	if (wanted && !syslog_open) {
		syslog_ident = ident;
		openlog(syslog_ident.c_str(), LOG_CONS | LOG_NDELAY, opts.log_facility);
		syslog_open = true;
		syslog_facility = opts.log_facility;
	}
}

void log_sinks_close(int what)
{
	std::unique_lock<std::shared_mutex> g(log_lock);
	if ((what & LOG_SINK_SYSLOG) && syslog_open) {
		closelog();
		syslog_open = false;
	}
	if ((what & LOG_SINK_FILE) && log_file) {
		fclose(log_file);
		log_file = nullptr;
		log_file_name.clear();
	}
}

int log_file_reopen(std::string *why)
{
	std::string name;
	int file_mode;
	{
		std::shared_lock<std::shared_mutex> g(log_lock);
		if (!log_file)
			return 0;
		name = log_file_name;
		file_mode = log_file_open_mode;
	}
	// Opened before the lock is taken: the helper logs into the old file.
	int err = 0;
	std::string refused;
	FILE *f = log_file_open(name, file_mode, &err, &refused);
	if (!f) {
		*why = std::string(strerror(err)) + (refused.empty() ? "" : " (file helper: " + refused + ")");
		return 1;
	}
	std::unique_lock<std::shared_mutex> g(log_lock);
	std::lock_guard<std::mutex> w(file_lock);
	if (log_file)
		fclose(log_file);
	log_file = f;
	return 0;
}

int log_file_fd()
{
	return log_file ? fileno(log_file) : -1;
}

void log_file_adopt(int fd)
{
	// The duplicate is close-on-exec and belongs to the stream, so the caller keeps FD; any
	// failure leaves the current file in use without a message.
	int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	FILE *f = copy >= 0 ? fdopen(copy, "a") : nullptr;
	if (!f) {
		if (copy >= 0)
			close(copy);
		return;
	}
	setvbuf(f, nullptr, _IOLBF, 0);
	std::unique_lock<std::shared_mutex> g(log_lock);
	std::lock_guard<std::mutex> w(file_lock);
	if (log_file)
		fclose(log_file);
	log_file = f;
}

void log_flush()
{
	std::shared_lock<std::shared_mutex> g(log_lock);
	std::lock_guard<std::mutex> f(file_lock);
	if (log_file)
		fflush(log_file);
}

// Skips the mode, the queue and the level checks: the message goes straight to each sink that is
// open, and the file is flushed before abort.
void internal_error_abort(const char *text, const char *file, int line)
{
	char msg[1200];
	snprintf(msg, sizeof msg, "INTERNAL ERROR: %s at %s, line %d", text, file, line);
	if (log_file) {
		fprintf(log_file, "%s\n", msg);
		fflush(log_file);
	}
	// Standard error gets the message in every mode, except normal mode without the daemon's
	// log-to-stderr flag.
	if (!(mode == LOG_MODE_NORMAL && !(conf_deployed.options.flags & DAEMON_LOG_STDERR)))
		stderr_line(msg);
	if (syslog_open && (conf_deployed.options.flags & DAEMON_SYSLOG))
		syslog(LOG_CRIT, "%s", msg);
	abort();
}

void log_reset_for_tests()
{
	std::unique_lock<std::shared_mutex> g(log_lock);
	std::lock_guard<std::mutex> q(queue_lock);
	if (log_queue)
		log_queue->clear();
	mode = LOG_MODE_QUEUE;
}
