/*
 * Tests the option model through its text interface. set_text acts like a user's set command: it
 * resolves a possibly abbreviated or indexed name, then sends the value to one of three paths.
 * Those are an indexed item put, a whole-array assignment or a plain assignment, and the result is
 * either the cause or "ok:" plus the resulting text. The assign table rebuilds the globals before
 * each row, so rows never see one another's values. Other tests cover inheritance through parent
 * sets, reparenting, unsetting, user "@" options, array gaps, name splitting and resolution, and
 * choosing the set a command targets. The last test checks every table row and compares the
 * rendered table with a golden file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "../golden.h"
#include "emulation/colour.h"
#include "emulation/key_string.h"
#include "model/options.h"
#include "model/style.h"
#include "../model_fixture.h"

namespace {

// Sets name (resolved like a user would type it) in oo; returns the cause
// or "ok:" followed by the value text afterwards.
std::string
set_text(options *oo, const char *name, const char *value, bool append = false)
{
	// options_resolve_name fills idx from a bracketed index such as "pane-colors[1]"; the branch
	// below treats -1 as "no index given".
	int idx;
	bool ambiguous;
	std::string resolved = options_resolve_name(name, &idx, &ambiguous);
	// Ambiguity is tested before emptiness because an ambiguous prefix such as "stat" also
	// resolves to an empty name. With the checks swapped it would be reported as an invalid
	// option.
	if (ambiguous)
		return std::string("ambiguous option: ") + name;
	if (resolved.empty())
		return std::string("invalid option: ") + name;
	const option_definition *oe = options_definition_find(resolved);
	std::string cause;
	bool ok;
	// Indexed put: only oo's own entry is used. A missing one is first created from the table
	// default, so putting one item into a set without its own copy starts from the default items
	// rather than from nothing.
	if (idx != -1) {
		options_entry *o = options_lookup_local(oo, resolved);
		if (o == nullptr)
			o = options_insert_default(oo, oe);
		ok = options_list_put(o, (unsigned)idx, value, append, &cause);
	} else if (oe != nullptr && (oe->flags & OPT_IS_ARRAY)) {
		options_entry *o = options_lookup_local(oo, resolved);
		if (o == nullptr)
			o = options_insert_blank(oo, oe);
		if (!append)
			options_list_clear(o);
		ok = options_list_assign_text(o, value, &cause);
	} else
		ok = options_assign_text(oo, oe, resolved, value, append, &cause);
	if (!ok)
		return cause;
	// The reported text is the value at idx, so a whole-array assignment (idx -1) yields an empty
	// text, which is why those rows expect just "ok:".
	options_entry *o = options_lookup(oo, resolved);
	return "ok:" + options_value_text(o, idx, false);
}

// Renders items as "index=value" joined by spaces, in the order the list walk gives them; an array
// with no items gives "". The arrays test shows that order is by index, with a filled gap
// appearing in place.
std::string
array_text(options_entry *o)
{
	std::string out;
	for (options_array_item *a = options_list_first(o); a != nullptr;
	     a = options_list_next(a)) {
		if (!out.empty())
			out += " ";
		out += std::to_string(options_list_item_index(a)) + "=" +
		    options_list_item_value(o, a);
	}
	return out;
}

struct assign_case {
	const char *name;
	const char *value; // null: no value
	// When true the value is added to the current one instead of replacing it, as in "fg=red"
	// appended to the default style giving "bg=green,fg=black,fg=red".
	bool append;
	const char *want; // "ok:<text>" or the exact cause
};

// A null value is "empty value" for numbers and strings, but for flags the outcome depends on the
// current value: mouse becomes on while exit-empty becomes off. Colours are normalised: hex to
// lowercase, "color7" to "colour7". "colour256" is out of range. Appending to word-separators adds
// a space to the end of the default set.
const assign_case assign_cases[] = {
	// numbers: bounds and the three words
	{ "status-left-length", "40000", false, "value is too large: 40000" },
	{ "status-left-length", "32767", false, "ok:32767" },
	{ "status-left-length", "-1", false, "value is too small: -1" },
	{ "status-left-length", "12x", false, "value is invalid: 12x" },
	{ "status-left-length", "", false, "value is invalid: " },
	{ "buffer-limit", "0", false, "value is too small: 0" },
	{ "buffer-limit", "99999999999999999999", false,
	    "value is too large: 99999999999999999999" },
	{ "history-limit", " 42", false, "ok:42" },
	{ "display-time", nullptr, false, "empty value" },
	// choices
	{ "status-justify", "centre", false, "ok:centre" },
	{ "status-justify", "center", false, "unknown value: center" },
	{ "status-j", "right", false, "ok:right" },
	{ "status-keys", "vi", false, "ok:vi" },
	// flags
	{ "mouse", "yes", false, "ok:on" },
	{ "mouse", "On", false, "ok:on" },
	{ "mouse", "1", false, "ok:on" },
	{ "mouse", "NO", false, "ok:off" },
	{ "mouse", "0", false, "ok:off" },
	{ "mouse", "maybe", false, "bad value: maybe" },
	{ "mouse", nullptr, false, "ok:on" },
	{ "mouse", "", false, "ok:on" },
	{ "exit-empty", nullptr, false, "ok:off" },
	// colours
	{ "status-bg", "red", false, "ok:red" },
	{ "status-bg", "colour100", false, "ok:colour100" },
	{ "status-bg", "nosuch", false, "bad colour: nosuch" },
	{ "status-bg", "#FF0080", false, "ok:#ff0080" },
	{ "status-bg", "color7", false, "ok:colour7" },
	{ "status-bg", "colour256", false, "bad colour: colour256" },
	{ "status-bg", "brightred", false, "ok:brightred" },
	{ "status-fg", "default", false, "ok:default" },
	{ "display-panes-color", "green", false, "ok:green" },
	{ "pane-colours", "red,blue", false, "ok:" },
	{ "pane-colors[1]", "red", false, "ok:red" },
	{ "pane-colours[2]", "nosuch", false, "bad colour: nosuch" },
	// keys
	{ "prefix", "C-a", false, "ok:C-a" },
	{ "prefix", "^A", false, "ok:C-a" },
	{ "prefix2", "None", false, "ok:None" },
	{ "prefix", "C-$", false, "bad key: C-$" },
	{ "backspace", "X-a", false, "bad key: X-a" },
	// strings and patterns
	{ "default-size", "80", false, "value is invalid: 80" },
	{ "default-size", "80x24", false, "ok:80x24" },
	{ "default-size", "1x1", false, "ok:1x1" },
	{ "default-size", "x24", false, "value is invalid: x24" },
	{ "default-shell", "relative/sh", false, "not a suitable shell: relative/sh" },
	{ "default-shell", "/bin/sh", false, "ok:/bin/sh" },
	{ "status-left", "abc", false, "ok:abc" },
	{ "status-left", "", false, "ok:" },
	{ "status-left", nullptr, false, "empty value" },
	{ "word-separators", " ", true, "ok:!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~ " },
	// styles
	{ "status-style", "bg=nosuch", false, "invalid style: bg=nosuch" },
	{ "status-style", "fg=red", true, "ok:bg=green,fg=black,fg=red" },
	{ "message-style", "bold,align=centre", false, "ok:bold,align=centre" },
	// a value with a format is taken unchecked
	{ "status-style", "#{?pane_active,fg=red,fg=blue}", false,
	    "ok:#{?pane_active,fg=red,fg=blue}" },
	// string arrays
	{ "terminal-overrides", ",xterm*:Tc", true, "ok:" },
	{ "update-environment[3]", "FOO", false, "ok:FOO" },
	{ "command-alias[0]", "-x", true, "ok:split-pane=split-window-x" },
	// hooks are not strings
	{ "stat", "1", false, "ambiguous option: stat" },
	{ "nosuch", "1", false, "invalid option: nosuch" },
};

// Each row targets the global set for its scope. Server is checked before window, so server rows
// go to the server set and window or window-and-pane rows to the window set. Everything else,
// including names that fail to resolve, goes to the session set, and there set_text reports the
// cause.
TEST_F(options_fixture, assign_table)
{
	for (const assign_case &c : assign_cases) {
		// Each case starts from the defaults.
		options_free_globals();
		options_create_globals();
		options_reparent(session, global_session_options);
		int idx;
		bool ambiguous;
		std::string resolved = options_resolve_name(c.name, &idx, &ambiguous);
		const option_definition *oe = options_definition_find(resolved);
		options *oo = global_session_options;
		if (oe != nullptr && (oe->scope & SCOPE_SERVER))
			oo = global_server_options;
		else if (oe != nullptr && (oe->scope & SCOPE_WINDOW))
			oo = global_window_options;
		// The failure message names the option and the value, with "(none)" standing for a null
		// value.
		EXPECT_EQ(set_text(oo, c.name, c.value, c.append), c.want)
		    << c.name << " " << (c.value ? c.value : "(none)");
	}
}

TEST_F(options_fixture, failed_string_keeps_old_value)
{
	EXPECT_EQ(set_text(global_session_options, "default-size", "100x50"), "ok:100x50");
	EXPECT_EQ(set_text(global_session_options, "default-size", "big"), "value is invalid: big");
	// The failed "big" assignment left the earlier 100x50 in place.
	EXPECT_EQ(options_text(global_session_options, "default-size"), "100x50");

	// A failure in a set without its own value leaves no value there.
	EXPECT_EQ(set_text(session, "default-size", "wide"), "value is invalid: wide");
	// The plain assignment path creates no entry when the value is rejected, so session still has
	// no copy of its own and reads 100x50 through its parent.
	EXPECT_EQ(options_lookup_local(session, "default-size"), nullptr);
	EXPECT_EQ(options_text(session, "default-size"), "100x50");

	EXPECT_EQ(set_text(global_session_options, "status-style", "bg=nosuch"),
	    "invalid style: bg=nosuch");
	// A rejected style leaves the table default untouched.
	EXPECT_EQ(options_text(global_session_options, "status-style"), "bg=green,fg=black");
}

TEST_F(options_fixture, choice_toggle)
{
	// A null value switches status between off and on. Once status holds 3, a null value leaves it
	// at 3, and options_number reads that same 3.
	EXPECT_EQ(set_text(global_session_options, "status", nullptr), "ok:off");
	EXPECT_EQ(set_text(global_session_options, "status", nullptr), "ok:on");
	EXPECT_EQ(set_text(global_session_options, "status", "3"), "ok:3");
	EXPECT_EQ(set_text(global_session_options, "status", nullptr), "ok:3");
	EXPECT_EQ(options_number(global_session_options, "status"), 3);
}

TEST_F(options_fixture, arrays)
{
	options_entry *o = options_lookup(global_server_options, "terminal-features");
	ASSERT_NE(o, nullptr);
	// The default arrays give the expected items: terminal-features has two and update-environment
	// has eight, indexed from 0.
	EXPECT_EQ(array_text(o), "0=xterm*:clipboard:ccolour:cstyle:focus:title 1=screen*:title");

	o = options_lookup(global_session_options, "update-environment");
	EXPECT_EQ(array_text(o),
	    "0=DISPLAY 1=KRB5CCNAME 2=SSH_ASKPASS 3=SSH_AUTH_SOCK "
	    "4=SSH_AGENT_PID 5=SSH_CONNECTION 6=WINDOWID 7=XAUTHORITY");

	o = options_lookup(global_server_options, "terminal-overrides");
	EXPECT_EQ(array_text(o), "");
	// The empty item before the comma is skipped, so only xterm*:Tc is added, at index 0. Likewise
	// "a,,b" appends just two items, at 1 and 2.
	EXPECT_EQ(set_text(global_server_options, "terminal-overrides", ",xterm*:Tc", true), "ok:");
	EXPECT_EQ(array_text(o), "0=xterm*:Tc");
	EXPECT_EQ(set_text(global_server_options, "terminal-overrides", "a,,b", true), "ok:");
	EXPECT_EQ(array_text(o), "0=xterm*:Tc 1=a 2=b");

	// Removing an item leaves a gap that the next assignment fills first.
	std::string cause;
	// Removing index 1 leaves items 0 and 2 where they are, with a gap between them.
	EXPECT_TRUE(options_unset_entry(o, 1, &cause));
	EXPECT_EQ(array_text(o), "0=xterm*:Tc 2=b");
	// Unsetting an item that does not exist still succeeds.
	EXPECT_TRUE(options_unset_entry(o, 7, &cause)); // absent: still fine
	// New items take the lowest free index first: "c" fills the gap at 1, then "d" goes after the
	// highest index, to 3.
	EXPECT_TRUE(options_list_assign_text(o, "c,d", &cause));
	EXPECT_EQ(array_text(o), "0=xterm*:Tc 1=c 2=b 3=d");
	EXPECT_EQ(options_value_text(o, 3, false), "d");
	// An absent index and the whole-array index -1 both render as an empty text for an array.
	EXPECT_EQ(options_value_text(o, 9, false), "");
	EXPECT_EQ(options_value_text(o, -1, false), "");

	// String items append to the existing item at that index.
	EXPECT_TRUE(options_list_put(o, 1, "++", true, &cause));
	EXPECT_EQ(options_value_text(o, 1, false), "c++");

	// Not an array.
	options_entry *n = options_lookup(global_server_options, "escape-time");
	// escape-time is not an array, so an indexed put is refused with a cause rather than treated
	// as a plain assignment.
	EXPECT_FALSE(options_list_put(n, 0, "1", false, &cause));
	EXPECT_EQ(cause, "not an array");

	// Unsetting the whole global array restores the default.
	EXPECT_TRUE(options_unset_entry(o, -1, &cause));
	o = options_lookup(global_server_options, "terminal-overrides");
	EXPECT_EQ(array_text(o), "");

	// The default array of status-format has two items.
	o = options_lookup(global_session_options, "status-format");
	// Items 0 and 1 exist and 2 does not, so the default holds exactly two items.
	ASSERT_NE(options_list_get(o, 0), nullptr);
	ASSERT_NE(options_list_get(o, 1), nullptr);
	EXPECT_EQ(options_list_get(o, 2), nullptr);
	EXPECT_EQ(options_value_text(o, 1, false),
	    "#[align=centre]#{P:#{?pane_active,#[reverse],}#{pane_index}"
	    "[#{pane_width}x#{pane_height}]#[default] }");
}

TEST_F(options_fixture, colour_array)
{
	// A blank entry starts with no items; the following assignment shows spaces work as separators
	// just like commas.
	options_entry *o =
	    options_insert_blank(global_window_options, options_definition_find("pane-colours"));
	std::string cause;
	EXPECT_TRUE(options_list_assign_text(o, "red colour3", &cause));
	EXPECT_EQ(array_text(o), "0=red 1=colour3");
	// Items are added one by one. "blue" lands at 2 before "nosuch" fails, and "green" after it is
	// never reached.
	EXPECT_FALSE(options_list_assign_text(o, "blue nosuch green", &cause));
	EXPECT_EQ(cause, "bad colour: nosuch");
	// The first failure stops: items before it stay.
	EXPECT_EQ(array_text(o), "0=red 1=colour3 2=blue");
}

TEST_F(options_fixture, hooks_are_command_arrays)
{
	// Hooks have table rows like other options. Their entries are arrays with no items by default,
	// and a window-scoped hook such as pane-died exists only in the window set.
	const option_definition *oe = options_definition_find("after-new-window");
	ASSERT_NE(oe, nullptr);
	options_entry *o = options_lookup(global_session_options, "after-new-window");
	ASSERT_NE(o, nullptr);
	EXPECT_TRUE(options_entry_is_array(o));
	EXPECT_EQ(options_list_first(o), nullptr);
	EXPECT_EQ(options_lookup(global_window_options, "pane-died") != nullptr, true);
	EXPECT_EQ(options_lookup(global_session_options, "pane-died"), nullptr);
}

TEST_F(options_fixture, inheritance_and_unset)
{
	// Builds the chain pane → window → global window set, so lookups in pane fall through to
	// window and then to the globals.
	options *window = options_create(global_window_options);
	options *pane = options_create(window);

	EXPECT_EQ(options_number(pane, "synchronize-panes"), 0);
	EXPECT_EQ(set_text(window, "synchronize-panes", "on"), "ok:on");
	// pane has no entry of its own, so it reads the window's "on".
	EXPECT_EQ(options_number(pane, "synchronize-panes"), 1);
	EXPECT_EQ(set_text(pane, "synchronize-panes", "off"), "ok:off");
	EXPECT_EQ(options_number(pane, "synchronize-panes"), 0);
	// The pane's own "off" hides the window value without changing it.
	EXPECT_EQ(options_number(window, "synchronize-panes"), 1);

	// Unsetting in a non-global set removes the entry: the parent shows through.
	std::string cause;
	// Unsetting in a non-global set removes pane's entry, so the window's 1 shows through again.
	EXPECT_TRUE(
	    options_unset_entry(options_lookup_local(pane, "synchronize-panes"), -1, &cause));
	EXPECT_EQ(options_lookup_local(pane, "synchronize-panes"), nullptr);
	EXPECT_EQ(options_number(pane, "synchronize-panes"), 1);

	// Unsetting a global option restores the table default.
	EXPECT_EQ(set_text(global_window_options, "mode-keys", "vi"), "ok:vi");
	options_entry *o = options_lookup_local(global_window_options, "mode-keys");
	EXPECT_TRUE(options_unset_entry(o, -1, &cause));
	// mode-keys reads 0 again after the unset, the same as before vi was set.
	EXPECT_EQ(options_number(global_window_options, "mode-keys"), 0);

	// A set moved under another parent reads through the new one.
	options *other = options_create(global_window_options);
	EXPECT_EQ(set_text(other, "synchronize-panes", "off"), "ok:off");
	// Before reparenting, pane still reads 1 through window even though other has 0.
	EXPECT_EQ(options_number(pane, "synchronize-panes"), 1);
	options_reparent(pane, other);
	EXPECT_EQ(options_number(pane, "synchronize-panes"), 0);
	options_reparent(pane, window);
	EXPECT_EQ(options_number(pane, "synchronize-panes"), 1);

	// A set made after another was freed (perhaps at the same address)
	// reads only through its own parents.
	options_destroy(pane);
	options *fresh = options_create(global_window_options);
	EXPECT_EQ(options_number(fresh, "synchronize-panes"), 0);

	// pane was destroyed earlier, so window is freed only after every set that had it as parent.
	options_destroy(fresh);
	options_destroy(other);
	options_destroy(window);
}

TEST_F(options_fixture, user_options)
{
	options *other = options_create(global_session_options);
	std::string cause;
	// A null definition with an "@" name creates a user option. The append then joins the text
	// directly: "one" and "two" give "onetwo".
	EXPECT_TRUE(options_assign_text(session, nullptr, "@x", "one", false, &cause));
	EXPECT_TRUE(options_assign_text(session, nullptr, "@x", "two", true, &cause));
	EXPECT_EQ(options_text(session, "@x"), "onetwo");
	// The option exists only in session: neither its sibling other nor its parent sees it.
	EXPECT_EQ(options_lookup(other, "@x"), nullptr);
	EXPECT_EQ(options_lookup(global_session_options, "@x"), nullptr);
	EXPECT_TRUE(options_entry_is_text(options_lookup(session, "@x")));

	// Without the leading "@" a name with no definition is rejected.
	EXPECT_FALSE(options_assign_text(session, nullptr, "x", "1", false, &cause));
	EXPECT_EQ(cause, "bad option name");

	// Unsetting a user option removes it, even from a global set.
	EXPECT_TRUE(options_assign_text(global_session_options, nullptr, "@g", "1", false, &cause));
	// A user option has no table default to go back to, so unsetting it removes the entry even
	// from a global set.
	EXPECT_TRUE(options_unset_entry(options_lookup(global_session_options, "@g"), -1, &cause));
	EXPECT_EQ(options_lookup(global_session_options, "@g"), nullptr);
	options_destroy(other);
}

TEST_F(options_fixture, put_text_and_number)
{
	// options_put_text formats printf-style. With append true a style value is joined with a
	// comma, giving "fg=red,bg=blue", while the global default stays unchanged.
	options_put_text(session, "status-style", false, "fg=%s", "red");
	options_put_text(session, "status-style", true, "bg=%s", "blue");
	EXPECT_EQ(options_text(session, "status-style"), "fg=red,bg=blue");
	EXPECT_EQ(options_text(global_session_options, "status-style"), "bg=green,fg=black");

	// A missing entry is created with its default first.
	options_put_number(session, "base-index", 1);
	EXPECT_EQ(options_number(session, "base-index"), 1);
	EXPECT_EQ(options_number(global_session_options, "base-index"), 0);
	// A missing user option is created as a text option holding the formatted "5".
	options_put_text(session, "@u", false, "%d", 5);
	EXPECT_EQ(options_text(session, "@u"), "5");
}

TEST_F(options_fixture, value_text_forms)
{
	options_entry *o = options_lookup(global_session_options, "mouse");
	// With the last argument true a flag renders as its number ("0"), but the choice window-size
	// renders as "latest" in both forms.
	EXPECT_EQ(options_value_text(o, -1, false), "off");
	EXPECT_EQ(options_value_text(o, -1, true), "0");
	o = options_lookup(global_session_options, "prefix");
	EXPECT_EQ(options_value_text(o, -1, false), "C-b");
	o = options_lookup(global_server_options, "backspace");
	EXPECT_EQ(options_value_text(o, -1, false), "C-?");
	o = options_lookup(global_window_options, "cursor-colour");
	// A colour of -1 renders as "none".
	EXPECT_EQ(options_value_text(o, -1, false), "none");
	o = options_lookup(global_window_options, "window-size");
	EXPECT_EQ(options_value_text(o, -1, false), "latest");
	EXPECT_EQ(options_value_text(o, -1, true), "latest");
	o = options_lookup(global_server_options, "escape-time");
	EXPECT_EQ(options_value_text(o, -1, false), "500");
}

// ok tells whether the text should split; name and idx are checked only when it should, and idx is
// -1 when no brackets are present.
struct split_case {
	const char *text;
	bool ok;
	const char *name;
	int idx;
};

// Rejected texts include an empty string, a negative index, an unclosed bracket, empty or
// non-digit brackets, text after the bracket, and an index too large for an int.
const split_case split_cases[] = {
	{ "", false, "", 0 },
	{ "status", true, "status", -1 },
	{ "status-format[1]", true, "status-format", 1 },
	{ "x[0]", true, "x", 0 },
	{ "x[12]", true, "x", 12 },
	{ "x[-1]", false, "", 0 },
	{ "x[1", false, "", 0 },
	{ "x[]", false, "", 0 },
	{ "x[a]", false, "", 0 },
	{ "x[1a]", false, "", 0 },
	{ "x[1]y", false, "", 0 },
	{ "x[99999999999]", false, "", 0 },
};

TEST(options, split_index)
{
	for (const split_case &c : split_cases) {
		std::string name;
		int idx = 0;
		bool ok = options_split_index(c.text, &name, &idx);
		EXPECT_EQ(ok, c.ok) << c.text;
		// When ok differs from c.ok the first expectation has already failed, so name and idx are
		// compared only when both agree the text parses.
		if (ok && c.ok) {
			EXPECT_EQ(name, c.name) << c.text;
			EXPECT_EQ(idx, c.idx) << c.text;
		}
	}
}

// ambiguous is the flag options_resolve_name is expected to set for that text.
struct resolve_case {
	const char *text;
	const char *want; // empty: nothing
	bool ambiguous;
};

// Names spelt with "color" resolve to the "colour" option. A unique prefix resolves, including
// hooks ("after-new-s") and "buffer" to buffer-limit. "@" names pass through unchanged. An empty
// text or an unknown name gives nothing without being ambiguous.
const resolve_case resolve_cases[] = {
	{ "status", "status", false }, // exact wins over its prefixes
	{ "status-j", "status-justify", false },
	{ "stat", "", true },
	{ "pane-colors", "pane-colours", false },
	{ "cursor-color", "cursor-colour", false },
	{ "clock-mode-color", "clock-mode-colour", false },
	{ "display-panes-active-color", "display-panes-active-colour", false },
	{ "@anything", "@anything", false },
	{ "nosuch", "", false },
	{ "after-new-s", "after-new-session", false },
	{ "buffer", "buffer-limit", false },
	{ "", "", false },
};

TEST(options, resolve_name)
{
	for (const resolve_case &c : resolve_cases) {
		int idx;
		bool ambiguous;
		EXPECT_EQ(options_resolve_name(c.text, &idx, &ambiguous), c.want) << c.text;
		EXPECT_EQ(ambiguous, c.ambiguous) << c.text;
	}
}

TEST_F(options_fixture, lookup_indexed)
{
	int idx;
	// The bracketed index is split off: the status-format entry is found and idx is set to 1.
	options_entry *o = options_lookup_indexed(session, "status-format[1]", &idx, false);
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(idx, 1);
	// With the last argument true the same lookup on session finds nothing.
	EXPECT_EQ(options_lookup_indexed(session, "status-format[1]", &idx, true), nullptr);
	bool ambiguous;
	// The "color" spelling resolves to pane-colours in the global window set, and idx 3 is
	// returned even if no item 3 exists.
	o = options_resolve_lookup(global_window_options, "pane-colors[3]", &idx, true, &ambiguous);
	ASSERT_NE(o, nullptr);
	EXPECT_STREQ(options_entry_name(o), "pane-colours");
	EXPECT_EQ(idx, 3);
}

TEST_F(options_fixture, iteration_in_name_order)
{
	options_assign_text(session, nullptr, "@b", "2", false, nullptr);
	options_assign_text(session, nullptr, "@a", "1", false, nullptr);
	options_put_number(session, "base-index", 3);
	std::string names;
	// Only session's own entries are visited, in name order: "@" sorts before lowercase letters,
	// so "@a" and "@b" come ahead of base-index, and "@a" before "@b" despite being added after
	// it.
	for (options_entry *o = options_iter_first(session); o != nullptr; o = options_iter_next(o))
		names += std::string(options_entry_name(o)) + " ";
	EXPECT_EQ(names, "@a @b base-index ");
}

struct target_case {
	options_target_request req;
	const char *name;
	int scope;
	// On failure this holds the expected cause, because oo then matches none of the six sets.
	const char *want_set; // "server" "gsession" "gwindow" "session" "window" "pane" or cause
};

TEST_F(options_fixture, target_choice)
{
	options *window = options_create(global_window_options);
	options *pane = options_create(window);
	// Failures return SCOPE_NONE with a cause. Unknown and ambiguous names both give "unknown
	// option". Without a current or named set the cause says which kind is missing. "@" user
	// options have no row, so the server, window and pane flags pick their set, and session is the
	// fallback.
	const target_case cases[] = {
		{ {}, "escape-time", SCOPE_SERVER, "server" },
		{ { .session_set = session }, "status", SCOPE_SESSION, "session" },
		{ { .global = true, .session_set = session }, "status", SCOPE_SESSION, "gsession" },
		{ {}, "status", SCOPE_NONE, "no current session" },
		{ { .target = "nosuch" }, "status", SCOPE_NONE, "no such session: nosuch" },
		{ { .window_set = window }, "mode-keys", SCOPE_WINDOW, "window" },
		{ { .global = true }, "mode-keys", SCOPE_WINDOW, "gwindow" },
		{ {}, "mode-keys", SCOPE_NONE, "no current window" },
		{ { .target = "@9" }, "mode-keys", SCOPE_NONE, "no such window: @9" },
		// -p on a window-only row is the window
		{ { .pane = true, .window_set = window, .pane_set = pane }, "mode-keys",
		    SCOPE_WINDOW, "window" },
		{ { .pane = true, .window_set = window, .pane_set = pane }, "remain-on-exit",
		    SCOPE_PANE, "pane" },
		{ { .pane = true }, "remain-on-exit", SCOPE_NONE, "no current pane" },
		{ { .pane = true, .target = "%7" }, "remain-on-exit", SCOPE_NONE,
		    "no such pane: %7" },
		{ {}, "nosuch", SCOPE_NONE, "unknown option: nosuch" },
		{ {}, "stat", SCOPE_NONE, "unknown option: stat" },
		// user options go by flags
		{ { .server = true }, "@x", SCOPE_SERVER, "server" },
		{ { .window = true, .window_set = window }, "@x", SCOPE_WINDOW, "window" },
		{ { .global = true, .window = true }, "@x", SCOPE_WINDOW, "gwindow" },
		{ { .pane = true, .pane_set = pane }, "@x", SCOPE_PANE, "pane" },
		{ { .session_set = session }, "@x", SCOPE_SESSION, "session" },
		{ { .global = true }, "@x", SCOPE_SESSION, "gsession" },
		{ {}, "@x", SCOPE_NONE, "no current session" },
	};
	for (const target_case &c : cases) {
		// oo starts null, so a failed row leaves it null and got keeps the cause.
		options *oo = nullptr;
		std::string cause;
		int scope = options_target_by_name(&c.req, c.name, &oo, &cause);
		EXPECT_EQ(scope, c.scope) << c.name << " " << c.want_set;
		std::string got = cause;
		if (oo == global_server_options)
			got = "server";
		else if (oo == global_session_options)
			got = "gsession";
		else if (oo == global_window_options)
			got = "gwindow";
		else if (oo == session)
			got = "session";
		else if (oo == window)
			got = "window";
		else if (oo == pane)
			got = "pane";
		EXPECT_EQ(got, c.want_set) << c.name;
	}
	// pane is freed before its parent window.
	options_destroy(pane);
	options_destroy(window);
}

// Every row of the table, a line each:
// "NAME SCOPE TYPE[ array][ style][ hook]: DEFAULT", an array's default as
// its items "[INDEX] VALUE".
std::string
table_text()
{
	// type_names is indexed by oe->type, so its entries follow the type values from string to
	// command.
	static const char *const type_names[] = { "string", "number", "key", "colour", "flag",
		"choice", "command" };
	std::string out;
	for (unsigned i = 0; i < options_table_size; i++) {
		const option_definition *oe = &options_table[i];
		std::string scope;
		// Scope bits are joined with commas, so a window-and-pane row prints "window,pane".
		for (auto [bit, name] :
		    { std::pair{ SCOPE_SERVER, "server" }, std::pair{ SCOPE_SESSION, "session" },
		        std::pair{ SCOPE_WINDOW, "window" }, std::pair{ SCOPE_PANE, "pane" } }) {
			if (oe->scope & bit)
				scope += (scope.empty() ? "" : ",") + std::string(name);
		}
		out += std::string(oe->name) + " " + scope + " " + type_names[oe->type];
		if (oe->flags & OPT_IS_ARRAY)
			out += " array";
		if (oe->flags & OPT_IS_STYLE)
			out += " style";
		if (oe->flags & OPT_IS_HOOK)
			out += " hook";
		out += ":";
		// The default is built in a fresh set with no parent, so the text shows the table default
		// and not a global value changed by an earlier test.
		options *oo = options_create(nullptr);
		options_entry *o = options_insert_default(oo, oe);
		if (oe->flags & OPT_IS_ARRAY) {
			for (options_array_item *a = options_list_first(o); a != nullptr;
			     a = options_list_next(a))
				out += " [" + std::to_string(options_list_item_index(a)) + "] " +
				    options_list_item_value(o, a);
		} else if (std::string v = options_value_text(o, -1, false); !v.empty()) {
			out += " " + v;
		}
		options_destroy(oo);
		out += "\n";
	}
	return out;
}

// Every row of the table is well formed and its default is a valid value of
// its own type.
TEST_F(options_fixture, table_consistency)
{
	std::set<std::string> names;
	unsigned hooks = 0;
	// An empty string compares below any non-empty name, so the first hook always passes the order
	// check.
	const char *last_hook = "";
	for (unsigned i = 0; i < options_table_size; i++) {
		const option_definition *oe = &options_table[i];
		SCOPED_TRACE(oe->name);
		ASSERT_NE(oe->name, nullptr);
		EXPECT_TRUE(names.insert(oe->name).second) << "duplicate";
		// Only four scope combinations are allowed: server, session, window, or window together
		// with pane.
		EXPECT_TRUE(oe->scope == SCOPE_SERVER || oe->scope == SCOPE_SESSION ||
		    oe->scope == SCOPE_WINDOW || oe->scope == (SCOPE_WINDOW | SCOPE_PANE));

		if (oe->flags & OPT_IS_HOOK) {
			hooks++;
			EXPECT_EQ(oe->type, OPT_COMMAND);
			EXPECT_TRUE(oe->flags & OPT_IS_ARRAY);
			EXPECT_LT(strcmp(last_hook, oe->name), 0) << "hooks in alphabetical order";
			last_hook = oe->name;
			// Hooks have no default text to check, so the rest of the loop is skipped for them.
			continue;
		}
		// A non-hook row appearing after any hook fails here, so every hook must come at the end
		// of the table.
		EXPECT_EQ(hooks, 0u) << "hooks come last";
		ASSERT_NE(oe->text, nullptr);
		EXPECT_NE(oe->type, OPT_COMMAND);

		options *oo = options_create(nullptr);
		options_entry *o = options_insert_default(oo, oe);
		std::string cause;
		if (oe->flags & OPT_IS_ARRAY) {
			// Each default item, put again into a blank entry, is accepted.
			options_entry *blank = options_insert_blank(options_create(nullptr), oe);
			options *blank_set = options_entry_set(blank);
			for (options_array_item *a = options_list_first(o); a != nullptr;
			     a = options_list_next(a)) {
				std::string v = options_list_item_value(o, a);
				EXPECT_TRUE(options_list_put(
				    blank, options_list_item_index(a), v.c_str(), false, &cause))
				    << cause;
				EXPECT_EQ(
				    options_value_text(blank, options_list_item_index(a), false),
				    v);
			}
			options_destroy(blank_set);
		} else {
			// The rendered default must equal the table's default text, so typing that text back
			// in restores the same value.
			std::string text = options_default_text(oe);
			EXPECT_EQ(options_value_text(o, -1, false), text);
			switch (oe->type) {
			case OPT_NUMBER:
				EXPECT_LE(oe->minimum, oe->maximum);
				EXPECT_GE(oe->default_num, (long long)oe->minimum);
				EXPECT_LE(oe->default_num, (long long)oe->maximum);
				break;
			case OPT_CHOICE: {
				ASSERT_NE(oe->choices, nullptr);
				unsigned n = 0;
				while (oe->choices[n] != nullptr)
					n++;
				EXPECT_GE(n, 2u);
				// default_num indexes choices, so it must be below the count, e.g. two choices
				// allow only 0 or 1.
				EXPECT_LT(oe->default_num, (long long)n);
				break;
			}
			case OPT_FLAG:
				EXPECT_TRUE(oe->default_num == 0 || oe->default_num == 1);
				break;
			default:
				break;
			}
			// "none" (no colour) is a value that can not be typed.
			if (!(oe->type == OPT_COLOUR && oe->default_num == -1)) {
				EXPECT_TRUE(options_assign_text(
				    oo, oe, oe->name, text.c_str(), false, &cause))
				    << cause;
				EXPECT_EQ(
				    options_value_text(options_lookup(oo, oe->name), -1, false),
				    text);
				// For typed options the round trip must also give back the same number; strings
				// have no number to compare.
				if (oe->type != OPT_STRING) {
					EXPECT_EQ(options_number(oo, oe->name), oe->default_num);
				}
			}
		}
		options_destroy(oo);
	}
	// At least one hook row must exist for the ordering checks to mean anything.
	EXPECT_GT(hooks, 0u);
	// Which options and hooks exist, their scope, type and default, as a
	// person reviews them.
	expect_golden(table_text(), "model/options_table.golden");
}

} // namespace
