// The per-client input path: accepting keys, the key callback with its key
// tables, prefix and repeat handling, mouse classification, the click and
// repeat timers, overlays, and the glue to the client's key decoder.
#include "process/server_client_input.h"

#include <cstring>
#include <event2/event.h>
#include <string>

#include "base/log.h"
#include "commands/cmd_find.h"
#include "commands/cmd_queue.h"
#include "commands/key_bindings.h"
#include "emulation/input_keys.h"
#include "emulation/key_string.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/pane_keys.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server.h"
#include "process/server_client.h"
#include "model/server_ops.h"
#include "terminal/tty.h"
#include "terminal/tty_keys.h"

#include <event2/bufferevent.h>

#include "emulation/input.h"
#include "emulation/screen.h"
#include "model/paste.h"
#include "terminal/overlay.h"

// The empty table every hook check falls back to: with it the hooks pointer is never null, and
// each use only has to test the one field it calls.
static const client_input_hooks no_hooks = {};
static const client_input_hooks *hooks = &no_hooks;

void
client_input_set_hooks(const client_input_hooks *h)
{
	// A null argument puts the empty table back, so the status, prompt, message, overlay-size and
	// view steps fall back to their defaults.
	hooks = h != nullptr ? h : &no_hooks;
}

static void
status_redraw(client *c)
{
	// A hook, when set, takes the place of the status layer's redraw for this client;
	// status_redraw_client runs only without one.
	if (hooks->status_redraw != nullptr)
		hooks->status_redraw(c);
	else
		status_redraw_client(c);
}

// Timers run on the server's loop; without one (unit tests) they are not
// armed and only the flags change.
static event_base *
loop_base()
{
	return server_process != nullptr ? server_process->base : nullptr;
}

static void
repeat_timer_cb(evutil_socket_t, short, void *arg)
{
	client_repeat_timer_fired(static_cast<client *>(arg));
}

static void
click_timer_cb(evutil_socket_t, short, void *arg)
{
	client_click_timer_fired(static_cast<client *>(arg));
}

// Creates the client's timer on first use, bound to c and fn; with no loop it returns unarmed, and
// the caller's flags carry the state alone.
static void
timer_start(client *c, event_ptr *timer, event_callback_fn fn, unsigned ms)
{
	if (timer->ev == nullptr) {
		if (loop_base() == nullptr)
			return;
		timer->reset(evtimer_new(loop_base(), fn, c));
	}
	// Milliseconds split into seconds and microseconds: 300 gives {0, 300000} and 1500 gives {1,
	// 500000}.
	struct timeval tv = { (time_t)(ms / 1000), (suseconds_t)((ms % 1000) * 1000) };
	// Deleting first makes a restart count the full time again from now, as a second click or a
	// repeated key needs.
	evtimer_del(timer->ev);
	evtimer_add(timer->ev, &tv);
}

static void
timer_stop(event_ptr *timer)
{
	// A timer that was never created, because there was no loop, has nothing pending to stop.
	if (timer->ev != nullptr)
		evtimer_del(timer->ev);
}

const char *
client_default_key_table(client *c)
{
	// Without a session the global session options decide; an empty key-table option means the
	// root table.
	options *oo = c->session != nullptr ? c->session->oo : global_session_options;
	const std::string &name = options_text(oo, "key-table");
	return name.empty() ? "root" : name.c_str();
}

void
client_switch_key_table(client *c, const char *name)
{
	if (name == nullptr)
		name = client_default_key_table(c);
	// The new table gets its reference before the old one loses its own, so switching to the table
	// already in use never drops its count to zero in between.
	binding_table *table = key_table_find(name, true);
	key_table_ref(table);
	if (c->key_table != nullptr)
		key_table_unref(c->key_table);
	c->key_table = table;
}

static bool
is_default_table(client *c, const binding_table *table)
{
	// Compares by name with the table the options name now, so a change to key-table changes which
	// table counts as default.
	return table->name == client_default_key_table(c);
}

void
client_mark_latest(client *c)
{
	// A client without a session or current window has no window to become the latest client of.
	if (c->session == nullptr || c->session->current_winlink == nullptr)
		return;
	window *w = c->session->current_winlink->win;
	// Nothing changes when c is already the latest, so the resize and the client-active event come
	// only on a real change.
	if (w->latest == c)
		return;
	window_set_latest(w, c);
	if (options_number(w->oo, "window-size") == WINDOW_SIZE_LATEST)
		recalculate_size(w, false);
	raise_client_event("client-active", c);
}

void
client_repeat_timer_fired(client *c)
{
	// A key may have ended the repeat before the timer ran; then the table and flags are already
	// as they should be.
	if (!(c->flags & client_flag_repeating))
		return;
	log_line("repeat timer expired");
	client_switch_key_table(c, nullptr);
	c->flags &= ~client_flag_repeating;
	status_redraw(c);
}

void
client_click_timer_fired(client *c)
{
	log_line("click timer expired");
	// The second click's timer ran out: the pending double click is sent now as its own event,
	// carrying the saved report of the last click.
	if (c->flags & client_flag_wait_third_click) {
		// A double click with no third: its key goes in now.
		queue_event event;
		event.key = KEYCODE_DOUBLE_CLICK;
		event.m = c->last_click_event;
		// The flags are cleared before the key goes in, so the next press starts a new click
		// sequence.
		c->flags &= ~(client_flag_wait_second_click | client_flag_wait_third_click);
		client_accept_key(c, &event);
		return;
	}
	c->flags &= ~(client_flag_wait_second_click | client_flag_wait_third_click);
}

