#include "connections/daemon.h"
#include "connections/protocol.h"

#include "core/conn_record.h"
#include "connections/conn.h"
#include "connections/listeners.h"
#include "connections/metrics_endpoint.h"
#include "connections/net_socket.h"
#include "connections/service_notify.h"
#include "core/conf.h"
#include "core/context.h"
#include "core/file_broker.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/loop.h"
#include "core/metrics.h"
#include "core/pollset.h"
#include "core/process.h"
#include "core/tracked_alloc.h"
#include "core/version.h"
#include "tls/conf_check.h"
#include "tls/ocsp_stapling.h"
#include "tls/tls_ctx.h"
#include "tls/tls_keys.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

pollset *main_set;
int clients_allowed;
pthread_t per_second_thread, per_day_thread;
bool per_second_running, per_day_running;

const char *const signal_names[] = {"SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT",
    "SIGBUS", "SIGFPE", "SIGKILL", "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO", "SIGPWR", "SIGSYS"};

std::string signal_name(int sig)
{
	if (sig >= 1 && sig <= 31)
		return signal_names[sig - 1];
	return "signal " + std::to_string(sig);
}

void signal_handler(int sig)
{
	int saved = errno;
	unsigned char b = (unsigned char)sig;
	ssize_t n = write(process_signal_pipe[1], &b, 1);
	(void)n;
	signal(sig, signal_handler);
	errno = saved;
}

long long monotonic_ms()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void signal_pipe_put(int code)
{
	unsigned char b = (unsigned char)code;
	ssize_t n = write(process_signal_pipe[1], &b, 1);
	(void)n;
}

// ---------------------------------------------------------------------------
// Binding


// The main descriptor set holds the signal pipe; the workers watch the
// listening sockets of the deployed set and are told when they changed.
void main_set_rebuild()
{
	pollset_reset(main_set, true);
	conn_workers_listeners_changed();
}

// Under the configuration lock: a worker looks a ready socket up in the
// deployed set under it, and never finds one closed here.
void unbind_ports()
{
	pollset_reset(main_set, true);
	std::unique_lock<std::shared_mutex> hold(conf_lock);
	listeners_close(&conf_deployed);
}

int bind_ports()
{
	std::vector<int *> taken;
	int rc = listeners_bind(&conf_deployed, nullptr, &taken);
	main_set_rebuild();
	return rc;
}

