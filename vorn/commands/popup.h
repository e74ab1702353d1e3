// Popups: a program on a pseudo-terminal of its own shown in a box over a
// client's panes, with keys and the mouse going to it, moved and resized
// by dragging its border, a small menu of its own, and turned into a pane
// on request. A shown popup is the client's overlay; the waiting command
// item continues when it closes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct client;
struct env_table;
struct queue_item;
struct session;

enum : int {
	popup_flag_close_on_exit = 0x1,
	popup_flag_close_on_success = 0x2,
	popup_flag_internal = 0x4,
};

using popup_close_fn = void (*)(int status, void *data);

// Shows the popup; -1 when it does not fit the client's terminal or its
// program cannot be started. lines is an index into the choices of
// popup-border-lines, or -1 for the option.
int popup_show(int flags, int lines, queue_item *item, unsigned px, unsigned py, unsigned sx,
    unsigned sy, env_table *env, const char *shell_command, const std::vector<std::string> &argv,
    const char *cwd, const char *title, client *c, session *s, const char *style,
    const char *border_style, popup_close_fn cb, void *data);
// Whether the client's overlay is a popup.
bool popup_present(client *c);

// Edits data in the server option "editor" in a popup nine tenths of the
// terminal: cb gets the file's contents (valid during the call) when the
// editor exited with status 0, else no data (null, 0); an empty file is no
// data. -1 when there is no editor, the file cannot be written or the
// popup cannot be shown (cb is then never called).
using popup_edit_fn = void (*)(const char *data, size_t size, void *arg);
int popup_edit_text(client *c, const char *data, size_t size, popup_edit_fn cb, void *arg);
