// Prompt, menu, shell and flow-control commands: their rows of the command table.
// A run operation written here replaces cmd_exec_unavailable in its row.
#include "commands/cmd.h"
#include "commands/cmd_choose_exec.h"
#include "commands/cmd_customize_exec.h"
#include "commands/cmd_menu_exec.h"
#include "commands/cmd_entries.h"
#include "commands/cmd_flow_exec.h"
#include "commands/cmd_message_exec.h"
#include "commands/cmd_prompt_exec.h"

// if-shell: the shell command is a string, the two commands may be blocks.
static args_expect
if_shell_args(args *, unsigned index, std::string *)
{
	// Position 0 is the shell command and stays a plain string; positions 1 and 2, the commands
	// for success and for failure, may also be brace blocks.
	return index == 0 ? ARGS_EXPECT_STRING : ARGS_EXPECT_COMMANDS_OR_STRING;
}

// run-shell: with -C the argument is a command, else a shell command.
static args_expect
run_shell_args(args *a, unsigned, std::string *)
{
	// The answer depends only on -C, which is already parsed, so the single positional argument
	// gets the same answer whatever index is asked.
	return args_flag_count(a, 'C') != 0 ? ARGS_EXPECT_COMMANDS_OR_STRING : ARGS_EXPECT_STRING;
}

// display-menu: items of name, key and command, or an empty separator; only
// the command of an item may be a block.
static args_expect
display_menu_args(args *a, unsigned index, std::string *)
{
	// Walks the earlier items from the start: an empty string is a separator taking one slot, and
	// anything else (a missing item too) opens a name, key and command group of three slots. For
	// example, with items "", "Copy", "c": at goes 0 to 1, then 1 to 4, so index 3 ends up as the
	// command slot.
	unsigned at = 0;
	while (at < index) {
		const args_item *v = args_positional(a, at);
		if (v != nullptr && v->kind == ARGS_ITEM_STRING && v->string.empty())
			at += 1;
		else
			at += 3;
	}
	// at > index means index falls inside the group that began at at-3, and at-1 is that group's
	// command slot. When at == index, index starts a group or is a separator, so it is a string.
	// Testing at > index first keeps at - 1 from wrapping when at is 0.
	if (at > index && index == at - 1)
		return ARGS_EXPECT_COMMANDS_OR_STRING;
	return ARGS_EXPECT_STRING;
}

// The args row holds the flag letters (a letter followed by a colon takes a value, as the usage
// shows), the least and most positional arguments, and the function that says what each positional
// may be. Here the optional template may be a command block.
extern const command_entry cmd_choose_buffer_entry = {
	.name = "choose-buffer",
	.alias = nullptr,
	.args = { "F:f:K:NO:rt:Z", 0, 1, cmd_args_commands_or_string },
	.usage =
	    "[-NrZ] [-F format] [-f filter] [-K key-format] [-O sort-order] [-t target-pane] [template]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_choose_buffer_exec,
};

extern const command_entry cmd_choose_client_entry = {
	.name = "choose-client",
	.alias = nullptr,
	.args = { "F:f:K:NO:rt:Z", 0, 1, cmd_args_commands_or_string },
	.usage =
	    "[-NrZ] [-F format] [-f filter] [-K key-format] [-O sort-order] [-t target-pane] [template]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_choose_client_exec,
};

extern const command_entry cmd_choose_tree_entry = {
	.name = "choose-tree",
	.alias = nullptr,
	.args = { "F:f:GK:NO:rst:wZ", 0, 1, cmd_args_commands_or_string },
	.usage =
	    "[-GNrswZ] [-F format] [-f filter] [-K key-format] [-O sort-order] [-t target-pane] [template]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_choose_tree_exec,
};

// This entry and show-prompt-history share cmd_prompt_history_exec, which tells them apart by
// comparing the entry's name with "clear-prompt-history", so renaming this command changes what
// both of them do.
extern const command_entry cmd_clear_prompt_history_entry = {
	.name = "clear-prompt-history",
	.alias = "clearphist",
	.args = { "T:", 0, 0, nullptr },
	.usage = "[-T type]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_prompt_history_exec,
};

// With ENTRY_CLIENT_FROM_T, fire_command looks up the target client from -t and fails the command
// when none is found. The empty target spec then fills the target from that client.
extern const command_entry cmd_command_prompt_entry = {
	.name = "command-prompt",
	.alias = nullptr,
	.args = { "1bFkiI:Np:t:T:", 0, 1, cmd_args_commands_or_string },
	.usage = "[-1bFkiN] [-I inputs] [-p prompts] [-t target-client] [-T type] [template]",
	.source = {},
	.target = {},
	.flags = ENTRY_CLIENT_FROM_T,
	.exec = cmd_command_prompt_exec,
};

// Exactly one positional argument, the command to confirm, which may be a block.
extern const command_entry cmd_confirm_before_entry = {
	.name = "confirm-before",
	.alias = "confirm",
	.args = { "bp:t:", 1, 1, cmd_args_commands_or_string },
	.usage = "[-b] [-p prompt] [-t target-client] command",
	.source = {},
	.target = {},
	.flags = ENTRY_CLIENT_FROM_T,
	.exec = cmd_confirm_before_exec,
};

