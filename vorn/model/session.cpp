// Sessions, session groups and winlinks.
#include "model/session.h"

#include <algorithm>
#include <climits>
#include <event2/event.h>
#define LIBBSD_NETBSD_VIS
#include <bsd/vis.h>
#include <vector>

#include "base/event_loop.h"
#include "base/log.h"
#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"
#include "model/environ.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/window.h"

// Used by model_take_id. A destroyed session is out of the index, so its id counts as free again.
static bool
session_id_in_use(uint32_t id)
{
	return session_by_id(id) != nullptr;
}

session *
session_create(const char *prefix, const char *name, const char *cwd, env_table *env, options *oo,
    const termios *tio)
{
	// Held by owned until it is moved into model().sessions below.
	auto owned = std::make_unique<session>();
	session *s = owned.get();
	s->cwd = cwd != nullptr ? cwd : "";
	s->environment = env;
	s->oo = oo;
	session_update_status_cache(s);
	if (tio != nullptr)
		s->saved_termios = std::make_unique<termios>(*tio);

	// A given name is stored as is, with no check here for a session already using it.
	if (name != nullptr) {
		s->name = name;
		s->id = model_take_id(&model().next_session_id, session_id_in_use);
	} else {
		// Generated names are "prefix-id" or just the id; for example, prefix "w" and id 3 give
		// "w-3". If a session already has the name, another id is taken.
		do {
			s->id = model_take_id(&model().next_session_id, session_id_in_use);
			if (prefix != nullptr)
				s->name = std::string(prefix) + "-" + std::to_string(s->id);
			else
				s->name = std::to_string(s->id);
		} while (model().sessions.find(s->name) != model().sessions.end());
	}
	model().sessions[s->name] = std::move(owned);
	log_line("new session %s $%u", s->name.c_str(), s->id);

	// The creation time also becomes the first activity time through session_touch, which arms the
	// lock timer.
	if (gettimeofday(&s->created_at, nullptr) != 0)
		fatal("gettimeofday failed");
	session_touch(s, &s->created_at);
	return s;
}

void
session_destroy(session *s, bool notify, const char *from)
{
	log_line("session %s destroyed (%s)", s->name.c_str(), from);
	// A second destroy only logs the call.
	if (s->destroyed)
		return;
	s->destroyed = true;
	s->current_winlink = nullptr;
	// Kept, out of the index, until its last reference goes.
	auto it = model().sessions.find(s->name);
	// The session moves only when the index entry under its name is this object. It then waits in
	// sessions_destroyed until session_free_pending finds its references at zero.
	if (it != model().sessions.end() && it->second.get() == s) {
		model().sessions_destroyed.push_back(std::move(it->second));
		model().sessions.erase(it);
	}
	if (notify)
		raise_session_event("session-closed", s);
	// The saved terminal settings and the lock timer are released now, not when the object is
	// freed.
	s->saved_termios.reset();
	s->lock_timeout.reset();

	session_group *sg = s->group;
	if (sg != nullptr) {
		sg->sessions.remove(s);
		s->group = nullptr;
		// The group is erased together with its last member. Its name is copied first because
		// sg->name belongs to the entry being erased.
		if (sg->sessions.empty()) {
			std::string group_name = sg->name;
			model().group_registry.erase(group_name);
		}
	}

	s->recent_winlinks.clear();
	// Each winlink removal drops that window's reference.
	while (!s->windows.empty()) {
		winlink *wl = s->windows.begin()->second.get();
		raise_session_window_event("window-unlinked", s, wl->win);
		winlink_remove(s->windows, wl);
	}
	s->cwd.clear();
	// Drops one reference; the memory itself stays until session_free_pending runs with references
	// at 0.
	session_unref(s, __func__);
}

void
session_ref(session *s, const char *from)
{
	s->references++;
	log_line("%s: %s %s, now %d", __func__, s->name.c_str(), from, s->references);
}

void
session_unref(session *s, const char *from)
{
	s->references--;
	log_line("%s: %s %s, now %d", __func__, s->name.c_str(), from, s->references);
}

