// Event raising: hands each event to the installed sink; events about
// sessions, windows and panes also tell the session snapshot.
#include "model/notify.h"

#include "base/log.h"
#include "model/snapshot.h"

// The installed sink is null until notify_set_sink is called. Every function below reads it at
// call time, so a new sink takes effect from the next event.
static const notify_sink_ops *sink;

const notify_sink_ops *
notify_set_sink(const notify_sink_ops *ops)
{
	// Returning the old sink lets a caller install one for a while and then put the previous one
	// back.
	const notify_sink_ops *old = sink;
	sink = ops;
	return old;
}

void
raise_client_event(const char *name, client *c)
{
	// Client events are only logged and passed on. Unlike session, winlink, window and pane
	// events, they do not mark the snapshot changed.
	log_line("%s: %s", __func__, name);
	if (sink != nullptr && sink->client_event != nullptr)
		sink->client_event(name, c);
}

void
raise_session_event(const char *name, session *s)
{
	log_line("%s: %s", __func__, name);
	// The snapshot is marked changed before the sink runs, and even when there is no sink or no
	// session_event member.
	snapshot_changed();
	if (sink != nullptr && sink->session_event != nullptr)
		sink->session_event(name, s);
}

void
raise_winlink_event(const char *name, winlink *wl)
{
	log_line("%s: %s", __func__, name);
	snapshot_changed();
	if (sink != nullptr && sink->winlink_event != nullptr)
		sink->winlink_event(name, wl);
}

void
raise_session_window_event(const char *name, session *s, window *w)
{
	log_line("%s: %s", __func__, name);
	snapshot_changed();
	if (sink != nullptr && sink->session_window_event != nullptr)
		sink->session_window_event(name, s, w);
}

void
raise_window_event(const char *name, window *w)
{
	log_line("%s: %s", __func__, name);
	snapshot_changed();
	if (sink != nullptr && sink->window_event != nullptr)
		sink->window_event(name, w);
}

void
raise_pane_event(const char *name, window_pane *wp)
{
	log_line("%s: %s", __func__, name);
	snapshot_changed();
	if (sink != nullptr && sink->pane_event != nullptr)
		sink->pane_event(name, wp);
}

// The notify_* functions neither log nor touch the snapshot. With no sink, or a null member, they
// do nothing.
void
notify_pane_lost(window_pane *wp)
{
	if (sink != nullptr && sink->pane_lost != nullptr)
		sink->pane_lost(wp);
}

void
notify_session_status_changed(session *s)
{
	if (sink != nullptr && sink->session_status_changed != nullptr)
		sink->session_status_changed(s);
}

void
notify_option_changed(const char *name)
{
	if (sink != nullptr && sink->option_changed != nullptr)
		sink->option_changed(name);
}

void
notify_window_alert(window *w, int flags)
{
	if (sink != nullptr && sink->window_alert != nullptr)
		sink->window_alert(w, flags);
}

void
notify_pane_program_gone(window_pane *wp)
{
	if (sink != nullptr && sink->pane_program_gone != nullptr)
		sink->pane_program_gone(wp);
}

void
notify_session_lock(session *s)
{
	if (sink != nullptr && sink->session_lock != nullptr)
		sink->session_lock(s);
}
