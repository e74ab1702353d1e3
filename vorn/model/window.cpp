// Windows and panes: creation, references, destruction, the active and last
// pane, indexes, positions and directional search.
#include "model/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/ioctl.h>
#include <fnmatch.h>
#include <regex.h>
#include <unistd.h>
#define LIBBSD_NETBSD_VIS
#include <bsd/vis.h>

#include "base/log.h"
#include "emulation/grid.h"
#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/layout.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/pane_pipe.h"
#include "model/session.h"

// Requires the lead character and at least one digit, with nothing else. The value is checked
// after each digit so it never passes 32 bits. "@3" gives 3, while "@", "@x1" and "@4294967296"
// give false and leave *id untouched.
bool
id_text_parse(std::string_view text, char lead, uint32_t *id)
{
	if (text.size() < 2 || text[0] != lead)
		return false;
	unsigned long long value = 0;
	for (size_t i = 1; i < text.size(); i++) {
		char c = text[i];
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + (unsigned)(c - '0');
		if (value > UINT32_MAX)
			return false;
	}
	*id = (uint32_t)value;
	return true;
}

// The fill character: the first character of fill-character when it is one
// column wide.
void
window_load_fill_glyph(window *w)
{
	// Cleared first, so an empty option, no characters, or a first character that is not exactly
	// one column wide each leave no glyph.
	w->fill_glyph.clear();
	const std::string &value = options_text(w->oo, "fill-character");
	if (value.empty())
		return;
	std::vector<utf8_glyph> chars = utf8_string_to_array(value);
	if (chars.empty() || chars[0].width != 1)
		return;
	w->fill_glyph.assign((const char *)chars[0].data, chars[0].size);
}

void
window_set_latest(window *w, client *c)
{
	// A null c clears latest; a dead client leaves the previous value in place.
	if (c == nullptr || !(c->flags & client_flag_dead))
		w->latest = c;
}

static std::unique_ptr<window>
window_new(uint32_t sx, uint32_t sy, uint32_t x_pixels, uint32_t y_pixels)
{
	auto w = std::make_unique<window>();
	w->id = MODEL_ID_NONE;
	w->sx = w->manual_width = sx;
	w->sy = w->manual_height = sy;
	// Zero pixel sizes fall back to 16 and 32, the same fallback window_resize uses.
	w->x_pixels = x_pixels == 0 ? 16 : x_pixels;
	w->y_pixels = y_pixels == 0 ? 32 : y_pixels;
	w->oo = options_create(global_window_options);
	return w;
}

static bool
window_id_in_use(uint32_t id)
{
	return model().windows.count(id) != 0;
}

std::unique_ptr<window>
window_create_unlisted(uint32_t sx, uint32_t sy)
{
	return window_new(sx, sy, 0, 0);
}

bool
window_list(std::unique_ptr<window> &w, uint32_t id)
{
	// The move happens only after both checks pass, so on false the caller still owns w.
	if (id == MODEL_ID_NONE || window_id_in_use(id))
		return false;
	w->id = id;
	model().windows[id] = std::move(w);
	return true;
}

window *
window_create(uint32_t sx, uint32_t sy, uint32_t x_pixels, uint32_t y_pixels)
{
	auto owned = window_new(sx, sy, x_pixels, y_pixels);
	window *w = owned.get();
	// The id is taken and the window stored in the index before anything else, so window_by_id
	// finds it from here on.
	w->id = model_take_id(&model().window_id_counter, window_id_in_use);
	model().windows[w->id] = std::move(owned);
	window_load_fill_glyph(w);
	// A new window counts as activity.
	gettimeofday(&w->activity_at, nullptr);
	notify_window_alert(w, window_state_activity);
	log_line("%s: @%u create %ux%u (%ux%u)", __func__, w->id, sx, sy, w->x_pixels, w->y_pixels);
	return w;
}

