#include "core/file_broker.h"

#include "core/conf_options.h"
#include "core/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

int broker_fd = -1; // the daemon's end of the socket pair
pid_t broker_pid;
std::mutex broker_lock; // one request at a time

// The reply: the helper's errno (0 with a descriptor attached).
struct broker_reply {
	int err = 0;
};

bool send_reply(int sock, int err, int fd)
{
	broker_reply reply{err};
	iovec iov{&reply, sizeof reply};
	msghdr msg{};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
	if (fd >= 0) {
		msg.msg_control = space;
		msg.msg_controllen = sizeof space;
		cmsghdr *c = CMSG_FIRSTHDR(&msg);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		memcpy(CMSG_DATA(c), &fd, sizeof fd);
	}
	return sendmsg(sock, &msg, MSG_NOSIGNAL) == (ssize_t)sizeof reply;
}

// The helper's loop: one path per datagram, one reply each, until the
// daemon's end closes.
[[noreturn]] void broker_run(int sock, const std::string &conf)
{
	std::vector<std::string> named;
	char path[PATH_MAX + 1];
	for (;;) {
		ssize_t n = recv(sock, path, PATH_MAX, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			_exit(0);
		int fd = file_broker_open(conf.c_str(), std::string(path, (size_t)n), &named);
		int err = fd < 0 ? errno : 0;
		bool sent = send_reply(sock, err, fd);
		if (fd >= 0)
			close(fd);
		if (!sent)
			_exit(0);
	}
}

bool listed(const std::vector<std::string> &named, const std::string &path)
{
	return std::find(named.begin(), named.end(), path) != named.end();
}

} // namespace

int file_broker_open(const char *conf, const std::string &path, std::vector<std::string> *named)
{
	// The list follows the configuration on disk: read again at each
	// reload (which starts with the configuration file) and for a path
	// the last reading did not name.
	if (path.empty() || path.find('\0') != std::string::npos) {
		errno = EACCES;
		return -1;
	}
	if (path == conf || !listed(*named, path)) {
		named->clear();
		conf_named_files(conf, named);
	}
	if (!listed(*named, path)) {
		errno = EACCES;
		return -1;
	}
	// Not blocking, so that a FIFO put in a key's place cannot stall the
	// helper; such a file is refused below anyway.
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
		close(fd);
		errno = EINVAL;
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

// One request to the helper: false when it is gone, else true with FD the
// descriptor it passed (-1) and ERR its error.
static bool helper_ask(const char *path, size_t len, int *fd, int *err)
{
	if (send(broker_fd, path, len, MSG_NOSIGNAL) != (ssize_t)len)
		return false;
	broker_reply reply;
	iovec iov{&reply, sizeof reply};
	msghdr msg{};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
	msg.msg_control = space;
	msg.msg_controllen = sizeof space;
	ssize_t n;
	do
		n = recvmsg(broker_fd, &msg, MSG_CMSG_CLOEXEC);
	while (n < 0 && errno == EINTR);
	if (n != (ssize_t)sizeof reply)
		return false;
	*fd = -1;
	for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
			memcpy(fd, CMSG_DATA(c), sizeof *fd);
	*err = reply.err;
	return true;
}

int file_open_read(const char *path)
{
	std::lock_guard<std::mutex> hold(broker_lock);
	size_t len = strlen(path);
	if (broker_fd >= 0 && len <= PATH_MAX) {
		int fd = -1, err = 0;
		if (!helper_ask(path, len, &fd, &err)) {
			log_message(LOG_ERR, "File helper ended: files are read with the daemon's rights");
			close(broker_fd);
			broker_fd = -1;
		} else if (fd >= 0) {
			return fd;
		} else if (err != EACCES) {
			errno = err;
			return -1;
		}
		// A file the configuration does not name is opened with the
		// daemon's own rights.
	}
	return open(path, O_RDONLY | O_CLOEXEC);
}

int file_broker_start(const char *conf)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv)) {
		log_errno("socketpair");
		return 1;
	}
	std::string name = conf;
	pid_t pid = fork();
	if (pid < 0) {
		log_errno("fork");
		close(sv[0]);
		close(sv[1]);
		return 1;
	}
	if (pid == 0) {
		// Nothing but the socket stays open; the helper logs nothing (the
		// daemon reports what it could not open).
		log_sinks_close(LOG_SINK_SYSLOG | LOG_SINK_FILE);
		log_report_to(-1);
		log_mode_set(LOG_MODE_NORMAL);
		int keep = sv[1];
		if (keep != 3) {
			if (dup2(keep, 3) < 0)
				_exit(1);
			keep = 3;
		}
		int devnull = open("/dev/null", O_RDWR);
		if (devnull >= 0) {
			dup2(devnull, 0);
			dup2(devnull, 1);
			dup2(devnull, 2);
		}
		close_range(4, ~0U, 0);
		prctl(PR_SET_NAME, "quarvel-files");
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() == 1)
			_exit(0);
		// A terminal's signals are for the daemon; it ends the helper.
		for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE})
			signal(sig, SIG_IGN);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		broker_run(keep, name);
	}
	close(sv[1]);
	broker_fd = sv[0];
	broker_pid = pid;
	log_message(LOG_INFO, "File helper started (PID=%ld)", (long)pid);
	return 0;
}

void file_broker_stop()
{
	std::lock_guard<std::mutex> hold(broker_lock);
	if (broker_fd >= 0)
		close(broker_fd);
	broker_fd = -1;
	broker_pid = 0;
}

int file_broker_pid()
{
	return broker_pid;
}
