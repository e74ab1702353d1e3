// The server side of the protocol: identification, commands and the way
// out, and malformed messages, which lose only the client that sent them.
#include "base/event_loop.h"
#include "base/osdep.h"
#include "commands/cfg.h"
#include "commands/cmd_queue.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/pane_watch.h"
#include "process/framer.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server.h"
#include "process/server_client.h"
#include "process/services.h"

#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "model/session.h"
#include "model/message_log.h"

namespace {

struct server_fixture : testing::Test {
	struct event_base *base = nullptr;
	int other = -1;
	framer raw;
	client *c = nullptr;

	void
	SetUp() override
	{
		options_create_globals();
		base = event_base_create();
		server_process = new proc;
		server_process->name = "server";
		server_process->base = base;
		event_loop_set(base);
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		other = sv[1];
		framer_init(&raw, other);
		c = client_create(sv[0]);
		// Every table a running server has, as main installs them.
		process_tables_install();
		server_services_install();
	}
	void
	TearDown() override
	{
		for (int i = 0; i < 10 && cmdq_any_pending(); i++)
			cmdq_next_all();
		// Records dropped whole give back their key tables first.
		for (auto &left : model().clients)
			client_input_destroy(left.get());
		model().clients.clear();
		client_free_released();
		cmdq_next_all();
		cfg_reset();
		cmdq_set_output(nullptr);
		notify_set_sink(nullptr);
		framer_clear(&raw);
		close(other);
		server_process->peers.clear();
		delete server_process;
		server_process = nullptr;
		event_loop_set(nullptr);
		pane_watch_release();
		event_base_free(base);
		options_free_globals();
	}
	void
	send(uint32_t type, const void *data, size_t len, int fd = -1)
	{
		ASSERT_EQ(framer_compose(&raw, type, 8, 0, fd, data, len), 0);
		while (framer_queued(&raw) != 0)
			ASSERT_GT(framer_write(&raw), 0);
	}
	void
	send_int(uint32_t type, int v)
	{
		send(type, &v, sizeof v);
	}
	void
	send_string(uint32_t type, const char *s)
	{
		send(type, s, strlen(s) + 1);
	}
	void
	identify()
	{
		send_int(MSG_IDENTIFY_FLAGS, 0);
		send_string(MSG_IDENTIFY_TERM, "");
		send_string(MSG_IDENTIFY_TTYNAME, "");
		send_string(MSG_IDENTIFY_CWD, "/nonexistent/dir");
		send_string(MSG_IDENTIFY_ENVIRON, "NOEQUALS");
		send_string(MSG_IDENTIFY_ENVIRON, "A=b");
		send(MSG_IDENTIFY_STDIN, nullptr, 0, open("/dev/null", O_RDONLY));
		send_int(MSG_IDENTIFY_CLIENTPID, 4321);
		send(MSG_IDENTIFY_END, nullptr, 0);
	}
	// Bytes as a client wrote them, then the end of its writing.
	void
	send_raw_and_shut(const std::string &bytes)
	{
		ASSERT_EQ(write(other, bytes.data(), bytes.size()), (ssize_t)bytes.size());
		shutdown(other, SHUT_WR);
	}
	bool
	alive() const
	{
		for (auto &x : model().clients) {
			if (x.get() == c)
				return true;
		}
		return false;
	}
	void
	run(int passes = 20)
	{
		for (int i = 0; i < passes; i++) {
			event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
			cmdq_next_all();
		}
		std::vector<client *> all;
		for (auto &x : model().clients)
			all.push_back(x.get());
		for (client *x : all)
			client_check_exit(x);
		for (int i = 0; i < passes; i++)
			event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
	}
	// Types of the messages the server sent, until it closed or went quiet.
	std::vector<uint32_t>
	received()
	{
		std::vector<uint32_t> out;
		descriptor_blocking(other, false);
		for (;;) {
			ssize_t n = framer_read(&raw);
			framer_message m;
			while (framer_take(&raw, &m) == 1) {
				out.push_back(m.hdr.type);
				if (m.fd != -1)
					close(m.fd);
			}
			if (n <= 0)
				break;
		}
		return out;
	}
};

// An input of the server-messages fuzz target's seeds.
std::string
fuzz_seed(const char *name)
{
	std::ifstream in(std::string(VORN_TESTS_DIR) + "/fuzz/server_messages_fuzz-seeds/" + name,
	    std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

// Events still added to the loop whose callback argument is p.
int
events_for(struct event_base *base, const void *p)
{
	struct count {
		const void *p;
		int n;
	} cnt = { p, 0 };
	event_base_foreach_event(
	    base,
	    [](const struct event_base *, const struct event *ev, void *arg) {
		    auto *k = static_cast<count *>(arg);
		    if (event_get_callback_arg(ev) == k->p)
			    k->n++;
		    return 0;
	    },
	    &cnt);
	return cnt.n;
}

// Sessions a test made go with their pane programs.
void
destroy_sessions()
{
	std::vector<session *> made;
	for (auto &[name, s] : model().sessions)
		made.push_back(s.get());
	for (session *s : made)
		session_destroy(s, false, "test");
	session_free_pending();
	while (waitpid(-1, nullptr, WNOHANG) > 0)
		;
}

// A client that says it is a suspended control client, never ends its
// identification, asks for an empty command (new-session) twice and then
// sends junk is lost while its commands still wait; they run afterwards.
// Nothing it ran may leave a timer behind once its record is freed.
TEST_F(server_fixture, released_client_leaves_no_timer_armed)
{
	const void *was = c;
	send_raw_and_shut(fuzz_seed("released_while_timers_armed"));
	run();
	EXPECT_FALSE(alive());
	for (int i = 0; i < 10 && cmdq_any_pending(); i++)
		cmdq_next_all();
	client_free_released();
	EXPECT_EQ(events_for(base, was), 0);
	EXPECT_FALSE(model().sessions.empty()); // its commands did run
	destroy_sessions();
}

// Identify flags carry only the bits a client may set: one that claims to
// be dead, suspended or attached is still cleaned up when it goes.
TEST_F(server_fixture, identify_flags_keep_the_servers_own_bits)
{
	const void *was = c;
	send_raw_and_shut(fuzz_seed("server_bits_in_identify_flags"));
	run();
	EXPECT_FALSE(alive());
	client_free_released();
	EXPECT_EQ(events_for(base, was), 0);
}

TEST_F(server_fixture, identify_flags_are_masked)
{
	uint64_t all = ~0ULL;
	send_int(MSG_IDENTIFY_FLAGS, -1);
	send(MSG_IDENTIFY_LONGFLAGS, &all, sizeof all);
	send(MSG_IDENTIFY_END, nullptr, 0);
	run(2);
	ASSERT_TRUE(alive());
	EXPECT_EQ(
	    c->flags & ~(client_flag_focused | client_flag_identified), client_flags_from_client);
	EXPECT_TRUE(c->flags & client_flag_control);
	for (uint64_t own : { client_flag_dead, client_flag_suspended, client_flag_exit_pending,
	         client_flag_attached, client_flag_read_only, client_flag_has_terminal })
		EXPECT_FALSE(c->flags & own) << std::hex << own;
}

// A connection that does not finish identifying in time is closed; one
// that does has no time-out left.
TEST_F(server_fixture, connection_that_never_identifies_is_closed)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	client *quick = client_create(sv[0]);
	ASSERT_NE(c->identify_timer.get(), nullptr);
	EXPECT_TRUE(evtimer_pending(c->identify_timer.get(), nullptr));
	identify();
	run(2);
	EXPECT_EQ(c->identify_timer.get(), nullptr);

	// The time-out of the silent one runs out.
	event_active(quick->identify_timer.get(), EV_TIMEOUT, 1);
	run(2);
	bool quick_alive = false;
	for (auto &x : model().clients)
		quick_alive |= x.get() == quick;
	EXPECT_FALSE(quick_alive);
	EXPECT_TRUE(alive());
	char byte;
	EXPECT_EQ(read(sv[1], &byte, 1), 0); // its connection is closed
	close(sv[1]);
	close(c->fd);
	c->fd = -1;
}

TEST_F(server_fixture, identify_fills_the_record)
{
	identify();
	run();
	ASSERT_TRUE(alive());
	EXPECT_TRUE(c->flags & client_flag_identified);
	EXPECT_EQ(c->terminal_name, "unknown");
	EXPECT_EQ(c->name, "client-4321");
	EXPECT_EQ(c->pid, 4321);
	EXPECT_NE(c->cwd, "/nonexistent/dir"); // replaced by home or "/"
	EXPECT_EQ(c->environment, (std::vector<std::string>{ "A=b" }));
	EXPECT_NE(c->fd, -1);
	EXPECT_FALSE(c->flags & client_flag_has_terminal); // /dev/null is no terminal
	close(c->fd);
	c->fd = -1;
}

TEST_F(server_fixture, command_result_and_exit)
{
	identify();
	const char words[] = "start-server";
	std::vector<char> payload(sizeof(int) + sizeof words);
	int argc = 1;
	memcpy(payload.data(), &argc, sizeof argc);
	memcpy(payload.data() + sizeof(int), words, sizeof words);
	send(MSG_COMMAND, payload.data(), payload.size());
	run();
	EXPECT_TRUE(c->flags & client_flag_exit_sent);
	send(MSG_EXITING, nullptr, 0);
	run();
	EXPECT_EQ(received(), (std::vector<uint32_t>{ MSG_EXIT, MSG_EXITED }));
	if (c->fd != -1)
		close(c->fd);
	c->fd = -1;
}

// Command-line output goes through a stream the client opens; the exit
// message waits until the output has been sent.
TEST_F(server_fixture, printed_output_is_sent_before_the_exit)
{
	identify();
	run();
	client_print(c, 1, "first line");
	client_print(c, 2, "an error");
	c->flags |= client_flag_exit_pending;
	run();
	EXPECT_FALSE(c->flags & client_flag_exit_sent);
	EXPECT_EQ(received(), (std::vector<uint32_t>{ MSG_WRITE_OPEN, MSG_WRITE_OPEN }));
	int ready[2] = { 1, 0 };
	send(MSG_WRITE_READY, ready, sizeof ready);
	run();
	EXPECT_FALSE(c->flags & client_flag_exit_sent); // stream 2 not answered yet
	int refused[2] = { 2, EBADF };
	send(MSG_WRITE_READY, refused, sizeof refused);
	run();
	EXPECT_TRUE(c->flags & client_flag_exit_sent);
	EXPECT_EQ(received(), (std::vector<uint32_t>{ MSG_WRITE, MSG_EXIT }));
	close(c->fd);
	c->fd = -1;
}

TEST_F(server_fixture, flags_text_and_applied_flags)
{
	identify();
	run();
	c->flags = client_flag_attached | client_flag_focused | client_flag_utf8;
	EXPECT_EQ(client_flags_text(c), "attached,focused,UTF-8");
	c->flags = client_flag_read_only;
	client_apply_flags(c, "!read-only,ignore-size,pause-after=3,bogus,active-pane");
	EXPECT_TRUE(c->flags & client_flag_read_only); // never cleared by text
	EXPECT_TRUE(c->flags & client_flag_ignore_size);
	EXPECT_TRUE(c->flags & client_flag_active_pane);
	EXPECT_FALSE(c->flags & client_flag_pause_after); // control clients only
	client_apply_flags(c, "!ignore-size");
	EXPECT_FALSE(c->flags & client_flag_ignore_size);
	EXPECT_EQ(client_flags_text(c), "read-only,active-pane");
	close(c->fd);
	c->fd = -1;
}

TEST_F(server_fixture, read_only_client_runs_only_read_only_commands)
{
	identify();
	run();
	c->flags |= client_flag_read_only;
	const char words[] = "list-sessions\0;\0kill-server";
	std::vector<char> payload(sizeof(int) + sizeof words);
	int argc = 3;
	memcpy(payload.data(), &argc, sizeof argc);
	memcpy(payload.data() + sizeof(int), words, sizeof words);
	send(MSG_COMMAND, payload.data(), payload.size());
	run();
	EXPECT_EQ(c->exit_value, 1);
	EXPECT_EQ(received(), (std::vector<uint32_t>{ MSG_WRITE_OPEN }));
	int ready[2] = { 2, 0 };
	send(MSG_WRITE_READY, ready, sizeof ready);
	run();
	std::vector<uint32_t> got = received();
	EXPECT_EQ(got, (std::vector<uint32_t>{ MSG_WRITE, MSG_EXIT }));
	close(c->fd);
	c->fd = -1;
}

TEST_F(server_fixture, shell_request_is_answered_then_closed)
{
	send(MSG_SHELL, nullptr, 0);
	run();
	EXPECT_FALSE(alive()); // the connection closed after the reply
	EXPECT_EQ(received(), (std::vector<uint32_t>{ MSG_SHELL }));
}

struct bad_case {
	const char *what;
	uint32_t type;
	std::string payload;
	bool after_identify;
};

TEST(server_client, malformed_messages_lose_only_their_client)
{
	const bad_case cases[] = {
		{ "flags size", MSG_IDENTIFY_FLAGS, "abc", false },
		{ "long flags size", MSG_IDENTIFY_LONGFLAGS, "abcd", false },
		{ "term not a string", MSG_IDENTIFY_TERM, "xterm", false },
		{ "empty term", MSG_IDENTIFY_TERM, "", false },
		{ "terminfo", MSG_IDENTIFY_TERMINFO, "x", false },
		{ "ttyname", MSG_IDENTIFY_TTYNAME, "", false },
		{ "cwd", MSG_IDENTIFY_CWD, "/", false },
		{ "stdin size", MSG_IDENTIFY_STDIN, "x", false },
		{ "stdout size", MSG_IDENTIFY_STDOUT, "x", false },
		{ "environ", MSG_IDENTIFY_ENVIRON, "A=b", false },
		{ "client pid", MSG_IDENTIFY_CLIENTPID, "12", false },
		{ "features", MSG_IDENTIFY_FEATURES, "1", false },
		{ "out of order", MSG_IDENTIFY_FLAGS, std::string(4, '\0'), true },
		{ "short command", MSG_COMMAND, "ab", true },
		{ "command string", MSG_COMMAND, std::string("\1\0\0\0abc", 7), true },
		{ "exiting size", MSG_EXITING, "x", true },
		{ "resize size", MSG_RESIZE, "x", true },
		{ "shell size", MSG_SHELL, "x", true },
		{ "wakeup size", MSG_WAKEUP, "x", true },
	};
	for (const auto &bc : cases) {
		struct local : server_fixture {
			void
			TestBody() override
			{}
		} f;
		f.SetUp();
		// A second, well-behaved client on the same server.
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		client *good = client_create(sv[0]);
		if (bc.after_identify)
			f.identify();
		f.send(bc.type, bc.payload.data(), bc.payload.size());
		f.run();
		EXPECT_FALSE(f.alive()) << bc.what;
		bool good_alive = false;
		for (auto &x : model().clients)
			good_alive |= x.get() == good;
		EXPECT_TRUE(good_alive) << bc.what;
		close(sv[1]);
		for (auto &x : model().clients) {
			if (x->fd != -1)
				close(x->fd);
			x->fd = -1;
		}
		f.TearDown();
	}
}

} // namespace
