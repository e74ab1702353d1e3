// vorn_doc: fills the marked lines of a template with generated text.
//   vorn_doc TEMPLATE OUTPUT [NAME=VALUE...]
// A line "@NAME@" alone in the template is replaced by the part NAME; in
// other lines each "@NAME@" given as NAME=VALUE becomes VALUE (the date,
// the installed paths). An unknown part, a command without a description
// or a failed read or write ends the program with status 1.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/key_bindings.h"
#include "doc/doc_gen.h"
#include "model/options.h"
#include "process/services.h"

std::string
doc_roff_text(std::string_view text)
{
	std::string out;
	for (char ch : text) {
		if (ch == '\\')
			out += "\\e";
		else
			out += ch;
	}
	if (!out.empty() && (out[0] == '.' || out[0] == '\''))
		out.insert(0, "\\&");
	return out;
}

std::string
doc_roff_quoted(std::string_view text)
{
	std::string out = "\"\\&";
	for (char ch : text) {
		if (ch == '\\')
			out += "\\e";
		else if (ch == '"')
			out += "\\(dq";
		else
			out += ch;
	}
	return out + "\"";
}

// The generated text of one part; false for an unknown name.
static bool
part_text(const std::string &name, std::string *out, std::string *cause)
{
	if (name == "COMMANDS")
		return doc_man_commands(out, cause);
	if (name == "SERVER_OPTIONS")
		*out = doc_man_options("server");
	else if (name == "SESSION_OPTIONS")
		*out = doc_man_options("session");
	else if (name == "WINDOW_OPTIONS")
		*out = doc_man_options("window");
	else if (name == "PANE_OPTIONS")
		*out = doc_man_options("pane");
	else if (name == "HOOKS")
		*out = doc_man_hooks();
	else if (name == "KEY_BINDINGS")
		*out = doc_man_key_bindings();
	else if (name == "FORMAT_VARIABLES")
		*out = doc_man_format_variables();
	else if (name == "COPY_MODE_COMMANDS")
		*out = doc_man_copy_mode_commands();
	else if (name == "LAYOUTS")
		return doc_man_layouts(out, cause);
	else if (name == "MOUSE_KEYS")
		*out = doc_man_mouse_keys();
	else if (name == "STYLE_ATTRIBUTES")
		*out = doc_man_style_attributes();
	else if (name == "COMPLETION_DATA")
		*out = doc_completion_data();
	else {
		*cause = "unknown part @" + name + "@";
		return false;
	}
	return true;
}

int
main(int argc, char **argv)
{
	if (argc < 3) {
		std::fprintf(stderr, "usage: vorn_doc TEMPLATE OUTPUT [NAME=VALUE...]\n");
		return 1;
	}
	std::vector<std::pair<std::string, std::string>> values;
	for (int i = 3; i < argc; i++) {
		std::string arg = argv[i];
		size_t eq = arg.find('=');
		if (eq == std::string::npos) {
			std::fprintf(stderr, "vorn_doc: %s is not NAME=VALUE\n", argv[i]);
			return 1;
		}
		values.emplace_back("@" + arg.substr(0, eq) + "@", arg.substr(eq + 1));
	}
	std::ifstream in(argv[1]);
	if (!in) {
		std::fprintf(stderr, "vorn_doc: cannot read %s\n", argv[1]);
		return 1;
	}
	// The default bindings are parsed into the key tables as the server
	// does at start, so the page shows them as loaded.
	process_tables_install();
	options_create_globals();
	key_bindings_load_defaults();

	std::ostringstream result;
	std::string line;
	unsigned number = 0;
	while (std::getline(in, line)) {
		number++;
		if (line.size() > 2 && line.front() == '@' && line.back() == '@') {
			std::string text, cause;
			if (!part_text(line.substr(1, line.size() - 2), &text, &cause)) {
				std::fprintf(stderr, "%s:%u: %s\n", argv[1], number, cause.c_str());
				return 1;
			}
			result << text;
		} else {
			for (const auto &[name, value] : values) {
				for (size_t at; (at = line.find(name)) != std::string::npos;)
					line.replace(at, name.size(), value);
			}
			result << line << '\n';
		}
	}
	key_bindings_free_all();
	options_free_globals();

	std::ofstream out(argv[2]);
	out << result.str();
	out.close();
	if (!out) {
		std::fprintf(stderr, "vorn_doc: cannot write %s\n", argv[2]);
		return 1;
	}
	return 0;
}
