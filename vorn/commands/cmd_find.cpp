// Target resolution.
#include "base/number.h"
#include "commands/cmd_find.h"

#include <climits>
#include <cstring>
#include <fnmatch.h>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "commands/cmd_queue.h"
#include "model/client.h"
#include "model/mouse_target.h"
#include "model/session.h"
#include "model/window.h"
#include "model/server_ops.h"

namespace {

// Maps a named token such as {start} to the short form the window and pane lookups parse.
struct token_map {
	const char *from;
	const char *to;
};

const token_map window_tokens[] = {
	{ "{start}", "^" },
	{ "{last}", "!" },
	{ "{end}", "$" },
	{ "{next}", "+" },
	{ "{previous}", "-" },
};

// Directional names map to words that find_pane_in_window finally hands to
// window_pane_at_named_point.
const token_map pane_tokens[] = {
	{ "{last}", "!" },
	{ "{next}", "+" },
	{ "{previous}", "-" },
	{ "{top}", "top" },
	{ "{bottom}", "bottom" },
	{ "{left}", "left" },
	{ "{right}", "right" },
	{ "{top-left}", "top-left" },
	{ "{top-right}", "top-right" },
	{ "{bottom-left}", "bottom-left" },
	{ "{bottom-right}", "bottom-right" },
};

template <size_t N>
std::string
map_token(const std::string &text, const token_map (&table)[N])
{
	// Only an exact match is mapped; any other text is returned unchanged.
	for (const token_map &t : table) {
		if (text == t.from)
			return t.to;
	}
	return text;
}

bool
starts_with(std::string_view s, std::string_view prefix)
{
	// substr clamps, so a string shorter than the prefix just compares unequal, and an empty
	// prefix always matches.
	return s.substr(0, prefix.size()) == prefix;
}

// A plain decimal number from 0 to INT_MAX, nothing else.
bool
parse_index(const std::string &text, int *out)
{
	std::string cause;
	long long n = number_parse(text.c_str(), 0, INT_MAX, &cause);
	if (!cause.empty())
		return false;
	*out = (int)n;
	return true;
}

bool
is_attached(const session *s)
{
	return s->attached != 0;
}

bool
later(const timeval &a, const timeval &b)
{
	// Strictly later: equal times give false, so best_session keeps the candidate it saw first.
	if (a.tv_sec != b.tv_sec)
		return a.tv_sec > b.tv_sec;
	return a.tv_usec > b.tv_usec;
}

// Whether candidate replaces best in the choice of a session.
bool
session_is_better(const session *candidate, const session *best, int flags)
{
	if (best == nullptr)
		return true;
	// With FIND_PREFER_UNATTACHED an unattached session beats an attached one whatever their
	// activity; otherwise, or when both are alike, the later activity wins.
	if (flags & FIND_PREFER_UNATTACHED) {
		if (!is_attached(candidate) && is_attached(best))
			return true;
		if (is_attached(candidate) && !is_attached(best))
			return false;
	}
	return later(candidate->activity_at, best->activity_at);
}

// Null when there are no candidates.
session *
best_session(const std::vector<session *> &candidates, int flags)
{
	session *best = nullptr;
	for (session *s : candidates) {
		if (session_is_better(s, best, flags))
			best = s;
	}
	return best;
}

session *
best_session_of_all(int flags)
{
	std::vector<session *> all;
	for (auto &[name, s] : model().sessions)
		all.push_back(s.get());
	return best_session(all, flags);
}

session *
best_session_with_window(window *w, int flags)
{
	std::vector<session *> holding;
	for (auto &[name, s] : model().sessions) {
		if (winlink_showing(s->windows, w) != nullptr)
			holding.push_back(s.get());
	}
	return best_session(holding, flags);
}

// The session's current winlink if it shows the window, else the first in
// index order that does.
int
best_winlink_with_window(find_state *fs)
{
	winlink *found = nullptr;
	if (fs->s->current_winlink != nullptr && fs->s->current_winlink->win == fs->w)
		found = fs->s->current_winlink;
	else
		found = winlink_showing(fs->s->windows, fs->w);
	if (found == nullptr)
		return -1;
	fs->wl = found;
	fs->idx = found->idx;
	return 0;
}

// fs->w must already be set; fails if no session shows that window.
int
best_session_and_winlink(find_state *fs)
{
	fs->s = best_session_with_window(fs->w, fs->flags);
	if (fs->s == nullptr)
		return -1;
	return best_winlink_with_window(fs);
}

void
set_winlink(find_state *fs, winlink *wl)
{
	// Keeps wl, w and idx in step with each other.
	fs->wl = wl;
	fs->w = wl->win;
	fs->idx = wl->idx;
}

std::string
client_environment_value(const client *c, const char *name)
{
	size_t n = strlen(name);
	for (const std::string &e : c->environment) {
		// Entries are NAME=value; requiring '=' right after the name stops VORN_PANE from matching
		// VORN_PANEX. An absent variable gives an empty string.
		if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=')
			return e.substr(n + 1);
	}
	return {};
}

// The pane a client without a session runs inside: the first pane (by id)
// whose terminal is the client's, else the one its environment names.
window_pane *
pane_of_client(const client *c)
{
	if (!c->ttyname.empty()) {
		for (auto &[id, wp] : model().pane_registry) {
			// Only panes with an open descriptor (fd not -1) are compared.
			if (wp->fd != -1 && wp->tty == c->ttyname)
				return wp;
		}
	}
	std::string value = client_environment_value(c, "VORN_PANE");
	if (!value.empty())
		return pane_by_id_text(value);
	return nullptr;
}

// Tries $id, exact session name, then a client name or tty (its attached session); unless exact,
// then a unique name prefix and finally a unique fnmatch pattern.
int
find_session(find_state *fs, const std::string &text)
{
	log_line("%s: %s", "cmd_find_get_session", text.c_str());
	uint32_t id;
	// Text that parses as a $id fails if no session has that id, without falling back to names.
	if (text[0] == '$' && id_text_parse(text, '$', &id)) {
		fs->s = session_by_id(id);
		return fs->s != nullptr ? 0 : -1;
	}
	if ((fs->s = session_by_name(text)) != nullptr)
		return 0;
	// Looked up quietly so a miss here reports nothing.
	client *c = cmd_find_client(nullptr, text.c_str(), true);
	if (c != nullptr && c->session != nullptr) {
		fs->s = c->session;
		return 0;
	}
	if (fs->flags & FIND_EXACT_SESSION)
		return -1;

	session *found = nullptr;
	for (auto &[name, s] : model().sessions) {
		// Two matching prefixes fail at once: "work" against sessions work1 and work2 gives -1
		// without trying patterns.
		if (starts_with(name, text)) {
			if (found != nullptr)
				return -1;
			found = s.get();
		}
	}
	if (found != nullptr) {
		fs->s = found;
		return 0;
	}
	for (auto &[name, s] : model().sessions) {
		if (fnmatch(text.c_str(), name.c_str(), 0) == 0) {
			if (found != nullptr)
				return -1;
			found = s.get();
		}
	}
	if (found != nullptr) {
		fs->s = found;
		return 0;
	}
	return -1;
}

// The winlinks of the session whose window name passes the test: 0 found
// one, 1 none, -1 several.
template <typename Test>
int
unique_winlink(find_state *fs, Test test)
{
	winlink *found = nullptr;
	for (auto &[idx, wl] : fs->s->windows) {
		if (!test(wl->win->name))
			continue;
		if (found != nullptr)
			return -1;
		found = wl.get();
	}
	if (found == nullptr)
		return 1;
	set_winlink(fs, found);
	return 0;
}

// A window part looked up in fs->s.
int
find_window_in_session(find_state *fs, const std::string &text)
{
	log_line("%s: %s", "cmd_find_get_window_with_session", text.c_str());
	session *s = fs->s;
	// Defaults to the session's current window, which relative offsets start from.
	fs->wl = s->current_winlink;
	fs->w = fs->wl != nullptr ? fs->wl->win : nullptr;

	uint32_t id;
	if (text[0] == '@' && id_text_parse(text, '@', &id)) {
		fs->w = window_by_id(id);
		if (fs->w == nullptr || winlink_showing(s->windows, fs->w) == nullptr)
			return -1;
		return best_winlink_with_window(fs);
	}

	bool exact = (fs->flags & FIND_EXACT_WINDOW) != 0;
	if (!exact && (text[0] == '+' || text[0] == '-') && fs->wl != nullptr) {
		int n = 1;
		if (text.size() > 1) {
			std::string cause;
			// A malformed count becomes 0.
			n = (int)number_parse(text.c_str() + 1, 1, INT_MAX, &cause);
			if (!cause.empty())
				n = 0;
		}
		// With FIND_WINDOW_INDEX the offset is index arithmetic rather than stepping: current 3
		// and "+2" give index 5, which may hold no window yet; going past INT_MAX or below 0
		// fails.
		if (fs->flags & FIND_WINDOW_INDEX) {
			int base = fs->wl->idx;
			if (text[0] == '+') {
				if (base > INT_MAX - n)
					return -1;
				fs->idx = base + n;
			} else {
				if (n > base)
					return -1;
				fs->idx = base - n;
			}
			fs->wl = winlink_at(s->windows, fs->idx);
			fs->w = fs->wl != nullptr ? fs->wl->win : nullptr;
			return 0;
		}
		// Whole turns change nothing; stepping them one by one could take
		// billions of steps for a large N.
		unsigned steps = (unsigned)n % (unsigned)s->windows.size();
		// With 4 windows, "+6" steps 2; a null result falls through to the rules below.
		winlink *wl = text[0] == '+' ? winlink_step_forward(fs->wl, s, steps)
		                             : winlink_step_back(fs->wl, s, steps);
		if (wl != nullptr) {
			set_winlink(fs, wl);
			return 0;
		}
	}

	if (!exact) {
		// "!" is the front of the recent winlinks list.
		if (text == "!") {
			if (s->recent_winlinks.empty())
				return -1;
			set_winlink(fs, s->recent_winlinks.front());
			return 0;
		}
		// The windows map is iterated in index order, so ^ is the lowest index and $ the highest.
		if (text == "^" || text == "$") {
			if (s->windows.empty())
				return -1;
			set_winlink(fs,
			    text == "^" ? s->windows.begin()->second.get()
			                : s->windows.rbegin()->second.get());
			return 0;
		}
	}

	int idx;
	// A number with no window at that index falls through to name matching unless
	// FIND_WINDOW_INDEX accepts it as a free index with wl and w null.
	if (text[0] != '+' && text[0] != '-' && parse_index(text, &idx)) {
		winlink *wl = winlink_at(s->windows, idx);
		if (wl != nullptr) {
			set_winlink(fs, wl);
			return 0;
		}
		if (fs->flags & FIND_WINDOW_INDEX) {
			fs->wl = nullptr;
			fs->w = nullptr;
			fs->idx = idx;
			return 0;
		}
	}

	// Each stage returns at once on a single match (0) or ambiguity (-1) and moves on only when
	// nothing matched; with = only exact names count.
	int r = unique_winlink(fs, [&](const std::string &name) { return name == text; });
	if (r != 1)
		return r;
	if (exact)
		return -1;
	r = unique_winlink(fs, [&](const std::string &name) { return starts_with(name, text); });
	if (r != 1)
		return r;
	r = unique_winlink(fs,
	    [&](const std::string &name) { return fnmatch(text.c_str(), name.c_str(), 0) == 0; });
	// No pattern match turns into -1.
	return r == 0 ? 0 : -1;
}

// A window part without a session part.
int
find_window_anywhere(find_state *fs, const std::string &text, bool window_only)
{
	log_line("%s: %s", "cmd_find_get_window", text.c_str());
	uint32_t id;
	// An @id may live in any session; the best session showing it is picked.
	if (text[0] == '@' && id_text_parse(text, '@', &id)) {
		fs->w = window_by_id(id);
		if (fs->w == nullptr)
			return -1;
		return best_session_and_winlink(fs);
	}
	// Other text is tried as a window of the current session, then (unless a colon made it
	// window-only) as a session name, giving that session's current window.
	fs->s = fs->current->s;
	if (find_window_in_session(fs, text) == 0)
		return 0;
	if (!window_only && find_session(fs, text) == 0) {
		fs->wl = fs->s->current_winlink;
		fs->w = fs->wl->win;
		// Under FIND_WINDOW_INDEX idx is left as find_window_in_session set it.
		if (!(fs->flags & FIND_WINDOW_INDEX))
			fs->idx = fs->wl->idx;
		return 0;
	}
	return -1;
}

// A pane part looked up in fs->w.
int
find_pane_in_window(find_state *fs, const std::string &text)
{
	log_line("%s: %s", "cmd_find_get_pane_with_window", text.c_str());
	window *w = fs->w;
	uint32_t id;
	if (text[0] == '%' && id_text_parse(text, '%', &id)) {
		fs->wp = pane_by_id(id);
		if (fs->wp == nullptr || fs->wp->win != w)
			return -1;
		return 0;
	}
	if (text == "!") {
		fs->wp = w->last;
		return fs->wp != nullptr ? 0 : -1;
	}
	window_pane *current = fs->current->wp;
	if (text == "{up-of}" || text == "{down-of}" || text == "{left-of}" ||
	    text == "{right-of}") {
		if (text == "{up-of}")
			fs->wp = pane_above(current);
		else if (text == "{down-of}")
			fs->wp = pane_below(current);
		else if (text == "{left-of}")
			fs->wp = pane_left_of(current);
		else
			fs->wp = pane_right_of(current);
		// The current pane may be in another window than the one named.
		return fs->wp != nullptr && fs->wp->win == w ? 0 : -1;
	}
	if (text[0] == '+' || text[0] == '-') {
		unsigned n = 1;
		if (text.size() > 1) {
			std::string cause;
			// A malformed count becomes 0.
			n = (unsigned)number_parse(text.c_str() + 1, 1, INT_MAX, &cause);
			if (!cause.empty())
				n = 0;
		}
		window_pane *wp = text[0] == '+' ? pane_step_forward(w, current, n)
		                                 : pane_step_back(w, current, n);
		if (wp != nullptr) {
			fs->wp = wp;
			return 0;
		}
	}
	int idx;
	if (parse_index(text, &idx)) {
		fs->wp = pane_by_index(w, (unsigned)idx);
		if (fs->wp != nullptr)
			return 0;
	}
	fs->wp = window_pane_at_named_point(w, text);
	return fs->wp != nullptr ? 0 : -1;
}

// A pane part without a session or window part.
int
find_pane_anywhere(find_state *fs, const std::string &text, bool pane_only)
{
	log_line("%s: %s", "cmd_find_get_pane", text.c_str());
	uint32_t id;
	if (text[0] == '%' && id_text_parse(text, '%', &id)) {
		fs->wp = pane_by_id(id);
		if (fs->wp == nullptr)
			return -1;
		fs->w = fs->wp->win;
		return best_session_and_winlink(fs);
	}
	fs->s = fs->current->s;
	fs->wl = fs->current->wl;
	fs->idx = fs->current->idx;
	fs->w = fs->current->w;
	if (find_pane_in_window(fs, text) == 0)
		return 0;
	if (!pane_only && find_window_anywhere(fs, text, false) == 0) {
		fs->wp = fs->w->active;
		return 0;
	}
	return -1;
}

// What counts as current for this command.
int
find_current(find_state *fs, find_state *scratch, queue_item *item, int flags)
{
	session *ms;
	winlink *mwl;
	window_pane *mwp;
	if ((flags & FIND_DEFAULT_MARKED) && mark_get(&ms, &mwl, &mwp)) {
		find_state_clear(scratch, flags);
		if (cmd_find_from_winlink_pane(scratch, mwl, mwp, flags) == 0) {
			fs->current = scratch;
			return 0;
		}
	}
	find_state *batch = item != nullptr ? queue_item_current(item) : nullptr;
	if (batch != nullptr && find_state_is_valid(batch)) {
		fs->current = batch;
		return 0;
	}
	if (cmd_find_from_client(scratch, item != nullptr ? item->c : nullptr, flags) == 0) {
		fs->current = scratch;
		return 0;
	}
	return -1;
}

void
report(queue_item *item, int flags, const std::string &message)
{
	if (flags & FIND_QUIET)
		return;
	cmdq_error_text(item, message.c_str());
}

} // namespace

