// Window and pane commands: their rows of the command table.
// A run operation written here replaces cmd_exec_unavailable in its row.
#include "commands/cmd.h"
#include "commands/cmd_choose_exec.h"
#include "commands/cmd_copy_mode_exec.h"
#include "commands/cmd_display_panes_exec.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_layout_exec.h"
#include "commands/cmd_pane_exec.h"
#include "commands/cmd_pane_io_exec.h"
#include "commands/cmd_select_window_exec.h"
#include "commands/cmd_window_exec.h"
#include "commands/cmd_window_link_exec.h"

// Each row gives the name, the alias and the option letters (a letter before ':' takes a value),
// with the least and most positional counts and a fourth argument field that most rows leave null.
// It then gives the usage text, how -s and -t resolve (flag letter, object kind, find flags), the
// entry flags and the run operation. Here -t resolves with FIND_WINDOW_INDEX, so it can carry a
// window index.
extern const command_entry cmd_break_pane_entry = {
	.name = "break-pane",
	.alias = "breakp",
	.args = { "abdPF:n:s:t:", 0, 0, nullptr },
	.usage = "[-abdP] [-F format] [-n window-name] [-s src-pane] [-t dst-window]",
	.source = { 's', FIND_PANE, 0 },
	.target = { 't', FIND_WINDOW, FIND_WINDOW_INDEX },
	.flags = 0,
	.exec = cmd_break_pane_exec,
};

// Only -t is resolved, as a pane; -b names a buffer, and -S and -E take line numbers.
extern const command_entry cmd_capture_pane_entry = {
	.name = "capture-pane",
	.alias = "capturep",
	.args = { "ab:CeE:JNpPqS:t:", 0, 0, nullptr },
	.usage = "[-aCeJNpPq] [-b buffer-name] [-E end-line] [-S start-line] [-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_capture_pane_exec,
};

// ENTRY_AFTER_HOOK is set on this row, as on capture-pane and clock-mode, and left clear on
// break-pane, find-window and the other rows with flags 0.
extern const command_entry cmd_clear_history_entry = {
	.name = "clear-history",
	.alias = "clearhist",
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_clear_history_exec,
};

extern const command_entry cmd_clock_mode_entry = {
	.name = "clock-mode",
	.alias = nullptr,
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_clock_mode_exec,
};

// Besides its -t pane, copy-mode resolves an optional -s pane as its source.
extern const command_entry cmd_copy_mode_entry = {
	.name = "copy-mode",
	.alias = nullptr,
	.args = { "eHMs:t:uq", 0, 0, nullptr },
	.usage = "[-eHMuq] [-s src-pane] [-t target-pane]",
	.source = { 's', FIND_PANE, 0 },
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_copy_mode_exec,
};

// No source or target is resolved here, because with ENTRY_CLIENT_FROM_T the -t option names a
// client, as the usage shows. The one optional positional argument is a template, taken through
// cmd_args_commands_or_string.
extern const command_entry cmd_display_panes_entry = {
	.name = "display-panes",
	.alias = "displayp",
	.args = { "bd:Nt:", 0, 1, cmd_args_commands_or_string },
	.usage = "[-bN] [-d duration] [-t target-client] [template]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_T,
	.exec = cmd_display_panes_exec,
};

// Exactly one positional argument, the match string, is required.
extern const command_entry cmd_find_window_entry = {
	.name = "find-window",
	.alias = "findw",
	.args = { "CiNrt:TZ", 1, 1, nullptr },
	.usage = "[-CiNrTZ] [-t target-pane] match-string",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_find_window_exec,
};

// The source resolves with FIND_DEFAULT_MARKED, as for move-pane, swap-pane and swap-window;
// move-pane shares this run operation.
extern const command_entry cmd_join_pane_entry = {
	.name = "join-pane",
	.alias = "joinp",
	.args = { "bdfhvp:l:s:t:", 0, 0, nullptr },
	.usage = "[-bdfhv] [-l size] [-s src-pane] [-t dst-pane]",
	.source = { 's', FIND_PANE, FIND_DEFAULT_MARKED },
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_join_pane_exec,
};

// -a takes no value; the pane comes from -t alone.
extern const command_entry cmd_kill_pane_entry = {
	.name = "kill-pane",
	.alias = "killp",
	.args = { "at:", 0, 0, nullptr },
	.usage = "[-a] [-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_kill_pane_exec,
};

// kill-window resolves -t as a window. Its run operation kills that window, or with -a every other
// window of the session.
extern const command_entry cmd_kill_window_entry = {
	.name = "kill-window",
	.alias = "killw",
	.args = { "at:", 0, 0, nullptr },
	.usage = "[-a] [-t target-window]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = 0,
	.exec = cmd_kill_window_exec,
};

