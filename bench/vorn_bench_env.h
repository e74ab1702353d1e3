// Set-up shared by the vorn benchmark programs: where the vorn program is,
// a private directory for HOME and the server sockets, and the machine's
// load to print beside each figure.
#pragma once

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// ../vorn/vorn next to the running benchmark.
inline std::string bench_default_vorn()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n <= 0)
		return "vorn";
	self[n] = '\0';
	std::string dir(self);
	dir.erase(dir.rfind('/'));
	return dir + "/../vorn/vorn";
}

// The vorn program named after the options (argv[optind]), else the
// default; "" with a message when it cannot be run.
inline std::string bench_vorn_program(int argc, char **argv)
{
	std::string vorn = optind < argc ? argv[optind] : bench_default_vorn();
	if (access(vorn.c_str(), X_OK) != 0) {
		fprintf(stderr, "no vorn program at %s\n", vorn.c_str());
		return "";
	}
	return vorn;
}

// Makes /tmp/NAME.XXXXXX and points HOME and VORN_TMPDIR at it, with a
// fixed terminal type, shell and UTF-8 locale; "" on failure.
inline std::string bench_private_env(const char *name)
{
	std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
	if (mkdtemp(tmpl.data()) == nullptr)
		return "";
	setenv("HOME", tmpl.c_str(), 1);
	setenv("VORN_TMPDIR", tmpl.c_str(), 1);
	setenv("TERM", "xterm-256color", 1);
	setenv("SHELL", "/bin/sh", 1);
	setenv("LC_ALL", "C.UTF-8", 1);
	unsetenv("VORN");
	return tmpl;
}

// The one-minute load average, or -1.
inline double bench_load_average()
{
	double load = -1;
	if (FILE *f = fopen("/proc/loadavg", "r")) {
		if (fscanf(f, "%lf", &load) != 1)
			load = -1;
		fclose(f);
	}
	return load;
}
