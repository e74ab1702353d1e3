// The option table: one row per option, in listing order (prefix matching
// scans it in this order too). Hooks are the array-of-commands rows at the end.
#include "model/options.h"

#include <iterator>

// Key values used as defaults (see the key-name module for the encoding).
static constexpr long long key_backspace = 127; // C-?
// Default of the session option prefix; like every KEY row, the value goes into default_num.
static constexpr long long key_ctrl_b = 2; // C-b
// Default of prefix2. It is wider than 32 bits, which the long long type shared by these constants
// holds.
static constexpr long long key_none = 0xff000000000LL; // None

// Colour values used as defaults.
static constexpr long long colour_none = -1;
// Default of display-panes-active-colour. The colour constants, like the key constants, fill
// default_num of COLOUR rows.
static constexpr long long colour_red = 1;
// Shared default of display-panes-colour and clock-mode-colour.
static constexpr long long colour_blue = 4;
// Default of the status-bg and status-fg rows.
static constexpr long long colour_default = 8;

// Each choices array ends with nullptr to mark its end. A CHOICE row's default_num picks an entry
// by position, counting from zero, so cursor-style's default 0 is "default". Inserting or
// reordering entries shifts the meaning of every default and stored number that uses the array.
static const char *const cursor_style_choices[] = { "default", "blinking-block", "block",
	"blinking-underline", "underline", "blinking-bar", "bar", nullptr };
// Used by extended-keys, whose default 0 is "off".
static const char *const off_on_always_choices[] = { "off", "on", "always", nullptr };
// Used by set-clipboard, whose default 1 selects "external", not "on".
static const char *const set_clipboard_choices[] = { "off", "external", "on", nullptr };
// Shared by activity-action, bell-action and silence-action. Their defaults 3, 1 and 3 select
// "other", "any" and "other", so changing this order changes all three.
static const char *const action_choices[] = { "none", "any", "current", "other", nullptr };
// Used by detach-on-destroy, whose default 1 is "on".
static const char *const detach_on_destroy_choices[] = { "off", "on", "no-detached", nullptr };
// Used by status. "off" sits at 0, "on" at 1 and "2" to "5" at positions 2 to 5, so each entry's
// position equals the number of status lines it names. The default 1 is "on".
static const char *const status_choices[] = { "off", "on", "2", "3", "4", "5", nullptr };
// Used by status-justify, whose default 0 is "left".
static const char *const status_justify_choices[] = { "left", "centre", "right", "absolute-centre",
	nullptr };
// Shared by status-keys and mode-keys; both default to 0, "emacs".
static const char *const keys_choices[] = { "emacs", "vi", nullptr };
// Used by status-position, whose default 1 is "bottom".
static const char *const status_position_choices[] = { "top", "bottom", nullptr };
// Shared by visual-activity, visual-bell and visual-silence; all three default to 0, "off".
static const char *const off_on_both_choices[] = { "off", "on", "both", nullptr };
// Used by clock-mode-style. The labels are text, so its default 1 selects "24", while "12" is
// stored as 0; the stored number never equals the label.
static const char *const clock_mode_style_choices[] = { "12", "24", nullptr };
// Used by pane-border-indicators, whose default 1 is "colour".
static const char *const pane_border_indicators_choices[] = { "off", "colour", "arrows", "both",
	nullptr };
// Used only by pane-border-lines (default 0, "single"). It ends in "number", where the popup list
// has "rounded", "padded" and "none", so the two arrays cannot be merged without changing stored
// positions.
static const char *const pane_border_lines_choices[] = { "single", "double", "heavy", "simple",
	"number", nullptr };
// Used by pane-border-status, whose default 0 is "off".
static const char *const pane_border_status_choices[] = { "off", "top", "bottom", nullptr };
// Shared by menu-border-lines and popup-border-lines; both default to 0, "single".
static const char *const popup_border_lines_choices[] = { "single", "double", "heavy", "simple",
	"rounded", "padded", "none", nullptr };
// Used by remain-on-exit, whose default 0 is "off".
static const char *const remain_on_exit_choices[] = { "off", "on", "failed", nullptr };
// Used by window-size, whose default 3 is "latest"; "manual" is 2.
static const char *const window_size_choices[] = { "largest", "smallest", "manual", "latest",
	nullptr };

