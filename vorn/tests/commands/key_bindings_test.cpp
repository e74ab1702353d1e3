// Key tables: the default bindings exactly as loaded, adding, replacing,
// removing and restoring bindings, bind-key and unbind-key, and running a
// binding's commands for a client.
#include "commands/key_bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../golden.h"
#include "base/state_codec.h"
#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "commands/cmd_queue.h"
#include "emulation/key_string.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "object_fixture.h"

namespace {

struct key_bindings_test : object_fixture {
	void
	TearDown() override
	{
		object_fixture::TearDown();
		key_bindings_free_all();
	}
};

cmd_list *
parse(const char *text)
{
	parse_request pr;
	parse_outcome out = parse_commands_text(text, &pr);
	EXPECT_EQ(out.status, PARSE_OK) << text << ": " << out.error;
	return out.commands.release();
}

// Runs a command string for a client without a session (whose errors are
// printed); what it reported.
std::vector<std::string>
run(object_fixture *f, const char *text)
{
	static client *c;
	if (c == nullptr || model().clients.empty() || model().clients.back().get() != c)
		c = f->add_client("cmd", nullptr, 1);
	f->output.clear();
	cmd_list *list = parse(text);
	cmdq_append(c, cmdq_get_command(list, queue_state_create(nullptr, nullptr, 0).get()));
	cmd_list_unref(list);
	cmdq_next(c);
	return f->output;
}

std::string
binding_text(const char *table, const char *key)
{
	binding_table *t = key_table_find(table, false);
	if (t == nullptr)
		return "(no table)";
	binding_entry *b = key_bindings_lookup(t, key_name_parse(key) & ~KEYFLAG_MASK);
	if (b == nullptr)
		return "(none)";
	std::string text = cmd_list_to_text(b->commands.list, false);
	if (b->flags & KEY_BINDING_REPEAT)
		text = "-r " + text;
	if (b->has_note)
		text += " # " + b->note;
	return text;
}

// Every binding of one table, a line each in key order:
// "TABLE KEY: [-r ]COMMANDS[ # NOTE]" (from the captured defaults with
// defaults set).
std::string
table_text(binding_table *t, bool defaults)
{
	std::string out;
	for (const auto &[key, b] : defaults ? t->default_bindings : t->bindings) {
		out += t->name + " " + key_name_print(key, false) + ": ";
		if (b.flags & KEY_BINDING_REPEAT)
			out += "-r ";
		out += cmd_list_to_text(b.commands.list, false);
		if (b.has_note)
			out += " # " + b.note;
		out += "\n";
	}
	return out;
}

std::string
tables_text(bool defaults)
{
	std::string out;
	for (binding_table *t = key_table_first(); t != nullptr; t = key_table_next(t))
		out += table_text(t, defaults);
	return out;
}

} // namespace

TEST_F(key_bindings_test, defaults_load_as_listed)
{
	key_bindings_load_defaults();
	// Every table, key, repeat flag, command list and note of the defaults,
	// as a person reviews them; the captured defaults are the same.
	std::string loaded = tables_text(false);
	expect_golden(loaded, "commands/key_bindings_defaults.golden");
	EXPECT_EQ(tables_text(true), loaded);

	EXPECT_EQ(binding_text("prefix", "d"), "detach-client # Detach the current client");
	EXPECT_EQ(binding_text("prefix", "C-Up"), "-r resize-pane -U # Resize the pane up");
	EXPECT_EQ(binding_text("prefix", "("), "switch-client -p # Switch to previous client");
	EXPECT_EQ(binding_text("prefix", ";"), "last-pane # Move to the previously active pane");
	EXPECT_EQ(binding_text("copy-mode", "MouseDown1Pane"), "select-pane");
	EXPECT_EQ(binding_text("copy-mode-vi", "Enter"), "send-keys -X copy-pipe-and-cancel");
	EXPECT_EQ(binding_text("root", "M-MouseDown3Pane").substr(0, 13), "display-menu ");
}

