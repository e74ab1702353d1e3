// Fuzzes the file helper's side of its socket with arbitrary requests from
// the daemon, as a compromised daemon could send them: the operation byte
// and a path. Against a configuration in a private directory (a key, a
// link root made to it, a log file), the helper must open nothing it does
// not serve (every descriptor it gives is of a file the configuration
// names, or its log), and the path check must hold for any path text. The
// checks only look at the file system (lstat, readlink); writing opens go
// to the configuration's log file alone.
#include "core/context.h"
#include "core/file_broker.h"
#include "core/log.h"
#include "core/tracked_alloc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

static void check(bool ok)
{
	if (!ok)
		abort();
}

static void write_file(const std::string &path, const std::string &text)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	check(fd >= 0);
	check(write(fd, text.data(), text.size()) == (ssize_t)text.size());
	close(fd);
}

static const file_broker_list &fixture()
{
	static file_broker_list *list = [] {
		tracked_init();
		context_create("ui");
		char tmpl[] = "/tmp/quarvel-broker-fuzz.XXXXXX";
		check(mkdtemp(tmpl) != nullptr);
		std::string dir = tmpl;
		write_file(dir + "/a.key", "key\n");
		check(symlink("a.key", (dir + "/live.key").c_str()) == 0);
		write_file(dir + "/q.conf", "output = " + dir + "/q.log\ncert = " + dir +
		                               "/live.key\n[s]\nkey = " + dir + "/a.key\n");
		static std::string made = dir;
		atexit([] {
			for (const char *f : {"/a.key", "/live.key", "/q.conf", "/q.log"})
				unlink((made + f).c_str());
			rmdir(made.c_str());
		});
		auto *l = new file_broker_list;
		l->conf = dir + "/q.conf";
		l->uid = 4242;
		l->gid = 4343;
		file_broker_list_load(l);
		check(l->named.size() == 3 && l->log == dir + "/q.log");
		log_mode_set(LOG_MODE_INFO);
		log_info_output(-1);
		return l;
	}();
	return *list;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const file_broker_list &list = fixture();
	if (size == 0)
		return 0;
	char op = (char)data[0];
	std::string path((const char *)data + 1, size - 1);
	std::string why, resolved;
	int fd = file_broker_open(list, op, path, &why);
	if (fd >= 0) {
		bool log = op == FILE_BROKER_LOG_APPEND || op == FILE_BROKER_LOG_OVERWRITE;
		check(log ? path == list.log : op == FILE_BROKER_READ);
		struct stat st;
		check(fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
		close(fd);
	} else {
		check(!why.empty());
	}
	if (file_path_check(path, list.uid, list.gid, size % 2, &resolved, &why))
		check(!resolved.empty() && resolved[0] == '/');
	else
		check(!why.empty());
	return 0;
}