// Default of the status-format array: two formats and a closing nullptr. The first is many
// adjacent string literals that the compiler joins into one string. Only the commas after
// "#[norange default]" and after the second format separate elements; the lone "," literal inside
// the first is format text, splitting the #{W:...} argument before the branch that uses
// window-status-current-style. A comma added between two literals would split the format into
// extra array members. The text names status-left, status-right, their lengths and styles and the
// window-status-* options, so renaming any of those rows breaks it.
static const char *const status_format_default[] = {
	"#[align=left range=left #{E:status-left-style}]"
	"#[push-default]"
	"#{T;=/#{status-left-length}:status-left}"
	"#[pop-default]"
	"#[norange default]"
	"#[list=on align=#{status-justify}]"
	"#[list=left-marker]<#[list=right-marker]>#[list=on]"
	"#{W:"
	"#[range=window|#{window_index} "
	"#{E:window-status-style}"
	"#{?#{&&:#{window_last_flag},"
	"#{!=:#{E:window-status-last-style},default}}, "
	"#{E:window-status-last-style},"
	"}"
	"#{?#{&&:#{window_bell_flag},"
	"#{!=:#{E:window-status-bell-style},default}}, "
	"#{E:window-status-bell-style},"
	"#{?#{&&:#{||:#{window_activity_flag},"
	"#{window_silence_flag}},"
	"#{!=:"
	"#{E:window-status-activity-style},"
	"default}}, "
	"#{E:window-status-activity-style},"
	"}"
	"}"
	"]"
	"#[push-default]"
	"#{T:window-status-format}"
	"#[pop-default]"
	"#[norange default]"
	"#{?window_end_flag,,#{window-status-separator}}"
	","
	"#[range=window|#{window_index} list=focus "
	"#{?#{!=:#{E:window-status-current-style},default},"
	"#{E:window-status-current-style},"
	"#{E:window-status-style}"
	"}"
	"#{?#{&&:#{window_last_flag},"
	"#{!=:#{E:window-status-last-style},default}}, "
	"#{E:window-status-last-style},"
	"}"
	"#{?#{&&:#{window_bell_flag},"
	"#{!=:#{E:window-status-bell-style},default}}, "
	"#{E:window-status-bell-style},"
	"#{?#{&&:#{||:#{window_activity_flag},"
	"#{window_silence_flag}},"
	"#{!=:"
	"#{E:window-status-activity-style},"
	"default}}, "
	"#{E:window-status-activity-style},"
	"}"
	"}"
	"]"
	"#[push-default]"
	"#{T:window-status-current-format}"
	"#[pop-default]"
	"#[norange list=on default]"
	"#{?window_end_flag,,#{window-status-separator}}"
	"}"
	"#[nolist align=right range=right #{E:status-right-style}]"
	"#[push-default]"
	"#{T;=/#{status-right-length}:status-right}"
	"#[pop-default]"
	"#[norange default]",

	"#[align=centre]#{P:#{?pane_active,#[reverse],}"
	"#{pane_index}[#{pane_width}x#{pane_height}]#[default] }",
	nullptr
};

// 2147483647 is the largest 32-bit signed int and the upper bound of most NUM rows. Other rows use
// smaller bounds: repeat-time and both status length rows use 32767, pane-base-index 65535 and
// session-snapshot-history 100000.
static constexpr unsigned num_max = 2147483647;

// Builds one option_definition from designated initializers. C++ requires those to follow the
// order in which the fields are declared, so every row here names fields in the same relative
// order (name, type, scope, flags, ...). Fields a row leaves out are value-initialised: zero
// flags, null choices, null pattern and so on. __VA_ARGS__ lets the commas inside the list pass
// through the macro.
#define OPT(...) \
	option_definition \
	{ \
		__VA_ARGS__ \
	}

// A string, number, flag, choice, key or colour row in one line each.
#define STR(n, sc, def, txt) \
	OPT(.name = n, .type = OPT_STRING, .scope = sc, .default_str = def, .text = txt)
// Like STR, plus OPT_IS_STYLE and a "," separator on every style row. Several defaults hold commas
// ("bg=yellow,fg=black"), and some are formats such as "#{E:mode-style}" rather than literal
// styles.
#define STYLE(n, sc, def, txt) \
	OPT(.name = n, .type = OPT_STRING, .scope = sc, .flags = OPT_IS_STYLE, .default_str = def, \
	    .separator = ",", .text = txt)
