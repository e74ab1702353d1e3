// The command table, lookup, command lists and argument vectors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "../golden.h"
#include "fake_services.h"

TEST(cmd, lookup)
{
	struct lookup_case {
		const char *name;
		// A case passes when lookup either finds an entry with this name or fails with exactly
		// this cause text.
		const char *want; // entry name, or the error
	};
	// Exact names win over prefixes. "set" and "set-option" both resolve even though other
	// commands start with "set". The empty name is a prefix of every row, so it is reported as
	// ambiguous with all names in order.
	const lookup_case lookup_cases[] = {
		{ "last", "last-window" },
		{ "lastp", "last-pane" },
		{ "last-", "ambiguous command: last-, could be: last-pane, last-window" },
		{ "new", "new-session" },
		{ "neww", "new-window" },
		{ "new-w", "new-window" },
		{ "set", "set-option" },
		{ "lock", "lock-server" },
		{ "display", "display-message" },
		{ "display-m",
		    "ambiguous command: display-m, could be: display-menu, display-message" },
		{ "display-p",
		    "ambiguous command: display-p, could be: display-popup, display-panes" },
		{ "kill-s", "ambiguous command: kill-s, could be: kill-server, kill-session" },
		{ "swap-w", "swap-window" },
		{ "set-option", "set-option" },
		{ "show-options", "show-options" },
		{ "xyz", "unknown command: xyz" },
		{ "",
		    "ambiguous command: , could be: attach-session, bind-key, break-pane, capture-pane, "
		    "choose-buffer, choose-client, choose-tree, clear-history, clear-prompt-history, "
		    "clock-mode, command-prompt, confirm-before, copy-mode, customize-mode, "
		    "delete-buffer, detach-client, display-menu, display-message, display-popup, "
		    "display-panes, find-window, has-session, if-shell, join-pane, kill-pane, "
		    "kill-server, kill-session, kill-window, last-pane, last-window, link-window, "
		    "list-buffers, list-clients, list-commands, list-keys, list-panes, list-sessions, "
		    "list-windows, load-buffer, lock-client, lock-server, lock-session, move-pane, "
		    "move-window, new-session, new-window, next-layout, next-window, paste-buffer, "
		    "pipe-pane, previous-layout, previous-window, refresh-client, rename-session, "
		    "rename-window, resize-pane, resize-window, respawn-pane, respawn-window, "
		    "restore-sessions, rotate-window, run-shell, save-buffer, select-layout, select-pane, select-window, "
		    "send-keys, send-prefix, server-access, server-upgrade, set-buffer, set-environment, set-hook, "
		    "set-option, set-window-option, show-buffer, show-environment, show-hooks, "
		    "show-messages, show-options, show-prompt-history, show-window-options, "
		    "source-file, split-window, start-server, suspend-client, swap-pane, swap-window, "
		    "switch-client, unbind-key, unlink-window, wait-for" },
	};
	for (const auto &c : lookup_cases) {
		std::string cause;
		const command_entry *e = command_lookup(c.name, &cause);
		// On failure, command_lookup returns null and fills cause, so one comparison covers both
		// outcomes.
		EXPECT_EQ(e != nullptr ? std::string(e->name) : cause, c.want) << c.name;
	}
}

// Every row is reachable by its name and alias, and its template reads
// as flag characters, so a typo in a row shows up here.
TEST(cmd, table_rows_are_consistent)
{
	std::set<std::string> names;
	for (size_t i = 0; i < command_table_size(); i++) {
		const command_entry *e = command_table[i];
		// insert reports false on a second copy, so a duplicated name fails here.
		EXPECT_TRUE(names.insert(e->name).second) << e->name;
		std::string cause;
		if (e->alias != nullptr) {
			// An alias has to find its own row, not just some row, so an alias that clashes with
			// another name's prefix shows up here.
			EXPECT_EQ(command_lookup(e->alias, &cause), e) << e->alias;
		}
		for (const char *p = e->args.flags; *p != '\0'; p++)
			EXPECT_TRUE(isalnum((unsigned char)*p) || *p == ':') << e->name;
		EXPECT_NE(e->exec, nullptr) << e->name;
		// An upper bound of -1 is left out of the ordering check, as new-session shows below.
		if (e->args.upper != -1) {
			EXPECT_LE(e->args.lower, e->args.upper) << e->name;
		}

		// "-?" always gives the usage text.
		std::vector<args_item> values =
		    args_items_from_argv(std::vector<std::string>{ e->name, "-?" });
		// Building with "-?" returns no command and puts the usage line in cause. This holds for
		// every row whatever its other flags.
		EXPECT_EQ(command_build(values, "", 0, &cause), nullptr);
		EXPECT_EQ(cause, std::string("usage: ") + e->name + " " + e->usage);
	}
	// The table holds one extra slot past command_table_size(), and that slot is null.
	EXPECT_EQ(command_table[command_table_size()], nullptr);
}

