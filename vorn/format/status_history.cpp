// Prompt history: one list per prompt type, oldest first, bounded by
// "prompt-history-limit", kept across servers in "history-file" as lines
// of "type:entry".
#include "format/status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/paths.h"
#include "model/options.h"

// Indexed by prompt type; each name is also the prefix saved before that type's entries in the
// history file, and the static_assert keeps the table as long as the type count.
static const char *const type_names[] = { "command", "search", "target", "window-target" };
static_assert(std::size(type_names) == STATUS_PROMPT_TYPES);

static std::vector<std::string> histories[STATUS_PROMPT_TYPES];

int
status_prompt_type_lookup(const char *name)
{
	for (unsigned i = 0; i < STATUS_PROMPT_TYPES; i++) {
		if (strcmp(name, type_names[i]) == 0)
			return (int)i;
	}
	return STATUS_PROMPT_INVALID;
}

const char *
status_prompt_type_name(int type)
{
	if (type < 0 || (unsigned)type >= STATUS_PROMPT_TYPES)
		return "invalid";
	return type_names[type];
}

const std::vector<std::string> &
status_history_entries(int type)
{
	// A type out of range, negative ones included through the unsigned cast, reads the type 0 list
	// instead.
	return histories[(unsigned)type < STATUS_PROMPT_TYPES ? type : 0];
}

void
status_history_clear(int type)
{
	if ((unsigned)type < STATUS_PROMPT_TYPES)
		histories[type].clear();
}

void
status_history_add(const char *text, int type)
{
	if ((unsigned)type >= STATUS_PROMPT_TYPES)
		return;
	std::vector<std::string> &h = histories[type];
	// Only a repeat of the newest entry is dropped: adding "ls" twice keeps one, but "ls", "pwd",
	// "ls" keeps three.
	if (h.empty() || h.back() != text)
		h.emplace_back(text);
	// The limit is read on each add and a negative one counts as zero; with a limit of 2, a, b, c
	// trims to b, c, and a limit of 0 empties the list.
	long long limit = options_number(global_server_options, "prompt-history-limit");
	if (limit < 0)
		limit = 0;
	if (h.size() > (size_t)limit)
		h.erase(h.begin(), h.end() - (long)limit);
}

// The history file, or empty when the option names none usable.
static std::string
history_path()
{
	const std::string &value = options_text(global_server_options, "history-file");
	if (value.empty())
		return "";
	// Absolute paths are used as they are and "~/x" becomes home plus "/x"; a relative path gives
	// empty, which turns off both load and save.
	if (value[0] == '/')
		return value;
	if (value.compare(0, 2, "~/") == 0) {
		std::string home = home_directory();
		if (home.empty())
			return "";
		return home + value.substr(1);
	}
	return "";
}

void
status_history_load()
{
	std::string path = history_path();
	if (path.empty())
		return;
	log_line("loading history from %s", path.c_str());
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr) {
		log_line("%s: %s", path.c_str(), strerror(errno));
		return;
	}
	char *line = nullptr;
	size_t size = 0;
	ssize_t n;
	while ((n = getline(&line, &size, f)) != -1) {
		std::string text(line, (size_t)n);
		if (!text.empty() && text.back() == '\n')
			text.pop_back();
		// Only the first colon splits, so entries may hold colons; a line with no known type
		// prefix is kept whole as command history.
		size_t colon = text.find(':');
		int type = STATUS_PROMPT_INVALID;
		if (colon != std::string::npos)
			type = status_prompt_type_lookup(text.substr(0, colon).c_str());
		if (type == STATUS_PROMPT_INVALID)
			status_history_add(text.c_str(), STATUS_PROMPT_COMMAND);
		else
			status_history_add(text.c_str() + colon + 1, type);
	}
	free(line);
	fclose(f);
}

void
status_history_save()
{
	std::string path = history_path();
	if (path.empty())
		return;
	log_line("saving history to %s", path.c_str());
	FILE *f = fopen(path.c_str(), "w");
	if (f == nullptr) {
		log_line("%s: %s", path.c_str(), strerror(errno));
		return;
	}
	for (unsigned type = 0; type < STATUS_PROMPT_TYPES; type++) {
		for (const std::string &entry : histories[type])
			fprintf(f, "%s:%s\n", type_names[type], entry.c_str());
	}
	fclose(f);
}
