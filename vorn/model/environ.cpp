// Environments: assignment, removal marks, copying, the update from a
// client's environment and the environment of new processes.
#include "model/environ.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <unistd.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/str_printf.h"
#include "model/options.h"
#include "model/session.h"

bool cfg_loaded;

env_table *global_environment;

env_table_ptr
env_table_create()
{
	return std::make_unique<env_table>();
}

void
env_table_destroy(env_table *env)
{
	// Adopts the raw pointer so the table and its entries are destroyed when this scope ends. The
	// pointer must be one released from env_table_create.
	env_table_ptr owned(env);
}

env_entry *
env_first(env_table *env)
{
	if (env->entries.empty())
		return nullptr;
	return env->entries.begin()->second.get();
}

env_entry *
env_next(env_table *env, env_entry *entry)
{
	// upper_bound on the current name finds the next name in order. Other entries may therefore be
	// added or deleted between calls, but entry itself must still be valid.
	auto it = env->entries.upper_bound(entry->name);
	if (it == env->entries.end())
		return nullptr;
	return it->second.get();
}

env_entry *
env_lookup(env_table *env, std::string_view name)
{
	auto it = env->entries.find(name);
	if (it == env->entries.end())
		return nullptr;
	return it->second.get();
}

static env_entry *
find_or_create(env_table *env, std::string_view name)
{
	env_entry *e = env_lookup(env, name);
	if (e != nullptr)
		return e;
	// Entries are heap-allocated, so pointers returned here stay stable as the map grows. A new
	// entry has no value and flags 0.
	auto fresh = std::make_unique<env_entry>();
	fresh->name = std::string(name);
	e = fresh.get();
	env->entries.emplace(e->name, std::move(fresh));
	return e;
}

static env_entry *
assign_value(env_table *env, std::string_view name, int flags, std::string value)
{
	env_entry *e = find_or_create(env, name);
	e->value = std::move(value);
	e->has_value = true;
	// Assigning replaces the flags of an existing entry as well as its value.
	e->flags = flags;
	return e;
}

env_entry *
env_assign(env_table *env, std::string_view name, int flags, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string value = string_vprintf(fmt, ap);
	va_end(ap);
	return assign_value(env, name, flags, std::move(value));
}

env_entry *
env_mark_removed(env_table *env, std::string_view name)
{
	env_entry *e = env_lookup(env, name);
	if (e == nullptr) {
		e = find_or_create(env, name);
		e->flags = 0;
	}
	// The entry is kept, so a removal mark still exists to be copied into other tables, where it
	// hides an inherited value. Flags of an existing entry are left as they were.
	e->value.clear();
	e->has_value = false;
	return e;
}

void
env_assign_pair(env_table *env, std::string_view text, int flags)
{
	// The split is at the first '=', so "A=b=c" sets A to "b=c". Text with no '=' is ignored.
	size_t equals = text.find('=');
	if (equals == std::string_view::npos)
		return;
	assign_value(env, text.substr(0, equals), flags, std::string(text.substr(equals + 1)));
}

void
env_delete(env_table *env, std::string_view name)
{
	auto it = env->entries.find(name);
	if (it != env->entries.end())
		env->entries.erase(it);
}

void
env_copy_into(env_table *source, env_table *destination)
{
	for (auto &[name, e] : source->entries) {
		// Removal marks are copied as marks. Layering a session table over a copy of the global
		// one therefore removes a global variable that the session marked.
		if (e->has_value)
			assign_value(destination, name, e->flags, e->value);
		else
			env_mark_removed(destination, name);
	}
}

void
env_refresh_from(options *oo, env_table *source, env_table *destination)
{
	options_entry *o = options_lookup(oo, "update-environment");
	if (o == nullptr)
		return;
	// For each pattern, only the first source name in byte order that matches is copied, and it
	// gets flags 0. If nothing matches, the pattern text itself is marked removed. For example,
	// "DISPLAY" absent from the client clears DISPLAY in the destination.
	for (options_array_item *a = options_list_first(o); a != nullptr;
	     a = options_list_next(a)) {
		const std::string &pattern = options_list_item_string(a);
		bool found = false;
		for (auto &[name, e] : source->entries) {
			if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
				if (e->has_value)
					assign_value(destination, name, 0, e->value);
				else
					env_mark_removed(destination, name);
				found = true;
				break;
			}
		}
		if (!found)
			env_mark_removed(destination, pattern);
	}
}

void
env_export_process(env_table *env)
{
	// Clears the whole process environment first, so only entries from env survive. Removed,
	// hidden and empty-named entries are skipped.
	clearenv();
	for (auto &[name, e] : env->entries) {
		if (!e->has_value || name.empty() || (e->flags & ENV_HIDDEN))
			continue;
		setenv(name.c_str(), e->value.c_str(), 1);
	}
}

void
env_dump_log(env_table *env, const char *prefix, ...)
{
	// Returns before formatting anything when logging is off.
	if (log_level() == 0)
		return;
	va_list ap;
	va_start(ap, prefix);
	std::string p = string_vprintf(prefix, ap);
	va_end(ap);
	for (auto &[name, e] : env->entries) {
		if (e->has_value && !name.empty())
			log_line("%s%s=%s", p.c_str(), name.c_str(), e->value.c_str());
	}
}

env_table_ptr
env_for_new_process(session *s, bool skip_terminal)
{
	// Without a session, VORN carries -1 as the session id.
	if (s == nullptr)
		return env_build_for_process(
		    nullptr, -1, skip_terminal, socket_path.c_str(), (long)getpid());
	return env_build_for_process(
	    s->environment, (int)s->id, skip_terminal, socket_path.c_str(), (long)getpid());
}

env_table_ptr
env_build_for_process(env_table *session_env, int session_id, bool skip_terminal,
    const char *socket_path, long server_pid)
{
	env_table_ptr owned = env_table_create();
	env_table *env = owned.get();
	// Order matters: session entries override global ones. The terminal variables and VORN are set
	// last, so they override any copied value. VORN reads "socket,pid,session-id".
	if (global_environment != nullptr)
		env_copy_into(global_environment, env);
	if (session_env != nullptr)
		env_copy_into(session_env, env);
	if (!skip_terminal) {
		env_assign(env, "TERM", 0, "%s",
		    options_text(global_server_options, "default-terminal").c_str());
		env_assign(env, "TERM_PROGRAM", 0, "%s", "vorn");
		env_assign(env, "TERM_PROGRAM_VERSION", 0, "%s", VORN_VERSION);
	}
	env_assign(env, "VORN", 0, "%s,%ld,%d", socket_path, server_pid, session_id);
	return owned;
}
