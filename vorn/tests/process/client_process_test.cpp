// Client exit texts and command-line packing.
#include "process/client_process.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each row pairs a reason code with an optional session name and message. A null want means the
// function must return null rather than text. Reason 99 is outside every named code and must get
// the fallback text.
TEST(client, exit_texts)
{
	struct text_case {
		int reason;
		const char *session, *message, *want;
	};
	const text_case cases[] = {
		{ CLIENT_EXIT_NONE, nullptr, nullptr, nullptr },
		{ CLIENT_EXIT_DETACHED, "work", nullptr, "detached (from session work)" },
		{ CLIENT_EXIT_DETACHED, nullptr, nullptr, "detached" },
		{ CLIENT_EXIT_DETACHED_HUP, "0", nullptr, "detached and SIGHUP (from session 0)" },
		{ CLIENT_EXIT_DETACHED_HUP, nullptr, nullptr, "detached and SIGHUP" },
		{ CLIENT_EXIT_LOST_TTY, nullptr, nullptr, "lost tty" },
		{ CLIENT_EXIT_TERMINATED, nullptr, nullptr, "terminated" },
		{ CLIENT_EXIT_LOST_SERVER, nullptr, nullptr, "server exited unexpectedly" },
		{ CLIENT_EXIT_EXITED, nullptr, nullptr, "exited" },
		{ CLIENT_EXIT_SERVER_EXITED, nullptr, nullptr, "server exited" },
		{ CLIENT_EXIT_MESSAGE, nullptr, "access not allowed", "access not allowed" },
		{ 99, nullptr, nullptr, "unknown reason" },
	};
	for (const auto &c : cases) {
		char buf[256];
		// The result pointer is what gets compared, so for every reason that has text it must
		// point at a readable NUL-terminated string, whether built in buf or not.
		const char *got = client_process_exit_text(c.reason, c.session, c.message, buf);
		if (c.want == nullptr)
			EXPECT_EQ(got, nullptr);
		else
			EXPECT_STREQ(got, c.want) << c.reason;
	}
	char buf[256];
	// A 400-character session name cannot fit the 256-byte buffer. The expected length of 255
	// leaves the last byte for the terminating NUL, so the text is cut rather than overflowing.
	std::string long_name(400, 's');
	const char *got =
	    client_process_exit_text(CLIENT_EXIT_DETACHED, long_name.c_str(), nullptr, buf);
	EXPECT_EQ(std::string(got).size(), 255u); // cut to the buffer
}

// The command words decide whether the server would be started. A lone kill-server does not start
// it, but a later new-session after ";" or after a trailing semicolon on the word does. An
// unparseable first command leaves the answer false even when a later one would start it.
TEST(client, start_server_flag)
{
	struct start_case {
		std::vector<std::string> words;
		bool want;
	};
	const start_case cases[] = {
		{ { "start-server" }, true }, { { "start" }, true }, { { "new", "-d" }, true },
		{ { "attach" }, true }, { { "kill-server" }, false },
		{ { "kill-server", ";", "new-session" }, true },
		{ { "kill-server;", "lsk" }, true },
		{ { "new-s" }, true }, // unique prefix of new-session
		{ { "list-sessions" }, false },
		{ { "nonsense", ";", "new" }, false }, // a parse error sets nothing
	};
	for (const auto &c : cases) {
		// The words are copied so that data() yields writable char pointers for the char **
		// parameter. No trailing null is added, so only the count bounds the array.
		std::vector<std::string> w = c.words;
		std::vector<char *> argv;
		for (auto &s : w)
			argv.push_back(s.data());
		EXPECT_EQ(client_process_starts_server(static_cast<int>(argv.size()), argv.data()),
		    c.want)
		    << c.words[0];
	}
}

} // namespace
