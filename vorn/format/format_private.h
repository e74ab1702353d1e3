// Shared between the format language (format.cpp) and the #(...) job
// records (format_job.cpp).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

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

std::string format_expand1(format_expand_state *es, std::string_view text);

// A time as ctime() shows it, without the newline: English names whatever
// the locale ("Sun Dec 13 08:45:42 2026").
std::string format_ctime_text(const struct tm *tm);

// The output of the #(...) command cmd for this expansion.
std::string format_job_get(format_expand_state *es, std::string_view cmd);