// Each cmd_find_from_ function clears fs, then fills s, wl, w, idx and wp; the pane is the
// window's active one unless one is given.
int
cmd_find_from_session(find_state *fs, session *s, int flags)
{
	find_state_clear(fs, flags);
	// Fails for a null session or one with no current window.
	if (s == nullptr || s->current_winlink == nullptr)
		return -1;
	fs->s = s;
	fs->wl = s->current_winlink;
	fs->w = fs->wl->win;
	fs->wp = fs->w->active;
	find_state_log(fs, __func__);
	return 0;
}

int
cmd_find_from_winlink(find_state *fs, winlink *wl, int flags)
{
	// wl must not be null.
	find_state_clear(fs, flags);
	fs->s = wl->s;
	set_winlink(fs, wl);
	fs->wp = fs->w->active;
	find_state_log(fs, __func__);
	return 0;
}

int
cmd_find_from_session_window(find_state *fs, session *s, window *w, int flags)
{
	find_state_clear(fs, flags);
	fs->s = s;
	fs->w = w;
	// Fails when s does not show w, clearing fs again so no partial state is left.
	if (best_winlink_with_window(fs) != 0) {
		find_state_clear(fs, flags);
		return -1;
	}
	fs->wp = w->active;
	find_state_log(fs, __func__);
	return 0;
}