// lo and hi fill minimum and maximum, def fills default_num, and u is a unit word or nullptr. In
// every row shown the default lies between lo and hi, for example buffer-limit's 50 within 1 to
// num_max.
#define NUM(n, sc, lo, hi, def, u, txt) \
	OPT(.name = n, .type = OPT_NUMBER, .scope = sc, .minimum = lo, .maximum = hi, \
	    .default_num = def, .text = txt, .unit = u)
// The default is 0 or 1 in every FLAG row.
#define FLAG(n, sc, def, txt) \
	OPT(.name = n, .type = OPT_FLAG, .scope = sc, .default_num = def, .text = txt)
// ch must be one of the nullptr-ended arrays above, and def is a position in it, not a label.
#define CHOICE(n, sc, ch, def, txt) \
	OPT(.name = n, .type = OPT_CHOICE, .scope = sc, .choices = ch, .default_num = def, \
	    .text = txt)
// The key value goes in default_num, like the key constants above.
#define KEY(n, sc, def, txt) \
	OPT(.name = n, .type = OPT_KEY, .scope = sc, .default_num = def, .text = txt)
// The colour goes in default_num. The pane-colours row is also OPT_COLOUR but is an array, so it
// uses OPT directly with an empty default_str.
#define COLOUR(n, sc, def, txt) \
	OPT(.name = n, .type = OPT_COLOUR, .scope = sc, .default_num = def, .text = txt)
// Each hook is an OPT_COMMAND row flagged both OPT_IS_ARRAY and OPT_IS_HOOK, with an empty
// default_str and separator. Only the name and scope vary.
#define HOOK(n, sc) \
	OPT(.name = n, .type = OPT_COMMAND, .scope = sc, .flags = OPT_IS_ARRAY | OPT_IS_HOOK, \
	    .default_str = "", .separator = "")

// Short names for the scope bits, so that each row fits the macros' argument lists.
static constexpr int S_SERVER = SCOPE_SERVER;
static constexpr int S_SESSION = SCOPE_SESSION;
static constexpr int S_WINDOW = SCOPE_WINDOW;
// Pane rows carry SCOPE_WINDOW as well as SCOPE_PANE, so a test for the window bit matches both
// S_WINDOW and S_PANE rows, while a test for SCOPE_PANE matches S_PANE rows only.
static constexpr int S_PANE = SCOPE_WINDOW | SCOPE_PANE;

