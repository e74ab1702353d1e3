// The server process.
#include "process/server.h"

#include "base/event_loop.h"
#include "base/log.h"
#include "base/osdep.h"
#include "base/str_printf.h"
#include "base/unique_fd.h"
#include "commands/cmd_flow_exec.h"
#include "commands/cmd_queue.h"
#include "commands/key_bindings.h"
#include "emulation/grid.h"
#include "emulation/input_keys.h"
#include "emulation/screen_write.h"
#include "format/format.h"
#include "format/format_job.h"
#include "format/status.h"
#include "model/environ.h"
#include "model/job.h"
#include "model/layout.h"
#include "model/message_log.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/session.h"
#include "model/snapshot.h"
#include "model/spawn.h"
#include "terminal/tty_term.h"
#include "model/window.h"
#include "process/entry.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server_client.h"
#include "process/server_client_input.h"
#include "model/server_access.h"
#include "model/server_ops.h"
#include "process/server_upgrade.h"
#include "process/upgrade_handover.h"
#include "process/services.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

proc *server_process;
int shutting_down;
time_t start_time;

static uint64_t start_client_flags;
static unique_fd listen_fd;
static event_ptr accept_event;
static event_ptr tidy_timer;
// Held open so that its number can be given up at the open-files limit
// (refuse_connection).
static unique_fd spare_fd;
static int socket_mode_state = -1;
// The socket file this server made, removed when it exits unless another
// server has replaced it since.
static dev_t socket_dev;
static ino_t socket_ino;

static void
socket_remember()
{
	struct stat sb;
	if (lstat(socket_path.c_str(), &sb) == 0) {
		socket_dev = sb.st_dev;
		socket_ino = sb.st_ino;
	}
}

static void
socket_remove()
{
	struct stat sb;
	if (lstat(socket_path.c_str(), &sb) == 0 && S_ISSOCK(sb.st_mode) &&
	    sb.st_dev == socket_dev && sb.st_ino == socket_ino)
		unlink(socket_path.c_str());
}

static void accept_connection(int fd, short events, void *arg);

