// The emulation library's lines in the program's debug log.
#include "emulation/emulation_log.h"

#include <cstdarg>
#include <cstdio>

// Formats into a 1024-byte buffer, cutting longer messages short, and writes the result as one
// line; nothing is formatted while no log is open.
void
emulation_log(const char *fmt, ...)
{
	if (!log_open)
		return;
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	// Passing the text through "%s" keeps any percent signs in it from being read as conversions a
	// second time.
	log_line_write("%s", buf);
}

void
emulation_fatal_at(const char *file, int line, const char *function, const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	fatal_abort({ file, line, function, false }, "%s", buf);
}
