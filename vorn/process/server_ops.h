// Server-wide operations on sessions, windows and panes: linking windows
// into sessions, renumbering, killing panes and windows, evacuating and
// locking clients. Redraw requests and the marked pane are model/redraw.h.
#pragma once

#include <string>

#include "model/redraw.h"

struct client;
struct session;
struct window;
struct winlink;
struct window_pane;

// Links srcwl's window into dst at dstidx (-1: first free index from
// base-index). Returns 0, or -1 with *cause.
int link_window(session *src, winlink *srcwl, session *dst, int dstidx, bool killflag,
	bool selectflag, std::string *cause);
void renumber_session(session *s);
// Destroys the sessions with destroy-unattached that no client is attached to.
void server_check_unattached();
void renumber_all_sessions();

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
