// What the modes read of a command's arguments (the argument record belongs
// to the commands layer above, which installs these accessors at start-up).
#pragma once

struct args;

struct mode_args_ops {
	unsigned (*flag_count)(const args *a, char flag);
	const char *(*flag_value)(const args *a, char flag); // null when absent
	unsigned (*count)(const args *a); // positional words
	const char *(*word)(const args *a, unsigned i);
};

void mode_args_install(const mode_args_ops *ops);
unsigned mode_args_flag(const args *a, char flag);
// The value of a flag, or null when it is absent.
const char *mode_args_value(const args *a, char flag);
unsigned mode_args_count(const args *a);
const char *mode_args_word(const args *a, unsigned i);
