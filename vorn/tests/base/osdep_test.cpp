// Operating-system services: process title text, the foreground program
// and directory of a terminal, descriptor counting and closing.
#include "base/osdep.h"

#include <bsd/unistd.h>
#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Open descriptors of this process, the listing's own included.
int
open_descriptors()
{
	DIR *dir = opendir("/proc/self/fd");
	if (dir == nullptr)
		return 0;
	int n = 0;
	while (struct dirent *de = readdir(dir)) {
		if (de->d_name[0] != '.')
			n++;
	}
	closedir(dir);
	return n;
}

TEST(osdep, proctitle_text)
{
	struct title_case {
		const char *program, *title, *want;
	};
	const title_case cases[] = {
		{ "vorn", "server", "vorn: server" },
		// Cut to 15 characters, then back to the last blank.
		{ "vorn", "server (/tmp/vorn-0/default)", "vorn: server" },
		{ "vorn", "client (/x)", "vorn: client" },
		{ "longprogramname", "x", "longprogramname" }, // no blank to cut at
		{ "v", "abcdefghijklmnopq", "v:" },
	};
	for (const auto &c : cases) {
		char out[16];
		os_proctitle_text(c.program, c.title, out);
		EXPECT_STREQ(out, c.want) << c.title;
	}
}

TEST(osdep, pane_process_name_and_cwd)
{
	int master;
	char dir[] = "/tmp/vorn-osdep-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
	ASSERT_NE(pid, -1);
	if (pid == 0) {
		if (chdir(dir) != 0)
			_exit(1);
		execlp("sleep", "sleep", "30", static_cast<char *>(nullptr));
		_exit(127);
	}
	// Wait until the child runs sleep in the new directory.
	char *name = nullptr;
	for (int i = 0; i < 500; i++) {
		free(name);
		name = pane_process_name(master);
		if (name != nullptr && strcmp(name, "sleep") == 0)
			break;
		usleep(10000);
	}
	ASSERT_NE(name, nullptr);
	EXPECT_STREQ(name, "sleep");
	free(name);
	char *cwd = pane_process_cwd(master);
	ASSERT_NE(cwd, nullptr);
	EXPECT_STREQ(cwd, dir);

	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	close(master);
	rmdir(dir);

	int fd = open("/dev/null", O_RDONLY);
	EXPECT_EQ(pane_process_name(fd), nullptr); // not a terminal
	close(fd);
}

TEST(osdep, descriptor_count_and_closefrom)
{
	int before = open_descriptors();
	int fds[3];
	for (int &fd : fds)
		fd = open("/dev/null", O_RDONLY);
	EXPECT_EQ(open_descriptors(), before + 3);
	int low = fds[0];
	for (int fd : fds)
		EXPECT_GE(fd, low);
	// Close from the first of them in a child so the test's own
	// descriptors above it stay open.
	pid_t pid = fork();
	ASSERT_NE(pid, -1);
	if (pid == 0) {
		closefrom(low);
		for (int fd : fds) {
			if (fcntl(fd, F_GETFD) != -1)
				_exit(1);
		}
		_exit(fcntl(0, F_GETFD) == -1 ? 2 : 0);
	}
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	for (int fd : fds)
		close(fd);
}

// With a small open-files limit in a child: room for n more descriptors
// agrees with the count (open + n at most the limit) as descriptors are
// opened up to the limit, and a hole below the highest one counts as free.
TEST(osdep, descriptor_room_follows_the_limit)
{
	pid_t pid = fork();
	ASSERT_NE(pid, -1);
	if (pid == 0) {
		closefrom(3);
		struct rlimit rl;
		getrlimit(RLIMIT_NOFILE, &rl);
		rl.rlim_cur = 12;
		if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
			_exit(10);
		int fd = open("/dev/null", O_RDONLY);
		if (fd == -1)
			_exit(11);
		// The listing needs a free number itself, so count up to one short
		// of the limit, then take the last number without counting.
		for (int open_now = open_descriptors() - 1; open_now < 11;
		     open_now = open_descriptors() - 1) {
			for (unsigned n = 1; n <= 4; n++) {
				bool want = open_now + (int)n <= 12;
				if (os_descriptor_room(fd, n) != want)
					_exit(20 + (int)n);
			}
			if (open_descriptors() - 1 != open_now)
				_exit(30); // the probe left a descriptor behind
			if (open("/dev/null", O_RDONLY) == -1)
				_exit(31);
		}
		if (open("/dev/null", O_RDONLY) == -1)
			_exit(32);
		if (os_descriptor_room(fd, 1))
			_exit(40);
		close(fd + 1);
		if (!os_descriptor_room(fd, 1) || os_descriptor_room(fd, 2))
			_exit(41);
		_exit(0);
	}
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

TEST(osdep, descriptor_blocking)
{
	int fd = open("/dev/null", O_RDONLY);
	descriptor_blocking(fd, false);
	EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
	descriptor_blocking(fd, true);
	EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
	close(fd);
	descriptor_blocking(fd, true); // closed: left alone, no crash
}

} // namespace
