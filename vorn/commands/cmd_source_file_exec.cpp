// Run operations of source-file (patterns relative to the client's working
// directory, each file's commands after the previous file's) and wait-for
// (channels to signal, wait on, lock and unlock).
#include "commands/cmd_flow_exec.h"
#include "base/callback_arg.h"
#include "commands/cmd_host.h"

#include <cerrno>
#include <cstring>
#include <glob.h>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "commands/arguments.h"
#include "commands/cfg.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "model/client.h"
#include "model/environ.h"

namespace {

// The directory with the pattern characters escaped.
std::string
glob_escaped(const std::string &text)
{
	// Escapes the directory so glob matches it literally and only the given pattern is expanded; a
	// directory named a[1] becomes a\[1\].
	std::string out;
	for (char ch : text) {
		if (strchr("*?[]\\", ch) != nullptr)
			out += '\\';
		out += ch;
	}
	return out;
}

exec_result
source_complete(queue_item *item, void *)
{
	cfg_print_errors(item);
	return EXEC_DONE;
}

// Once every file is read: the causes are printed after the loaded commands.
void
source_finish(queue_item *after, client *c, exec_result result)
{
	// Nothing is queued until cfg_loaded is set. A failure sets exit value 1 only on a client that
	// has no session, and the error printing is queued after the loaded commands.
	if (!cfg_loaded)
		return;
	if (result == EXEC_ERROR && c != nullptr && c->session == nullptr)
		c->exit_value = 1;
	cmdq_insert_after(after,
	    queue_item_for_callback("cmd_source_file_complete_cb", source_complete, nullptr));
}

// The files of one source-file, read one after another.
struct source_run {
	queue_item *item = nullptr; // waiting
	// Where the next file's commands are inserted. It moves to each file's last loaded item, so
	// the files run in order.
	queue_item *after = nullptr; // the last commands loaded so far
	client *c = nullptr;
	int flags = 0;
	std::vector<std::string> files;
	// Index in files of the file being read.
	size_t next = 0;
	// Becomes EXEC_ERROR on any failure and stays that way; later files are still read.
	exec_result result = EXEC_DONE;
};

// Runs when stream_read finishes for files[next]. It takes the run back from the callback argument
// and loads the text after `after`. Then it either starts the next read, handing the run on again,
// or finishes and resumes the waiting item, so only one read is in flight at a time.
void
source_read_done(int error, std::string &data, void *arg)
{
	auto run = callback_arg_take<source_run>(arg);
	const std::string &path = run->files[run->next];
	if (cmd_host()->stream_client_gone(run->c)) {
		// Nothing more is read or run for a client that has gone.
		queue_item_resume(run->item);
		return;
	}
	// A read or parse failure marks the run failed but does not stop the remaining files.
	if (error != 0) {
		cmdq_error(run->item, "%s: %s", path.c_str(), strerror(error));
		run->result = EXEC_ERROR;
	} else {
		queue_item *last = nullptr;
		if (cfg_load_text(data, path.c_str(), run->c, run->after, run->flags, &last) != 0)
			run->result = EXEC_ERROR;
		// last stays null when the file loaded no commands, which leaves the insertion point where
		// it was.
		if (last != nullptr)
			run->after = last;
	}
	if (++run->next < run->files.size()) {
		client *c = run->c;
		const std::string &next = run->files[run->next];
		cmd_host()->stream_read(c, next, source_read_done,
		    callback_arg_give(std::move(run)), nullptr, SIZE_MAX);
		return;
	}
	source_finish(run->after, run->c, run->result);
	queue_item_resume(run->item);
}

} // namespace

