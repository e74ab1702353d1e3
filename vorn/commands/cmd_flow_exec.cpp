// Run operations of if-shell, run-shell and confirm-before: commands made
// from an argument now or when a shell command or the user answers, queued
// after the waiting item (which is then continued) or on the client's queue.
#include "commands/cmd_flow_exec.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <string>
#include <sys/wait.h>

#include "base/callback_arg.h"
#include "base/event_loop.h"
#include "base/log.h"
#include "commands/arguments.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "format/status.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/job.h"
#include "model/session.h"
#include "model/window.h"

namespace {

// Queues the deferred commands after their waiting item or on the client's
// queue; an error goes to the waiting item or, without one, to the client's
// status line with its first letter in upper case.
void
queue_deferred(deferred_commands *state)
{
	std::string error;
	cmd_list_handle list = args_make_commands(state, {}, &error);
	if (list.list == nullptr) {
		if (state->item != nullptr)
			cmdq_error(state->item, "%s", error.c_str());
		else if (state->c != nullptr && !error.empty()) {
			error[0] = (char)toupper((unsigned char)error[0]);
			status_message_show(state->c, -1, true, false, error.c_str());
		}
		return;
	}
	queue_item *batch = cmdq_get_command(list.list, nullptr);
	if (state->item != nullptr)
		cmdq_insert_after(state->item, batch);
	else
		cmdq_append(state->c, batch);
}

// A shell command run for if-shell or run-shell.
struct shell_run {
	deferred_commands then; // if-shell: when the status is 0; run-shell -C: the commands
	deferred_commands otherwise; // if-shell: otherwise (text empty and no list: nothing)
	bool has_otherwise = false;
	std::string command; // the shell command, expanded
	queue_item *item = nullptr; // waiting item, or null with -b
	client *c = nullptr; // counted
	session *s = nullptr; // counted
	int pane_id = -1; // run-shell -t
	bool commands = false; // run-shell -C
	bool if_shell = false;
	std::string partial; // run-shell output without its newline yet
	event_ptr timer; // run-shell -d

	shell_run() = default;
	shell_run(const shell_run &) = delete;
	shell_run &operator=(const shell_run &) = delete;
	// Resumes the waiting item and lets go of what the run held.
	~shell_run()
	{
		if (item != nullptr)
			queue_item_resume(item);
		args_deferred_release(&then);
		args_deferred_release(&otherwise);
		if (c != nullptr)
			client_unref(c);
		if (s != nullptr)
			session_unref(s, "shell_run");
	}
};

void
shell_run_free(void *data)
{
	callback_arg_take<shell_run>(data);
}

// A line of run-shell output: the -t pane's view mode, else the waiting
// item's output, else the view mode of the client's or any current pane.
void
shell_run_print(shell_run *run, const char *line)
{
	const cmdq_output_ops *ops = cmdq_get_output();
	window_pane *wp = run->pane_id != -1 ? pane_by_id((uint32_t)run->pane_id) : nullptr;
	if (wp == nullptr && run->item != nullptr) {
		cmdq_print(run->item, "%s", line);
		return;
	}
	if (wp == nullptr && run->c != nullptr)
		wp = client_current_pane(run->c);
	if (wp == nullptr) {
		find_state fs;
		if (cmd_find_from_nothing(&fs, 0) == 0)
			wp = fs.wp;
	}
	if (wp != nullptr && ops->view_mode_line != nullptr)
		ops->view_mode_line(wp, line);
	else
		log_line("run-shell: %s", line);
}

void
shell_run_output(job *j)
{
	auto *run = static_cast<shell_run *>(job_data(j));
	evbuffer *in = bufferevent_get_input(job_io_event(j));
	size_t n;
	while (char *line = evbuffer_readln(in, &n, EVBUFFER_EOL_LF)) {
		shell_run_print(run, line);
		free(line);
	}
}

void
shell_run_done(job *j)
{
	auto *run = static_cast<shell_run *>(job_data(j));
	int status = job_exit_status(j);
	if (run->if_shell) {
		bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
		if (ok)
			queue_deferred(&run->then);
		else if (run->has_otherwise)
			queue_deferred(&run->otherwise);
		return;
	}
	evbuffer *in = bufferevent_get_input(job_io_event(j));
	shell_run_output(j);
	size_t left = evbuffer_get_length(in);
	if (left != 0) {
		std::string rest(left, '\0');
		evbuffer_remove(in, rest.data(), left);
		shell_run_print(run, rest.c_str());
	}
	int retcode = 0;
	std::string msg;
	if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
		retcode = WEXITSTATUS(status);
		msg = "'" + run->command + "' returned " + std::to_string(retcode);
	} else if (WIFSIGNALED(status)) {
		retcode = WTERMSIG(status);
		msg = "'" + run->command + "' terminated by signal " + std::to_string(retcode);
		retcode += 128;
	}
	if (!msg.empty())
		shell_run_print(run, msg.c_str());
	client *wc = run->item != nullptr ? queue_item_client(run->item) : nullptr;
	if (wc != nullptr && wc->session == nullptr)
		wc->exit_value = retcode;
}

