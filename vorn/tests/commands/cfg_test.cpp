// Configuration loading: causes with file and line, missing files, and the
// first client held back until the start-up files have run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands/cfg.h"
#include "model/environ.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "model/session.h"
#include "object_fixture.h"

namespace {

// Each test gets a fresh temporary directory. The fixture saves the global start-up file list and
// the quiet setting and restores them afterwards, since tests change both.
struct cfg_test : object_fixture {
	std::string dir;
	std::vector<std::string> saved_list;
	int saved_quiet = 0;

	void
	SetUp() override
	{
		object_fixture::SetUp();
		// mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
		char tmpl[] = "/tmp/vorn-cfg-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		saved_list = config_file_list;
		saved_quiet = config_quiet;
	}
	void
	TearDown() override
	{
		config_file_list = saved_list;
		config_quiet = saved_quiet;
		std::string rm = "rm -rf '" + dir + "'";
		EXPECT_EQ(system(rm.c_str()), 0);
		object_fixture::TearDown();
	}

	std::string
	write(const char *name, const char *text)
	{
		std::string path = dir + "/" + name;
		FILE *f = fopen(path.c_str(), "w");
		// EXPECT is used here because gtest's ASSERT macros need a void function and this one
		// returns a string.
		EXPECT_NE(f, nullptr);
		fputs(text, f);
		fclose(f);
		return path;
	}

