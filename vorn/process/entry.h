// The program entry: locale checks, the command line, the process-wide
// start-up state (socket path, configuration files, client flags) and the
// hand-over to the client. The state is inherited by the forked server.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/paths.h"
#include "commands/cfg.h"

extern std::string startup_shell_command; // -c; empty when not given
extern bool startup_shell_given;
extern uint64_t client_flag_word;
extern int features;

// Result of scanning the command line.
struct entry_args {
	uint64_t flags = 0;
	int features = 0;
	const char *s_path = nullptr;
	const char *label = nullptr;
	const char *shell_command = nullptr;
	std::vector<std::string> config_files; // -f, in order
	bool config_given = false;
	int verbose = 0;
	int first_word = 0; // index of the first command word
};

enum entry_scan_result {
	ENTRY_RUN,
	ENTRY_VERSION,
	ENTRY_USAGE,
	ENTRY_HELP
};

// Scans the options; messages go to err. Applies the argument checks.
entry_scan_result entry_scan(int argc, char **argv, entry_args *a, FILE *err);
void entry_usage(FILE *err);
// Adds feature names (split at any of seps) to *bits; stops at an unknown
// name. The terminal description module replaces this table.
void entry_features_add(int *bits, const char *names, const char *seps);
// The names of the feature bits, joined by ",".
std::string entry_features_names(int bits);
// Whether the locale variables ask for UTF-8.
bool entry_locale_is_utf8();
// Key style from VISUAL/EDITOR: 1 vi, 0 emacs.
int entry_key_style(const char *editor);
// Makes the global option sets and fills in the defaults taken from the
// environment (default-shell, editor, status-keys, mode-keys); nothing
// when they exist already.
void entry_seed_global_options();

int vorn_main(int argc, char **argv);
