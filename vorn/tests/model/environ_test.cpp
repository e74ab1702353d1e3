/*
 * Tests environment tables: assigning, removing and deleting entries, copying one table into
 * another, refreshing a session table from a client's under update-environment, and building and
 * exporting a new process's environment. dump turns a table into one string, so each expectation
 * reads as text. The fixture creates the global options for tests that read them and frees them
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/paths.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/session.h"

namespace {

// "NAME=value" per entry with a value, "-NAME" for removed ones, "(h)" after
// hidden ones, in table order.
std::string
dump(env_table *env)
{
	std::string out;
	// The table keeps names sorted: B is added before A yet prints after it.
	for (env_entry *e = env_first(env); e != nullptr; e = env_next(env, e)) {
		if (!out.empty())
			out += " ";
		if (e->has_value)
			out += e->name + "=" + e->value;
		else
			out += "-" + e->name;
		if (e->flags & ENV_HIDDEN)
			out += "(h)";
	}
	return out;
}

struct environ_fixture : ::testing::Test {
	void
	SetUp() override
	{
		options_create_globals();
	}
	void
	TearDown() override
	{
		options_free_globals();
	}
};

TEST(environ, assign_remove_delete)
{
	env_table *env = env_table_create().release();
	env_assign(env, "B", 0, "%d", 2);
	env_assign(env, "A", ENV_HIDDEN, "%s", "one");
	// Only the first '=' splits a pair, so C gets "x=y"; a pair with no '=' stores nothing, and
	// "E=" stores an empty value.
	env_assign_pair(env, "C=x=y", 0);
	env_assign_pair(env, "NOEQUALS", 0);
	env_assign_pair(env, "E=", 0);
	EXPECT_EQ(dump(env), "A=one(h) B=2 C=x=y E=");

	// A removed entry stays in the table without a value; a name that was absent, such as D, is
	// added as a removed entry.
	env_mark_removed(env, "B");
	env_mark_removed(env, "D");
	EXPECT_EQ(dump(env), "A=one(h) -B C=x=y -D E=");
	// Setting again takes the new flags.
	env_assign(env, "A", 0, "two");
	EXPECT_EQ(env_lookup(env, "A")->flags, 0);
	env_delete(env, "C");
	// Deleting drops the entry entirely; deleting a missing name does nothing.
	env_delete(env, "missing");
	EXPECT_EQ(dump(env), "A=two -B -D E=");
	EXPECT_EQ(env_lookup(env, "C"), nullptr);
	env_table_destroy(env);
}

TEST(environ, copy_into)
{
	env_table *a = env_table_create().release();
	env_table *b = env_table_create().release();
	env_assign(a, "X", ENV_HIDDEN, "1");
	env_mark_removed(a, "Y");
	env_assign(b, "Y", 0, "old");
	env_assign(b, "Z", 0, "keep");
	// Entries of a replace same-named ones in b, carrying their removal mark and hidden flag;
	// names only in b, such as Z, remain.
	env_copy_into(a, b);
	EXPECT_EQ(dump(b), "X=1(h) -Y Z=keep");
	env_table_destroy(a);
	env_table_destroy(b);
}

TEST_F(environ_fixture, refresh_from_client)
{
	env_table *client = env_table_create().release();
	env_table *session = env_table_create().release();
	env_assign(client, "SSH_AUTH_SOCK", 0, "/tmp/agent");
	env_assign(client, "SSH_AGENT_PID", 0, "42");
	env_assign(client, "DISPLAY", 0, ":0");
	env_assign(client, "UNRELATED", 0, "u");
	env_assign(session, "XAUTHORITY", 0, "stale");

	options *oo = options_create(global_session_options);
	// A blank entry in the session's own options holds the list, so the global update-environment
	// is not changed.
	options_entry *o = options_insert_blank(oo, options_definition_find("update-environment"));
	std::string cause;
	ASSERT_TRUE(options_list_assign_text(o, "DISPLAY SSH_* XAUTHORITY", &cause));

	env_refresh_from(oo, client, session);
	// SSH_* copies only the first match in name order; a variable the client
	// lacks is marked for removal.
	EXPECT_EQ(dump(session), "DISPLAY=:0 SSH_AGENT_PID=42 -XAUTHORITY");
	options_destroy(oo);
	env_table_destroy(client);
	env_table_destroy(session);
}

TEST_F(environ_fixture, new_process)
{
	global_environment = env_table_create().release();
	env_assign(global_environment, "HOME", 0, "/home/u");
	env_assign(global_environment, "SECRET", ENV_HIDDEN, "s");
	env_assign(global_environment, "GONE", 0, "g");
	env_table *session = env_table_create().release();
	env_mark_removed(session, "GONE");
	env_assign(session, "S", 0, "1");
	// default-terminal supplies the TERM value in the first build below.
	options_put_text(global_server_options, "default-terminal", false, "vorn-256color");

	// VORN joins the socket path, the pid and the number: "/tmp/vorn-0/default,1234,3". The
	// session's removal mark hides the global GONE, and with the flag false the TERM variables are
	// added.
	env_table *env =
	    env_build_for_process(session, 3, false, "/tmp/vorn-0/default", 1234).release();
	EXPECT_EQ(dump(env),
	    "-GONE HOME=/home/u S=1 SECRET=s(h) TERM=vorn-256color "
	    "TERM_PROGRAM=vorn TERM_PROGRAM_VERSION=" VORN_VERSION " "
	    "VORN=/tmp/vorn-0/default,1234,3");
	env_table_destroy(env);

	// With no session, global GONE keeps its value, and with the flag true no TERM variables
	// appear.
	env = env_build_for_process(nullptr, -1, true, "/s", 1).release();
	EXPECT_EQ(dump(env), "GONE=g HOME=/home/u SECRET=s(h) VORN=/s,1,-1");

	// Exporting passes neither hidden nor removed variables. The process's
	// own environment is put back by value: setenv may move or free the
	// array a saved pointer would point to.
	std::vector<std::string> saved;
	// environ may be null when the process has no environment.
	for (char **e = environ; e != nullptr && *e != nullptr; e++)
		saved.emplace_back(*e);
	env_export_process(env);
	EXPECT_STREQ(getenv("HOME"), "/home/u");
	EXPECT_EQ(getenv("SECRET"), nullptr);
	EXPECT_STREQ(getenv("VORN"), "/s,1,-1");
	clearenv();
	for (const std::string &entry : saved) {
		size_t eq = entry.find('=');
		if (eq != std::string::npos)
			setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
	}

	env_table_destroy(env);
	env_table_destroy(session);

	// From a session record: its environment and id, this process as server.
	socket_path = "/tmp/sock";
	struct session *s = session_create(nullptr, "x", "/", env_table_create().release(),
	    options_create(global_session_options), nullptr);
	env_assign(s->environment, "ONLY_HERE", 0, "1");
	env = env_for_new_process(s, true).release();
	EXPECT_STREQ(env_lookup(env, "ONLY_HERE")->value.c_str(), "1");
	EXPECT_EQ(env_lookup(env, "VORN")->value,
	    "/tmp/sock," + std::to_string(getpid()) + "," + std::to_string(s->id));
	env_table_destroy(env);
	session_destroy(s, false, "test");
	// The destroyed session is freed here, before global_environment goes.
	session_free_pending();
	socket_path.clear();
	env_table_destroy(global_environment);
	global_environment = nullptr;
}

} // namespace
