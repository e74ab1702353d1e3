// Window sizes from the clients looking at them (window-size: largest,
// smallest, manual, latest; aggressive-resize; default-size), and resizing
// a window with its layout. Single-threaded (the server loop).
//
// Entry points for the client side: call recalculate_all_sizes() whenever a
// client attaches, detaches, switches session, changes terminal size or
// flags, or goes; call resize_apply_pending(w) when drawing a window whose
// window_state_resize_pending is set.
#pragma once

#include <cstdint>

struct client;
struct session;
struct window;

enum window_size_type : int {
	WINDOW_SIZE_LARGEST = 0,
	WINDOW_SIZE_SMALLEST = 1,
	WINDOW_SIZE_MANUAL = 2,
	WINDOW_SIZE_LATEST = 3,
};

// What sizing needs from a client's terminal, installed by the terminal
// side. Either member may be null: terminals are then 80x24 with unknown
// pixel sizes, and view offsets are left alone.
struct resize_client_ops {
	void (*terminal_size)(
	    const client *c, uint32_t *sx, uint32_t *sy, uint32_t *x_pixels, uint32_t *y_pixels);
	// Clients showing w recompute their view offset into it.
	void (*update_view_offsets)(window *w);
};
const resize_client_ops *resize_set_client_ops(const resize_client_ops *ops);
// The client's terminal size as window sizing sees it.
void client_terminal_size(
    const client *c, uint32_t *sx, uint32_t *sy, uint32_t *x_pixels, uint32_t *y_pixels);

// While set, windows keep their sizes whatever the clients' (a server that
// took over waits for its clients to come back).
extern bool window_sizes_held;

void recalculate_all_sizes();
void recalculate_all_sizes_now(bool now);
void recalculate_size(window *w, bool now);
// Applies a size stored by recalculate_size (no-op without one).
void resize_apply_pending(window *w);
void resize_window(window *w, uint32_t sx, uint32_t sy, int x_pixels, int y_pixels);
// The size of a new window for client c (may be null) in session s; type -1
// reads the global window-size option.
void default_window_size(client *c, session *s, window *w, uint32_t *sx, uint32_t *sy,
    uint32_t *x_pixels, uint32_t *y_pixels, int type);
// Whether the client is left out when sizing windows.
bool client_size_ignored(const client *c);
void update_view_offsets(window *w);