static void
pane_destroy(window_pane *wp)
{
	// The pane is going: its modes are freed without redraws or events.
	while (!wp->modes.empty()) {
		// The entry is moved out and erased before free runs, so the pane's list no longer holds
		// it while free runs; the unique_ptr deletes it at the end of each loop iteration.
		std::unique_ptr<window_mode_entry> top = std::move(wp->modes.front());
		wp->modes.erase(wp->modes.begin());
		if (top->mode->free != nullptr)
			top->mode->free(top.get());
	}
	// The modes' screens are gone, so the shown screen points back at the pane's own.
	wp->screen = &wp->base;
	// Callers take the pane out of its layout first; never leave a cell
	// pointing at a freed pane.
	if (wp->layout_node != nullptr && wp->layout_node->wp == wp)
		wp->layout_node->wp = nullptr;
	if (wp->unzoomed_cell != nullptr && wp->unzoomed_cell->wp == wp)
		wp->unzoomed_cell->wp = nullptr;
	wp->io_event.reset();
	wp->parser.reset();
	wp->input_timer.reset();
	if (wp->fd != -1)
		close(wp->fd);
	pane_pipe_close(wp);
	// A pane not (yet) listed leaves another's entry alone.
	if (auto it = model().pane_registry.find(wp->id);
	    it != model().pane_registry.end() && it->second == wp)
		model().pane_registry.erase(it);
	options_destroy(wp->oo);
	pane_palette_release(&wp->palette);
	screen_release(&wp->base);
	screen_release(&wp->border_status_screen);
}

static void
window_destroy(window *w)
{
	log_line("window @%u destroyed (%d references)", w->id, (int)w->references);
	// The index owns the window; one taken out of it (while the state
	// stream builds it) is freed by whoever holds it.
	std::unique_ptr<window> owned;
	// owned is freed only when this function returns, so w stays valid through the cleanup below.
	auto it = model().windows.find(w->id);
	if (it != model().windows.end() && it->second.get() == w) {
		owned = std::move(it->second);
		model().windows.erase(it);
	}
	// active and last are cleared before the panes go, so neither is left pointing at a freed
	// pane.
	w->active = w->last = nullptr;
	layout_cell_destroy(std::move(w->layout_tree));
	layout_cell_destroy(std::move(w->unzoomed_tree));
	// Panes are cleaned up in display order; the vector then frees them.
	for (auto &wp : w->panes)
		pane_destroy(wp.get());
	w->panes.clear();
	options_destroy(w->oo);
}

void
window_ref(window *w, const char *from)
{
	w->references++;
	log_line("%s: @%u %s, now %d", __func__, w->id, from, (int)w->references);
}

void
window_unref(window *w, const char *from)
{
	w->references--;
	log_line("%s: @%u %s, now %d", __func__, w->id, from, (int)w->references);
	// Reaching zero destroys the window at once, so the caller must not use w after that.
	if (w->references == 0)
		window_destroy(w);
}

window *
window_by_id(uint32_t id)
{
	auto it = model().windows.find(id);
	return it == model().windows.end() ? nullptr : it->second.get();
}

window *
window_by_id_text(std::string_view text)
{
	uint32_t id;
	if (!id_text_parse(text, '@', &id))
		return nullptr;
	return window_by_id(id);
}

window_pane *
pane_by_id(uint32_t id)
{
	auto it = model().pane_registry.find(id);
	return it == model().pane_registry.end() ? nullptr : it->second;
}

window_pane *
pane_by_id_text(std::string_view text)
{
	uint32_t id;
	if (!id_text_parse(text, '%', &id))
		return nullptr;
	return pane_by_id(id);
}

// A linear search that returns panes.size() when wp is not in w; callers test for that value as
// "not found".
static size_t
position_of(const window *w, const window_pane *wp)
{
	for (size_t i = 0; i < w->panes.size(); i++) {
		if (w->panes[i].get() == wp)
			return i;
	}
	return w->panes.size();
}

static bool
pane_id_in_use(uint32_t id)
{
	return model().pane_registry.count(id) != 0;
}

