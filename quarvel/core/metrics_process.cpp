#include "core/metrics_process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

// The whole of a small /proc file; empty when it cannot be read.
static std::string file_text(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// The boot time of the system (btime of /proc/stat), seconds since the
// epoch; -1 when not found.
static int64_t boot_time(const std::string &proc)
{
	std::istringstream in(file_text(proc + "/stat"));
	std::string line;
	while (std::getline(in, line))
		if (line.compare(0, 6, "btime ") == 0)
			return strtoll(line.c_str() + 6, nullptr, 10);
	return -1;
}

// The soft limit of "Max open files" in a /proc limits file.
static int64_t max_open_files(const std::string &text)
{
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		if (line.compare(0, 14, "Max open files") != 0)
			continue;
		const char *soft = line.c_str() + 14;
		while (*soft == ' ')
			soft++;
		if (strncmp(soft, "unlimited", 9) == 0)
			return -1;
		return strtoll(soft, nullptr, 10);
	}
	return -1;
}

metrics_process_values metrics_process_read(const std::string &proc, const std::string &pid)
{
	metrics_process_values v;
	std::string base = proc + "/" + pid;
	// The fields of stat after the command, whose name (in parentheses)
	// may hold spaces and parentheses itself: they follow its last ")".
	std::string stat = file_text(base + "/stat");
	size_t close = stat.rfind(')');
	if (close != std::string::npos) {
		std::vector<std::string> fields; // fields[0] is the state, field 3 of stat
		std::istringstream in(stat.substr(close + 1));
		std::string f;
		while (in >> f)
			fields.push_back(f);
		auto field = [&](int n) { // 1-based as proc(5) numbers them
			return n - 3 < (int)fields.size() ? strtoll(fields[n - 3].c_str(), nullptr, 10) : -1;
		};
		if (fields.size() >= 22) {
			long ticks = sysconf(_SC_CLK_TCK);
			long page = sysconf(_SC_PAGESIZE);
			v.cpu_seconds = (double)(field(14) + field(15)) / (double)ticks;
			v.threads = field(20);
			v.virtual_bytes = field(23);
			v.resident_bytes = field(24) * page;
			int64_t boot = boot_time(proc);
			if (boot >= 0)
				v.start_time = (double)boot + (double)field(22) / (double)ticks;
		}
	}
	if (DIR *d = opendir((base + "/fd").c_str())) {
		int64_t n = 0;
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				n++;
		closedir(d);
		// Our own listing holds the directory's descriptor too.
		v.open_fds = pid == "self" ? n - 1 : n;
	}
	v.max_fds = max_open_files(file_text(base + "/limits"));
	return v;
}
