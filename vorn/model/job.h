// Background jobs: a shell command or argument vector run on a socket pair
// or a pseudo-terminal, with callbacks for output, completion and freeing.
// A job completes only once both its process has gone and its output has
// been read to the end. Jobs are owned by the job list. Single-threaded.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

struct bufferevent;
struct env_table;
struct queue_item;
struct session;
struct job;

enum : int {
	job_state_running = 0,
	job_state_process_gone = 1,
	job_state_output_closed = 2,
};

enum : int {
	job_flag_no_wait = 0x1,
	job_flag_keep_write = 0x2,
	job_flag_pty = 0x4,
};

using job_update_fn = void (*)(job *j);
using job_complete_fn = void (*)(job *j);
using job_free_fn = void (*)(void *data);

// Starts cmd (through /bin/sh -c) or, when cmd is null, argv directly.
job *job_run(const char *cmd, const std::vector<std::string> &argv, env_table *extra, session *s,
    const char *cwd, job_update_fn on_output, job_complete_fn on_complete, job_free_fn on_free,
    void *data, int flags, unsigned sx, unsigned sy);
// Hands back the descriptor (the caller owns it) and frees the job.
int job_detach_descriptor(job *j, pid_t *pid, char *tty, size_t ttylen);
void job_destroy(job *j);
void job_set_size(job *j, unsigned sx, unsigned sy);
void job_on_process_status(pid_t pid, int status);
int job_exit_status(const job *j);
void *job_data(const job *j);
bufferevent *job_io_event(const job *j);
const std::string &job_command(const job *j);
void job_terminate_all();
bool job_any_blocking();
// "Job %u: %s [fd=%d, pid=%ld, status=%d]" lines, newest first.
std::vector<std::string> job_list_summary(bool blank);