bool
pane_list(window_pane *wp, uint32_t id)
{
	if (id == MODEL_ID_NONE || pane_id_in_use(id))
		return false;
	wp->id = id;
	// The registry holds a plain pointer; the window's panes vector keeps ownership.
	model().pane_registry[id] = wp;
	return true;
}

// A new pane of w under no id, in no list of w's.
static std::unique_ptr<window_pane>
pane_new(window *w, unsigned history_lines)
{
	auto fresh = std::make_unique<window_pane>();
	window_pane *wp = fresh.get();
	wp->win = w;
	wp->oo = options_create(w->oo);
	// Starts with the style-changed flag, so its styles count as changed from the start.
	wp->flags = pane_flag_style_changed;
	wp->id = MODEL_ID_NONE;
	wp->sx = w->sx;
	wp->sy = w->sy;
	wp->history_limit = history_lines;
	pane_palette_init(&wp->palette);
	pane_load_palette(wp);
	screen_setup(&wp->base, wp->sx, wp->sy, history_lines);
	screen_setup(&wp->border_status_screen, 1, 1, 0);
	wp->screen = &wp->base;
	char host[65];
	// The call gets one byte less than the buffer and the end is terminated by hand, because a
	// truncated host name need not end in a null byte. On failure no title is stored.
	if (gethostname(host, sizeof host - 1) == 0) {
		host[sizeof host - 1] = '\0';
		screen_store_title(&wp->base, host);
	}
	pane_load_cursor_options(wp);
	return fresh;
}

window_pane *
window_add_pane_unlisted(window *w, unsigned history_lines)
{
	w->panes.push_back(pane_new(w, history_lines));
	return w->panes.back().get();
}

window_pane *
window_add_pane(window *w, window_pane *other, unsigned history_lines, int flags)
{
	std::unique_ptr<window_pane> fresh = pane_new(w, history_lines);
	window_pane *wp = fresh.get();
	// Listed under a fresh id before placement, so the pane can be found by id as soon as this
	// returns.
	pane_list(wp, model_take_id(&model().pane_id_counter, pane_id_in_use));

	// Placement is relative to other, or to the active pane when other is null. Example with
	// [A,B,C] and other B: no flags gives [A,B,new,C]; spawn_flag_before gives [A,new,B,C];
	// spawn_flag_full_size puts it at the very end, or at the very start together with before.
	if (other == nullptr)
		other = w->active;
	if (w->panes.empty()) {
		log_line("%s: @%u at start", __func__, w->id);
		w->panes.insert(w->panes.begin(), std::move(fresh));
	} else if (flags & spawn_flag_before) {
		log_line("%s: @%u before %%%u", __func__, w->id, other != nullptr ? other->id : 0);
		// When other is null or not in w, position_of returns the size, so the pane goes at the
		// end.
		size_t at = (flags & spawn_flag_full_size) ? 0 : position_of(w, other);
		if (at > w->panes.size())
			at = w->panes.size();
		w->panes.insert(w->panes.begin() + (long)at, std::move(fresh));
	} else {
		log_line("%s: @%u after %%%u", __func__, w->id, other != nullptr ? other->id : 0);
		size_t at = w->panes.size();
		if (!(flags & spawn_flag_full_size) && other != nullptr)
			at = std::min(position_of(w, other) + 1, w->panes.size());
		w->panes.insert(w->panes.begin() + (long)at, std::move(fresh));
	}
	return wp;
}

void
window_drop_pane(window *w, window_pane *wp)
{
	// Losing the pane first lets window_lost_pane pick a neighbour while wp is still in the list.
	// While zoomed, the layout is left alone.
	window_lost_pane(w, wp);
	if (wp->layout_node != nullptr && !(w->flags & window_state_zoomed))
		layout_remove_pane(wp);
	size_t at = position_of(w, wp);
	// A pane not in w is left untouched.
	if (at == w->panes.size())
		return;
	std::unique_ptr<window_pane> owned = std::move(w->panes[at]);
	w->panes.erase(w->panes.begin() + (long)at);
	pane_destroy(owned.get());
}