std::string
working_directory(queue_item *item, session *s)
{
	return client_working_directory(queue_item_client(item), s);
}

// Starts the shell command as a job, which owns the run from then on; false
// when it could not start (the run stays the caller's).
bool
shell_run_start(std::unique_ptr<shell_run> &run, const std::string &cwd)
{
	int flags = run->item == nullptr ? job_flag_no_wait : 0;
	job *j = job_run(run->command.c_str(), {}, nullptr, run->s, cwd.c_str(),
	    run->if_shell ? nullptr : shell_run_output, shell_run_done, shell_run_free, run.get(),
	    flags, 0, 0);
	if (j == nullptr)
		return false;
	run.release(); // the job frees it (shell_run_free)
	return true;
}

std::unique_ptr<shell_run>
shell_run_new(queue_item *item, bool wait)
{
	auto run = std::make_unique<shell_run>();
	run->c = queue_item_client(item);
	if (run->c != nullptr)
		client_ref(run->c);
	run->s = queue_item_target(item)->s;
	if (run->s != nullptr)
		session_ref(run->s, __func__);
	if (wait)
		run->item = item;
	return run;
}

void
run_shell_timer(evutil_socket_t, short, void *data)
{
	auto run = callback_arg_take<shell_run>(data);
	std::string cwd = client_working_directory(run->c, run->s);
	if (run->commands)
		queue_deferred(&run->then);
	else if (!run->command.empty())
		shell_run_start(run, cwd);
}

struct confirm_run {
	cmd_list_handle list;
	queue_item *item = nullptr;
	client *c = nullptr;
};

int
confirm_input(client *c, void *data, const char *text, bool)
{
	auto *run = static_cast<confirm_run *>(data);
	bool yes = text != nullptr && (text[0] == 'y' || text[0] == 'Y') && text[1] == '\0' &&
	    !(c->flags & client_flag_dead);
	if (yes) {
		queue_item *batch = cmdq_get_command(run->list.list, nullptr);
		if (run->item != nullptr)
			cmdq_insert_after(run->item, batch);
		else
			cmdq_append(c, batch);
	}
	if (run->item != nullptr) {
		client *wc = queue_item_client(run->item);
		if (wc != nullptr && wc->session == nullptr)
			wc->exit_value = yes ? 0 : 1;
	}
	return 0;
}

void
confirm_free(void *data)
{
	auto run = callback_arg_take<confirm_run>(data);
	if (run->item != nullptr)
		queue_item_resume(run->item);
}

} // namespace

