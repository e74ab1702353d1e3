// Sessions, windows and panes in the state stream. Windows come before the
// sessions that link them; records keep their ids, so targets such as "@3"
// and "%7" name the same objects after the stream is read.
#include <algorithm>
#include <string>
#include <vector>

#include "base/state_codec.h"
#include "emulation/screen_state.h"
#include "model/environ.h"
#include "model/layout.h"
#include "model/model_state.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"

// The top-level record holds window records, then session records, then the counters. The reader
// handles them in stream order, and a session can only link windows already read, so this order
// matters.
enum objects_tag : uint32_t {
	OBJECTS_WINDOW = 1,
	OBJECTS_SESSION,
	OBJECTS_NEXT_SESSION_ID,
	OBJECTS_NEXT_WINDOW_ID,
	OBJECTS_NEXT_PANE_ID,
	OBJECTS_NEXT_ACTIVATION,
};

// A window record holds one WINDOW_PANE record per pane, in the window's pane order.
enum window_tag : uint32_t {
	WINDOW_ID = 1,
	WINDOW_NAME,
	WINDOW_SX,
	WINDOW_SY,
	WINDOW_X_PIXELS,
	WINDOW_Y_PIXELS,
	WINDOW_MANUAL_WIDTH,
	WINDOW_MANUAL_HEIGHT,
	WINDOW_OPTIONS,
	WINDOW_PANE,
	WINDOW_LAYOUT, // the unzoomed layout text
	WINDOW_ZOOMED,
	WINDOW_ACTIVE, // pane id
	WINDOW_LAST, // pane id, absent without one
	WINDOW_PREVIOUS_LAYOUT,
	WINDOW_LAST_PRESET,
	WINDOW_ACTIVITY,
};

// PANE_ARGV repeats once per word and PANE_RESIZE once per pending resize. The readers have no
// case for other tags, so those are passed over.
enum pane_tag : uint32_t {
	PANE_ID = 1,
	PANE_STAMP,
	PANE_ARGV, // one field a word
	PANE_SHELL,
	PANE_CWD,
	PANE_PID,
	PANE_TTY,
	PANE_FD,
	PANE_FLAGS,
	PANE_STATUS,
	PANE_HISTORY_LIMIT,
	PANE_OPTIONS,
	PANE_SCREEN,
	PANE_PALETTE,
	PANE_PARSER,
	PANE_SEARCH,
	PANE_SEARCH_REGEX,
	PANE_DIED_AT,
	PANE_RESIZE, // a size change not yet told to the program: RESIZE_*
};

enum resize_tag : uint32_t {
	RESIZE_SX = 1,
	RESIZE_SY,
	RESIZE_OLD_SX,
	RESIZE_OLD_SY,
};

enum session_tag : uint32_t {
	SESSION_ID = 1,
	SESSION_NAME,
	SESSION_CWD,
	SESSION_CREATED,
	SESSION_ACTIVITY,
	SESSION_OPTIONS,
	SESSION_ENVIRONMENT,
	SESSION_GROUP,
	SESSION_WINLINK,
	SESSION_CURRENT, // winlink index
	SESSION_RECENT, // winlink indexes, most recent first
};

enum winlink_tag : uint32_t {
	WINLINK_INDEX = 1,
	WINLINK_WINDOW,
	WINLINK_FLAGS,
};

// Pane flags that describe the pane rather than a pass of the loop.
constexpr int PANE_CARRIED_FLAGS = pane_flag_input_off | pane_flag_exited | pane_flag_status_ready |
    pane_flag_empty | pane_flag_started;

