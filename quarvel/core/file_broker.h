// Opening the files a configuration names (the configuration and included
// files, certificates, keys, CA and CRL files, PSK secrets). Once the daemon
// has given up root's rights, a helper process started just before keeps
// them for this one job: it opens a file only when the configuration on disk
// names it, and passes the descriptor back over a socket pair. It holds no
// other descriptor, reads no request but a path, and ends when the daemon
// closes its end. Only the main thread asks (start-up, reloads, checks).
#pragma once

#include <string>
#include <vector>

// Opens PATH for reading: through the helper while one runs (a path it does
// not serve is then opened directly, with the daemon's own rights). The
// descriptor (close-on-exec), or -1 with errno set.
int file_open_read(const char *path);

// Starts the helper for configuration file CONF; 0, or 1 with the error
// logged. Call it while the process has one thread (after detaching).
int file_broker_start(const char *conf);
// Closes the daemon's end; the helper exits on reading it.
void file_broker_stop();
// The helper's process id, 0 when none runs.
int file_broker_pid();

// The helper's decision for one request, as a function for tests: the
// descriptor of PATH when the files CONF names (it included) list it,
// else -1 with errno set (EACCES for a path it does not name, ENOENT, or
// EINVAL for anything but a regular file).
int file_broker_open(const char *conf, const std::string &path, std::vector<std::string> *named);
