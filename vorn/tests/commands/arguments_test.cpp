// Command arguments: parsing against templates, printing, quoting,
// substitution and the number getters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/arguments.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "fake_services.h"

namespace {

struct args_case {
	std::vector<std::string> words; // words[0] is the command name
	// A bare "error: " means the parse failed with an empty cause, as for "-?".
	const char *want; // args_to_text, or "error: ..." ("error: " for usage)
};

// "dt:n:v" names flags d, t, n and v; the cases show t and n taking a value ("-t1" prints "-t 1").
// The two numbers are the least and most positional arguments ("need at most 2"). A null callback
// means no per-argument kind check; command_values supplies one.
const args_template test_template = { "dt:n:v", 0, 2, nullptr };

std::string
parse_and_print(const args_template *spec, const std::vector<std::string> &words)
{
	// words[0] is the command name and never becomes a positional argument: {"cmd"} prints "".
	std::vector<args_item> values = args_items_from_argv(words);
	std::string cause;
	auto a = args_parse(spec, values, &cause);
	if (a == nullptr)
		return "error: " + cause;
	// A successful parse must leave cause empty.
	EXPECT_TRUE(cause.empty());
	return args_to_text(a.get());
}

// Printing groups flags in byte order and keeps repeats ("-vdv" prints "-dvv"). "--" is dropped
// when nothing follows but kept before "-x" so the text parses back. "-" is positional, and after
// the first positional word "-d" is positional too.
const args_case cases[] = {
	{ {}, "" },
	{ { "cmd" }, "" },
	{ { "cmd", "-t1" }, "-t 1" },
	{ { "cmd", "-t", "1" }, "-t 1" },
	{ { "cmd", "-dt1" }, "-d -t 1" },
	{ { "cmd", "-dt", "1" }, "-d -t 1" },
	{ { "cmd", "-vdv" }, "-dvv" },
	{ { "cmd", "-t", "a", "-t", "b" }, "-t a -t b" },
	{ { "cmd", "-n" }, "-n" },
	{ { "cmd", "-d", "-n" }, "-d -n" },
	{ { "cmd", "--", "-x" }, "-- -x" },
	{ { "cmd", "--" }, "" },
	{ { "cmd", "-", "a" }, "- a" },
	{ { "cmd", "a", "-d" }, "a -d" },
	{ { "cmd", "", "-d" }, "'' -d" },
	{ { "cmd", "-d", "-t", "1", "a b" }, "-d -t 1 \"a b\"" },
	{ { "cmd", "-x" }, "error: unknown flag -x" },
	{ { "cmd", "-d!" }, "error: invalid flag -!" },
	{ { "cmd", "-:" }, "error: invalid flag -:" },
	{ { "cmd", "-?" }, "error: " },
	{ { "cmd", "-d?" }, "error: " },
	{ { "cmd", "a", "b", "c" }, "error: too many arguments (need at most 2)" },
};

} // namespace

TEST(arguments, parse_and_print)
{
	// The fake services stay installed until the scope ends.
	fake_services_scope services;
	for (const auto &c : cases) {
		std::string words;
		for (const auto &w : c.words)
			words += "[" + w + "]";
		EXPECT_EQ(parse_and_print(&test_template, c.words), c.want) << words;
	}
	// -1 as the upper bound allows any number of positional arguments, so four words pass.
	const args_template lower = { "", 1, -1, nullptr };
	EXPECT_EQ(parse_and_print(&lower, { "cmd" }), "error: too few arguments (need at least 1)");
	EXPECT_EQ(parse_and_print(&lower, { "cmd", "a", "b", "c", "d" }), "a b c d");
	EXPECT_EQ(parse_and_print(&lower, { "cmd", "-a" }), "error: unknown flag -a");
}