// Every row as list-commands prints it: name, alias and usage.
TEST(cmd, table_rows_match_golden)
{
	std::string text;
	for (size_t i = 0; i < command_table_size(); i++) {
		const command_entry *e = command_table[i];
		text += e->name;
		if (e->alias != nullptr)
			text += std::string(" (") + e->alias + ")";
		text += std::string(" ") + (e->usage != nullptr ? e->usage : "") + "\n";
	}
	// The text is compared with a stored file, so any change to a name, alias or usage shows up as
	// a diff of that file.
	expect_golden(text, "commands/command_table.golden");
}

TEST(cmd, table_spot_checks)
{
	std::string cause;
	const command_entry *e = command_lookup("join-pane", &cause);
	// join-pane takes its source pane from -s and falls back to the marked pane.
	EXPECT_EQ(e->source.flag, 's');
	EXPECT_EQ(e->source.type, FIND_PANE);
	EXPECT_EQ(e->source.find_flags, FIND_DEFAULT_MARKED);
	EXPECT_EQ(e->target.flag, 't');

	e = command_lookup("new-session", &cause);
	EXPECT_EQ(e->target.find_flags, FIND_CANFAIL);
	EXPECT_EQ(e->target.type, FIND_SESSION);
	// Comparing with == also checks that no other entry flag is set.
	EXPECT_EQ(e->flags, ENTRY_STARTS_SERVER);
	EXPECT_EQ(e->args.upper, -1);

	e = command_lookup("display-message", &cause);
	EXPECT_EQ(e->flags, ENTRY_AFTER_HOOK | ENTRY_CLIENT_FROM_C | ENTRY_CLIENT_OPTIONAL);

	e = command_lookup("new-window", &cause);
	EXPECT_EQ(e->target.find_flags, FIND_WINDOW_INDEX);
	EXPECT_STREQ(command_lookup("wait-for", &cause)->usage, "[-L|-S|-U] channel");
}

TEST(cmd, build_errors)
{
	fake_services_scope services;
	struct build_case {
		const char *text;
		const char *want;
	};
	// Errors inside a brace block come from parsing the block itself. That is why "{ x }" gives
	// "unknown command: x" rather than a display-menu argument error.
	const build_case build_cases[] = {
		{ "new-window -x", "command new-window: unknown flag -x" },
		{ "kill-pane -?", "usage: kill-pane [-a] [-t target-pane]" },
		{ "start-server -x", "command start-server: unknown flag -x" },
		{ "rename-session", "command rename-session: too few arguments (need at least 1)" },
		{ "if-shell a b c d", "command if-shell: too many arguments (need at most 3)" },
		{ "if-shell { neww } b", "command if-shell: argument 1 must be \"string\"" },
		{ "run-shell { neww }", "command run-shell: argument 1 must be \"string\"" },
		{ "display-menu a b { x } c", "unknown command: x" },
		{ "display-menu { neww }", "command display-menu: argument 1 must be \"string\"" },
		{ "display-menu a { neww } c",
		    "command display-menu: argument 2 must be \"string\"" },
	};
	for (const auto &c : build_cases) {
		parse_outcome out = parse_commands_text(c.text, nullptr);
		EXPECT_EQ(out.status, PARSE_FAILED) << c.text;
		EXPECT_EQ(out.error, c.want) << c.text;
	}
	// These commands accept a brace block where a command argument is expected.
	const char *accepted[] = {
		"if-shell a { neww } { splitw }",
		"run-shell -C { neww }",
		"display-menu a b { neww } '' c d { splitw }",
		"set-hook -g x { neww }",
		"confirm-before { neww }",
		"source-file a b c",
	};
	for (const char *text : accepted) {
		parse_outcome out = parse_commands_text(text, nullptr);
		EXPECT_EQ(out.status, PARSE_OK) << text << ": " << out.error;
	}
}