std::unique_ptr<window_pane>
window_detach_pane(window *w, window_pane *wp)
{
	// Like window_drop_pane, but the layout is not touched and the caller receives ownership.
	window_lost_pane(w, wp);
	size_t at = position_of(w, wp);
	if (at == w->panes.size())
		return nullptr;
	std::unique_ptr<window_pane> owned = std::move(w->panes[at]);
	w->panes.erase(w->panes.begin() + (long)at);
	return owned;
}

window_pane *
window_attach_pane(window *w, window_pane *other, std::unique_ptr<window_pane> wp, bool before)
{
	window_pane *p = wp.get();
	size_t at = w->panes.size();
	// An other that is not in w counts as none, which puts the pane at the end. Otherwise before
	// puts it at other's position, and after puts it just past.
	if (other != nullptr && position_of(w, other) < w->panes.size())
		at = position_of(w, other) + (before ? 0 : 1);
	w->panes.insert(w->panes.begin() + (long)at, std::move(wp));
	p->win = w;
	// The pane's options now inherit from the new window, and the flag makes its styles count as
	// changed.
	options_reparent(p->oo, w->oo);
	p->flags |= pane_flag_style_changed;
	return p;
}

void
window_rename(window *w, std::string_view name)
{
	// Tabs, newlines and other characters that vis escapes are stored in octal or C-style escape
	// form, then the rename event is raised.
	w->name = utf8_escape_alloc(name, VIS_OCTAL | VIS_CSTYLE | VIS_TAB | VIS_NL);
	raise_window_event("window-renamed", w);
}

void
window_resize(window *w, uint32_t sx, uint32_t sy, int x_pixels, int y_pixels)
{
	// 0 selects the 16 or 32 fallback and -1 keeps the current per-cell pixel size. Only the
	// window's own size changes here, not its panes'.
	if (x_pixels == 0)
		x_pixels = 16;
	if (y_pixels == 0)
		y_pixels = 32;
	log_line("%s: @%u resize %ux%u (%ux%u)", __func__, w->id, sx, sy,
	    x_pixels == -1 ? w->x_pixels : (unsigned)x_pixels,
	    y_pixels == -1 ? w->y_pixels : (unsigned)y_pixels);
	w->sx = sx;
	w->sy = sy;
	if (x_pixels != -1)
		w->x_pixels = (uint32_t)x_pixels;
	if (y_pixels != -1)
		w->y_pixels = (uint32_t)y_pixels;
}

bool
window_contains_pane(const window *w, const window_pane *wp)
{
	return position_of(w, wp) != w->panes.size();
}

int
window_set_active_pane(window *w, window_pane *wp, bool notify)
{
	log_line("%s: pane %%%u", __func__, wp->id);
	// If wp is already active, nothing changes and 0 is returned; otherwise the result is 1.
	if (wp == w->active)
		return 0;
	w->last = w->active;
	w->active = wp;
	// Each activation takes the next stamp, so best_of can prefer the most recently active pane.
	wp->activation_stamp = model().next_activation_stamp++;
	wp->flags |= pane_flag_changed;
	// With focus-events on, both the previous and the new active pane get their focus recomputed.
	if (options_number(global_server_options, "focus-events")) {
		if (w->last != nullptr)
			window_pane_update_focus(w->last);
		window_pane_update_focus(wp);
	}
	if (notify)
		raise_window_event("window-pane-changed", w);
	return 1;
}

