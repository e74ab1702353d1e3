// Client mode (choose-client): the attached clients in a mode tree,
// chosen, detached or suspended.
#pragma once

struct window_mode;

extern const window_mode client_mode_table;