TEST(arguments, getters)
{
	// "-tb" attaches the value b directly; "-n" takes the following x as its value, which leaves y
	// as the only positional argument.
	std::vector<std::string> words = { "cmd", "-vv", "-t", "a", "-tb", "-n", "x", "y" };
	std::vector<args_item> values = args_items_from_argv(words);
	std::string cause;
	auto a = args_parse(&test_template, values, &cause);
	ASSERT_NE(a, nullptr) << cause;
	EXPECT_EQ(args_flag_count(a.get(), 'v'), 2u);
	EXPECT_EQ(args_flag_count(a.get(), 't'), 2u);
	EXPECT_EQ(args_flag_count(a.get(), 'd'), 0u);
	// With t given twice, args_flag_text returns the last value, b.
	EXPECT_STREQ(args_flag_text(a.get(), 't'), "b");
	EXPECT_STREQ(args_flag_text(a.get(), 'n'), "x");
	EXPECT_EQ(args_flag_text(a.get(), 'd'), nullptr);
	EXPECT_EQ(args_positional_count(a.get()), 1u);
	EXPECT_STREQ(args_positional_text(a.get(), 0), "y");
	EXPECT_EQ(args_positional_text(a.get(), 1), nullptr);

	std::string order;
	size_t cursor;
	// The cursor walks present flags in byte order, n, t, v; d, which was never given, is skipped.
	for (unsigned char f = args_flag_first(a.get(), &cursor); f != 0;
	     f = args_flag_next(a.get(), &cursor))
		order.push_back((char)f);
	EXPECT_EQ(order, "ntv");
	// Every value of a repeated flag is kept, in the order given.
	const std::vector<args_item> *ts = args_flag_items(a.get(), 't');
	ASSERT_NE(ts, nullptr);
	ASSERT_EQ(ts->size(), 2u);
	EXPECT_EQ((*ts)[0].string, "a");

	// A flag given last without its value is present without a value.
	values = args_items_from_argv(std::vector<std::string>{ "cmd", "-n" });
	a = args_parse(&test_template, values, &cause);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(args_flag_count(a.get(), 'n'), 1u);
	EXPECT_EQ(args_flag_text(a.get(), 'n'), nullptr);
}

TEST(arguments, flags_order_by_byte_value)
{
	// Byte order puts the digit before the uppercase letter before the lowercase ones: '1' < 'A' <
	// 'a' < 'z'.
	const args_template spec = { "zA1a", 0, 0, nullptr };
	EXPECT_EQ(parse_and_print(&spec, { "c", "-za", "-A1" }), "-1Aaz");
}

TEST(arguments, command_values)
{
	fake_services_scope services;
	// The two-command block becomes a commands-kind argument below.
	parse_outcome block = parse_commands_text("neww -d ; splitw", nullptr);
	ASSERT_EQ(block.status, PARSE_OK);

	struct expect_case {
		args_expect expect;
		const char *with_string;
		const char *with_block;
	};
	// Static storage lets the capture-free lambda read it; only a lambda without captures converts
	// to a plain function pointer.
	static args_expect current;
	// STRING refuses a block, COMMANDS refuses a plain string, COMMANDS_OR_STRING takes both, and
	// INVALID refuses both with an empty cause.
	const expect_case expect_cases[] = {
		{ ARGS_EXPECT_STRING, "s", "error: argument 1 must be \"string\"" },
		{ ARGS_EXPECT_COMMANDS_OR_STRING, "s", "{ new-window -d ; split-window }" },
		{ ARGS_EXPECT_COMMANDS, "error: argument 1 must be { commands }",
		    "{ new-window -d ; split-window }" },
		{ ARGS_EXPECT_INVALID, "error: ", "error: " },
	};
	args_template spec = { "", 0, -1, [](args *, unsigned, std::string *) { return current; } };
	for (const auto &c : expect_cases) {
		current = c.expect;
		std::vector<args_item> values =
		    args_items_from_argv(std::vector<std::string>{ "cmd", "s" });
		std::string cause;
		auto a = args_parse(&spec, values, &cause);
		EXPECT_EQ(a ? args_to_text(a.get()) : "error: " + cause, c.with_string);

		// The plain word "s" is replaced by the command list item for the second parse.
		values.pop_back();
		values.push_back(args_item_from_commands(block.commands.list));
		a = args_parse(&spec, values, &cause);
		EXPECT_EQ(a ? args_to_text(a.get()) : "error: " + cause, c.with_block);
		if (a != nullptr) {
			// The item's own text has no braces; args_to_text adds them around a block.
			EXPECT_EQ(args_item_text(args_positional(a.get(), 0)),
			    "new-window -d ; split-window");
			std::vector<std::string> argv;
			args_append_to_argv(a.get(), &argv);
			EXPECT_EQ(argv, std::vector<std::string>{ "new-window -d ; split-window" });
		}
	}
	// The list is referenced, not copied; releasing the args drops the
	// references again.
	EXPECT_EQ(block.commands.list->references, 1);
}

