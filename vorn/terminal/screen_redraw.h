// Full and partial redraws of a client: the borders between panes with
// their styles, indicators and per-pane status lines, and the panes drawn
// from their grids.
#pragma once

struct client;
struct grid_cell;
struct window_pane;

// Redraws what the client's redraw flags ask for.
void screen_redraw_client(client *c);
// Redraws one pane (nothing when it is not visible).
void screen_redraw_one_pane(client *c, window_pane *wp);
// The character of a border cell of the given type for panes.
void screen_redraw_border_glyph(const window_pane *wp, int lines_style, int type, grid_cell *gc);
// The same for boxes (menus, popups): lines 0 or -1 single, 1 double,
// 2 heavy, 3 simple, 4 rounded, 5 padded; other values leave gc alone.
void screen_write_box_glyph(int lines, int type, grid_cell *gc);
