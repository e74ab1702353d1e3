// Shared between the format language (format.cpp), its variable table
// (format_vars*.cpp) and the #(...) job records (format_job.cpp).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

struct format_context;
struct format_queue_ops;
struct mouse_report;

// The command queue's table, used until another is set.
extern const format_queue_ops format_queue_default_ops;

// The mouse event of the context's item, or null.
const mouse_report *format_item_mouse(const format_context *ft);

// Expansion flags of one nested call.
enum : int {
	FORMAT_EXPAND_TIME = 0x1,
	FORMAT_EXPAND_NOJOBS = 0x2,
};

// The state of one (nested) expansion.
struct format_expand_state {
	format_context *ft = nullptr;
	unsigned loop = 0; // nesting depth, 0 to FORMAT_LOOP_LIMIT
	int flags = 0;     // FORMAT_EXPAND_*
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

// A built-in variable by name: true when it has a value; *is_time set for
// time variables (then *seconds holds the value and *out its decimal text).
bool format_table_find(format_context *ft, std::string_view name, std::string *out,
                       time_t *seconds, bool *is_time);
// The same for a name that is a row of the table and not also an option's
// name, which needs no option lookup first: 1 with a value, 0 without one,
// -1 when the name is not such a row (look for an option, then the table).
int format_table_find_unshadowed(format_context *ft, std::string_view name, std::string *out,
	time_t *seconds, bool *is_time);
void format_table_visit(format_context *ft,
                        void (*cb)(const char *name, const char *value, void *arg), void *arg);

// The output of the #(...) command cmd for this expansion.
std::string format_job_get(format_expand_state *es, std::string_view cmd);

// The built-in variable names in table order: fills up to max, returns the count.
size_t format_table_names(const char **names, size_t max);