// last-pane shares cmd_select_pane_exec with select-pane, but resolves -t as a window rather than
// a pane.
extern const command_entry cmd_last_pane_entry = {
	.name = "last-pane",
	.alias = "lastp",
	.args = { "det:Z", 0, 0, nullptr },
	.usage = "[-deZ] [-t target-window]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = 0,
	.exec = cmd_select_pane_exec,
};

// last-window, next-window, previous-window and select-window all run cmd_select_window_exec; the
// first three resolve -t as a session.
extern const command_entry cmd_last_window_entry = {
	.name = "last-window",
	.alias = "last",
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-session]",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = 0,
	.exec = cmd_select_window_exec,
};

// The target is empty because cmd_link_window_exec resolves -t itself, as a window index or, for
// move-window -r, as a session. link-window and move-window share that function, which tells them
// apart by entry address.
extern const command_entry cmd_link_window_entry = {
	.name = "link-window",
	.alias = "linkw",
	.args = { "abdks:t:", 0, 0, nullptr },
	.usage = "[-abdk] [-s src-window] [-t dst-window]",
	.source = { 's', FIND_WINDOW, 0 },
	.target = {},
	.flags = 0,
	.exec = cmd_link_window_exec,
};

// -t resolves as a window; -F gives a format and -f a filter.
extern const command_entry cmd_list_panes_entry = {
	.name = "list-panes",
	.alias = "lsp",
	.args = { "asF:f:t:", 0, 0, nullptr },
	.usage = "[-as] [-F format] [-f filter] [-t target-window]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_list_panes_exec,
};

extern const command_entry cmd_list_windows_entry = {
	.name = "list-windows",
	.alias = "lsw",
	.args = { "F:f:at:", 0, 0, nullptr },
	.usage = "[-a] [-F format] [-f filter] [-t target-session]",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_list_windows_exec,
};

// move-pane matches join-pane in letters, source, target and run operation.
extern const command_entry cmd_move_pane_entry = {
	.name = "move-pane",
	.alias = "movep",
	.args = { "bdfhvp:l:s:t:", 0, 0, nullptr },
	.usage = "[-bdfhv] [-l size] [-s src-pane] [-t dst-pane]",
	.source = { 's', FIND_PANE, FIND_DEFAULT_MARKED },
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_join_pane_exec,
};

// Same as link-window plus -r, which only renumbers the target's session group.
extern const command_entry cmd_move_window_entry = {
	.name = "move-window",
	.alias = "movew",
	.args = { "abdkrs:t:", 0, 0, nullptr },
	.usage = "[-abdkr] [-s src-window] [-t dst-window]",
	.source = { 's', FIND_WINDOW, 0 },
	.target = {},
	.flags = 0,
	.exec = cmd_link_window_exec,
};

// The most positional arguments is -1 here, as in the respawn and split-window rows, whose usage
// ends in shell-command. -t resolves with FIND_WINDOW_INDEX, and cmd_new_window_exec reads
// target->idx.
extern const command_entry cmd_new_window_entry = {
	.name = "new-window",
	.alias = "neww",
	.args = { "abc:de:F:kn:PSt:", 0, -1, nullptr },
	.usage =
	    "[-abdkPS] [-c start-directory] [-e environment] [-F format] [-n window-name] [-t target-window] [shell-command]",
	.source = {},
	.target = { 't', FIND_WINDOW, FIND_WINDOW_INDEX },
	.flags = 0,
	.exec = cmd_new_window_exec,
};

// next-layout, previous-layout and select-layout share cmd_select_layout_exec; the first two
// resolve -t as a window, select-layout as a pane.
extern const command_entry cmd_next_layout_entry = {
	.name = "next-layout",
	.alias = "nextl",
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-window]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_select_layout_exec,
};

// next-window and previous-window accept the same letters, -a and -t.
extern const command_entry cmd_next_window_entry = {
	.name = "next-window",
	.alias = "next",
	.args = { "at:", 0, 0, nullptr },
	.usage = "[-a] [-t target-session]",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = 0,
	.exec = cmd_select_window_exec,
};

// At most one positional argument, the shell command.
extern const command_entry cmd_pipe_pane_entry = {
	.name = "pipe-pane",
	.alias = "pipep",
	.args = { "IOot:", 0, 1, nullptr },
	.usage = "[-IOo] [-t target-pane] [shell-command]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_pipe_pane_exec,
};

extern const command_entry cmd_previous_layout_entry = {
	.name = "previous-layout",
	.alias = "prevl",
	.args = { "t:", 0, 0, nullptr },
	.usage = "[-t target-window]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_select_layout_exec,
};

extern const command_entry cmd_previous_window_entry = {
	.name = "previous-window",
	.alias = "prev",
	.args = { "at:", 0, 0, nullptr },
	.usage = "[-a] [-t target-session]",
	.source = {},
	.target = { 't', FIND_SESSION, 0 },
	.flags = 0,
	.exec = cmd_select_window_exec,
};