// Mouse classification.

namespace {
// The kinds of mouse event; each kind but a move takes its own block of nine button slots in the
// keycode numbering below.
enum mouse_kind {
	MOUSE_NONE,
	MOUSE_MOVE,
	MOUSE_DOWN,
	MOUSE_UP,
	MOUSE_DRAG,
	MOUSE_WHEEL,
	MOUSE_SECOND,
	MOUSE_DOUBLE,
	MOUSE_TRIPLE,
};
// Also the offset within a button slot (six places each) and the index into the move table; a key
// is built only once it is no longer WHERE_NOWHERE.
enum mouse_where {
	WHERE_PANE = 0,
	WHERE_STATUS = 1,
	WHERE_STATUS_LEFT = 2,
	WHERE_STATUS_RIGHT = 3,
	WHERE_STATUS_DEFAULT = 4,
	WHERE_BORDER = 5,
	WHERE_NOWHERE = -1,
};
} // namespace

static bool
is_sgr(const mouse_report *m)
{
	// SGR reports end in 'M' for a press or 'm' for a release; any other value means the older
	// encoding.
	return m->sgr_kind == 'M' || m->sgr_kind == 'm';
}

// Index of a button (b masked with 0xc3) among 1, 2, 3, 6, 7, 8, 9, 10,
// 11; -1 for a release or the wheel.
static int
button_index(uint32_t b)
{
	// The mask drops the modifier bits (4, 8, 16) and the motion bit (32): 0x24, a drag of the
	// first button with a modifier, gives index 0, while 3 (a release) and 64 or 65 (the wheel)
	// give -1.
	switch (b & 0xc3) {
	case 0:
		return 0;
	case 1:
		return 1;
	case 2:
		return 2;
	case 66:
		return 3;
	case 67:
		return 4;
	case 128:
		return 5;
	case 129:
		return 6;
	case 130:
		return 7;
	case 131:
		return 8;
	}
	return -1;
}

static keycode
mouse_key(mouse_kind kind, uint32_t b, mouse_where where)
{
	static const keycode moves[] = { KEYCODE_MOUSEMOVE_PANE, KEYCODE_MOUSEMOVE_STATUS,
		KEYCODE_MOUSEMOVE_STATUS_LEFT, KEYCODE_MOUSEMOVE_STATUS_RIGHT,
		KEYCODE_MOUSEMOVE_STATUS_DEFAULT, KEYCODE_MOUSEMOVE_BORDER };
	// Moves carry no button, so they take one fixed code for each place, looked up by where (0 to
	// 5).
	if (kind == MOUSE_MOVE)
		return moves[where];
	// Key = base + 6 × (slot + button) + where. Down takes slots 0 to 8, up 9 to 17, drag 18 to
	// 26, drag end 27 to 35, the wheel 36 and 37, second click 38 to 46, double 47 to 55 and
	// triple 56 to 64.
	unsigned base;
	switch (kind) {
	case MOUSE_DOWN:
		base = 0;
		break;
	case MOUSE_UP:
		base = 9;
		break;
	case MOUSE_DRAG:
		base = 18;
		break;
	case MOUSE_WHEEL:
		if ((b & 0xc3) == 64)
			return KEYCODE_MOUSE_BASE + 6 * 36 + (unsigned)where;
		if ((b & 0xc3) == 65)
			return KEYCODE_MOUSE_BASE + 6 * 37 + (unsigned)where;
		return KEYCODE_UNKNOWN;
	case MOUSE_SECOND:
		base = 38;
		break;
	case MOUSE_DOUBLE:
		base = 47;
		break;
	case MOUSE_TRIPLE:
		base = 56;
		break;
	default:
		return KEYCODE_UNKNOWN;
	}
	int button = button_index(b);
	if (button < 0)
		return KEYCODE_UNKNOWN;
	// A press of button 1 on the left of the status line gives base + 6 × (0 + 1) + 2, that is
	// base + 8.
	return KEYCODE_MOUSE_BASE + 6 * (base + (unsigned)button) + (unsigned)where;
}

static keycode
drag_end_key(uint32_t b, mouse_where where)
{
	int button = button_index(b);
	if (button < 0)
		return KEYCODE_UNKNOWN;
	return KEYCODE_MOUSE_BASE + 6 * (27 + (unsigned)button) + (unsigned)where;
}

static void
terminal_size(client *c, unsigned *sx, unsigned *sy)
{
	*sx = 80;
	*sy = 24;
	if (hooks->terminal_size != nullptr)
		hooks->terminal_size(c, sx, sy);
}

