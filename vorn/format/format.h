// The format language: text with #{...} replacements, #(...) shell commands,
// one-letter aliases (#S, #W, ...) and optional time escapes, expanded
// against a format_context naming the client, session, winlink, window, pane
// and paste buffer in question plus variables the caller adds. A context is
// owned by whoever created it, for one expansion site. Single-threaded (the
// server loop); job callbacks arrive from the same loop.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct buffer_entry;
struct client;
struct queue_item;
struct session;
struct window;
struct window_pane;
struct winlink;
struct format_context;
struct parse_request;

enum format_type {
	FORMAT_TYPE_NONE,
	FORMAT_TYPE_SESSION,
	FORMAT_TYPE_WINDOW,
	FORMAT_TYPE_PANE,
};

// Context flags.
enum : int {
	FORMAT_STATUS = 0x1, // for a status line: finished jobs redraw the client's status
	FORMAT_FORCE = 0x2, // re-run #(...) commands on every expansion
	FORMAT_NOJOBS = 0x4, // #(...) gives nothing
	FORMAT_VERBOSE = 0x8, // every step also goes to the requesting item's output
};

// Tags that key #(...) records and loop contexts by object.
inline constexpr uint32_t FORMAT_WINDOW_TAG = 0x40000000u;
inline constexpr uint32_t FORMAT_PANE_TAG = 0x80000000u;

// Nesting limit of one expansion.
inline constexpr unsigned FORMAT_LOOP_LIMIT = 100;

// Computes a variable on first use; false means "no value".
using format_lazy_fn = bool (*)(format_context *ft, std::string *out);

enum format_var_kind {
	FORMAT_VAR_TEXT,
	FORMAT_VAR_TIME,
	FORMAT_VAR_LAZY
};

// One caller variable. A lazy one becomes text once computed.
struct format_var {
	format_var_kind kind = FORMAT_VAR_TEXT;
	std::string text;
	time_t seconds = 0;
	format_lazy_fn lazy = nullptr;
};

struct format_context {
	format_type type = FORMAT_TYPE_NONE;
	client *c = nullptr; // holds a reference while the context exists
	session *s = nullptr;
	winlink *wl = nullptr;
	window *w = nullptr;
	window_pane *wp = nullptr;
	buffer_entry *pb = nullptr;
	queue_item *item = nullptr;
	uint32_t tag = 0; // 0, window id | FORMAT_WINDOW_TAG or pane id | FORMAT_PANE_TAG
	int flags = 0; // FORMAT_*
	time_t now = 0; // taken at first need, then fixed; 0 until then
	struct tm tm {};
	std::map<std::string, format_var, std::less<>> vars;
};

// What the command queue provides: the item's own variables, its output for
// verbose expansion. Members may be null. The commands layer installs its
// table at start-up (format_install_services); until then, or after null is
// set, items add nothing.
struct format_queue_ops {
	// Adds the item's variables (and its mouse event's) to a new context.
	void (*merge)(format_context *ft, queue_item *item);
	// Prints one line to the item's output.
	void (*print)(queue_item *item, const char *line);
};
void format_set_queue_ops(const format_queue_ops *ops);
// Lets options expand formats in styles (#{...} in a style option); once at
// start-up.
void format_install_style_expander();

// A context holds a reference to its client (when given), released when it
// is destroyed.
void format_context_destroy(format_context *ft);
struct format_context_deleter {
	void
	operator()(format_context *ft) const
	{
		format_context_destroy(ft);
	}
};
using format_context_ptr = std::unique_ptr<format_context, format_context_deleter>;
format_context_ptr format_context_create(client *c, queue_item *item, uint32_t tag, int flags);

void format_set_text(format_context *ft, std::string_view name, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void format_set_time(format_context *ft, std::string_view name, time_t seconds);
void format_set_lazy(format_context *ft, std::string_view name, format_lazy_fn fn);

// Fills the objects, deriving the missing ones (client -> session -> current
// winlink -> window -> active pane) and the context type.
void format_defaults(format_context *ft, client *c, session *s, winlink *wl, window_pane *wp);
format_context_ptr format_context_for(
    queue_item *item, client *c, session *s, winlink *wl, window_pane *wp);

std::string format_expand_text(format_context *ft, std::string_view text);
// Also applies the time escapes of strftime with the expansion's local time.
std::string format_expand_text_time(format_context *ft, std::string_view text);
// One expansion for the given objects with a context made for it.
std::string format_expand_for(
    std::string_view text, queue_item *item, client *c, session *s, winlink *wl, window_pane *wp);

// False for an absent text, "" and exactly "0".
bool format_truth(const char *text);
bool format_truth(std::string_view text);

// Visits every caller variable and then every built-in variable with a value.
void format_visit(
    format_context *ft, void (*cb)(const char *name, const char *value, void *arg), void *arg);

// Display width of expanded text, skipping "#[...]" style directives.
unsigned format_display_width(std::string_view text);
// The text showing only its first (last) limit columns, style directives kept.
std::string format_keep_left(std::string_view text, unsigned limit);
std::string format_keep_right(std::string_view text, unsigned limit);

// The time of the expansion (fixed once taken).
time_t format_now(format_context *ft);
