// Copy mode and view mode: a pane's history shown read-only with a cursor,
// selection, search and copying (copy mode), or command output collected
// into a scrollable screen (view mode). The pane's mode stack owns each
// use; these are the mode tables and the ways in.
#pragma once

#include <cstddef>
#include <string>

struct client;
struct mouse_report;
struct session;
struct window_mode;
struct window_mode_entry;
struct window_pane;
struct winlink;

extern const window_mode copy_mode_table;
extern const window_mode view_mode_table;

// Adds a line of text at the bottom of a pane in view mode (long lines
// wrap), the view following the bottom. Returns the line of the mode's
// grid (counted from the top of its history) the text starts on.
unsigned view_mode_add(window_pane *wp, const char *text, size_t size);
// Scrolls a pane's view mode so that the grid line (as view_mode_add gave
// it) is on the top row, the cursor at its start; the bottom when the
// line is there already. Nothing when the pane is not in view mode.
void view_mode_show_from(window_pane *wp, unsigned line);

// Runs a copy-mode command that takes no words (as send-keys -X would).
void copy_mode_run(
    window_mode_entry *wme, client *c, session *s, winlink *wl, const char *name, mouse_report *m);

// The commands of send-keys -X in table order: the name and the least and
// most words each takes; false past the last.
bool copy_mode_command_at(size_t index, const char **name, unsigned *min_args, unsigned *max_args);

// Installs the lookup of the Unicode character a line-drawing (alternate
// character set) key stands for, null when it has none; copied text holds
// those characters instead of the keys.
void copy_mode_install_line_drawing(const char *(*lookup)(unsigned char key));

// A copy-mode format variable of the pane's mode (scroll_position,
// copy_cursor_x, selection_start_y, search_match...); false when the pane
// is not in copy or view mode or the variable has no value.
bool copy_mode_format(window_pane *wp, const char *name, std::string *out);
