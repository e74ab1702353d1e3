// Sending keys and mouse events to pane programs.
#include "model/pane_keys.h"

#include <event2/bufferevent.h>
#include <string>

#include "base/log.h"
#include "emulation/input_keys.h"
#include "emulation/key_string.h"
#include "model/mouse_target.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"

// Queues bytes as input for the pane's program.
static void
write_to_pane(window_pane *wp, const std::string &bytes)
{
	// Empty sequences, and panes with no io_event, are dropped silently, so callers need not check
	// either case.
	if (bytes.empty() || wp->io_event == nullptr)
		return;
	pane_queue_input(wp, bytes.data(), bytes.size());
}

// Passes a mouse report to the pane's program only after five checks: the report is for this pane,
// the program enabled a mouse mode, the report maps to a position, the pane is visible and an
// escape sequence can be built.
void
input_key_mouse(window_pane *wp, const mouse_report *m)
{
	// Reports aimed at another pane id, or marked ignore, are dropped.
	if (m->wp != (int)wp->id || m->ignore)
		return;
	if (wp->screen == nullptr || !(wp->screen->mode & ALL_MOUSE_MODES))
		return;
	uint32_t x, y;
	// Computes the pane-relative x and y. A nonzero result drops the event.
	if (mouse_target_at(wp, m, &x, &y, false) != 0)
		return;
	if (!pane_is_visible(wp))
		return;
	std::string bytes;
	// Builds the escape sequence for the program's current mouse mode; a false result sends
	// nothing.
	if (!input_mouse_sequence(wp->screen->mode, m, x, y, &bytes))
		return;
	log_line("writing mouse %.*s to %%%u", (int)bytes.size(), bytes.data(), wp->id);
	log_line("%s: %.*s", "input_key_mouse", (int)bytes.size(), bytes.data());
	write_to_pane(wp, bytes);
}

// Returns -1 only when input_key cannot encode the key. Mouse keys always return 0, whether or not
// a report was sent.
int
input_key_to_pane(window_pane *wp, keycode key, const mouse_report *m)
{
	// The key name is formatted only when logging is on.
	if (log_level() > 0)
		log_line("writing key 0x%llx (%s) to %%%u", (unsigned long long)key,
		    key_name_print(key, false), wp->id);
	if (keycode_is_mouse(key)) {
		if (m != nullptr)
			input_key_mouse(wp, m);
		return 0;
	}
	// Passes the server's backspace option (127 by default) to the encoder.
	keycode backspace = (keycode)options_number(global_server_options, "backspace");
	std::string bytes;
	// A pane without a screen is encoded with mode 0 and no keyboard flags.
	int mode = wp->screen != nullptr ? wp->screen->mode : 0;
	unsigned flags = wp->screen != nullptr ? screen_keyboard_flags(wp->screen) : 0;
	if (input_key(mode, key, backspace, &bytes, flags) != 0)
		return -1;
	write_to_pane(wp, bytes);
	return 0;
}

// Whether wp takes keys from its program's side now.
static bool
takes_keys(const window_pane *wp)
{
	// True when the pane has no mode, an open fd and input not turned off.
	return wp->modes.empty() && wp->fd != -1 && !(wp->flags & pane_flag_input_off);
}

// Sends the key to the pane's top mode if it has one, otherwise to its program. Non-mouse keys are
// then copied to other visible panes where synchronize-panes is on.
int
pane_send_key(
    window_pane *wp, client *c, session *s, winlink *wl, keycode key, const mouse_report *m)
{
	bool mouse = keycode_is_mouse(key);
	// A mouse key without its report is an error.
	if (mouse && m == nullptr)
		return -1;

	window_mode_entry *wme = pane_top_mode(wp);
	if (wme != nullptr) {
		// A mode with no key handler, or a call with no client, swallows the key; it still returns
		// 0.
		if (wme->mode->key != nullptr && c != nullptr) {
			// The handler gets a pointer to this local copy, not to the caller's report.
			mouse_report copy;
			if (m != nullptr)
				copy = *m;
			// The modes take C-m as Enter and C-i as Tab.
			wme->mode->key(wme, c, s, wl, input_key_legacy(key) & 0xff00ffffffffffffULL,
			    m != nullptr ? &copy : nullptr);
		}
		return 0;
	}
	if (wp->fd == -1 || (wp->flags & pane_flag_input_off))
		return 0;
	if (input_key_to_pane(wp, key, m) != 0)
		return -1;
	// Mouse events are never synchronised.
	if (mouse || !options_number(wp->oo, "synchronize-panes"))
		return 0;
	for (auto &other : wp->win->panes) {
		window_pane *op = other.get();
		// A synchronised copy needs the other pane to take keys, be visible and have
		// synchronize-panes set itself. Failures there are ignored.
		if (op == wp || !takes_keys(op) || !pane_is_visible(op))
			continue;
		if (options_number(op->oo, "synchronize-panes"))
			input_key_to_pane(op, key, nullptr);
	}
	return 0;
}
