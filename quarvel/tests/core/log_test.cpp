/*
 * Tests the logging layer, in which messages logged before log_mode_set are queued and then
 * flushed by it. Error mode prefixes each line with a level mark and info mode prints plain text.
 * Normal mode writes timestamped "LOGn[context]" lines to a file or stderr, filtered by the
 * deployed global section's log_level. The fixture resets the queue and the deployed configuration
 * around each test. Further tests cover escaping, length cuts, errno, INTERNAL_ERROR and
 * connection ids.
 */
#include "core/conf.h"
#include "core/context.h"
#include "core/log.h"

#include "../test_util.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Gives the process a deployed global section at LEVEL and a clean queue.
struct log_fixture : ::testing::Test {
	void SetUp() override
	{
		// The context named "ui" is the one shown in brackets in normal-mode lines, as in
		// "LOG6[ui]".
		context_create("ui");
		log_reset_for_tests();
		conf_set_clear(&conf_deployed);
		// Normal-mode filtering reads log_level from this defaults section, so each test starts
		// with a fresh one.
		conf_deployed.defaults = conf_section_create(nullptr, nullptr);
	}
	void TearDown() override
	{
		// Closing both sinks keeps a file or syslog opened by one test from receiving lines of the
		// next.
		log_sinks_close(LOG_SINK_FILE | LOG_SINK_SYSLOG);
		log_reset_for_tests();
		conf_set_clear(&conf_deployed);
	}
};

TEST_F(log_fixture, queued_messages_flush_with_level_marks)
{
	log_message(LOG_ERR, "bad thing %d", 1);
	log_message(LOG_INFO, "just info");
	log_message(LOG_NOTICE, "notice");
	log_message(LOG_CRIT, "crit");
	log_message(LOG_WARNING, "warn");
	log_message(LOG_DEBUG, "dbg");
	stderr_capture c;
	stderr_capture_start(&c);
	// Setting the mode flushes the queue in order, debug included, before later messages go
	// straight out; the marks map ERR to "!", NOTICE to ".", CRIT to "*", WARNING to ":", and INFO
	// and DEBUG to a space.
	log_mode_set(LOG_MODE_ERROR);
	log_message(LOG_ERR, "after");
	std::string out = stderr_capture_end(&c);
	EXPECT_EQ(out, "[!] bad thing 1\n[ ] just info\n[.] notice\n[*] crit\n[:] warn\n[ ] dbg\n"
	               "[!] after\n");
}

TEST_F(log_fixture, informational_mode_prints_plain_text_below_debug)
{
	log_message(LOG_NOTICE, "first");
	log_message(LOG_DEBUG, "hidden");
	stderr_capture c;
	stderr_capture_start(&c);
	// A queued debug message is dropped at this flush, while notice and info print bare.
	log_mode_set(LOG_MODE_INFO);
	log_message(LOG_INFO, "second");
	std::string out = stderr_capture_end(&c);
	EXPECT_EQ(out, "first\nsecond\n");
}

TEST_F(log_fixture, control_characters_are_escaped_and_length_cut)
{
	stderr_capture c;
	stderr_capture_start(&c);
	log_mode_set(LOG_MODE_INFO);
	// Carriage return, escape and tab each become ".", valid UTF-8 passes unchanged, and trailing
	// line feeds are dropped.
	log_message(LOG_NOTICE, "a\rb\x1b[1mc\tz\xc3\xa9\n\n");
	// A 2000-byte message is cut to 1024 bytes.
	log_message(LOG_NOTICE, "%s", std::string(2000, 'x').c_str());
	std::string out = stderr_capture_end(&c);
	EXPECT_EQ(out, "a.b.[1mc.z\xc3\xa9\n" + std::string(1024, 'x') + "\n");
}