void
window_lost_pane(window *w, window_pane *wp)
{
	log_line("%s: @%u pane %%%u", __func__, w->id, wp->id);
	notify_pane_lost(wp);
	// The replacement is the last pane if there is one, otherwise the pane before wp, otherwise
	// the one after. Example: [A,B,C] with B active and no last gives A; with A active it gives B;
	// a lone pane leaves active null.
	if (wp == w->active) {
		window_pane *next = w->last;
		if (next == nullptr) {
			size_t at = position_of(w, wp);
			if (at > 0 && at < w->panes.size())
				next = w->panes[at - 1].get();
			else if (at + 1 < w->panes.size())
				next = w->panes[at + 1].get();
		}
		// last is always cleared, since it may be the pane just made active.
		w->last = nullptr;
		w->active = next;
		if (next != nullptr) {
			next->flags |= pane_flag_changed;
			raise_window_event("window-pane-changed", w);
			window_update_focus(w);
		}
	} else if (wp == w->last)
		w->last = nullptr;
}

bool
pane_is_visible(const window_pane *wp)
{
	// While zoomed, only the active pane counts as visible.
	if (wp->win->flags & window_state_zoomed)
		return wp == wp->win->active;
	return true;
}

window_pane *
window_pane_at_point(window *w, uint32_t x, uint32_t y)
{
	for (auto &p : w->panes) {
		window_pane *wp = p.get();
		if (!pane_is_visible(wp))
			continue;
		// The test includes offset plus size, so the column and row one past the pane also hit it.
		// Panes are tried in display order and the first hit wins.
		if (x < wp->x_offset || x > wp->x_offset + wp->sx)
			continue;
		if (y < wp->y_offset || y > wp->y_offset + wp->sy)
			continue;
		return wp;
	}
	return nullptr;
}

window_pane *
window_pane_at_named_point(window *w, std::string_view where)
{
	long long status = options_number(w->oo, "pane-border-status");
	// pane-border-status 1 moves the top row to 1, and 2 moves the bottom row up by one. Example:
	// sy 24 gives bottom 23, or 22 with status 2.
	uint32_t top = status == 1 ? 1 : 0;
	uint32_t bottom = w->sy - 1;
	if (status == 2)
		bottom--;
	// Names compare without case and must match whole.
	auto is = [&where](const char *name) {
		return where.size() == strlen(name) &&
		    strncasecmp(where.data(), name, where.size()) == 0;
	};
	if (is("top"))
		return window_pane_at_point(w, w->sx / 2, top);
	if (is("bottom"))
		return window_pane_at_point(w, w->sx / 2, bottom);
	if (is("left"))
		return window_pane_at_point(w, 0, w->sy / 2);
	if (is("right"))
		return window_pane_at_point(w, w->sx - 1, w->sy / 2);
	if (is("top-left"))
		return window_pane_at_point(w, 0, top);
	if (is("top-right"))
		return window_pane_at_point(w, w->sx - 1, top);
	if (is("bottom-left"))
		return window_pane_at_point(w, 0, bottom);
	if (is("bottom-right"))
		return window_pane_at_point(w, w->sx - 1, bottom);
	return nullptr;
}

window_pane *
pane_by_index(window *w, unsigned idx)
{
	// Counts from pane-base-index in display order; e.g. with base 1, idx 3 gives the third pane,
	// and an idx below the base gives null.
	unsigned n = (unsigned)options_number(w->oo, "pane-base-index");
	for (auto &wp : w->panes) {
		if (n == idx)
			return wp.get();
		n++;
	}
	return nullptr;
}

int
pane_index_of(const window_pane *wp, unsigned *idx)
{
	const window *w = wp->win;
	size_t at = position_of(w, wp);
	if (at == w->panes.size())
		return -1;
	*idx = (unsigned)options_number(w->oo, "pane-base-index") + (unsigned)at;
	return 0;
}

window_pane *
pane_step_forward(window *w, window_pane *wp, unsigned count)
{
	size_t n = w->panes.size();
	size_t at = position_of(w, wp);
	if (n == 0 || at == n)
		return nullptr;
	// Wraps around; e.g. with 3 panes, at 2 and count 2 give index 1.
	return w->panes[(at + count) % n].get();
}

window_pane *
pane_step_back(window *w, window_pane *wp, unsigned count)
{
	size_t n = w->panes.size();
	size_t at = position_of(w, wp);
	if (n == 0 || at == n)
		return nullptr;
	// count is reduced mod n first so the subtraction cannot drop below zero; e.g. n 3, at 0,
	// count 4 gives (0 + 3 - 1) % 3 = 2.
	return w->panes[(at + n - count % n) % n].get();
}