// Sorts the report into a kind (updating the click flags and timer and the drag state on the way),
// then finds the place (status range, border or pane), fills in m's session, window, pane and
// offsets, and builds the key with its modifier bits.
keycode
client_classify_mouse(client *c, queue_event *event)
{
	mouse_report *m = &event->m;
	session *s = c->session;
	if (s == nullptr || s->current_winlink == nullptr)
		return KEYCODE_UNKNOWN;
	window *w = s->current_winlink->win;

	log_line("%s mouse %02x at %u,%u (last %u,%u) (%d)", c->name.c_str(), m->b, m->x, m->y,
	    m->last_x, m->last_y, (int)c->mouse_drag_state);

	mouse_kind kind = MOUSE_NONE;
	uint32_t x = m->x, y = m->y, b = m->b;
	// Only the click timer sends this key, with the saved report of the last click.
	if (event->key == KEYCODE_DOUBLE_CLICK) {
		kind = MOUSE_DOUBLE;
		log_line("double-click at %u,%u", x, y);
	} else if ((!is_sgr(m) && (m->b & 0xe3) == 0x23 && (m->last_b & 0xc3) == 3) ||
	    (is_sgr(m) && (m->sgr_button & 0xe3) == 0x23)) {
		// Motion with no button held: the older encoding needs the previous report to have been a
		// release, while SGR reads its own button field. Clearing b drops the modifier bits, so a
		// move key never has them.
		kind = MOUSE_MOVE;
		b = 0;
		log_line("move at %u,%u", x, y);
	} else if (m->b & 0x20) {
		kind = MOUSE_DRAG;
		// While dragging, a report at the same cell as the last adds nothing and yields no key.
		if (c->mouse_drag_state != 0) {
			if (m->x == m->last_x && m->y == m->last_y)
				return KEYCODE_UNKNOWN;
			log_line("drag update at %u,%u", x, y);
		} else {
			// The first drag report takes the position and button of the press, so the drag key
			// names where the drag began.
			x = m->last_x;
			y = m->last_y;
			b = m->last_b;
			log_line("drag start at %u,%u", x, y);
		}
	} else if ((m->b & 0xc2) == 0x40) {
		// The mask matches 64 and 65, the two wheel codes, with or without modifier bits.
		kind = MOUSE_WHEEL;
		log_line("wheel at %u,%u", x, y);
	} else if ((m->b & 0xc3) == 3) {
		kind = MOUSE_UP;
		// A release does not say which button it was, so the button of the last report stands in.
		b = m->last_b;
		log_line("up at %u,%u", x, y);
	} else {
		// Clicks: a first press waits for a second, and a second press of the same button waits
		// for a third. A different button ends the sequence with no key, and the next press starts
		// a new one.
		uint32_t button = m->b & 0xc3;
		if (c->flags & client_flag_wait_second_click) {
			timer_stop(&c->click_timer);
			c->flags &= ~client_flag_wait_second_click;
			if (button != c->last_click_button)
				return KEYCODE_UNKNOWN;
			kind = MOUSE_SECOND;
			c->flags |= client_flag_wait_third_click;
			log_line("second-click at %u,%u", x, y);
		} else if (c->flags & client_flag_wait_third_click) {
			timer_stop(&c->click_timer);
			c->flags &= ~client_flag_wait_third_click;
			if (button != c->last_click_button)
				return KEYCODE_UNKNOWN;
			kind = MOUSE_TRIPLE;
			log_line("triple-click at %u,%u", x, y);
		} else {
			kind = MOUSE_DOWN;
			c->flags |= client_flag_wait_second_click;
			log_line("down at %u,%u", x, y);
		}
		// The report and button of each first or second click are kept for the double-click key,
		// and the 300 ms wait restarts; a triple click ends the sequence.
		if (kind != MOUSE_TRIPLE) {
			c->last_click_event = *m;
			c->last_click_button = button;
			timer_start(c, &c->click_timer, click_timer_cb, 300);
			log_line("click timer started");
		}
	}

	// Where: the status line or the window area.
	unsigned tsx, tsy;
	terminal_size(c, &tsx, &tsy);
	// A status_position of -1, or zero rows, means no status line; position 0 is the top, anything
	// else the bottom.
	bool status_on = s->status_position != -1 && s->status_rows > 0;
	unsigned lines = status_on ? s->status_rows : 0;
	m->status_position = s->status_position == 0 ? 0 : 1;
	m->status_rows = lines;
	m->s = (int)s->id;
	m->w = (int)w->id;
	m->wp = -1;
	mouse_where where = WHERE_NOWHERE;
	if (status_on) {
		// A one-row status line at the bottom of a 24-row terminal starts at row 23, so only y =
		// 23 falls in it.
		unsigned first = s->status_position == 0 ? 0 : (tsy > lines ? tsy - lines : 0);
		if (y >= first && y < first + lines) {
			int idx = -1;
			// The hook is given the row within the status line. It returns 0, 1 or 2 for the
			// default, left or right area, 3 for a window entry (its index in idx), and -1 for no
			// key; without the hook the whole line is the default area.
			int range = hooks->status_range != nullptr
			    ? hooks->status_range(c, x, y - first, &idx)
			    : 0;
			switch (range) {
			case 0:
				where = WHERE_STATUS_DEFAULT;
				break;
			case 1:
				where = WHERE_STATUS_LEFT;
				break;
			case 2:
				where = WHERE_STATUS_RIGHT;
				break;
			case 3: {
				// A window entry names a window of the session by index; the key then refers to
				// that window rather than the current one.
				auto it = s->windows.find(idx);
				if (it == s->windows.end())
					return KEYCODE_UNKNOWN;
				m->w = (int)it->second->win->id;
				where = WHERE_STATUS;
				break;
			}
			case -1:
				return KEYCODE_UNKNOWN;
			default:
				break; // outside the status line after all
			}
		}
	}
	if (where == WHERE_NOWHERE) {
		// Window rows begin below a top status line, so with one row there y = 5 becomes 4; a row
		// of a bottom status line that no range claimed counts as the last window row.
		if (status_on && s->status_position == 0)
			y = y >= lines ? y - lines : 0;
		else if (status_on && tsy > lines && y >= tsy - lines)
			y = tsy - lines - 1;

		// Without the hook the whole window is visible from 0,0; px and py are the point in window
		// coordinates.
		unsigned ox = 0, oy = 0, vsx = w->sx, vsy = w->sy;
		if (hooks->view != nullptr)
			hooks->view(c, &ox, &oy, &vsx, &vsy);
		m->ox = ox;
		m->oy = oy;
		log_line("mouse window @%u at %u,%u (%ux%u)", w->id, x, y, vsx, vsy);
		if (x >= vsx || y >= vsy)
			return KEYCODE_UNKNOWN;
		unsigned px = x + ox, py = y + oy;

		window_pane *found = nullptr;
		// Borders count only when the window is not zoomed. The column just right of a pane, or
		// the row just below it, within its extent plus one cell, is that pane's border: a pane at
		// x 0 of width 40 has its right border at column 40. The first pane found in list order
		// wins.
		if (!(w->flags & window_state_zoomed)) {
			for (auto &p : w->panes) {
				window_pane *wp = p.get();
				if (!pane_is_visible(wp))
					continue;
				bool right = px == wp->x_offset + wp->sx &&
				    py + 1 >= wp->y_offset && py <= wp->y_offset + wp->sy;
				bool bottom = py == wp->y_offset + wp->sy &&
				    px + 1 >= wp->x_offset && px <= wp->x_offset + wp->sx;
				if (right || bottom) {
					found = wp;
					where = WHERE_BORDER;
					log_line("mouse on pane %%%u border", wp->id);
					break;
				}
			}
		}
		if (where == WHERE_NOWHERE) {
			found = window_pane_at_point(w, px, py);
			if (found == nullptr)
				return KEYCODE_UNKNOWN;
			where = WHERE_PANE;
			log_line("mouse %u,%u on pane %%%u", px, py, found->id);
		}
		m->wp = (int)found->id;
	}

	keycode key;
	// Any report but a drag or the wheel ends a drag: the release callback runs, both callbacks
	// are cleared, and the key is the drag end of the button stored when the drag began.
	if (c->mouse_drag_state != 0 && kind != MOUSE_DRAG && kind != MOUSE_WHEEL) {
		if (c->mouse_drag_release != nullptr)
			c->mouse_drag_release(c, m);
		// The state holds the button plus one, so 0 means no drag and the first button is stored
		// as 1.
		uint32_t dragging = c->mouse_drag_state - 1;
		c->mouse_drag_update = nullptr;
		c->mouse_drag_release = nullptr;
		c->mouse_drag_state = 0;
		key = drag_end_key(dragging, where);
	} else {
		key = mouse_key(kind, b, where);
		if (kind == MOUSE_DRAG && key != KEYCODE_UNKNOWN) {
			// While a drag callback is set the key becomes KEYCODE_DRAGGING, which goes to that
			// callback and never to the bindings or the pane.
			if (c->mouse_drag_update != nullptr)
				key = KEYCODE_DRAGGING;
			c->mouse_drag_state = (b & 0xc3) + 1;
		}
	}
	if (key == KEYCODE_UNKNOWN)
		return KEYCODE_UNKNOWN;

	// Modifier bits of the report: 4 shift, 8 meta and 16 control; a release uses the press's
	// byte, so it keeps the press's modifiers.
	if (b & 0x4)
		key |= KEYMOD_SHIFT;
	if (b & 0x8)
		key |= KEYMOD_META;
	if (b & 0x10)
		key |= KEYMOD_CTRL;
	if (log_level() > 0)
		log_line("mouse key is %s", key_name_print(key, true));
	return key;
}

