// Helpers for the core unit tests: capture the standard error stream into a
// file and read files back.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

struct stderr_capture {
	int saved = -1;
	FILE *file = nullptr;
};

inline void stderr_capture_start(stderr_capture *c)
{
	fflush(stderr);
	c->file = tmpfile();
	c->saved = dup(STDERR_FILENO);
	dup2(fileno(c->file), STDERR_FILENO);
}

// Restores the stream and returns what was written.
inline std::string stderr_capture_end(stderr_capture *c)
{
	fflush(stderr);
	dup2(c->saved, STDERR_FILENO);
	close(c->saved);
	std::string out;
	rewind(c->file);
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, c->file)) > 0)
		out.append(buf, n);
	fclose(c->file);
	return out;
}

inline std::string file_read(const std::string &path)
{
	std::string out;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		out.append(buf, n);
	fclose(f);
	return out;
}

inline std::string temp_dir()
{
	char tmpl[] = "/tmp/quarvel-test-XXXXXX";
	const char *d = mkdtemp(tmpl);
	return d ? d : "/tmp";
}

#include "core/log.h"

// Everything logged since the last call, as "[mark] text" lines; leaves the
// log in queue mode.
inline std::string log_collect()
{
	stderr_capture c;
	stderr_capture_start(&c);
	log_mode_set(LOG_MODE_ERROR);
	std::string out = stderr_capture_end(&c);
	log_reset_for_tests();
	return out;
}
