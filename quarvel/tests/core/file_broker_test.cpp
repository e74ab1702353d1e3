#include "core/context.h"
#include "core/file_broker.h"
#include "core/log.h"
#include "core/tracked_alloc.h"

#include "../test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>

namespace {

struct broker_fixture : ::testing::Test {
	std::string dir, conf;

	void SetUp() override
	{
		tracked_init();
		context_create("ui");
		log_reset_for_tests();
		dir = temp_dir();
		conf = dir + "/quarvel.conf";
		mkdir((dir + "/conf.d").c_str(), 0700);
		mkdir((dir + "/certs").c_str(), 0700);
		for (const char *name : {"a.crt", "a.key", "b.key", "psk.txt", "ca.pem", "crl.pem",
		         "readme-named.key", "unnamed.key"})
			write(dir + "/" + name, std::string("contents of ") + name + "\n");
		// Keywords in any case, a global default, an included file, and a
		// README beside it that the reader skips.
		write(conf, "cert = " + dir + "/a.crt\n"
		            "[svc]\n"
		            "KEY = " + dir + "/a.key\n"
		            "# key = " + dir + "/unnamed.key\n"
		            "CAfile = " + dir + "/ca.pem\n"
		            "accept = 1234\n"
		            "include = " + dir + "/conf.d\n");
		write(dir + "/conf.d/b.conf", "[other]\nkey = " + dir + "/b.key\nPSKsecrets = " + dir +
		                                  "/psk.txt\nCRLfile = " + dir + "/crl.pem\n"
		                                  "cert = " + dir + "/certs\ncert = " + dir + "/gone.crt\n");
		write(dir + "/conf.d/README", "key = " + dir + "/readme-named.key\n");
	}
	void TearDown() override
	{
		log_reset_for_tests();
		std::string cmd = "rm -rf '" + dir + "'";
		(void)!system(cmd.c_str());
	}
	static void write(const std::string &file, const std::string &text)
	{
		std::ofstream(file, std::ios::binary) << text;
		chmod(file.c_str(), 0600);
	}
	static std::string fd_text(int fd)
	{
		std::string out;
		char buf[256];
		ssize_t n;
		while ((n = read(fd, buf, sizeof buf)) > 0)
			out.append(buf, (size_t)n);
		return out;
	}
};

// The helper opens exactly the files the configuration on disk names, and
// regular files only.
TEST_F(broker_fixture, OpensOnlyTheFilesTheConfigurationNames)
{
	struct {
		std::string path;
		int err; // 0: opened
	} cases[] = {
	    {conf, 0},
	    {dir + "/a.crt", 0},
	    {dir + "/a.key", 0},
	    {dir + "/ca.pem", 0},
	    {dir + "/conf.d/b.conf", 0},
	    {dir + "/b.key", 0},
	    {dir + "/psk.txt", 0},
	    {dir + "/crl.pem", 0},
	    {dir + "/unnamed.key", EACCES},       // only in a comment
	    {dir + "/readme-named.key", EACCES},  // named by a file include skips
	    {dir + "/conf.d/README", EACCES},
	    {dir + "/certs", EINVAL},             // named, but a directory
	    {dir + "/gone.crt", ENOENT},          // named, but missing
	    {"/etc/passwd", EACCES},
	    {dir + "/a.crt/../a.key", EACCES},    // the name as written, nothing else
	    {"", EACCES},
	};
	std::vector<std::string> named;
	for (auto &c : cases) {
		errno = 0;
		int fd = file_broker_open(conf.c_str(), c.path, &named);
		if (c.err == 0) {
			EXPECT_GE(fd, 0) << c.path << ": " << strerror(errno);
		} else {
			EXPECT_EQ(fd, -1) << c.path;
			EXPECT_EQ(errno, c.err) << c.path;
		}
		if (fd >= 0)
			close(fd);
	}
}

// A reload that names a new file (a renewed certificate under a new name)
// is served: the list follows the file on disk, and a file no longer named
// is refused.
TEST_F(broker_fixture, TheListFollowsTheConfigurationOnDisk)
{
	std::vector<std::string> named;
	int fd = file_broker_open(conf.c_str(), dir + "/a.crt", &named);
	ASSERT_GE(fd, 0);
	close(fd);
	write(conf, "cert = " + dir + "/unnamed.key\n");
	fd = file_broker_open(conf.c_str(), dir + "/unnamed.key", &named);
	EXPECT_GE(fd, 0);
	if (fd >= 0)
		close(fd);
	// The configuration file itself is read first at each reload.
	fd = file_broker_open(conf.c_str(), conf, &named);
	ASSERT_GE(fd, 0);
	close(fd);
	errno = 0;
	EXPECT_EQ(file_broker_open(conf.c_str(), dir + "/a.crt", &named), -1);
	EXPECT_EQ(errno, EACCES);
}

// Through the helper process: a named file arrives as a descriptor of that
// file; one it does not serve is opened directly; closing the daemon's end
// ends the helper.
TEST_F(broker_fixture, HelperProcessPassesDescriptors)
{
	ASSERT_EQ(file_broker_start(conf.c_str()), 0);
	int pid = file_broker_pid();
	ASSERT_GT(pid, 0);
	int fd = file_open_read((dir + "/b.key").c_str());
	ASSERT_GE(fd, 0);
	EXPECT_EQ(fd_text(fd), "contents of b.key\n");
	EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
	close(fd);
	fd = file_open_read((dir + "/unnamed.key").c_str());
	ASSERT_GE(fd, 0);
	EXPECT_EQ(fd_text(fd), "contents of unnamed.key\n");
	close(fd);
	errno = 0;
	EXPECT_EQ(file_open_read((dir + "/gone.crt").c_str()), -1);
	EXPECT_EQ(errno, ENOENT);
	file_broker_stop();
	int status = -1;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(file_broker_pid(), 0);
}

} // namespace
