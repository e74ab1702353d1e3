// Which option set a command's flags and target name: the session's, the
// window's, the pane's, or a global one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../model_fixture.h"
#include "commands/arguments.h"
#include "commands/commands_tables.h"
#include "commands/find_state.h"

namespace {

// The command tables are installed before the base model setup runs.
struct options_target_fixture : object_model_fixture {
	void
	SetUp() override
	{
		commands_tables_install();
		object_model_fixture::SetUp();
	}
};

TEST_F(options_target_fixture, target_from_command_flags)
{
	session *s = model_add_session("s");
	window *w = model_add_window(80, 24, 1, 2000, 0);
	winlink *wl = model_link(s, w, 0);
	find_state fs;
	fs.s = s;
	fs.wl = wl;
	fs.w = w;
	fs.wp = w->active;

	// In this template -t takes a value, and -g, -p, -s and -w are plain flags.
	static const args_template spec = { "gpst:w", 0, 0, nullptr };
	struct {
		std::vector<std::string> argv;
		bool window_command;
		const char *name;
		options *want;
		int scope;
	} cases[] = {
		{ { "set" }, false, "status", s->oo, SCOPE_SESSION },
		{ { "set", "-g" }, false, "status", global_session_options, SCOPE_SESSION },
		{ { "set" }, false, "mode-keys", w->oo, SCOPE_WINDOW },
		{ { "set", "-p" }, false, "remain-on-exit", w->active->oo, SCOPE_PANE },
		{ { "set", "-s" }, false, "@user", global_server_options, SCOPE_SERVER },
		{ { "setw" }, true, "@user", w->oo, SCOPE_WINDOW },
		{ { "set", "-w", "-g" }, false, "@user", global_window_options, SCOPE_WINDOW },
	};
	for (const auto &c : cases) {
		std::vector<args_item> values = args_items_from_argv(c.argv);
		std::string cause;
		std::unique_ptr<args> a = args_parse(&spec, values, &cause);
		ASSERT_NE(a, nullptr) << cause;
		options *oo = nullptr;
		// The scope comes back as the return value, and the chosen option set comes back through
		// oo.
		EXPECT_EQ(
		    options_target_by_name(a.get(), c.window_command, c.name, &fs, &oo, &cause),
		    c.scope)
		    << c.name;
		EXPECT_EQ(oo, c.want) << c.name;
	}

	// A -t that resolved to nothing is named in the error.
	std::vector<args_item> values =
	    args_items_from_argv(std::vector<std::string>{ "set", "-t", "nosuch" });
	std::string cause;
	std::unique_ptr<args> a = args_parse(&spec, values, &cause);
	ASSERT_NE(a, nullptr);
	options *oo = nullptr;
	// An unresolved -t gives 0 and a cause naming the target. options_target_by_flags also gives 0
	// for it.
	EXPECT_EQ(options_target_by_name(a.get(), false, "status", nullptr, &oo, &cause), 0);
	EXPECT_EQ(cause, "no such session: nosuch");
	EXPECT_EQ(options_target_by_flags(a.get(), false, nullptr, &oo, &cause), 0);
}

} // namespace