int
cmd_find_from_window(find_state *fs, window *w, int flags)
{
	find_state_clear(fs, flags);
	fs->w = w;
	if (best_session_and_winlink(fs) != 0) {
		find_state_clear(fs, flags);
		return -1;
	}
	fs->wp = w->active;
	find_state_log(fs, __func__);
	return 0;
}

int
cmd_find_from_winlink_pane(find_state *fs, winlink *wl, window_pane *wp, int flags)
{
	find_state_clear(fs, flags);
	fs->s = wl->s;
	set_winlink(fs, wl);
	fs->wp = wp;
	find_state_log(fs, __func__);
	return 0;
}

int
cmd_find_from_pane(find_state *fs, window_pane *wp, int flags)
{
	// The pane replaces the window's active pane after the window's best session and winlink are
	// found.
	if (cmd_find_from_window(fs, wp->win, flags) != 0)
		return -1;
	fs->wp = wp;
	find_state_log(fs, __func__);
	return 0;
}

int
cmd_find_from_nothing(find_state *fs, int flags)
{
	find_state_clear(fs, flags);
	// The best session among all, with FIND_PREFER_UNATTACHED respected.
	session *s = best_session_of_all(flags);
	if (s == nullptr)
		return -1;
	if (cmd_find_from_session(fs, s, flags) != 0)
		return -1;
	find_state_log(fs, __func__);
	return 0;
}

