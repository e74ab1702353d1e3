// Path lists, the shell check and the socket path rules.
#include "base/paths.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The variables that lookup answers from; each test assigns them before calling code that expands
// $NAME.
std::map<std::string, std::string> vars;

// Returns null for an unset name; the returned pointer is valid only until vars is assigned again.
const char *
lookup(const char *name)
{
	auto it = vars.find(name);
	return it == vars.end() ? nullptr : it->second.c_str();
}

struct temp_dir {
	std::string path;
	temp_dir()
	{
		char buf[] = "/tmp/vorn-paths-XXXXXX";
		path = mkdtemp(buf);
	}
	~temp_dir()
	{
		// Write and search permission is restored first, so that directories created without them
		// (the 0555 one) can still be removed.
		std::string cmd = "chmod -R u+rwx " + path + "; rm -rf " + path;
		EXPECT_EQ(system(cmd.c_str()), 0);
	}
	std::string
	mk(const std::string &sub, mode_t mode = 0755) const
	{
		std::string p = path + "/" + sub;
		EXPECT_EQ(mkdir(p.c_str(), mode), 0) << p;
		// mkdir's mode is reduced by the umask, so chmod sets the exact mode a case needs, such as
		// 0701.
		EXPECT_EQ(chmod(p.c_str(), mode), 0);
		return p;
	}
	std::string
	touch(const std::string &sub) const
	{
		std::string p = path + "/" + sub;
		int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0755);
		EXPECT_NE(fd, -1);
		close(fd);
		return p;
	}
};

// The expected result shows that entries that do not exist or use an unset variable are dropped,
// that ~ and $CFG are expanded, that a path equal to an earlier one after resolving .. is dropped
// as a duplicate, and that order is kept.
TEST(paths, expand)
{
	temp_dir t;
	std::string home = t.mk("home");
	std::string cfg = t.mk("cfg");
	t.touch("home/.conf");
	t.touch("cfg/a.conf");
	setenv("HOME", home.c_str(), 1);
	// Called before and after the expansion, so ~ follows the HOME set here and does not stay tied
	// to this test's directory.
	expand_paths_reset_home();
	vars = { { "CFG", cfg } };

	std::string list = "/nonexistent/x:~/.conf:$CFG/a.conf:$UNSET/a.conf:" + cfg +
	    "/../cfg/a.conf:" + cfg + ":$CFG";
	std::vector<std::string> got = expand_paths(list.c_str(), lookup);
	std::vector<std::string> want = { home + "/.conf", cfg + "/a.conf", cfg };
	EXPECT_EQ(got, want);

	expand_paths_reset_home();
}

