// Buffer mode (choose-buffer): the paste buffers in a mode tree, pasted,
// deleted or edited in an external editor.
#pragma once

struct window_mode;

extern const window_mode buffer_mode_table;
