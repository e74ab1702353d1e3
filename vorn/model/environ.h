// Environments: ordered name-to-value sets. The server owns the global
// environment; each session and client owns its own. They feed programs
// started in panes and jobs. Single-threaded (the server loop).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

struct options;
struct session;

enum : int {
	ENV_HIDDEN = 0x1, // not passed to new processes; listed only on request
};

// One variable, owned by its table.
struct env_entry {
	std::string name;
	std::string value;
	bool has_value = false; // false: removed from the environment of new processes
	int flags = 0;
};

// A set of variables in name order (byte comparison).
struct env_table {
	std::map<std::string, std::unique_ptr<env_entry>, std::less<>> entries;
};

extern env_table *global_environment;

using env_table_ptr = std::unique_ptr<env_table>;
env_table_ptr env_table_create();
// For tables held by pointer in records (a session's, the global one).
void env_table_destroy(env_table *env);
env_entry *env_first(env_table *env);
env_entry *env_next(env_table *env, env_entry *entry);
env_entry *env_lookup(env_table *env, std::string_view name);
env_entry *env_assign(env_table *env, std::string_view name, int flags, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
env_entry *env_mark_removed(env_table *env, std::string_view name);
void env_assign_pair(env_table *env, std::string_view text, int flags);
void env_delete(env_table *env, std::string_view name);
void env_copy_into(env_table *source, env_table *destination);
// Copies the variables named by the update-environment patterns of oo.
void env_refresh_from(options *oo, env_table *source, env_table *destination);
// Replaces the process environment by the visible variables that have values.
void env_export_process(env_table *env);
void env_dump_log(env_table *env, const char *prefix, ...) __attribute__((format(printf, 2, 3)));

// What a new pane or job program gets: the global environment, then the
// session's (when given), the terminal variables unless skip_terminal, and
// VORN naming the server socket, server pid and session id (-1 without).
env_table_ptr env_for_new_process(session *s, bool skip_terminal);
// The same from explicit parts (the server's socket path and process id).
env_table_ptr env_build_for_process(env_table *session_env, int session_id, bool skip_terminal,
    const char *socket_path, long server_pid);

// Set once the start-up configuration files have run: until then new
// processes do not get the terminal variables, and the first client waits.
extern bool cfg_loaded;