static void
pane_write(state_writer *w, window_pane *wp)
{
	state_write_open(w, WINDOW_PANE);
	state_write_int(w, PANE_ID, wp->id);
	state_write_int(w, PANE_STAMP, wp->activation_stamp);
	for (const auto &word : wp->argv)
		state_write_bytes(w, PANE_ARGV, word);
	state_write_bytes(w, PANE_SHELL, wp->shell);
	state_write_bytes(w, PANE_CWD, wp->cwd);
	state_write_int(w, PANE_PID, wp->pid);
	state_write_bytes(w, PANE_TTY, wp->tty);
	state_write_int(w, PANE_FD, wp->fd);
	// Only the carried flags are written. On reading, the new pane keeps its own values of every
	// other bit.
	state_write_int(w, PANE_FLAGS, wp->flags & PANE_CARRIED_FLAGS);
	state_write_int(w, PANE_STATUS, wp->status);
	state_write_int(w, PANE_DIED_AT, state_time_value(wp->died_at));
	state_write_int(w, PANE_HISTORY_LIMIT, wp->history_limit);
	options_state_write(w, PANE_OPTIONS, wp->oo);
	screen_state_write(w, PANE_SCREEN, &wp->base);
	pane_palette_state_write(w, PANE_PALETTE, &wp->palette);
	// A parser is written only when the pane has one. The reader creates a parser only when the
	// record holds PANE_PARSER.
	if (wp->parser != nullptr)
		input_state_write(w, PANE_PARSER, wp->parser.get());
	state_write_bytes(w, PANE_SEARCH, wp->search_text);
	state_write_int(w, PANE_SEARCH_REGEX, wp->search_regex);
	for (const auto &e : wp->pending_resizes) {
		state_write_open(w, PANE_RESIZE);
		state_write_int(w, RESIZE_SX, e.sx);
		state_write_int(w, RESIZE_SY, e.sy);
		state_write_int(w, RESIZE_OLD_SX, e.old_sx);
		state_write_int(w, RESIZE_OLD_SY, e.old_sy);
		state_write_close(w);
	}
	state_write_close(w);
}

static void
window_write(state_writer *w, window *win)
{
	state_write_open(w, OBJECTS_WINDOW);
	state_write_int(w, WINDOW_ID, win->id);
	state_write_bytes(w, WINDOW_NAME, win->name);
	state_write_int(w, WINDOW_SX, win->sx);
	state_write_int(w, WINDOW_SY, win->sy);
	state_write_int(w, WINDOW_X_PIXELS, win->x_pixels);
	state_write_int(w, WINDOW_Y_PIXELS, win->y_pixels);
	state_write_int(w, WINDOW_MANUAL_WIDTH, win->manual_width);
	state_write_int(w, WINDOW_MANUAL_HEIGHT, win->manual_height);
	state_write_int(w, WINDOW_ACTIVITY, state_time_value(win->activity_at));
	options_state_write(w, WINDOW_OPTIONS, win->oo);
	for (const auto &wp : win->panes)
		pane_write(w, wp.get());
	// A zoomed window writes its saved unzoomed tree. The reader parses the full layout and then
	// zooms the active pane again.
	const layout_cell *tree =
	    win->unzoomed_tree != nullptr ? win->unzoomed_tree.get() : win->layout_tree.get();
	if (tree != nullptr)
		state_write_bytes(w, WINDOW_LAYOUT, layout_to_text(tree));
	state_write_int(w, WINDOW_ZOOMED, (win->flags & window_state_zoomed) != 0);
	// Without an active pane, WINDOW_ACTIVE is left out. window_read requires an active pane of
	// this window, so such a window is not read back.
	if (win->active != nullptr)
		state_write_int(w, WINDOW_ACTIVE, win->active->id);
	if (win->last != nullptr)
		state_write_int(w, WINDOW_LAST, win->last->id);
	state_write_bytes(w, WINDOW_PREVIOUS_LAYOUT, win->previous_layout_text);
	state_write_int(w, WINDOW_LAST_PRESET, win->last_preset);
	state_write_close(w);
}

static void
session_write(state_writer *w, session *s)
{
	state_write_open(w, OBJECTS_SESSION);
	state_write_int(w, SESSION_ID, s->id);
	state_write_bytes(w, SESSION_NAME, s->name);
	state_write_bytes(w, SESSION_CWD, s->cwd);
	state_write_int(w, SESSION_CREATED, state_time_value(s->created_at));
	state_write_int(w, SESSION_ACTIVITY, state_time_value(s->activity_at));
	options_state_write(w, SESSION_OPTIONS, s->oo);
	env_state_write(w, SESSION_ENVIRONMENT, s->environment);
	if (s->group != nullptr)
		state_write_bytes(w, SESSION_GROUP, s->group->name);
	// A winlink is written as its index, window id and flags. session_read keeps only the
	// winlink_alerts bits of the flags.
	for (const auto &[idx, wl] : s->windows) {
		state_write_open(w, SESSION_WINLINK);
		state_write_int(w, WINLINK_INDEX, idx);
		state_write_int(w, WINLINK_WINDOW, wl->win->id);
		state_write_int(w, WINLINK_FLAGS, wl->flags);
		state_write_close(w);
	}
	if (s->current_winlink != nullptr)
		state_write_int(w, SESSION_CURRENT, s->current_winlink->idx);
	// recent_winlinks is written front to back. session_read walks the list in reverse to rebuild
	// it.
	for (winlink *wl : s->recent_winlinks)
		state_write_int(w, SESSION_RECENT, wl->idx);
	state_write_close(w);
}

