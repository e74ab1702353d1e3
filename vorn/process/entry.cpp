// Program entry and start-up.
#include "process/entry.h"

#include "base/log.h"
#include "base/osdep.h"
#include "base/paths.h"
#include "model/environ.h"
#include "model/options.h"
#include "process/client_process.h"
#include "process/msg.h"
#include "process/upgrade_handover.h"
#include "process/services.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

// The process environment as a null-terminated array, which vorn_main copies pair by pair into
// global_environment before the command line is scanned.
extern char **environ;

// Set from -c only; startup_shell_given is what tells an empty -c value apart from no -c at all.
std::string startup_shell_command;
bool startup_shell_given;
// The final client flags, stored by vorn_main only after socket path resolution so that it also
// carries client_flag_default_socket.
uint64_t client_flag_word;
// Terminal feature bits from -2 and -T, where bit i stands for feature_names[i].
int features;

// A colon-separated search list given to expand_paths, with environment_lookup resolving names;
// entry_help prints it with spaces in place of the colons.
static const char default_config_list[] = VORN_SYSCONFDIR
    "/vorn.conf:~/.vorn.conf:$XDG_CONFIG_HOME/vorn/vorn.conf:~/.config/vorn/vorn.conf";
// A letter followed by ':' takes a value, so -c needs one and -C does not; entry_scan never looks
// up ':' itself, so the markers cannot be taken for options.
static const char option_template[] = "2c:CDdf:lL:NqS:T:uUvV";

// Terminal feature names in bit order.
static const char *const feature_names[] = { "256", "bpaste", "ccolour", "clipboard", "cstyle",
	"extkeys", "focus", "margins", "mouse", "osc7", "overline", "rectfill", "RGB",
	"strikethrough", "sync", "title", "usstyle", "kitty-keys" };

void
entry_usage(FILE *err)
{
	fprintf(err,
	    "usage: %s [-2CDlNuvV] [-c shell-command] [-f file] [-L socket-name]\n"
	    "            [-S socket-path] [-T features] [command [flags]]\n",
	    program_name());
}

// -h and --help: the usage and where to go next.
static void
entry_help(FILE *out)
{
	entry_usage(out);
	std::string files = default_config_list;
	for (char &ch : files) {
		if (ch == ':')
			ch = ' ';
	}
	fprintf(out,
	    "\n"
	    "Sessions keep running on a server after you detach from them.\n"
	    "  %s                    start a new session and attach to it\n"
	    "  %s attach             attach to the most recent session again\n"
	    "  C-b d, C-b ?            (in a session) detach; list the key bindings\n"
	    "  %s list-commands      every command with its flags\n"
	    "  %s list-keys          every key binding\n"
	    "Configuration, loaded from each of these that exists: %s\n"
	    "The manual: man %s\n",
	    program_name(), program_name(), program_name(), program_name(), files.c_str(),
	    program_name());
}

