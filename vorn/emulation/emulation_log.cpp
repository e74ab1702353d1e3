// The emulation library's hook into the program's debug log.
#include "emulation/emulation_log.h"

#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

emulation_log_sink emulation_log_current;

void
emulation_log_set(emulation_log_sink sink)
{
	emulation_log_current = sink;
}

static void
log_vformat(char *buf, size_t size, const char *fmt, va_list ap)
{
	vsnprintf(buf, size, fmt, ap);
}

void
emulation_log(const char *fmt, ...)
{
	if (emulation_log_current == nullptr)
		return;
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	log_vformat(buf, sizeof buf, fmt, ap);
	va_end(ap);
	emulation_log_current(buf);
}

void
emulation_fatal_at(const char *file, int line, const char *function, const char *fmt, ...)
{
	char buf[1024];
	int n =
	    snprintf(buf, sizeof buf, "fatal: %s:%d: %s: ", log_site_path(file), line, function);
	if (n < 0 || (size_t)n >= sizeof buf)
		n = 0;
	va_list ap;
	va_start(ap, fmt);
	log_vformat(buf + n, sizeof buf - n, fmt, ap);
	va_end(ap);
	if (emulation_log_current != nullptr)
		emulation_log_current(buf);
	fprintf(stderr, "%s\n", buf);
	fflush(stderr);
	abort();
}
