// Path services for start-up: ":"-separated path lists with "~/" and
// "$VAR" expansion, the shell check, the current and home directories, and
// the choice of the server socket path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Looks a variable up for "$VAR" elements; null when unset.
using paths_lookup_fn = const char *(*)(const char *name);

// Usable absolute paths from a ":"-separated list, in list order and without
// duplicates; elements that do not resolve are dropped (and logged).
std::vector<std::string> expand_paths(const char *list, paths_lookup_fn lookup);
// Forgets the remembered home directory (for tests).
void expand_paths_reset_home();

bool shell_usable(const char *path);
// Empty when unknown.
std::string current_directory();
std::string home_directory();

// The directory a program reported (OSC 7): a file:// URL, or a plain
// absolute path. True with the percent-decoded path in *dir when the URL
// names this machine (no host, "localhost" or this host's name); false
// for another host (its name in *host, when host is not null), for text
// that is no such URL and for a path with control characters.
bool reported_directory(std::string_view text, std::string *dir, std::string *host);

struct socket_path_request {
	const char *s_path = nullptr; // -S
	const char *label = nullptr; // -L
	const char *vorn_env = nullptr; // value of VORN, or null
	const char *tmpdir_list = "$VORN_TMPDIR:/tmp/";
	paths_lookup_fn lookup = nullptr;
};

// Fills *path; on failure returns false with *cause. *from_default is set
// when the path was built inside the default socket directory.
bool socket_path_resolve(
    const socket_path_request *req, std::string *path, bool *from_default, std::string *cause);

// The server socket path of this process, chosen at start-up and inherited
// by the forked server.
extern std::string socket_path;