void
model_objects_state_write(state_writer *w, uint32_t tag)
{
	state_write_open(w, tag);
	// Windows are written before sessions, so every window a session links already exists when the
	// reader meets that session.
	for (const auto &[id, win] : model().windows)
		window_write(w, win.get());
	for (const auto &[name, s] : model().sessions)
		session_write(w, s.get());
	// The counters are written last. The reader raises them above every id it has read, so a stale
	// value here cannot reuse an id.
	state_write_int(w, OBJECTS_NEXT_SESSION_ID, model().next_session_id);
	state_write_int(w, OBJECTS_NEXT_WINDOW_ID, model().window_id_counter);
	state_write_int(w, OBJECTS_NEXT_PANE_ID, model().pane_id_counter);
	state_write_int(w, OBJECTS_NEXT_ACTIVATION, model().next_activation_stamp);
	state_write_close(w);
}

// One pane record into a new pane at the end of win.
static bool
pane_read(state_reader *r, const state_field &f, window *win)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// Under no id until its own is read: ids of the running counter
	// may be those of panes read before.
	window_pane *wp = window_add_pane_unlisted(win, 0);
	// If there is no PANE_ID field, id stays MODEL_ID_NONE and pane_list rejects the pane.
	uint32_t id = MODEL_ID_NONE;
	state_field g;
	int64_t died_at = 0;
	// pid, fd, flags and died_at are held in locals and put on the pane only after its id is
	// accepted.
	int32_t pid = -1, fd = -1, flags = 0;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case PANE_ID:
			state_get_u32(&n, g, &id);
			break;
		case PANE_STAMP:
			state_get_u32(&n, g, &wp->activation_stamp);
			break;
		case PANE_ARGV:
			// Each PANE_ARGV field appends one word, so argv keeps the order of the fields.
			wp->argv.emplace_back();
			state_get_bytes(&n, g, &wp->argv.back());
			break;
		case PANE_SHELL:
			state_get_bytes(&n, g, &wp->shell);
			break;
		case PANE_CWD:
			state_get_bytes(&n, g, &wp->cwd);
			break;
		case PANE_PID:
			state_get_i32(&n, g, &pid);
			break;
		case PANE_TTY:
			state_get_bytes(&n, g, &wp->tty);
			break;
		case PANE_FD:
			state_get_i32(&n, g, &fd);
			break;
		case PANE_FLAGS:
			state_get_i32(&n, g, &flags);
			break;
		case PANE_STATUS:
			state_get_i32(&n, g, &wp->status);
			break;
		case PANE_DIED_AT:
			state_get_int(&n, g, &died_at);
			break;
		case PANE_HISTORY_LIMIT:
			state_get_u32(&n, g, &wp->history_limit);
			break;
		case PANE_OPTIONS:
			options_state_read(&n, g, wp->oo);
			break;
		case PANE_SCREEN:
			screen_state_read(&n, g, &wp->base);
			break;
		case PANE_PALETTE:
			pane_palette_state_read(&n, g, &wp->palette);
			break;
		case PANE_PARSER: {
			bool timer = false;
			// The parser is created before input_state_read so there is an object to fill.
			pane_ensure_parser(wp);
			// A string half read gets its full time again.
			if (input_state_read(&n, g, wp->parser.get(), &timer) && timer)
				pane_restart_string_timer(wp);
			break;
		}
		case PANE_SEARCH:
			state_get_bytes(&n, g, &wp->search_text);
			break;
		case PANE_SEARCH_REGEX:
			state_get_bool(&n, g, &wp->search_regex);
			break;
		case PANE_RESIZE: {
			state_reader m;
			if (!state_get_record(&n, g, &m))
				break;
			// e starts zeroed, so a resize record missing a field leaves that size at 0. The entry
			// is pushed even when the record holds none of the four fields.
			window_pane_resize_entry e{};
			state_field h;
			while (state_read_next(&m, &h)) {
				switch (h.tag) {
				case RESIZE_SX:
					state_get_u32(&m, h, &e.sx);
					break;
				case RESIZE_SY:
					state_get_u32(&m, h, &e.sy);
					break;
				case RESIZE_OLD_SX:
					state_get_u32(&m, h, &e.old_sx);
					break;
				case RESIZE_OLD_SY:
					state_get_u32(&m, h, &e.old_sy);
					break;
				}
			}
			wp->pending_resizes.push_back(e);
			break;
		}
		}
	}
	// Otherwise left for its window to free, listed under no id.
	if (!state_reader_ok(&n))
		return false;
	if (!pane_list(wp, id))
		return state_reader_fail(r, "pane without an id or with one in use");
	wp->pid = pid;
	wp->fd = fd;
	// The stream replaces only the carried bits. For example, stream flags with pane_flag_exited
	// and a non-carried bit set add only pane_flag_exited.
	wp->flags = (wp->flags & ~PANE_CARRIED_FLAGS) | (flags & PANE_CARRIED_FLAGS);
	wp->died_at = state_value_time(died_at);
	// The pane size is not a field of its own. It is taken from the restored screen.
	wp->sx = screen_width(&wp->base);
	wp->sy = screen_height(&wp->base);
	return true;
}