unsigned
window_pane_total(const window *w)
{
	return (unsigned)w->panes.size();
}

// Whether [start, end] of a candidate overlaps [left, right] of the pane.
static bool
overlaps(uint32_t left, uint32_t right, uint32_t start, uint32_t end)
{
	// True when the candidate covers the whole span, or when either of its ends falls inside it.
	if (start < left && end > right)
		return true;
	if (start >= left && start <= right)
		return true;
	return end >= left && end <= right;
}

// The most recently active of the candidates; the first in order on ties.
static window_pane *
best_of(window *w, window_pane *wp, bool (*is_candidate)(window_pane *, window_pane *, uint32_t),
    uint32_t edge)
{
	window_pane *best = nullptr;
	for (auto &p : w->panes) {
		window_pane *c = p.get();
		if (!is_candidate(wp, c, edge))
			continue;
		// The comparison is strictly greater, so among equal stamps the earliest pane in display
		// order stays.
		if (best == nullptr || c->activation_stamp > best->activation_stamp)
			best = c;
	}
	return best;
}

static bool
vertical_overlap(window_pane *wp, window_pane *c)
{
	// The candidate's span ends on its last column, while the pane's span includes the column one
	// past its own.
	return overlaps(wp->x_offset, wp->x_offset + wp->sx, c->x_offset, c->x_offset + c->sx - 1);
}

static bool
horizontal_overlap(window_pane *wp, window_pane *c)
{
	return overlaps(wp->y_offset, wp->y_offset + wp->sy, c->y_offset, c->y_offset + c->sy - 1);
}

window_pane *
pane_above(window_pane *wp)
{
	window *w = wp->win;
	long long status = options_number(w->oo, "pane-border-status");
	// A candidate must end one row above edge. At the top (row 0, or row 1 with status 1), edge
	// wraps to sy + 1 so a pane ending on the window's last row is picked; with status 2 and row
	// 0, edge is sy.
	uint32_t edge = wp->y_offset;
	if ((status == 1 && edge == 1) || (status == 0 && edge == 0))
		edge = w->sy + 1;
	else if (status == 2 && edge == 0)
		edge = w->sy;
	return best_of(
	    w, wp,
	    [](window_pane *p, window_pane *c, uint32_t e) {
		    return c->y_offset + c->sy + 1 == e && vertical_overlap(p, c);
	    },
	    edge);
}

window_pane *
pane_below(window_pane *wp)
{
	window *w = wp->win;
	long long status = options_number(w->oo, "pane-border-status");
	// edge is the row after the pane plus one row; at or past limit it wraps to the top (row 1
	// with status 1). Example: sy 24 and a pane at 12 with height 11 give edge 24, which wraps to
	// 0.
	uint32_t edge = wp->y_offset + wp->sy + 1;
	uint32_t limit = status == 2 ? w->sy - 1 : w->sy;
	if (edge >= limit)
		edge = status == 1 ? 1 : 0;
	return best_of(
	    w, wp,
	    [](window_pane *p, window_pane *c, uint32_t e) {
		    return c->y_offset == e && vertical_overlap(p, c);
	    },
	    edge);
}

window_pane *
pane_left_of(window_pane *wp)
{
	window *w = wp->win;
	// A pane at column 0 wraps: edge sx + 1 picks a candidate whose last column is sx - 1.
	uint32_t edge = wp->x_offset == 0 ? w->sx + 1 : wp->x_offset;
	return best_of(
	    w, wp,
	    [](window_pane *p, window_pane *c, uint32_t e) {
		    return c->x_offset + c->sx + 1 == e && horizontal_overlap(p, c);
	    },
	    edge);
}

