// The command language: text in, dumped command list (GROUP:LINE TEXT per
// command) or the exact error out.
#include <gtest/gtest.h>

#include <string>

#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "fake_services.h"

namespace {

// One table row: the text to parse, the exact expected string, and optionally a file name and
// parse flags; rows that leave the last two out get nullptr and 0.
struct parse_case {
	const char *input;
	// Compared as a whole string, so a dump must match command for command, including the trailing
	// newline after each.
	const char *want; // dump, or "error: ..." for a failed parse
	// When set, errors are reported as "file:line: message" with the line where the problem
	// opened, as the f.conf rows check; when null, the message is bare.
	const char *file = nullptr;
	int flags = 0;
};

// Parses one buffer and folds both outcomes into one string, the dump on success or "error: " plus
// the parser's message on failure, so one EXPECT_EQ checks either.
std::string
run(const char *input, const char *file, int flags)
{
	parse_request pr;
	pr.flags = flags;
	// Counting from 1 is why the first command of every successful row dumps as "0:1".
	pr.line = 1;
	if (file != nullptr)
		pr.file = file;
	// The buffer form splits commands into groups by line, unlike parse_commands_text, whose test
	// below shows one group.
	parse_outcome out = parse_commands_buffer(input, &pr);
	if (out.status != PARSE_OK)
		return "error: " + out.error;
	// A successful parse must not also leave error text behind.
	EXPECT_TRUE(out.error.empty());
	return cmd_list_dump(out.commands.list);
}

const parse_case cases[] = {
	// Empty input, comments and blank lines.
	{ "", "" },
	{ "# only a comment\n\n   \n\t\n", "" },
	{ "\n\n\n", "" },

	// Separators and groups: one line is one group.
	{ "new-window ; split-window", "0:1 new-window\n0:1 split-window\n" },
	{ "new-window\nsplit-window", "0:1 new-window\n1:2 split-window\n" },
	{ "new-window ;", "0:1 new-window\n" },
	{ "new-window ;; split-window", "0:1 new-window\n0:1 split-window\n" },
	{ "new-window ; ; split-window ;", "0:1 new-window\n0:1 split-window\n" },
	{ "; new-window", "error: syntax error" },
	{ "neww;splitw", "0:1 new-window\n0:1 split-window\n" },
	{ "neww # comment\nsplitw", "0:1 new-window\n1:2 split-window\n" },
	{ "neww }", "error: syntax error" },
	{ "{ neww }", "error: syntax error" },

	// Words, quotes and comments.
	{ "display \"#{pane_id}\"", "0:1 display-message \"#{pane_id}\"\n" },
	{ "display #{pane_id}", "0:1 display-message\n" },
	{ "display a#b", "0:1 display-message \"a#b\"\n" },
	{ "display \"unterminated", "error: syntax error" },
	{ "display 'unterminated", "error: syntax error" },
	{ "display \"two\nlines", "error: syntax error" },
	{ "display a\\'b\\\"", "0:1 display-message \"a'b\\\"\"\n" },
	{ "display \"a b\" 'c d'",
	    "error: command display-message: too many arguments (need at most 1)" },
	{ "display \"a'b\"", "0:1 display-message \"a'b\"\n" },
	{ "display 'a\"b'", "0:1 display-message 'a\"b'\n" },
	{ "display \"two\n  lines\"", "0:2 display-message two\\nlines\n" },
	{ "display \"two\n  # note\n  lines\"", "0:3 display-message two\\n\\nlines\n" },
	{ "display \"two\n#{x}\"", "0:2 display-message \"two\\n#{x}\"\n" },
	{ "display %1", "0:1 display-message \"%1\"\n" },
	{ "display %%", "0:1 display-message \"%%\"\n" },
	{ "%foo", "error: syntax error" },
	{ "display %1;", "error: syntax error" },

	// Escapes.
	{ "display a\\tb", "0:1 display-message a\\tb\n" },
	{ "display \"a\\tb\"", "0:1 display-message a\\tb\n" },
	{ "display 'a\\tb'", "0:1 display-message a\\\\tb\n" },
	{ "display \\101\\142", "0:1 display-message Ab\n" },
	{ "display \\4", "error: invalid octal escape" },
	{ "display \\08", "error: invalid octal escape" },
	{ "display \\0", "error: invalid octal escape" },
	{ "display \\e\\s", "0:1 display-message \"\\033 \"\n" },
	{ "display \\;\\{\\}\\#\\~", "0:1 display-message \";{}#~\"\n" },
	{ "display \\u00e9", "0:1 display-message \xc3\xa9\n" },
	{ "display \\U0001F600", "0:1 display-message \xf0\x9f\x98\x80\n" },
	{ "display \\u00g9", "error: invalid \\u argument" },
	{ "display \\UFFFFFFFF", "error: invalid \\U argument" },
	{ "display \\u00", "error: syntax error" },
	{ "display \\", "error: syntax error" },
	{ "display a\\000b", "0:1 display-message a\n" },

	// Line continuation.
	{ "new-window \\\n -d\nsplit-window", "0:2 new-window -d\n1:3 split-window\n" },
	{ "display a\\\\\nsplit-window", "0:1 display-message a\\\\\n1:2 split-window\n" },
	{ "display a\\\\\\\nb", "0:2 display-message a\\\\b\n" },

	// Variables and home directories.
	{ "display $HOME", "0:1 display-message /home/test\n" },
	{ "display ${HOME}/x", "0:1 display-message /home/test/x\n" },
	{ "display \"$FOO-$FOO\"", "0:1 display-message bar-bar\n" },
	{ "display '$FOO'", "0:1 display-message \"\\$FOO\"\n" },
	{ "display $1", "0:1 display-message \"$1\"\n" },
	{ "display \"a$\"", "0:1 display-message \"a$\"\n" },
	{ "display a$", "error: syntax error" },
	{ "display $", "error: syntax error" },
	{ "display ${a-b}", "error: invalid environment variable" },
	{ "display ${FOO", "error: invalid environment variable" },
	{ "display $NOPE", "0:1 display-message ''\n" },
	{ "display ~", "0:1 display-message /home/test\n" },
	{ "display ~/x", "0:1 display-message /home/test/x\n" },
	{ "display a~", "0:1 display-message a~\n" },
	{ "display \"~\"", "0:1 display-message /home/test\n" },
	{ "display '~'", "0:1 display-message \\~\n" },
	{ "display ~nosuchuser", "error: syntax error" },
	{ "display ~root/x", "0:1 display-message /root/x\n" },

	// Conditions.
	{ "%if #{==:a,a}\nneww\n%endif", "0:2 new-window\n" },
	{ "%if #{==:a,b}\nneww\n%endif", "" },
	{ "%if 0\nneww\n%endif", "" },
	{ "%if 1\nneww\nsplitw\n%endif\nkillp",
	    "0:2 new-window\n1:3 split-window\n2:5 kill-pane\n" },
	{ "%if 0\n%if 1\nneww\n%endif\n%endif", "" },
	{ "%if 0\nneww -n a\n%elif 1\nneww -n b\n%elif 1\nneww -n c\n%else\nneww -n d\n%endif",
	    "0:4 new-window -n b\n" },
	{ "%if 1\nneww -n a\n%elif 1\nneww -n b\n%else\nneww -n d\n%endif",
	    "0:2 new-window -n a\n" },
	{ "%if 0\nneww -n a\n%else\nneww -n d\n%endif", "0:4 new-window -n d\n" },
	{ "%if 1 neww %endif", "0:1 new-window\n" },
	{ "%if 0 neww %else splitw %endif ; killp", "0:1 split-window\n0:1 kill-pane\n" },
	{ "neww ; %if 0 splitw %elif 1 killp %endif", "0:1 new-window\n0:1 kill-pane\n" },
	{ "%if 1\n%endif", "error: syntax error" },
	{ "%if 1\n\n%endif", "" },
	{ "%if 1\nneww\n", "error: syntax error" },
	{ "%endif", "error: syntax error" },
	{ "%if 1\nneww\n%endif splitw", "error: syntax error" },
	{ "%if 1\nneww\n%else\nkillp\n%elif 1\nsplitw\n%endif", "error: syntax error" },
	{ "%if #{x", "error: syntax error" },
	{ "%if\nneww\n%endif", "error: syntax error" },
	{ "neww ; %if 1\nsplitw\n%endif", "error: syntax error" },

	// Assignments.
	{ "A=1 B=2", "error: syntax error" },
	{ "A=1", "" },
	{ "A=1 neww", "0:1 new-window\n" },
	{ "display A=1", "0:1 display-message A=1\n" },
	{ "A=1 ; neww", "0:1 new-window\n" },
	{ "%hidden", "error: syntax error" },
	{ "%hidden neww", "error: syntax error" },

	// Command blocks.
	{ "bind x { neww ; splitw }", "0:1 bind-key x { new-window ; split-window }\n" },
	{ "bind x {neww}", "0:1 bind-key x { new-window }\n" },
	{ "bind x {\n  neww\n  splitw\n}", "0:4 bind-key x { new-window ;; split-window }\n" },
	{ "bind x { }", "0:1 bind-key x {  }\n" },
	{ "bind x { neww ; }", "0:1 bind-key x { new-window }\n" },
	{ "if-shell true { neww } { splitw -h }",
	    "0:1 if-shell true { new-window } { split-window -h }\n" },
	{ "bind x { bind y { neww } }", "0:1 bind-key x { bind-key y { new-window } }\n" },
	{ "bind x { neww", "error: syntax error" },
	{ "bind x { %if 0\nneww\n%endif }", "0:3 bind-key x {  }\n" },
	{ "neww { splitw }", "error: command new-window: argument 1 must be \"string\"" },
	{ "neww -n { splitw }", "error: command new-window: -n argument must be a string" },
	{ "set -g x { neww }", "0:1 set-option -g x { new-window }\n" },
	{ "set -g { neww } x", "error: command set-option: argument 1 must be \"string\"" },

	// Commands and flags.
	{ "new-window -n", "0:1 new-window -n\n" },
	{ "new-window -t1 -dt2", "0:1 new-window -d -t 1 -t 2\n" },
	{ "new-window -x", "error: command new-window: unknown flag -x" },
	{ "kill-pane -?", "error: usage: kill-pane [-a] [-t target-pane]" },
	{ "kill-server -a", "error: command kill-server: unknown flag -a" },
	{ "xyz", "error: unknown command: xyz" },
	{ "neww\n\nxyz", "error: f.conf:3: unknown command: xyz", "f.conf" },
	{ "neww\n;\n", "error: f.conf:2: syntax error", "f.conf" },
	{ "neww \\\n-d\nxyz", "error: f.conf:3: unknown command: xyz", "f.conf" },
	{ "display \"a\nb\"\nxyz", "error: f.conf:3: unknown command: xyz", "f.conf" },
	{ "display \\u00g9", "error: f.conf:1: invalid \\u argument", "f.conf" },
	// Unterminated quotes and blocks: the line where they opened.
	{ "neww\ndisplay 'a\nb\n\nc\n", "error: f.conf:2: syntax error", "f.conf" },
	{ "neww\ndisplay \"a\\\"\n", "error: f.conf:2: syntax error", "f.conf" },
	{ "neww\nbind x {\n  neww\n", "error: f.conf:2: syntax error", "f.conf" },
	{ "bind x { display \"a }\n", "error: f.conf:1: syntax error", "f.conf" },
	{ "neww\nset -g @a 'one\n  two'\nxyz", "error: f.conf:4: unknown command: xyz", "f.conf" },
	{ "last-", "error: ambiguous command: last-, could be: last-pane, last-window" },
	{ "send-keys -- -a", "0:1 send-keys -- -a\n" },
	{ "display -", "0:1 display-message -\n" },
	{ "send -t1 -N", "0:1 send-keys -t 1 -N\n" },

	// Single group from a string.
	{ "neww\nsplitw\n", "0:1 new-window\n0:2 split-window\n", nullptr, PARSE_SINGLE_GROUP },
};

} // namespace

