// The table of configuration keywords: one record per global or
// service-level option with its help text and its parse and print
// operations. The reader looks keywords up here; -help prints from here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct conf_set;
struct SERVICE_OPTIONS;

// State of one configuration read (shared by included files).
struct conf_reader {
	conf_set *set = nullptr;
	SERVICE_OPTIONS *section = nullptr; // current section (the global one first)
	int depth = 0;                      // include nesting
	// When set, nothing is applied: the files the configuration names are
	// appended here (conf_named_files).
	std::vector<std::string> *files = nullptr;
	std::string *log_file = nullptr; // and the log file named here
};

enum conf_scope { CONF_SCOPE_GLOBAL, CONF_SCOPE_SERVICE };

enum conf_option_flag {
	CONF_OPT_SECRET = 1,   // never echo the value in messages
	CONF_OPT_FIPS_HELP = 2, // help line only when the FIPS provider can be loaded
	CONF_OPT_FILE = 4,      // the value names a file to read (conf_named_files)
	CONF_OPT_INCLUDE = 8,   // the value names a directory of files to read
	CONF_OPT_TARGET = 16,   // a repeatable target: the position of each value is kept
	CONF_OPT_LOG_FILE = 32, // the value names the log file (conf_named_files)
};

struct conf_option {
	const char *name;
	const char *alias; // second keyword, or nullptr
	conf_scope scope;
	int flags;
	const char *help;
	// Applies VALUE; returns nullptr or the error text.
	const char *(*parse)(conf_reader *r, std::string_view value);
	// Prints the -help line(s); nullptr prints "%-22s = " and the help text.
	void (*print)(const conf_option *opt);
};

std::span<const conf_option> conf_options();
// Finds a keyword (without regard to case); global keywords only while
// GLOBAL_ALLOWED.
const conf_option *conf_option_find(std::string_view keyword, bool global_allowed);

// Prints the -help line(s) of one option.
void conf_option_print_help(const conf_option *opt);

// Reads one included file into R's state; 0 or 1 (conf_read.cpp).
int conf_read_into(conf_reader *r, const char *name, int mode);
// The files configuration file NAME names, itself and included files first
// as they are met, and its log file into *LOG_FILE when given (conf_read.cpp).
void conf_named_files(const char *name, std::vector<std::string> *files,
    std::string *log_file = nullptr);