// The key callback: runs from the client's queue, so keys run after the
// commands queued by earlier keys.

static window_pane *
target_pane(client *c, queue_event *event, find_state *fs)
{
	// A mouse key targets what lies under the mouse when that can be found; any other key, or a
	// failed lookup, uses the client's current target.
	if (keycode_is_mouse(event->key) && cmd_find_from_mouse(fs, &event->m, 0) == 0)
		return fs->wp;
	if (cmd_find_from_client(fs, c, 0) != 0)
		return nullptr;
	return fs->wp;
}

static void
key_callback_body(client *c, queue_event *event, queue_item *item)
{
	session *s = c->session;
	// Keys for a client with no session, or one marked unattached, are dropped.
	if (s == nullptr || (c->flags & client_flags_unattached))
		return;
	if (gettimeofday(&c->activity_at, nullptr) != 0)
		fatal("gettimeofday failed");
	// The paste check below measures the gap between the session's last two activity times, so
	// this key must stamp the session first.
	session_touch(s, &c->activity_at);

	keycode key = event->key;
	mouse_report *m = &event->m;
	if (key == KEYCODE_MOUSE || key == KEYCODE_DOUBLE_CLICK) {
		// A read-only client sends no mouse events anywhere, not even to panes.
		if (c->flags & client_flag_read_only)
			return;
		key = client_classify_mouse(c, event);
		if (key == KEYCODE_UNKNOWN)
			return;
		// Marking the report valid lets the commands of a binding find their target from it; other
		// keys clear it.
		m->valid = 1;
		m->key = key;
		event->key = key;
		if (key == KEYCODE_DRAGGING) {
			if (c->mouse_drag_update != nullptr)
				c->mouse_drag_update(c, m);
			return;
		}
	} else
		m->valid = 0;

	find_state fs;
	window_pane *wp = target_pane(c, event, &fs);
	winlink *wl = fs.wl != nullptr ? fs.wl : s->current_winlink;
	bool mouse = keycode_is_mouse(key);

	// With the mouse option off, mouse keys skip the bindings and go straight to the pane.
	if (mouse && !options_number(s->oo, "mouse"))
		goto forward;
	if (!mouse) {
		// Keys quicker than assume-paste-time are pasted text, but only
		// from a key that went to the pane on: a burst that starts with
		// bindings (the prefix and a key, copy-mode motions) is commands
		// that arrived together.
		long long paste_time = options_number(s->oo, "assume-paste-time");
		// With assume-paste-time 1 (ms), a key under 1000 µs after the previous one counts as
		// fast. The first fast key sets the pasting flag but still goes through the tables; later
		// fast keys go to the pane while it is set. A value of 0 turns the check off.
		if (paste_time != 0) {
			timeval diff;
			timersub(&s->activity_at, &s->previous_activity_at, &diff);
			if (diff.tv_sec == 0 && diff.tv_usec < paste_time * 1000 &&
			    ((s->flags & session_flag_pasting) || c->last_key_to_pane)) {
				log_line("session %s pasting (flag %d)", s->name.c_str(),
				    !!(s->flags & session_flag_pasting));
				if (s->flags & session_flag_pasting)
					goto forward;
				s->flags |= session_flag_pasting;
			} else {
				log_line("session %s not pasting", s->name.c_str());
				s->flags &= ~session_flag_pasting;
			}
		}
	}

	{
		binding_table *table;
		// A pane mode's table takes the place of the default table only, so after the prefix the
		// prefix table still decides inside a mode.
		window_mode_entry *wme = wp != nullptr ? pane_top_mode(wp) : nullptr;
		const char *mode_table = wme != nullptr && wme->mode->key_table != nullptr
		    ? wme->mode->key_table(wme)
		    : nullptr;
		if (c->key_table == nullptr)
			client_switch_key_table(c, nullptr);
		if (mode_table != nullptr && is_default_table(c, c->key_table))
			table = key_table_find(mode_table, true);
		else
			table = c->key_table;
		// first keeps the table where the search began, for the fallback checks below; key0 is the
		// key without the bits in KEYFLAG_MASK.
		binding_table *first = table;
		keycode key0 = key & ~KEYFLAG_MASK;
		uint64_t flags;

	try_prefix:
		// The prefix, or its legacy form, switches to the prefix table; while already in it the
		// prefix is looked up like any other key.
		if ((key0 == (keycode)options_number(s->oo, "prefix") ||
		        key0 == (keycode)options_number(s->oo, "prefix2") ||
		        input_key_legacy(key0) == (keycode)options_number(s->oo, "prefix") ||
		        input_key_legacy(key0) == (keycode)options_number(s->oo, "prefix2")) &&
		    table->name != "prefix") {
			client_switch_key_table(c, "prefix");
			status_redraw(c);
			goto end;
		}
		// The repeat state as the search began, before the lookups below change it.
		flags = c->flags;

		for (;;) {
			if (wp != nullptr)
				log_line("key table %s (pane %%%u)", table->name.c_str(), wp->id);
			else
				log_line("key table %s (no pane)", table->name.c_str());
			if (c->flags & client_flag_repeating)
				log_line("currently repeating");

			// Lookup order: the key itself, then its legacy form when that differs, then the
			// catch-all KEYCODE_ANY.
			binding_entry *bd = key_bindings_lookup(table, key0);
			if (bd == nullptr && input_key_legacy(key0) != key0)
				bd = key_bindings_lookup(table, input_key_legacy(key0));
			if (bd == nullptr)
				bd = key_bindings_lookup(table, KEYCODE_ANY);
			if (bd != nullptr) {
				// A key without the repeat flag ends a repeat: the search starts again from the
				// default table, as though the key had been typed there.
				if ((c->flags & client_flag_repeating) &&
				    !(bd->flags & KEY_BINDING_REPEAT)) {
					log_line("found in key table %s (not repeating)",
					    table->name.c_str());
					client_switch_key_table(c, nullptr);
					c->flags &= ~client_flag_repeating;
					status_redraw(c);
					table = first = c->key_table;
					goto try_prefix;
				}
				log_line("found in key table %s", table->name.c_str());
				// The extra reference keeps the table, and so bd, alive if switching back to the
				// default table below drops the client's own reference before the binding runs.
				key_table_ref(table);
				long long repeat_time = options_number(s->oo, "repeat-time");
				// The table is switched before the commands run, so a command that switches the
				// table itself is not undone afterwards.
				if (repeat_time != 0 && (bd->flags & KEY_BINDING_REPEAT)) {
					c->flags |= client_flag_repeating;
					timer_start(c, &c->repeat_timer, repeat_timer_cb,
					    (unsigned)repeat_time);
				} else {
					c->flags &= ~client_flag_repeating;
					client_switch_key_table(c, nullptr);
				}
				status_redraw(c);
				key_bindings_run(bd, item, c, event, &fs);
				key_table_unref(table);
				goto end;
			}
			break;
		}

		log_line("not found in key table %s", table->name.c_str());
		// A key missing from any other table, or missing during a repeat, is tried once more in
		// the default table; after a repeat that table also becomes first, so the key is not then
		// dropped as unbound.
		if (!is_default_table(c, table) || (c->flags & client_flag_repeating)) {
			log_line("trying in root table");
			client_switch_key_table(c, nullptr);
			table = c->key_table;
			if (c->flags & client_flag_repeating)
				first = table;
			c->flags &= ~client_flag_repeating;
			status_redraw(c);
			goto try_prefix;
		}
		// A key not bound in a table it was sent to (the prefix and then an unbound key) is
		// dropped after a return to the default table, not sent to the pane.
		if (first != table && !(flags & client_flag_repeating)) {
			client_switch_key_table(c, nullptr);
			status_redraw(c);
			goto end;
		}
	}

forward:
	// Read-only clients, and keys with no target pane, never reach a program.
	if (!(c->flags & client_flag_read_only) && wp != nullptr)
		pane_send_key(wp, c, s, wl, key, m);
	// Marking the key as sent to the pane lets the paste check treat a quick burst after it as
	// pasted text.
	if (!mouse)
		c->last_key_to_pane = true;
	// Losing focus does not make this the window's latest client.
	if (key != KEYCODE_FOCUS_OUT)
		client_mark_latest(c);
	return;
end:
	// A key used by a binding or the prefix means a quick burst after it is commands, not a paste.
	if (!mouse)
		c->last_key_to_pane = false;
	if (key != KEYCODE_FOCUS_OUT)
		client_mark_latest(c);
}