// Every row runs with the fake services in place; the rows for $HOME, $FOO, ~ and ~root depend on
// the values those services answer with.
TEST(cmd_parse, table)
{
	fake_services_scope services;
	for (const auto &c : cases) {
		// The input is streamed with a failure so that a mismatch names its row.
		EXPECT_EQ(run(c.input, c.file, c.flags), c.want) << "input: " << c.input;
	}
}

// Single-quoted, double-quoted and bare pieces with no space between them join into one word:
// 'it', 's', "x" and y become itsxy.
TEST(cmd_parse, words_and_quotes_join)
{
	fake_services_scope services;
	EXPECT_EQ(run("display 'it''s'\"x\"y", nullptr, 0), "0:1 display-message itsxy\n");
}

TEST(cmd_parse, text_entry_point_is_one_group)
{
	fake_services_scope services;
	parse_outcome out = parse_commands_text("neww\nsplitw", nullptr);
	// Without a request the lines are counted from 0 and every line goes into group 0, so
	// "neww\nsplitw" dumps as 0:0 and 0:1 rather than 0:1 and 1:2.
	ASSERT_EQ(out.status, PARSE_OK);
	EXPECT_EQ(cmd_list_dump(out.commands.list), "0:0 new-window\n0:1 split-window\n");
}