// Exactly one positional argument, the new name, which cmd_rename_window_exec format-expands.
extern const command_entry cmd_rename_window_entry = {
	.name = "rename-window",
	.alias = "renamew",
	.args = { "t:", 1, 1, nullptr },
	.usage = "[-t target-window] new-name",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_rename_window_exec,
};

// At most one positional argument, the adjustment; -x and -y take sizes.
extern const command_entry cmd_resize_pane_entry = {
	.name = "resize-pane",
	.alias = "resizep",
	.args = { "DLMRTt:Ux:y:Z", 0, 1, nullptr },
	.usage = "[-DLMRTUZ] [-x width] [-y height] [-t target-pane] [adjustment]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_resize_pane_exec,
};

extern const command_entry cmd_resize_window_entry = {
	.name = "resize-window",
	.alias = "resizew",
	.args = { "aADLRt:Ux:y:", 0, 1, nullptr },
	.usage = "[-aADLRU] [-x width] [-y height] [-t target-window] [adjustment]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_resize_window_exec,
};

// respawn-pane and respawn-window share cmd_respawn_exec, which tells them apart by entry address.
// -t resolves as a pane here and as a window in the next row.
extern const command_entry cmd_respawn_pane_entry = {
	.name = "respawn-pane",
	.alias = "respawnp",
	.args = { "c:e:kt:", 0, -1, nullptr },
	.usage = "[-k] [-c start-directory] [-e environment] [-t target-pane] [shell-command]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_respawn_exec,
};

extern const command_entry cmd_respawn_window_entry = {
	.name = "respawn-window",
	.alias = "respawnw",
	.args = { "c:e:kt:", 0, -1, nullptr },
	.usage = "[-k] [-c start-directory] [-e environment] [-t target-window] [shell-command]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = 0,
	.exec = cmd_respawn_exec,
};

// -D, -U and -Z take no value; -t resolves as a window.
extern const command_entry cmd_rotate_window_entry = {
	.name = "rotate-window",
	.alias = "rotatew",
	.args = { "Dt:UZ", 0, 0, nullptr },
	.usage = "[-DUZ] [-t target-window]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = 0,
	.exec = cmd_rotate_window_exec,
};

extern const command_entry cmd_select_layout_entry = {
	.name = "select-layout",
	.alias = "selectl",
	.args = { "Enopt:", 0, 1, nullptr },
	.usage = "[-Enop] [-t target-pane] [layout-name]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_select_layout_exec,
};

// Letters such as P and T are followed by ':' and take values; -T is the title.
extern const command_entry cmd_select_pane_entry = {
	.name = "select-pane",
	.alias = "selectp",
	.args = { "DdegLlMmP:RT:t:UZ", 0, 0, nullptr },
	.usage = "[-DdeLlMmRUZ] [-T title] [-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_select_pane_exec,
};

extern const command_entry cmd_select_window_entry = {
	.name = "select-window",
	.alias = "selectw",
	.args = { "lnpTt:", 0, 0, nullptr },
	.usage = "[-lnpT] [-t target-window]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = 0,
	.exec = cmd_select_window_exec,
};

// As in new-window, the most positional arguments is -1. -l takes a size, and -c, -e and -F take a
// directory, an environment entry and a format.
extern const command_entry cmd_split_window_entry = {
	.name = "split-window",
	.alias = "splitw",
	.args = { "bc:de:fF:hIl:p:Pt:vZ", 0, -1, nullptr },
	.usage =
	    "[-bdefhIPvZ] [-c start-directory] [-e environment] [-F format] [-l size] [-t target-pane][shell-command]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_split_window_exec,
};

// swap-pane and swap-window resolve the source with FIND_DEFAULT_MARKED; their run operations read
// both source and target.
extern const command_entry cmd_swap_pane_entry = {
	.name = "swap-pane",
	.alias = "swapp",
	.args = { "dDs:t:UZ", 0, 0, nullptr },
	.usage = "[-dDUZ] [-s src-pane] [-t dst-pane]",
	.source = { 's', FIND_PANE, FIND_DEFAULT_MARKED },
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_swap_pane_exec,
};

extern const command_entry cmd_swap_window_entry = {
	.name = "swap-window",
	.alias = "swapw",
	.args = { "ds:t:", 0, 0, nullptr },
	.usage = "[-d] [-s src-window] [-t dst-window]",
	.source = { 's', FIND_WINDOW, FIND_DEFAULT_MARKED },
	.target = { 't', FIND_WINDOW, 0 },
	.flags = 0,
	.exec = cmd_swap_window_exec,
};

// -k lets cmd_unlink_window_exec unlink a window that no other session links.
extern const command_entry cmd_unlink_window_entry = {
	.name = "unlink-window",
	.alias = "unlinkw",
	.args = { "kt:", 0, 0, nullptr },
	.usage = "[-k] [-t target-window]",
	.source = {},
	.target = { 't', FIND_WINDOW, 0 },
	.flags = 0,
	.exec = cmd_unlink_window_exec,
};
