// Alerts from windows to winlinks, hooks and clients.
#include "commands/alerts.h"

#include <event2/event.h>
#include <map>
#include <vector>

#include "base/event_loop.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "commands/notify_hooks.h"
#include "format/status.h"
#include "model/client.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/session.h"
#include "model/window.h"
#include "terminal/tty.h"
#include "terminal/tty_term.h"

namespace {

// A window is queued at most once, guarded by its on_alert_queue flag; alerts_check drops the
// reference.
std::vector<window *> queued; // each holding a reference
event_ptr check_event; // the check on the next loop pass
// True while check_event is active, so any number of alerts in one pass schedule a single check.
bool check_scheduled;
// Created on a window's first timer reset and erased only when silence_expired finds the window
// gone.
std::map<uint32_t, event_ptr> silence_timers; // by window id

// The numeric values of the *-action options, tested in action_applies.
enum action_choice {
	ACTION_NONE,
	ACTION_ANY,
	ACTION_CURRENT,
	ACTION_OTHER
};

bool
action_applies(winlink *wl, const char *option)
{
	switch (options_number(wl->s->oo, option)) {
	case ACTION_ANY:
		return true;
	case ACTION_CURRENT:
		return wl == wl->s->current_winlink;
	case ACTION_OTHER:
		return wl != wl->s->current_winlink;
	default:
		return false;
	}
}

// The bell or message on each client of the winlink's session.
void
alert_message(winlink *wl, const char *kind, const char *visual_option)
{
	// visual 0 rings the terminal bell only, 1 shows only the message and 2 does both; control
	// clients get neither.
	long long visual = options_number(wl->s->oo, visual_option);
	for (const auto &c : model().clients) {
		if (c->session != wl->s || (c->flags & client_flag_control))
			continue;
		if ((visual == 0 || visual == 2) && c->tty != nullptr)
			tty_out_cap(c->tty.get(), TTYC_bel);
		if (visual == 0)
			continue;
		char text[64];
		if (wl == wl->s->current_winlink)
			snprintf(text, sizeof text, "%s in current window", kind);
		else
			snprintf(text, sizeof text, "%s in window %d", kind, wl->idx);
		status_message_show(c.get(), -1, true, false, text);
	}
}

struct alert_kind {
	int state; // window_state_*
	int winlink_flag; // winlink_alert_*
	const char *monitor; // window option; a flag, or seconds for silence
	const char *action;
	const char *hook;
	const char *word;
	const char *visual;
	// Only bells set this, so a repeated bell raises its hook and message again while activity and
	// silence wait until the flag is cleared.
	bool flag_again; // a winlink already flagged is flagged again
};

const alert_kind kinds[] = {
	{ window_state_bell, winlink_alert_bell, "monitor-bell", "bell-action", "alert-bell",
	    "Bell", "visual-bell", true },
	{ window_state_activity, winlink_alert_activity, "monitor-activity", "activity-action",
	    "alert-activity", "Activity", "visual-activity", false },
	{ window_state_silence, winlink_alert_silence, "monitor-silence", "silence-action",
	    "alert-silence", "Silence", "visual-silence", false },
};

int
check_kind(window *w, const alert_kind &k)
{
	// Returns the state bit only when the window has it and its monitor option is non-zero, else
	// 0.
	if (!(w->flags & k.state) || options_number(w->oo, k.monitor) == 0)
		return 0;
	// Clearing the alerted flag first on every session linking the window limits each session to
	// one message per kind per check, even when it links the window twice.
	for (winlink *wl : w->links)
		wl->s->flags &= ~session_flag_alerted;
	for (winlink *wl : w->links) {
		session *s = wl->s;
		if (!k.flag_again && (wl->flags & k.winlink_flag))
			continue;
		// The current winlink of an attached session is not flagged, but the action, hook and
		// message below still apply to it.
		if (wl != s->current_winlink || s->attached == 0) {
			wl->flags |= k.winlink_flag;
			status_redraw_session(s);
		}
		if (!action_applies(wl, k.action))
			continue;
		notify_winlink(k.hook, wl);
		if (s->flags & session_flag_alerted)
			continue;
		s->flags |= session_flag_alerted;
		alert_message(wl, k.word, k.visual);
	}
	return k.state;
}

int
check_window(window *w)
{
	int alerts = 0;
	for (const alert_kind &k : kinds)
		alerts |= check_kind(w, k);
	return alerts;
}

void
alerts_check(evutil_socket_t, short, void *)
{
	// Clearing the flag and swapping the queue first means alerts raised during the check go to a
	// fresh queue and schedule another pass.
	check_scheduled = false;
	std::vector<window *> windows;
	windows.swap(queued);
	for (window *w : windows) {
		int alerts = check_window(w);
		log_line("@%u alerts check, alerts %#x", w->id, alerts);
		w->on_alert_queue = false;
		w->flags &= ~window_state_alerts;
		window_unref(w, __func__);
	}
}

void
silence_expired(evutil_socket_t, short, void *data)
{
	// The timer carries the window id rather than a pointer, so a window freed since is found
	// missing instead of being touched.
	uint32_t id = (uint32_t)(uintptr_t)data;
	window *w = window_by_id(id);
	if (w == nullptr) {
		silence_timers.erase(id);
		return;
	}
	log_line("@%u alerts timer expired", id);
	alerts_queue(w, window_state_silence);
}

// Called on every queued alert, so any bell or activity restarts the silence count and clears the
// silence state; 0 seconds removes the pending timer without adding it back.
void
reset_silence_timer(window *w)
{
	w->flags &= ~window_state_silence;
	long long seconds = options_number(w->oo, "monitor-silence");
	auto it = silence_timers.find(w->id);
	if (it != silence_timers.end())
		evtimer_del(it->second.get());
	if (seconds == 0)
		return;
	if (it == silence_timers.end()) {
		event *ev =
		    evtimer_new(event_loop_base(), silence_expired, (void *)(uintptr_t)w->id);
		it = silence_timers.emplace(w->id, event_ptr(ev)).first;
	}
	timeval tv = { (time_t)seconds, 0 };
	evtimer_add(it->second.get(), &tv);
	log_line("@%u alerts timer reset %u", w->id, (unsigned)seconds);
}

bool
monitored(window *w, int flags)
{
	return ((flags & window_state_bell) && options_number(w->oo, "monitor-bell")) ||
	    ((flags & window_state_activity) && options_number(w->oo, "monitor-activity")) ||
	    ((flags & window_state_silence) && options_number(w->oo, "monitor-silence") != 0);
}

} // namespace

void
alerts_queue(window *w, int flags)
{
	reset_silence_timer(w);
	// State flags are recorded even when unmonitored, but the window is queued only when one of
	// the given flags is monitored.
	if ((w->flags & flags) != flags) {
		w->flags |= flags;
		log_line("@%u alerts flags added %#x", w->id, (unsigned)flags);
	}
	if (!monitored(w, flags))
		return;
	if (!w->on_alert_queue) {
		w->on_alert_queue = true;
		window_ref(w, __func__);
		queued.push_back(w);
	}
	if (!check_event)
		check_event.reset(event_new(event_loop_base(), -1, 0, alerts_check, nullptr));
	if (!check_scheduled) {
		check_scheduled = true;
		log_line("alerts check queued (by @%u)", w->id);
		// An event with no descriptor made active by hand runs on the next loop pass.
		event_active(check_event.get(), EV_TIMEOUT, 1);
	}
}

void
alerts_restart_timers()
{
	for (auto &[id, w] : model().windows)
		reset_silence_timer(w.get());
}

void
alerts_scan_session(session *s)
{
	// Checks directly, without the queue, so the windows' state flags are not cleared here.
	for (auto &[idx, wl] : s->windows)
		check_window(wl->win);
}
