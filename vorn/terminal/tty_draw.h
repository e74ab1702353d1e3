// Drawing screens on a client terminal: lines of a screen at a terminal
// position, line and area clears with the cheapest sequence the terminal
// has, and the execution of each terminal command the screen writer
// describes, translated from pane to terminal coordinates.
#pragma once

#include "emulation/screen_write.h"

struct client_tty;
struct grid_cell;
struct pane_palette;
struct screen;

// Draws nx columns of line py of s, from column px, at terminal atx,aty.
void tty_draw_line(client_tty *tty, screen *s, unsigned px, unsigned py, unsigned nx, unsigned atx,
    unsigned aty, const grid_cell *defaults, const pane_palette *palette);
// Draws one cell at the terminal cursor.
void tty_draw_cell(
    client_tty *tty, const grid_cell *gc, const grid_cell *defaults, const pane_palette *palette);

// Whether clearing with bg must write spaces: the terminal does not clear
// with the current background.
bool tty_must_emulate_erase(const client_tty *tty, const grid_cell *defaults, int bg);
// Clears nx columns from px on terminal line py, ny lines from py (the
// attributes are the caller's).
void tty_clear_line(
    client_tty *tty, const grid_cell *defaults, unsigned py, unsigned px, unsigned nx, int bg);
void tty_clear_area(client_tty *tty, const grid_cell *defaults, unsigned py, unsigned ny,
    unsigned px, unsigned nx, int bg);

// Pane-relative helpers on a command whose offsets are filled in.
void tty_draw_pane(client_tty *tty, const tty_command *ctx, unsigned py);
// Redraws the command's scroll region line by line; false when the region
// is too large and the whole pane should be redrawn instead.
bool tty_redraw_region(client_tty *tty, const tty_command *ctx);
void tty_clear_pane_line(
    client_tty *tty, const tty_command *ctx, unsigned py, unsigned px, unsigned nx, int bg);
void tty_erase_pane_area(client_tty *tty, const tty_command *ctx, unsigned py, unsigned ny,
    unsigned px, unsigned nx, int bg);

// Runs one command on one terminal. Returns false when the pane must be
// redrawn whole (the command could not be drawn cheaply).
bool tty_run_command(client_tty *tty, tty_command_kind kind, const tty_command *ctx);