static bool
window_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// Held out of the index until its id is known and free.
	std::unique_ptr<window> held = window_create_unlisted(1, 1);
	window *win = held.get();
	uint32_t id = MODEL_ID_NONE;
	std::string layout;
	bool zoomed = false;
	// UINT32_MAX means the field was absent. active must resolve below; last may stay unset.
	uint32_t active = UINT32_MAX, last = UINT32_MAX;
	int64_t activity = 0;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case WINDOW_ID:
			state_get_u32(&n, g, &id);
			break;
		case WINDOW_NAME:
			state_get_bytes(&n, g, &win->name);
			break;
		case WINDOW_SX:
			state_get_u32(&n, g, &win->sx);
			break;
		case WINDOW_SY:
			state_get_u32(&n, g, &win->sy);
			break;
		case WINDOW_X_PIXELS:
			state_get_u32(&n, g, &win->x_pixels);
			break;
		case WINDOW_Y_PIXELS:
			state_get_u32(&n, g, &win->y_pixels);
			break;
		case WINDOW_MANUAL_WIDTH:
			state_get_u32(&n, g, &win->manual_width);
			break;
		case WINDOW_MANUAL_HEIGHT:
			state_get_u32(&n, g, &win->manual_height);
			break;
		case WINDOW_ACTIVITY:
			state_get_int(&n, g, &activity);
			break;
		case WINDOW_OPTIONS:
			options_state_read(&n, g, win->oo);
			break;
		case WINDOW_PANE:
			pane_read(&n, g, win);
			break;
		case WINDOW_LAYOUT:
			state_get_bytes(&n, g, &layout);
			break;
		case WINDOW_ZOOMED:
			state_get_bool(&n, g, &zoomed);
			break;
		case WINDOW_ACTIVE:
			state_get_u32(&n, g, &active);
			break;
		case WINDOW_LAST:
			state_get_u32(&n, g, &last);
			break;
		case WINDOW_PREVIOUS_LAYOUT:
			state_get_bytes(&n, g, &win->previous_layout_text);
			break;
		case WINDOW_LAST_PRESET:
			state_get_i32(&n, g, &win->last_preset);
			break;
		}
	}
	bool ok = state_reader_ok(&n);
	// pane_read has already listed the panes under their ids, so the active id resolves before the
	// window itself is listed.
	window_pane *active_pane = pane_by_id(active);
	// An id of a window read earlier, or one already in the model, rejects this record.
	if (ok && (id == MODEL_ID_NONE || window_by_id(id) != nullptr))
		ok = state_reader_fail(r, "window without an id or with one in use");
	// The active pane must be one of this window's panes. An id naming a pane of another window
	// fails here.
	if (ok &&
	    (win->panes.empty() || win->sx == 0 || win->sy == 0 || active_pane == nullptr ||
	        active_pane->win != win))
		ok = state_reader_fail(r, "window without panes, a size or its active pane");
	// Placing the panes must tell their programs nothing new: the size
	// changes they had not been told of are put back afterwards.
	std::vector<std::vector<window_pane_resize_entry>> resizes;
	// Pending resizes are moved out by position in win->panes and handed back by the same position
	// below, so the pane order must stay the same in between. They are moved out even on failure.
	for (const auto &wp : win->panes)
		resizes.push_back(std::move(wp->pending_resizes));
	if (ok) {
		// window_list takes the window out of held, leaving held empty. The failure path tests
		// held to learn whether the window was listed.
		window_list(held, id);
		window_load_fill_glyph(win);
		win->activity_at = state_value_time(activity);
		std::string cause;
		win->active = active_pane;
		// The parse error is reported with the window's "@id" in front of the cause.
		if (layout_parse(win, layout, &cause) != 0)
			ok = state_reader_fail(
			    r, "window @" + std::to_string(win->id) + ": " + cause);
	}
	if (ok) {
		window_pane *last_pane = pane_by_id(last);
		if (last_pane != nullptr && last_pane->win == win)
			win->last = last_pane;
		// Zooming happens after the full layout is in place, so the unzoomed tree is the one
		// parsed from the stream.
		if (zoomed)
			window_zoom_on(active_pane);
		for (size_t i = 0; i < win->panes.size(); i++)
			win->panes[i]->pending_resizes = std::move(resizes[i]);
	}
	if (!ok) {
		// Freed with its panes, which leave their descriptors open: they
		// are the predecessor's until the whole stream has been taken.
		// The window is in no index under an id.
		for (const auto &wp : win->panes)
			wp->fd = -1;
		// A window that was already listed is taken back from the index, and its entry erased,
		// before it is released.
		if (!held) {
			held = std::move(model().windows[win->id]);
			model().windows.erase(win->id);
		}
		window_ref(win, __func__);
		window_unref(win, __func__);
	}
	return ok;
}

