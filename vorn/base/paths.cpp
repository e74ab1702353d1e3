// Path lists, shell check, directories and the socket path.
#include "base/paths.h"

#include "base/log.h"
#include "base/osdep.h"
#include "base/str_printf.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string socket_path;

// The home directory is looked up once and shared by every expand_paths call until
// expand_paths_reset_home clears it; an empty result is remembered too, so "~/" elements stay
// invalid until a reset.
static bool home_known;
static std::string home_cached;

void
expand_paths_reset_home()
{
	home_known = false;
	home_cached.clear();
}

// The list is split at every colon, so "a::b" or an empty list yields an empty element, which
// realpath then fails on and which is logged. Duplicates are found after realpath, so "/tmp" and
// "/tmp/" both resolve to "/tmp" and only the first is kept.
std::vector<std::string>
expand_paths(const char *list, paths_lookup_fn lookup)
{
	std::vector<std::string> out;
	if (!home_known) {
		home_cached = home_directory();
		home_known = true;
	}
	std::string all(list);
	size_t start = 0;
	for (;;) {
		size_t colon = all.find(':', start);
		std::string item = all.substr(
		    start, colon == std::string::npos ? std::string::npos : colon - start);
		std::string expanded;
		bool valid = true;
		// Only a "~/" prefix is expanded, never "~" alone or "~user"; with home "/home/a", "~/x"
		// becomes "/home/a/x" because substr(1) keeps the slash.
		if (item.compare(0, 2, "~/") == 0) {
			if (home_cached.empty())
				valid = false;
			else
				expanded = home_cached + item.substr(1);
		} else if (!item.empty() && item[0] == '$') {
			// The variable name runs to the first slash: "$VORN_TMPDIR/sub" looks up VORN_TMPDIR
			// and appends "/sub". A null lookup function or an unset variable makes the element
			// invalid, while a variable set to empty yields "" or "/sub".
			size_t slash = item.find('/');
			std::string name = item.substr(
			    1, slash == std::string::npos ? std::string::npos : slash - 1);
			const char *value = lookup != nullptr ? lookup(name.c_str()) : nullptr;
			if (value == nullptr)
				valid = false;
			else
				expanded = std::string(value) +
				    (slash == std::string::npos ? "" : item.substr(slash));
		} else
			expanded = item;

		if (!valid)
			log_line("%s: invalid path: %s", "expand_paths", item.c_str());
		else {
			char resolved[PATH_MAX];
			if (realpath(expanded.c_str(), resolved) == nullptr)
				log_line("%s: realpath(\"%s\") failed: %s", "expand_paths",
				    expanded.c_str(), strerror(errno));
			else if (std::find(out.begin(), out.end(), resolved) != out.end())
				log_line("%s: duplicate path: %s", "expand_paths", resolved);
			else
				out.emplace_back(resolved);
		}
		if (colon == std::string::npos)
			break;
		start = colon + 1;
	}
	return out;
}

// The path must be absolute and executable, and its last component must differ from this program's
// name. A leading '-' on the program name, as a login shell gets in argument zero, is ignored for
// the comparison.
bool
shell_usable(const char *path)
{
	if (path == nullptr || *path != '/')
		return false;
	const char *base = strrchr(path, '/') + 1;
	const char *self = program_name();
	if (*self == '-')
		self++;
	if (strcmp(base, self) == 0)
		return false;
	return access(path, X_OK) == 0;
}

// $PWD is preferred over getcwd when both resolve to the same directory, which keeps a path
// through symbolic links as given. A getcwd failure, such as a path longer than the buffer, yields
// an empty string.
std::string
current_directory()
{
	char buf[4096];
	if (getcwd(buf, sizeof buf) == nullptr)
		return {};
	const char *pwd = getenv("PWD");
	if (pwd != nullptr && *pwd != '\0') {
		char a[PATH_MAX], b[PATH_MAX];
		if (realpath(pwd, a) != nullptr && realpath(buf, b) != nullptr && strcmp(a, b) == 0)
			return pwd;
	}
	return buf;
}