void
session_free_pending()
{
	// Entries with references left are kept. erase returns the next entry, and moving into s means
	// the session is freed at the end of that iteration.
	std::vector<std::unique_ptr<session>> &destroyed = model().sessions_destroyed;
	for (auto it = destroyed.begin(); it != destroyed.end();) {
		if ((*it)->references != 0) {
			++it;
			continue;
		}
		std::unique_ptr<session> s = std::move(*it);
		it = destroyed.erase(it);
		log_line("session %s freed (%d references)", s->name.c_str(), s->references);
	}
}

// The environment and options belong to the session and go with it.
session::~session()
{
	env_table_destroy(environment);
	options_destroy(oo);
}

bool
session_exists(const session *s)
{
	// A session also counts as gone when another object now sits under its name.
	if (s == nullptr || s->destroyed)
		return false;
	auto it = model().sessions.find(s->name);
	return it != model().sessions.end() && it->second.get() == s;
}

session *
session_by_name(std::string_view name)
{
	auto it = model().sessions.find(name);
	if (it == model().sessions.end())
		return nullptr;
	return it->second.get();
}

session *
session_by_id(uint32_t id)
{
	for (auto &[name, s] : model().sessions) {
		if (s->id == id)
			return s.get();
	}
	return nullptr;
}

session *
session_by_id_text(std::string_view text)
{
	uint32_t id;
	if (!id_text_parse(text, '$', &id))
		return nullptr;
	return session_by_id(id);
}

session *
session_after(session *s)
{
	if (model().sessions.empty() || !session_exists(s))
		return nullptr;
	// Walks in name order and wraps around, so with sessions "a" and "b", the one after "b" is
	// "a". Null when s is the only session.
	auto it = model().sessions.upper_bound(s->name);
	if (it == model().sessions.end())
		it = model().sessions.begin();
	return it->second.get() == s ? nullptr : it->second.get();
}

session *
session_before(session *s)
{
	if (model().sessions.empty() || !session_exists(s))
		return nullptr;
	// Wraps from the first name to the last; null when s is alone.
	auto it = model().sessions.find(s->name);
	if (it == model().sessions.begin())
		it = model().sessions.end();
	--it;
	return it->second.get() == s ? nullptr : it->second.get();
}

std::string
session_clean_name(std::string_view name)
{
	// ':' and '.' become '_' before non-printable characters are escaped, so "a.b" becomes "a_b".
	if (name.empty())
		return "";
	std::string copy(name);
	for (char &c : copy) {
		if (c == ':' || c == '.')
			c = '_';
	}
	return utf8_escape_alloc(copy, VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL);
}

static void
session_lock_fired(evutil_socket_t, short, void *arg)
{
	session *s = (session *)arg;
	// A session with no attached clients when the timer fires is not locked.
	if (s->attached == 0)
		return;
	log_line("session %s locked, activity time %lld", s->name.c_str(),
	    (long long)s->activity_at.tv_sec);
	notify_session_lock(s);
}

void
session_touch(session *s, const timeval *tv)
{
	s->previous_activity_at = s->activity_at;
	if (tv != nullptr)
		s->activity_at = *tv;
	else
		gettimeofday(&s->activity_at, nullptr);
	log_line("session $%u %s activity %lld.%06d (last %lld.%06d)", s->id, s->name.c_str(),
	    (long long)s->activity_at.tv_sec, (int)s->activity_at.tv_usec,
	    (long long)s->previous_activity_at.tv_sec, (int)s->previous_activity_at.tv_usec);

	// The timer is created on first use; with no event loop base there is none, and the lock timer
	// is not armed.
	if (s->lock_timeout.ev == nullptr) {
		if (event_loop_base() == nullptr)
			return;
		s->lock_timeout = event_ptr(evtimer_new(event_loop_base(), session_lock_fired, s));
	}
	// A pending timer is cancelled so that each touch restarts the countdown from lock-after-time.
	// It is re-armed only while clients are attached and the option is non-zero.
	if (evtimer_pending(s->lock_timeout.ev, nullptr))
		evtimer_del(s->lock_timeout.ev);
	long long seconds = options_number(s->oo, "lock-after-time");
	if (s->attached != 0 && seconds != 0) {
		timeval tv = { (time_t)seconds, 0 };
		evtimer_add(s->lock_timeout.ev, &tv);
	}
}