TEST(arguments, quote_word)
{
	fake_services_scope services;
	struct quote_case {
		const char *word;
		const char *want;
	};
	// The cases show the choice: space means double quotes, a lone double quote means single
	// quotes, and a leading ~, ;, # or " gets a backslash. $ before a name is escaped, but "$1" is
	// only double-quoted. Tab and newline become \t and \n, a control byte becomes octal, and
	// valid UTF-8 passes unchanged.
	const quote_case quote_cases[] = {
		{ "", "''" },
		{ "abc", "abc" },
		{ "a b", "\"a b\"" },
		{ "a\"b", "'a\"b'" },
		{ "~", "\\~" },
		{ "~/x", "\\~/x" },
		{ "~ x", "\"\\~ x\"" },
		{ ";", "\\;" },
		{ "#", "\\#" },
		{ "\"", "\\\"" },
		{ " ", "\" \"" },
		{ "$HOME x", "\"\\$HOME x\"" },
		{ "$1", "\"$1\"" },
		{ "a\tb", "a\\tb" },
		{ "a\nb", "a\\nb" },
		{ "a\\b", "a\\\\b" },
		{ "a\"b\\c", "\"a\\\"b\\\\c\"" },
		{ "a\"b\n", "\"a\\\"b\\n\"" },
		{ "say \"hi\"", "\"say \\\"hi\\\"\"" },
		{ "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9" },
		{ "\x01", "\\001" },
	};
	for (const auto &c : quote_cases)
		EXPECT_EQ(args_quote_word(c.word), c.want) << c.word;
}

TEST(arguments, quoted_words_parse_back)
{
	fake_services_scope services;
	// Each word, quoted and parsed back as the argument of display, must come back as exactly one
	// positional argument equal to the original bytes.
	const char *words[] = { "", "a b", "a\"b", "~", "~/x", ";", "$HOME", "a\\b", "a\"b\\c", "'",
		"{", "}", "%if", "x=y", "\xff\xfe", "tab\there", "\x7f", "#{a}", "-", "a;", "\"",
		"it's \"x\"", "$", "a$", "${X}" };
	for (const char *w : words) {
		std::string text = "display " + args_quote_word(w);
		parse_outcome out = parse_commands_text(text, nullptr);
		ASSERT_EQ(out.status, PARSE_OK) << text << ": " << out.error;
		const parsed_command *cmd = out.commands.list->commands.at(0).get();
		ASSERT_EQ(args_positional_count(cmd->arguments.get()), 1u) << text;
		EXPECT_STREQ(args_positional_text(cmd->arguments.get(), 0), w) << text;
	}
}

TEST(arguments, template_substitute)
{
	struct sub_case {
		const char *text;
		const char *s;
		int index;
		const char *want;
	};
	const sub_case sub_cases[] = {
		{ "plain", "x", 1, "plain" },
		{ "%1 %%%", "a;b", 1, "a;b a\\;b" },
		{ "%% %%", "x", 1, "x %%" },
		{ "%% %%1", "x", 1, "x %%1" },
		{ "%2 %1", "x", 1, "%2 x" },
		{ "%2 %1", "x", 2, "x %1" },
		{ "%1%", "\"\\$;~", 1, "\\\"\\\\\\$\\;\\~" },
		{ "%a %", "x", 1, "%a %" },
		{ "100%", "x", 1, "100%" },
	};
	for (const auto &c : sub_cases)
		EXPECT_EQ(template_substitute(c.text, c.s, c.index), c.want) << c.text;
}

