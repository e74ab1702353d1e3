// Feeds arbitrary text to the command-language parser. Whatever it accepts
// must print as text that parses back to the same commands.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/cmd.h"
#include "commands/cmd_parse.h"

// Group boundaries print as ";;" but do not survive a reparse of one
// line, so they are compared as plain separators.
static std::string
canonical(const cmd_list *list)
{
	std::string text = cmd_list_to_text(list, false);
	size_t at;
	while ((at = text.find(" ;; ")) != std::string::npos)
		text.replace(at, 4, " ; ");
	return text;
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	setlocale(LC_CTYPE, "C.UTF-8");
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input(reinterpret_cast<const char *>(data), size);
	parse_request pr;
	pr.file = "fuzz";
	pr.line = 1;
	parse_outcome first = parse_commands_buffer(input, &pr);
	if (first.status != PARSE_OK) {
		if (first.error.empty())
			abort();
		return 0;
	}
	std::string printed = cmd_list_to_text(first.commands.list, false);
	parse_outcome second = parse_commands_buffer(printed, nullptr);
	if (second.status != PARSE_OK) {
		fprintf(stderr, "printed text fails to parse: %s\n  %s\n", second.error.c_str(),
		    printed.c_str());
		abort();
	}
	if (canonical(first.commands.list) != canonical(second.commands.list)) {
		fprintf(stderr, "round trip differs:\n  %s\n  %s\n", printed.c_str(),
		    canonical(second.commands.list).c_str());
		abort();
	}
	return 0;
}