TEST(cmd_parse, assignments_set_the_environment)
{
	fake_services_scope services;
	EXPECT_EQ(
	    run("A=1\nB=2 neww\n%hidden C=3\n%if 0\nD=4\n%endif", nullptr, 0), "0:2 new-window\n");
	EXPECT_EQ(fake().environ["A"], "1");
	EXPECT_EQ(fake().environ["B"], "2");
	EXPECT_EQ(fake().environ["C"], "3");
	// Only the %hidden assignment is recorded as hidden.
	EXPECT_EQ(fake().hidden, std::vector<std::string>{ "C" });
	EXPECT_EQ(fake().environ.count("D"), 0u);

	// An assignment is in force for the words after it.
	EXPECT_EQ(run("E=x display $E", nullptr, 0), "0:1 display-message x\n");

	// Assignments in a branch that is not taken do not happen, also when
	// an earlier branch was taken or an outer one is not.
	run("%if 1\nF=1\n%elif 1\nF=2\n%else\nF=3\n%endif", nullptr, 0);
	// F keeps the value from the first taken branch even though the later %elif 1 is also true.
	EXPECT_EQ(fake().environ["F"], "1");
	run("%if 0\n%if 1\nG=1\n%endif\n%endif", nullptr, 0);
	// The inner %if 1 is true, but its outer %if 0 is not, so G is never set.
	EXPECT_EQ(fake().environ.count("G"), 0u);

	// PARSE_CHECK_ONLY parses the text without carrying out its assignments.
	run("H=1", nullptr, PARSE_CHECK_ONLY);
	EXPECT_EQ(fake().environ.count("H"), 0u);
}

