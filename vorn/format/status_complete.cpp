// Tab completion at the prompt: the word before the cursor is completed
// against command names and aliases, option and layout names, or targets
// (sessions, and windows of a session by index), to the one candidate
// followed by a space or to the candidates' longest common prefix.
#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "format/status.h"
#include "format/format.h"
#include "format/status_private.h"
#include "model/client_flags.h"
#include "model/resize.h"
#include "model/client.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"

static void (*command_names)(std::vector<std::string> *out) = nullptr;

void
status_prompt_set_command_names(void (*fn)(std::vector<std::string> *out))
{
	command_names = fn;
}

static const char *const layout_names[] = {
	"even-horizontal", "even-vertical", "main-horizontal", "main-vertical", "tiled",
};

static bool
starts_with(const std::string &s, const std::string &prefix)
{
	return s.compare(0, prefix.size(), prefix) == 0;
}

static void
add_if_match(std::vector<std::string> *out, const std::string &candidate, const std::string &word)
{
	if (starts_with(candidate, word))
		out->push_back(candidate);
}

// Names: commands, aliases and command-alias entries always; options and
// layouts after the first word.
static void
name_candidates(const std::string &word, bool first, std::vector<std::string> *out)
{
	std::vector<std::string> names;
	if (command_names != nullptr)
		command_names(&names);
	options_entry *o = options_lookup(global_server_options, "command-alias");
	if (o != nullptr) {
		for (options_array_item *a = options_list_first(o); a != nullptr;
		     a = options_list_next(a)) {
			const std::string &value = options_list_item_string(a);
			size_t eq = value.find('=');
			if (eq != std::string::npos)
				names.push_back(value.substr(0, eq));
		}
	}
	if (!first) {
		for (unsigned i = 0; i < options_table_size; i++)
			names.emplace_back(options_table[i].name);
		for (const char *name : layout_names)
			names.emplace_back(name);
	}
	for (const std::string &name : names)
		add_if_match(out, name, word);
}

// Targets: "name:" of sessions (or "$id:"), or "session:index" of the
// windows of a session ("" or the client's own before the colon).
static void
target_candidates(client *c, const std::string &word, bool window_only,
    std::vector<std::string> *out)
{
	if (window_only) {
		if (c->session == nullptr)
			return;
		for (const auto &[idx, wl] : c->session->windows)
			add_if_match(out, std::to_string(idx), word);
		return;
	}
	size_t colon = word.find(':');
	if (colon == std::string::npos) {
		for (const auto &[name, s] : sessions) {
			if (!word.empty() && word[0] == '$')
				add_if_match(out, "$" + std::to_string(s->id) + ":", word);
			else
				add_if_match(out, name + ":", word);
		}
		return;
	}
	std::string sname = word.substr(0, colon), rest = word.substr(colon + 1);
	if (rest.find('.') != std::string::npos)
		return;
	session *s = sname.empty() ? c->session : nullptr;
	if (!sname.empty()) {
		auto it = sessions.find(sname);
		if (it != sessions.end())
			s = it->second;
	}
	if (s == nullptr)
		return;
	for (const auto &[idx, wl] : s->windows)
		add_if_match(out, sname + ":" + std::to_string(idx), word);
}

static std::string
common_prefix(const std::vector<std::string> &list)
{
	std::string prefix = list.front();
	for (const std::string &s : list) {
		size_t n = 0;
		while (n < prefix.size() && n < s.size() && prefix[n] == s[n])
			n++;
		prefix.resize(n);
	}
	return prefix;
}

// Where the word before the cursor starts.
static size_t
word_start(const status_prompt *p)
{
	size_t start = p->index;
	while (start > 0 && !(p->buffer[start - 1].size == 1 && p->buffer[start - 1].data[0] == ' '))
		start--;
	return start;
}