static bool
session_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// UINT32_MAX and an empty name stand for a missing id and name. Both are rejected below.
	uint32_t id = UINT32_MAX;
	std::string name, cwd, group;
	int64_t created = 0, activity = 0;
	struct link {
		int32_t idx = -1;
		uint32_t window = UINT32_MAX;
		int32_t flags = 0;
	};
	std::vector<link> links;
	std::vector<int32_t> recent;
	int32_t current = -1;
	// The options and environment exist before the loop so their records can be read into them. On
	// rejection they are destroyed here; otherwise they go to session_create.
	options *oo = options_create(global_session_options);
	env_table *env = env_table_create().release();
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case SESSION_ID:
			state_get_u32(&n, g, &id);
			break;
		case SESSION_NAME:
			state_get_bytes(&n, g, &name);
			break;
		case SESSION_CWD:
			state_get_bytes(&n, g, &cwd);
			break;
		case SESSION_CREATED:
			state_get_int(&n, g, &created);
			break;
		case SESSION_ACTIVITY:
			state_get_int(&n, g, &activity);
			break;
		case SESSION_OPTIONS:
			options_state_read(&n, g, oo);
			break;
		case SESSION_ENVIRONMENT:
			env_state_read(&n, g, env);
			break;
		case SESSION_GROUP:
			state_get_bytes(&n, g, &group);
			break;
		case SESSION_CURRENT:
			state_get_i32(&n, g, &current);
			break;
		case SESSION_RECENT:
			recent.emplace_back();
			state_get_i32(&n, g, &recent.back());
			break;
		case SESSION_WINLINK: {
			state_reader m;
			if (!state_get_record(&n, g, &m))
				break;
			link l;
			state_field h;
			while (state_read_next(&m, &h)) {
				switch (h.tag) {
				case WINLINK_INDEX:
					state_get_i32(&m, h, &l.idx);
					break;
				case WINLINK_WINDOW:
					state_get_u32(&m, h, &l.window);
					break;
				case WINLINK_FLAGS:
					state_get_i32(&m, h, &l.flags);
					break;
				}
			}
			links.push_back(l);
			break;
		}
		}
	}
	bool ok = state_reader_ok(&n);
	// A session needs an id, a name, neither already in use, and at least one winlink.
	if (ok &&
	    (id == UINT32_MAX || name.empty() || session_by_name(name) != nullptr ||
	        session_by_id(id) != nullptr || links.empty()))
		ok = state_reader_fail(r, "session without a unique id and name or windows");
	// Each link needs a non-negative index and a window already read. Only the first failure is
	// reported, because ok is tested first.
	for (const auto &l : links) {
		if (ok && (l.idx < 0 || window_by_id(l.window) == nullptr))
			ok = state_reader_fail(r, "session " + name + ": link to no window");
	}
	if (!ok) {
		options_destroy(oo);
		env_table_destroy(env);
		return false;
	}
	// Under its own id: the counter is not taken from.
	uint32_t counter = model().next_session_id;
	session *s = session_create(nullptr, name.c_str(), cwd.c_str(), env, oo, nullptr);
	// If session_create advanced the counter, it is put back. For example, counter 5 stays 5 while
	// the session takes the stream's id.
	model().next_session_id = counter;
	s->id = id;
	s->created_at = state_value_time(created);
	s->activity_at = state_value_time(activity);
	// The status cache is updated after the times are set.
	session_update_status_cache(s);
	for (const auto &l : links) {
		std::string cause;
		winlink *wl = session_link_window(s, window_by_id(l.window), l.idx, &cause);
		if (wl == nullptr)
			return state_reader_fail(r, "session " + name + ": " + cause);
		// Only the alert bits of the written flags are kept.
		wl->flags = l.flags & winlink_alerts;
	}
	// Indexes as written: one that is no winlink's (negative too) is none.
	auto link_at = [s](int32_t idx) { return idx < 0 ? nullptr : winlink_at(s->windows, idx); };
	// The stream lists the most recent winlink first. Pushing from the last entry back rebuilds
	// that order, and indexes with no winlink are dropped.
	for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
		if (winlink *wl = link_at(*it); wl != nullptr)
			recent_push(s->recent_winlinks, wl);
	}
	s->current_winlink = link_at(current);
	// With no valid current index, the lowest-index winlink is used. It exists because links was
	// not empty and each link succeeded.
	if (s->current_winlink == nullptr)
		s->current_winlink = s->windows.begin()->second.get();
	// The group is joined last, once the session has its winlinks.
	if (!group.empty())
		group_join(group_obtain(group), s);
	return true;
}