int
cmd_find_from_mouse(find_state *fs, const mouse_report *m, int flags)
{
	find_state_clear(fs, flags);
	// An invalid mouse report fails at once.
	if (!m->valid)
		return -1;
	session *s;
	winlink *wl;
	window_pane *wp = mouse_target_pane(m, &s, &wl);
	if (wp == nullptr) {
		find_state_clear(fs, flags);
		return -1;
	}
	fs->s = s;
	set_winlink(fs, wl);
	fs->wp = wp;
	find_state_log(fs, __func__);
	return 0;
}

// No client falls back to the best session overall; an attached client gives its session and
// current pane; a client without a session is placed through the pane it runs inside, else falls
// back as well.
int
cmd_find_from_client(find_state *fs, client *c, int flags)
{
	if (c == nullptr)
		return cmd_find_from_nothing(fs, flags);
	if (c->session != nullptr) {
		window_pane *wp = client_current_pane(c);
		if (wp == nullptr)
			return cmd_find_from_session(fs, c->session, flags);
		find_state_clear(fs, flags);
		fs->s = c->session;
		set_winlink(fs, c->session->current_winlink);
		fs->wp = wp;
		find_state_log(fs, __func__);
		return 0;
	}
	window_pane *wp = pane_of_client(c);
	if (wp != nullptr) {
		session *s = best_session_with_window(wp->win, flags);
		if (s != nullptr && cmd_find_from_session(fs, s, flags) == 0) {
			find_state_log(fs, __func__);
			return 0;
		}
	}
	return cmd_find_from_nothing(fs, flags);
}

