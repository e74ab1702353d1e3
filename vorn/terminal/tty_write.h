// Delivering the screen writer's terminal commands for a pane to every
// client that shows it, and which part of a window a client sees.
#pragma once

#include <cstddef>
#include <string_view>

#include "emulation/screen_write.h"

struct client;
struct grid_cell;
struct window;
struct window_pane;

// Makes the panes' output reach the clients showing them (installs the
// object model's pane output operations); once at start-up.
void tty_write_install();
// Fills in a pane's default colours and palette for a new command.
void tty_pane_command_init(window_pane *wp, tty_command *ctx);
// Fills in where the pane sits on the client's terminal.
void tty_command_offsets(const client *c, const window_pane *wp, tty_command *ctx);
// Runs one command on each client showing the pane; a client that could
// not draw it cheaply marks the pane for redraw.
void tty_write(window_pane *wp, tty_command_kind kind, tty_command *ctx);
// Whether the next size bytes of the pane's output (data) should only
// update its screen, with the clients' view of the pane redrawn once per
// frame instead of command by command: true while the pane writes faster
// than is worth drawing each change (more than a few screens a frame).
// Output that is passed to the outer terminal (clipboard, pass-through)
// is always delivered command by command.
bool tty_pane_absorb(window_pane *wp, const char *data, size_t size);
// Whether the pane's output is drawn once a frame now.
bool tty_pane_bulk(const window_pane *wp);
// Whether pane output may carry a string for the outer terminal: a DCS
// (pass-through) or an OSC 52 (clipboard) in data, or the rest of one the
// parser holds the start of (held: its bytes since the ground state).
bool tty_output_passes_through(std::string_view held, std::string_view data);
// The pane's default cell: window styles, then the pane's palette.
void tty_pane_defaults(const window_pane *wp, grid_cell *gc);

// Status lines the client shows (0 without a session or when off) and
// whether they sit at the top.
unsigned client_status_lines(const client *c);
bool client_status_at_top(const client *c);
// Which part of its current window the client sees; true when the window
// is larger than the terminal.
bool tty_visible_area(const client *c, unsigned *ox, unsigned *oy, unsigned *sx, unsigned *sy);
bool tty_window_exceeds(const client *c);
// Re-centres the client on the active pane's cursor when the window is
// larger; flags a redraw when the visible part moved.
void tty_update_client_offset(client *c);
void tty_refresh_window_offsets(window *w);