winlink *
session_link_window(session *s, window *w, int idx, std::string *cause)
{
	// winlink_insert gives null when the slot is taken or, for a negative index, when no index is
	// free.
	winlink *wl = winlink_insert(s->windows, idx);
	if (wl == nullptr) {
		if (cause != nullptr)
			*cause = "index in use: " + std::to_string(idx);
		return nullptr;
	}
	wl->s = s;
	// Taking the window reference comes before the event and before the window list is copied to
	// the group's other members.
	winlink_set_window(wl, w);
	raise_winlink_event("window-linked", wl);
	group_copy_from(s);
	return wl;
}

// Makes another window current before wl goes: the last one, else the
// previous, else the next.
static void
move_off(session *s, winlink *wl)
{
	if (s->current_winlink != wl)
		return;
	winlink *next = nullptr;
	// The top of the recent stack is used unless it is wl itself.
	if (!s->recent_winlinks.empty() && s->recent_winlinks.front() != wl)
		next = s->recent_winlinks.front();
	if (next == nullptr)
		next = winlink_before(s->windows, wl);
	if (next == nullptr)
		next = winlink_after(s->windows, wl);
	if (next != nullptr)
		session_make_current(s, next);
}

int
session_detach(session *s, winlink *wl)
{
	move_off(s, wl);
	wl->flags &= ~winlink_alerts;
	raise_session_window_event("window-unlinked", s, wl->win);
	recent_remove(s->recent_winlinks, wl);
	// If move_off found no other window, wl is still current and is cleared here.
	if (s->current_winlink == wl)
		s->current_winlink = nullptr;
	winlink_remove(s->windows, wl);
	group_copy_from(s);
	// Returns 1 when the session was destroyed with its last window, so callers stop using s.
	if (s->windows.empty()) {
		session_destroy(s, true, __func__);
		return 1;
	}
	return 0;
}

bool
session_shows_window(const session *s, const window *w)
{
	for (const winlink *wl : w->links) {
		if (wl->s == s)
			return true;
	}
	return false;
}

bool
window_linked_elsewhere(const session *s, const window *w)
{
	session_group *sg = group_of_session(s);
	// Without a group, one reference means no other holder. In a group, each member links the
	// window, so the group size is the count expected when it is shown only there.
	if (sg == nullptr)
		return w->references != 1;
	return w->references != group_size(sg);
}

int
session_make_current(session *s, winlink *wl)
{
	if (wl == nullptr)
		return -1;
	// The result is -1 for null, 1 when wl is already current and 0 after a change.
	if (wl == s->current_winlink)
		return 1;
	// The old current goes onto the front of the recent stack, which is where session_select_last
	// looks.
	recent_remove(s->recent_winlinks, wl);
	winlink *old = s->current_winlink;
	recent_push(s->recent_winlinks, old);
	s->current_winlink = wl;
	if (options_number(global_server_options, "focus-events")) {
		if (old != nullptr)
			window_update_focus(old->win);
		window_update_focus(wl->win);
	}
	winlink_clear_alerts(wl);
	gettimeofday(&wl->win->activity_at, nullptr);
	raise_session_event("session-window-changed", s);
	return 0;
}

int
session_select_next(session *s, bool alert)
{
	if (s->current_winlink == nullptr)
		return -1;
	// Without alert it wraps to the lowest index. With alert, it searches after the current window
	// and then from the start. For example, with windows 0 to 3, current 2 and an alert only on 0,
	// the second loop picks 0.
	winlink *wl = winlink_after(s->windows, s->current_winlink);
	if (!alert) {
		if (wl == nullptr)
			wl = s->windows.empty() ? nullptr : s->windows.begin()->second.get();
		return session_make_current(s, wl);
	}
	for (; wl != nullptr; wl = winlink_after(s->windows, wl)) {
		if (wl->flags & winlink_alerts)
			return session_make_current(s, wl);
	}
	for (auto &[idx, w] : s->windows) {
		if (w->flags & winlink_alerts)
			return session_make_current(s, w.get());
	}
	return -1;
}

