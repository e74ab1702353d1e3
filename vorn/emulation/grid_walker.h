// The grid reader: a cursor that walks a grid by cells, lines and words
// (copy mode's motions). Coordinates are absolute grid lines. The walker
// points at a grid it does not own and lives on its caller's stack.
#pragma once

#include "emulation/utf8_glyph.h"

struct grid;

struct grid_walker {
	grid *gd = nullptr;
	unsigned cursor_x = 0;
	unsigned cursor_y = 0;
};

void grid_walker_init(grid_walker *w, grid *gd, unsigned cursor_x, unsigned cursor_y);
void grid_walker_position(const grid_walker *w, unsigned *cursor_x, unsigned *cursor_y);
unsigned grid_walker_line_width(const grid_walker *w);
void grid_walker_right(grid_walker *w, bool wrap, bool all);
void grid_walker_left(grid_walker *w, bool wrap);
void grid_walker_down(grid_walker *w);
void grid_walker_up(grid_walker *w);
void grid_walker_line_start(grid_walker *w, bool wrap);
void grid_walker_line_end(grid_walker *w, bool wrap, bool all);
void grid_walker_word_next(grid_walker *w, const char *separators);
void grid_walker_word_end(grid_walker *w, const char *separators);
void grid_walker_word_prev(
    grid_walker *w, const char *separators, bool already, bool stop_at_line_end);
bool grid_walker_find(grid_walker *w, const utf8_glyph *ch);
bool grid_walker_find_back(grid_walker *w, const utf8_glyph *ch);
void grid_walker_indent(grid_walker *w);
