// The emulation library's hook into the program's debug log.
#include "emulation/emulation_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static emulation_log_sink log_sink;

void
emulation_log_set(emulation_log_sink sink)
{
	log_sink = sink;
}

bool
emulation_log_enabled()
{
	return log_sink != nullptr;
}

static void
log_vformat(char *buf, size_t size, const char *fmt, va_list ap)
{
	vsnprintf(buf, size, fmt, ap);
}

void
emulation_log(const char *fmt, ...)
{
	if (log_sink == nullptr)
		return;
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	log_vformat(buf, sizeof buf, fmt, ap);
	va_end(ap);
	log_sink(buf);
}

void
emulation_fatal(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	log_vformat(buf, sizeof buf, fmt, ap);
	va_end(ap);
	if (log_sink != nullptr)
		log_sink(buf);
	else
		fprintf(stderr, "%s\n", buf);
	exit(1);
}