TEST_F(key_bindings_test, add_replace_and_notes)
{
	// The flag bits of a key are dropped, so a lookup without them finds it.
	key_bindings_add("t", KEYCODE_UP | KEYFLAG_CURSOR, "up", true, parse("new-window"));
	binding_table *t = key_table_find("t", false);
	ASSERT_NE(t, nullptr);
	EXPECT_NE(key_bindings_lookup(t, KEYCODE_UP), nullptr);
	EXPECT_EQ(binding_text("t", "Up"), "-r new-window # up");

	// Replacing without a note drops the old note and the repeat flag.
	key_bindings_add("t", KEYCODE_UP, nullptr, false, parse("kill-window"));
	EXPECT_EQ(binding_text("t", "Up"), "kill-window");
	// A note alone changes only the note of an existing binding.
	key_bindings_add("t", KEYCODE_UP, "n", false, nullptr);
	EXPECT_EQ(binding_text("t", "Up"), "kill-window # n");
	// A note for an unbound key adds nothing, but the table is made.
	key_bindings_add("u", 'x', "n", false, nullptr);
	ASSERT_NE(key_table_find("u", false), nullptr);
	EXPECT_TRUE(key_table_find("u", false)->bindings.empty());
}

TEST_F(key_bindings_test, remove_and_restore)
{
	key_bindings_add("t", 'a', nullptr, false, parse("new-window"));
	key_bindings_remove("t", 'a');
	EXPECT_EQ(key_table_find("t", false), nullptr);
	key_bindings_remove("none", 'a'); // nothing to do

	key_bindings_load_defaults();
	std::string prefix_defaults = table_text(key_table_find("prefix", false), false);
	// A table with defaults stays when all its bindings go.
	EXPECT_TRUE(run(this, "unbind -a -T root").empty());
	ASSERT_NE(key_table_find("root", false), nullptr);
	EXPECT_TRUE(key_table_find("root", false)->bindings.empty());

	EXPECT_TRUE(run(this, "bind -r d new-window; bind -N mine Z kill-window").empty());
	EXPECT_EQ(binding_text("prefix", "d"), "-r new-window");
	key_table_restore("prefix");
	EXPECT_EQ(binding_text("prefix", "d"), "detach-client # Detach the current client");
	EXPECT_EQ(binding_text("prefix", "Z"), "(none)");
	EXPECT_EQ(table_text(key_table_find("prefix", false), false), prefix_defaults);
}

TEST_F(key_bindings_test, bind_and_unbind_commands)
{
	EXPECT_TRUE(run(this, "bind -n M-x new-window -d").empty());
	EXPECT_EQ(binding_text("root", "M-x"), "new-window -d");
	EXPECT_TRUE(run(this, "bind -T mine x 'new-window; kill-window'").empty());
	EXPECT_EQ(binding_text("mine", "x"), "new-window ; kill-window");
	EXPECT_TRUE(run(this, "bind -T mine y { new-window }").empty());
	EXPECT_EQ(binding_text("mine", "y"), "new-window");

	EXPECT_EQ(run(this, "bind C-$ new-window"),
	    std::vector<std::string>{ "error: unknown key: C-$" });
	EXPECT_EQ(run(this, "unbind -T nosuch x"),
	    std::vector<std::string>{ "error: table nosuch doesn't exist" });
	EXPECT_EQ(run(this, "unbind -a x"), std::vector<std::string>{ "error: key given with -a" });
	EXPECT_EQ(run(this, "unbind"), std::vector<std::string>{ "error: missing key" });
	EXPECT_TRUE(run(this, "unbind -q -T nosuch x").empty());
	EXPECT_TRUE(run(this, "unbind -T mine x").empty());
	EXPECT_EQ(binding_text("mine", "x"), "(none)");
}

TEST_F(key_bindings_test, run_for_clients)
{
	session *s = add_session("s", 1);
	add_window(s, 0, "w", 1);
	client *c = add_client("c", s, 1);
	key_bindings_load_defaults();

	// A binding whose command fails reports it to the client.
	key_bindings_add("prefix", 'D', nullptr, false, parse("kill-window -t nosuch"));
	binding_entry *b = key_bindings_lookup(key_table_find("prefix", false), 'D');
	ASSERT_NE(b, nullptr);
	queue_event event;
	event.key = 'D';
	key_bindings_run(b, nullptr, c, &event, nullptr);
	cmdq_next(c);
	ASSERT_EQ(output.size(), 1u);
	EXPECT_NE(output[0].find("nosuch"), std::string::npos) << output[0];

	// A read-only client may not run it.
	output.clear();
	c->flags |= client_flag_read_only;
	key_bindings_run(b, nullptr, c, &event, nullptr);
	cmdq_next(c);
	EXPECT_EQ(output, std::vector<std::string>{ "status: Client is read-only" });
}