TEST(cmd_parse, conditions_without_a_format_expander)
{
	// With no services installed, a literal condition such as 1 still decides a branch, but a
	// condition holding a format fails with its own message.
	cmd_services_set(nullptr);
	EXPECT_EQ(run("%if 1\nneww\n%endif", nullptr, 0), "0:2 new-window\n");
	EXPECT_EQ(run("%if #{==:a,a}\nneww\n%endif", nullptr, 0),
	    "error: formats are not available in conditions");
}

TEST(cmd_parse, aliases)
{
	fake_services_scope services;
	// Each alias is name=replacement; "none=" maps to nothing and "loop=loop" names itself.
	fake().aliases = { "splitp=split-window", "info=show-messages -JT", "two=neww ; splitw",
		"none=", "loop=loop" };
	EXPECT_EQ(run("splitp -h", nullptr, 0), "0:1 split-window -h\n");
	EXPECT_EQ(run("info", nullptr, 0), "0:1 show-messages -JT\n");
	// Arguments given to an alias that expands to several commands attach to its last command, so
	// -h lands on split-window.
	EXPECT_EQ(run("two -h", nullptr, 0), "0:1 new-window\n0:1 split-window -h\n");
	EXPECT_EQ(run("none ; neww", nullptr, 0), "0:1 new-window\n");
	// An alias that names itself ends as an unknown command rather than expanding again.
	EXPECT_EQ(run("loop", nullptr, 0), "error: unknown command: loop");
	// PARSE_NO_ALIASES turns alias lookup off, so info is no longer known.
	EXPECT_EQ(run("info", nullptr, PARSE_NO_ALIASES), "error: unknown command: info");
	// Aliases are also expanded inside a { } block.
	EXPECT_EQ(run("bind x { info }", nullptr, 0), "0:1 bind-key x { show-messages -JT }\n");
}

