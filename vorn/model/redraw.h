// Redraw requests and the marked pane. A request only sets flags on the
// clients showing the session or window; drawing happens after the loop
// pass. The mark is held as ids, so it never points at freed records.
#pragma once

struct client;
struct session;
struct window;
struct winlink;
struct window_pane;

void redraw_client(client *c);
void status_redraw_client(client *c);
void redraw_session(session *s);
void redraw_session_group(session *s);
void status_redraw_session(session *s);
void status_redraw_session_group(session *s);
void redraw_window(window *w);
void redraw_window_borders(window *w);
void status_redraw_window(window *w);

// The marked pane stops being valid when its session, winlink, window or
// pane goes.
void mark_set(session *s, winlink *wl, window_pane *wp);
void mark_clear();
bool mark_is_valid();
bool mark_matches(session *s, winlink *wl, window_pane *wp);
// The marked objects, or false (and the mark cleared) when not valid.
bool mark_get(session **s, winlink **wl, window_pane **wp);
