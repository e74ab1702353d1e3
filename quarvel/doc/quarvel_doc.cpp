// quarvel_doc: writes the manual page from its template, filling the
// marked lines with the configuration keywords of the program's table.
//   quarvel_doc TEMPLATE OUTPUT [NAME=VALUE...]
// A line "@GLOBAL_OPTIONS@" or "@SERVICE_OPTIONS@" alone becomes the list
// of that scope's keywords with their help text, default and description
// (doc/keyword_texts.cpp); in other lines each "@NAME@" given as
// NAME=VALUE becomes VALUE. A keyword without an entry in the texts, an
// entry for no keyword, or a failed read or write ends it with status 1.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/conf_names.h"
#include "core/conf_options.h"
#include "doc/keyword_texts.h"

// Text for a line of roff text: backslashes escaped, a leading control
// character neutralised.
static std::string roff_text(std::string_view text)
{
	std::string out;
	for (char ch : text)
		out += ch == '\\' ? std::string("\\e") : std::string(1, ch);
	if (!out.empty() && (out[0] == '.' || out[0] == '\''))
		out.insert(0, "\\&");
	return out;
}

// A default's text; a long list without spaces (the default ciphersuites)
// is shown one item a line in a display, which fills no column.
static std::string default_text(std::string_view value)
{
	if (value.size() <= 40 || value.find(' ') != std::string_view::npos)
		return "Default: " + roff_text(value) + ".\n";
	std::string out = "Default, one item a line:\n.Bd -literal -offset indent\n";
	size_t start = 0;
	while (start < value.size()) {
		size_t colon = value.find(':', start);
		size_t end = colon == std::string_view::npos ? value.size() : colon + 1;
		out += "\\&" + roff_text(value.substr(start, end - start)) + "\n";
		start = end;
	}
	return out + ".Ed\n";
}

static const keyword_text *text_of(const char *name)
{
	for (const keyword_text &t : keyword_texts()) {
		if (conf_iequal(t.name, name))
			return &t;
	}
	return nullptr;
}

static bool keyword_list(conf_scope scope, std::string *out, std::string *cause)
{
	*out = ".Bl -tag -width Ds\n";
	for (const conf_option &o : conf_options()) {
		if (o.scope != scope)
			continue;
		const keyword_text *t = text_of(o.name);
		if (t == nullptr) {
			*cause = std::string("keyword ") + o.name + " has no entry in doc/keyword_texts.cpp";
			return false;
		}
		*out += ".It Ic " + std::string(o.name) + " Li = Ar value\n";
		if (o.alias != nullptr)
			*out += "(also written\n.Ic " + std::string(o.alias) + " )\n";
		*out += roff_text(o.help) + ".\n";
		if (*t->text != '\0')
			*out += roff_text(t->text) + "\n";
		if (*t->default_text != '\0')
			*out += default_text(t->default_text);
	}
	*out += ".El\n";
	return true;
}

// Every entry of the texts names a keyword of the table.
static bool texts_all_used(std::string *cause)
{
	std::set<std::string> names;
	for (const conf_option &o : conf_options())
		names.insert(o.name);
	for (const keyword_text &t : keyword_texts()) {
		if (names.count(t.name) == 0) {
			*cause = std::string("doc/keyword_texts.cpp describes ") + t.name +
			         ", which is not a keyword";
			return false;
		}
	}
	return true;
}

int main(int argc, char **argv)
{
	if (argc < 3) {
		std::fprintf(stderr, "usage: quarvel_doc TEMPLATE OUTPUT [NAME=VALUE...]\n");
		return 1;
	}
	std::vector<std::pair<std::string, std::string>> values;
	for (int i = 3; i < argc; i++) {
		std::string arg = argv[i];
		size_t eq = arg.find('=');
		if (eq == std::string::npos) {
			std::fprintf(stderr, "quarvel_doc: %s is not NAME=VALUE\n", argv[i]);
			return 1;
		}
		values.emplace_back("@" + arg.substr(0, eq) + "@", arg.substr(eq + 1));
	}
	std::ifstream in(argv[1]);
	if (!in) {
		std::fprintf(stderr, "quarvel_doc: cannot read %s\n", argv[1]);
		return 1;
	}
	std::string cause;
	if (!texts_all_used(&cause)) {
		std::fprintf(stderr, "quarvel_doc: %s\n", cause.c_str());
		return 1;
	}
	std::ostringstream result;
	std::string line;
	unsigned number = 0;
	while (std::getline(in, line)) {
		number++;
		if (line == "@GLOBAL_OPTIONS@" || line == "@SERVICE_OPTIONS@") {
			std::string text;
			conf_scope scope = line == "@GLOBAL_OPTIONS@" ? CONF_SCOPE_GLOBAL : CONF_SCOPE_SERVICE;
			if (!keyword_list(scope, &text, &cause)) {
				std::fprintf(stderr, "%s:%u: %s\n", argv[1], number, cause.c_str());
				return 1;
			}
			result << text;
			continue;
		}
		for (const auto &[name, value] : values) {
			for (size_t at; (at = line.find(name)) != std::string::npos;)
				line.replace(at, name.size(), value);
		}
		result << line << '\n';
	}
	std::ofstream out(argv[2]);
	out << result.str();
	out.close();
	if (!out) {
		std::fprintf(stderr, "quarvel_doc: cannot write %s\n", argv[2]);
		return 1;
	}
	return 0;
}
