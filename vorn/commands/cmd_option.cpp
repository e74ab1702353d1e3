// Option, key, buffer and environment commands: their rows of the command table.
// A run operation written here replaces cmd_exec_unavailable in its row.
#include "commands/cmd.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_option_exec.h"
#include "commands/key_bindings.h"

// set-option, set-window-option, set-hook: the value may be a block.
static args_expect
set_value_args(args *, unsigned index, std::string *)
{
	// Only the second positional, the value, may be given as a command block as well as a string;
	// the option or hook name at index 0 and anything after it is read as a plain string, so
	// `set-hook -g name { ... }` keeps its block while the name stays text.
	return index == 1 ? ARGS_EXPECT_COMMANDS_OR_STRING : ARGS_EXPECT_STRING;
}

// The argument spec lists the flags (`n` and `r` take nothing, `N` and `T` each take a value,
// marked by the colon), then the least and most positionals (here one, the key, and -1 for the
// upper bound), then the callback that decides how each positional is parsed.
extern const command_entry cmd_bind_key_entry = {
	.name = "bind-key",
	.alias = "bind",
	.args = { "nrN:T:", 1, -1, cmd_args_commands_or_string },
	.usage = "[-nr] [-T key-table] [-N note] key [command [arguments]]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_bind_key_exec,
};

// delete-buffer runs through cmd_set_buffer_exec, the same operation as set-buffer, and accepts no
// positionals, only the buffer named by -b.
extern const command_entry cmd_delete_buffer_entry = {
	.name = "delete-buffer",
	.alias = "deleteb",
	.args = { "b:", 0, 0, nullptr },
	.usage = "[-b buffer-name]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_set_buffer_exec,
};

// Neither -F nor -f takes a positional, so any word after the flags is refused by the 0, 0 bounds.
extern const command_entry cmd_list_buffers_entry = {
	.name = "list-buffers",
	.alias = "lsb",
	.args = { "F:f:", 0, 0, nullptr },
	.usage = "[-F format] [-f filter]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_list_buffers_exec,
};

// list-commands and list-keys are the only rows here with ENTRY_STARTS_SERVER; every other row
// carries ENTRY_AFTER_HOOK alone or with client flags.
extern const command_entry cmd_list_commands_entry = {
	.name = "list-commands",
	.alias = "lscm",
	.args = { "F:", 0, 1, nullptr },
	.usage = "[-F format] [command]",
	.source = {},
	.target = {},
	.flags = ENTRY_STARTS_SERVER | ENTRY_AFTER_HOOK,
	.exec = cmd_list_commands_exec,
};

// At most one positional, the key, narrows the listing; `-P` and `-T` take values while `1`, `a`
// and `N` are plain switches.
extern const command_entry cmd_list_keys_entry = {
	.name = "list-keys",
	.alias = "lsk",
	.args = { "1aNP:T:", 0, 1, nullptr },
	.usage = "[-1aN] [-P prefix-string] [-T key-table] [key]",
	.source = {},
	.target = {},
	.flags = ENTRY_STARTS_SERVER | ENTRY_AFTER_HOOK,
	.exec = cmd_list_keys_exec,
};

// Here -t names a client, not a pane: the target field stays empty and ENTRY_CLIENT_FROM_T with
// ENTRY_CLIENT_OPTIONAL takes the client from it, letting the command go on when there is none.
extern const command_entry cmd_load_buffer_entry = {
	.name = "load-buffer",
	.alias = "loadb",
	.args = { "b:t:w", 1, 1, nullptr },
	.usage = "[-w] [-b buffer-name] [-t target-client] path",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_T | ENTRY_CLIENT_OPTIONAL,
	.exec = cmd_load_buffer_exec,
};

// The target is a pane found from -t with no FIND_CANFAIL, unlike the option rows below, so a
// failed lookup is not let through to cmd_paste_buffer_exec.
extern const command_entry cmd_paste_buffer_entry = {
	.name = "paste-buffer",
	.alias = "pasteb",
	.args = { "db:prs:t:", 0, 0, nullptr },
	.usage = "[-dpr] [-s separator] [-b buffer-name] [-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_paste_buffer_exec,
};

// Exactly one positional, the path, is required; show-buffer further down shares this run
// operation with no path at all.
extern const command_entry cmd_save_buffer_entry = {
	.name = "save-buffer",
	.alias = "saveb",
	.args = { "ab:", 1, 1, nullptr },
	.usage = "[-a] [-b buffer-name] path",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_save_buffer_exec,
};

// The positional bounds are 0 and -1, so the keys after the flags are optional and unbounded in
// the table; -N takes the repeat count as its value.
extern const command_entry cmd_send_keys_entry = {
	.name = "send-keys",
	.alias = "send",
	.args = { "FHlMN:Rt:X", 0, -1, nullptr },
	.usage = "[-FHlMRX] [-N repeat-count] [-t target-pane] key ...",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_send_keys_exec,
};