static exec_result
key_callback(queue_item *item, void *data)
{
	auto *event = static_cast<queue_event *>(data);
	client *c = queue_item_client(item);
	// A queue item without a client has nothing to act on; the item is done either way.
	if (c != nullptr)
		key_callback_body(c, event, item);
	return EXEC_DONE;
}

// Offers the key to the message, the overlay and the prompt as they are
// now, else queues it for the key tables.
static bool
accept_now(client *c, const queue_event *event)
{
	// The queued item owns its own event, and the overlay may change this copy before it is
	// queued.
	queue_event copy = *event;
	if (!(c->flags & client_flag_read_only)) {
		if (hooks->message_state != nullptr) {
			// A message state of 2 swallows the key; 1 clears the message and lets the key go on.
			int state = hooks->message_state(c);
			if (state == 2)
				return false;
			if (state == 1 && hooks->message_clear != nullptr)
				hooks->message_clear(c);
		}
		if (c->overlay.draw != nullptr || c->overlay.key != nullptr) {
			if (c->overlay.key != nullptr) {
				// The overlay's answer: 0 keeps the key and the overlay, 1 keeps the key and
				// closes the overlay, and anything else closes it and passes the key on. An
				// overlay that has only a draw function closes on any key.
				int r = c->overlay.key(c, c->overlay.data, &copy);
				if (r == 0)
					return false;
				overlay_clear(c);
				if (r == 1)
					return false;
			} else
				overlay_clear(c);
		}
		if (hooks->prompt_key != nullptr) {
			// C-m is Enter and C-i Tab at the prompt.
			queue_event legacy = copy;
			legacy.key = input_key_legacy(legacy.key);
			// A prompt that takes the key (1) ends it here; returns true only when the key was
			// queued.
			if (hooks->prompt_key(c, &legacy) == 1)
				return false;
		}
	}
	cmdq_append(c,
	    queue_item_for_owned_callback(
	        "server_client_key_callback", key_callback, std::make_unique<queue_event>(copy)));
	return true;
}

