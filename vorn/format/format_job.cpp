// #(...) records: the command as last expanded, its running job, the time of
// the last start and the output shown meanwhile.
#include "format/format_job.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "format/format.h"
#include "format/format_private.h"
#include "model/client.h"
#include "model/redraw.h"
#include "model/session.h"

namespace {

// A record lives in a map until it is tidied. Its address is the record handle given to the
// runner, and format_job_output and format_job_complete get it back through that handle.
struct job_record {
	client *c = nullptr; // whose map holds it; null for the global map
	std::string command; // as written in the format
	std::string expanded; // as last run
	void *running = nullptr; // the runner's handle while a job runs
	time_t started = 0; // last start, 0 before the first
	time_t redrawn = 0; // last status redraw for an update
	std::string output; // what the format shows
	std::string pending; // bytes after the last complete line
	bool updated = false; // a line arrived while running
	bool status = false; // a status line shows it
};

using record_key = std::pair<uint32_t, std::string>;
using record_map = std::map<record_key, std::unique_ptr<job_record>>;

// The outer key is the client, with null for the global map. Within a map, records are keyed by
// the context's tag and the command as written.
std::map<client *, record_map> maps;
// Until a runner is installed, no job can start.
const format_job_runner *runner = nullptr;

time_t
job_now()
{
	if (runner != nullptr && runner->now != nullptr)
		return runner->now();
	return time(nullptr);
}

bool
client_alive(const client *c)
{
	// A record's client pointer may outlive the client, so it is checked against the live client
	// list before a redraw uses it.
	return std::any_of(model().clients.begin(), model().clients.end(),
	    [c](const std::unique_ptr<client> &x) { return x.get() == c; });
}

void
stop_job(job_record *r)
{
	// The handle is cleared even when no stop function exists, so the record counts as not
	// running.
	if (r->running != nullptr && runner != nullptr && runner->stop != nullptr)
		runner->stop(r->running);
	r->running = nullptr;
}

void
start_job(job_record *r, format_context *ft, time_t now)
{
	// The job's working directory is the client's when it has one, otherwise the session's,
	// otherwise none.
	const char *cwd = nullptr;
	if (ft->c != nullptr && !ft->c->cwd.empty())
		cwd = ft->c->cwd.c_str();
	else if (ft->s != nullptr && !ft->s->cwd.empty())
		cwd = ft->s->cwd.c_str();
	r->pending.clear();
	if (runner != nullptr && runner->start != nullptr)
		r->running = runner->start(r->expanded.c_str(), cwd, r);
	// When the job fails to start, its output becomes the failure message, which is what the
	// format shows.
	if (r->running == nullptr)
		r->output = "<'" + r->expanded + "' didn't start>";
	r->started = now;
	r->updated = false;
}

void
redraw_status(job_record *r)
{
	if (r->status && r->c != nullptr && client_alive(r->c))
		status_redraw_client(r->c);
}

} // namespace

void
format_set_job_runner(const format_job_runner *r)
{
	runner = r;
}