// The most recently active client attached to s; if none, the most recently active client attached
// to any session; null when no client is attached.
client *
cmd_find_best_client(session *s)
{
	client *best = nullptr;
	if (s != nullptr) {
		for (auto &c : model().clients) {
			if (c->session == s &&
			    (best == nullptr || later(c->activity_at, best->activity_at)))
				best = c.get();
		}
		if (best != nullptr)
			return best;
	}
	for (auto &c : model().clients) {
		if (c->session != nullptr &&
		    (best == nullptr || later(c->activity_at, best->activity_at)))
			best = c.get();
	}
	return best;
}

client *
cmd_find_current_client(queue_item *item, bool quiet)
{
	// The item's client is used if attached; otherwise the best client of the best session holding
	// the pane the client runs in, or of the best session overall.
	client *c = item != nullptr ? item->c : nullptr;
	if (c != nullptr && c->session != nullptr)
		return c;
	client *found = nullptr;
	window_pane *wp = c != nullptr ? pane_of_client(c) : nullptr;
	if (wp != nullptr) {
		session *s = best_session_with_window(wp->win, 0);
		if (s != nullptr)
			found = cmd_find_best_client(s);
	} else
		found = cmd_find_best_client(best_session_of_all(0));
	if (found == nullptr && item != nullptr && !quiet)
		cmdq_error(item, "no current client");
	log_line("%s: no target, return %p", __func__, (void *)found);
	return found;
}

