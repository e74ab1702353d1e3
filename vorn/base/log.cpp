// Debug log and fatal exits.
#include "base/log.h"

#include "base/str_printf.h"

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

std::string log_escape(const char *text)
{
	char *out = nullptr;
	if (stravis(&out, text, log_vis_flags) == -1)
		return {};
	std::string s(out);
	free(out);
	return s;
}

static void log_event_cb(int severity, const char *msg)
{
	(void)severity;
	log_line("%s", msg);
}

void log_raise_level()
{
	log_level_value++;
}

int log_level()
{
	return log_level_value;
}

void log_start(const char *name)
{
	if (log_level_value == 0)
		return;
	log_stop();
	std::string path = string_printf("vorn-%s-%ld.log", name, (long)getpid());
	log_file = fopen(path.c_str(), "a");
	if (log_file == nullptr)
		return;
	setvbuf(log_file, nullptr, _IOLBF, 0);
	log_open = true;
	event_set_log_callback(log_event_cb);
}

void log_stop()
{
	if (log_file != nullptr)
		fclose(log_file);
	log_file = nullptr;
	log_open = false;
	event_set_log_callback(nullptr);
}

void log_flip(const char *name)
{
	if (log_level_value > 0) {
		log_line("log closed");
		log_level_value = 0;
		log_stop();
	} else {
		log_level_value = 1;
		log_start(name);
		log_line("log opened");
	}
}

static void log_write(const char *prefix, const char *fmt, va_list ap)
{
	if (log_file == nullptr)
		return;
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

void log_line_write(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	log_write("", fmt, ap);
	va_end(ap);
}

void fatal(const char *fmt, ...)
{
	std::string prefix = string_printf("fatal: %s: ", strerror(errno));
	va_list ap;
	va_start(ap, fmt);
	log_write(prefix.c_str(), fmt, ap);
	va_end(ap);
	exit(1);
}

void fatal_plain(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	log_write("fatal: ", fmt, ap);
	va_end(ap);
	exit(1);
}