// Rows are grouped as server, session, window and pane, then hooks, sorted by name within each
// group (aggressive-resize to xterm-keys, for example). A new row goes before the closing
// option_definition{}, whose null name ends the table. options_table_size, being std::size minus
// one, excludes that sentinel and needs no edit when rows are added.
const option_definition options_table[] = {
	KEY("backspace", S_SERVER, key_backspace, "The key to send for backspace."),
	NUM("buffer-limit", S_SERVER, 1, num_max, 50, nullptr,
	    "The maximum number of automatic buffers. When this is reached, the oldest buffer "
	    "is deleted."),
	OPT(.name = "command-alias", .type = OPT_STRING, .scope = S_SERVER, .flags = OPT_IS_ARRAY,
	    .default_str = "split-pane=split-window,splitp=split-window,"
	                   "server-info=show-messages -JT,info=show-messages -JT,"
	                   "choose-window=choose-tree -w,choose-session=choose-tree -s",
	    .separator = ",",
	    .text = "Array of command aliases. Each entry is an alias and a command separated by "
	            "'='."),
	STR("copy-command", S_SERVER, "",
	    "Shell command run when text is copied. If empty, no command is run."),
	COLOUR("cursor-colour", S_PANE, colour_none, "Colour of the cursor."),
	CHOICE("cursor-style", S_PANE, cursor_style_choices, 0, "Style of the cursor."),
	STR("default-terminal", S_SERVER, "screen-256color",
	    "Default for the 'TERM' environment variable."),
	STR("editor", S_SERVER, "/usr/bin/vi", "Editor run to edit files."),
	NUM("escape-time", S_SERVER, 0, num_max, 500, "milliseconds",
	    "Time to wait before assuming a key is Escape."),
	FLAG("exit-empty", S_SERVER, 1, "Whether the server should exit if there are no sessions."),
	FLAG("exit-unattached", S_SERVER, 0,
	    "Whether the server should exit if there are no attached clients."),
	CHOICE("extended-keys", S_SERVER, off_on_always_choices, 0,
	    "Whether to request extended key sequences from terminals that support it."),
	FLAG("focus-events", S_SERVER, 0, "Whether to send focus events to applications."),
	STR("history-file", S_SERVER, "",
	    "Location of the command prompt history file. Empty does not write a history file."),
	NUM("message-limit", S_SERVER, 0, num_max, 1000, nullptr,
	    "Maximum number of server messages to keep."),
	NUM("prompt-history-limit", S_SERVER, 0, num_max, 100, nullptr,
	    "Maximum number of commands to keep in history."),
	OPT(.name = "session-restore-commands", .type = OPT_STRING, .scope = S_SERVER,
	    .flags = OPT_IS_ARRAY, .default_str = "", .separator = ",",
	    .text = "List of patterns of pane commands that restore-sessions starts again. A pane "
	            "whose command matches none starts the default shell."),
	FLAG("session-snapshot", S_SERVER, 0,
	    "Whether to keep a snapshot of the sessions, windows and panes for restore-sessions, in "
	    "a private file named after the socket under $XDG_STATE_HOME/vorn or "
	    "~/.local/state/vorn. It is written a few seconds after changes and when the server "
	    "exits (unless panes closed just before: those are kept). The file an earlier server "
	    "left is kept as NAME.previous for restore-sessions."),
	NUM("session-snapshot-history", S_SERVER, 0, 100000, 0, "lines",
	    "Number of lines of each pane's history and screen to keep in the session snapshot."),
	CHOICE("set-clipboard", S_SERVER, set_clipboard_choices, 1,
	    "Whether to attempt to set the system clipboard ('on' or 'external') and whether to "
	    "allow applications to create paste buffers with an escape sequence ('on' only)."),
	OPT(.name = "terminal-overrides", .type = OPT_STRING, .scope = S_SERVER,
	    .flags = OPT_IS_ARRAY, .default_str = "", .separator = ",",
	    .text = "List of terminal capabilities overrides."),
	OPT(.name = "terminal-features", .type = OPT_STRING, .scope = S_SERVER,
	    .flags = OPT_IS_ARRAY,
	    .default_str = "xterm*:clipboard:ccolour:cstyle:focus:title,screen*:title",
	    .separator = ",",
	    .text = "List of terminal features, used if they cannot be automatically detected."),
	OPT(.name = "user-keys", .type = OPT_STRING, .scope = S_SERVER, .flags = OPT_IS_ARRAY,
	    .default_str = "", .separator = ",",
	    .text = "User key assignments. Each sequence in the list is translated into a key: "
	            "'User0', 'User1' and so on."),

	CHOICE("activity-action", S_SESSION, action_choices, 3,
	    "Action to take on an activity alert."),
	NUM("assume-paste-time", S_SESSION, 0, num_max, 1, "milliseconds",
	    "Maximum time between input to assume it is pasting rather than typing."),
	NUM("base-index", S_SESSION, 0, num_max, 0, nullptr,
	    "Default index of the first window in each session."),
	CHOICE("bell-action", S_SESSION, action_choices, 1, "Action to take on a bell alert."),
	STR("default-command", S_SESSION, "",
	    "Default command to run in new panes. If empty, a shell is started."),
	STR("default-shell", S_SESSION, "/bin/sh", "Location of default shell."),
	OPT(.name = "default-size", .type = OPT_STRING, .scope = S_SESSION, .default_str = "80x24",
	    .pattern = "[0-9]*x[0-9]*", .text = "Initial size of new sessions."),
	FLAG("destroy-unattached", S_SESSION, 0,
	    "Whether to destroy sessions when they have no attached clients."),
	CHOICE("detach-on-destroy", S_SESSION, detach_on_destroy_choices, 1,
	    "Whether to detach when a session is destroyed, or switch the client to another "
	    "session if any exist."),
	COLOUR("display-panes-active-colour", S_SESSION, colour_red,
	    "Colour of the active pane for 'display-panes'."),
	COLOUR("display-panes-colour", S_SESSION, colour_blue,
	    "Colour of not active panes for 'display-panes'."),
	NUM("display-panes-time", S_SESSION, 1, num_max, 1000, "milliseconds",
	    "Time for which 'display-panes' should show pane numbers."),
	NUM("display-time", S_SESSION, 0, num_max, 750, "milliseconds",
	    "Time for which status line messages should appear."),
	NUM("history-limit", S_SESSION, 0, num_max, 2000, "lines",
	    "Maximum number of lines to keep in the history for each pane. If changed, the new "
	    "value applies only to new panes."),
	STR("key-table", S_SESSION, "root",
	    "Default key table. Key presses are first looked up in this table."),
	NUM("lock-after-time", S_SESSION, 0, num_max, 0, "seconds",
	    "Time after which a client is locked if not used."),
	// vlock locks any terminal with the user's password (Debian's vlock
	// package); without it locking says the program is missing.
	STR("lock-command", S_SESSION, "vlock", "Shell command to run to lock a client."),
	STYLE("message-command-style", S_SESSION, "bg=black,fg=yellow",
	    "Style of the command prompt when in command mode, if 'mode-keys' is set to 'vi'."),
	STYLE("message-style", S_SESSION, "bg=yellow,fg=black", "Style of the command prompt."),
	FLAG("mouse", S_SESSION, 0,
	    "Whether the mouse is recognised and mouse key bindings are executed. Applications "
	    "inside panes can use the mouse even when 'off'."),
	KEY("prefix", S_SESSION, key_ctrl_b, "The prefix key."),
	KEY("prefix2", S_SESSION, key_none, "A second prefix key."),
	FLAG("renumber-windows", S_SESSION, 0,
	    "Whether windows are automatically renumbered rather than leaving gaps."),
	NUM("repeat-time", S_SESSION, 0, 32767, 500, "milliseconds",
	    "Time to wait for a key binding to repeat, if it is bound with the '-r' flag."),
	FLAG("set-titles", S_SESSION, 0, "Whether to set the terminal title, if supported."),
	STR("set-titles-string", S_SESSION, "#S:#I:#W - \"#T\" #{session_alerts}",
	    "Format of the terminal title to set."),
	CHOICE(
	    "silence-action", S_SESSION, action_choices, 3, "Action to take on a silence alert."),
	CHOICE("status", S_SESSION, status_choices, 1, "Number of lines in the status line."),
	COLOUR("status-bg", S_SESSION, colour_default,
	    "Background colour of the status line. This option is deprecated, use "
	    "'status-style' instead."),
	COLOUR("status-fg", S_SESSION, colour_default,
	    "Foreground colour of the status line. This option is deprecated, use "
	    "'status-style' instead."),
	OPT(.name = "status-format", .type = OPT_STRING, .scope = S_SESSION, .flags = OPT_IS_ARRAY,
	    .default_arr = status_format_default,
	    .text = "Formats for the status lines. Each array member is the format for one status "
	            "line. The default status line is made up of several components which may be "
	            "configured individually with other options such as 'status-left'."),
	NUM("status-interval", S_SESSION, 0, num_max, 15, "seconds",
	    "Number of seconds between status line updates."),
	CHOICE("status-justify", S_SESSION, status_justify_choices, 0,
	    "Position of the window list in the status line."),
	CHOICE("status-keys", S_SESSION, keys_choices, 0, "Key set to use at the command prompt."),
	STR("status-left", S_SESSION, "[#{session_name}] ",
	    "Contents of the left side of the status line."),
	NUM("status-left-length", S_SESSION, 0, 32767, 10, nullptr,
	    "Maximum width of the left side of the status line."),
	STYLE("status-left-style", S_SESSION, "default",
	    "Style of the left side of the status line."),
	CHOICE("status-position", S_SESSION, status_position_choices, 1,
	    "Position of the status line."),
	STR("status-right", S_SESSION,
	    "#{?window_bigger,[#{window_offset_x}#,#{window_offset_y}] ,}"
	    "\"#{=21:pane_title}\" %H:%M %d-%b-%y",
	    "Contents of the right side of the status line."),
	NUM("status-right-length", S_SESSION, 0, 32767, 40, nullptr,
	    "Maximum width of the right side of the status line."),
	STYLE("status-right-style", S_SESSION, "default",
	    "Style of the right side of the status line."),
	STYLE("status-style", S_SESSION, "bg=green,fg=black", "Style of the status line."),
	OPT(.name = "update-environment", .type = OPT_STRING, .scope = S_SESSION,
	    .flags = OPT_IS_ARRAY,
	    .default_str = "DISPLAY KRB5CCNAME SSH_ASKPASS SSH_AUTH_SOCK SSH_AGENT_PID "
	                   "SSH_CONNECTION WINDOWID XAUTHORITY",
	    .text = "List of environment variables to update in the session environment when a "
	            "client is attached."),
	CHOICE("visual-activity", S_SESSION, off_on_both_choices, 0,
	    "How activity alerts should be shown: a message ('on'), a message and a bell "
	    "('both') or nothing ('off')."),
	CHOICE("visual-bell", S_SESSION, off_on_both_choices, 0,
	    "How bell alerts should be shown: a message ('on'), a message and a bell ('both') "
	    "or nothing ('off')."),
	CHOICE("visual-silence", S_SESSION, off_on_both_choices, 0,
	    "How silence alerts should be shown: a message ('on'), a message and a bell "
	    "('both') or nothing ('off')."),
	STR("word-separators", S_SESSION, "!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~",
	    "Characters considered to separate words."),

	FLAG("aggressive-resize", S_WINDOW, 0,
	    "When 'window-size' is 'smallest', whether the maximum size of a window is the "
	    "smallest attached session where it is the current window ('on') or the smallest "
	    "session it is linked to ('off')."),
	FLAG("allow-passthrough", S_PANE, 0,
	    "Whether applications are allowed to use the escape sequence to bypass vorn."),
	FLAG("allow-rename", S_PANE, 0,
	    "Whether applications are allowed to use the escape sequence to rename windows."),
	FLAG("alternate-screen", S_PANE, 1,
	    "Whether applications are allowed to use the alternate screen."),
	FLAG("automatic-rename", S_WINDOW, 1, "Whether windows are automatically renamed."),
	STR("automatic-rename-format", S_WINDOW,
	    "#{?pane_in_mode,[vorn],#{pane_current_command}}#{?pane_dead,[dead],}",
	    "Format used to automatically rename windows."),
	COLOUR("clock-mode-colour", S_WINDOW, colour_blue, "Colour of the clock in clock mode."),
	CHOICE("clock-mode-style", S_WINDOW, clock_mode_style_choices, 1,
	    "Time format of the clock in clock mode."),
	STYLE("copy-mode-match-style", S_WINDOW, "bg=cyan,fg=black",
	    "Style of search matches in copy mode."),
	STYLE("copy-mode-current-match-style", S_WINDOW, "bg=magenta,fg=black",
	    "Style of the current search match in copy mode."),
	STYLE("copy-mode-mark-style", S_WINDOW, "bg=red,fg=black",
	    "Style of the marked line in copy mode."),
	STYLE("copy-mode-selection-style", S_WINDOW, "#{E:mode-style}",
	    "Style of the selection in copy mode."),
	STR("fill-character", S_WINDOW, "", "Character used to fill unused parts of window."),
	STR("main-pane-height", S_WINDOW, "24",
	    "Height of the main pane in the 'main-horizontal' layout. This may be a percentage, "
	    "for example '10%'."),
	STR("main-pane-width", S_WINDOW, "80",
	    "Width of the main pane in the 'main-vertical' layout. This may be a percentage, for "
	    "example '10%'."),
	STYLE("menu-style", S_WINDOW, "default", "Default style of menus."),
	STYLE("menu-selected-style", S_WINDOW, "#{E:mode-style}",
	    "Style of the selected item in menus."),
	STYLE("menu-border-style", S_WINDOW, "default", "Style of menu borders."),
	CHOICE("menu-border-lines", S_WINDOW, popup_border_lines_choices, 0,
	    "Type of characters used to draw menu border lines. Some of these are only "
	    "supported on terminals with UTF-8 support."),
	CHOICE("mode-keys", S_WINDOW, keys_choices, 0, "Key set used in copy mode."),
	STYLE("mode-style", S_WINDOW, "bg=yellow,fg=black",
	    "Style of indicators and highlighting in modes."),
	FLAG("monitor-activity", S_WINDOW, 0, "Whether an alert is triggered by activity."),
	FLAG("monitor-bell", S_WINDOW, 1, "Whether an alert is triggered by a bell."),
	NUM("monitor-silence", S_WINDOW, 0, num_max, 0, nullptr,
	    "Time after which an alert is triggered by silence. Zero means no alert."),
	STR("other-pane-height", S_WINDOW, "0",
	    "Height of the other panes in the 'main-horizontal' layout. This may be a "
	    "percentage, for example '10%'."),
	STR("other-pane-width", S_WINDOW, "0",
	    "Width of the other panes in the 'main-vertical' layout. This may be a percentage, "
	    "for example '10%'."),
	STYLE("pane-active-border-style", S_WINDOW,
	    "#{?pane_in_mode,fg=yellow,#{?synchronize-panes,fg=red,fg=green}}",
	    "Style of the active pane border."),
	NUM("pane-base-index", S_WINDOW, 0, 65535, 0, nullptr,
	    "Index of the first pane in each window."),
	STR("pane-border-format", S_PANE,
	    "#{?pane_active,#[reverse],}#{pane_index}#[default] \"#{pane_title}\"",
	    "Format of text in the pane status lines."),
	CHOICE("pane-border-indicators", S_WINDOW, pane_border_indicators_choices, 1,
	    "Whether to indicate the active pane by colouring border or displaying arrow "
	    "markers."),
	CHOICE("pane-border-lines", S_WINDOW, pane_border_lines_choices, 0,
	    "Type of characters used to draw pane border lines. Some of these are only "
	    "supported on terminals with UTF-8 support."),
	CHOICE("pane-border-status", S_WINDOW, pane_border_status_choices, 0,
	    "Position of the pane status lines."),
	STYLE("pane-border-style", S_WINDOW, "default", "Style of the pane status lines."),
	OPT(.name = "pane-colours", .type = OPT_COLOUR, .scope = S_PANE, .flags = OPT_IS_ARRAY,
	    .default_str = "", .text = "The default colour palette for colours zero to 255."),
	STYLE("popup-style", S_WINDOW, "default", "Default style of popups."),
	STYLE("popup-border-style", S_WINDOW, "default", "Default style of popup borders."),
	CHOICE("popup-border-lines", S_WINDOW, popup_border_lines_choices, 0,
	    "Type of characters used to draw popup border lines. Some of these are only "
	    "supported on terminals with UTF-8 support."),
	CHOICE("remain-on-exit", S_PANE, remain_on_exit_choices, 0,
	    "Whether panes should remain ('on') or be automatically killed ('off' or "
	    "'failed') when the program inside exits."),
	STR("remain-on-exit-format", S_PANE,
	    "Pane is dead ("
	    "#{?#{!=:#{pane_dead_status},},status #{pane_dead_status},}"
	    "#{?#{!=:#{pane_dead_signal},},signal #{pane_dead_signal},}, "
	    "#{t:pane_dead_time})",
	    "Message shown after the program in a pane has exited, if remain-on-exit is "
	    "enabled."),
	FLAG("scroll-on-clear", S_PANE, 1,
	    "Whether the contents of the screen should be scrolled into history when clearing "
	    "the whole screen."),
	FLAG("synchronize-panes", S_PANE, 0,
	    "Whether typing should be sent to all panes simultaneously."),
	STYLE("window-active-style", S_PANE, "default", "Default style of the active pane."),
	CHOICE("window-size", S_WINDOW, window_size_choices, 3,
	    "How window size is calculated. 'latest' uses the size of the most recently used "
	    "client, 'largest' the largest client, 'smallest' the smallest client and "
	    "'manual' a size set by the 'resize-window' command."),
	STYLE("window-style", S_PANE, "default",
	    "Default style of panes that are not the active pane."),
	STYLE("window-status-activity-style", S_WINDOW, "reverse",
	    "Style of windows in the status line with an activity alert."),
	STYLE("window-status-bell-style", S_WINDOW, "reverse",
	    "Style of windows in the status line with a bell alert."),
	STR("window-status-current-format", S_WINDOW, "#I:#W#{?window_flags,#{window_flags}, }",
	    "Format of the current window in the status line."),
	STYLE("window-status-current-style", S_WINDOW, "default",
	    "Style of the current window in the status line."),
	STR("window-status-format", S_WINDOW, "#I:#W#{?window_flags,#{window_flags}, }",
	    "Format of windows in the status line, except the current window."),
	STYLE("window-status-last-style", S_WINDOW, "default",
	    "Style of the last window in the status line."),
	STR("window-status-separator", S_WINDOW, " ",
	    "Separator between windows in the status line."),
	STYLE("window-status-style", S_WINDOW, "default",
	    "Style of windows in the status line, except the current and last windows."),
	FLAG("wrap-search", S_WINDOW, 1,
	    "Whether searching in copy mode should wrap at the top or bottom."),
	FLAG("xterm-keys", S_WINDOW, 1,
	    "Whether xterm-style function key sequences should be sent. This option is no "
	    "longer used."),

	HOOK("after-bind-key", S_SESSION),
	HOOK("after-capture-pane", S_SESSION),
	HOOK("after-copy-mode", S_SESSION),
	HOOK("after-display-message", S_SESSION),
	HOOK("after-display-panes", S_SESSION),
	HOOK("after-kill-pane", S_SESSION),
	HOOK("after-list-buffers", S_SESSION),
	HOOK("after-list-clients", S_SESSION),
	HOOK("after-list-keys", S_SESSION),
	HOOK("after-list-panes", S_SESSION),
	HOOK("after-list-sessions", S_SESSION),
	HOOK("after-list-windows", S_SESSION),
	HOOK("after-load-buffer", S_SESSION),
	HOOK("after-lock-server", S_SESSION),
	HOOK("after-new-session", S_SESSION),
	HOOK("after-new-window", S_SESSION),
	HOOK("after-paste-buffer", S_SESSION),
	HOOK("after-pipe-pane", S_SESSION),
	HOOK("after-queue", S_SESSION),
	HOOK("after-refresh-client", S_SESSION),
	HOOK("after-rename-session", S_SESSION),
	HOOK("after-rename-window", S_SESSION),
	HOOK("after-resize-pane", S_SESSION),
	HOOK("after-resize-window", S_SESSION),
	HOOK("after-save-buffer", S_SESSION),
	HOOK("after-select-layout", S_SESSION),
	HOOK("after-select-pane", S_SESSION),
	HOOK("after-select-window", S_SESSION),
	HOOK("after-send-keys", S_SESSION),
	HOOK("after-set-buffer", S_SESSION),
	HOOK("after-set-environment", S_SESSION),
	HOOK("after-set-hook", S_SESSION),
	HOOK("after-set-option", S_SESSION),
	HOOK("after-show-environment", S_SESSION),
	HOOK("after-show-messages", S_SESSION),
	HOOK("after-show-options", S_SESSION),
	HOOK("after-split-window", S_SESSION),
	HOOK("after-unbind-key", S_SESSION),
	HOOK("alert-activity", S_SESSION),
	HOOK("alert-bell", S_SESSION),
	HOOK("alert-silence", S_SESSION),
	HOOK("client-active", S_SESSION),
	HOOK("client-attached", S_SESSION),
	HOOK("client-detached", S_SESSION),
	HOOK("client-focus-in", S_SESSION),
	HOOK("client-focus-out", S_SESSION),
	HOOK("client-resized", S_SESSION),
	HOOK("client-session-changed", S_SESSION),
	HOOK("pane-died", S_PANE),
	HOOK("pane-exited", S_PANE),
	HOOK("pane-focus-in", S_PANE),
	HOOK("pane-focus-out", S_PANE),
	HOOK("pane-mode-changed", S_PANE),
	HOOK("pane-set-clipboard", S_PANE),
	HOOK("pane-title-changed", S_PANE),
	HOOK("session-closed", S_SESSION),
	HOOK("session-created", S_SESSION),
	HOOK("session-renamed", S_SESSION),
	HOOK("session-window-changed", S_SESSION),
	HOOK("window-layout-changed", S_WINDOW),
	HOOK("window-linked", S_SESSION),
	HOOK("window-pane-changed", S_WINDOW),
	HOOK("window-renamed", S_WINDOW),
	HOOK("window-resized", S_WINDOW),
	HOOK("window-unlinked", S_SESSION),

	option_definition{},
};

// Every row is listed in tests/model/options_table.golden.
const unsigned options_table_size = std::size(options_table) - 1;