window_pane *
pane_right_of(window_pane *wp)
{
	window *w = wp->win;
	// One column past the pane plus one; at or past sx it wraps to column 0.
	uint32_t edge = wp->x_offset + wp->sx + 1;
	if (edge >= w->sx)
		edge = 0;
	return best_of(
	    w, wp,
	    [](window_pane *p, window_pane *c, uint32_t e) {
		    return c->x_offset == e && horizontal_overlap(p, c);
	    },
	    edge);
}

void
pane_load_palette(window_pane *wp)
{
	std::vector<pane_palette_item> items;
	options_entry *o = options_lookup(wp->oo, "pane-colours");
	if (o != nullptr) {
		// Each array item contributes its index and number; with no such option, the palette loads
		// from an empty list.
		for (options_array_item *a = options_list_first(o); a != nullptr;
		     a = options_list_next(a)) {
			items.push_back(
			    { options_list_item_index(a), (int)options_list_item_number(a) });
		}
	}
	pane_palette_load_option(&wp->palette, items);
}

void
window_pane_send_resize(window_pane *wp, uint32_t sx, uint32_t sy)
{
	// Without a program fd there is nothing to tell.
	if (wp->fd == -1)
		return;
	log_line("%s: %%%u resize to %u,%u", __func__, wp->id, sx, sy);
	winsize ws = {};
	ws.ws_col = (unsigned short)sx;
	ws.ws_row = (unsigned short)sy;
	// Pixel sizes are cells times the window's per-cell pixels, cut to unsigned short as winsize
	// holds them; e.g. 80 columns at 16 gives 1280.
	ws.ws_xpixel = (unsigned short)(sx * wp->win->x_pixels);
	ws.ws_ypixel = (unsigned short)(sy * wp->win->y_pixels);
	// A failing ioctl is fatal.
	if (ioctl(wp->fd, TIOCSWINSZ, &ws) == -1)
		fatal("ioctl failed");
}

bool
pane_can_be_destroyed(window_pane *wp)
{
	// With a pipe open and bytes still waiting on fd, the pane is kept; otherwise only an exited
	// pane may be destroyed.
	if (wp->pipe_descriptor != -1 && wp->fd != -1) {
		int pending = 0;
		if (ioctl(wp->fd, FIONREAD, &pending) != -1 && pending > 0)
			return false;
	}
	return (wp->flags & pane_flag_exited) != 0;
}

void
window_pane_resize(window_pane *wp, uint32_t sx, uint32_t sy)
{
	if (sx == wp->sx && sy == wp->sy)
		return;
	// Records the new and old size so the program can be told later, oldest first; an unchanged
	// size records nothing.
	wp->pending_resizes.push_back({ sx, sy, wp->sx, wp->sy });
	wp->sx = sx;
	wp->sy = sy;
	log_line("%s: %%%u resize %ux%u", __func__, wp->id, sx, sy);
	screen_resize(&wp->base, sx, sy, wp->base.alt_grid == nullptr);
	window_mode_entry *top = pane_top_mode(wp);
	// The topmost mode, if there is one, is told the new size too.
	if (top != nullptr && top->mode->resize != nullptr)
		top->mode->resize(top, sx, sy);
}

void
pane_load_cursor_options(window_pane *wp)
{
	screen *s = &wp->base;
	s->default_cursor_colour = (int)options_number(wp->oo, "cursor-colour");
	screen_cursor_style_from_code((unsigned)options_number(wp->oo, "cursor-style"),
	    &s->default_cursor_style, &s->default_mode);
}

// Whether some focused client shows w as its session's current window.
static bool
window_has_focused_client(const window *w)
{
	for (auto &c : model().clients) {
		session *s = c->session;
		// Only clients with an attached session and the focused flag count.
		if (s == nullptr || s->attached == 0 || !(c->flags & client_flag_focused))
			continue;
		if (s->current_winlink != nullptr && s->current_winlink->win == w)
			return true;
	}
	return false;
}