int exec_connect_start()
{
	for (SERVICE_OPTIONS *s = conf_first_section(&conf_deployed); s; s = s->next) {
		if (s->exec_name.empty() || s->connect_addr.names.texts.empty())
			continue;
		log_message(LOG_DEBUG, "Starting exec+connect service [%s]", s->servname.c_str());
		section_acquire(s);
		conn_record *c = conn_create(s, -1, -1);
		if (conn_start(c)) {
			conn_destroy(c); // lets go of the section too
			log_message(LOG_ERR, "Failed to start exec+connect service [%s]", s->servname.c_str());
			return 1;
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Housekeeping threads

void *per_second(void *)
{
	context_create("per-second");
	log_message(LOG_DEBUG, "Per-second thread initialized");
	for (;;) {
		pollset_nap(1, 0);
		log_flush();
		process_heap_settle();
	}
	return nullptr;
}

void *per_day(void *)
{
	context_create("per-day");
	sched_param param{};
	param.sched_priority = 0;
	if (pthread_setschedparam(pthread_self(), SCHED_BATCH, &param))
		log_system_error(LOG_ERR, errno, "pthread_getschedparam");
	log_message(LOG_DEBUG, "Per-day thread initialized");
	time_t start = time(nullptr);
	for (bool first = true;; first = false) {
		log_message(LOG_INFO, "Executing per-day jobs");
		time_t began = time(nullptr);
		// The checks warned at start-up; each later day repeats it.
		if (!first) {
			std::shared_lock<std::shared_mutex> hold(conf_lock);
			for (SERVICE_OPTIONS *s = conf_first_section(&conf_deployed); s; s = s->next)
				tls_keys_expiry_warn(s, (long long)began);
		}
		if (tls_dh_needed && conf_deployed.section_count > 0) {
			log_message(LOG_NOTICE, "Updating DH parameters");
			if (!tls_dh_regenerate())
				log_message(LOG_NOTICE, "DH parameters updated");
		}
		log_message(LOG_INFO, "Per-day jobs completed in %d seconds", (int)(time(nullptr) - began));
		time_t next = start + 86400;
		time_t now = time(nullptr);
		if (next <= now) {
			log_message(LOG_NOTICE, "Per-day backlog cleared (possible hibernation)");
			next = now + 86400 - ((now - start) % 86400);
		}
		start = next;
		log_message(LOG_DEBUG, "Waiting %d seconds", (int)(next - now));
		while ((now = time(nullptr)) < next) {
			long left = (long)(next - now);
			pollset_nap((int)(left > 3600 ? 3600 : left), 0);
		}
		log_message(LOG_INFO, "Reopening log file");
		signal_pipe_put(SIGUSR1);
	}
	return nullptr;
}

void housekeeping_start()
{
	sigset_t all, old;
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &old);
	std::lock_guard<std::mutex> hold(conn_list_lock);
	int rc = pthread_create(&per_second_thread, nullptr, per_second, nullptr);
	if (rc)
		log_system_error(LOG_ERR, rc, "pthread_create");
	else
		per_second_running = true;
	rc = pthread_create(&per_day_thread, nullptr, per_day, nullptr);
	if (rc)
		log_system_error(LOG_ERR, rc, "pthread_create");
	else
		per_day_running = true;
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// ---------------------------------------------------------------------------
// Reload, log reopening, listing

// The file of "reloadStatus", opened at start-up with root's rights, and
// the reloads so far: a service manager waits for the first line to change.
// A second line tells that the log file could not be opened again.
int reload_status_fd = -1;
unsigned long reload_count;
bool reload_last_ok = true;
std::string log_trouble; // why the last log reopening failed, "" when it did not

void reload_status_write()
{
	if (reload_status_fd < 0)
		return;
	char line[64];
	snprintf(line, sizeof line, "%lu %s\n", reload_count, reload_last_ok ? "ok" : "failed");
	std::string text = line;
	if (!log_trouble.empty())
		text += "log reopen failed: " + log_trouble + "\n";
	if (ftruncate(reload_status_fd, 0) ||
	    pwrite(reload_status_fd, text.data(), text.size(), 0) != (ssize_t)text.size())
		log_errno(conf_deployed.options.reload_status.c_str());
}

void reload_status_put(bool ok)
{
	reload_last_ok = ok;
	reload_status_write();
}

int reload_status_open()
{
	const std::string &name = conf_deployed.options.reload_status;
	if (name.empty())
		return 0;
	reload_status_fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
	if (reload_status_fd < 0) {
		log_errno(("Cannot create reload status file " + name).c_str());
		return 1;
	}
	reload_status_put(true);
	return 0;
}

void reload_failed()
{
	log_message(LOG_ERR, "Failed to reload the configuration file");
	metrics_reload_count(false);
	reload_count++;
	reload_status_put(false);
}

// Builds the new set completely (sections checked, contexts built, every
// listening socket bound or taken over from the running set) before
// anything of the running one changes; any failure leaves it running as it
// was. Connections keep the sections they started with.
// Starts the stapling fetchers of the deployed sections (after detaching:
// threads do not survive a fork).
static void stapling_start_all()
{
	for (SERVICE_OPTIONS *s = conf_first_section(&conf_deployed); s; s = s->next)
		stapling_start(s);
}

int reload()
{
	std::vector<int *> taken;
	// The helper serves the files of the configuration as it reads it now.
	file_broker_reload();
	if (conf_reload(CONF_RELOAD)) {
		reload_failed();
		return 1;
	}
	if (listeners_bind(&conf_new, &conf_deployed, &taken)) {
		conf_free(false);
		reload_failed();
		return 1;
	}
	if (conf_first_section(&conf_new) && metrics_endpoint_prepare(&conf_new)) {
		listeners_undo(&conf_new, taken);
		conf_free(false);
		reload_failed();
		return 1;
	}
	if (log_sinks_prepare(&conf_new.options)) {
		metrics_endpoint_cancel();
		listeners_undo(&conf_new, taken);
		conf_free(false);
		reload_failed();
		return 1;
	}
	// The new set owns the sockets it took over; the old one closes the
	// rest, which no new section listens on.
	for (int *slot : taken)
		*slot = -1;
	log_message(LOG_NOTICE, "Configuration successful");
	metrics_reload_count(true);
	reload_count++;
	stapling_take_over(&conf_new, &conf_deployed);
	unbind_ports();
	log_mode_set(LOG_MODE_QUEUE);
	conf_free(true);
	conf_deploy();
	log_sinks_switch();
	log_mode_set(LOG_MODE_NORMAL);
	main_set_rebuild();
	metrics_endpoint_deploy();
	stapling_start_all();
	if (exec_connect_start())
		log_message(LOG_ERR, "Failed to start exec+connect services");
	reload_status_put(true);
	return 0;
}

// The new file is opened before the old one is let go (by the file helper
// when the daemon gave up root's rights, as the rotation made the new file
// root's): when it cannot be opened, the lines go on to the old file.
void log_reopen()
{
	std::string why;
	if (log_file_reopen(&why)) {
		log_message(LOG_ERR, "Cannot reopen log file %s: %s; logging goes on to the old file",
		    conf_deployed.options.output_file.c_str(), why.c_str());
		metrics_log_reopen_failed();
		log_trouble = why;
		reload_status_write();
		return;
	}
	if (!log_trouble.empty()) {
		log_trouble.clear();
		reload_status_write();
	}
	log_message(LOG_NOTICE, "Log file reopened");
}

// One notice line per running connection: who, to where, through which
// service, how much and for how long.
void connections_list()
{
	log_message(LOG_NOTICE, "Active connections:");
	int n = 0;
	long long now = monotonic_ms();
	{
		std::lock_guard<std::mutex> hold(conn_list_lock);
		for (conn_record *c = conn_list_head; c; c = c->thread_next) {
			if (!c->opt)
				continue;
			n++;
			// A load balancer's header names the real client.
			const std::string &client = !c->listed_client.empty() ? c->listed_client
			                            : !c->listed_peer.empty() ? c->listed_peer
			                                                      : std::string("-");
			const std::string &backend =
			    c->listed_backend.empty() ? std::string("-") : c->listed_backend;
			log_message(LOG_NOTICE,
			    "Active connection %d: Service [%s], client %s, backend %s, %llu byte(s) sent "
			    "to TLS, %llu byte(s) sent to socket, %lld second(s) old",
			    n, c->opt->servname.c_str(), client.c_str(), backend.c_str(),
			    (unsigned long long)std::atomic_ref<uint64_t>(c->ssl_bytes).load(),
			    (unsigned long long)std::atomic_ref<uint64_t>(c->sock_bytes).load(),
			    (now - c->created_ms) / 1000);
		}
	}
	log_message(LOG_NOTICE, "Listed %d active connection(s)", n);
	long blocks, bytes;
	tracked_totals(&blocks, &bytes);
	log_message(LOG_INFO, "Tracked memory: %ld block(s), %ld byte(s) in use", blocks, bytes);
}

void children_collect()
{
	int status;
	pid_t pid;
	while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
		if (WIFSIGNALED(status)) {
			std::string name = signal_name(WTERMSIG(status));
			log_message(LOG_INFO, "%s %d terminated on %s", "Child process", (int)pid, name.c_str());
		} else {
			log_message(LOG_INFO, "%s %d finished with code %d", "Child process", (int)pid,
			    WEXITSTATUS(status));
		}
	}
}

// Graceful termination: after the first SIGTERM nothing new is accepted
// and running connections get until drain_deadline to finish.
std::atomic<bool> draining;
struct timespec drain_deadline;

// On SIGTERM: true when the daemon starts draining (or keeps on while it
// drains), false when it ends now (no drain time-out, nothing running, or
// a second SIGTERM).
bool drain_start()
{
	int timeout = conf_deployed.options.drain_timeout;
	int running = process_active_clients.load();
	if (draining || timeout <= 0 || running <= 0)
		return false;
	draining = true;
	unbind_ports();
	conn_workers_listeners_changed();
	metrics_endpoint_stop();
	clock_gettime(CLOCK_MONOTONIC, &drain_deadline);
	drain_deadline.tv_sec += timeout;
	log_message(LOG_NOTICE,
	    "Terminating: accepting no new connections, waiting up to %d second(s) for %d "
	    "connection(s) to finish",
	    timeout, running);
	return true;
}

// While draining: milliseconds until the loop must look again, or -1 when
// the drain is over (every connection ended, or the time is up).
int drain_wait()
{
	if (process_active_clients.load() <= 0) {
		log_message(LOG_NOTICE, "Every connection finished");
		return -1;
	}
	long long left = (long long)drain_deadline.tv_sec * 1000 + drain_deadline.tv_nsec / 1000000 -
	                 monotonic_ms();
	if (left <= 0) {
		log_message(LOG_NOTICE, "Drain time-out: ending %d connection(s)",
		    process_active_clients.load());
		return -1;
	}
	return (int)std::min(left, 100LL); // a finished connection is noticed soon
}

// Returns false when the loop must end.
bool signal_dispatch()
{
	log_message(LOG_DEBUG, "Dispatching a signal from the signal pipe");
	unsigned char b;
	ssize_t n = read(process_signal_pipe[0], &b, 1);
	if (n == 1) {
		switch (b) {
		case SIGHUP:
			log_message(LOG_DEBUG, "Processing SIGNAL_RELOAD_CONFIG");
			if (draining) {
				log_message(LOG_NOTICE, "Terminating: reload ignored");
			} else {
				notify_reloading();
				notify_ready(reload() ? "Failed to reload the configuration file"
				                      : "Configuration successful");
			}
			return true;
		case SIGUSR1:
			log_message(LOG_DEBUG, "Processing SIGNAL_REOPEN_LOG");
			log_reopen();
			return true;
		case SIGUSR2:
			connections_list();
			return true;
		case SIGTERM:
			log_message(LOG_DEBUG, "Processing SIGNAL_TERMINATE");
			notify_stopping();
			if (drain_start())
				return true;
			log_message(LOG_NOTICE, "Terminated");
			tracked_leak_summary();
			return false;
		case SIGCHLD:
			log_message(LOG_DEBUG, "Processing SIGCHLD");
			log_message(LOG_DEBUG, "Retrieving pid statuses with waitpid()");
			children_collect();
			return true;
		default: {
			std::string name = signal_name(b);
			notify_stopping();
			log_message(LOG_ERR, "Received %s; terminating", name.c_str());
			tracked_leak_summary();
			return false;
		}
		}
	}
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
		log_message(LOG_DEBUG, "Signal pipe is empty");
		return true;
	}
	if (n == 0)
		log_message(LOG_ERR, "Signal pipe closed");
	else
		log_errno("signal pipe read");
	pollset_unwatch(main_set, process_signal_pipe[0]);
	close(process_signal_pipe[0]);
	close(process_signal_pipe[1]);
	process_signal_pipe[0] = process_signal_pipe[1] = -1;
	if (pipe2(process_signal_pipe, O_CLOEXEC | O_NONBLOCK)) {
		process_signal_pipe[0] = process_signal_pipe[1] = -1;
		log_message(LOG_ERR, "Signal pipe reinitialization failed; terminating");
		return false;
	}
	pollset_watch(main_set, process_signal_pipe[0], true, false);
	log_message(LOG_ERR, "Signal pipe reinitialized");
	return true;
}

// Whether a new connection of S would pass a connection limit; *KEYWORD
// and *LIMIT then name it. Counts are those of accepted connections not yet
// closed, so a burst is held to the limit before its threads run.
std::mutex running_lock; // the first look-up of a service's running count

static bool over_limit(SERVICE_OPTIONS *s, const char **keyword, int *limit)
{
	{
		std::lock_guard<std::mutex> hold(running_lock);
		if (!s->run->running)
			s->run->running = process_service_running(s->servname);
	}
	*limit = conf_deployed.options.max_connections;
	*keyword = "maxConnections";
	if (*limit > 0 && process_held_connections.load() >= *limit)
		return true;
	*limit = s->max_connections;
	*keyword = "maxServiceConnections";
	return *limit > 0 && s->run->running->load() >= *limit;
}

static bool accept_one(SERVICE_OPTIONS *s, int fd, bool *suspend, conn_record **out)
{
	SOCKET_ADDRESS addr;
	socklen_t len;
	int cfd;
	do {
		len = sizeof addr;
		cfd = accept4(fd, &addr.sa, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
	} while (cfd < 0 && errno == EINTR);
	if (cfd < 0) {
		if (errno == EMFILE)
			*suspend = true;
		if (errno != EAGAIN)
			log_errno("local socket");
		return false;
	}
	if (fd_check(cfd, "local socket") < 0)
		return true;
	std::string text = addr_text(&addr, len);
	log_message(LOG_DEBUG, "Service [%s] accepted (FD=%ld) from %s", s->servname.c_str(),
	    (long)cfd, text.c_str());
	if (clients_allowed && process_active_clients.load() >= clients_allowed) {
		log_message(LOG_WARNING, "Connection from %s rejected: too many clients (>=%d)",
		    text.c_str(), clients_allowed);
		metrics_conn_refused(s, &addr, len);
		close(cfd);
		return true;
	}
	const char *keyword;
	int limit;
	if (over_limit(s, &keyword, &limit)) {
		log_message(LOG_NOTICE, "Service [%s]: connection from %s refused: %s (%d) reached",
		    s->servname.c_str(), text.c_str(), keyword, limit);
		metrics_conn_refused(s, &addr, len);
		close(cfd);
		return true;
	}
	client_slot client;
	if (!client_limits_check(s, &addr, len, &client)) {
		metrics_conn_refused(s, &addr, len);
		close(cfd);
		return true;
	}
	section_acquire(s);
	conn_record *c = conn_create(s, cfd, cfd);
	c->client = std::move(client);
	c->slot.take(s->run->running);
	*out = c;
	return true;
}

// The write end of the pipe on which a detached daemon tells the command
// that started it how the start went; -1 when nobody waits.
int start_report = -1;

// The starting command's side: shows what the daemon reports and exits with
// 0 once it accepts connections, with 1 when it failed or ended before.
[[noreturn]] void start_report_wait(int fd)
{
	std::string got;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) != 0) {
		if (n < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		got.append(buf, (size_t)n);
	}
	// Log texts never hold a NUL byte: it stands for "accepting connections".
	bool up = !got.empty() && got.back() == '\0';
	if (up)
		got.pop_back();
	if (!up && got.empty())
		got = "[!] The daemon ended during start-up\n";
	ssize_t w = write(STDERR_FILENO, got.data(), got.size());
	(void)w;
	_exit(up ? 0 : 1);
}

// Tells the starting command that the daemon is up, and ends the report.
void start_report_done()
{
	log_report_to(-1);
	if (start_report < 0)
		return;
	char up = '\0';
	ssize_t n = write(start_report, &up, 1);
	(void)n;
	close(start_report);
	start_report = -1;
}

// Becomes a daemon: a child in a session of its own, in "/", with the
// standard descriptors on "/dev/null". The starting process stays until the
// child reports how its start went, so that a failure after this point
// still reaches the terminal and the exit status. 0, or 1 in the process
// that could not fork.
int detach(int devnull)
{
	int report[2];
	if (pipe2(report, O_CLOEXEC)) {
		log_errno("daemon");
		return 1;
	}
	pid_t pid = fork();
	if (pid < 0) {
		log_errno("daemon");
		close(report[0]);
		close(report[1]);
		return 1;
	}
	if (pid > 0) {
		close(report[1]);
		start_report_wait(report[0]);
	}
	close(report[0]);
	start_report = report[1];
	log_report_to(start_report);
	setsid();
	if (chdir("/"))
		log_errno("chdir");
	dup2(devnull, 0);
	dup2(devnull, 1);
	dup2(devnull, 2);
	return 0;
}

void daemon_loop()
{
	if (conn_workers_start(conf_deployed.options.workers)) {
		log_message(LOG_CRIT, "Failed to start the connection workers");
		_exit(1);
	}
	housekeeping_start();
	metrics_endpoint_start();
	stapling_start_all();
	if (exec_connect_start()) {
		log_message(LOG_CRIT, "Failed to start exec+connect services");
		_exit(1);
	}
	log_message(LOG_INFO, "Accepting new connections");
	start_report_done();
	for (;;) {
		int wait_ms = -1;
		if (draining && (wait_ms = drain_wait()) < 0) {
			log_message(LOG_NOTICE, "Terminated");
			tracked_leak_summary();
			return;
		}
		int ready = wait_ms < 0 ? s_poll_wait(main_set, -1, 0) : s_poll_wait(main_set, 0, wait_ms);
		if (ready < 0) {
			log_system_error(LOG_NOTICE, errno, "daemon_loop: s_poll_wait");
			continue;
		}
		log_message(LOG_DEBUG, "Found %d ready file descriptor(s)", ready);
		if (conf_deployed.defaults && conf_deployed.defaults->log_level >= LOG_DEBUG)
			pollset_log(main_set, LOG_DEBUG);
		if (pollset_readable(main_set, process_signal_pipe[0]) && !signal_dispatch())
			return;
	}
}

// ---------------------------------------------------------------------------
// Start-up and cleanup

void cleanup()
{
	metrics_endpoint_stop();
	std::vector<pthread_t> threads; // the housekeeping threads
	unsigned count = 0;
	{
		std::lock_guard<std::mutex> hold(conn_list_lock);
		for (conn_record *c = conn_list_head; c; c = c->thread_next) {
			log_message(LOG_DEBUG, "Terminating a thread for [%s]", c->opt->servname.c_str());
			count++;
		}
		if (per_second_running) {
			log_message(LOG_DEBUG, "Terminating the per-second thread");
			threads.push_back(per_second_thread);
		}
		if (per_day_running) {
			log_message(LOG_DEBUG, "Terminating the per-day thread");
			threads.push_back(per_day_thread);
		}
	}
	count += (unsigned)threads.size();
	if (count) {
		log_message(LOG_INFO, "Terminating %u service thread(s)", count);
		process_terminate_signal();
		for (pthread_t t : threads)
			if (pthread_join(t, nullptr))
				log_message(LOG_ERR, "pthread_join() failed");
	}
	// The workers end the connections still running and are joined here.
	conn_workers_stop();
	if (count)
		log_message(LOG_INFO, "Service threads terminated");
	per_second_running = per_day_running = false;
	file_broker_stop();
	if (main_set) {
		unbind_ports();
		pollset_destroy(main_set);
		main_set = nullptr;
	}
	log_mode_set(LOG_MODE_QUEUE);
	log_sinks_close(LOG_SINK_SYSLOG | LOG_SINK_FILE);
}

// Ends after a start-up failure: the queued messages down to notices go
// to standard error (the debug trail before them would bury the errors).
int fail_exit()
{
	cleanup();
	log_error_level(LOG_NOTICE);
	log_mode_set(LOG_MODE_ERROR);
	conf_free(false);
	conf_free(true);
	process_pipes_close();
	return 1;
}

int privileges_drop()
{
	const SERVICE_OPTIONS *g = conf_deployed.defaults;
	if (g->gid) {
		if (setgid(g->gid)) {
			log_errno("setgid");
			return 1;
		}
		gid_t list[1] = {(gid_t)g->gid};
		if (setgroups(1, list)) {
			log_errno("setgroups");
			return 1;
		}
	}
	if (g->uid && setuid(g->uid)) {
		log_errno("setuid");
		return 1;
	}
	return 0;
}

// Once root's rights are given up, reloads read the files the
// configuration names through a helper that keeps them (file_broker.h).
int file_helper_start()
{
	const SERVICE_OPTIONS *g = conf_deployed.defaults;
	const std::string &conf = conf_source_name();
	bool dropping = g->uid || g->gid || !conf_deployed.options.chroot_dir.empty();
	if (!dropping || geteuid() != 0 || conf.empty() || conf[0] != '/')
		return 0;
	return file_broker_start(conf.c_str(), g->uid, g->gid);
}

// Changes root (when configured) and gives up root's rights; 0 or 1.
int jail_enter()
{
	const DAEMON_OPTIONS &opts = conf_deployed.options;
	if (!opts.chroot_dir.empty()) {
		if (chroot(opts.chroot_dir.c_str())) {
			log_errno("chroot");
			return 1;
		}
		if (chdir("/")) {
			log_errno("chdir");
			return 1;
		}
		log_message(LOG_NOTICE, "Switched to chroot directory: %s", opts.chroot_dir.c_str());
	}
	return privileges_drop();
}

// The pid file stays open: once the daemon has given up root's rights (or
// changed root) it may not remove the file, but can still empty it.
int pid_fd = -1;

int pid_file_create()
{
	const std::string &name = conf_deployed.options.pidfile;
	if (name.empty()) {
		log_message(LOG_DEBUG, "No pid file being created");
		return 0;
	}
	unlink(name.c_str());
	int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
	if (fd < 0) {
		log_errno(("Cannot create pid file " + name).c_str());
		return 1;
	}
	char text[32];
	int n = snprintf(text, sizeof text, "%lu\n", (unsigned long)getpid());
	if (write(fd, text, (size_t)n) != n) {
		log_errno(("Cannot write pid file " + name).c_str());
		close(fd);
		return 1;
	}
	pid_fd = fd;
	log_message(LOG_DEBUG, "Created pid file %s", name.c_str());
	return 0;
}

void pid_file_remove()
{
	const std::string &name = conf_deployed.options.pidfile;
	if (name.empty()) {
		log_message(LOG_DEBUG, "No pid file to remove");
		return;
	}
	if (!unlink(name.c_str())) {
		log_message(LOG_DEBUG, "Removed pid file %s", name.c_str());
	} else if (pid_fd >= 0 && !ftruncate(pid_fd, 0)) {
		log_message(LOG_INFO, "Emptied pid file %s (not removable without root's rights)",
		    name.c_str());
	} else {
		log_errno(name.c_str());
	}
	if (pid_fd >= 0)
		close(pid_fd);
	pid_fd = -1;
}

} // namespace

