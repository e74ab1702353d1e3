// Shared between the format language (format.cpp), its replacements
// (format_replace.cpp) and the #(...) job records (format_job.cpp).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "format/format.h"

struct format_context;

// Expansion flags of one nested call.
enum : int {
	FORMAT_EXPAND_TIME = 0x1,
	FORMAT_EXPAND_NOJOBS = 0x2,
};

// The state of one (nested) expansion.
struct format_expand_state {
	format_context *ft = nullptr;
	unsigned loop = 0; // nesting depth, 0 to FORMAT_LOOP_LIMIT
	int flags = 0; // FORMAT_EXPAND_*
	// Nested calls left to the whole expansion, shared by every level; loops
	// and repeated re-expansion multiply work in ways depth alone cannot bound.
	unsigned long *budget = nullptr;
};

// Nested calls one top-level expansion may make.
inline constexpr unsigned long FORMAT_EXPAND_BUDGET = 50000;

// Logs one step when the debug log is on or the context is verbose.
void format_log_step(format_expand_state *es, const char *from, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Whether a step would be logged or shown, tested before the arguments of
// a step are put together.
inline bool
format_logging(const format_expand_state *es)
{
	return log_level() != 0 || (es->ft->flags & FORMAT_VERBOSE);
}

#define flog(es, ...) \
	do { \
		if (format_logging(es)) \
			format_log_step(es, __func__, __VA_ARGS__); \
	} while (0)
// The same with the step's name given.
#define flog_at(es, from, ...) \
	do { \
		if (format_logging(es)) \
			format_log_step(es, from, __VA_ARGS__); \
	} while (0)

std::string format_expand1(format_expand_state *es, std::string_view text);

// A time as ctime() shows it, without the newline: English names whatever
// the locale ("Sun Dec 13 08:45:42 2026").
std::string format_ctime_text(const struct tm *tm);

// The output of the #(...) command cmd for this expansion.
std::string format_job_get(format_expand_state *es, std::string_view cmd);

// Widest padding and precision a replacement may ask for: nothing drawn is
// wider, and a larger figure would only exhaust memory.
inline constexpr int FORMAT_MAX_WIDTH = 10000;
inline constexpr int FORMAT_MAX_PRECISION = 100;

// Modifier bits collected from a modifier list.
enum : int {
	MOD_LITERAL = 0x1,
	MOD_CHARACTER = 0x2,
	MOD_COLOUR = 0x4,
	MOD_BASENAME = 0x8,
	MOD_DIRNAME = 0x10,
	MOD_LENGTH = 0x20,
	MOD_WIDTH = 0x40,
	MOD_EXPAND = 0x80,
	MOD_EXPAND_TIME = 0x100,
	MOD_SESSIONS = 0x200,
	MOD_WINDOWS = 0x400,
	MOD_PANES = 0x800,
	MOD_TIME = 0x1000,
	MOD_PRETTY = 0x2000,
	MOD_QUOTE_SHELL = 0x4000,
	MOD_QUOTE_STYLE = 0x8000,
	MOD_WINDOW_NAME = 0x10000,
	MOD_SESSION_NAME = 0x20000,
	MOD_SEARCH = 0x40000,
};

// One modifier of a replacement and its arguments.
struct format_modifier {
	std::string name; // one or two characters
	std::vector<std::string> argv;
};

// Parses the modifier list at the start of text. Returns false when the text
// has no (valid) list; then the whole text is the key.
bool format_build_modifiers(format_expand_state *es, std::string_view text,
    std::vector<format_modifier> *list, std::string_view *key);
// Looks a name up and applies the time, path and quoting modifiers.
bool format_lookup(format_expand_state *es, std::string_view name, int modifiers,
    const std::string &time_format, std::string *out);
// Finds the first of ends at nesting level 0, skipping "#" escapes and
// nested "#{...}"; npos when there is none.
size_t format_scan_to(std::string_view s, const char *ends);
// Splits at the first top-level ","; false when there is none.
bool format_split_pair(format_expand_state *es, std::string_view text, bool expand,
    std::string *left, std::string *right);
// A whole decimal number within [min, max] (libbsd's strtonum).
bool format_whole_number(const std::string &text, long long min, long long max, long long *out);
// Expands one "#{...}" (text is what is inside the braces) into out; false
// when it is not a valid replacement.
bool format_replace(format_expand_state *es, std::string_view text, std::string *out);
