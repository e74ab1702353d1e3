// Named events about changes in the object model ("window-linked",
// "session-closed", ...). The model raises them here; whoever runs hooks and
// tells control clients installs a sink. Without a sink, events are only
// logged. Single-threaded.
#pragma once

struct client;
struct session;
struct winlink;
struct window;
struct window_pane;

// Where raised events go; any member may be null.
struct notify_sink_ops {
	void (*client_event)(const char *name, client *c);
	void (*session_event)(const char *name, session *s);
	void (*winlink_event)(const char *name, winlink *wl);
	void (*session_window_event)(const char *name, session *s, window *w);
	void (*window_event)(const char *name, window *w);
	void (*pane_event)(const char *name, window_pane *wp);
	// A pane is about to be removed from its window (the server drops its
	// mark on it, if any).
	void (*pane_lost)(window_pane *wp);
	// The status lines of the session's clients need redrawing.
	void (*session_status_changed)(session *s);
	// An option changed: the server's part of reacting (clients' key tables
	// and key trees, status and silence timers, pane positions, window sizes
	// and redraws).
	void (*option_changed)(const char *name);
	// An alert (window_state_bell, _activity) happened in the window.
	void (*window_alert)(window *w, int flags);
	// The pane's program has gone and the pane can be destroyed.
	void (*pane_program_gone)(window_pane *wp);
	// The session's lock timer fired: lock its clients.
	void (*session_lock)(session *s);
};

// Installs the sink (null: log only); returns the previous one.
const notify_sink_ops *notify_set_sink(const notify_sink_ops *ops);

void raise_client_event(const char *name, client *c);
void raise_session_event(const char *name, session *s);
void raise_winlink_event(const char *name, winlink *wl);
void raise_session_window_event(const char *name, session *s, window *w);
void raise_window_event(const char *name, window *w);
void raise_pane_event(const char *name, window_pane *wp);
void notify_pane_lost(window_pane *wp);
void notify_session_status_changed(session *s);
void notify_option_changed(const char *name);
void notify_window_alert(window *w, int flags);
void notify_pane_program_gone(window_pane *wp);
void notify_session_lock(session *s);