// A usable shell needs an absolute path and an existing file that is not the program itself: a
// file named vorn is refused even though it is executable.
TEST(paths, shell_usable)
{
	temp_dir t;
	std::string exe = t.touch("myshell");
	std::string self = t.touch("vorn");
	std::string noexec = t.path + "/plain";
	int fd = open(noexec.c_str(), O_CREAT | O_WRONLY, 0644);
	close(fd);
	struct shell_case {
		const char *path;
		bool want;
	};
	const shell_case cases[] = {
		{ nullptr, false },
		{ "sh", false },
		{ "/bin/sh", true },
		{ exe.c_str(), true },
		{ self.c_str(), false }, // the program itself
		{ "/nonexistent/sh", false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(shell_usable(c.path), c.want) << (c.path ? c.path : "(null)");
	if (getuid() != 0) {
		EXPECT_FALSE(shell_usable(noexec.c_str()));
	}
}

// s_path and label correspond to -S and -L; want_default is true when the socket is placed in the
// per-user socket directory.
struct socket_case {
	const char *name;
	const char *s_path;
	const char *label;
	const char *vorn_env;
	const char *want_suffix; // path relative to the socket directory, or absolute
	bool want_default;
};

TEST(paths, socket_path_choices)
{
	temp_dir t;
	vars = { { "VORN_TMPDIR", t.path } };
	std::string dir = t.path + "/vorn-" + std::to_string(getuid());
	// -S outranks -L, and -L outranks VORN. VORN is comma-separated with the socket path first,
	// and an empty value or an empty first field falls back to "default".
	const socket_case cases[] = {
		{ "default", nullptr, nullptr, nullptr, "default", true },
		{ "label", nullptr, "work", nullptr, "work", true },
		{ "-S wins over -L", "/x/sock", "work", nullptr, "/x/sock", false },
		{ "VORN names the socket", nullptr, nullptr, "/v/sock,123,0", "/v/sock", false },
		{ "VORN beginning with a comma", nullptr, nullptr, ",123,0", "default", true },
		{ "empty VORN", nullptr, nullptr, "", "default", true },
		{ "-L wins over VORN", nullptr, "lab", "/v/sock,1,2", "lab", true },
	};
	for (const auto &c : cases) {
		socket_path_request req;
		req.s_path = c.s_path;
		req.label = c.label;
		req.vorn_env = c.vorn_env;
		req.lookup = lookup;
		std::string path, cause;
		bool from_default = true;
		ASSERT_TRUE(socket_path_resolve(&req, &path, &from_default, &cause))
		    << c.name << cause;
		std::string want =
		    c.want_suffix[0] == '/' ? c.want_suffix : dir + "/" + c.want_suffix;
		EXPECT_EQ(path, want) << c.name;
		EXPECT_EQ(from_default, c.want_default) << c.name;
	}
	// Resolution creates the per-user directory with mode 0700.
	struct stat sb;
	ASSERT_EQ(lstat(dir.c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 0777, 0700u);
}

TEST(paths, socket_directory_failures)
{
	temp_dir t;
	std::string uid = std::to_string(getuid());
	// tmpdir_list is a colon-separated list of candidate parent directories, expanded through
	// lookup.
	auto resolve = [](const char *tmplist, std::string *cause) {
		socket_path_request req;
		req.tmpdir_list = tmplist;
		req.lookup = lookup;
		std::string path;
		bool from_default;
		return socket_path_resolve(&req, &path, &from_default, cause);
	};

	std::string cause;
	// Nothing in the list resolves.
	vars = { { "VORN_TMPDIR", t.path + "/missing" } };
	EXPECT_FALSE(resolve("$VORN_TMPDIR:/nonexistent-dir-xyz/", &cause));
	EXPECT_EQ(cause, "no suitable socket path");

	// A missing VORN_TMPDIR falls back to the next entry.
	std::string fallback = t.mk("fallback");
	std::string list = "$VORN_TMPDIR:" + fallback;
	EXPECT_TRUE(resolve(list.c_str(), &cause)) << cause;

	std::string base = t.mk("unsafe");
	vars = { { "VORN_TMPDIR", base } };
	std::string dir = base + "/vorn-" + uid;
	// Search permission for others (0701) is enough for the directory to be rejected.
	t.mk("unsafe/vorn-" + uid, 0701);
	EXPECT_FALSE(resolve("$VORN_TMPDIR", &cause));
	EXPECT_EQ(cause, "directory " + dir + " has unsafe permissions");

	if (getuid() == 0) {
		// Owned by another user.
		ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
		// Only root can give the directory to another user, and a directory owned by anyone else
		// is rejected.
		ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
		EXPECT_FALSE(resolve("$VORN_TMPDIR", &cause));
		EXPECT_EQ(cause, "directory " + dir + " has unsafe permissions");
	}

	base = t.mk("notdir");
	vars = { { "VORN_TMPDIR", base } };
	dir = base + "/vorn-" + uid;
	t.touch("notdir/vorn-" + uid);
	EXPECT_FALSE(resolve("$VORN_TMPDIR", &cause));
	EXPECT_EQ(cause, dir + " is not a directory");

	base = t.mk("link");
	vars = { { "VORN_TMPDIR", base } };
	dir = base + "/vorn-" + uid;
	// A link that points to a usable directory is still refused, because the final component is
	// examined without following it.
	ASSERT_EQ(symlink(fallback.c_str(), dir.c_str()), 0);
	EXPECT_FALSE(resolve("$VORN_TMPDIR", &cause)); // a final link is not followed
	EXPECT_EQ(cause, dir + " is not a directory");

	if (getuid() != 0) {
		// A parent without write permission makes mkdir fail; root would bypass that check, so
		// this case runs only for other users.
		base = t.mk("readonly", 0555);
		vars = { { "VORN_TMPDIR", base } };
		dir = base + "/vorn-" + uid;
		EXPECT_FALSE(resolve("$VORN_TMPDIR", &cause));
		EXPECT_EQ(cause, "couldn't create directory " + dir + " (Permission denied)");
	}
}

} // namespace

// Local means a file URL whose host is empty, localhost or this machine's own name, or else a
// plain absolute path. Percent escapes are decoded, and malformed ones ("%2", "%zz") are kept as
// written; a remote host returns false with the host filled in.
TEST(paths, reported_directory)
{
	char own[256] = "";
	ASSERT_EQ(gethostname(own, sizeof own), 0);
	const std::string here = std::string("file://") + own + "/srv/x";
	struct row {
		std::string text;
		bool local;
		const char *dir; // the directory when local, else the host
	};
	const row rows[] = {
		{ "file:///home/a%20b/c", true, "/home/a b/c" },
		{ "file://localhost/tmp", true, "/tmp" },
		{ here, true, "/srv/x" },
		{ "/plain/path", true, "/plain/path" },
		{ "file:///x%2", true, "/x%2" },
		{ "file:///x%zz%41", true, "/x%zzA" },
		{ "file:///%E2%82%AC", true, "/\xe2\x82\xac" },
		{ "file://remote.example/home/a%20b", false, "remote.example" },
		{ "file:///a%0ab", false, "" },
		{ "file:///a\\033b", false, "" },
		{ "file://hostonly", false, "" },
		{ "http://localhost/tmp", false, "" },
		{ "relative/dir", false, "" },
		{ "", false, "" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		std::string dir = "unset", host;
		EXPECT_EQ(reported_directory(r.text, &dir, &host), r.local);
		EXPECT_EQ(r.local ? dir : host, r.dir);
	}
}
