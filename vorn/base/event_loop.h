// The process's event loop, for code below the process layer that arms its
// own events (pane reads, timers, background jobs). The server sets it once
// at start-up; it stays null in the client process and in tests that run
// without a loop, and callers then skip their events.
#pragma once

struct event_base;

struct event_base *event_loop_base();
void event_loop_set(struct event_base *base);