int
listen_socket_create(uint64_t flags, std::string *cause)
{
	struct sockaddr_un sa;
	memset(&sa, 0, sizeof sa);
	sa.sun_family = AF_UNIX;
	if (socket_path.size() >= sizeof sa.sun_path) {
		errno = ENAMETOOLONG;
		*cause =
		    string_printf("error creating %s (%s)", socket_path.c_str(), strerror(errno));
		return -1;
	}
	strcpy(sa.sun_path, socket_path.c_str());
	unlink(sa.sun_path);

	unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
	if (!fd) {
		*cause =
		    string_printf("error creating %s (%s)", socket_path.c_str(), strerror(errno));
		return -1;
	}
	mode_t mask = umask((flags & client_flag_default_socket) ? 0117 : 0177);
	int rc = bind(fd.get(), reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
	int saved = errno;
	umask(mask);
	if (rc == -1 || listen(fd.get(), 128) == -1) {
		if (rc != -1)
			saved = errno;
		*cause =
		    string_printf("error creating %s (%s)", socket_path.c_str(), strerror(saved));
		return -1;
	}
	descriptor_blocking(fd.get(), false);
	return fd.release();
}

mode_t
socket_mode_for(mode_t mode, bool attached)
{
	mode &= 0777;
	if (!attached)
		return mode & 0666;
	if (mode & S_IRUSR)
		mode |= S_IXUSR;
	if (mode & S_IRGRP)
		mode |= S_IXGRP;
	if (mode & S_IROTH)
		mode |= S_IXOTH;
	return mode;
}

void
socket_mode_update()
{
	int attached = 0;
	for (auto &[name, s] : model().sessions) {
		if (s->attached != 0) {
			attached = 1;
			break;
		}
	}
	if (attached == socket_mode_state)
		return;
	socket_mode_state = attached;
	struct stat sb;
	if (stat(socket_path.c_str(), &sb) != 0)
		return;
	chmod(socket_path.c_str(), socket_mode_for(sb.st_mode, attached));
}

void
listen_resume(int timeout)
{
	if (!listen_fd || !accept_event)
		return;
	event_del(accept_event.get());
	if (timeout == 0) {
		event_assign(accept_event.get(), server_process->base, listen_fd.get(), EV_READ,
		    accept_connection, nullptr);
		event_add(accept_event.get(), nullptr);
	} else {
		struct timeval tv = { timeout, 0 };
		event_assign(accept_event.get(), server_process->base, -1, EV_TIMEOUT,
		    accept_connection, nullptr);
		event_add(accept_event.get(), &tv);
	}
}

// Takes one waiting connection with the spare descriptor's number and
// closes it at once, telling the client why: at the open-files limit new
// work is refused while the clients already connected are still served.
// False when there is no spare to give up.
static bool
refuse_connection()
{
	if (!spare_fd)
		return false;
	spare_fd.reset();
	int fd = accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
	if (fd != -1) {
		log_line("connection refused: too many open files");
		framer f;
		framer_init(&f, fd);
		int value = 1;
		std::string payload(reinterpret_cast<const char *>(&value), sizeof value);
		payload += "too many open files";
		payload += '\0';
		if (framer_compose(&f, MSG_EXIT, wire_protocol_version, 0xFFFFFFFFu, -1,
		        payload.data(), payload.size()) == 0)
			framer_write(&f);
		close(fd);
	}
	spare_fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
	return fd != -1;
}

static void
accept_connection(int, short events, void *)
{
	listen_resume(0);
	if (!(events & EV_READ))
		return;
	int fd = accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
	if (fd == -1) {
		if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
			return;
		if (errno == ENFILE || errno == EMFILE) {
			if (!refuse_connection())
				listen_resume(1);
			return;
		}
		fatal("accept failed");
	}
	if (shutting_down) {
		close(fd);
		return;
	}
	client *c = client_create(fd);
	if (!access_list_admit(c, client_peer_uid(c))) {
		c->exit_text = "access not allowed";
		c->exit_value = 1;
		c->flags |= client_flag_exit_pending;
	}
	// A client writes its identify messages as soon as it has connected,
	// often before the server gets here: take them now rather than a pass
	// of the loop later.
	peer_read_now(c->connection);
}

// The row where a dead pane's message goes: where the program's next line
// would start (the cursor's line when the cursor is at its start, else the
// line below), and never above the last line with text; the height when
// that is below the screen.
static unsigned
dead_message_row(screen *s)
{
	grid *gd = s->gd.get();
	unsigned sy = screen_height(s), sx = screen_width(s);
	unsigned row = s->cursor_x == 0 ? s->cursor_y : s->cursor_y + 1;
	for (unsigned y = sy; y > row; y--) {
		std::string text = grid_visible_cells_text(gd, 0, y - 1, sx);
		if (text.find_first_not_of(' ') != std::string::npos)
			return y;
	}
	return row;
}

// The dead pane's message (remain-on-exit-format) on the line after the
// program's output on its main screen, the screen scrolled up when that
// output reached the bottom line.
static void
draw_dead_message(window_pane *wp)
{
	std::string text = format_expand_for(
	    options_text(wp->oo, "remain-on-exit-format"), nullptr, nullptr, nullptr, nullptr, wp);
	if (text.empty())
		return;
	screen_writer ctx;
	screen_write_start(&ctx, &wp->base);
	unsigned sy = screen_height(&wp->base);
	unsigned row = dead_message_row(&wp->base);
	screen_write_scrollregion(&ctx, 0, sy - 1);
	if (row >= sy) {
		screen_write_cursormove(&ctx, 0, (int)sy - 1, false);
		screen_write_linefeed(&ctx, true, 8);
	} else
		screen_write_cursormove(&ctx, 0, (int)row, false);
	screen_write_print_limited(
	    &ctx, (int)screen_width(&wp->base), &grid_default_cell, "%s", text.c_str());
	screen_write_stop(&ctx);
}

void
pane_program_gone(window_pane *wp, bool notify)
{
	window *w = wp->win;
	pane_close_output(wp);
	if (wp->fd != -1) {
		close(wp->fd);
		wp->fd = -1;
	}
	long long remain = options_number(wp->oo, "remain-on-exit");
	bool clean = (wp->flags & pane_flag_status_ready) && WIFEXITED(wp->status) &&
	    WEXITSTATUS(wp->status) == 0;
	if (remain == 1 || (remain == 2 && !clean)) {
		if (!(wp->flags & pane_flag_status_ready))
			return;
		if (wp->flags & pane_flag_status_drawn)
			return;
		wp->flags |= pane_flag_status_drawn;
		gettimeofday(&wp->died_at, nullptr);
		if (notify)
			raise_pane_event("pane-died", wp);
		draw_dead_message(wp);
		wp->base.mode &= ~MODE_CURSOR;
		wp->flags |= pane_flag_redraw;
		return;
	}
	if (notify)
		raise_pane_event("pane-exited", wp);
	unzoom_window(w);
	client_forget_pane(wp);
	layout_remove_pane(wp);
	window_drop_pane(w, wp);
	if (w->panes.empty())
		kill_window(w, true);
	else
		redraw_window(w);
}

// SIGINT and SIGTERM: every client is told the server is going and every
// session is destroyed, after the session snapshot has its last look.
static void
server_send_exit()
{
	snapshot_final();
	shutting_down = 1;
	std::vector<client *> all;
	for (auto &c : model().clients)
		all.push_back(c.get());
	for (client *c : all) {
		if (c->flags & client_flag_suspended)
			client_lost(c);
		else {
			c->flags |= client_flag_exit_pending;
			c->exit_kind = exit_kind_shutdown;
		}
		c->session = nullptr;
		c->previous_session = nullptr;
	}
	recount_attached();
	// Pane programs are hung up as their terminals close; tell them first
	// so that programs holding the terminal elsewhere hear it too.
	for (auto &[id, wp] : model().pane_registry) {
		if (wp->pid > 0 && wp->fd != -1)
			killpg(wp->pid, SIGHUP);
	}
	while (!model().sessions.empty())
		session_destroy(model().sessions.begin()->second.get(), true, "server_send_exit");
}

// A child of the server stopped or ended: panes running it are told.
void
server_child_changed(pid_t pid, int status)
{
	if (WIFSTOPPED(status)) {
		for (auto &[id, wp] : model().pane_registry) {
			if (wp->pid != pid)
				continue;
			if (killpg(pid, SIGCONT) != 0)
				kill(pid, SIGCONT);
		}
		job_on_process_status(pid, status);
		return;
	}
	// At most one pane per window runs a given process.
	std::vector<uint32_t> gone;
	for (auto &[id, w] : model().windows) {
		for (auto &wp : w->panes) {
			if (wp->pid != pid)
				continue;
			wp->status = status;
			wp->flags |= pane_flag_status_ready;
			log_line("%%%u exited", wp->id);
			wp->flags |= pane_flag_exited;
			gone.push_back(wp->id);
			break;
		}
	}
	for (uint32_t id : gone) {
		window_pane *wp = pane_by_id(id);
		if (wp != nullptr && pane_can_be_destroyed(wp))
			pane_program_gone(wp, true);
	}
	job_on_process_status(pid, status);
}

static void
server_reap_children()
{
	for (;;) {
		int status;
		pid_t pid = waitpid(WAIT_ANY, &status, WNOHANG | WUNTRACED);
		if (pid == -1) {
			if (errno == ECHILD)
				return;
			fatal("waitpid failed");
		}
		if (pid == 0)
			return;
		if (WIFSTOPPED(status) &&
		    (WSTOPSIG(status) == SIGTTIN || WSTOPSIG(status) == SIGTTOU))
			continue;
		server_child_changed(pid, status);
	}
}

static void
server_signal(int signo)
{
	log_line("%s: %s", "server_signal", signal_name(signo));
	switch (signo) {
	case SIGINT:
	case SIGTERM:
		server_send_exit();
		break;
	case SIGCHLD:
		server_reap_children();
		break;
	case SIGUSR1: {
		event_del(accept_event.get());
		std::string cause;
		int fd = listen_socket_create(start_client_flags, &cause);
		if (fd != -1) {
			listen_fd.reset(fd);
			socket_remember();
			socket_mode_state = -1;
			socket_mode_update();
		} else
			log_line("%s", cause.c_str());
		listen_resume(0);
		break;
	}
	case SIGUSR2:
		process_toggle_log(server_process);
		break;
	default:
		break;
	}
}

static void
server_tidy_event(int, short, void *)
{
	uint64_t t = monotonic_ms();
	format_job_tidy_all(false);
	malloc_trim(0);
	log_line("%s: took %llu milliseconds", "server_tidy_event",
	    (unsigned long long)(monotonic_ms() - t));
	struct timeval tv = { 3600, 0 };
	evtimer_add(tidy_timer.get(), &tv);
}

// Whether the server has nothing left to do.
static int
server_should_exit()
{
	if (!options_number(global_server_options, "exit-empty") && !shutting_down)
		return 0;
	if (!options_number(global_server_options, "exit-unattached") && !model().sessions.empty())
		return 0;
	if (attached_client_count() != 0)
		return 0;
	// Wait-for channels are woken here once they exist.
	if (job_any_blocking())
		return 0;
	return model().clients.empty();
}

static int
server_after_pass()
{
	cmdq_next_all();
	// Keys that came with earlier ones, each after the commands before it.
	clients_take_held_keys();
	// The lists keep their memory from pass to pass: a typed key makes
	// two passes, and these are the same every time.
	static std::vector<window *> named;
	named.clear();
	for (auto &[id, w] : model().windows)
		named.push_back(w.get());
	for (window *w : named)
		update_automatic_name(w);
	static std::vector<client *> exiting;
	exiting.clear();
	for (auto &c : model().clients) {
		if (c->flags & client_flag_exit_pending)
			exiting.push_back(c.get());
	}
	for (client *c : exiting)
		client_check_exit(c);
	server_upgrade_check_clients();
	clients_after_pass();
	client_free_released();
	session_free_pending();

	int done = server_should_exit();
	// Last, so that nothing runs between the writes and the wait.
	clients_flush_output();
	upgrade_handover_run_pending();
	return done;
}

// The compiled description in the build tree (terminfo beside the program)
// or an installation's share/terminfo is added to TERMINFO_DIRS, for the
// server and its panes; an empty entry keeps the system's directories.
static void
pane_terminfo_beside_program()
{
	char exe[4096];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
	if (n <= 0)
		return;
	std::string dir(exe, (size_t)n);
	dir.erase(dir.rfind('/'));
	for (const char *rel : { "/terminfo", "/../share/terminfo" }) {
		std::string base = dir + rel;
		std::string name = PANE_TERMINAL_NAME;
		if (access((base + "/" + name[0] + "/" + name).c_str(), R_OK) != 0 &&
		    access(string_printf("%s/%02x/%s", base.c_str(), name[0], name.c_str()).c_str(),
		        R_OK) != 0)
			continue;
		const char *old = getenv("TERMINFO_DIRS");
		std::string dirs = base + ":" + (old != nullptr ? old : "");
		setenv("TERMINFO_DIRS", dirs.c_str(), 1);
		env_assign(global_environment, "TERMINFO_DIRS", 0, "%s", dirs.c_str());
		return;
	}
}

// What every server does before its loop runs, a new one or one taking
// over from its predecessor: the loop, signals, the tables of the layers
// below, the key tables and the pane terminal description.
static void
server_setup(struct event_base *base)
{
	entry_seed_global_options();
	if (event_reinit(base) != 0)
		fatal_plain("event_reinit failed");
	server_process = process_begin(base, "server");
	event_loop_set(base);
	process_install_signals(server_process, server_signal);
	model().clients.clear();
	server_messages.clear();
	server_services_install();
	start_time = time(nullptr);
	input_key_build();
	key_bindings_load_defaults();
	server_upgrade_note_program();
	// Panes get vorn's own terminal description where it is installed, or
	// where the build or installation put it beside the program.
	if (!tty_description_exists(PANE_TERMINAL_NAME))
		pane_terminfo_beside_program();
	if (tty_description_exists(PANE_TERMINAL_NAME))
		options_put_text(
		    global_server_options, "default-terminal", false, "%s", PANE_TERMINAL_NAME);
}

// Timers and accepting, then the loop until the server is done; never
// returns.
[[noreturn]] static void
server_run(struct event_base *base)
{
	spare_fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
	tidy_timer.reset(evtimer_new(base, server_tidy_event, nullptr));
	struct timeval tv = { 3600, 0 };
	evtimer_add(tidy_timer.get(), &tv);
	if (listen_fd) {
		accept_event.reset(
		    event_new(base, listen_fd.get(), EV_READ, accept_connection, nullptr));
		listen_resume(0);
	}

	process_run_loop(server_process, server_after_pass);

	// No client may reach a server that is going: the socket goes first, and
	// connections not yet accepted are closed (their clients start another).
	if (listen_fd) {
		event_del(accept_event.get());
		socket_remove();
		listen_fd.reset();
	}
	snapshot_final();
	wait_for_flush();
	job_terminate_all();
	status_history_save();
	log_line("server exiting");
	exit(0);
}

int
server_launch(
    proc *client_proc, uint64_t flags, struct event_base *base, int lockfd, const char *lockfile)
{
	sigset_t all, old;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &old);
	int fd = -1;
	if (!(flags & client_flag_no_fork)) {
		if (process_fork_daemon(client_proc, &fd) != 0) {
			sigprocmask(SIG_SETMASK, &old, nullptr);
			return fd;
		}
	}

	process_reset_signals(client_proc, false);
	start_client_flags = flags;
	server_setup(base);
	sigprocmask(SIG_SETMASK, &old, nullptr);

	std::string cause;
	int lfd = listen_socket_create(start_client_flags, &cause);
	if (lfd != -1) {
		listen_fd.reset(lfd);
		socket_remember();
		socket_mode_update();
	}

	client *first = nullptr;
	if (flags & client_flag_no_fork)
		options_put_number(global_server_options, "exit-empty", 0);
	else
		first = client_create(fd);

	if (lockfd >= 0) {
		unlink(lockfile);
		close(lockfd);
	}

	if (lfd == -1) {
		if (first == nullptr) {
			fprintf(stderr, "%s\n", cause.c_str());
			exit(1);
		}
		first->exit_text = cause;
		first->exit_value = 1;
		first->flags |= client_flag_exit_pending;
	}
	access_list_reset();
	server_run(base);
}

