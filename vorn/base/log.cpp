// Debug log and fatal exits.
#include "base/log.h"

#include "base/str_printf.h"

// Selects libbsd's OpenBSD-style vis interface, which stravis comes from; it has to be defined
// before the header is included.
#define LIBBSD_OPENBSD_VIS 1
#include <bsd/vis.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <event2/event.h>
#include <sys/time.h>
#include <unistd.h>

static FILE *log_file;
bool log_open;
static int log_level_value;

// VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL
static const int log_vis_flags = VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL;
static_assert(log_vis_flags == 27);

std::string
log_escape(const char *text)
{
	char *out = nullptr;
	// stravis allocates out. When it returns -1 the escaped text is empty, so the log line carries
	// only its time and prefix.
	if (stravis(&out, text, log_vis_flags) == -1)
		return {};
	std::string s(out);
	free(out);
	return s;
}

static void
log_event_cb(int severity, const char *msg)
{
	(void)severity;
	// libevent's own messages go to the same log, passed through "%s" so that their text is never
	// read as a format.
	log_line("%s", msg);
}

void
log_raise_level()
{
	log_level_value++;
}

int
log_level()
{
	return log_level_value;
}

void
log_start(const char *name)
{
	// Level 0 means logging is off and no file is created, so log_raise_level or log_flip must run
	// first.
	if (log_level_value == 0)
		return;
	// Closing first lets a second call reopen the log under the current pid, for example in a
	// forked child.
	log_stop();
	std::string path = string_printf("vorn-%s-%ld.log", name, (long)getpid());
	log_file = fopen(path.c_str(), "a");
	if (log_file == nullptr)
		return;
	setvbuf(log_file, nullptr, _IOLBF, 0);
	log_open = true;
	event_set_log_callback(log_event_cb);
}

void
log_stop()
{
	if (log_file != nullptr)
		fclose(log_file);
	log_file = nullptr;
	log_open = false;
	event_set_log_callback(nullptr);
}

void
log_flip(const char *name)
{
	if (log_level_value > 0) {
		// Written while the file is still open, so the file ends with this line; when opening, the
		// line below goes into the new file.
		log_line("log closed");
		log_level_value = 0;
		log_stop();
	} else {
		log_level_value = 1;
		log_start(name);
		log_line("log opened");
	}
}

static void
log_write(const char *prefix, const char *fmt, va_list ap)
{
	if (log_file == nullptr)
		return;
	// errno is saved around the write so that logging never changes the error a caller is about to
	// report.
	int saved = errno;
	std::string msg = string_vprintf(fmt, ap);
	std::string escaped = log_escape(msg.c_str());
	struct timeval tv;
	gettimeofday(&tv, nullptr);
	fprintf(log_file, "%lld.%06d %s%s\n", (long long)tv.tv_sec, (int)tv.tv_usec, prefix,
	    escaped.c_str());
	fflush(log_file);
	errno = saved;
}

void
log_line_write(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	log_write("", fmt, ap);
	va_end(ap);
}

// The source path from the folder of the file on, so lines read
// "model/session.cpp:54" whatever the build directory.
const char *
log_site_path(const char *file)
{
	// Example: for /build/src/model/session.cpp, last points at "/session.cpp" and the loop walks
	// back to "model/session.cpp"; a bare "session.cpp" is returned unchanged.
	const char *last = strrchr(file, '/');
	if (last == nullptr)
		return file;
	const char *folder = last;
	while (folder > file && folder[-1] != '/')
		folder--;
	return folder;
}

static void (*fatal_cleanup)();

void
fatal_set_cleanup(void (*cleanup)())
{
	fatal_cleanup = cleanup;
}

static void
fatal_report(fatal_site site, bool to_stderr, const char *fmt, va_list ap)
{
	// errno is read before any formatting can change it, so with_errno reports the error of the
	// failing call.
	int saved = errno;
	std::string text =
	    string_printf("%s:%d: %s: ", log_site_path(site.file), site.line, site.function);
	text += string_vprintf(fmt, ap);
	if (site.with_errno)
		text += string_printf(": %s", strerror(saved));
	log_line_write("fatal: %s", text.c_str());
	// Only the abort path runs the cleanup and prints to standard error; fatal_exit_at writes to
	// the log alone.
	if (to_stderr) {
		// Once only: a fatal stop inside the cleanup goes straight on.
		void (*cleanup)() = fatal_cleanup;
		fatal_cleanup = nullptr;
		if (cleanup != nullptr)
			cleanup();
		fprintf(stderr, "fatal: %s\n", text.c_str());
		fflush(stderr);
	}
}

void
fatal_abort(fatal_site site, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fatal_report(site, true, fmt, ap);
	va_end(ap);
	abort();
}

void
fatal_exit_at(fatal_site site, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fatal_report(site, false, fmt, ap);
	va_end(ap);
	exit(1);
}