// Splits names at any character of seps and skips empty pieces, so "rgb,,Mouse" adds bits 12 and 8
// through a case-insensitive match; an unknown name logs and returns with earlier names already
// added and later ones ignored.
void
entry_features_add(int *bits, const char *names, const char *seps)
{
	log_line("adding terminal features %s", names);
	std::string all(names);
	size_t start = 0;
	// Using <= lets a trailing separator produce a final empty piece, which is then skipped.
	while (start <= all.size()) {
		size_t end = all.find_first_of(seps, start);
		std::string name =
		    all.substr(start, end == std::string::npos ? std::string::npos : end - start);
		if (!name.empty()) {
			size_t i = 0;
			for (; i < std::size(feature_names); i++) {
				if (strcasecmp(feature_names[i], name.c_str()) == 0)
					break;
			}
			if (i == std::size(feature_names)) {
				log_line("unknown terminal feature: %s", name.c_str());
				return;
			}
			// A name that is repeated or already set changes nothing and is not logged again.
			if (!(*bits & (1 << i))) {
				log_line("adding terminal feature: %s", feature_names[i]);
				*bits |= 1 << i;
			}
		}
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
}

// Walks the bits in table order, so bits 0x101 give "256,mouse"; bits past the table are ignored.
std::string
entry_features_names(int bits)
{
	std::string out;
	for (size_t i = 0; i < std::size(feature_names); i++) {
		if (!(bits & (1 << i)))
			continue;
		if (!out.empty())
			out += ",";
		out += feature_names[i];
	}
	return out;
}

// Options end at the first word that does not start with '-', at a lone "-", or after "--";
// letters may be grouped, so "-2vf x.conf attach" sets 256 and verbose, takes "x.conf" from the
// next word, and leaves first_word at 3.
entry_scan_result
entry_scan(int argc, char **argv, entry_args *a, FILE *err)
{
	int idx = 1;
	bool first_f = true;
	while (idx < argc) {
		const char *w = argv[idx];
		if (w[0] != '-' || w[1] == '\0')
			break;
		if (strcmp(w, "--") == 0) {
			idx++;
			break;
		}
		// Help is checked before the rejection of other "--" words so that --help still works.
		if (strcmp(w, "-h") == 0 || strcmp(w, "--help") == 0)
			return ENTRY_HELP;
		if (w[1] == '-') {
			entry_usage(err);
			return ENTRY_USAGE;
		}
		// Index of the word after this one, moved forward when an option takes the following word
		// as its value.
		int next = idx + 1;
		for (const char *p = w + 1; *p != '\0'; p++) {
			char c = *p;
			const char *t = c == ':' ? nullptr : strchr(option_template, c);
			if (t == nullptr) {
				fprintf(err, "%s: unknown option -- %c\n", program_name(), c);
				entry_usage(err);
				return ENTRY_USAGE;
			}
			const char *value = nullptr;
			// The value is the rest of the word when there is one ("-fmy.conf" gives "my.conf"),
			// otherwise the next argv word.
			if (t[1] == ':') {
				if (p[1] != '\0')
					value = p + 1;
				else if (next < argc)
					value = argv[next++];
				else {
					fprintf(err, "%s: option requires an argument -- %c\n",
					    program_name(), c);
					entry_usage(err);
					return ENTRY_USAGE;
				}
			}
			switch (c) {
			case '2':
				entry_features_add(&a->features, "256", ":,");
				break;
			case 'c':
				a->shell_command = value;
				break;
			case 'C':
				// One -C asks for control mode; a second -C adds the raw variant.
				if (a->flags & client_flag_control)
					a->flags |= client_flag_control_raw;
				else
					a->flags |= client_flag_control;
				break;
			case 'D':
				a->flags |= client_flag_no_fork;
				break;
			// The first -f starts a fresh list; later ones append, so the files keep the order
			// they were given in.
			case 'f':
				if (first_f)
					a->config_files.clear();
				first_f = false;
				a->config_files.emplace_back(value);
				a->config_given = true;
				break;
			case 'l':
				a->flags |= client_flag_login_shell;
				break;
			case 'L':
				a->label = value;
				break;
			case 'N':
				a->flags |= client_flag_never_start_server;
				break;
			case 'q':
				break;
			case 'S':
				a->s_path = value;
				break;
			case 'T':
				entry_features_add(&a->features, value, ":,");
				break;
			case 'u':
				a->flags |= client_flag_utf8;
				break;
			case 'v':
				a->verbose++;
				break;
			case 'V':
				return ENTRY_VERSION;
			default: // -d and -U
				entry_usage(err);
				return ENTRY_USAGE;
			}
			// Once a value has used up the rest of the word, no more option letters are read from
			// it.
			if (value != nullptr)
				break;
		}
		idx = next;
	}
	a->first_word = idx;
	bool has_command = idx < argc;
	// A command word is refused together with -c or -D.
	if ((a->shell_command != nullptr && has_command) ||
	    ((a->flags & client_flag_no_fork) && has_command)) {
		entry_usage(err);
		return ENTRY_USAGE;
	}
	return ENTRY_RUN;
}

// The first variable in POSIX precedence order that is set and non-empty decides: with LC_ALL
// empty and LANG="en_GB.utf8", LANG is read and the match is case-insensitive.
bool
entry_locale_is_utf8()
{
	const char *s = nullptr;
	for (const char *name : { "LC_ALL", "LC_CTYPE", "LANG" }) {
		s = getenv(name);
		if (s != nullptr && *s != '\0')
			break;
		s = nullptr;
	}
	if (s == nullptr)
		return false;
	return strcasestr(s, "UTF-8") != nullptr || strcasestr(s, "UTF8") != nullptr;
}

// Only the basename is searched, so "/usr/bin/nvim" gives 1 while "/opt/vim/bin/nano" gives 0.
int
entry_key_style(const char *editor)
{
	const char *slash = strrchr(editor, '/');
	const char *base = slash != nullptr ? slash + 1 : editor;
	return strstr(base, "vi") != nullptr ? 1 : 0;
}

static bool
entry_set_locale()
{
	// Two fixed UTF-8 locales are tried first; only when both fail is the environment's locale
	// used, and then its codeset must be UTF-8.
	if (setlocale(LC_CTYPE, "en_US.UTF-8") == nullptr &&
	    setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
		if (setlocale(LC_CTYPE, "") == nullptr) {
			fprintf(
			    stderr, "%s: %s\n", program_name(), "invalid LC_ALL, LC_CTYPE or LANG");
			return false;
		}
		const char *set = nl_langinfo(CODESET);
		if (strcasecmp(set, "UTF-8") != 0 && strcasecmp(set, "UTF8") != 0) {
			fprintf(stderr, "%s: need UTF-8 locale (LC_CTYPE) but have %s\n",
			    program_name(), set);
			return false;
		}
	}
	// Time formatting follows the environment's locale even when LC_CTYPE was forced.
	setlocale(LC_TIME, "");
	tzset();
	return true;
}

static const char *
environment_lookup(const char *name)
{
	env_entry *e = env_lookup(global_environment, name);
	// A name that is set without a value reads the same as an absent one.
	return e != nullptr && e->has_value ? e->value.c_str() : nullptr;
}

// The global option sets with their defaults, and the defaults that come
// from this process's environment. Only a server reads them: a client
// that talks to a running server never needs them, so they are made when
// a server starts (in the process that becomes the server, which has the
// same environment as the command that started it).
void
entry_seed_global_options()
{
	// Makes a second call do nothing, so the defaults are seeded only once.
	if (global_server_options != nullptr)
		return;
	options_create_globals();

	// SHELL is used if shell_usable accepts it, then the password entry's shell, and /bin/sh
	// otherwise.
	const char *shell = getenv("SHELL");
	const char *default_shell = "/bin/sh";
	if (shell_usable(shell))
		default_shell = shell;
	else {
		struct passwd *pw = getpwuid(getuid());
		if (pw != nullptr && shell_usable(pw->pw_shell))
			default_shell = pw->pw_shell;
	}
	options_put_text(global_session_options, "default-shell", false, "%s", default_shell);

	// VISUAL wins over EDITOR; when neither is set, editor, status-keys and mode-keys keep their
	// option defaults.
	const char *editor = getenv("VISUAL");
	if (editor == nullptr)
		editor = getenv("EDITOR");
	if (editor != nullptr) {
		options_put_text(global_server_options, "editor", false, "%s", editor);
		int style = entry_key_style(editor);
		options_put_number(global_session_options, "status-keys", style);
		options_put_number(global_window_options, "mode-keys", style);
	}
}

int
vorn_main(int argc, char **argv)
{
	program_name_set(argc > 0 ? argv[0] : nullptr);
	if (!entry_set_locale())
		return 1;

	uint64_t flags = 0;
	// An argv[0] that begins with '-' means the program was started as a login shell.
	if (argc > 0 && argv[0] != nullptr && argv[0][0] == '-')
		flags |= client_flag_login_shell;

	// The table is released into the global, which owns it for the life of the process.
	global_environment = env_table_create().release();
	for (char **e = environ; *e != nullptr; e++)
		env_assign_pair(global_environment, *e, 0);
	// PWD is replaced by the real current directory whenever that can be found.
	std::string cwd = current_directory();
	if (!cwd.empty())
		env_assign(global_environment, "PWD", 0, "%s", cwd.c_str());

	// The default list is expanded before scanning; a later -f list replaces it as given, without
	// expansion.
	config_file_list = expand_paths(default_config_list, environment_lookup);

	entry_args a;
	switch (entry_scan(argc, argv, &a, stderr)) {
	case ENTRY_VERSION:
		printf("%s %s\n", program_name(), VORN_VERSION);
		return 0;
	case ENTRY_USAGE:
		return 1;
	case ENTRY_HELP:
		entry_help(stdout);
		return 0;
	case ENTRY_RUN:
		break;
	}
	flags |= a.flags;
	features = a.features;
	// Each -v raises the log level one more step.
	for (int i = 0; i < a.verbose; i++)
		log_raise_level();
	if (a.config_given) {
		config_file_list = a.config_files;
		config_quiet = 0;
	}
	if (a.shell_command != nullptr) {
		startup_shell_command = a.shell_command;
		startup_shell_given = true;
	}

	// Running inside a session (VORN is set) or a UTF-8 locale turns on UTF-8 for the client.
	if (getenv("VORN") != nullptr || entry_locale_is_utf8())
		flags |= client_flag_utf8;

	// Services are installed before the hand-over, which may run this program in a server's place.
	process_services_install();
	// A server running this program in its place, or trying it first.
	upgrade_handover_entry();

	socket_path_request req;
	req.s_path = a.s_path;
	req.label = a.label;
	req.vorn_env = getenv("VORN");
	req.lookup = environment_lookup;
	bool from_default = false;
	std::string cause;
	if (!socket_path_resolve(&req, &socket_path, &from_default, &cause)) {
		fprintf(stderr, "%s\n", cause.c_str());
		return 1;
	}
	if (from_default)
		flags |= client_flag_default_socket;
	client_flag_word = flags;

	struct event_base *base = event_base_create();
	if (base == nullptr) {
		fprintf(stderr, "%s: event_base_create failed\n", program_name());
		return 1;
	}
	// Only the words from first_word on go to the client, as the command and its flags.
	return client_process_run(base, argc - a.first_word, argv + a.first_word, flags, features);
}