	void
	run_all()
	{
		// At most 10 rounds, so a queue that keeps refilling cannot hang the test.
		for (int i = 0; i < 10 && cmdq_any_pending(); i++)
			cmdq_next_all();
	}
};

TEST_F(cfg_test, causes_carry_file_and_line)
{
	session *s = add_session("main", 1);
	add_window(s, 0, "w", 1);
	// A syntax error stops the whole file: its first line never runs; a
	// block left open names the line of its brace.
	std::string broken = write("broken.conf", "split-window\n\nbind-key x {\n");
	std::string unknown = write("unknown.conf", "\n  nosuch-command -x\n");
	std::string runtime = write("runtime.conf", "# comment\nnew-window -t nosuch\n");

	// The broken and unknown files fail while parsing, return -1 and queue nothing; the runtime
	// file parses, returns 0, and fails only when run.
	EXPECT_EQ(cfg_load_path(broken.c_str(), nullptr, nullptr, 0, nullptr), -1);
	EXPECT_EQ(cfg_load_path(unknown.c_str(), nullptr, nullptr, 0, nullptr), -1);
	EXPECT_EQ(cfg_load_path(runtime.c_str(), nullptr, nullptr, 0, nullptr), 0);
	run_all();
	// Causes collect in load order, each prefixed with path and line.
	EXPECT_EQ(cfg_causes,
	    (std::vector<std::string>{
	        broken + ":3: syntax error",
	        unknown + ":2: unknown command: nosuch-command",
	        runtime + ":2: can't find window: nosuch",
	    }));

	// Showing the errors sends each cause to the session's view and empties the list.
	cfg_show_errors(s);
	EXPECT_TRUE(cfg_causes.empty());
	ASSERT_EQ(output.size(), 3u);
	EXPECT_EQ(output[0], "view: " + broken + ":3: syntax error");
}

TEST_F(cfg_test, missing_files)
{
	std::string missing = dir + "/missing.conf";
	// A named file must exist; a default one may be absent.
	EXPECT_EQ(cfg_load_path(missing.c_str(), nullptr, nullptr, 0, nullptr), -1);
	EXPECT_EQ(
	    cfg_causes, (std::vector<std::string>{ missing + ": No such file or directory" }));
	cfg_causes.clear();
	// PARSE_QUIET hides only a missing file.
	EXPECT_EQ(cfg_load_path(missing.c_str(), nullptr, nullptr, PARSE_QUIET, nullptr), 0);
	EXPECT_TRUE(cfg_causes.empty());
	// Quiet covers only absence: a directory is still an error.
	EXPECT_EQ(cfg_load_path(dir.c_str(), nullptr, nullptr, PARSE_QUIET, nullptr), -1);
	EXPECT_EQ(cfg_causes.size(), 1u);
}

TEST_F(cfg_test, check_only_queues_nothing)
{
	std::string good = write("good.conf", "split-window\n");
	// A check-only load parses without queueing anything, yet a parse error is still recorded as a
	// cause.
	EXPECT_EQ(cfg_load_path(good.c_str(), nullptr, nullptr, PARSE_CHECK_ONLY, nullptr), 0);
	EXPECT_FALSE(cmdq_any_pending());
	EXPECT_EQ(cfg_load_text("bad {", "text", nullptr, nullptr, PARSE_CHECK_ONLY, nullptr), -1);
	EXPECT_EQ(cfg_causes.size(), 1u);
}

// Records which item ran, so a test can tell whether a held queue has moved.
exec_result
record_item(queue_item *item, void *data)
{
	*static_cast<queue_item **>(data) = item;
	return EXEC_DONE;
}

TEST_F(cfg_test, loaded_text_follows_its_item_with_current_file)
{
	struct loader {
		static exec_result
		run(queue_item *item, void *data)
		{
			queue_item *last = nullptr;
			// Loading with an item puts the commands right after it; the last argument receives
			// the last inserted item.
			EXPECT_EQ(cfg_load_text("split-window\nsplit-window", "inline.conf",
			              nullptr, item, 0, &last),
			    0);
			*static_cast<std::string *>(data) =
			    queue_item_state(last)->formats["current_file"];
			return EXEC_DONE;
		}
		static exec_result
		marker(queue_item *, void *data)
		{
			*static_cast<size_t *>(data) = cfg_causes.size();
			return EXEC_DONE;
		}
	};
	std::string current_file;
	size_t causes_at_marker = 99;
	cmdq_append(nullptr, queue_item_for_callback("loader", loader::run, &current_file));
	cmdq_append(nullptr, queue_item_for_callback("marker", loader::marker, &causes_at_marker));
	// Four items run: the loader, the two loaded commands and the marker.
	EXPECT_EQ(cmdq_next(nullptr), 4u);
	EXPECT_EQ(current_file, "inline.conf");
	// Both loaded commands ran (and failed) before the item queued after the loader.
	EXPECT_EQ(causes_at_marker, 2u);
	// With no session in the fixture, the second loaded split-window fails for lack of a target.
	EXPECT_EQ(cfg_causes[1], "inline.conf:2: no current target");
}

TEST_F(cfg_test, first_client_waits_for_the_startup_files)
{
	session *s = add_session("main", 1);
	add_window(s, 0, "w", 1);
	std::string a = write("a.conf", "new-window -t first-missing\n");
	std::string b = write("b.conf", "new-window -t second-missing\n");
	// The absent file between a and b is skipped silently because config_quiet is set.
	config_file_list = { a, dir + "/absent.conf", b };
	config_quiet = 1;

	// A client that exists when cfg_begin runs becomes cfg_client.
	client *c = add_client("first", nullptr, 1);
	cfg_begin();
	EXPECT_EQ(cfg_client, c);
	queue_item *ran = nullptr;
	cmdq_append(c, queue_item_for_callback("client command", record_item, &ran));

	// The first client's queue is held while the start-up files are pending.
	cmdq_next(c);
	EXPECT_EQ(ran, nullptr); // held until the files have run
	EXPECT_FALSE(cfg_loaded);
	// Running the global queue runs the files; only then are cfg_loaded set and cfg_client
	// cleared, which releases the client.
	cmdq_next(nullptr);
	EXPECT_TRUE(cfg_loaded);
	EXPECT_EQ(cfg_client, nullptr);
	cmdq_next(c);
	EXPECT_NE(ran, nullptr);
	// The causes were shown in the first session's pane.
	EXPECT_EQ(output,
	    (std::vector<std::string>{
	        "view: " + a + ":1: can't find window: first-missing",
	        "view: " + b + ":1: can't find window: second-missing",
	    }));
	EXPECT_TRUE(cfg_causes.empty());
}

TEST_F(cfg_test, named_startup_file_must_exist)
{
	// With config_quiet off, a named file that is absent is an error.
	config_file_list = { dir + "/absent.conf" };
	config_quiet = 0;
	cfg_begin();
	run_all();
	EXPECT_TRUE(cfg_loaded);
	// No session yet: the cause waits to be shown.
	EXPECT_EQ(cfg_causes,
	    (std::vector<std::string>{ dir + "/absent.conf: No such file or directory" }));
}

} // namespace
