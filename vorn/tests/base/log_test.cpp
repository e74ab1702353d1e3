// Debug log lines, escaping and the fatal exits.
#include "base/log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Each case pairs raw text with its escaped form: newline, tab, bell and backslash take their C
// escapes, while other control bytes such as ESC and DEL become a backslash and three octal digits
// (033, 177); printable text passes unchanged.
TEST(log, escape)
{
	struct escape_case {
		const char *in, *want;
	};
	const escape_case cases[] = {
		{ "plain text", "plain text" },
		{ "a\nb", "a\\nb" },
		{ "tab\there", "tab\\there" },
		{ "back\\slash", "back\\\\slash" },
		{ "bell\a", "bell\\a" },
		{ "esc\033[m", "esc\\033[m" },
		{ "\x7f", "\\177" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(log_escape(c.in), c.want) << c.in;
}

// Makes a fresh directory under /tmp and changes into it, so a log file that is opened lands
// there; the destructor returns to the old directory before removing the new one.
struct temp_dir {
	std::string path;
	std::string old;
	temp_dir()
	{
		char buf[] = "/tmp/vorn-log-XXXXXX";
		path = mkdtemp(buf);
		char cwd[4096];
		// Saved before the chdir so the destructor has somewhere to return to, and the process
		// never stays in a directory that is removed.
		old = getcwd(cwd, sizeof cwd);
		EXPECT_EQ(chdir(path.c_str()), 0);
	}
	~temp_dir()
	{
		EXPECT_EQ(chdir(old.c_str()), 0);
		std::string cmd = "rm -rf " + path;
		EXPECT_EQ(system(cmd.c_str()), 0);
	}
};

std::string
read_file(const std::string &path)
{
	std::ifstream f(path);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

TEST(log, file_lines_and_flip)
{
	temp_dir dir;
	// The file the test expects: the name given to log_start and log_flip, the process id and
	// ".log", in the working directory.
	std::string path = dir.path + "/vorn-test-" + std::to_string(getpid()) + ".log";

	// At level 0 a line is dropped without creating any file, which the access check confirms.
	log_start("test"); // level 0: nothing opened
	log_line("dropped");
	EXPECT_NE(access(path.c_str(), F_OK), 0);

	// Each flip toggles between levels 0 and 1, writing "log opened" on the way up and "log
	// closed" on the way down.
	log_flip("test"); // level 1, opened
	EXPECT_EQ(log_level(), 1);
	log_line("hello %d\tworld\n", 42);
	log_flip("test"); // closed again
	EXPECT_EQ(log_level(), 0);
	log_line("not written");

	std::string text = read_file(path);
	// Every line starts with a time stamp of whole seconds, a dot and six digits; the tab and
	// newline of the message appear escaped, followed by the line's own newline, and a full match
	// proves that neither dropped line got in.
	std::regex want("[0-9]+\\.[0-9]{6} log opened\n"
	                "[0-9]+\\.[0-9]{6} hello 42\\\\tworld\\\\n\n"
	                "[0-9]+\\.[0-9]{6} log closed\n");
	EXPECT_TRUE(std::regex_match(text, want)) << text;
}

// A fatal stop names its place on standard error and in the log, then
// aborts; fatal_exit writes the line to the log only and exits with status 1.
TEST(log, fatal_reports_place_and_aborts)
{
	// Standard error must carry exactly one line: the file, a line number, the enclosing function
	// (TestBody inside a test) and the message.
	EXPECT_EXIT(fatal_plain("broken %s", "thing"), testing::KilledBySignal(SIGABRT),
	    "^fatal: base/log_test.cpp:[0-9]+: TestBody: broken thing\n$");
	// fatal appends the text for errno after a colon; fatal_plain does not.
	EXPECT_EXIT(
	    {
		    errno = ENOENT;
		    fatal("open failed");
	    },
	    testing::KilledBySignal(SIGABRT),
	    "^fatal: base/log_test.cpp:[0-9]+: TestBody: open failed: No such file or "
	    "directory\n$");
	int three = 3;
	// A failed fatal_assert reports the expression's source text.
	EXPECT_EXIT(fatal_assert(three == 4), testing::KilledBySignal(SIGABRT),
	    "^fatal: base/log_test.cpp:[0-9]+: TestBody: assertion failed: three == 4\n$");
	fatal_assert(three == 3);
	EXPECT_EXIT(
	    {
		    errno = EACCES;
		    fatal_exit("execvp failed");
	    },
	    testing::ExitedWithCode(1), "^$");
}

TEST(log, fatal_line_in_log)
{
	temp_dir dir;
	// Only the prefix is known here, since the pid in the file name belongs to the death-test
	// child.
	std::string path = dir.path + "/vorn-t-";
	// log_flip runs in the child, so the child opens its own log in the temporary directory, which
	// is its working directory.
	EXPECT_EXIT(
	    {
		    log_flip("t");
		    errno = ENOENT;
		    fatal("open %s failed", "x");
	    },
	    testing::KilledBySignal(SIGABRT), "open x failed");
	// The child wrote its own file; find it.
	FILE *ls = popen(("cat " + dir.path + "/vorn-t-*.log").c_str(), "r");
	char buf[512] = "";
	// Reads at most one byte less than the buffer, leaving room for the terminating zero.
	size_t n = fread(buf, 1, sizeof buf - 1, ls);
	buf[n] = '\0';
	pclose(ls);
	std::regex want("[0-9]+\\.[0-9]{6} log opened\n"
	                "[0-9]+\\.[0-9]{6} fatal: base/log_test.cpp:[0-9]+: TestBody: open x "
	                "failed: No such file or directory\n");
	EXPECT_TRUE(std::regex_match(std::string(buf), want)) << buf;
}

} // namespace
