// Stand-in command handling (see the header).
#include "process/command_standin.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

struct standin_command {
	const char *name;
	const char *alias;
	bool starts_server;
};

// The commands whose table entry asks for a server start, plus kill-server.
static const standin_command standin_commands[] = {
	{ "attach-session", "attach", true },
	{ "kill-server", nullptr, false },
	{ "list-commands", "lscm", true },
	{ "list-keys", "lsk", true },
	{ "new-session", "new", true },
	{ "start-server", "start", true },
};

static const standin_command *standin_find(const std::string &word)
{
	for (const auto &c : standin_commands) {
		if (word == c.name || (c.alias != nullptr && word == c.alias))
			return &c;
	}
	return nullptr;
}

// Splits words into commands at ";" words or a trailing unescaped ";".
static std::vector<std::vector<std::string>> standin_split(const std::vector<std::string> &words)
{
	std::vector<std::vector<std::string>> out(1);
	for (const auto &w : words) {
		if (w == ";") {
			out.emplace_back();
			continue;
		}
		if (w.size() > 1 && w.back() == ';' && w[w.size() - 2] != '\\') {
			out.back().push_back(w.substr(0, w.size() - 1));
			out.emplace_back();
			continue;
		}
		out.back().push_back(w);
	}
	std::erase_if(out, [](const std::vector<std::string> &c) { return c.empty(); });
	return out;
}

bool standin_words_start_server(int argc, char **argv)
{
	std::vector<std::string> words(argv, argv + argc);
	for (const auto &cmd : standin_split(words)) {
		const standin_command *c = standin_find(cmd[0]);
		if (c == nullptr)
			return false; // a parse error sets no flag
		if (c->starts_server)
			return true;
	}
	return false;
}

int standin_run_command(const std::vector<std::string> &words, std::string *error)
{
	std::vector<std::string> line = words;
	if (line.empty())
		line.emplace_back("new-session");
	for (const auto &cmd : standin_split(line)) {
		const standin_command *c = standin_find(cmd[0]);
		if (c == nullptr || (strcmp(c->name, "start-server") != 0 &&
					    strcmp(c->name, "kill-server") != 0)) {
			*error = std::string("command not available: ") +
				(c != nullptr ? c->name : cmd[0].c_str());
			return -1;
		}
		if (cmd.size() > 1) {
			const std::string &extra = cmd[1];
			if (extra.size() > 1 && extra[0] == '-')
				*error = std::string("unknown flag -") + extra[1];
			else
				*error = "too many arguments";
			return -1;
		}
		if (strcmp(c->name, "kill-server") == 0)
			kill(getpid(), SIGTERM);
	}
	return 0;
}

bool words_pack(int argc, char **argv, size_t limit, std::vector<uint8_t> *out)
{
	size_t size = 0;
	for (int i = 0; i < argc; i++)
		size += strlen(argv[i]) + 1;
	if (size > limit)
		return false;
	out->clear();
	out->reserve(size);
	for (int i = 0; i < argc; i++)
		out->insert(out->end(), argv[i], argv[i] + strlen(argv[i]) + 1);
	return true;
}

bool words_unpack(int argc, const uint8_t *data, size_t len, std::vector<std::string> *words)
{
	words->clear();
	size_t pos = 0;
	for (int i = 0; i < argc; i++) {
		const void *nul = pos < len ? memchr(data + pos, '\0', len - pos) : nullptr;
		if (nul == nullptr)
			return false;
		size_t end = static_cast<const uint8_t *>(nul) - data;
		words->emplace_back(reinterpret_cast<const char *>(data + pos), end - pos);
		pos = end + 1;
	}
	return true;
}
