// Server pieces that stand alone: socket modes, the message log, the
// access list and the listening socket.
#include "model/options.h"
#include "process/entry.h"
#include "process/msg.h"
#include "process/server.h"
#include "process/server_client.h"
#include "model/message_log.h"
#include "model/server_access.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// For an attached server, an execute bit is added beside each read bit, so 0644 becomes 0755. For
// a detached one, every execute bit is cleared, so 0770 becomes 0660 and 0640 stays 0640.
TEST(server, socket_mode_for)
{
	struct mode_case {
		mode_t in;
		bool attached;
		mode_t want;
	};
	const mode_case cases[] = {
		{ 0660, true, 0770 },
		{ 0600, true, 0700 },
		{ 0770, false, 0660 },
		{ 0700, false, 0600 },
		{ 0644, true, 0755 },
		{ 0640, false, 0640 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(socket_mode_for(c.in, c.attached), c.want) << std::oct << c.in;
}

TEST(server, message_limit_keeps_newest)
{
	options_create_globals();
	options_put_number(global_server_options, "message-limit", 2);
	// The log and its counter are cleared first, so the numbering starts at 0 whatever earlier
	// tests recorded.
	server_messages.clear();
	next_message_number = 0;
	for (int i = 0; i < 5; i++)
		record_server_message("message %d", i);
	// Five messages numbered 0 to 4 are recorded with a limit of 2. Only the newest two, numbers 3
	// and 4, remain, in recording order.
	ASSERT_EQ(server_messages.size(), 2u);
	EXPECT_EQ(server_messages[0].text, "message 3");
	EXPECT_EQ(server_messages[0].number, 3u);
	EXPECT_EQ(server_messages[1].text, "message 4");
	server_messages.clear();
	options_free_globals();
}

TEST(server, access_list)
{
	// After a reset, the list holds root (uid 0) and the current user.
	access_list_reset();
	uid_t me = getuid();
	EXPECT_EQ(model().access_list.count(0), 1u);
	EXPECT_EQ(model().access_list.count(me), 1u);

	struct admit_case {
		uid_t uid;
		bool want;
		bool read_only;
	};
	access_list_add_user(4242);
	access_list_add_user(4343);
	// 4343 stays admitted, but its clients are flagged read-only.
	access_list_revoke_write(4343);
	const admit_case cases[] = {
		{ static_cast<uid_t>(-1), false, false },
		{ 5555, false, false },
		{ me, true, false },
		{ 4242, true, false },
		{ 4343, true, true },
	};
	for (const auto &c : cases) {
		client cl;
		EXPECT_EQ(access_list_admit(&cl, c.uid), c.want) << c.uid;
		EXPECT_EQ((cl.flags & client_flag_read_only) != 0, c.read_only) << c.uid;
	}
	access_list_grant_write(4343);
	client cl;
	EXPECT_TRUE(access_list_admit(&cl, 4343));
	EXPECT_EQ(cl.flags & client_flag_read_only, 0u);
	access_list_remove_user(4242);
	EXPECT_FALSE(access_list_admit(&cl, 4242));

	std::string text = access_list_text();
	// A uid with no user name is listed as unknown, followed by its write mark. Root is in the
	// list but does not appear in the text.
	EXPECT_NE(text.find("unknown (W)\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("root"), std::string::npos) << text;
	access_list_reset();
}

TEST(server, listen_socket_modes)
{
	char buf[] = "/tmp/vorn-listen-XXXXXX";
	std::string dir = mkdtemp(buf);
	std::string cause;

	socket_path = dir + "/default";
	int fd = listen_socket_create(client_flag_default_socket, &cause);
	ASSERT_NE(fd, -1) << cause;
	struct stat sb;
	ASSERT_EQ(stat(socket_path.c_str(), &sb), 0);
	EXPECT_TRUE(S_ISSOCK(sb.st_mode));
	// A socket created with the default-socket flag gets mode 0660, and a named one gets 0600.
	EXPECT_EQ(sb.st_mode & 0777, 0660u);
	close(fd);

	socket_path = dir + "/named";
	fd = listen_socket_create(0, &cause);
	ASSERT_NE(fd, -1) << cause;
	ASSERT_EQ(stat(socket_path.c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 0777, 0600u);
	close(fd);

	// A 120-character name makes the path longer than a Unix socket address can hold, so creation
	// fails with the system's error text in the cause.
	socket_path = dir + "/" + std::string(120, 'x');
	EXPECT_EQ(listen_socket_create(0, &cause), -1);
	EXPECT_EQ(cause, "error creating " + socket_path + " (File name too long)");

	socket_path = dir + "/missing/sock";
	EXPECT_EQ(listen_socket_create(0, &cause), -1);
	EXPECT_EQ(cause, "error creating " + socket_path + " (No such file or directory)");

	std::string cmd = "rm -rf " + dir;
	EXPECT_EQ(system(cmd.c_str()), 0);
	socket_path.clear();
}

} // namespace