// A non-empty $HOME wins; otherwise the password entry of the real user id is used; empty when
// neither gives one.
std::string
home_directory()
{
	const char *home = getenv("HOME");
	if (home != nullptr && *home != '\0')
		return home;
	struct passwd *pw = getpwuid(getuid());
	if (pw != nullptr && pw->pw_dir != nullptr)
		return pw->pw_dir;
	return {};
}

// Order of choice: the -S path as given; then, only without -L, the VORN value up to its first
// comma (skipped when it is empty or starts with a comma); otherwise <first usable
// tmpdir>/vorn-<uid>/<label>, e.g. "/tmp/vorn-1000/default".
bool
socket_path_resolve(
    const socket_path_request *req, std::string *path, bool *from_default, std::string *cause)
{
	*from_default = false;
	if (req->s_path != nullptr) {
		*path = req->s_path;
		return true;
	}
	if (req->label == nullptr && req->vorn_env != nullptr && *req->vorn_env != '\0' &&
	    *req->vorn_env != ',') {
		std::string v(req->vorn_env);
		*path = v.substr(0, v.find(','));
		return true;
	}
	const char *label = req->label != nullptr ? req->label : "default";

	std::vector<std::string> parents = expand_paths(req->tmpdir_list, req->lookup);
	if (parents.empty()) {
		*cause = "no suitable socket path";
		return false;
	}
	std::string dir = string_printf("%s/vorn-%ld", parents[0].c_str(), (long)getuid());
	// EEXIST is accepted so an existing directory goes on to the checks below; lstat does not
	// follow a symbolic link, so a link put in its place fails the S_ISDIR test.
	if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
		*cause = string_printf(
		    "couldn't create directory %s (%s)", dir.c_str(), strerror(errno));
		return false;
	}
	struct stat sb;
	if (lstat(dir.c_str(), &sb) != 0) {
		*cause =
		    string_printf("couldn't read directory %s (%s)", dir.c_str(), strerror(errno));
		return false;
	}
	if (!S_ISDIR(sb.st_mode)) {
		*cause = string_printf("%s is not a directory", dir.c_str());
		return false;
	}
	// The owner must be this user and "other" may have no permission bits at all (mode & 7); group
	// bits are not checked.
	if (sb.st_uid != getuid() || (sb.st_mode & 7) != 0) {
		*cause = string_printf("directory %s has unsafe permissions", dir.c_str());
		return false;
	}
	*path = dir + "/" + label;
	*from_default = true;
	return true;
}

// Whether name is this machine.
static bool
host_is_local(std::string_view name)
{
	if (name.empty() || name == "localhost")
		return true;
	char own[256];
	if (gethostname(own, sizeof own) != 0)
		return false;
	// gethostname need not terminate a truncated name, so the last byte is forced to zero.
	own[sizeof own - 1] = '\0';
	return name == own;
}

bool
reported_directory(std::string_view text, std::string *dir, std::string *host)
{
	std::string_view path = text;
	if (text.starts_with("file://")) {
		std::string_view rest = text.substr(7);
		size_t slash = rest.find('/');
		if (slash == std::string_view::npos)
			return false;
		std::string_view name = rest.substr(0, slash);
		if (!host_is_local(name)) {
			if (host != nullptr)
				*host = std::string(name);
			return false;
		}
		path = rest.substr(slash);
	}
	if (path.empty() || path[0] != '/')
		return false;
	std::string out;
	for (size_t i = 0; i < path.size(); i++) {
		char c = path[i];
		unsigned byte = 0;
		const char *digits = path.data() + i + 1;
		// "%XY" with two hex digits decodes to one byte ("%20" gives a space); a '%' without two
		// hex digits after it is kept as is. Decoded bytes go through the control check too, so
		// "%0A" is refused.
		if (c == '%' && i + 2 < path.size() &&
		    std::from_chars(digits, digits + 2, byte, 16).ptr == digits + 2) {
			c = (char)byte;
			i += 2;
		} else if (c == '\\')
			return false; // an escaped control character, as the screen keeps it
		if ((unsigned char)c < 0x20 || c == 0x7f)
			return false;
		out.push_back(c);
	}
	*dir = std::move(out);
	return true;
}