TEST(arguments, copy_substitutes)
{
	fake_services_scope services;
	// Substitution reaches into the block nested inside bind-key and into %% of the second
	// command, where it uses argv[0].
	parse_outcome out =
	    parse_commands_text("bind -n x { display -t %1 %2 } ; display -vv %%", nullptr);
	ASSERT_EQ(out.status, PARSE_OK) << out.error;
	std::vector<std::string> argv = { "one", "two words" };
	// release hands over the raw list, which cmd_list_unref gives back.
	cmd_list *copy = cmd_list_copy(out.commands.list, argv).release();
	EXPECT_EQ(cmd_list_to_text(copy, false),
	    "bind-key -n x { display-message -t one \"two words\" } ; display-message -vv one");
	cmd_list_unref(copy);
}

TEST(arguments, numbers)
{
	// "25%" is taken as a percent of the 200 passed below, giving 50.
	std::vector<args_item> values =
	    args_items_from_argv(std::vector<std::string>{ "cmd", "-t", "25%", "-n", "7" });
	std::string cause;
	auto a = args_parse(&test_template, values, &cause);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(args_flag_number(a.get(), 'n', 0, 10, &cause), 7);
	EXPECT_EQ(cause, "");
	// A missing flag gives 0 with cause "missing"; the same holds for the percent getter.
	EXPECT_EQ(args_flag_number(a.get(), 'd', 0, 10, &cause), 0);
	EXPECT_EQ(cause, "missing");
	EXPECT_EQ(args_flag_number_or_percent(a.get(), 't', 0, 100, 200, &cause), 50);
	EXPECT_EQ(cause, "");
	EXPECT_EQ(args_flag_number_or_percent(a.get(), 'v', 0, 100, 200, &cause), 0);
	EXPECT_EQ(cause, "missing");
}

TEST(arguments, deferred_commands)
{
	fake_services_scope services;
	deferred_commands text;
	// The file and line are carried into the built commands and prefixed to parse errors.
	text.text = "display -t %1 x";
	text.file = "f.conf";
	text.line = 7;
	std::string error;
	std::vector<std::string> argv = { "pane" };
	cmd_list *l = args_make_commands(&text, argv, &error).release();
	ASSERT_NE(l, nullptr) << error;
	EXPECT_EQ(cmd_list_to_text(l, false), "display-message -t pane x");
	EXPECT_EQ(l->commands[0]->line, 7u);
	cmd_list_unref(l);
	// For text the label is the first word as written, not the full command name.
	EXPECT_EQ(args_deferred_label(&text), "display");

	// Substitution is plain text, so a separator in the argument splits
	// the command.
	argv = { "a; nosuch" };
	// "a; nosuch" splits into a second command, so the build fails with the file:line prefix and a
	// null list.
	EXPECT_EQ(args_make_commands(&text, argv, &error).list, nullptr);
	EXPECT_EQ(error, "f.conf:7: unknown command: nosuch");

	parse_outcome out = parse_commands_text("display %1 ; neww", nullptr);
	ASSERT_EQ(out.status, PARSE_OK);
	deferred_commands block;
	block.list = out.commands;
	// With no argv the block's own list comes back, the same pointer, with a reference for the
	// caller to drop.
	l = args_make_commands(&block, {}, &error).release();
	EXPECT_EQ(l, out.commands.list);
	cmd_list_unref(l);
	argv = { "x y" };
	l = args_make_commands(&block, argv, &error).release();
	EXPECT_EQ(cmd_list_to_text(l, false), "display-message \"x y\" ; new-window");
	cmd_list_unref(l);
	// For a block the label is the parsed command's full name.
	EXPECT_EQ(args_deferred_label(&block), "display-message");
	// Releasing the deferred block clears its list.
	args_deferred_release(&block);
	EXPECT_EQ(block.list.list, nullptr);

	deferred_commands empty;
	empty.text = "run,x";
	// The label stops at the comma.
	EXPECT_EQ(args_deferred_label(&empty), "run");
}