extern const command_entry cmd_customize_mode_entry = {
	.name = "customize-mode",
	.alias = nullptr,
	.args = { "F:f:Nt:Z", 0, 0, nullptr },
	.usage = "[-NZ] [-F format] [-f filter] [-t target-pane]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = 0,
	.exec = cmd_customize_mode_exec,
};

// The -1 leaves the number of items unbounded, and display_menu_args decides slot by slot which
// items may be blocks. ENTRY_AFTER_HOOK makes fire_command queue the after-display-menu hook when
// the command does not fail.
extern const command_entry cmd_display_menu_entry = {
	.name = "display-menu",
	.alias = "menu",
	.args = { "c:t:OT:x:y:", 1, -1, display_menu_args },
	.usage =
	    "[-O] [-c target-client] [-t target-pane] [-T title] [-x position] [-y position] name key command ...",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_C,
	.exec = cmd_display_menu_exec,
};

// ENTRY_CLIENT_OPTIONAL makes the client lookup quiet, so a missing client does not fail the
// command, and FIND_CANFAIL is passed on to the target lookup.
extern const command_entry cmd_display_message_entry = {
	.name = "display-message",
	.alias = "display",
	.args = { "ac:d:INpt:F:v", 0, 1, nullptr },
	.usage = "[-aINpv] [-c target-client] [-d delay] [-F format] [-t target-pane] [message]",
	.source = {},
	.target = { 't', FIND_PANE, FIND_CANFAIL },
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_C | ENTRY_CLIENT_OPTIONAL,
	.exec = cmd_display_message_exec,
};

extern const command_entry cmd_display_popup_entry = {
	.name = "display-popup",
	.alias = "popup",
	.args = { "Bb:Cc:d:e:Eh:s:S:t:T:w:x:y:", 0, -1, nullptr },
	.usage =
	    "[-BCE] [-b border-lines] [-c target-client] [-d start-directory] [-e environment] [-h height] [-s style] [-S border-style] [-t target-pane][-T title] [-w width] [-x position] [-y position] [shell-command]",
	.source = {},
	.target = { 't', FIND_PANE, 0 },
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_C,
	.exec = cmd_display_popup_exec,
};

// Two or three positionals: the shell command, the command to run on success and an optional one
// to run otherwise; if_shell_args decides which of them may be blocks.
extern const command_entry cmd_if_shell_entry = {
	.name = "if-shell",
	.alias = "if",
	.args = { "bFt:", 2, 3, if_shell_args },
	.usage = "[-bF] [-t target-pane] shell-command command [command]",
	.source = {},
	.target = { 't', FIND_PANE, FIND_CANFAIL },
	.flags = 0,
	.exec = cmd_if_shell_exec,
};

// Whether the single argument may be a block depends on -C, as run_shell_args shows.
extern const command_entry cmd_run_shell_entry = {
	.name = "run-shell",
	.alias = "run",
	.args = { "bd:Ct:", 0, 1, run_shell_args },
	.usage = "[-bC] [-d delay] [-t target-pane] [shell-command]",
	.source = {},
	.target = { 't', FIND_PANE, FIND_CANFAIL },
	.flags = 0,
	.exec = cmd_run_shell_exec,
};

// With neither FROM_C nor FROM_T set, fire_command looks up a client quietly without a name.
extern const command_entry cmd_server_access_entry = {
	.name = "server-access",
	.alias = nullptr,
	.args = { "adlrw", 0, 1, nullptr },
	.usage = "[-adlrw] [-t target-pane] [user]",
	.source = {},
	.target = {},
	.flags = ENTRY_CLIENT_OPTIONAL,
	.exec = cmd_server_access_exec,
};

extern const command_entry cmd_show_messages_entry = {
	.name = "show-messages",
	.alias = "showmsgs",
	.args = { "JTt:", 0, 0, nullptr },
	.usage = "[-JT] [-t target-client]",
	.source = {},
	.target = {},
	// Without a client (a detached server, a script) it prints the log.
	.flags = ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_T | ENTRY_CLIENT_OPTIONAL,
	.exec = cmd_show_messages_exec,
};

extern const command_entry cmd_show_prompt_history_entry = {
	.name = "show-prompt-history",
	.alias = "showphist",
	.args = { "T:", 0, 0, nullptr },
	.usage = "[-T type]",
	.source = {},
	.target = {},
	.flags = ENTRY_AFTER_HOOK,
	.exec = cmd_prompt_history_exec,
};

// Takes one or more paths, and all four flags are plain switches without values.
extern const command_entry cmd_source_file_entry = {
	.name = "source-file",
	.alias = "source",
	.args = { "Fnqv", 1, -1, nullptr },
	.usage = "[-Fnqv] path ...",
	.source = {},
	.target = {},
	.flags = 0,
	.exec = cmd_source_file_exec,
};

// Exactly one channel. None of L, S and U takes a value.
extern const command_entry cmd_wait_for_entry = {
	.name = "wait-for",
	.alias = "wait",
	.args = { "LSU", 1, 1, nullptr },
	.usage = "[-L|-S|-U] channel",
	.source = {},
	.target = {},
	.flags = 0,
	.exec = cmd_wait_for_exec,
};
