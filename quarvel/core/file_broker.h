// Opening the files a configuration names (the configuration and included
// files, certificates, keys, CA and CRL files, PSK secrets) and the log file.
// Once the daemon has given up root's rights, a helper process started just
// before keeps them for this one job. It serves only the files of the
// configuration it read itself, as root, when it started and again at each
// reload the daemon announces (never on a request for a path), and only as
// their owner meant: neither the file nor a directory on its path may be
// writable by the daemon's user or group or by everyone (file_path_check).
// It passes descriptors back over a socket pair, logs every refusal, holds
// no other descriptor but the log, and ends when the daemon closes its end.
// Only the main thread asks (start-up, reloads, log reopening).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Opens PATH for reading: through the helper while one runs (a path it
// refuses is then opened directly, with the daemon's own rights). The
// descriptor (close-on-exec), or -1 with errno set.
int file_open_read(const char *path);
// Opens the log file PATH for writing (FILE_MODE 1 append, 2 overwrite),
// created with mode 0640 when missing: through the helper while one runs,
// falling back to the daemon's own rights. Descriptor or -1 with errno set;
// *WHY (if given) then tells why the helper refused it.
int file_open_log(const char *path, int file_mode, std::string *why = nullptr);

// Starts the helper for configuration file CONF, for a daemon that runs as
// UID and GID (0: root's); 0, or 1 with the error logged. Call it while the
// process has one thread (after detaching), with the log file open: the
// helper writes its refusals there.
int file_broker_start(const char *conf, uid_t uid, gid_t gid);
// A reload begins: the helper reads the configuration again (the files it
// serves are those it names from now on). Main thread.
void file_broker_reload();
// Closes the daemon's end; the helper exits on reading it.
void file_broker_stop();
// The helper's process id, 0 when none runs.
int file_broker_pid();
// Test seam: the daemon's end of the helper's socket (-1 when none runs).
int file_broker_socket();

// The helper's requests: one datagram each, the operation byte then the
// path (none for a reload), answered by one file_broker_reply.
enum file_broker_op : char {
	FILE_BROKER_READ = 'r',
	FILE_BROKER_LOG_APPEND = 'a',
	FILE_BROKER_LOG_OVERWRITE = 'w',
	FILE_BROKER_RELOAD = 'c',
};
struct file_broker_reply {
	int err = 0;             // 0 with a descriptor attached
	char reason[200] = {};   // why it refused, for the daemon's log
};

// What the helper serves: the files the configuration names and its log
// file, for a daemon running as UID and GID.
struct file_broker_list {
	std::string conf;
	uid_t uid = 0;
	gid_t gid = 0;
	std::vector<std::string> named; // files to read
	std::string log;                // the log file ("output"), "" when none
};

// Reads LIST->conf again, as the helper does, trusting only the files
// that pass file_path_check.
void file_broker_list_load(file_broker_list *list);

// The helper's decision for one request (OP and PATH): a descriptor, or -1
// with errno set (EACCES for a path it does not serve or does not trust,
// ENOENT, EINVAL for anything but a regular file) and *WHY filled.
int file_broker_open(const file_broker_list &list, char op, const std::string &path,
    std::string *why);

// Whether PATH (absolute) may be trusted as a file for a daemon running as
// UID and GID: the file and each directory on the way (symbolic links
// followed only where root owns them) are neither owned by the daemon's
// user, nor writable by its group or by everyone, except a sticky directory
// whose entry on the way root owns. For a file still to be created
// (MAY_BE_MISSING) its directory is checked. On success *RESOLVED is the
// path without symbolic links; else *WHY says what failed (errno set).
bool file_path_check(const std::string &path, uid_t uid, gid_t gid, bool may_be_missing,
    std::string *resolved, std::string *why);
