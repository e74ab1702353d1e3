// Server-wide operations on clients through the sessions and windows they
// show: redraw requests, linking windows into sessions and renumbering.
// They only mark clients; drawing happens in the per-loop checks.
#pragma once

#include <string>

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

// Links srcwl's window into dst at dstidx (-1: first free index from
// base-index). Returns 0, or -1 with *cause.
int link_window(session *src, winlink *srcwl, session *dst, int dstidx, bool killflag,
	bool selectflag, std::string *cause);
void renumber_session(session *s);
// Destroys the sessions with destroy-unattached that no client is attached to.
void server_check_unattached();
void renumber_all_sessions();

// The marked pane. Held as ids, so it never points at freed records; it
// stops being valid when its session, winlink, window or pane goes.
void mark_set(session *s, winlink *wl, window_pane *wp);
void mark_clear();
bool mark_is_valid();
bool mark_matches(session *s, winlink *wl, window_pane *wp);
// The marked objects, or false (and the mark cleared) when not valid.
bool mark_get(session **s, winlink **wl, window_pane **wp);

// The pane's program has gone: keep it as a dead pane (remain-on-exit) or
// remove it, and its window when it was the last pane.
void pane_program_gone(window_pane *wp, bool notify);
void kill_pane(window_pane *wp);
void kill_window(window *w, bool renumber);
// Unzooms the window and redraws it when it was zoomed.
void unzoom_window(window *w);
// Moves the session's attached clients to another session (detach-on-destroy)
// or makes them leave.
void evacuate_session(session *s);
void server_destroy_session_group(session *s);
void unlink_window(session *s, winlink *wl);
void lock_all_clients();
void lock_session_clients(session *s);
void lock_client(client *c);