static void
write_to_program(window_pane *wp, const char *bytes, size_t size)
{
	// Reports are written only when the program turned focus reporting on. Partial writes
	// continue, EINTR retries, and any other failure drops the rest.
	if (wp->fd == -1 || !(wp->base.mode & MODE_FOCUSON))
		return;
	while (size > 0) {
		ssize_t n = write(wp->fd, bytes, size);
		if (n <= 0) {
			if (n == -1 && errno == EINTR)
				continue;
			return;
		}
		bytes += n;
		size -= (size_t)n;
	}
}

void
window_pane_update_focus(window_pane *wp)
{
	bool focused = wp == wp->win->active && window_has_focused_client(wp->win);
	// Only a change raises events and writes a report; the flag is updated after the event is
	// raised.
	if (focused == ((wp->flags & pane_flag_focused) != 0)) {
		log_line("%s: %%%u focus unchanged", __func__, wp->id);
		return;
	}
	if (focused) {
		log_line("%s: %%%u focus in", __func__, wp->id);
		// The focus-in report; ESC [ O below is the focus-out report.
		write_to_program(wp, "\033[I", 3);
		raise_pane_event("pane-focus-in", wp);
		wp->flags |= pane_flag_focused;
	} else {
		log_line("%s: %%%u focus out", __func__, wp->id);
		write_to_program(wp, "\033[O", 3);
		raise_pane_event("pane-focus-out", wp);
		wp->flags &= ~pane_flag_focused;
	}
}

void
window_update_focus(window *w)
{
	log_line("%s: @%u", __func__, w->id);
	if (w->active != nullptr)
		window_pane_update_focus(w->active);
}

unsigned
window_pane_search(window_pane *wp, const char *text, bool regex, bool ignore_case)
{
	regex_t re;
	std::string pattern;
	if (regex) {
		// A pattern that fails to compile counts as no match and returns 0.
		if (regcomp(&re, text, REG_EXTENDED | (ignore_case ? REG_ICASE : 0)) != 0)
			return 0;
	} else
		pattern = std::string("*") + text + "*";

	screen *s = &wp->base;
	unsigned found = 0;
	for (unsigned y = 0; y < screen_height(s); y++) {
		std::string line = grid_visible_cells_text(s->gd.get(), 0, y, screen_width(s));
		// Trailing whitespace is trimmed, so a pattern anchored at the end sees the last printed
		// character.
		size_t end = line.find_last_not_of(" \t\n\r\f\v");
		line.resize(end == std::string::npos ? 0 : end + 1);
		log_line("%s: %s", __func__, line.c_str());
		bool match;
		if (regex)
			match = regexec(&re, line.c_str(), 0, nullptr, 0) == 0;
		else
			match = fnmatch(pattern.c_str(), line.c_str(),
			            ignore_case ? FNM_CASEFOLD : 0) == 0;
		if (match) {
			// Rows count from 1 so that 0 can mean none; a hit on the top row returns 1.
			found = y + 1;
			break;
		}
	}
	if (regex)
		regfree(&re);
	return found;
}

// Whether the pane looks different when active.
static bool
style_differs(window_pane *wp)
{
	const grid_cell *a = &wp->inactive_style_cell;
	const grid_cell *b = &wp->active_style_cell;
	// Differs when the cells look different, or when their fg or bg map to different colours
	// through the pane's palette.
	if (!grid_cell_same_look(a, b))
		return true;
	if (pane_palette_lookup(&wp->palette, a->fg) != pane_palette_lookup(&wp->palette, b->fg))
		return true;
	return pane_palette_lookup(&wp->palette, a->bg) != pane_palette_lookup(&wp->palette, b->bg);
}

void
window_mark_style_switch(window *w, window_pane *wp)
{
	// Nothing to do when wp is already active.
	if (wp == w->active)
		return;
	// The incoming pane and the outgoing active pane are each marked for redraw only if their
	// active and inactive looks differ.
	if (style_differs(wp))
		wp->flags |= pane_flag_redraw;
	if (w->active != nullptr && style_differs(w->active))
		w->active->flags |= pane_flag_redraw;
}