TEST(cmd, list_text_and_groups)
{
	fake_services_scope services;
	parse_request pr;
	pr.line = 1;
	// The newline starts a second group, while ";" stays inside the first. That gives two groups
	// and three commands.
	parse_outcome out = parse_commands_buffer("neww ; splitw\nkillp", &pr);
	ASSERT_EQ(out.status, PARSE_OK);
	cmd_list *l = out.commands.list;
	EXPECT_EQ(cmd_list_to_text(l, false), "new-window ; split-window ;; kill-pane");
	// With escaping on, each separator is printed with a backslash so it can sit inside a quoted
	// or typed command line.
	EXPECT_EQ(cmd_list_to_text(l, true), "new-window \\; split-window \\;\\; kill-pane");

	// Copies keep the grouping with fresh numbers.
	l->commands[0]->group = 5;
	// Groups are numbered by hand so that the copy's renumbering can be checked against known
	// values.
	l->commands[1]->group = 5;
	l->commands[2]->group = 9;
	cmd_list *copy = cmd_list_copy(l, {}).release();
	ASSERT_EQ(copy->commands.size(), 3u);
	EXPECT_EQ(copy->commands[0]->group, copy->commands[1]->group);
	EXPECT_NE(copy->commands[1]->group, copy->commands[2]->group);
	EXPECT_NE(copy->commands[0]->group, 5u);
	EXPECT_NE(copy->commands[2]->group, 9u);
	// The third command came from the buffer's second line, counted from pr.line = 1. The copy
	// keeps that line.
	EXPECT_EQ(copy->commands[2]->line, 2u);
	cmd_list_unref(copy);

	// A mask of 0 is satisfied by every command. An empty list satisfies every_flag for any mask
	// and some_flag for none.
	EXPECT_TRUE(cmd_list_every_flag(l, 0));
	EXPECT_FALSE(cmd_list_every_flag(l, ENTRY_AFTER_HOOK));
	EXPECT_TRUE(cmd_list_some_flag(l, ENTRY_AFTER_HOOK));
	EXPECT_FALSE(cmd_list_some_flag(l, ENTRY_STARTS_SERVER));
	cmd_list *empty = cmd_list_create().release();
	EXPECT_TRUE(cmd_list_every_flag(empty, ENTRY_READ_ONLY_OK));
	EXPECT_FALSE(cmd_list_some_flag(empty, ENTRY_READ_ONLY_OK));

	// absorb regroups, transfer keeps groups and moves the target on.
	unsigned before = empty->group;
	// transfer moves the commands with their groups unchanged and gives the target a new group
	// number.
	cmd_list_transfer(empty, l);
	EXPECT_TRUE(l->commands.empty());
	ASSERT_EQ(empty->commands.size(), 3u);
	EXPECT_EQ(empty->commands[2]->group, 9u);
	EXPECT_NE(empty->group, before);
	// absorb moves everything back into l and puts every command in l's single group, so the
	// earlier 9 is gone.
	cmd_list_absorb(l, empty);
	EXPECT_TRUE(empty->commands.empty());
	for (const auto &cmd : l->commands)
		EXPECT_EQ(cmd->group, l->group);
	cmd_list_unref(empty);
}

TEST(cmd, unavailable_commands_fail)
{
	// A row of a command that is never going to exist.
	fake_services_scope services;
	command_entry entry;
	entry.name = "never-built-command";
	entry.exec = cmd_exec_unavailable;
	parsed_command cmd;
	cmd.entry = &entry;
	// The exec function reports through the services' item_error, which the fake records in
	// fake().errors.
	EXPECT_EQ(cmd.entry->exec(&cmd, nullptr), EXEC_ERROR);
	EXPECT_EQ(fake().errors,
	    std::vector<std::string>{ "command never-built-command is not available yet" });
}

TEST(cmd, pack_and_unpack)
{
	// Packed, each word keeps its terminating zero: "new-session" takes 12 bytes, "" takes 1 and
	// "-d" takes 3. That makes 16 bytes, so a 15-byte buffer is refused.
	std::vector<std::string> argv = { "new-session", "", "-d" };
	char buf[64];
	ASSERT_EQ(cmd_pack_argv(argv, buf, sizeof buf), 0);
	std::vector<std::string> back;
	ASSERT_EQ(cmd_unpack_argv(buf, 16, 3, &back), 0);
	EXPECT_EQ(back, argv);

	EXPECT_EQ(cmd_pack_argv(argv, buf, 15), -1);
	// An empty argv needs no bytes, so a zero-sized buffer is enough.
	EXPECT_EQ(cmd_pack_argv({}, buf, 0), 0);

	// Only one string is present where two were asked for, so unpacking fails and leaves the
	// output vector empty.
	EXPECT_EQ(cmd_unpack_argv("one", 4, 2, &back), -1);
	EXPECT_TRUE(back.empty());
	// Zero bytes cannot hold one argument, but zero arguments from zero bytes succeed.
	EXPECT_EQ(cmd_unpack_argv("", 0, 1, &back), -1);
	EXPECT_EQ(cmd_unpack_argv("", 0, 0, &back), 0);
	EXPECT_TRUE(back.empty());
	// The last byte is taken as the end even when it is not a zero.
	ASSERT_EQ(cmd_unpack_argv("abc", 3, 1, &back), 0);
	EXPECT_EQ(back, std::vector<std::string>{ "ab" });

	// Words containing spaces are double-quoted, and an empty word prints as '' so it survives
	// being split again.
	EXPECT_EQ(cmd_stringify_argv(std::vector<std::string>{ "a b", "c", "" }), "\"a b\" c ''");
	EXPECT_EQ(cmd_stringify_argv({}), "");

	std::vector<std::string> v = { "b" };
	argv_prepend(&v, "a");
	argv_append(&v, "c");
	EXPECT_EQ(v, (std::vector<std::string>{ "a", "b", "c" }));
}
