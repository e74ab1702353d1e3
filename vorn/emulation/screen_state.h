// A pane's emulated terminal in the state stream: the grid with its history
// (lines in the grid's compact form), the screen around it (cursor, region,
// modes, tabs, titles, path, cursor style, the alternate screen and saved
// cursor), the palette, and the parser's state between two reads (drawing
// cell, character sets, a sequence or string or character half read).
// Each writer puts one nested record under the caller's tag; each reader
// takes that record's field and fills an object the caller owns. The
// selection and the writer's per-line collection are not carried.
#pragma once

#include <cstdint>

struct grid;
struct grid_cell;
struct input_parser;
struct pane_palette;
struct screen;
struct state_field;
struct state_reader;
struct state_writer;

void grid_cell_state_write(state_writer *w, uint32_t tag, const grid_cell *gc);
bool grid_cell_state_read(state_reader *r, const state_field &f, grid_cell *gc);

void grid_state_write(state_writer *w, uint32_t tag, const grid *gd);
// Replaces *gd with the grid in the record.
bool grid_state_read(state_reader *r, const state_field &f, grid *gd);

void screen_state_write(state_writer *w, uint32_t tag, const screen *s);
// Fills a screen set up by screen_setup (any size) from the record.
bool screen_state_read(state_reader *r, const state_field &f, screen *s);

void pane_palette_state_write(state_writer *w, uint32_t tag, const pane_palette *p);
bool pane_palette_state_read(state_reader *r, const state_field &f, pane_palette *p);

// The parser's drawing state and partial input; its owner's operations and
// the screen it writes to stay as they are. A string timer that was running
// is not: the owner restarts it when input_state_read says so.
void input_state_write(state_writer *w, uint32_t tag, const input_parser *ictx);
bool input_state_read(
    state_reader *r, const state_field &f, input_parser *ictx, bool *timer_running);