std::string
format_job_get(format_expand_state *es, std::string_view cmd)
{
	format_context *ft = es->ft;
	if ((ft->flags & FORMAT_NOJOBS) || (es->flags & FORMAT_EXPAND_NOJOBS)) {
		format_log_step(es, "format_job_get", "#() is disabled");
		return "";
	}
	record_map &map = maps[ft->c];
	std::unique_ptr<job_record> &slot = map[record_key(ft->tag, std::string(cmd))];
	if (slot == nullptr) {
		slot = std::make_unique<job_record>();
		slot->c = ft->c;
		slot->command = std::string(cmd);
	}
	job_record *r = slot.get();

	// The command is expanded with jobs disabled, so #() inside it cannot start further jobs.
	format_expand_state next = *es;
	next.flags = FORMAT_EXPAND_NOJOBS;
	std::string expanded = format_expand1(&next, cmd);

	time_t now = job_now();
	// A changed expansion or a first use restarts the job, and FORMAT_FORCE restarts it
	// regardless. A job still running for more than a second without a line shows a placeholder. A
	// finished job is restarted at most once per second.
	if (expanded != r->expanded || r->started == 0) {
		r->expanded = expanded;
		stop_job(r);
		start_job(r, ft, now);
	} else if (ft->flags & FORMAT_FORCE) {
		stop_job(r);
		start_job(r, ft, now);
	} else if (r->running != nullptr) {
		if (now - r->started > 1 && !r->updated)
			r->output = "<'" + r->expanded + "' not ready>";
	} else if (r->started != now)
		start_job(r, ft, now);
	if (ft->flags & FORMAT_STATUS)
		r->status = true;

	std::string result;
	// The shown output is expanded again, still with jobs disabled.
	if (!r->output.empty())
		result = format_expand1(&next, r->output);
	format_log_step(es, "format_job_get", "#() result: %s", result.c_str());
	return result;
}

void
format_job_output(void *record, const char *bytes, size_t size)
{
	auto *r = static_cast<job_record *>(record);
	r->pending.append(bytes, size);
	// Only the last complete line is kept. For example, pending "a\nb\npart" sets output to "b"
	// and leaves "part" pending. A trailing '\r' is removed.
	size_t last_nl = r->pending.rfind('\n');
	if (last_nl == std::string::npos)
		return;
	std::string lines = r->pending.substr(0, last_nl);
	size_t prev = lines.rfind('\n');
	r->output = prev == std::string::npos ? lines : lines.substr(prev + 1);
	if (!r->output.empty() && r->output.back() == '\r')
		r->output.pop_back();
	r->pending.erase(0, last_nl + 1);
	r->updated = true;
	log_line(
	    "%s: %p %s: %s", "format_job_update", record, r->command.c_str(), r->output.c_str());
	time_t now = job_now();
	// Status redraws happen at most once per second of the job clock.
	if (r->redrawn != now) {
		r->redrawn = now;
		redraw_status(r);
	}
}

void
format_job_complete(void *record)
{
	auto *r = static_cast<job_record *>(record);
	r->running = nullptr;
	std::string line = r->pending.substr(0, r->pending.find('\n'));
	r->pending.clear();
	// A leftover unterminated line replaces the output. An empty leftover clears the output only
	// if no line arrived while the job ran.
	if (!line.empty() || !r->updated)
		r->output = line;
	log_line(
	    "%s: %p %s: %s", "format_job_complete", record, r->command.c_str(), r->output.c_str());
	redraw_status(r);
}

static void
tidy_map(record_map &map, bool force, time_t now)
{
	for (auto it = map.begin(); it != map.end();) {
		job_record *r = it->second.get();
		// Unless forced, a record started less than an hour ago is kept.
		if (!force && now - r->started < 3600) {
			++it;
			continue;
		}
		log_line("%s: %s", "format_job_tidy", r->command.c_str());
		stop_job(r);
		it = map.erase(it);
	}
}

void
format_job_tidy(client *c, bool force)
{
	auto it = maps.find(c);
	if (it == maps.end())
		return;
	tidy_map(it->second, force, job_now());
	if (it->second.empty())
		maps.erase(it);
}

void
format_job_tidy_all(bool force)
{
	time_t now = job_now();
	for (auto it = maps.begin(); it != maps.end();) {
		// A map whose client is no longer alive is emptied whatever the age of its records.
		bool gone = it->first != nullptr && !client_alive(it->first);
		tidy_map(it->second, force || gone, now);
		if (it->second.empty())
			it = maps.erase(it);
		else
			++it;
	}
}

void
format_job_client_gone(client *c)
{
	format_job_tidy(c, true);
}

size_t
format_job_count(client *c)
{
	auto it = maps.find(c);
	return it == maps.end() ? 0 : it->second.size();
}
