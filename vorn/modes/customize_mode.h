// Customize mode (customize-mode): every option of the server, the target's
// session, window and pane, and every key binding, as a mode tree whose
// items are changed in place. The key tables and command parsing belong to
// the commands layer above, which installs the operations below at start-up.
#pragma once

#include <string>
#include <vector>

#include "emulation/keycode.h"

struct find_state;
struct session;
struct window_mode;
struct window_pane;
struct winlink;

extern const window_mode customize_mode_table;

// One key binding as the mode shows it.
struct customize_binding {
	keycode key = KEYCODE_NONE;
	bool has_note = false;
	std::string note;
	bool repeat = false;
	std::string command; // the command list printed
	bool has_default = false; // the table has a default binding for the key
	bool is_default = false; // the binding holds the default's command list
	std::string default_command; // the default's command list printed
};

struct customize_host_ops {
	// The names of the key tables that have bindings, in table order.
	std::vector<std::string> (*tables)();
	// The bindings of a table in key order.
	std::vector<customize_binding> (*bindings)(const char *table);
	// One binding; false when the table or the binding is gone.
	bool (*binding)(const char *table, keycode key, customize_binding *out);
	void (*set_repeat)(const char *table, keycode key, bool repeat);
	void (*set_note)(const char *table, keycode key, const char *note);
	// Parses text as commands and gives them to the binding; false and
	// *cause on a parse error.
	bool (*set_commands)(const char *table, keycode key, const char *text, std::string *cause);
	void (*remove)(const char *table, keycode key);
	void (*restore)(const char *table, keycode key);
	// The objects of the command's target.
	void (*read_target)(find_state *fs, session **s, winlink **wl, window_pane **wp);
	// The session and winlink a target naming only the pane resolves to.
	void (*target_of_pane)(window_pane *wp, session **s, winlink **wl);
};

void customize_mode_install(const customize_host_ops *ops);
