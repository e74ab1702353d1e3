// Session and client commands: their rows of the command table. The run
// operations are in cmd_session_exec.cpp.
#include "commands/cmd.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_session_exec.h"

// Each args string lists the accepted flags as letters, and a colon after a letter means that flag
// takes a value. Target stays empty here because attach_session resolves -t itself: as a pane when
// the text has ':' or '.', and as a session otherwise.
extern const command_entry cmd_attach_session_entry = {
	.name = "attach-session",
	.alias = "attach",
	.args = { "c:dEf:rt:x", 0, 0, nullptr },
	.usage = "[-dErx] [-c working-directory] [-f flags] [-t target-session]",
	.source = {},
	.target = {},
	.flags = ENTRY_STARTS_SERVER | ENTRY_READ_ONLY_OK,
	.exec = cmd_attach_session_exec,
};

// The -s session is resolved into the item's source and may fail. When it does, the run operation
// returns done without detaching anything. suspend-client shares this run operation and is told
// apart by its row's address.
extern const command_entry cmd_detach_client_entry = {
	.name = "detach-client",
	.alias = "detach",
	.args = { "aE:s:t:P", 0, 0, nullptr },
	.usage = "[-aP] [-E shell-command] [-s target-session] [-t target-client]",
	.source = { 's', FIND_SESSION, FIND_CANFAIL },
	.target = {},
	.flags = ENTRY_READ_ONLY_OK | ENTRY_CLIENT_FROM_T,
	.exec = cmd_detach_client_exec,
};

// has-session shares new-session's run operation, which returns done at once for this row. Any
// failure therefore comes from resolving -t.
extern const command_entry cmd_has_session_entry = {
	.name = "has-session",
	.alias = "has",
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-session]",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = 0,
	.exec = cmd_new_session_exec,
};

// The rows are extern so the run operations can compare cmd->entry with their addresses.
// kill-server and start-server share one run operation, and only this row makes it send SIGTERM.
extern const command_entry cmd_kill_server_entry = {
	.name = "kill-server",
	.alias = nullptr,
	.args = { "", 0, 0, nullptr },
	.usage = "",
	.source = {},
	.target = {},
	.flags = 0,
	.exec = cmd_kill_server_exec,
};

extern const command_entry cmd_server_upgrade_entry = {
	.name = "server-upgrade",
	.alias = nullptr,
	.args = { "b:", 0, 0, nullptr },
	.usage = "[-b binary-path]",
	.source = {},
	.target = {},
	.flags = 0,
	.exec = cmd_server_upgrade_exec,
};

extern const command_entry cmd_kill_session_entry = {
	.name = "kill-session",
	.alias = nullptr,
	.args = { "aCt:", 0, 0, nullptr },
	.usage = "[-aC] [-t target-session]",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = 0,
	.exec = cmd_kill_session_exec,
};

extern const command_entry cmd_list_clients_entry = {
	.name = "list-clients",
	.alias = "lsc",
	.args = { "F:t:", 0, 0, nullptr },
	.usage = "[-F format] [-t target-session]",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = ENTRY_READ_ONLY_OK | ENTRY_AFTER_HOOK,
	.exec = cmd_list_clients_exec,
};

extern const command_entry cmd_list_sessions_entry = {
	.name = "list-sessions",
	.alias = "ls",
	.args = { "F:f:", 0, 0, nullptr },
	.usage = "[-F format] [-f filter]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_list_sessions_exec,
};

// lock-client, lock-server and lock-session share cmd_lock_exec, which picks whether to lock one
// client, a session's clients or all clients by comparing cmd->entry with these rows.
extern const command_entry cmd_lock_client_entry = {
	.name = "lock-client",
	.alias = "lockc",
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-client]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_T,
	.exec = cmd_lock_exec,
};

extern const command_entry cmd_lock_server_entry = {
	.name = "lock-server",
	.alias = "lock",
	.args = { "", 0, 0, nullptr },
	.usage = "",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_lock_exec,
};

extern const command_entry cmd_lock_session_entry = {
	.name = "lock-session",
	.alias = "locks",
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-session]",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_lock_exec,
};

// -t may fail to resolve here. When it names no session, the run operation treats the text as the
// name of a session group, either an existing one or a new one.
extern const command_entry cmd_new_session_entry = {
	.name = "new-session",
	.alias = "new",
	.args = { "Ac:dDe:EF:f:n:Ps:t:x:Xy:", 0, -1, nullptr },
	.usage =
	    "[-AdDEPX] [-c start-directory] [-e environment] [-F format] [-f flags] [-n window-name] [-s session-name] [-t target-session] [-x width] [-y height] [shell-command]",
	.source = {},
	.target = { 't', FIND_SESSION, FIND_CANFAIL },
	.flags = ENTRY_STARTS_SERVER,
	.exec = cmd_new_session_exec,
};

// When -c, -L, -R, -U or -D is given, the run operation only range-checks the adjustment and
// redraws. -A, -B and -C are passed to the host only for control clients.
extern const command_entry cmd_refresh_client_entry = {
	.name = "refresh-client",
	.alias = "refresh",
	.args = { "A:B:cC:Df:F:l::LRSt:U", 0, 1, nullptr },
	.usage =
	    "[-cDlLRSU] [-A pane:state] [-B name:what:format] [-C XxY] [-f flags] [-t target-client] [adjustment]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_T,
	.exec = cmd_refresh_client_exec,
};

// The run operation reads positional argument 0 without checking the count. The 1, 1 in this row
// matches the single new-name in the usage.
extern const command_entry cmd_rename_session_entry = {
	.name = "rename-session",
	.alias = "rename",
	.args = { "t:", 1, 1, nullptr },
	.usage = "[-t target-session] new-name",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_rename_session_exec,
};

// For this row the shared run operation does nothing, so ENTRY_STARTS_SERVER is the only effect
// the command has here.
extern const command_entry cmd_start_server_entry = {
	.name = "start-server",
	.alias = "start",
	.args = { "", 0, 0, nullptr },
	.usage = "",
	.source = {},
	.target = {},
	.flags = ENTRY_STARTS_SERVER,
	.exec = cmd_kill_server_exec,
};

extern const command_entry cmd_restore_sessions_entry = {
	.name = "restore-sessions",
	.alias = nullptr,
	.args = { "f:", 0, 0, nullptr },
	.usage = "[-f file]",
	.source = {},
	.target = {},
	.flags = ENTRY_STARTS_SERVER,
	.exec = cmd_restore_sessions_exec,
};

extern const command_entry cmd_suspend_client_entry = {
	.name = "suspend-client",
	.alias = "suspendc",
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-client]",
	.source = {},
	.target = {},
	.flags = ENTRY_CLIENT_FROM_T,
	.exec = cmd_detach_client_exec,
};

// The client to act on comes from -c (ENTRY_CLIENT_FROM_C). -t is resolved inside the run
// operation as a pane or a session, which is why target is empty.
extern const command_entry cmd_switch_client_entry = {
	.name = "switch-client",
	.alias = "switchc",
	.args = { "lc:EFnpt:rT:Z", 0, 0, nullptr },
	.usage = "[-ElnprZ] [-c target-client] [-t target-session] [-T key-table]",
	.source = {},
	.target = {},
	.flags = ENTRY_READ_ONLY_OK | ENTRY_CLIENT_FROM_C,
	.exec = cmd_switch_client_exec,
};
