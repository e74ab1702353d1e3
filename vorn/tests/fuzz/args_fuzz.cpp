// Feeds arbitrary words to argument parsing against the templates of the
// command table, and arbitrary strings to quoting, substitution and the
// number readers. Quoted words must parse back unchanged.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/number.h"
#include "commands/arguments.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	setlocale(LC_CTYPE, "C.UTF-8");
	return 0;
}

static void
check_quote(const std::string &word)
{
	std::string text = "display -- " + args_quote_word(word);
	parse_outcome out = parse_commands_text(text, nullptr);
	if (out.status != PARSE_OK) {
		fprintf(stderr, "quoted word fails to parse: %s\n  %s\n", out.error.c_str(),
		    text.c_str());
		abort();
	}
	const parsed_command *cmd = out.commands.list->commands.at(0).get();
	const char *back = args_positional_text(cmd->arguments.get(), 0);
	// Words are C strings: everything from a zero byte on is dropped.
	std::string want = word.substr(0, word.find('\0'));
	if (back == nullptr || want != back) {
		fprintf(stderr, "quoted word changed:\n  %s\n  %s\n", text.c_str(),
		    back ? back : "(none)");
		abort();
	}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	const command_entry *entry = command_table[data[0] % command_table_size()];
	std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);

	// Words are separated by newlines; the first word is the command name.
	std::vector<std::string> words = { entry->name };
	size_t start = 0;
	for (;;) {
		size_t nl = rest.find('\n', start);
		words.push_back(rest.substr(start, nl == std::string::npos ? nl : nl - start));
		if (nl == std::string::npos)
			break;
		start = nl + 1;
	}

	std::vector<args_item> values = args_items_from_argv(words);
	std::string cause;
	std::unique_ptr<args> a = args_parse(&entry->args, values, &cause);
	if (a != nullptr) {
		// The printed arguments parse back to the same arguments.
		std::string text = args_to_text(a.get());
		std::string line = std::string(entry->name) + (text.empty() ? "" : " ") + text;
		parse_outcome out = parse_commands_text(line, nullptr);
		if (out.status != PARSE_OK || out.commands.list->commands.size() != 1) {
			fprintf(stderr, "printed arguments fail to parse: %s\n  %s\n",
			    out.error.c_str(), line.c_str());
			abort();
		}
		std::string again = args_to_text(out.commands.list->commands[0]->arguments.get());
		if (again != text) {
			fprintf(stderr, "printed arguments changed:\n  %s\n  %s\n", text.c_str(),
			    again.c_str());
			abort();
		}
		std::vector<std::string> argv(words.begin() + 1, words.end());
		std::unique_ptr<args> copy = args_copy(a.get(), argv);
		(void)args_to_text(copy.get());
		size_t cursor;
		for (unsigned char f = args_flag_first(a.get(), &cursor); f != 0;
		     f = args_flag_next(a.get(), &cursor)) {
			(void)args_flag_number(a.get(), f, -1000, 1000, &cause);
			(void)args_flag_number_or_percent(a.get(), f, 0, 1000, 500, &cause);
		}
	}

	for (size_t i = 1; i < words.size(); i++) {
		check_quote(words[i]);
		(void)template_substitute(words[i], words[0], (int)(i % 10));
		(void)number_or_percent(words[i].c_str(), -50, 50, 1LL << 60, &cause);
	}
	return 0;
}
