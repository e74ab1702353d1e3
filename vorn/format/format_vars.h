// The built-in format variables ("session_name", "pane_id", ...). Their rows
// read every layer of the program, so the table lives at the top and is
// installed here at start-up; with none installed, only options, caller
// variables and the environment expand.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

struct format_context;

struct format_vars_ops {
	// A built-in variable by name: true when it has a value; *is_time set
	// for time variables (then *seconds holds the value and *out its
	// decimal text).
	bool (*find)(format_context *ft, std::string_view name, std::string *out, time_t *seconds,
	    bool *is_time);
	// The same for a name that is a row of the table and not also an
	// option's name, which needs no option lookup first: 1 with a value, 0
	// without one, -1 when the name is not such a row (look for an option,
	// then the table).
	int (*find_unshadowed)(format_context *ft, std::string_view name, std::string *out,
	    time_t *seconds, bool *is_time);
	// Calls cb for every built-in variable with a value.
	void (*visit)(format_context *ft,
	    void (*cb)(const char *name, const char *value, void *arg), void *arg);
};
void format_set_vars_ops(const format_vars_ops *ops);