exec_result
cmd_if_shell_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	std::string test = cmdq_expand(item, target, args_positional_text(a, 0));
	unsigned count = args_positional_count(a);

	if (args_flag_count(a, 'F') != 0) {
		bool truth = !test.empty() && test[0] != '0';
		unsigned index = truth ? 1 : 2;
		if (index >= count)
			return EXEC_DONE;
		cmd_list_handle list = args_commands_immediate(cmd, item, index, false);
		if (list.list == nullptr)
			return EXEC_ERROR;
		// The commands run with this item's state: its current target
		// and the mouse event of a binding.
		cmdq_insert_after(item, cmdq_get_command(list.list, queue_item_state(item)));
		return EXEC_DONE;
	}

	bool wait = args_flag_count(a, 'b') == 0;
	auto run = shell_run_new(item, wait);
	run->if_shell = true;
	run->command = test;
	args_make_commands_prepare(&run->then, cmd, item, 1, nullptr, wait, false);
	if (count > 2) {
		args_make_commands_prepare(&run->otherwise, cmd, item, 2, nullptr, wait, false);
		run->has_otherwise = true;
	}
	if (!shell_run_start(run, working_directory(item, target->s))) {
		cmdq_error(item, "failed to run command: %s", test.c_str());
		run->item = nullptr;
		return EXEC_ERROR;
	}
	return wait ? EXEC_WAIT : EXEC_DONE;
}

exec_result
cmd_run_shell_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	double delay = -1;
	if (const char *text = args_flag_text(a, 'd')) {
		char *end;
		errno = 0;
		delay = strtod(text, &end);
		if (*end != '\0' || errno != 0 || !std::isfinite(delay) || delay < 0) {
			cmdq_error(item, "invalid delay time: %s", text);
			return EXEC_ERROR;
		}
	} else if (args_positional_count(a) == 0)
		return EXEC_DONE;

	bool wait = args_flag_count(a, 'b') == 0;
	auto run = shell_run_new(item, wait);
	if (args_flag_count(a, 'C') != 0) {
		run->commands = true;
		args_make_commands_prepare(&run->then, cmd, item, 0, nullptr, wait, true);
	} else if (args_positional_count(a) != 0)
		run->command = cmdq_expand(item, target, args_positional_text(a, 0));
	if (args_flag_text(a, 't') != nullptr && target->wp != nullptr)
		run->pane_id = (int)target->wp->id;

	timeval tv = {};
	if (delay > 0) {
		tv.tv_sec = (time_t)delay;
		tv.tv_usec = (suseconds_t)((delay - (double)tv.tv_sec) * 1000000.0);
	}
	// The timer's callback takes the run over.
	shell_run *r = run.get();
	r->timer.reset(
	    evtimer_new(event_loop_base(), run_shell_timer, callback_arg_give(std::move(run))));
	evtimer_add(r->timer.get(), &tv);
	return wait ? EXEC_WAIT : EXEC_DONE;
}

exec_result
cmd_confirm_before_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	client *tc = queue_item_target_client(item);
	cmd_list_handle list = args_commands_immediate(cmd, item, 0, true);
	if (list.list == nullptr)
		return EXEC_ERROR;
	if (tc == nullptr || tc->session == nullptr || status_prompt_shown(tc))
		return EXEC_DONE;
	std::string prompt;
	if (const char *p = args_flag_text(a, 'p'))
		prompt = std::string(p) + " ";
	else
		prompt = std::string("Confirm '") + list.list->commands.front()->entry->name +
		    "'? (y/n) ";
	bool wait = args_flag_count(a, 'b') == 0;
	auto run = std::make_unique<confirm_run>();
	run->list = std::move(list);
	run->item = wait ? item : nullptr;
	status_prompt_begin(tc, nullptr, nullptr, nullptr, prompt.c_str(), nullptr, confirm_input,
	    confirm_free, callback_arg_give(std::move(run)), STATUS_PROMPT_SINGLE,
	    STATUS_PROMPT_COMMAND);
	return wait ? EXEC_WAIT : EXEC_DONE;
}
