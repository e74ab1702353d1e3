// Tab completion at the prompt: the word before the cursor is completed
// against command names and aliases, option and layout names, or targets
// (sessions, windows of a session by index, panes of a window, as the
// command's target type allows), to the one candidate followed by a space or
// to the candidates' longest common prefix.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/log.h"
#include "emulation/utf8_string.h"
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
	"even-horizontal",
	"even-vertical",
	"main-horizontal",
	"main-vertical",
	"tiled",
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

static status_target_kind (*target_kind)(const std::string &command, char flag) = nullptr;

void
status_prompt_set_target_kind(status_target_kind (*fn)(const std::string &command, char flag))
{
	target_kind = fn;
}

// The session a target names before its colon: by name or "$id", the
// client's own when empty.
static session *
target_session(client *c, const std::string &name)
{
	if (name.empty())
		return c->session;
	if (name[0] == '$') {
		for (const auto &[sname, s] : model().sessions) {
			if ("$" + std::to_string(s->id) == name)
				return s.get();
		}
		return nullptr;
	}
	auto it = model().sessions.find(name);
	return it == model().sessions.end() ? nullptr : it->second.get();
}

// Targets as the kind says: sessions ("name", or "name:" where a window or
// pane may follow; "$id" likewise), then "session:index" of the session's
// windows ("session:index." where a pane follows), then
// "session:index.pane" of the window's panes.
static void
target_candidates(
    client *c, const std::string &word, status_target_kind kind, std::vector<std::string> *out)
{
	size_t colon = word.find(':');
	if (colon == std::string::npos) {
		const char *end = kind == STATUS_TARGET_SESSION ? "" : ":";
		for (const auto &[name, s] : model().sessions) {
			if (!word.empty() && word[0] == '$')
				add_if_match(out, "$" + std::to_string(s->id) + end, word);
			else
				add_if_match(out, name + end, word);
		}
		return;
	}
	if (kind == STATUS_TARGET_SESSION)
		return;
	std::string sname = word.substr(0, colon), rest = word.substr(colon + 1);
	session *s = target_session(c, sname);
	if (s == nullptr)
		return;
	size_t dot = rest.find('.');
	if (dot == std::string::npos) {
		const char *end = kind == STATUS_TARGET_PANE ? "." : "";
		for (const auto &[idx, wl] : s->windows)
			add_if_match(out, sname + ":" + std::to_string(idx) + end, word);
		return;
	}
	if (kind == STATUS_TARGET_WINDOW)
		return;
	std::string windex = rest.substr(0, dot);
	for (const auto &[idx, wl] : s->windows) {
		if (std::to_string(idx) != windex)
			continue;
		for (const auto &wp : wl->win->panes) {
			unsigned pidx;
			if (pane_index_of(wp.get(), &pidx) == 0)
				add_if_match(
				    out, sname + ":" + windex + "." + std::to_string(pidx), word);
		}
	}
}

// Window indexes of the client's session, for the window-target prompt.
static void
window_index_candidates(client *c, const std::string &word, std::vector<std::string> *out)
{
	if (c->session == nullptr)
		return;
	for (const auto &[idx, wl] : c->session->windows)
		add_if_match(out, std::to_string(idx), word);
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
	while (
	    start > 0 && !(p->buffer[start - 1].size == 1 && p->buffer[start - 1].data[0] == ' '))
		start--;
	return start;
}

static std::string
buffer_text(const status_prompt *p, size_t from, size_t to)
{
	return utf8_array_to_string(
	    std::span<const utf8_glyph>(p->buffer.data() + from, to - from));
}

// A flag word that takes a target: "-t" or "-s", or a cluster of flags
// ending with one ("-dt").
static char
target_flag(const std::string &word)
{
	if (word.size() < 2 || word[0] != '-')
		return 0;
	for (size_t i = 1; i < word.size(); i++) {
		if (!isalpha((unsigned char)word[i]))
			return 0;
	}
	char flag = word.back();
	return flag == 't' || flag == 's' ? flag : 0;
}

// The words before the word being completed, back to the start of its
// command (after the last ";").
static std::vector<std::string>
command_words(const status_prompt *p, size_t start)
{
	std::vector<std::string> words;
	std::string text = buffer_text(p, 0, start), word;
	for (char ch : text + " ") {
		if (ch != ' ') {
			word += ch;
			continue;
		}
		if (word.empty())
			continue;
		if (word == ";" || (word.size() > 1 && word.back() == ';'))
			words.clear();
		else
			words.push_back(word);
		word.clear();
	}
	return words;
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
		std::string word = buffer_text(p, start, p->index);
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

// The kind of target the command before the word takes after flag.
static status_target_kind
kind_for(const std::vector<std::string> &words, char flag)
{
	if (words.empty() || target_kind == nullptr)
		return STATUS_TARGET_ANY;
	return target_kind(words.front(), flag);
}

void
status_prompt_complete(client *c, status_prompt *p)
{
	size_t start = word_start(p);
	std::string word = buffer_text(p, start, p->index);
	if (word.size() > 63)
		return;

	std::vector<std::string> candidates;
	std::string flag;
	bool names = false;
	switch (p->type) {
	case STATUS_PROMPT_COMMAND:
	case STATUS_PROMPT_SEARCH: {
		std::vector<std::string> words = command_words(p, start);
		char after = words.size() > 1 ? target_flag(words.back()) : 0;
		status_target_kind kind = after != 0 ? kind_for(words, after) : STATUS_TARGET_NONE;
		if (kind != STATUS_TARGET_NONE)
			target_candidates(c, word, kind, &candidates);
		else if (word.compare(0, 2, "-t") == 0 || word.compare(0, 2, "-s") == 0) {
			flag = word.substr(0, 2);
			kind = kind_for(words, word[1]);
			if (kind != STATUS_TARGET_NONE)
				target_candidates(c, word.substr(2), kind, &candidates);
		} else if (!word.empty()) {
			name_candidates(word, start == 0, &candidates);
			names = true;
		}
		break;
	}
	case STATUS_PROMPT_TARGET:
		if (!word.empty())
			target_candidates(c, word, STATUS_TARGET_ANY, &candidates);
		break;
	case STATUS_PROMPT_WINDOW_TARGET:
		if (!word.empty())
			window_index_candidates(c, word, &candidates);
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