TEST_F(log_fixture, normal_mode_writes_formatted_lines_to_file_by_level)
{
	std::string dir = temp_dir();
	std::string path = dir + "/out.log";
	conf_deployed.options.output_file = path;
	conf_deployed.options.flags &= ~DAEMON_SYSLOG;
	// At level NOTICE (5) the DEBUG (7) line is dropped, and the file shows the level numbers 5
	// and 3.
	conf_deployed.defaults->log_level = LOG_NOTICE;
	ASSERT_EQ(log_sinks_open(LOG_SINK_FILE), 0);
	log_mode_set(LOG_MODE_NORMAL);
	context_set_name("42");
	log_message(LOG_DEBUG, "dropped");
	log_message(LOG_NOTICE, "kept %s", "here");
	errno = ENOENT;
	// log_errno appends the strerror text and errno in parentheses to its message.
	log_errno("open thing");
	log_sinks_close(LOG_SINK_FILE);
	std::string out = file_read(path);
	std::regex want(
	    "[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} LOG5\\[42\\]: kept here\n"
	    "[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} LOG3\\[42\\]: open thing: "
	    "No such file or directory \\(2\\)\n");
	EXPECT_TRUE(std::regex_match(out, want)) << out;
	unlink(path.c_str());
	rmdir(dir.c_str());
}

TEST_F(log_fixture, normal_mode_copies_to_stderr_only_when_section_asks)
{
	conf_deployed.defaults->log_level = LOG_INFO;
	log_mode_set(LOG_MODE_NORMAL);
	stderr_capture c;
	stderr_capture_start(&c);
	log_message(LOG_INFO, "not shown");
	// The flag is read on each message, so only messages after it reach stderr.
	conf_deployed.defaults->flags |= SF_LOG_STDERR;
	log_message(LOG_INFO, "shown");
	log_message(LOG_DEBUG, "too detailed");
	std::string out = stderr_capture_end(&c);
	EXPECT_EQ(out.find("not shown"), std::string::npos);
	EXPECT_NE(out.find("LOG6[ui]: shown\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("too detailed"), std::string::npos);
}

TEST_F(log_fixture, queued_messages_follow_the_global_section_deployed_later)
{
	// Messages queued with no section deployed are filtered at flush time by the section deployed
	// afterwards.
	conf_set_clear(&conf_deployed);
	log_message(LOG_INFO, "before the configuration");
	log_message(LOG_DEBUG, "debug before");
	conf_deployed.defaults = conf_section_create(nullptr, nullptr);
	conf_deployed.defaults->log_level = LOG_INFO;
	conf_deployed.defaults->flags |= SF_LOG_STDERR;
	stderr_capture c;
	stderr_capture_start(&c);
	log_mode_set(LOG_MODE_NORMAL);
	std::string out = stderr_capture_end(&c);
	EXPECT_NE(out.find("LOG6[ui]: before the configuration\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("debug before"), std::string::npos) << out;
}

TEST_F(log_fixture, log_file_open_failure_is_reported)
{
	conf_deployed.options.output_file = "/nonexistent-dir/x.log";
	// A failed open returns 1 and queues the error, which appears once a mode is set.
	EXPECT_EQ(log_sinks_open(LOG_SINK_FILE), 1);
	stderr_capture c;
	stderr_capture_start(&c);
	log_mode_set(LOG_MODE_ERROR);
	std::string out = stderr_capture_end(&c);
	EXPECT_NE(out.find("[!] Cannot open log file: /nonexistent-dir/x.log"), std::string::npos)
	    << out;
}

TEST_F(log_fixture, errno_is_preserved)
{
	errno = EACCES;
	log_message(LOG_NOTICE, "x");
	EXPECT_EQ(errno, EACCES);
}

TEST(log_death, internal_error_aborts_with_location)
{
	EXPECT_DEATH(INTERNAL_ERROR("Test failure"),
	    "INTERNAL ERROR: Test failure at .*log_test.cpp, line [0-9]+");
}

TEST(context, connection_ids)
{
	EXPECT_EQ(context_conn_id(LOG_ID_SEQUENTIAL, 17), "17");
	std::string u = context_conn_id(LOG_ID_UNIQUE, 0);
	EXPECT_EQ(u.size(), 22u);
	EXPECT_EQ(u.find_first_not_of(
	              "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
	    std::string::npos);
	EXPECT_NE(u, context_conn_id(LOG_ID_UNIQUE, 0));
	// LOG_ID_PROCESS gives the pid, while LOG_ID_UNIQUE gives 22 alphanumeric characters that
	// differ on each call.
	EXPECT_EQ(context_conn_id(LOG_ID_PROCESS, 0), std::to_string(getpid()));
	EXPECT_FALSE(context_conn_id(LOG_ID_THREAD, 0).empty());
}

} // namespace