// send-prefix has no alias and no positionals; only `-2` and the target pane are accepted.
extern const command_entry cmd_send_prefix_entry = {
	.name = "send-prefix",
	.alias = nullptr,
	.args = { "2t:", 0, 0, nullptr },
	.usage = "[-2] [-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_send_prefix_exec,
};

// Like load-buffer, -t names a client through ENTRY_CLIENT_FROM_T; the data is one optional
// positional.
extern const command_entry cmd_set_buffer_entry = {
	.name = "set-buffer",
	.alias = "setb",
	.args = { "ab:t:n:w", 0, 1, nullptr },
	.usage = "[-aw] [-b buffer-name] [-n new-buffer-name] [-t target-client] data",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_T | ENTRY_CLIENT_OPTIONAL,
	.exec = cmd_set_buffer_exec,
};

// One or two positionals: the name and, when setting, its value; the session from -t may fail to
// resolve (FIND_CANFAIL) and the command still runs.
extern const command_entry cmd_set_environment_entry = {
	.name = "set-environment",
	.alias = "setenv",
	.args = { "Fhgrt:u", 1, 2, nullptr },
	.usage = "[-Fhgru] [-t target-session] name [value]",
	.source = {},
	.target = { 't', FIND_SESSION, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_set_environment_exec,
};

// set-hook shares cmd_set_option_exec, which recognises it by name; its -R flag makes that
// operation run the hook instead of storing anything.
extern const command_entry cmd_set_hook_entry = {
	.name = "set-hook",
	.alias = nullptr,
	.args = { "agpRt:uw", 1, 2, set_value_args },
	.usage = "[-agpRuw] [-t target-pane] hook [command]",
	.source = {},
	.target = { 't', FIND_PANE, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_set_option_exec,
};

// set-option, set-window-option and set-hook all run cmd_set_option_exec and all use
// set_value_args for their value; they differ in flags and in what -t finds.
extern const command_entry cmd_set_option_entry = {
	.name = "set-option",
	.alias = "set",
	.args = { "aFgopqst:uUw", 1, 2, set_value_args },
	.usage = "[-aFgopqsuUw] [-t target-pane] option [value]",
	.source = {},
	.target = { 't', FIND_PANE, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_set_option_exec,
};

// The target is found as a window rather than a pane, and cmd_set_option_exec tells this row apart
// by its name when choosing the option set.
extern const command_entry cmd_set_window_option_entry = {
	.name = "set-window-option",
	.alias = "setw",
	.args = { "aFgoqt:u", 1, 2, set_value_args },
	.usage = "[-aFgoqu] [-t target-window] option [value]",
	.source = {},
	.target = { 't', FIND_WINDOW, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_set_option_exec,
};

// show-buffer reuses cmd_save_buffer_exec with no path positional, where save-buffer requires one.
extern const command_entry cmd_show_buffer_entry = {
	.name = "show-buffer",
	.alias = "showb",
	.args = { "b:", 0, 0, nullptr },
	.usage = "[-b buffer-name]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_save_buffer_exec,
};

// Like set-environment, the session lookup may fail and the command still runs; the one optional
// positional names a single variable.
extern const command_entry cmd_show_environment_entry = {
	.name = "show-environment",
	.alias = "showenv",
	.args = { "hgst:", 0, 1, nullptr },
	.usage = "[-hgs] [-t target-session] [name]",
	.source = {},
	.target = { 't', FIND_SESSION, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_show_environment_exec,
};

// show-hooks, show-options and show-window-options all run cmd_show_options_exec.
extern const command_entry cmd_show_hooks_entry = {
	.name = "show-hooks",
	.alias = nullptr,
	.args = { "gpt:w", 0, 1, nullptr },
	.usage = "[-gpw] [-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_show_options_exec,
};

// Accepts at most one option name; the target pane may be missing (FIND_CANFAIL).
extern const command_entry cmd_show_options_entry = {
	.name = "show-options",
	.alias = "show",
	.args = { "AgHpqst:vw", 0, 1, nullptr },
	.usage = "[-AgHpqsvw] [-t target-pane] [option]",
	.source = {},
	.target = { 't', FIND_PANE, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_show_options_exec,
};

// The narrowest of the three show rows: only -g, -v and a window target.
extern const command_entry cmd_show_window_options_entry = {
	.name = "show-window-options",
	.alias = "showw",
	.args = { "gvt:", 0, 1, nullptr },
	.usage = "[-gv] [-t target-window] [option]",
	.source = {},
	.target = { 't', FIND_WINDOW, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_show_options_exec,
};

// Zero or one positional, with `a`, `n` and `q` as switches and -T taking the key table name.
extern const command_entry cmd_unbind_key_entry = {
	.name = "unbind-key",
	.alias = "unbind",
	.args = { "anqT:", 0, 1, nullptr },
	.usage = "[-anq] [-T key-table] key",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_unbind_key_exec,
};
