// The #(...) commands of formats run as background jobs: their output and
// completion go back to the format records.
#include "process/services.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include "format/format_job.h"
#include "model/job.h"

// evbuffer_pullup with -1 makes all buffered output contiguous, so the record gets it in one call
// before it is drained; an empty buffer is skipped.
static void
format_job_read(job *j)
{
	evbuffer *in = bufferevent_get_input(job_io_event(j));
	size_t size = evbuffer_get_length(in);
	if (size == 0)
		return;
	format_job_output(
	    job_data(j), reinterpret_cast<const char *>(evbuffer_pullup(in, -1)), size);
	evbuffer_drain(in, size);
}

static void
format_job_done(job *j)
{
	// Any output still buffered is passed on first, so the record has everything before it is
	// marked complete.
	format_job_read(j);
	format_job_complete(job_data(j));
}

static void *
format_job_start(const char *command, const char *cwd, void *record)
{
	// The format record becomes the job's data, which both callbacks fetch back through job_data.
	return job_run(command, {}, nullptr, nullptr, cwd, format_job_read, format_job_done,
	    nullptr, record, 0, 0, 0);
}

static void
format_job_stop(void *handle)
{
	job_destroy(static_cast<job *>(handle));
}

static const format_job_runner job_layer_runner = {
	.start = format_job_start,
	.stop = format_job_stop,
	.now = nullptr,
};

void
format_jobs_install()
{
	format_set_job_runner(&job_layer_runner);
}
