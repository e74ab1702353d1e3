// Target resolution: turns target text ("s:w.p", ids, indexes, tokens such
// as {last} or {marked}) and what is current for a command into a session,
// winlink, window and pane, and picks the best session, winlink and client
// when several fit. A find_state only points at objects owned by the
// object model; it owns nothing and is checked with find_state_is_valid
// before it is trusted again after the loop has run.
#pragma once

#include <string>

#include "commands/cmd.h"
#include "commands/find_state.h"

struct client;
struct mouse_report;
struct queue_item;
struct session;
struct window;
struct window_pane;
struct winlink;

void find_state_clear(find_state *fs, int flags);
bool find_state_is_empty(const find_state *fs);
bool find_state_is_valid(const find_state *fs);
// Copies session, winlink, window, pane and index only.
void find_state_copy(find_state *dst, const find_state *src);
void find_state_log(const find_state *fs, const char *prefix);
// Flag names joined by commas, "NONE" without any.
std::string find_flags_text(int flags);
const char *find_type_text(find_type type);

// Whether a session is still in the sessions index (compares pointers
// only, so a stale pointer is safe to ask about).
bool find_session_alive(const session *s);

// 0 on success (and on failure with FIND_CANFAIL), -1 after reporting.
int cmd_find_target(
    find_state *fs, queue_item *item, const char *target, find_type type, int flags);
client *cmd_find_client(queue_item *item, const char *name, bool quiet);
client *cmd_find_current_client(queue_item *item, bool quiet);
client *cmd_find_best_client(session *s);

int cmd_find_from_client(find_state *fs, client *c, int flags);
int cmd_find_from_session(find_state *fs, session *s, int flags);
int cmd_find_from_winlink(find_state *fs, winlink *wl, int flags);
int cmd_find_from_session_window(find_state *fs, session *s, window *w, int flags);
int cmd_find_from_window(find_state *fs, window *w, int flags);
int cmd_find_from_winlink_pane(find_state *fs, winlink *wl, window_pane *wp, int flags);
int cmd_find_from_pane(find_state *fs, window_pane *wp, int flags);
int cmd_find_from_nothing(find_state *fs, int flags);
int cmd_find_from_mouse(find_state *fs, const mouse_report *m, int flags);