int
session_select_previous(session *s, bool alert)
{
	if (s->current_winlink == nullptr)
		return -1;
	// Mirrors session_select_next: wraps to the highest index, and an alert search runs downward
	// and then from the top.
	winlink *wl = winlink_before(s->windows, s->current_winlink);
	if (!alert) {
		if (wl == nullptr)
			wl = s->windows.empty() ? nullptr : s->windows.rbegin()->second.get();
		return session_make_current(s, wl);
	}
	for (; wl != nullptr; wl = winlink_before(s->windows, wl)) {
		if (wl->flags & winlink_alerts)
			return session_make_current(s, wl);
	}
	for (auto it = s->windows.rbegin(); it != s->windows.rend(); ++it) {
		if (it->second->flags & winlink_alerts)
			return session_make_current(s, it->second.get());
	}
	return -1;
}

int
session_select_index(session *s, int idx)
{
	return session_make_current(s, winlink_at(s->windows, idx));
}

int
session_select_last(session *s)
{
	// The front of the recent stack is the previously current window.
	if (s->recent_winlinks.empty())
		return -1;
	winlink *wl = s->recent_winlinks.front();
	if (wl == s->current_winlink)
		return 1;
	return session_make_current(s, wl);
}

void
session_compact_indexes(session *s)
{
	// The old tree is swapped out and rebuilt from base-index in key order. For example, indexes
	// 0, 3 and 7 with base-index 1 become 1, 2 and 3.
	winlink_tree old;
	old.swap(s->windows);
	std::list<winlink *> old_stack;
	old_stack.swap(s->recent_winlinks);

	int idx = (int)options_number(s->oo, "base-index");
	int current_idx = -1;
	std::map<winlink *, int> new_index;
	for (auto &[i, wl] : old) {
		winlink *fresh = winlink_insert(s->windows, idx);
		fresh->s = s;
		winlink_set_window(fresh, wl->win);
		fresh->flags = wl->flags;
		// Maps each old winlink to its new index, so the recent stack and the current window can
		// point at the new winlinks.
		new_index[wl.get()] = idx;
		if (wl.get() == s->current_winlink)
			current_idx = idx;
		idx++;
	}
	for (winlink *w : old_stack) {
		auto it = s->windows.find(new_index[w]);
		if (it != s->windows.end())
			s->recent_winlinks.push_back(it->second.get());
	}
	// When no old winlink was current, current_idx stays -1 and the session gets no current
	// window. This also keeps winlink_at's idx >= 0 assertion from being hit.
	s->current_winlink = current_idx == -1 ? nullptr : winlink_at(s->windows, current_idx);
	// Old winlinks are removed last, after the new ones hold their own window references.
	while (!old.empty())
		winlink_remove(old, old.begin()->second.get());
}

session_group *
group_of_session(const session *s)
{
	return s->group;
}

session_group *
group_by_name(std::string_view name)
{
	auto it = model().group_registry.find(name);
	if (it == model().group_registry.end())
		return nullptr;
	return it->second.get();
}

session_group *
group_obtain(std::string_view name)
{
	session_group *sg = group_by_name(name);
	if (sg != nullptr)
		return sg;
	auto owned = std::make_unique<session_group>();
	owned->name = std::string(name);
	sg = owned.get();
	model().group_registry[sg->name] = std::move(owned);
	return sg;
}

void
group_join(session_group *sg, session *s)
{
	// A session already in a group is left there; the join is ignored.
	if (s->group != nullptr)
		return;
	sg->sessions.push_back(s);
	s->group = sg;
}

// Makes s show the same windows at the same indexes as target.
static void
copy_session_windows(session *s, session *target)
{
	// An empty target leaves s unchanged.
	if (target->windows.empty())
		return;

	// When s's current index is missing in target, move_off first switches s to another of its
	// windows (recent, previous or next).
	if (s->current_winlink != nullptr &&
	    target->windows.find(s->current_winlink->idx) == target->windows.end())
		move_off(s, s->current_winlink);

	winlink_tree old;
	old.swap(s->windows);
	std::list<winlink *> old_stack;
	old_stack.swap(s->recent_winlinks);
	winlink *old_current = s->current_winlink;

	for (auto &[idx, twl] : target->windows) {
		winlink *wl = winlink_insert(s->windows, idx);
		wl->s = s;
		winlink_set_window(wl, twl->win);
		raise_winlink_event("window-linked", wl);
		// Only alert flags carry over from target's winlinks.
		wl->flags = twl->flags & winlink_alerts;
	}

	// s keeps its own current index if target has it; otherwise it takes target's current index.
	// An index found in neither gives a null current window.
	int current_idx;
	if (old_current != nullptr)
		current_idx = old_current->idx;
	else
		current_idx =
		    target->current_winlink != nullptr ? target->current_winlink->idx : -1;
	auto cur = s->windows.find(current_idx);
	s->current_winlink = cur == s->windows.end() ? nullptr : cur->second.get();

	// The recent stack keeps its order by index and drops indexes that target lacks.
	for (winlink *o : old_stack) {
		auto it = s->windows.find(o->idx);
		if (it != s->windows.end())
			s->recent_winlinks.push_back(it->second.get());
	}

	// window-unlinked is raised only for windows that s no longer shows at any index.
	while (!old.empty()) {
		winlink *wl = old.begin()->second.get();
		bool still = false;
		for (auto &[idx, nwl] : s->windows) {
			if (nwl->win == wl->win) {
				still = true;
				break;
			}
		}
		if (!still)
			raise_session_window_event("window-unlinked", s, wl->win);
		winlink_remove(old, wl);
	}
}

