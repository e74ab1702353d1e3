// Customize mode over the format fixture's model and the default key
// bindings (its operations are the commands layer's), keys given as the attached client types them (prompts
// answered through the client's prompt): the items of each scope, flags
// and choices changed at each level, unsetting after a confirmation, key
// bindings edited and removed, and prompts answered after the mode ended.
#include "tests/format/format_test_fixture.h"

#include <string>
#include <vector>

#include "commands/commands_tables.h"
#include "commands/key_bindings.h"
#include "emulation/key_string.h"
#include "format/status.h"
#include "model/window_mode.h"
#include "modes/customize_mode.h"
#include "modes/customize_mode_private.h"

namespace {

constexpr keycode ENTER = '\r';

struct customize_test : format_fixture {
	void
	SetUp() override
	{
		format_fixture::SetUp();
		commands_tables_install();
		key_bindings_load_defaults();
	}
	void
	TearDown() override
	{
		status_prompt_end(c1);
		status_teardown(c1);
		pane_pop_all_modes(p1);
		key_bindings_free_all();
		format_fixture::TearDown();
	}

	// The mode on pane %1 (window 1 of abcdef), without a command target.
	void
	enter()
	{
		pane_push_mode(p1, nullptr, &customize_mode_table, nullptr, nullptr);
		ASSERT_NE(pane_top_mode(p1), nullptr);
	}
	customize_state *
	state()
	{
		window_mode_entry *wme = pane_top_mode(p1);
		return wme != nullptr ? static_cast<customize_state *>(wme->data) : nullptr;
	}
	void
	key(keycode k)
	{
		window_mode_entry *wme = pane_top_mode(p1);
		ASSERT_NE(wme, nullptr);
		wme->mode->key(wme, c1, nullptr, nullptr, k, nullptr);
	}
	void
	type(const std::string &text)
	{
		for (char ch : text)
			status_prompt_handle_key(c1, (keycode)(unsigned char)ch);
	}
	// Searches for a line by name (collapsed parts are opened).
	void
	find(const char *name)
	{
		key('/');
		type(std::string(name) + "\r");
		ASSERT_STREQ(mode_tree_get_current_name(state()->tree), name);
	}
	// Every line: the item's name, then ": " and its text.
	std::vector<std::string>
	lines()
	{
		std::vector<std::string> out;
		for (const mode_tree_line &line : state()->tree->lines) {
			const mode_tree_item *mti = line.item;
			out.push_back(mti->text.empty() ? mti->name : mti->name + ": " + mti->text);
		}
		return out;
	}
	bool
	listed(const std::string &want)
	{
		for (const std::string &l : lines())
			if (l == want)
				return true;
		return false;
	}
	static binding_entry *
	binding(const char *table, const char *name)
	{
		return key_bindings_lookup(key_table_find(table, false), key_name_parse(name));
	}
};

const char *const scope_prefix = "#[reverse](";

TEST_F(customize_test, items_of_each_scope)
{
	options_put_text(global_session_options, "@team", false, "blue");
	options_put_text(w1->oo, "@desk", false, "7");
	options_put_text(p1->oo, "window-style", false, "bg=red");
	enter();
	std::vector<std::string> top = lines();
	ASSERT_GE(top.size(), 4u);
	EXPECT_EQ(top[0], "Server Options");
	EXPECT_EQ(top[1], "Session Options");
	EXPECT_EQ(top[2], "Window & Pane Options");
	EXPECT_EQ(top[3], "Key Table - copy-mode");

	key(KEYMOD_META | '+');
	std::string ignore = "#[default] #[ignore]";
	EXPECT_TRUE(listed("backspace: #[ignore]C-?"));
	EXPECT_TRUE(listed("@team: #[ignore]blue"));
	EXPECT_TRUE(listed("@desk: " + std::string(scope_prefix) + "window 1)" + ignore + "7"));
	EXPECT_TRUE(
	    listed("window-style: " + std::string(scope_prefix) + "pane 0)" + ignore + "bg=red"));
	// User options come first in their group; hooks are never listed.
	std::vector<std::string> all = lines();
	auto at = [&](const std::string &prefix) {
		for (size_t i = 0; i < all.size(); i++)
			if (all[i].rfind(prefix, 0) == 0)
				return (int)i;
		return -1;
	};
	EXPECT_EQ(at("@desk"), at("Window & Pane Options") + 1);
	EXPECT_EQ(at("after-new-session"), -1);
	EXPECT_EQ(at("pane-focus-in"), -1);

	// An array's elements open under it.
	find("status-format");
	key(KEYCODE_RIGHT);
	EXPECT_EQ(mode_tree_get_current_name(state()->tree), std::string("status-format"));
	key(KEYCODE_DOWN);
	EXPECT_EQ(mode_tree_get_current_name(state()->tree), std::string("status-format[0]"));

	// H leaves only the session's, window's and pane's own values.
	key('H');
	key(KEYMOD_META | '+');
	EXPECT_FALSE(listed("backspace: #[ignore]C-?"));
	EXPECT_FALSE(listed("@team: #[ignore]blue"));
	EXPECT_EQ(at("@desk"), at("Window & Pane Options") + 1);
	all = lines();
	EXPECT_EQ(all[0], "Server Options");
	EXPECT_EQ(all[1], "Session Options");
	EXPECT_EQ(all[2], "Window & Pane Options");
}

TEST_F(customize_test, flags_and_choices_change_at_once)
{
	enter();
	find("mouse");
	key(ENTER); // the session's own set
	EXPECT_EQ(options_number(s1->oo, "mouse"), 1);
	EXPECT_EQ(options_number(global_session_options, "mouse"), 0);
	key('S'); // globally
	EXPECT_EQ(options_number(global_session_options, "mouse"), 1);
	EXPECT_FALSE(status_prompt_shown(c1));

	find("status");
	key(ENTER);
	EXPECT_EQ(options_value_text(options_lookup_local(s1->oo, "status"), -1, false), "2");
	for (int i = 0; i < 4; i++)
		key(ENTER); // 3, 4, 5, then back to off
	EXPECT_EQ(options_value_text(options_lookup_local(s1->oo, "status"), -1, false), "off");

	// A window-and-pane flag goes to the pane with Enter, the window with w.
	find("remain-on-exit");
	key(ENTER);
	EXPECT_NE(options_lookup_local(p1->oo, "remain-on-exit"), nullptr);
	EXPECT_EQ(options_lookup_local(w1->oo, "remain-on-exit"), nullptr);
	key('w');
	EXPECT_NE(options_lookup_local(w1->oo, "remain-on-exit"), nullptr);
}

TEST_F(customize_test, prompts_set_and_confirmations_unset)
{
	enter();
	find("status-left");
	key(ENTER);
	ASSERT_TRUE(status_prompt_shown(c1));
	type("\x15L\r"); // C-u, then a new value
	EXPECT_EQ(options_text(s1->oo, "status-left"), "L");
	EXPECT_EQ(options_text(global_session_options, "status-left"), "[#{session_name}] ");

	// A refused value leaves the option as it was.
	find("status-left-length");
	key(ENTER);
	type("\x15"
	     "40000\r");
	EXPECT_EQ(options_lookup_local(s1->oo, "status-left-length"), nullptr);

	// u asks; n keeps the value, y unsets it and the global shows through.
	key(KEYCODE_UP);
	ASSERT_STREQ(mode_tree_get_current_name(state()->tree), "status-left");
	key('u');
	type("n");
	EXPECT_NE(options_lookup_local(s1->oo, "status-left"), nullptr);
	key('u');
	type("y");
	EXPECT_EQ(options_lookup_local(s1->oo, "status-left"), nullptr);
	EXPECT_TRUE(listed("status-left: #[ignore][#{session_name}] "));
}

TEST_F(customize_test, key_bindings_edited_and_removed)
{
	enter();
	find("C-o");
	key(KEYCODE_RIGHT); // Command, Note, Repeat under it
	key(KEYCODE_DOWN);
	key(KEYCODE_DOWN);
	key(KEYCODE_DOWN);
	ASSERT_STREQ(mode_tree_get_current_name(state()->tree), "Repeat");
	key(ENTER);
	EXPECT_TRUE(binding("prefix", "C-o")->flags & KEY_BINDING_REPEAT);
	key(KEYCODE_UP);
	key(KEYCODE_UP);
	key(ENTER); // the command
	type("\x15select-pane -t nosuch-is-fine\r");
	EXPECT_EQ(cmd_list_to_text(binding("prefix", "C-o")->commands.list, false),
	    "select-pane -t nosuch-is-fine");

	// Reset restores the default, unset removes the binding.
	key('d');
	type("y");
	EXPECT_EQ(
	    cmd_list_to_text(binding("prefix", "C-o")->commands.list, false), "rotate-window");
	EXPECT_FALSE(binding("prefix", "C-o")->flags & KEY_BINDING_REPEAT);
	find("C-o");
	key('u');
	type("y");
	EXPECT_EQ(binding("prefix", "C-o"), nullptr);
	EXPECT_FALSE(listed("C-o"));
}

TEST_F(customize_test, prompts_answered_after_the_mode_ended)
{
	enter();
	find("status-left");
	key(ENTER);
	pane_pop_all_modes(p1);
	type("\x15gone\r");
	EXPECT_EQ(options_lookup_local(s1->oo, "status-left"), nullptr);

	enter();
	find("C-o");
	key('u');
	pane_pop_all_modes(p1);
	type("y");
	EXPECT_NE(binding("prefix", "C-o"), nullptr);
}

} // namespace
