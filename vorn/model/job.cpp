// Background jobs.
#include "model/job.h"

#include "base/event_loop.h"
#include "base/log.h"
#include "base/osdep.h"
#include "base/paths.h"
#include "base/str_printf.h"
#include "model/environ.h"

#include <bsd/unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <fcntl.h>
#include <list>
#include <memory>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// A job's life runs from running, to output_closed (error callback) or process_gone (child
// status), and is destroyed once both events have happened, whichever came first. fd is the pty
// master or the parent's socket end, and tty is set only with a pty.
struct job {
	int state = job_state_running;
	int flags = 0;
	std::string cmd;
	pid_t pid = -1;
	char tty[32] = "";
	int status = 0;
	int fd = -1;
	bufferevent *io_event = nullptr;
	job_update_fn on_output = nullptr;
	job_complete_fn on_complete = nullptr;
	job_free_fn on_free = nullptr;
	void *data = nullptr;
};

// Newest first; the list owns its jobs.
static std::list<std::unique_ptr<job>> job_list;

static void
job_read_callback(bufferevent *, void *arg)
{
	job *j = static_cast<job *>(arg);
	if (j->on_output != nullptr)
		j->on_output(j);
}

static void
job_write_callback(bufferevent *, void *arg)
{
	job *j = static_cast<job *>(arg);
	// Once everything queued for the job has been written, the write side is shut down, so the
	// child sees end of input. job_flag_keep_write keeps it open for more.
	size_t left = evbuffer_get_length(bufferevent_get_output(j->io_event));
	log_line("job write %p: %s, pid %ld, output left %zu", (void *)j, j->cmd.c_str(),
	    (long)j->pid, left);
	if (left == 0 && !(j->flags & job_flag_keep_write)) {
		shutdown(j->fd, SHUT_WR);
		bufferevent_disable(j->io_event, EV_WRITE);
	}
}

static void
job_error_callback(bufferevent *, short, void *arg)
{
	job *j = static_cast<job *>(arg);
	log_line("job error %p: %s, pid %ld", (void *)j, j->cmd.c_str(), (long)j->pid);
	// End of output or a read error: if the child was already reaped, the job completes and is
	// destroyed. Otherwise reading stops and job_on_process_status finishes the job later.
	if (j->state == job_state_process_gone) {
		if (j->on_complete != nullptr)
			j->on_complete(j);
		job_destroy(j);
	} else {
		bufferevent_disable(j->io_event, EV_READ);
		j->state = job_state_output_closed;
	}
}