uint64_t
server_start_flags()
{
	return start_client_flags;
}

int
server_listen_fd()
{
	return listen_fd ? listen_fd.get() : -1;
}

void
server_take_over(struct event_base *base, server_handover *h)
{
	sigset_t all, none;
	sigfillset(&all);
	sigemptyset(&none);
	// The predecessor blocked every signal before it ran this program; a
	// child that ended meanwhile is still pending and is reaped below.
	sigprocmask(SIG_BLOCK, &all, nullptr);
	server_setup(base);
	std::string cause;
	if (!server_upgrade_take_state(h, &cause))
		upgrade_handover_give_back(h, cause);
	os_setproctitle("%s (%s)", "server", socket_path.c_str());
	start_client_flags = server_upgrade_start_flags();
	if (h->listen_fd != -1) {
		fcntl(h->listen_fd, F_SETFD, FD_CLOEXEC);
		listen_fd.reset(h->listen_fd);
		socket_remember();
		socket_mode_state = -1;
		socket_mode_update();
	}
	server_upgrade_start_panes();
	// The options came with the state: the snapshot follows them.
	snapshot_take_over();
	snapshot_option_load();
	sigprocmask(SIG_SETMASK, &none, nullptr);
	server_reap_children();
	// Nothing has read a pane yet: until here the holder can still take
	// over from the same state.
	upgrade_handover_confirm(h);
	server_run(base);
}