TEST(cmd_parse, verbose_prints_each_group)
{
	fake_services_scope services;
	parse_request pr;
	// With PARSE_VERBOSE each group is printed once, as file:line followed by its commands joined
	// with " ; ".
	pr.flags = PARSE_VERBOSE;
	pr.line = 1;
	pr.file = "f.conf";
	pr.item = reinterpret_cast<queue_item *>(&pr);
	parse_outcome out = parse_commands_buffer("neww ; splitw\nkillp", &pr);
	ASSERT_EQ(out.status, PARSE_OK);
	EXPECT_EQ(fake().printed,
	    (std::vector<std::string>{
	        "f.conf:1: new-window ; split-window", "f.conf:2: kill-pane" }));
}

// Pre-split words: a ";" word or a trailing ";" ends a command, "\;" keeps a literal semicolon,
// and a word with a space stays one argument, so "a b" and "-" are two arguments for
// display-message.
TEST(cmd_parse, argument_vector)
{
	fake_services_scope services;
	struct words_case {
		std::vector<std::string> words;
		const char *want;
	};
	const words_case words_cases[] = {
		{ { "new-session", ";", "split-window" }, "0:1 new-session\n0:1 split-window\n" },
		{ { "new-session;", "split-window", "-h;" },
		    "0:1 new-session\n0:1 split-window -h\n" },
		{ { "display", "a\\;" }, "0:1 display-message \"a;\"\n" },
		{ { "display", "a b", "-" },
		    "error: command display-message: too many arguments (need at most 1)" },
		{ { ";", ";" }, "" },
		{ {}, "" },
		{ { "xyz" }, "error: unknown command: xyz" },
	};
	for (const auto &c : words_cases) {
		std::vector<args_item> values = args_items_from_argv(c.words);
		parse_request pr;
		pr.line = 1;
		parse_outcome out = parse_commands_words(values, &pr);
		std::string got = out.status == PARSE_OK ? cmd_list_dump(out.commands.list)
		                                         : "error: " + out.error;
		EXPECT_EQ(got, c.want);
	}

	// A built list as an argument is passed on as a block.
	parse_outcome block = parse_commands_text("neww -d", nullptr);
	ASSERT_EQ(block.status, PARSE_OK);
	std::vector<args_item> values =
	    args_items_from_argv(std::vector<std::string>{ "bind", "x" });
	// A list built by an earlier parse is appended as a third argument and comes out as a { }
	// block in the text form.
	values.push_back(args_item_from_commands(block.commands.list));
	// A null request is accepted here.
	parse_outcome out = parse_commands_words(values, nullptr);
	ASSERT_EQ(out.status, PARSE_OK);
	EXPECT_EQ(cmd_list_to_text(out.commands.list, false), "bind-key x { new-window -d }");
}

// 5000 nested blocks, or 5000 open %if lines, go past what the parser can hold and end with
// "memory exhausted" instead of crashing; 100 balanced blocks still parse.
TEST(cmd_parse, deep_nesting_fails_cleanly)
{
	std::string deep;
	for (int i = 0; i < 5000; i++)
		deep += "bind x { ";
	parse_outcome out = parse_commands_buffer(deep, nullptr);
	EXPECT_EQ(out.status, PARSE_FAILED);
	EXPECT_EQ(out.error, "memory exhausted");

	std::string conds;
	for (int i = 0; i < 5000; i++)
		conds += "%if 1\n";
	out = parse_commands_buffer(conds, nullptr);
	// The %if case checks only the error text.
	EXPECT_EQ(out.error, "memory exhausted");

	std::string shallow;
	for (int i = 0; i < 100; i++)
		shallow += "bind x { ";
	for (int i = 0; i < 100; i++)
		shallow += "} ";
	out = parse_commands_buffer(shallow, nullptr);
	// The error text is streamed so that a failure shows why the shallow case was refused.
	EXPECT_EQ(out.status, PARSE_OK) << out.error;
}
