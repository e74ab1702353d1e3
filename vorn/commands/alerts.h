// Alerts: bells, activity and silence in windows, collected on a queue and
// checked once per loop pass; they flag the winlinks showing the window,
// raise "alert-bell", "alert-activity" and "alert-silence", and tell the
// session's clients with a terminal bell or a status message as the options
// say. Each window's silence timer runs for its monitor-silence seconds.
#pragma once

struct session;
struct window;

// The window had a bell, activity or silence (window_state_* flags).
void alerts_queue(window *w, int flags);
// Restarts every window's silence timer (after an option changed).
void alerts_restart_timers();
// Checks every window of the session (a client attached to it).
void alerts_scan_session(session *s);