client *
cmd_find_client(queue_item *item, const char *name, bool quiet)
{
	if (name == nullptr)
		return cmd_find_current_client(item, quiet);
	std::string text = name;
	// A trailing colon is dropped so "name:" works as a client target.
	if (!text.empty() && text.back() == ':')
		text.pop_back();
	for (auto &c : model().clients) {
		if (c->session == nullptr)
			continue;
		// Matches the client name, the tty path, or the tty path without /dev/: "pts/3" matches
		// /dev/pts/3. Clients without a session are never returned.
		if (c->name == text || c->ttyname == text ||
		    (starts_with(c->ttyname, "/dev/") &&
		        c->ttyname.compare(5, std::string::npos, text) == 0)) {
			log_line("%s: target %s, return %p", __func__, name, (void *)c.get());
			return c.get();
		}
	}
	if (!quiet)
		cmdq_error(item, "can't find client: %s", text.c_str());
	log_line("%s: target %s, return none", __func__, name);
	return nullptr;
}

// Resolves target text with separators or a plain name against the
// current state in fs. 0, or -1 with the message in *error.
static int
resolve_parts(find_state *fs, const char *target, find_type type, std::string *error)
{
	int flags = fs->flags;
	std::string text = target;
	std::string session_part, window_part, pane_part;
	bool have_session = false, have_window = false, have_pane = false;
	bool window_only = false, pane_only = false;

	// Splits session:window.pane; "w.p" has no session part, "s:w" no pane part. Without
	// separators, a leading $, @ or % picks the part, else the wanted type does: "foo" is a
	// session, window or pane name for FIND_SESSION, FIND_WINDOW or FIND_PANE.
	size_t colon = text.find(':');
	std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);
	if (colon != std::string::npos) {
		session_part = text.substr(0, colon);
		have_session = true;
	}
	size_t period = rest.find('.');
	if (period != std::string::npos) {
		window_part = rest.substr(0, period);
		pane_part = rest.substr(period + 1);
		have_window = have_pane = true;
		// A period makes the pane part pane-only; a colon makes the window part window-only.
		pane_only = true;
		window_only = colon != std::string::npos;
	} else if (colon != std::string::npos) {
		window_part = rest;
		have_window = true;
		window_only = true;
	} else if (text[0] == '$' || (text[0] != '@' && text[0] != '%' && type == FIND_SESSION)) {
		session_part = text;
		have_session = true;
	} else if (text[0] == '@' || (text[0] != '%' && type == FIND_WINDOW)) {
		window_part = text;
		have_window = true;
	} else {
		pane_part = text;
		have_pane = true;
	}

	// A leading = asks for exact matching and is removed: "=main:=1".
	if (have_session && !session_part.empty() && session_part[0] == '=') {
		session_part.erase(0, 1);
		flags |= FIND_EXACT_SESSION;
	}
	if (have_window && !window_part.empty() && window_part[0] == '=') {
		window_part.erase(0, 1);
		flags |= FIND_EXACT_WINDOW;
	}
	fs->flags = flags;
	// Empty parts count as absent, so "main:" names just the session.
	have_session = have_session && !session_part.empty();
	have_window = have_window && !window_part.empty();
	have_pane = have_pane && !pane_part.empty();
	// Exact window text skips token mapping, so "={start}" is a literal name.
	if (have_window && !(flags & FIND_EXACT_WINDOW))
		window_part = map_token(window_part, window_tokens);
	if (have_pane)
		pane_part = map_token(pane_part, pane_tokens);
	log_line(
	    "%s: target %s (flags %s)", "cmd_find_target", target, find_flags_text(flags).c_str());
	log_line("%s: session=%s, window=%s, pane=%s", "cmd_find_target",
	    have_session ? session_part.c_str() : "none",
	    have_window ? window_part.c_str() : "none", have_pane ? pane_part.c_str() : "none");

	if (have_pane && (flags & FIND_WINDOW_INDEX)) {
		*error = "can't specify pane here";
		return -1;
	}
	// Built after any leading = is stripped, so messages show the bare name.
	const std::string no_session = "can't find session: " + session_part;
	const std::string no_window = "can't find window: " + window_part;
	const std::string no_pane = "can't find pane: " + pane_part;

	if (have_session) {
		if (find_session(fs, session_part) != 0) {
			*error = no_session;
			return -1;
		}
		if (!have_window && !have_pane) {
			// Session alone gives its current window and active pane, with idx -1.
			fs->wl = fs->s->current_winlink;
			fs->idx = -1;
			fs->w = fs->wl->win;
			fs->wp = fs->w->active;
			return 0;
		}
		if (have_window) {
			if (find_window_in_session(fs, window_part) != 0) {
				*error = no_window;
				return -1;
			}
		} else {
			uint32_t id;
			// Session plus a %id pane needs the session to show that pane's window; other pane
			// text is looked up in the session's current window.
			if (pane_part[0] == '%' && id_text_parse(pane_part, '%', &id)) {
				fs->wp = pane_by_id(id);
				if (fs->wp == nullptr)
					return *error = no_pane, -1;
				fs->w = fs->wp->win;
				if (best_winlink_with_window(fs) != 0)
					return *error = no_pane, -1;
				return 0;
			}
			fs->wl = fs->s->current_winlink;
			fs->idx = fs->wl->idx;
			fs->w = fs->wl->win;
		}
	} else if (have_window) {
		if (find_window_anywhere(fs, window_part, window_only) != 0) {
			*error = no_window;
			return -1;
		}
	} else if (have_pane) {
		if (find_pane_anywhere(fs, pane_part, pane_only) != 0)
			return *error = no_pane, -1;
		return 0;
	} else {
		// Only separators: the current state.
		find_state_copy(fs, fs->current);
		// Covers targets such as ":" or ".".
		if (flags & FIND_WINDOW_INDEX)
			fs->idx = -1;
		return 0;
	}

	// A window was found (or, with WINDOW_INDEX, a free index).
	if (!have_pane) {
		// A free index under FIND_WINDOW_INDEX leaves wl null and wp unset.
		if (fs->wl != nullptr)
			fs->wp = fs->wl->win->active;
		return 0;
	}
	if (fs->w == nullptr || find_pane_in_window(fs, pane_part) != 0)
		return *error = no_pane, -1;
	return 0;
}

