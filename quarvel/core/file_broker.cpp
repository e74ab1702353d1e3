#include "core/file_broker.h"

#include "core/conf_options.h"
#include "core/context.h"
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
#include <deque>
#include <mutex>

namespace {

int broker_fd = -1; // the daemon's end of the socket pair
pid_t broker_pid;
std::mutex broker_lock; // one request at a time
// In the helper: what it serves (file_open_read then checks every file it
// opens for itself, the configuration's included ones too).
file_broker_list *helper_list;

bool send_reply(int sock, int err, const std::string &why, int fd)
{
	file_broker_reply reply;
	reply.err = err;
	snprintf(reply.reason, sizeof reply.reason, "%s", why.c_str());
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

const char *op_name(char op)
{
	switch (op) {
	case FILE_BROKER_READ:
		return "reading";
	case FILE_BROKER_LOG_APPEND:
	case FILE_BROKER_LOG_OVERWRITE:
		return "logging";
	default:
		return "an unknown request";
	}
}

// The helper's loop: one request per datagram, one reply each, until the
// daemon's end closes.
[[noreturn]] void broker_run(int sock, file_broker_list *list)
{
	char request[PATH_MAX + 2];
	for (;;) {
		// MSG_TRUNC: the length of the whole request, so that a path cut
		// to the buffer is never taken for another one.
		ssize_t n = recv(sock, request, sizeof request - 1, MSG_TRUNC);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			_exit(0);
		if ((size_t)n > sizeof request - 1) {
			log_message(LOG_ERR, "File helper refused a request of %zd bytes: too long", n);
			if (!send_reply(sock, ENAMETOOLONG, "request too long", -1))
				_exit(0);
			continue;
		}
		char op = request[0];
		if (op == FILE_BROKER_RELOAD && n == 1) {
			file_broker_list_load(list);
			log_message(LOG_INFO, "File helper: configuration read again: %zu file(s) named",
			    list->named.size());
			if (!send_reply(sock, 0, "", -1))
				_exit(0);
			continue;
		}
		std::string path(request + 1, (size_t)n - 1);
		std::string why;
		int fd = file_broker_open(*list, op, path, &why);
		int err = fd < 0 ? errno : 0;
		if (fd < 0)
			log_message(LOG_ERR, "File helper refused %s for %s: %s", path.c_str(), op_name(op),
			    why.c_str());
		bool sent = send_reply(sock, err, why, fd);
		if (fd >= 0) {
			// The helper's own lines go to the log file the daemon now has.
			if (op != FILE_BROKER_READ)
				log_file_adopt(fd);
			close(fd);
		}
		if (!sent)
			_exit(0);
	}
}

bool listed(const std::vector<std::string> &named, const std::string &path)
{
	return std::find(named.begin(), named.end(), path) != named.end();
}

void split_onto(std::deque<std::string> *parts, const std::string &path)
{
	std::vector<std::string> found;
	size_t at = 0;
	while (at <= path.size()) {
		size_t slash = path.find('/', at);
		if (slash == std::string::npos)
			slash = path.size();
		if (slash > at)
			found.emplace_back(path.substr(at, slash - at));
		at = slash + 1;
	}
	parts->insert(parts->begin(), found.begin(), found.end());
}

std::string joined(const std::string &dir, const std::string &name)
{
	return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parent_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Why the daemon (UID, GID) could change what ST describes, or nullptr.
// The owner may change the mode, so owning is as good as writing.
const char *writable_by_daemon(const struct stat &st, uid_t uid, gid_t gid)
{
	if (uid && st.st_uid == uid)
		return "owned by the daemon's user";
	if (gid && st.st_gid == gid && (st.st_mode & S_IWGRP))
		return "writable by the daemon's group";
	if (st.st_mode & S_IWOTH)
		return "writable by everyone";
	return nullptr;
}

bool refuse(std::string *why, int err, const std::string &text)
{
	*why = text;
	errno = err;
	return false;
}

} // namespace

bool file_path_check(const std::string &path, uid_t uid, gid_t gid, bool may_be_missing,
    std::string *resolved, std::string *why)
{
	if (path.empty() || path[0] != '/')
		return refuse(why, EACCES, "not an absolute path");
	std::deque<std::string> parts;
	split_onto(&parts, path);
	std::string dir = "/";
	struct stat st;
	if (lstat("/", &st))
		return refuse(why, errno, "/: " + std::string(strerror(errno)));
	if (const char *w = writable_by_daemon(st, uid, gid))
		return refuse(why, EACCES, "directory / is " + std::string(w));
	// Entries of a sticky directory others may write are safe only where
	// root owns them (nobody else can then rename or remove them).
	bool sticky_open = false;
	int links = 0;
	while (!parts.empty()) {
		std::string name = parts.front();
		parts.pop_front();
		if (name == ".")
			continue;
		if (name == "..") {
			// Back to a directory already walked through: only whether its
			// entries must be root's is to be found again.
			dir = parent_of(dir);
			sticky_open = !lstat(dir.c_str(), &st) && (st.st_mode & S_ISVTX) &&
			              writable_by_daemon(st, uid, gid);
			continue;
		}
		std::string next = joined(dir, name);
		if (lstat(next.c_str(), &st)) {
			int err = errno;
			if (err == ENOENT && parts.empty() && may_be_missing) {
				*resolved = next;
				return true;
			}
			return refuse(why, err, next + ": " + strerror(err));
		}
		if (sticky_open && st.st_uid != 0)
			return refuse(why, EACCES,
			    next + " is not root's, in a directory everyone may write");
		if (S_ISLNK(st.st_mode)) {
			// A link root made in a directory the daemon cannot write
			// (as certificate renewal tools lay out their current files).
			if (st.st_uid != 0)
				return refuse(why, EACCES, "symbolic link " + next + " is not root's");
			if (++links > 40)
				return refuse(why, ELOOP, next + ": too many symbolic links");
			char target[PATH_MAX];
			ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
			if (n <= 0)
				return refuse(why, n < 0 ? errno : EINVAL, next + ": unreadable link");
			std::string to(target, (size_t)n);
			split_onto(&parts, to);
			if (to[0] == '/') {
				dir = "/";
				sticky_open = false;
			}
			continue;
		}
		const char *w = writable_by_daemon(st, uid, gid);
		bool last = parts.empty();
		if (!last && !S_ISDIR(st.st_mode))
			return refuse(why, ENOTDIR, next + ": not a directory");
		if (w && !last && (st.st_mode & S_ISVTX) && !(uid && st.st_uid == uid)) {
			sticky_open = true;
		} else if (w) {
			return refuse(why, EACCES,
			    (last ? "the file is " : "directory " + next + " is ") + std::string(w));
		} else {
			sticky_open = false;
		}
		dir = next;
	}
	*resolved = dir;
	return true;
}

void file_broker_list_load(file_broker_list *list)
{
	list->named.clear();
	list->log.clear();
	conf_named_files(list->conf.c_str(), &list->named, &list->log);
}

int file_broker_open(const file_broker_list &list, char op, const std::string &path,
    std::string *why)
{
	bool log = op == FILE_BROKER_LOG_APPEND || op == FILE_BROKER_LOG_OVERWRITE;
	if (!log && op != FILE_BROKER_READ) {
		*why = "unknown request";
		errno = EINVAL;
		return -1;
	}
	if (path.empty() || path.find('\0') != std::string::npos ||
	    !(log ? path == list.log : listed(list.named, path))) {
		*why = log ? "not the configuration's log file" : "not named by the configuration";
		errno = EACCES;
		return -1;
	}
	std::string real;
	if (!file_path_check(path, list.uid, list.gid, log, &real, why))
		return -1;
	// Not blocking, so that a FIFO put in a key's place cannot stall the
	// helper; such a file is refused below anyway.
	int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
	if (op == FILE_BROKER_READ)
		flags |= O_RDONLY;
	else
		flags |= O_WRONLY | O_CREAT | (op == FILE_BROKER_LOG_OVERWRITE ? O_TRUNC : O_APPEND);
	int fd = open(real.c_str(), flags, 0640);
	if (fd < 0) {
		int err = errno;
		*why = err == ELOOP ? "the file is a symbolic link" : strerror(err);
		errno = err;
		return -1;
	}
	struct stat st;
	const char *bad = nullptr;
	if (fstat(fd, &st) || !S_ISREG(st.st_mode))
		bad = "not a regular file";
	else if (const char *w = writable_by_daemon(st, list.uid, list.gid); w && !log)
		bad = w;
	else if (log && st.st_nlink > 1)
		bad = "a log file with more than one name";
	if (bad) {
		close(fd);
		*why = std::string("the file is ") + bad;
		errno = strcmp(bad, "not a regular file") ? EACCES : EINVAL;
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

// One request to the helper: false when it is gone, else true with FD the
// descriptor it passed (-1) and REPLY its answer.
static bool helper_ask(const std::string &request, int *fd, file_broker_reply *reply)
{
	if (send(broker_fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size())
		return false;
	iovec iov{reply, sizeof *reply};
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
	if (n != (ssize_t)sizeof *reply)
		return false;
	*fd = -1;
	for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
			memcpy(fd, CMSG_DATA(c), sizeof *fd);
	reply->reason[sizeof reply->reason - 1] = '\0';
	return true;
}

// Set when the helper went away; told by the next caller that holds no log
// lock (a log file open may run under it).
static bool lost_untold;

static void helper_lost()
{
	close(broker_fd);
	broker_fd = -1;
	lost_untold = true;
}

static void helper_lost_tell()
{
	if (!lost_untold)
		return;
	lost_untold = false;
	log_message(LOG_ERR, "File helper ended: files are opened with the daemon's rights");
}

// Asks the helper for PATH with OP: the descriptor, -2 when the daemon is
// to open it itself (no helper, or the helper refused it), or -1 with
// errno set (the file is missing or not a file).
static int helper_open(char op, const char *path, std::string *why)
{
	std::lock_guard<std::mutex> hold(broker_lock);
	if (broker_fd < 0 || strlen(path) > PATH_MAX)
		return -2;
	int fd = -1;
	file_broker_reply reply;
	if (!helper_ask(op + std::string(path), &fd, &reply)) {
		helper_lost();
		return -2;
	}
	if (fd >= 0)
		return fd;
	if (reply.err != EACCES && reply.err != ELOOP) {
		errno = reply.err;
		return -1;
	}
	if (why)
		*why = reply.reason;
	return -2;
}

int file_open_read(const char *path)
{
	if (helper_list) {
		// The helper reading its configuration: trusted files only.
		std::string why;
		int fd = file_broker_open(*helper_list, FILE_BROKER_READ, path, &why);
		if (fd < 0)
			log_message(LOG_ERR, "File helper refused %s for reading: %s", path, why.c_str());
		return fd;
	}
	int fd = helper_open(FILE_BROKER_READ, path, nullptr);
	helper_lost_tell();
	if (fd != -2)
		return fd;
	// A file the helper does not serve is opened with the daemon's own
	// rights.
	return open(path, O_RDONLY | O_CLOEXEC);
}

int file_open_log(const char *path, int file_mode, std::string *why)
{
	int fd = helper_open(file_mode == 2 ? FILE_BROKER_LOG_OVERWRITE : FILE_BROKER_LOG_APPEND, path,
	    why);
	if (fd != -2)
		return fd;
	return open(path, O_CREAT | O_WRONLY | O_CLOEXEC | (file_mode == 2 ? O_TRUNC : O_APPEND), 0640);
}

int file_broker_start(const char *conf, uid_t uid, gid_t gid)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv)) {
		log_errno("socketpair");
		return 1;
	}
	auto *list = new file_broker_list;
	list->conf = conf;
	list->uid = uid;
	list->gid = gid;
	pid_t pid = fork();
	if (pid < 0) {
		log_errno("fork");
		close(sv[0]);
		close(sv[1]);
		delete list;
		return 1;
	}
	if (pid == 0) {
		// Nothing but the socket, the standard descriptors and the log file
		// stays open; the system log is connected again.
		context_set_name("files");
		log_sinks_close(LOG_SINK_SYSLOG);
		log_report_to(-1);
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
		}
		int log_fd = log_file_fd();
		if (log_fd > 3) {
			close_range(4, (unsigned)log_fd - 1, 0);
			close_range((unsigned)log_fd + 1, ~0U, 0);
		} else {
			close_range(4, ~0U, 0);
		}
		log_sinks_open(LOG_SINK_SYSLOG);
		log_mode_set(LOG_MODE_NORMAL);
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
		helper_list = list;
		file_broker_list_load(list);
		broker_run(keep, list);
	}
	delete list;
	close(sv[1]);
	broker_fd = sv[0];
	broker_pid = pid;
	log_message(LOG_INFO, "File helper started (PID=%ld)", (long)pid);
	return 0;
}

void file_broker_reload()
{
	{
		std::lock_guard<std::mutex> hold(broker_lock);
		if (broker_fd < 0)
			return;
		int fd = -1;
		file_broker_reply reply;
		if (!helper_ask(std::string(1, FILE_BROKER_RELOAD), &fd, &reply))
			helper_lost();
		if (fd >= 0)
			close(fd);
	}
	helper_lost_tell();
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

int file_broker_socket()
{
	return broker_fd;
}
