// Option sets: named values arranged in a tree where a set that lacks an
// option defers to its parent. Every known option has one row in the static
// option table (options_table.cpp); names beginning with '@' are free-form
// user options. The server owns the three global sets; sessions, windows and
// panes own theirs. Single-threaded (the server loop).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct options;
struct options_entry;
struct options_array_item;
struct cmd_list;
struct style;
struct format_context;
struct args;
struct find_state;

enum option_type {
	OPT_STRING = 0,
	OPT_NUMBER = 1,
	OPT_KEY = 2,
	OPT_COLOUR = 3,
	OPT_FLAG = 4,
	OPT_CHOICE = 5,
	OPT_COMMAND = 6,
};

// Scope bits of a row; also the result of options_target_by_*.
enum : int {
	SCOPE_NONE = 0,
	SCOPE_SERVER = 0x1,
	SCOPE_SESSION = 0x2,
	SCOPE_WINDOW = 0x4,
	SCOPE_PANE = 0x8,
};

enum : int {
	OPT_IS_ARRAY = 0x1,
	OPT_IS_HOOK = 0x2,
	OPT_IS_STYLE = 0x4,
};

// One row of the option table. The table ends with a row whose name is null.
struct option_definition {
	const char *name = nullptr;
	option_type type = OPT_STRING;
	int scope = 0;
	int flags = 0;
	unsigned minimum = 0;
	unsigned maximum = 0;
	const char *const *choices = nullptr; // null-terminated; value is the index
	const char *default_str = nullptr; // strings and arrays
	long long default_num = 0; // numbers, keys, colours, flags, choices
	const char *const *default_arr = nullptr; // null-terminated array items
	const char *separator = nullptr; // null: space and comma; "": one item
	const char *pattern = nullptr; // shell pattern a string must match
	const char *text = nullptr; // description
	const char *unit = nullptr; // "milliseconds", "seconds", "lines"
};

extern const option_definition options_table[];
extern const unsigned options_table_size; // rows, not counting the end row

// The global sets: created and filled with defaults at start-up.
extern options *global_server_options;
extern options *global_session_options;
extern options *global_window_options;

// Creates the three global sets filled with the table defaults, and frees them.
void options_create_globals();
void options_free_globals();

// Sets and entries.
options *options_create(options *parent);
void options_destroy(options *oo);
options *options_parent_of(options *oo);
void options_reparent(options *oo, options *parent);
options_entry *options_iter_first(options *oo);
options_entry *options_iter_next(options_entry *o);
options_entry *options_lookup_local(options *oo, std::string_view name);
options_entry *options_lookup(options *oo, std::string_view name);
options_entry *options_insert_entry(options *oo, std::string_view name);
void options_delete_entry(options_entry *o);
options_entry *options_insert_blank(options *oo, const option_definition *oe);
options_entry *options_insert_default(options *oo, const option_definition *oe);
std::string options_default_text(const option_definition *oe);
const char *options_entry_name(const options_entry *o);
options *options_entry_set(const options_entry *o);
const option_definition *options_entry_definition(const options_entry *o);
bool options_entry_is_array(const options_entry *o);
bool options_entry_is_text(const options_entry *o);

// Arrays. Items are sparse: indexes need not be contiguous.
void options_list_clear(options_entry *o);
options_array_item *options_list_get(options_entry *o, unsigned idx);
options_array_item *options_list_first(options_entry *o);
options_array_item *options_list_next(options_array_item *a);
unsigned options_list_item_index(const options_array_item *a);
// The string of a string item, empty for other kinds.
const std::string &options_list_item_string(const options_array_item *a);
// The number of a colour item.
long long options_list_item_number(const options_array_item *a);
// The command list of a command item (not referenced), or null.
cmd_list *options_list_item_commands(const options_array_item *a);
std::string options_list_item_value(const options_entry *o, const options_array_item *a);
// value null removes the item. Returns false and sets *cause on failure.
bool options_list_put(
    options_entry *o, unsigned idx, const char *value, bool append, std::string *cause);
bool options_list_assign_text(options_entry *o, std::string_view text, std::string *cause);

// Text forms and user input.
std::string options_value_text(const options_entry *o, int idx, bool numeric);
// Splits "name[3]" into name and index (-1 without). False when invalid.
bool options_split_index(std::string_view text, std::string *name, int *idx);
options_entry *options_lookup_indexed(options *oo, std::string_view text, int *idx, bool only);
// The option name the user means (exact, alternative or unique prefix), or
// empty. *ambiguous is set when several options begin with the text.
std::string options_resolve_name(std::string_view text, int *idx, bool *ambiguous);
options_entry *options_resolve_lookup(
    options *oo, std::string_view text, int *idx, bool only, bool *ambiguous);
// Sets an option from user text; value null means none. False and *cause
// on failure, leaving the old value in place.
bool options_assign_text(options *oo, const option_definition *oe, std::string_view name,
    const char *value, bool append, std::string *cause);
int options_choice_index(const option_definition *oe, std::string_view value, std::string *cause);
const option_definition *options_definition_find(std::string_view name);
// Whether a set could hold an option of this name: a user option ("@...") or
// a table option (also under its alternative spelling).
bool options_name_possible(std::string_view name);
const char *options_alternative_name(std::string_view name);

// Typed access through the parents; misuse is a programming error (fatal).
const std::string &options_text(options *oo, std::string_view name);
long long options_number(options *oo, std::string_view name);
options_entry *options_put_text(options *oo, std::string_view name, bool append, const char *fmt,
    ...) __attribute__((format(printf, 4, 5)));
options_entry *options_put_number(options *oo, std::string_view name, long long value);
// The parsed style of a string option, cached until the value changes; null
// when it does not parse or is not a string. A value holding a format is
// expanded with ft first (and not cached); without ft it gives the default
// style.
const style *options_string_to_style(
    options *oo, std::string_view name, format_context *ft = nullptr);
// How a style value holding a format is expanded. The format layer installs
// it as it makes its first context, so any caller with a context has it.
using options_expand_fn = std::string (*)(format_context *ft, std::string_view text);
void options_set_expander(options_expand_fn expand);

// The choice of a set for the option commands, from what the command's
// flags and target resolved to. Null members mean "not found".
struct options_target_request {
	bool global = false; // -g
	bool server = false; // -s
	bool pane = false; // -p
	bool window = false; // -w or a window command
	const char *target = nullptr; // the -t text, or null
	options *session_set = nullptr;
	options *window_set = nullptr;
	options *pane_set = nullptr;
};
int options_target_by_name(
    const options_target_request *req, std::string_view name, options **oo, std::string *cause);
int options_target_by_flags(const options_target_request *req, options **oo, std::string *cause);
// The same from a command's flags (-g -s -p -w -t) and its resolved target.
options_target_request options_target_from_command(
    const args *a, bool window_command, const find_state *fs);
int options_target_by_name(const args *a, bool window_command, std::string_view name,
    const find_state *fs, options **oo, std::string *cause);
int options_target_by_flags(
    const args *a, bool window_command, const find_state *fs, options **oo, std::string *cause);
bool options_unset_entry(options_entry *o, int idx, std::string *cause);
// Applies a changed option to everything that depends on it.
void options_push_changes(const char *name);
// Copies the server options the emulation reads into its settings.
void options_copy_emulation_settings();
