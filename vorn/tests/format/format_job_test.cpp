// #(...) commands through a fake runner and a fake clock: first use, the
// not-ready text, output lines, completion, re-runs once a second, changed
// commands, forced runs, disabled jobs and tidying.
#include "tests/format/format_test_fixture.h"

#include <vector>

#include "format/format_job.h"

namespace {

struct fake_job {
	std::string command;
	std::string cwd;
	void *record = nullptr;
	bool stopped = false;
	bool completed = false;
};

struct fake_runner_state {
	time_t now = 1000;
	bool refuse = false;
	std::vector<std::unique_ptr<fake_job>> jobs;
} fake;

const format_job_runner fake_runner = {
	.start = [](const char *command, const char *cwd, void *record) -> void * {
	        if (fake.refuse)
		        return nullptr;
	        auto job = std::make_unique<fake_job>();
	        job->command = command;
	        job->cwd = cwd != nullptr ? cwd : "";
	        job->record = record;
	        fake.jobs.push_back(std::move(job));
	        return fake.jobs.back().get();
	},
	.stop = [](void *handle) { static_cast<fake_job *>(handle)->stopped = true; },
	.now = []() { return fake.now; },
};

void
say(fake_job *job, const char *text)
{
	format_job_output(job->record, text, strlen(text));
}

void
finish(fake_job *job)
{
	job->completed = true;
	format_job_complete(job->record);
}

struct job_fixture : format_fixture {
	void
	SetUp() override
	{
		format_fixture::SetUp();
		fake = fake_runner_state{};
		format_set_job_runner(&fake_runner);
	}
	void
	TearDown() override
	{
		format_job_tidy_all(true);
		format_set_job_runner(nullptr);
		format_fixture::TearDown();
	}
	std::string
	run(const std::string &text, int flags = 0, client *c = nullptr)
	{
		format_context *ft = format_context_create(c, nullptr, 0, flags).release();
		format_defaults(ft, c, s1, nullptr, nullptr);
		std::string out = format_expand_text(ft, text);
		format_context_destroy(ft);
		return out;
	}
};

TEST_F(job_fixture, slow_command_gives_nothing_then_not_ready_then_its_line)
{
	EXPECT_EQ(run("[#(sleep 5; echo done)]"), "[]");
	ASSERT_EQ(fake.jobs.size(), 1u);
	fake_job *job = fake.jobs[0].get();
	EXPECT_EQ(job->command, "sleep 5; echo done");
	EXPECT_EQ(job->cwd, "/home/u");

	fake.now += 1; // one second is not yet "more than one"
	EXPECT_EQ(run("[#(sleep 5; echo done)]"), "[]");
	fake.now += 1;
	EXPECT_EQ(run("[#(sleep 5; echo done)]"), "[<'sleep 5; echo done' not ready>]");
	EXPECT_EQ(fake.jobs.size(), 1u); // still the same job

	fake.now += 3;
	say(job, "done\n");
	finish(job);
	// The next use starts a new run and shows the old output meanwhile.
	EXPECT_EQ(run("[#(sleep 5; echo done)]"), "[done]");
	ASSERT_EQ(fake.jobs.size(), 2u);
	job = fake.jobs[1].get();
	say(job, "again\n");
	finish(job);
	// Finished within the second it started: the output is reused, no new run.
	EXPECT_EQ(run("[#(sleep 5; echo done)]"), "[again]");
	EXPECT_EQ(fake.jobs.size(), 2u);
	fake.now += 1;
	EXPECT_EQ(run("[#(sleep 5; echo done)]"), "[again]");
	EXPECT_EQ(fake.jobs.size(), 3u);
}

TEST_F(job_fixture, lines_while_running_and_the_first_line_at_completion)
{
	run("#(tail)");
	fake_job *job = fake.jobs[0].get();
	say(job, "partial");
	EXPECT_EQ(run("#(tail)"), "");
	say(job, " one\ntwo\nthr");
	EXPECT_EQ(run("#(tail)"), "two");
	fake.now += 5; // lines arrived, so never "not ready"
	EXPECT_EQ(run("#(tail)"), "two");
	say(job, "ee\r\n");
	EXPECT_EQ(run("#(tail)"), "three");
	finish(job); // nothing left after the last line: keep it
	EXPECT_EQ(run("#(tail)"), "three");

	fake.now += 1;
	run("#(tail)");
	ASSERT_EQ(fake.jobs.size(), 2u);
	say(fake.jobs[1].get(), "first\nsecond");
	finish(fake.jobs[1].get());
	EXPECT_EQ(run("#(tail)"), "second");

	fake.now += 1;
	run("#(tail)");
	say(fake.jobs[2].get(), "no line end");
	finish(fake.jobs[2].get());
	EXPECT_EQ(run("#(tail)"), "no line end");

	fake.now += 1;
	run("#(tail)");
	finish(fake.jobs[3].get()); // no output at all: shows nothing
	EXPECT_EQ(run("[#(tail)]"), "[]");
}

TEST_F(job_fixture, output_is_expanded_without_jobs)
{
	run("#(cmd)");
	say(fake.jobs[0].get(), "#{session_name} #(nested)\n");
	EXPECT_EQ(run("#(cmd)"), "abcdef ");
	EXPECT_EQ(fake.jobs.size(), 1u);
}

TEST_F(job_fixture, command_is_expanded_and_a_change_restarts_it)
{
	EXPECT_EQ(run("#(echo #{window_name})"), "");
	ASSERT_EQ(fake.jobs.size(), 1u);
	EXPECT_EQ(fake.jobs[0]->command, "echo second");
	// Renaming the window changes the expanded command: the old job stops.
	window_rename(w1, "renamed");
	run("#(echo #{window_name})");
	ASSERT_EQ(fake.jobs.size(), 2u);
	EXPECT_TRUE(fake.jobs[0]->stopped);
	EXPECT_EQ(fake.jobs[1]->command, "echo renamed");
	EXPECT_EQ(format_job_count(nullptr), 1u);
}

TEST_F(job_fixture, force_disabled_refused_and_per_client_maps)
{
	run("#(a)", FORMAT_FORCE);
	run("#(a)", FORMAT_FORCE);
	ASSERT_EQ(fake.jobs.size(), 2u);
	EXPECT_TRUE(fake.jobs[0]->stopped);

	EXPECT_EQ(run("[#(b)]", FORMAT_NOJOBS), "[]");
	EXPECT_EQ(fake.jobs.size(), 2u);

	fake.refuse = true;
	EXPECT_EQ(run("#(c)"), "<'c' didn't start>");
	fake.refuse = false;

	run("#(a)", 0, c1);
	EXPECT_EQ(format_job_count(c1), 1u);
	EXPECT_EQ(format_job_count(nullptr), 2u);
	format_job_client_gone(c1);
	EXPECT_EQ(format_job_count(c1), 0u);
	EXPECT_TRUE(fake.jobs.back()->stopped);
}

TEST_F(job_fixture, tidy_frees_records_unused_for_an_hour)
{
	run("#(old)");
	finish(fake.jobs[0].get());
	fake.now += 1800;
	run("#(new)");
	fake.now += 1800;
	format_job_tidy(nullptr, false);
	EXPECT_EQ(format_job_count(nullptr), 1u);
	EXPECT_FALSE(fake.jobs[1]->stopped);
	fake.now += 1800;
	format_job_tidy_all(false);
	EXPECT_EQ(format_job_count(nullptr), 0u);
	EXPECT_TRUE(fake.jobs[1]->stopped);
	EXPECT_FALSE(fake.jobs[0]->stopped); // completed jobs are not stopped again
}

TEST_F(job_fixture, loops_key_records_by_object)
{
	// Each window of the loop has its own record for the same command.
	run("#{W:#(win)}");
	EXPECT_EQ(fake.jobs.size(), 2u);
	EXPECT_EQ(format_job_count(nullptr), 2u);
}

} // namespace