[[noreturn]] static void
job_child(const char *cmd, const std::vector<std::string> &argv, env_table *env, const char *cwd,
    int flags, int out[2])
{
	// The parent blocked all signals around fork, so the child restores default handlers and an
	// empty mask before running anything.
	for (int sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	// Falls back from cwd to the home directory and then to "/", and exits only if even "/" fails.
	if (cwd == nullptr || *cwd == '\0' || chdir(cwd) != 0) {
		std::string home = home_directory();
		if (home.empty() || chdir(home.c_str()) != 0) {
			if (chdir("/") != 0)
				fatal_exit("chdir failed");
		}
	}
	env_export_process(env);
	// With a pty, forkpty has already made the terminal stdin, stdout and stderr. Otherwise the
	// socket end serves as both stdin and stdout, and stderr goes to /dev/null.
	if (!(flags & job_flag_pty)) {
		if (dup2(out[1], STDIN_FILENO) == -1 || dup2(out[1], STDOUT_FILENO) == -1)
			fatal_exit("dup2 failed");
		// If out[1] already is descriptor 0 or 1, closing it would undo the dup2.
		if (out[1] != STDIN_FILENO && out[1] != STDOUT_FILENO)
			close(out[1]);
		close(out[0]);
		int nullfd = open("/dev/null", O_WRONLY);
		if (nullfd == -1)
			fatal_exit("open failed");
		if (dup2(nullfd, STDERR_FILENO) == -1)
			fatal_exit("dup2 failed");
		if (nullfd != STDERR_FILENO)
			close(nullfd);
	}
	// Every descriptor above stderr, including the server's own, is closed before exec.
	closefrom(STDERR_FILENO + 1);
	// A command string runs through /bin/sh -c. An argument list runs directly, with a PATH
	// search.
	if (cmd != nullptr) {
		execl("/bin/sh", "sh", "-c", cmd, (char *)nullptr);
		fatal_exit("execl failed");
	}
	std::vector<char *> args;
	for (auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	execvp(args[0], args.data());
	fatal_exit("execvp failed");
}

job *
job_run(const char *cmd, const std::vector<std::string> &argv, env_table *extra, session *s,
    const char *cwd, job_update_fn on_output, job_complete_fn on_complete, job_free_fn on_free,
    void *data, int flags, unsigned sx, unsigned sy)
{
	// Returns null for an empty command, or when socketpair or fork fails. The signal mask is
	// restored on each of these paths.
	if (cmd == nullptr && argv.empty())
		return nullptr;
	// The environment is built before fork. Terminal variables are skipped until the configuration
	// has loaded, and extra entries override the rest.
	env_table_ptr env = env_for_new_process(s, !cfg_loaded);
	if (extra != nullptr)
		env_copy_into(extra, env.get());

	sigset_t all, old;
	sigfillset(&all);
	// Blocking all signals across fork keeps the child from running the server's handlers before
	// job_child resets them.
	sigprocmask(SIG_BLOCK, &all, &old);

	int out[2] = { -1, -1 };
	char tty[32] = "";
	int master = -1;
	pid_t pid;
	if (flags & job_flag_pty) {
		struct winsize ws;
		memset(&ws, 0, sizeof ws);
		// Sizes are cut to unsigned short as winsize requires.
		ws.ws_col = (unsigned short)sx;
		ws.ws_row = (unsigned short)sy;
		pid = forkpty(&master, tty, nullptr, &ws);
	} else {
		if (socketpair(AF_UNIX, SOCK_STREAM, PF_UNSPEC, out) != 0) {
			sigprocmask(SIG_SETMASK, &old, nullptr);
			return nullptr;
		}
		pid = fork();
	}
	std::string text;
	// An argument list is joined with spaces both for the log and for job_command.
	if (cmd == nullptr) {
		for (const auto &a : argv) {
			if (!text.empty())
				text += ' ';
			text += a;
		}
		log_line("%s: %s", "job_run", text.c_str());
	} else {
		text = cmd;
		log_line("%s: cmd=%s, cwd=%s", "job_run", cmd, cwd == nullptr ? "" : cwd);
	}
	if (pid == -1) {
		if (out[0] != -1) {
			close(out[0]);
			close(out[1]);
		}
		sigprocmask(SIG_SETMASK, &old, nullptr);
		return nullptr;
	}
	if (pid == 0)
		job_child(cmd, argv, env.get(), cwd, flags, out);

	sigprocmask(SIG_SETMASK, &old, nullptr);

	auto owned = std::make_unique<job>();
	job *j = owned.get();
	j->flags = flags;
	j->cmd = text;
	j->pid = pid;
	snprintf(j->tty, sizeof j->tty, "%s", tty);
	j->on_output = on_output;
	j->on_complete = on_complete;
	j->on_free = on_free;
	j->data = data;
	if (flags & job_flag_pty)
		j->fd = master;
	else {
		j->fd = out[0];
		// The parent closes the child's socket end, so reads reach end of file once the child's
		// copies close.
		close(out[1]);
	}
	// FD_CLOEXEC keeps the descriptor out of later children, and non-blocking mode suits the
	// bufferevent.
	fcntl(j->fd, F_SETFD, FD_CLOEXEC);
	descriptor_blocking(j->fd, false);
	job_list.push_front(std::move(owned));
	// The bufferevent is created without BEV_OPT_CLOSE_ON_FREE, so freeing it leaves fd open.
	// job_destroy closes fd itself, and job_detach_descriptor can hand it over.
	j->io_event = bufferevent_socket_new(event_loop_base(), j->fd, 0);
	if (j->io_event == nullptr)
		fatal_plain("out of memory");
	bufferevent_setcb(
	    j->io_event, job_read_callback, job_write_callback, job_error_callback, j);
	bufferevent_enable(j->io_event, EV_READ | EV_WRITE);
	log_line("run job %p: %s, pid %ld", (void *)j, j->cmd.c_str(), (long)j->pid);
	return j;
}

// Takes j out of the list, giving its data back; the caller frees it.
static std::unique_ptr<job>
job_unlink(job *j)
{
	auto it = std::find_if(job_list.begin(), job_list.end(),
	    [j](const std::unique_ptr<job> &x) { return x.get() == j; });
	// The job must be in the list. on_free runs only with non-null data and is then cleared so it
	// cannot run twice.
	fatal_assert(it != job_list.end());
	std::unique_ptr<job> owned = std::move(*it);
	job_list.erase(it);
	if (j->on_free != nullptr && j->data != nullptr)
		j->on_free(j->data);
	j->on_free = nullptr;
	return owned;
}

// The caller takes ownership of the descriptor, and the process is not signalled. pid and tty are
// copied before unlinking. j stays valid until this function returns, because owned holds it.
int
job_detach_descriptor(job *j, pid_t *pid, char *tty, size_t ttylen)
{
	log_line("transfer job %p: %s", (void *)j, j->cmd.c_str());
	int fd = j->fd;
	if (pid != nullptr)
		*pid = j->pid;
	if (tty != nullptr && ttylen != 0)
		snprintf(tty, ttylen, "%s", j->tty);
	std::unique_ptr<job> owned = job_unlink(j);
	if (j->io_event != nullptr)
		bufferevent_free(j->io_event);
	return fd;
}

void
job_destroy(job *j)
{
	log_line("free job %p: %s", (void *)j, j->cmd.c_str());
	std::unique_ptr<job> owned = job_unlink(j);
	// A reaped job has pid -1, so no signal goes to a reused process id.
	if (j->pid != -1)
		kill(j->pid, SIGTERM);
	if (j->io_event != nullptr)
		bufferevent_free(j->io_event);
	if (j->fd != -1)
		close(j->fd);
}

void
job_set_size(job *j, unsigned sx, unsigned sy)
{
	// Does nothing for jobs without a pty or whose descriptor is gone.
	if (!(j->flags & job_flag_pty) || j->fd == -1)
		return;
	log_line("resize job %p: %ux%u", (void *)j, sx, sy);
	struct winsize ws;
	memset(&ws, 0, sizeof ws);
	ws.ws_col = (unsigned short)sx;
	ws.ws_row = (unsigned short)sy;
	if (ioctl(j->fd, TIOCSWINSZ, &ws) == -1)
		fatal("ioctl failed");
}

void
job_on_process_status(pid_t pid, int status)
{
	job *j = nullptr;
	for (const auto &x : job_list) {
		if (x->pid == pid) {
			j = x.get();
			break;
		}
	}
	// Statuses for processes that are not jobs are ignored.
	if (j == nullptr)
		return;
	if (WIFSTOPPED(status)) {
		// A job stopped by terminal input or output stays stopped. Any other stop is resumed by
		// sending SIGCONT to its process group.
		if (WSTOPSIG(status) == SIGTTIN || WSTOPSIG(status) == SIGTTOU)
			return;
		killpg(j->pid, SIGCONT);
		return;
	}
	log_line("job died %p: %s, pid %ld", (void *)j, j->cmd.c_str(), (long)j->pid);
	j->status = status;
	if (j->state == job_state_output_closed) {
		if (j->on_complete != nullptr)
			j->on_complete(j);
		job_destroy(j);
	} else {
		// The pid is cleared so job_destroy and job_terminate_all never signal a reaped process.
		// The job then waits for its output to close.
		j->pid = -1;
		j->state = job_state_process_gone;
	}
}

int
job_exit_status(const job *j)
{
	return j->status;
}

void *
job_data(const job *j)
{
	return j->data;
}

bufferevent *
job_io_event(const job *j)
{
	return j->io_event;
}

const std::string &
job_command(const job *j)
{
	return j->cmd;
}

void
job_terminate_all()
{
	// Sends SIGTERM to every job not yet reaped. The job records themselves remain.
	for (const auto &j : job_list) {
		if (j->pid != -1)
			kill(j->pid, SIGTERM);
	}
}

bool
job_any_blocking()
{
	for (const auto &j : job_list) {
		// Only jobs still running count, so a job whose output closed or whose process ended no
		// longer blocks.
		if (j->state == job_state_running && !(j->flags & job_flag_no_wait))
			return true;
	}
	return false;
}

std::vector<std::string>
job_list_summary(bool blank)
{
	std::vector<std::string> out;
	if (blank)
		out.emplace_back("");
	// Jobs are numbered from 0 in list order, which is newest first, after an optional blank line.
	unsigned n = 0;
	for (const auto &j : job_list) {
		out.push_back(string_printf("Job %u: %s [fd=%d, pid=%ld, status=%d]", n++,
		    j->cmd.c_str(), j->fd, (long)j->pid, j->status));
	}
	return out;
}