void
group_copy_from(session *target)
{
	// Pushes target's windows into every other member.
	session_group *sg = target->group;
	if (sg == nullptr)
		return;
	for (session *s : sg->sessions) {
		if (s != target)
			copy_session_windows(s, target);
	}
}

void
group_copy_into(session *s)
{
	// Pulls windows from the first other member found; a group with only s changes nothing.
	session_group *sg = s->group;
	if (sg == nullptr)
		return;
	for (session *target : sg->sessions) {
		if (target != s) {
			copy_session_windows(s, target);
			return;
		}
	}
}

unsigned
group_size(const session_group *sg)
{
	return (unsigned)sg->sessions.size();
}

unsigned
group_attached_total(const session_group *sg)
{
	unsigned total = 0;
	for (const session *s : sg->sessions)
		total += s->attached;
	return total;
}

winlink *
winlink_insert(winlink_tree &tree, int idx)
{
	// A non-negative index must be free. A negative one searches upward from -idx-1 and wraps from
	// INT_MAX to 0; for example, -1 searches from 0 and -3 from 2. The result is null once the
	// search returns to its start.
	if (idx >= 0) {
		if (tree.find(idx) != tree.end())
			return nullptr;
	} else {
		int start = -idx - 1;
		int i = start;
		while (tree.find(i) != tree.end()) {
			i = i == INT_MAX ? 0 : i + 1;
			if (i == start)
				return nullptr;
		}
		idx = i;
	}
	auto wl = std::make_unique<winlink>();
	wl->idx = idx;
	winlink *p = wl.get();
	tree.emplace(idx, std::move(wl));
	return p;
}

static void
unlink_from_window(winlink *wl, const char *from)
{
	// A winlink with no window has nothing to release.
	window *w = wl->win;
	if (w == nullptr)
		return;
	auto it = std::find(w->links.begin(), w->links.end(), wl);
	if (it != w->links.end())
		w->links.erase(it);
	wl->win = nullptr;
	window_unref(w, from);
}

void
winlink_set_window(winlink *wl, window *w)
{
	// Any previous window is released first, so the winlink sits in exactly one window's links
	// list.
	unlink_from_window(wl, __func__);
	w->links.push_back(wl);
	wl->win = w;
	window_ref(w, __func__);
}

void
winlink_remove(winlink_tree &tree, winlink *wl)
{
	// Erasing from the tree destroys the winlink, so it leaves its window's links first.
	unlink_from_window(wl, __func__);
	tree.erase(wl->idx);
}

winlink *
winlink_at(winlink_tree &tree, int idx)
{
	fatal_assert(idx >= 0);
	auto it = tree.find(idx);
	if (it == tree.end())
		return nullptr;
	return it->second.get();
}

winlink *
winlink_showing(winlink_tree &tree, const window *w)
{
	for (auto &[idx, wl] : tree) {
		if (wl->win == w)
			return wl.get();
	}
	return nullptr;
}

winlink *
winlink_showing_id(winlink_tree &tree, uint32_t window_id)
{
	for (auto &[idx, wl] : tree) {
		if (wl->win != nullptr && wl->win->id == window_id)
			return wl.get();
	}
	return nullptr;
}

unsigned
winlink_total(const winlink_tree &tree)
{
	return (unsigned)tree.size();
}

