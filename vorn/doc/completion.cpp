// The data of the bash completion script, from the command table: every
// command and alias, and for each its flags, with the kind of value a flag
// takes read from the usage text ("-t target-pane" takes a pane).
#include <string>

#include "commands/cmd.h"
#include "doc/doc_gen.h"
#include "model/options.h"

// The kind of value of flag letter in a usage text, from the word after
// "-X": a target or source names a session, window, pane or client; a
// directory or a file is completed from the file system; anything else is
// left to the user.
static std::string
flag_kind(std::string_view usage, char letter)
{
	std::string needle = std::string("-") + letter + " ";
	size_t at = usage.find(needle);
	if (at == std::string_view::npos)
		return "word";
	std::string_view word = usage.substr(at + needle.size());
	word = word.substr(0, word.find_first_of(" ]"));
	static const char *const kinds[][2] = {
		{ "-session", "session" },
		{ "-window", "window" },
		{ "-pane", "pane" },
		{ "-client", "client" },
		{ "directory", "directory" },
		{ "path", "file" },
		{ "buffer-name", "buffer" },
		{ "key-table", "keytable" },
	};
	for (const auto &k : kinds) {
		std::string_view suffix = k[0];
		if (word.size() >= suffix.size() &&
		    word.substr(word.size() - suffix.size()) == suffix)
			return k[1];
	}
	return "word";
}

// "d E r x c=directory t=session": the flags of one command.
static std::string
command_spec(const command_entry *ce)
{
	std::string spec;
	for (const char *f = ce->args.flags; *f != '\0'; f++) {
		if (*f == ':')
			continue;
		if (!spec.empty())
			spec += ' ';
		spec += *f;
		if (f[1] == ':')
			spec += "=" + flag_kind(ce->usage, *f);
	}
	return spec;
}

std::string
doc_completion_data()
{
	std::string names, specs;
	for (const command_entry *const *e = command_table; *e != nullptr; e++) {
		const command_entry *ce = *e;
		std::string spec = "\"" + command_spec(ce) + "\"";
		names += std::string(names.empty() ? "" : " ") + ce->name;
		specs += "\t[" + std::string(ce->name) + "]=" + spec + "\n";
		if (ce->alias != nullptr) {
			names += std::string(" ") + ce->alias;
			specs += "\t[" + std::string(ce->alias) + "]=" + spec + "\n";
		}
	}
	std::string options;
	for (unsigned i = 0; i < options_table_size; i++)
		options += std::string(options.empty() ? "" : " ") + options_table[i].name;
	return "_vorn_commands=\"" + names + "\"\n" + "_vorn_options=\"" + options + "\"\n" +
	    "declare -gA _vorn_flags=(\n" + specs + ")\n";
}