static void
replace_word(status_prompt *p, size_t start, const std::string &text)
{
	std::vector<utf8_glyph> chars = utf8_string_to_array(text);
	while (!chars.empty() && chars.back().size == 0)
		chars.pop_back();
	p->buffer.erase(p->buffer.begin() + (long)start, p->buffer.begin() + (long)p->index);
	p->buffer.insert(p->buffer.begin() + (long)start, chars.begin(), chars.end());
	p->index = start + chars.size();
}

// A candidate picked from the menu replaces the word (the whole input for
// window targets), keeping a -t or -s flag in front of a target.
static void
menu_chosen(client *c, const char *choice)
{
	status_prompt *p = status_get(c)->prompt.get();
	if (p == nullptr)
		return;
	if (p->type == STATUS_PROMPT_WINDOW_TARGET) {
		p->index = p->buffer.size();
		replace_word(p, 0, choice);
	} else {
		size_t start = word_start(p);
		std::string word = utf8_array_to_string(
		    std::span<const utf8_glyph>(p->buffer.data() + start, p->index - start));
		std::string flag;
		if ((p->type == STATUS_PROMPT_COMMAND || p->type == STATUS_PROMPT_SEARCH) &&
		    (word.compare(0, 2, "-t") == 0 || word.compare(0, 2, "-s") == 0))
			flag = word.substr(0, 2);
		replace_word(p, start, flag + choice);
	}
	c->flags |= client_flag_redraw_status;
}

// Opens the menu of candidates next to the word when there is room above or
// below the prompt's line: at most ten, the last of the sorted list.
static void
open_menu(client *c, status_prompt *p, size_t start, const std::vector<std::string> &candidates)
{
	uint32_t sx, sy, xp, yp;
	client_terminal_size(c, &sx, &sy, &xp, &yp);
	unsigned lines = status_line_count(c);
	int first = status_line_row(c);
	unsigned row = lines == 0 || first < 0 ? sy - 1 : (unsigned)first + lines - 1;
	unsigned above = row, below = sy - row - 1;
	unsigned room = above > below ? above : below;
	if (room <= 2)
		return;
	size_t count = candidates.size() < 10 ? candidates.size() : 10;
	if (count > room - 2)
		count = room - 2;
	std::vector<std::string> items(candidates.end() - (long)count, candidates.end());
	unsigned x = format_display_width(p->prompt) + utf8_array_width(p->buffer, (int)start);
	unsigned bottom = above >= below ? row : row + 1 + (unsigned)count + 2;
	status_complete_menu(c, items, x, bottom, menu_chosen);
}

void
status_prompt_complete(client *c, status_prompt *p)
{
	size_t start = word_start(p);
	std::string word = utf8_array_to_string(
	    std::span<const utf8_glyph>(p->buffer.data() + start, p->index - start));
	if (word.empty() || word.size() > 63)
		return;

	std::vector<std::string> candidates;
	std::string flag;
	bool names = false;
	switch (p->type) {
	case STATUS_PROMPT_COMMAND:
	case STATUS_PROMPT_SEARCH:
		if (word.compare(0, 2, "-t") == 0 || word.compare(0, 2, "-s") == 0) {
			flag = word.substr(0, 2);
			target_candidates(c, word.substr(2), false, &candidates);
		} else {
			name_candidates(word, start == 0, &candidates);
			names = true;
		}
		break;
	case STATUS_PROMPT_TARGET:
		target_candidates(c, word, false, &candidates);
		break;
	case STATUS_PROMPT_WINDOW_TARGET:
		target_candidates(c, word, true, &candidates);
		break;
	default:
		return;
	}
	if (candidates.empty())
		return;
	std::sort(candidates.begin(), candidates.end());
	candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
	for (size_t i = 0; i < candidates.size(); i++)
		log_line("complete %u: %s", (unsigned)i, candidates[i].c_str());

	std::string result;
	if (candidates.size() == 1 && names)
		result = candidates.front() + " ";
	else
		result = common_prefix(candidates);
	replace_word(p, start, flag + result);
	if (candidates.size() > 1)
		open_menu(c, p, start, candidates);
}