// Keys that arrive together (one read) must do what they do typed one by
// one: a key may open the prompt or a menu, enter a mode or switch tables
// through the commands it queues, and the next key must meet what those
// commands made. So a key that arrives while earlier keys' items wait to
// run is held, and taken once the queue has run (client_take_held_keys).
bool
client_accept_key(client *c, const queue_event *event)
{
	if (c->session == nullptr || (c->flags & client_flags_unattached))
		return false;
	// Once a key is held, later keys are held too, so they keep the order they arrived in.
	if (!c->held_keys.empty() || cmdq_runnable(c)) {
		c->held_keys.push_back({ event->key, event->m });
		return true;
	}
	return accept_now(c, event);
}

void
client_take_held_keys(client *c)
{
	// One key at a time, running the client's queue after each, so the next key meets what that
	// key's commands did; keys stay held while the queue still has items to run.
	while (!c->held_keys.empty() && !cmdq_runnable(c)) {
		// A client that lost its session or was marked unattached drops what it still holds.
		if (c->session == nullptr || (c->flags & client_flags_unattached)) {
			c->held_keys.clear();
			return;
		}
		queue_event event;
		event.key = c->held_keys.front().key;
		event.m = c->held_keys.front().m;
		c->held_keys.pop_front();
		// Also a key the prompt or an overlay took may have queued commands.
		accept_now(c, &event);
		cmdq_next(c);
	}
}

