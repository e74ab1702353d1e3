// Server-wide operations on sessions, windows and panes: linking windows
// into sessions, renumbering, killing panes and windows, evacuating and
// locking clients. Redraw requests and the marked pane are model/redraw.h.
// What these need from the server process (moving a client to another
// session, locking its terminal, the socket's mode, status lines) goes
// through the table the server installs; with none, those steps are skipped.
#pragma once

#include <string>

#include "model/redraw.h"

struct client;
struct session;
struct window;
struct winlink;
struct window_pane;

struct server_ops_host {
	// Attaches the client to s (null: to no session).
	void (*switch_session)(client *c, session *s);
	// Runs lock-command on the client's terminal.
	void (*lock_client)(client *c);
	// Sessions were destroyed: whether any client is attached may have changed.
	void (*attached_changed)();
	// The window's entry in status lines needs redrawing.
	void (*window_status_changed)(window *w);
};
void server_ops_set_host(const server_ops_host *ops);

// Recounts each session's attached clients (after attach, detach, switch,
// suspend or loss).
void recount_attached();

// Links srcwl's window into dst at dstidx (-1: first free index from
// base-index). Returns 0, or -1 with *cause.
int link_window(session *src, winlink *srcwl, session *dst, int dstidx, bool killflag,
    bool selectflag, std::string *cause);
void renumber_session(session *s);
// Destroys the sessions with destroy-unattached that no client is attached to.
void server_check_unattached();
void renumber_all_sessions();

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