exec_result
cmd_source_file_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	client *c = queue_item_client(item);
	int flags = 0;
	if (args_flag_count(a, 'q') != 0)
		flags |= PARSE_QUIET;
	if (args_flag_count(a, 'n') != 0)
		flags |= PARSE_CHECK_ONLY;
	if (args_flag_count(a, 'v') != 0)
		flags |= PARSE_VERBOSE;
	exec_result result = EXEC_DONE;

	// Relative patterns are joined to the client's working directory for the target session. '-'
	// is kept as is, and -F format-expands each path first.
	std::string cwd = glob_escaped(client_working_directory(c, target->s));
	std::vector<std::string> files;
	for (unsigned i = 0; i < args_positional_count(a); i++) {
		std::string path = args_positional_text(a, i);
		if (args_flag_count(a, 'F') != 0)
			path = cmdq_expand(item, target, path);
		if (path == "-") {
			files.push_back(path);
			continue;
		}
		if (path[0] != '/')
			path = cwd + "/" + path;
		glob_t g;
		int rc = glob(path.c_str(), 0, nullptr, &g);
		int error = 0;
		// glob failures become errno values for the message. With -q a pattern matching nothing is
		// skipped silently, while other failures still fail the command.
		if (rc == GLOB_NOMATCH)
			error = ENOENT;
		else if (rc == GLOB_NOSPACE)
			error = ENOMEM;
		else if (rc != 0)
			error = EINVAL;
		if (error != 0) {
			globfree(&g);
			if (error == ENOENT && (flags & PARSE_QUIET))
				continue;
			cmdq_error(item, "%s: %s", path.c_str(), strerror(error));
			result = EXEC_ERROR;
			continue;
		}
		for (size_t j = 0; j < g.gl_pathc; j++)
			files.emplace_back(g.gl_pathv[j]);
		globfree(&g);
	}

	// With nothing to read the command finishes at once, and result keeps any glob error.
	if (files.empty()) {
		source_finish(item, c, result);
		return result;
	}
	auto run = std::make_unique<source_run>();
	run->item = item;
	run->after = item;
	run->c = c;
	run->flags = flags;
	run->files = std::move(files);
	run->result = result;
	const std::string &first = run->files[0];
	cmd_host()->stream_read(
	    c, first, source_read_done, callback_arg_give(std::move(run)), nullptr, SIZE_MAX);
	// The item stays paused until source_read_done resumes it.
	return EXEC_WAIT;
}

namespace {

// One wait-for channel has a single lock holder, lockers queued for the lock in arrival order and
// waiters queued for a signal. woken records a signal that came with no waiter, so the next wait
// returns at once.
struct wait_channel {
	bool locked = false;
	bool woken = false;
	std::list<queue_item *> waiters;
	std::list<queue_item *> lockers;
};

// Channels by name, created on first use; channel_tidy drops one once it holds no state.
std::map<std::string, wait_channel> channels;

void
channel_tidy(const std::string &name)
{
	auto it = channels.find(name);
	if (it != channels.end() && !it->second.locked && it->second.waiters.empty() &&
	    it->second.lockers.empty() && !it->second.woken)
		channels.erase(it);
}

} // namespace

// -S wakes every current waiter, or stores one signal when there are none; -L takes the lock or
// queues for it; -U hands the lock on; otherwise the item waits. For example, -S with no waiters
// followed by a wait returns at once and clears woken.
exec_result
cmd_wait_for_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	std::string name = args_positional_text(a, 0);
	client *c = queue_item_client(item);
	auto found = channels.find(name);
	wait_channel *wc = found != channels.end() ? &found->second : nullptr;

	if (args_flag_count(a, 'S') != 0) {
		if (wc == nullptr || wc->waiters.empty()) {
			channels[name].woken = true;
			return EXEC_DONE;
		}
		for (queue_item *w : wc->waiters)
			queue_item_resume(w);
		wc->waiters.clear();
		wc->woken = false;
		channel_tidy(name);
		return EXEC_DONE;
	}
	if (args_flag_count(a, 'L') != 0) {
		if (c == nullptr) {
			cmdq_error(item, "not able to lock");
			return EXEC_ERROR;
		}
		wait_channel &ch = channels[name];
		if (!ch.locked) {
			ch.locked = true;
			return EXEC_DONE;
		}
		ch.lockers.push_back(item);
		return EXEC_WAIT;
	}
	if (args_flag_count(a, 'U') != 0) {
		if (wc == nullptr || !wc->locked) {
			cmdq_error(item, "channel %s not locked", name.c_str());
			return EXEC_ERROR;
		}
		// Unlock passes the lock straight to the first queued locker, so locked stays true and no
		// new -L can get in between.
		if (!wc->lockers.empty()) {
			queue_item_resume(wc->lockers.front());
			wc->lockers.pop_front();
		} else {
			wc->locked = false;
			channel_tidy(name);
		}
		return EXEC_DONE;
	}
	// -L and plain waits need a client; -S and -U do not.
	if (c == nullptr) {
		cmdq_error(item, "not able to wait");
		return EXEC_ERROR;
	}
	if (wc != nullptr && wc->woken) {
		wc->woken = false;
		channel_tidy(name);
		return EXEC_DONE;
	}
	channels[name].waiters.push_back(item);
	return EXEC_WAIT;
}

// Resumes every paused waiter and locker and forgets all channels.
void
wait_for_flush()
{
	for (auto &[name, ch] : channels) {
		for (queue_item *w : ch.waiters)
			queue_item_resume(w);
		for (queue_item *l : ch.lockers)
			queue_item_resume(l);
	}
	channels.clear();
}