int
cmd_find_target(find_state *fs, queue_item *item, const char *target, find_type type, int flags)
{
	// FIND_CANFAIL also silences errors; failure then returns 0 with fs cleared, so callers must
	// check fs itself.
	if (flags & FIND_CANFAIL)
		flags |= FIND_QUIET;
	log_line("%s: target %s, type %s, item %p, flags %s", __func__,
	    target != nullptr ? target : "none", find_type_text(type), (void *)item,
	    find_flags_text(flags).c_str());

	find_state_clear(fs, flags);
	find_state scratch;
	if (find_current(fs, &scratch, item, flags) != 0) {
		report(item, flags, "no current target");
		goto failed;
	}
	// find_current returned success, so an invalid current state here is fatal.
	if (!find_state_is_valid(fs->current))
		fatal_plain("invalid current find state");

	if (target == nullptr || *target == '\0') {
		find_state_copy(fs, fs->current);
		if (flags & FIND_WINDOW_INDEX)
			fs->idx = -1;
		goto found;
	}

	// Mouse targets give the pane under the mouse for FIND_PANE, else the winlink under it with
	// its active pane.
	if (strcmp(target, "=") == 0 || strcmp(target, "{mouse}") == 0) {
		const mouse_report *m = item != nullptr ? &queue_item_event(item)->m : nullptr;
		session *s;
		winlink *wl;
		if (m != nullptr && type == FIND_PANE) {
			window_pane *wp = mouse_target_pane(m, &s, &wl);
			if (wp != nullptr) {
				fs->s = s;
				set_winlink(fs, wl);
				fs->wp = wp;
			}
		}
		if (m != nullptr && fs->wp == nullptr) {
			wl = mouse_target_winlink(m, &s);
			if (wl != nullptr) {
				fs->s = s;
				set_winlink(fs, wl);
				fs->wp = wl->win->active;
			}
		}
		if (fs->wp == nullptr) {
			report(item, flags, "no mouse target");
			goto failed;
		}
		goto found;
	}

	// The marked pane with its session and winlink; fails when nothing is marked.
	if (strcmp(target, "~") == 0 || strcmp(target, "{marked}") == 0) {
		session *ms;
		winlink *mwl;
		window_pane *mwp;
		if (!mark_get(&ms, &mwl, &mwp)) {
			report(item, flags, "no marked target");
			goto failed;
		}
		fs->s = ms;
		set_winlink(fs, mwl);
		fs->wp = mwp;
		goto found;
	}

	{
		std::string error;
		if (resolve_parts(fs, target, type, &error) != 0) {
			// fs->flags is used since resolve_parts may have added the exact-match flags.
			report(item, fs->flags, error);
			goto failed;
		}
	}

found:
	// fs->current may point at the local scratch, so it is cleared before returning.
	fs->current = nullptr;
	find_state_log(fs, __func__);
	return 0;

failed:
	log_line("%s: error", __func__);
	find_state_clear(fs, flags);
	if (flags & FIND_CANFAIL)
		return 0;
	return -1;
}
