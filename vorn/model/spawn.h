// Starting pane programs: a new window with its first pane, a pane next to
// another, or a program restarted in an existing pane or window. The program
// runs on a new pseudo-terminal whose master end the pane reads. Also the
// automatic naming of windows after the program in their active pane.
// Single-threaded (the server loop).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct client;
struct env_table;
struct layout_cell;
struct queue_item;
struct session;
struct window;
struct window_pane;
struct winlink;

// Spawn flags (the placing ones are also in model/window.h).
enum : int {
	spawn_flag_kill = 0x1,
	spawn_flag_detached = 0x2,
	spawn_flag_respawn = 0x4,
	spawn_flag_quiet = 0x10,
	spawn_flag_empty = 0x40,
	spawn_flag_zoom = 0x80,
};

// Filled by the commands that make panes and windows. Format texts (name,
// cwd) are expanded by the caller; a relative cwd is taken from the
// client's working directory.
struct spawn_request {
	queue_item *item = nullptr;
	client *c = nullptr; // the item's client (may be null)
	const char *item_name = ""; // for the log
	session *s = nullptr;
	winlink *wl = nullptr;
	client *size_client = nullptr;
	window_pane *wp0 = nullptr;
	layout_cell *lc = nullptr; // the cell a split made for the new pane, or null
	const char *name = nullptr; // window name, null for an automatic one
	std::vector<std::string> argv; // empty: default command or the shell
	env_table *environment = nullptr; // extra entries, or null
	int idx = -1;
	const char *cwd = nullptr;
	int flags = 0;
};

winlink *spawn_window(spawn_request *sc, std::string *cause);
window_pane *spawn_pane(spawn_request *sc, std::string *cause);

// Window names.
std::string clean_window_name(std::string_view text);
std::string initial_window_name(window *w);
// Renames the window after its active program (at most twice a second).
void update_automatic_name(window *w);
// Whether the pane's program is running: not while the terminal's
// foreground is still the server's own child before it runs the program
// (in the server's directory, not yet the one it starts in), or the shell
// that runs a command before the command starts. Once seen running it is
// not asked again (until a respawn), so /proc is read only while the
// program starts and a later foreground program that happens to be this
// binary (a nested client) is not taken for one that has not started.
bool pane_program_started(window_pane *wp);
// The pane's working directory: the one its program reported (OSC 7) when
// that is on this machine, which also holds for a program that is not
// (a shell over ssh whose remote prompt reports nothing has the local
// one), else the foreground process's (from /proc) once the program runs,
// else the directory it was started in; null when none is known.
const char *pane_current_directory(window_pane *wp);

// How update_automatic_name expands automatic-rename-format for a window's
// active pane; without one the name is the pane's foreground program.
using window_name_expander = std::string (*)(window *w, window_pane *wp, const std::string &fmt);
void spawn_set_name_expander(window_name_expander fn);