void
clients_take_held_keys()
{
	// A list of the clients holding keys is taken first, because taking keys can run commands that
	// add or remove clients.
	static std::vector<client *> holding;
	holding.clear();
	for (auto &c : model().clients) {
		if (!c->held_keys.empty())
			holding.push_back(c.get());
	}
	for (client *c : holding) {
		// A key's commands may have made clients go; the list still holds
		// those not yet freed.
		for (auto &x : model().clients) {
			if (x.get() == c) {
				client_take_held_keys(c);
				break;
			}
		}
	}
}

// The key decoder.

void
tty_keys_destroy(tty_keys *k)
{
	// The deleter that client_keys_open gives the client's decoder.
	delete k;
}

static void
keys_key(void *owner, keycode key, const mouse_report *m)
{
	auto *c = static_cast<client *>(owner);
	queue_event event;
	event.key = key;
	// Keys without a report keep a default-constructed one.
	if (m != nullptr)
		event.m = *m;
	client_accept_key(c, &event);
}

static void flags_to_keys(client *c);
static void flags_from_keys(client *c);

static void
key_timer_cb(evutil_socket_t, short, void *arg)
{
	auto *c = static_cast<client *>(arg);
	// The decoder may be gone by the time the timer fires.
	if (c->keys == nullptr)
		return;
	// The terminal's reply flags go into the decoder and back out around the call, as in
	// client_keys_input.
	flags_to_keys(c);
	tty_keys_timer_fired(c->keys.get());
	flags_from_keys(c);
}

static void
keys_timer(void *owner, bool start, unsigned ms)
{
	auto *c = static_cast<client *>(owner);
	event_ptr &timer = c->key_timer;
	// The decoder asks for its timer to start for ms milliseconds or to stop; it runs on the
	// client's key_timer.
	if (!start) {
		timer_stop(&timer);
		return;
	}
	timer_start(c, &timer, key_timer_cb, ms);
}

static void
keys_features(void *owner, int features, const char *version)
{
	auto *c = static_cast<client *>(owner);
	// Features only accumulate: each report ORs in more bits, while a version replaces the
	// terminal type.
	c->terminal_features |= features;
	if (version != nullptr)
		c->terminal_type = version;
	// The open terminal gets the features only once it has its description.
	if (c->tty != nullptr && c->tty->term != nullptr) {
		c->tty->features |= features;
		tty_refresh_features(c->tty.get());
	}
}

// Writes a reply to the program of a pane.
static void
pane_reply(void *arg, const char *data, size_t len)
{
	auto *wp = static_cast<window_pane *>(arg);
	// Queues the reply as input for the pane's program.
	pane_queue_input(wp, data, len);
}

static void
keys_clipboard(void *owner, const std::string &data, bool ok)
{
	auto *c = static_cast<client *>(owner);
	if (c->tty == nullptr)
		return;
	client_tty *tty = c->tty.get();
	// The reply ends the wait: the timer stops, and the list of waiting panes is taken and emptied
	// even when the reply failed.
	if (tty->clipboard_timer.ev != nullptr)
		evtimer_del(tty->clipboard_timer.ev);
	std::vector<unsigned> waiting;
	waiting.swap(tty->clipboard_panes);
	if (!ok)
		return;
	// One automatic paste buffer for each request that asked for one.
	if (c->flags & client_flag_clipboard_buffer) {
		c->flags &= ~client_flag_clipboard_buffer;
		buffers_add_automatic(nullptr, data);
	}
	input_ops ops{};
	ops.reply = pane_reply;
	for (unsigned id : waiting) {
		// Panes are looked up by id because a pane may have closed while it waited; each one still
		// open gets the answer, ended by ST.
		window_pane *wp = pane_by_id(id);
		if (wp != nullptr)
			input_answer_clipboard(&ops, wp, data.data(), data.size(), "\033\\");
	}
}

static void
keys_focus(void *owner, bool in)
{
	auto *c = static_cast<client *>(owner);
	window *w = c->session != nullptr && c->session->current_winlink != nullptr
	    ? c->session->current_winlink->win
	    : nullptr;
	// The client's focus flag is set or cleared before the window's focus is updated, in both
	// directions.
	if (in) {
		c->flags |= client_flag_focused;
		raise_client_event("client-focus-in", c);
		if (w != nullptr)
			window_update_focus(w);
	} else {
		c->flags &= ~client_flag_focused;
		if (w != nullptr)
			window_update_focus(w);
		raise_client_event("client-focus-out", c);
	}
}

// Panes join grapheme clusters only while every client's terminal does
// (reported mode 2027 set), so that what a pane counts is what each client
// draws; otherwise each character has its own width, as programs count it.
static void
update_cluster_joining(const client *leaving)
{
	// With two counted terminals, one of which joins clusters, the result is false; with none
	// counted it is also false.
	bool any = false, all = true;
	for (auto &c : model().clients) {
		// Only terminals that were asked count: not a command's terminal,
		// nor one that is going.
		if (c.get() == leaving || c->tty == nullptr || c->tty->term == nullptr ||
		    (c->flags & (client_flag_control | client_flag_dead)))
			continue;
		any = true;
		if (!(c->tty->flags & TF_JOINS_CLUSTERS))
			all = false;
	}
	emulation_global.join_clusters = any && all;
}