winlink *
winlink_after(winlink_tree &tree, winlink *wl)
{
	// The next higher index, or null after the last; there is no wrap-around.
	auto it = tree.upper_bound(wl->idx);
	if (it == tree.end())
		return nullptr;
	return it->second.get();
}

winlink *
winlink_before(winlink_tree &tree, winlink *wl)
{
	// The next lower index, or null before the first.
	auto it = tree.lower_bound(wl->idx);
	if (it == tree.begin())
		return nullptr;
	--it;
	return it->second.get();
}

winlink *
winlink_step_forward(winlink *wl, session *s, unsigned count)
{
	// Stepping wraps from the last index to the first. With indexes 0, 1 and 2, two steps from 2
	// reach 1.
	for (unsigned i = 0; i < count; i++) {
		wl = winlink_after(s->windows, wl);
		if (wl == nullptr)
			wl = s->windows.begin()->second.get();
	}
	return wl;
}

winlink *
winlink_step_back(winlink *wl, session *s, unsigned count)
{
	// Wraps from the first index to the last.
	for (unsigned i = 0; i < count; i++) {
		wl = winlink_before(s->windows, wl);
		if (wl == nullptr)
			wl = s->windows.rbegin()->second.get();
	}
	return wl;
}

void
recent_push(std::list<winlink *> &stack, winlink *wl)
{
	if (wl == nullptr)
		return;
	// Removing wl first keeps each winlink in the stack only once; null is ignored.
	stack.remove(wl);
	stack.push_front(wl);
}

void
recent_remove(std::list<winlink *> &stack, winlink *wl)
{
	stack.remove(wl);
}

void
winlink_clear_alerts(winlink *wl)
{
	// Clears alerts on the window and on every winlink showing it in any session. A status change
	// is notified only for sessions whose winlink had alerts set.
	window *w = wl->win;
	w->flags &= ~window_state_alerts;
	for (winlink *other : w->links) {
		if (other->flags & winlink_alerts) {
			other->flags &= ~winlink_alerts;
			notify_session_status_changed(other->s);
		}
	}
}

int
winlink_make_room(session *s, winlink *wl, bool before)
{
	// Room is made at wl's own index when before is set, and at the next index otherwise. The
	// first free index at or above that is found, and the winlinks in between shift up by one. For
	// example, with indexes 2, 3, 4 and 6 and wanted 3, 4 moves to 5 and 3 to 4, and 3 is
	// returned. The result is -1 when the search reaches INT_MAX.
	int wanted = wl->idx;
	if (!before) {
		if (wanted == INT_MAX)
			return -1;
		wanted++;
	}
	int free_idx = wanted;
	while (s->windows.find(free_idx) != s->windows.end()) {
		if (free_idx == INT_MAX)
			return -1;
		free_idx++;
	}
	// The loop works from the top down so no key collides. extract keeps the node, so pointers to
	// the moved winlinks stay valid.
	for (int i = free_idx; i > wanted; i--) {
		auto node = s->windows.extract(i - 1);
		node.key() = i;
		node.mapped()->idx = i;
		s->windows.insert(std::move(node));
	}
	return wanted;
}

std::string
winlink_flag_text(const winlink *wl, bool escape, bool marked)
{
	std::string out;
	const session *s = wl->s;
	// Flags come in a fixed order; for example, a current zoomed window with a bell gives "!*Z".
	// The '#' is doubled when escape is set.
	if (wl->flags & winlink_alert_activity)
		out += escape ? "##" : "#";
	if (wl->flags & winlink_alert_bell)
		out += "!";
	if (wl->flags & winlink_alert_silence)
		out += "~";
	if (s != nullptr && s->current_winlink == wl)
		out += "*";
	if (s != nullptr && !s->recent_winlinks.empty() && s->recent_winlinks.front() == wl)
		out += "-";
	if (marked)
		out += "M";
	if (wl->win != nullptr && (wl->win->flags & window_state_zoomed))
		out += "Z";
	return out;
}

std::vector<session *>
session_group_members(session *s)
{
	// An ungrouped session is its own only member.
	session_group *sg = group_of_session(s);
	if (sg == nullptr)
		return { s };
	return { sg->sessions.begin(), sg->sessions.end() };
}
