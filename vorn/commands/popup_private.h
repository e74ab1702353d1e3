// The popup record and the helpers its files share.
#pragma once

#include <memory>
#include <string>

#include "emulation/colour.h"
#include "emulation/grid_cell.h"
#include "emulation/input.h"
#include "emulation/keycode.h"
#include "emulation/screen.h"
#include "commands/menu.h"
#include "commands/popup.h"

struct job;
struct mouse_report;
struct screen_writer;

// The index of "none" in the choices of popup-border-lines.
constexpr int popup_lines_none = 6;

struct popup_state {
	client *c = nullptr; // holds a reference
	queue_item *item = nullptr;
	int flags = 0;
	std::string title;
	int lines = 0;
	grid_cell frame_cell = grid_default_cell;
	grid_cell content_cell = grid_default_cell;
	pane_palette palette;
	screen content;
	std::unique_ptr<input_parser, void (*)(input_parser *)> parser{ nullptr, input_destroy };
	struct job *job = nullptr; // null once the program has exited
	int status = 129;
	unsigned px = 0, py = 0, sx = 0, sy = 0;
	unsigned want_x = 0, want_y = 0, want_sx = 0, want_sy = 0;
	int dragging = 0; // 0 none, 1 moving, 2 resizing
	unsigned grab_x = 0, grab_y = 0;
	menu_state_ptr menu;
	bool close_after_menu = false;
	popup_close_fn cb = nullptr;
	void *arg = nullptr;
};

void popup_inner(const popup_state *pd, unsigned *x, unsigned *y, unsigned *sx, unsigned *sy);
void popup_resize_content(popup_state *pd);
// The box of a line type from the writer's cursor, with the title.
void popup_draw_frame(screen_writer *ctx, unsigned nx, unsigned ny, int lines, const grid_cell *gc,
    const std::string &title);
// A line across such a box (joined to its sides) from the writer's cursor.
void popup_draw_separator(screen_writer *ctx, unsigned nx, int lines, const grid_cell *gc);
// Replaces the cell's colours by those of a style text when it parses.
void popup_apply_style(grid_cell *gc, const char *text);
// The content palette's defaults from the global window options.
void popup_palette_defaults(pane_palette *palette);
void popup_open_menu(popup_state *pd, const mouse_report *m);
void popup_menu_chosen(popup_state *pd, keycode key);
// The program moves into a new pane split from the active one.
void popup_to_pane(popup_state *pd, bool horizontal);
