#include "core/context.h"
#include "core/file_broker.h"
#include "core/log.h"
#include "core/tracked_alloc.h"

#include "../test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstring>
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
		            "output = " + dir + "/q.log\n"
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
	file_broker_list loaded() const
	{
		file_broker_list list;
		list.conf = conf;
		file_broker_list_load(&list);
		return list;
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

// The helper opens exactly the files the configuration names, and regular
// files only.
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
	file_broker_list list = loaded();
	for (auto &c : cases) {
		errno = 0;
		std::string why;
		int fd = file_broker_open(list, FILE_BROKER_READ, c.path, &why);
		if (c.err == 0) {
			EXPECT_GE(fd, 0) << c.path << ": " << why;
		} else {
			EXPECT_EQ(fd, -1) << c.path;
			EXPECT_EQ(errno, c.err) << c.path;
			EXPECT_FALSE(why.empty()) << c.path;
		}
		if (fd >= 0)
			close(fd);
	}
	// The log file is the configuration's alone, and only for writing.
	std::string why;
	EXPECT_EQ(file_broker_open(list, FILE_BROKER_LOG_APPEND, dir + "/a.key", &why), -1);
	EXPECT_EQ(why, "not the configuration's log file");
	EXPECT_EQ(file_broker_open(list, FILE_BROKER_READ, dir + "/q.log", &why), -1);
	// Any other request opens nothing, not even a named file.
	EXPECT_EQ(file_broker_open(list, 'x', dir + "/a.key", &why), -1);
	EXPECT_EQ(why, "unknown request");
	EXPECT_EQ(file_broker_open(list, FILE_BROKER_RELOAD, dir + "/a.key", &why), -1);
	int fd = file_broker_open(list, FILE_BROKER_LOG_APPEND, dir + "/q.log", &why);
	EXPECT_GE(fd, 0) << why;
	if (fd >= 0)
		close(fd);
}

// The list is the one read when the helper started or was told to read
// the configuration again, never the file as it is at a request.
TEST_F(broker_fixture, TheListChangesOnlyWhenReadAgain)
{
	file_broker_list list = loaded();
	write(conf, "cert = " + dir + "/unnamed.key\n");
	std::string why;
	errno = 0;
	EXPECT_EQ(file_broker_open(list, FILE_BROKER_READ, dir + "/unnamed.key", &why), -1);
	EXPECT_EQ(errno, EACCES);
	EXPECT_EQ(why, "not named by the configuration");
	file_broker_list_load(&list);
	int fd = file_broker_open(list, FILE_BROKER_READ, dir + "/unnamed.key", &why);
	EXPECT_GE(fd, 0) << why;
	if (fd >= 0)
		close(fd);
	errno = 0;
	EXPECT_EQ(file_broker_open(list, FILE_BROKER_READ, dir + "/a.crt", &why), -1);
	EXPECT_EQ(errno, EACCES);
}