namespace {

// A mode with its own key table that records the commands it is given.
std::vector<std::string> mode_commands;

screen *
sk_init(window_mode_entry *wme, find_state *, args *)
{
	return &wme->wp->base;
}

const char *
sk_table(window_mode_entry *)
{
	return "sk-test";
}

void
sk_command(window_mode_entry *wme, client *, session *, winlink *, args *a, mouse_report *)
{
	std::string text = std::to_string(wme->prefix);
	for (unsigned i = 0; i < args_positional_count(a); i++)
		text += std::string(" ") + args_positional_text(a, i);
	mode_commands.push_back(text);
}

const window_mode sk_mode = {
	.name = "sk",
	.init = sk_init,
	.free = nullptr,
	.resize = nullptr,
	.key = nullptr,
	.key_table = sk_table,
	.command = sk_command,
};

// The same without commands.
const window_mode commandless_mode = [] {
	window_mode mode = sk_mode;
	mode.name = "plain";
	mode.command = nullptr;
	return mode;
}();

} // namespace

TEST_F(key_bindings_test, send_keys_through_a_mode)
{
	session *s = add_session("s", 1);
	window *w = add_window(s, 0, "w", 1);
	window_pane *wp = w->panes[0].get();
	std::string pane = "%" + std::to_string(wp->id);
	run(this, "bind -T sk-test a ls -F a");
	run(this, "bind -T sk-test b ls -F b");
	pane_push_mode(wp, nullptr, &sk_mode, nullptr, nullptr);
	mode_commands.clear();

	// Each key's binding runs in turn, right after send-keys and before the
	// command that follows it; keys without a binding do nothing.
	std::string line = "send-keys -t " + pane + " a b c a ; ls -F .";
	EXPECT_EQ(run(this, line.c_str()),
	    (std::vector<std::string>{ "print: a", "print: b", "print: a", "print: ." }));
	line = "send-keys -N 2 -t " + pane + " b a";
	EXPECT_EQ(run(this, line.c_str()),
	    (std::vector<std::string>{ "print: b", "print: a", "print: b", "print: a" }));

	// -X hands the words to the mode; -N sets its repeat count.
	line = "send-keys -X -t " + pane + " scroll-up now";
	run(this, line.c_str());
	line = "send-keys -X -N 5 -t " + pane + " cancel";
	run(this, line.c_str());
	EXPECT_EQ(mode_commands, (std::vector<std::string>{ "1 scroll-up now", "5 cancel" }));

	// A mode that takes no commands, and a pane without a mode.
	pane_pop_all_modes(wp);
	pane_push_mode(wp, nullptr, &commandless_mode, nullptr, nullptr);
	line = "send-keys -X -t " + pane + " cancel";
	EXPECT_EQ(run(this, line.c_str()), std::vector<std::string>{ "error: not in a mode" });
	line = "send-keys -N 3 -t " + pane;
	EXPECT_EQ(run(this, line.c_str()), std::vector<std::string>{ "error: not in a mode" });
	pane_pop_all_modes(wp);
	line = "send-keys -X -t " + pane + " cancel";
	EXPECT_EQ(run(this, line.c_str()), std::vector<std::string>{ "error: not in a mode" });
}

// Bindings carried to a new server through the state stream: added,
// replaced, removed and whole-table changes read back over a fresh set of
// defaults list the same, and the defaults stay those of the reader.
TEST_F(key_bindings_test, carried_in_state_stream)
{
	key_bindings_load_defaults();
	const char *changes[] = {
		"bind-key -n F5 display-message 'five; \"quoted\"'",
		"bind-key -r -N 'a note' -T mine x { select-pane -L ; resize-pane -Z }",
		"bind-key -N 'only a note' -T mine y send-keys y",
		"unbind-key -T prefix d",
		"bind-key c new-window -c '#{pane_current_path}'",
		"unbind-key -a -T copy-mode",
	};
	for (const char *line : changes)
		EXPECT_EQ(run(this, line), std::vector<std::string>{}) << line;
	std::string want = tables_text(false), want_defaults = tables_text(true);
	ASSERT_NE(want.find("mine x: -r"), std::string::npos) << want;

	state_writer w;
	state_writer_start(&w, 1);
	key_bindings_state_write(&w, 1);
	std::string stream = state_writer_finish(&w);

	key_bindings_free_all();
	key_bindings_load_defaults();
	EXPECT_NE(tables_text(false), want);
	std::string error;
	state_reader r;
	ASSERT_TRUE(state_reader_start(&r, stream, 1, &error)) << error;
	state_field f;
	ASSERT_TRUE(state_read_next(&r, &f));
	ASSERT_TRUE(key_bindings_state_read(&r, f)) << error;
	EXPECT_EQ(tables_text(false), want);
	EXPECT_EQ(tables_text(true), want_defaults);
	EXPECT_EQ(binding_text("prefix", "d"), "(none)");
}
