// A client's overlay (a menu, popup or the pane numbers drawn over its
// panes): shown with an optional time-out, cleared by its own timer, a key
// or a command. While one is shown, panes it does not say it leaves
// visible stop drawing. The overlay record itself is in model/client.h.
#pragma once

struct client;
struct client_overlay;
struct overlay_ranges;

// Shows overlay on the client, replacing any other; a delay other than 0
// (milliseconds) clears it after that long.
void overlay_set(client *c, unsigned delay_ms, const client_overlay *overlay);
void overlay_clear(client *c);
// The parts of a line of nx cells at px, py that a box at x, y of sx by sy
// leaves visible.
void overlay_visible_ranges(unsigned x, unsigned y, unsigned sx, unsigned sy, unsigned px,
    unsigned py, unsigned nx, overlay_ranges *r);
