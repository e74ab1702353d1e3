// Object-model events turned into hooks: each raised event is queued on the
// global command queue (so it is handled after the command that caused it)
// and then runs the hook option of the same name with the event's target and
// its hook_* format variables. Hooks run with hooks disabled, so they do not
// trigger further hooks.
#pragma once

struct client;
struct queue_item;
struct session;
struct window;
struct window_pane;
struct winlink;

// The event entry points installed in the server's notification sink.
void notify_client(const char *name, client *c);
void notify_session(const char *name, session *s);
void notify_winlink(const char *name, winlink *wl);
void notify_session_window(const char *name, session *s, window *w);
void notify_window(const char *name, window *w);
void notify_pane(const char *name, window_pane *wp);

// Runs the named hook at once after the item, with the item's target and
// only the "hook" variable (set-hook -R).
void notify_hook(queue_item *item, const char *name);

// Events known to control clients are handed to this function when set.
using notify_control_fn = void (*)(const char *name, client *c, session *s, window *w, int pane);
void notify_set_control(notify_control_fn fn);
