// Round trip: any command list the parser accepts prints as text that
// parses back to the same commands. Checked over generated inputs and the
// fuzz seeds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "fake_services.h"

namespace {

// Group boundaries print as ";;" but a reparse of one line has one
// group, so they compare as plain separators.
std::string
canonical(const cmd_list *list)
{
	std::string text = cmd_list_to_text(list, false);
	size_t at;
	while ((at = text.find(" ;; ")) != std::string::npos)
		text.replace(at, 4, " ; ");
	return text;
}

// Returns "" when text is rejected or round trips, else what went wrong.
std::string
check(const std::string &text)
{
	parse_request pr;
	pr.line = 1;
	parse_outcome first = parse_commands_buffer(text, &pr);
	if (first.status != PARSE_OK)
		return "";
	std::string printed = cmd_list_to_text(first.commands.list, false);
	parse_outcome second = parse_commands_buffer(printed, nullptr);
	if (second.status != PARSE_OK)
		return "reparse failed: " + second.error + " for " + printed;
	if (canonical(first.commands.list) != canonical(second.commands.list))
		return "differs: " + printed + " / " + canonical(second.commands.list);
	return "";
}

const char *const pieces[] = {
	"a",
	"b c",
	"\"x y\"",
	"'q r'",
	"\\;",
	"\\\\",
	"$FOO",
	"${HOME}",
	"~",
	"~/d",
	"\"~\"",
	"'~'",
	"{ neww }",
	"{ neww -d ; splitw }",
	"{\nneww\nsplitw\n}",
	";",
	"-",
	"--",
	"-d",
	"-t",
	"-t1",
	"-n",
	"''",
	"\"\"",
	"\\t",
	"\\u00e9",
	"\xc3\xa9",
	"\\001",
	"\\377",
	"%1",
	"%%",
	"\"%if\"",
	"\"a#b\"",
	"a#b",
	"'a\"b'",
	"\"a'b\"",
	"\"a\\\"b\\\\c\"",
	"x=y",
	"=",
	"\"$\"",
	"\"${x}\"",
	"\\$FOO",
	"\"\\n\"",
	"'\\n'",
	"\\{",
	"\\}",
	"\\#",
	"\"}\"",
	"\"{\"",
	"a\\ b",
	"-x",
	"-?",
	"\\~",
	"\"-a\"",
};

std::string
generate(std::mt19937 &rng)
{
	std::string text;
	int commands = 1 + rng() % 3;
	for (int c = 0; c < commands; c++) {
		const command_entry *e = command_table[rng() % command_table_size()];
		text += rng() % 2 && e->alias != nullptr ? e->alias : e->name;
		int words = rng() % 5;
		for (int w = 0; w < words; w++) {
			text += ' ';
			if (rng() % 3 == 0 && e->args.flags[0] != '\0') {
				text += '-';
				text += e->args.flags[rng() % strlen(e->args.flags)];
				if (text.back() == ':')
					text.pop_back();
			} else
				text += pieces[rng() % std::size(pieces)];
		}
		text += rng() % 2 ? " ; " : "\n";
	}
	return text;
}

} // namespace

TEST(cmd_roundtrip, generated)
{
	fake_services_scope services;
	std::mt19937 rng(12345);
	int accepted = 0;
	for (int i = 0; i < 20000; i++) {
		std::string text = generate(rng);
		parse_outcome out = parse_commands_buffer(text, nullptr);
		if (out.status == PARSE_OK)
			accepted++;
		EXPECT_EQ(check(text), "") << "input: " << text;
	}
	// The generator must exercise the property, not only the errors.
	EXPECT_GT(accepted, 2000);
}

TEST(cmd_roundtrip, fuzz_seeds)
{
	fake_services_scope services;
	// __FILE__ is relative to the top of the build tree when the build
	// used relative paths; the binary sits one folder below that top.
	std::string dir = __FILE__;
	if (dir[0] != '/') {
		char exe[4096];
		ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
		ASSERT_GT(n, 0);
		std::string base(exe, n);
		base = base.substr(0, base.rfind('/'));
		dir = base + "/../" + dir;
	}
	dir = dir.substr(0, dir.rfind('/')) + "/../fuzz/cmd_parse_fuzz-seeds";
	DIR *d = opendir(dir.c_str());
	ASSERT_NE(d, nullptr) << dir;
	int files = 0;
	while (struct dirent *ent = readdir(d)) {
		if (ent->d_name[0] == '.')
			continue;
		std::ifstream in(dir + "/" + ent->d_name, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		files++;
		EXPECT_EQ(check(ss.str()), "") << ent->d_name;
	}
	closedir(d);
	EXPECT_GT(files, 0);
}