// What the daemon's user (uid 4242, gid 4343 here) could change is not
// trusted: the file, a directory on the way, a link of its own; links root
// made are followed, and a sticky directory everyone may write holds root's
// entries safely.
TEST_F(broker_fixture, PathsTheDaemonCouldChangeAreRefused)
{
	const uid_t uid = 4242;
	const gid_t gid = 4343;
	std::string t = dir + "/trust";
	mkdir(t.c_str(), 0755);
	for (const char *d : {"/root", "/mine", "/grp", "/world", "/sticky", "/root/sub"})
		mkdir((t + d).c_str(), 0755);
	chown((t + "/mine").c_str(), uid, 0);
	chown((t + "/grp").c_str(), 0, gid);
	chmod((t + "/grp").c_str(), 0775);
	chmod((t + "/world").c_str(), 0777);
	chmod((t + "/sticky").c_str(), 01777);
	for (const char *f : {"/root/f", "/root/sub/f", "/mine/f", "/grp/f", "/world/f",
	         "/sticky/roots", "/sticky/theirs", "/root/owned", "/root/grpw", "/root/grpr"})
		write(t + f, "x\n");
	chown((t + "/sticky/theirs").c_str(), uid, gid);
	chown((t + "/root/owned").c_str(), uid, 0);
	chown((t + "/root/grpw").c_str(), 0, gid);
	chmod((t + "/root/grpw").c_str(), 0660);
	chown((t + "/root/grpr").c_str(), 0, gid);
	chmod((t + "/root/grpr").c_str(), 0640);
	(void)!symlink("f", (t + "/root/link").c_str());
	(void)!symlink("../root/sub/f", (t + "/root/uplink").c_str());
	(void)!symlink((t + "/root/f").c_str(), (t + "/root/theirlink").c_str());
	lchown((t + "/root/theirlink").c_str(), uid, gid);
	(void)!symlink((t + "/world").c_str(), (t + "/root/todir").c_str());
	struct {
		const char *path;
		const char *why; // nullptr: trusted
	} cases[] = {
	    {"/root/f", nullptr},
	    {"/root/grpr", nullptr},
	    {"/root/link", nullptr},
	    {"/root/uplink", nullptr},
	    {"/sticky/roots", nullptr},
	    {"/mine/f", "/trust/mine is owned by the daemon's user"},
	    {"/grp/f", "/trust/grp is writable by the daemon's group"},
	    {"/world/f", "/trust/world is writable by everyone"},
	    {"/root/todir/f", "/trust/world is writable by everyone"},
	    {"/sticky/theirs", "/trust/sticky/theirs is not root's, in a directory everyone may write"},
	    {"/root/owned", "the file is owned by the daemon's user"},
	    {"/root/grpw", "the file is writable by the daemon's group"},
	    {"/root/theirlink", "symbolic link " },
	    {"/root/missing", "No such file or directory"},
	};
	for (auto &c : cases) {
		std::string resolved, why;
		bool ok = file_path_check(t + c.path, uid, gid, false, &resolved, &why);
		if (!c.why) {
			EXPECT_TRUE(ok) << c.path << ": " << why;
		} else {
			EXPECT_FALSE(ok) << c.path;
			EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
		}
	}
	std::string resolved, why;
	ASSERT_TRUE(file_path_check(t + "/root/uplink", uid, gid, false, &resolved, &why)) << why;
	EXPECT_EQ(resolved, t + "/root/sub/f");
	// For a daemon that stays root nothing is the daemon's user's.
	EXPECT_TRUE(file_path_check(t + "/mine/f", 0, 0, false, &resolved, &why)) << why;
	// A log file still to be made: its directory counts.
	EXPECT_TRUE(file_path_check(t + "/root/new.log", uid, gid, true, &resolved, &why)) << why;
	EXPECT_FALSE(file_path_check(t + "/mine/new.log", uid, gid, true, &resolved, &why));
}

// Through the helper process: a named file arrives as a descriptor of that
// file; one it does not serve is opened directly; raw requests of an
// unknown kind or longer than any path are refused and the helper goes on;
// closing the daemon's end ends the helper.
TEST_F(broker_fixture, HelperProcessPassesDescriptors)
{
	ASSERT_EQ(file_broker_start(conf.c_str(), 0, 0), 0);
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
	// Raw requests, as a compromised daemon could send them: an unknown kind
	// and one longer than any path are refused, and the helper goes on.
	int sock = file_broker_socket();
	ASSERT_GE(sock, 0);
	struct {
		std::string request;
		int err;
	} raw[] = {
	    {"x" + dir + "/b.key", EINVAL},
	    {"r" + std::string(PATH_MAX + 100, 'a'), ENAMETOOLONG},
	    {"r" + dir + "/b.key", 0},
	};
	for (auto &r : raw) {
		ASSERT_EQ(send(sock, r.request.data(), r.request.size(), 0), (ssize_t)r.request.size());
		file_broker_reply reply;
		alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
		iovec iov{&reply, sizeof reply};
		msghdr msg{};
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_control = space;
		msg.msg_controllen = sizeof space;
		ASSERT_EQ(recvmsg(sock, &msg, MSG_CMSG_CLOEXEC), (ssize_t)sizeof reply);
		EXPECT_EQ(reply.err, r.err) << r.request.substr(0, 40);
		cmsghdr *c = CMSG_FIRSTHDR(&msg);
		EXPECT_EQ(c != nullptr, r.err == 0) << r.request.substr(0, 40);
		if (c) {
			int fd;
			memcpy(&fd, CMSG_DATA(c), sizeof fd);
			EXPECT_EQ(fd_text(fd), "contents of b.key\n");
			close(fd);
		}
	}
	file_broker_stop();
	int status = -1;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(file_broker_pid(), 0);
}

} // namespace