static void
keys_mode(void *owner, unsigned mode, unsigned state)
{
	auto *c = static_cast<client *>(owner);
	// Only mode 2027 matters; state 1 or 3 (set, or set for good in a DECRPM reply) means the
	// terminal joins clusters.
	if (mode != 2027 || c->tty == nullptr)
		return;
	if (state == 1 || state == 3)
		c->tty->flags |= TF_JOINS_CLUSTERS;
	else
		c->tty->flags &= ~TF_JOINS_CLUSTERS;
	update_cluster_joining(nullptr);
}

// The callbacks through which the decoder reaches the client; each gets the client as owner.
static const tty_keys_ops client_keys_ops = {
	.key = keys_key,
	.timer = keys_timer,
	.features = keys_features,
	.clipboard = keys_clipboard,
	.focus = keys_focus,
	.mode = keys_mode,
};

static std::vector<std::string>
user_keys()
{
	// A vector indexed by each item's index: items 0 and 3 give a size of 4, with empty strings at
	// 1 and 2.
	std::vector<std::string> keys;
	options_entry *o = options_lookup(global_server_options, "user-keys");
	if (o == nullptr)
		return keys;
	for (options_array_item *a = options_list_first(o); a != nullptr;
	     a = options_list_next(a)) {
		unsigned idx = options_list_item_index(a);
		if (keys.size() <= idx)
			keys.resize(idx + 1);
		keys[idx] = options_list_item_string(a);
	}
	return keys;
}

void
client_keys_open(client *c, const tty_description *term, int erase)
{
	// The decoder is made once and reused; a later open only refreshes its fields and rebuilds its
	// key tree.
	if (c->keys == nullptr)
		c->keys =
		    std::unique_ptr<tty_keys, void (*)(tty_keys *)>(new tty_keys, tty_keys_destroy);
	tty_keys *k = c->keys.get();
	k->name = c->name;
	k->owner = c;
	k->ops = &client_keys_ops;
	k->erase = erase;
	// escape-time is read here and again before each feed, so changes to it take effect.
	k->escape_time = (unsigned)options_number(global_server_options, "escape-time");
	k->term = term;
	tty_key_tree_build(k, term, user_keys());
	// A new terminal joins clusters only once it says so.
	update_cluster_joining(nullptr);
}

void
client_keys_rebuild_all()
{
	// Each client's decoder is rebuilt with the current user-keys, keeping its own terminal
	// description.
	std::vector<std::string> keys = user_keys();
	for (auto &c : model().clients) {
		if (c->keys != nullptr)
			tty_key_tree_build(c->keys.get(), c->keys->term, keys);
	}
}

// The terminal's reply flags live on the terminal; the decoder works on a
// copy for the duration of a call.
static const int synced_flags[][2] = {
	{ TF_GOT_DA, TTY_KEYS_GOT_DA },
	{ TF_GOT_XDA, TTY_KEYS_GOT_XDA },
	{ TF_CLIPBOARD_ASKED, TTY_KEYS_CLIPBOARD_ASKED },
};

static void
flags_to_keys(client *c)
{
	// Without a terminal the decoder keeps its own flags; callers check that the decoder exists.
	if (c->tty == nullptr)
		return;
	for (const auto &f : synced_flags) {
		if (c->tty->flags & f[0])
			c->keys->flags |= f[1];
		else
			c->keys->flags &= ~f[1];
	}
}

static void
flags_from_keys(client *c)
{
	// Copies the decoder's three reply bits back onto the terminal after each call, so they last
	// between calls.
	if (c->tty == nullptr || c->keys == nullptr)
		return;
	for (const auto &f : synced_flags) {
		if (c->keys->flags & f[1])
			c->tty->flags |= f[0];
		else
			c->tty->flags &= ~f[0];
	}
}

void
client_keys_input(client *c, const char *data, size_t size)
{
	if (c->keys == nullptr)
		return;
	// Read before each feed, so a changed escape-time applies to the next input.
	c->keys->escape_time = (unsigned)options_number(global_server_options, "escape-time");
	flags_to_keys(c);
	tty_keys_feed(c->keys.get(), data, size);
	flags_from_keys(c);
}

void
client_input_destroy(client *c)
{
	// The overlay is cleared before its timer is freed.
	overlay_clear(c);
	if (c->overlay.timer != nullptr) {
		event_free(c->overlay.timer);
		c->overlay.timer = nullptr;
	}
	c->held_keys.clear();
	// c is skipped by pointer, as it is still in the list.
	update_cluster_joining(c);
	// Freeing the timers stops their events, so none can fire for this client after it is gone.
	c->repeat_timer.reset();
	c->click_timer.reset();
	c->key_timer.reset();
	c->keys.reset();
	// The client gives back its reference to its key table.
	if (c->key_table != nullptr) {
		key_table_unref(c->key_table);
		c->key_table = nullptr;
	}
}
