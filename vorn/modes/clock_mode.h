// Clock mode: the time in large digits over a pane until a key is pressed.
// The pane's mode stack owns each use.
#pragma once

struct window_mode;

extern const window_mode clock_mode_table;