bool
model_objects_state_read(state_reader *r, const state_field &f)
{
	state_reader n;
	if (!state_get_record(r, f, &n))
		return false;
	// Counters missing from the stream stay 0. The max steps below then leave the model's own
	// counters in place.
	uint32_t next_session = 0, next_window = 0, next_pane = 0, next_stamp = 0;
	state_field g;
	while (state_read_next(&n, &g)) {
		switch (g.tag) {
		case OBJECTS_WINDOW:
			// The results of window_read and session_read are not checked here. A failure they
			// report on n makes state_reader_ok(&n) false after the loop.
			window_read(&n, g);
			break;
		case OBJECTS_SESSION:
			session_read(&n, g);
			break;
		case OBJECTS_NEXT_SESSION_ID:
			state_get_u32(&n, g, &next_session);
			break;
		case OBJECTS_NEXT_WINDOW_ID:
			state_get_u32(&n, g, &next_window);
			break;
		case OBJECTS_NEXT_PANE_ID:
			state_get_u32(&n, g, &next_pane);
			break;
		case OBJECTS_NEXT_ACTIVATION:
			state_get_u32(&n, g, &next_stamp);
			break;
		}
	}
	if (!state_reader_ok(&n))
		return false;
	// A window no session links is not carried.
	std::vector<window *> unlinked;
	// Windows are collected first and freed in a second loop, so the windows map is not changed
	// while it is being walked.
	for (const auto &[id, win] : model().windows) {
		if (win->links.empty())
			unlinked.push_back(win.get());
	}
	for (window *win : unlinked) {
		// Descriptors are set to -1 so freeing these panes leaves the descriptors open.
		for (const auto &wp : win->panes)
			wp->fd = -1;
		window_ref(win, __func__);
		window_unref(win, __func__);
	}
	if (!unlinked.empty())
		return state_reader_fail(r, "window linked by no session");
	// The counters go on above every id read, whatever the stream says
	// of them (the id allocator skips ids in use should one wrap).
	for (const auto &[name, s] : model().sessions)
		next_session = std::max(next_session, s->id + 1);
	for (const auto &[id, win] : model().windows)
		next_window = std::max(next_window, id + 1);
	for (const auto &[id, wp] : model().pane_registry)
		next_pane = std::max(next_pane, id + 1);
	// Each counter takes the larger of the model's value and the value read, so no counter ever
	// moves backward.
	model().next_session_id = std::max(model().next_session_id, next_session);
	model().window_id_counter = std::max(model().window_id_counter, next_window);
	model().pane_id_counter = std::max(model().pane_id_counter, next_pane);
	model().next_activation_stamp = std::max(model().next_activation_stamp, next_stamp);
	return true;
}