bool daemon_accept_one(SERVICE_OPTIONS *s, int fd, bool *suspend, conn_record **out)
{
	return accept_one(s, fd, suspend, out);
}

bool daemon_draining()
{
	return draining.load();
}

fd_limits daemon_fd_limits(long l)
{
	if (l <= 0)
		return {0, 0};
	if (l < 16)
		return {16, 5};
	if (l < 256)
		return {(int)l, (int)((l - 6) / 2)};
	return {(int)l, (int)(l * 125 / 256)};
}

int daemon_main(int argc, char *argv[])
{
	tracked_init();
	context_create("ui");
	if (tracked_route_crypto())
		INTERNAL_ERROR("Failed to route crypto library allocations");
	OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
	        OPENSSL_INIT_LOAD_CONFIG,
	    nullptr);
	int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
	if (devnull < 0)
		INTERNAL_ERROR("Could not open /dev/null");
	if (tls_library_setup())
		INTERNAL_ERROR("TLS initialization failed");
	layer_hooks hooks_table{};
	conf_check_hooks(&hooks_table);
	protocol_hooks(&hooks_table);
	hooks_install(hooks_table);
	errno = 0;
	long limit = sysconf(_SC_OPEN_MAX);
	if (limit < 0 && errno)
		log_errno("sysconf");
	fd_limits lim = daemon_fd_limits(limit);
	process_fd_limit = lim.fd_limit;
	clients_allowed = lim.clients_allowed;
	if (!lim.clients_allowed)
		log_message(LOG_DEBUG, "No limit detected for the number of clients");
	log_message(LOG_DEBUG, "Clients allowed=%d", clients_allowed);
	main_set = pollset_create();
	if (process_pipes_create())
		INTERNAL_ERROR("Signal pipe initialization failed: check your personal firewall");
	version_banner_log();

	int rc = conf_load_args(argc, argv);
	if (rc == 2 || rc == CONF_LOAD_CHECKED) {
		close(devnull);
		if (rc == 2) {
			log_info_output(STDOUT_FILENO); // so that it can be paged
			log_mode_set(LOG_MODE_INFO);
		} else {
			log_error_level(LOG_WARNING);
			log_mode_set(LOG_MODE_ERROR);
			printf("configuration OK\n");
			fflush(stdout);
		}
		cleanup();
		conf_free(false);
		conf_free(true);
		process_pipes_close();
		return 0;
	}
	if (rc == 1) {
		close(devnull);
		return fail_exit();
	}
	conf_free(true);
	conf_deploy();
	tracked_canary_init();
	log_sinks_open(LOG_SINK_SYSLOG);
	// The endpoint is served in daemon mode only; it binds here, with the
	// services, before the daemon gives up its rights.
	if (bind_ports() || (conf_deployed.defaults->next && metrics_endpoint_prepare(&conf_deployed))) {
		unbind_ports();
		close(devnull);
		return fail_exit();
	}
	if (conf_deployed.defaults->next)
		metrics_endpoint_deploy();
	const DAEMON_OPTIONS &opts = conf_deployed.options;
	// Everything opened with root's rights is opened before they are given
	// up: the log file here, the pid file after detaching.
	if (log_sinks_open(LOG_SINK_FILE)) {
		close(devnull);
		return fail_exit();
	}
	process_active_clients = 0;

	if (!conf_deployed.defaults->next) {
		// inetd mode: one connection on the standard descriptors
		if (jail_enter()) {
			close(devnull);
			return fail_exit();
		}
		log_mode_set(LOG_MODE_NORMAL);
		if (!opts.metrics.empty())
			log_message(LOG_WARNING, "No metrics endpoint in inetd mode");
		close(devnull);
		signal(SIGCHLD, SIG_IGN);
		signal(SIGPIPE, SIG_IGN);
		fd_nonblock_switch(0, 1);
		fd_nonblock_switch(1, 1);
		SERVICE_OPTIONS *g = conf_deployed.defaults;
		section_acquire(g);
		conn_record *c = conn_create(g, 0, 1);
		thread_context *ctx = context_get();
		ctx->cli = c;
		ctx->section = g;
		c->thread_ctx = ctx;
		loop_run_sync(conn_serve(c));
		conn_destroy(c);
		ctx->cli = nullptr;
		ctx->section = nullptr;
		cleanup();
		conf_free(true);
		process_pipes_close();
		return 0;
	}

	if (!(opts.flags & DAEMON_FOREGROUND)) {
		if (detach(devnull)) {
			close(devnull);
			return fail_exit();
		}
		context_set_name("main");
	} else if (!(opts.flags & DAEMON_LOG_STDERR)) {
		log_report_to(STDERR_FILENO); // the log alone would not show why a start failed
	}
	close(devnull);
	if (pid_file_create() || reload_status_open() || file_helper_start() || jail_enter())
		return fail_exit();
	log_mode_set(LOG_MODE_NORMAL);
	struct sigaction sa {};
	for (int sig : {SIGCHLD, SIGHUP, SIGUSR1, SIGUSR2})
		signal(sig, signal_handler);
	signal(SIGPIPE, SIG_IGN);
	for (int sig : {SIGTERM, SIGQUIT, SIGINT}) {
		if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
			continue;
		signal(sig, signal_handler);
	}
	notify_ready("Accepting connections");
	daemon_loop();
	pid_file_remove();
	cleanup();
	conf_free(true);
	process_pipes_close();
	return 0;
}
