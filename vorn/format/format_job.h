// The #(...) commands of formats: one record per (client, tag, command),
// holding the last output so status lines can show it while the command runs
// again at most once a second. Records live in a map per client (one global
// map without a client) until tidied. The job layer runs the commands through
// a runner table it installs; without one, commands report that they did not
// start. Single-threaded (the server loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct client;

// How commands run. start returns a handle for a running job, or null when it
// could not start; the runner then calls format_job_output for the bytes the
// command writes and format_job_complete once it has ended, after which it
// frees its job and calls nothing more. stop ends and frees a job that has not
// completed; no call for it follows.
struct format_job_runner {
	void *(*start)(const char *command, const char *cwd, void *record);
	void (*stop)(void *handle);
	time_t (*now)(); // null: the system clock
};
void format_set_job_runner(const format_job_runner *runner);

void format_job_output(void *record, const char *bytes, size_t size);
void format_job_complete(void *record);

// Frees the records of one map (c null: the global map) whose last start is an
// hour or more ago; every record when forced.
void format_job_tidy(client *c, bool force);
// Tidies every map and drops the maps of clients that are gone (hourly).
void format_job_tidy_all(bool force);
// A client is being freed: its records go with it.
void format_job_client_gone(client *c);
// Number of records (for tests and the job summary).
size_t format_job_count(client *c);
