// Option values that hold command lists (hooks): parsed by the commands
// layer's table, kept as text in the state stream and parsed again.
#include <gtest/gtest.h>

#include <string>

#include "../model_fixture.h"
#include "base/state_codec.h"
#include "commands/commands_tables.h"
#include "model/model_state.h"
#include "model/options.h"

namespace {

// The option sets, with the commands layer's tables.
struct hooks_fixture : options_fixture {
	void
	SetUp() override
	{
		commands_tables_install();
		options_fixture::SetUp();
	}
};

TEST_F(hooks_fixture, hook_commands)
{
	options_entry *o = options_lookup(global_session_options, "after-new-window");
	std::string cause;
	ASSERT_TRUE(options_list_put(o, 0, "display-message hi ; list-windows", false, &cause))
	    << cause;
	ASSERT_TRUE(options_list_put(o, 3, "kill-server", false, &cause)) << cause;
	ASSERT_NE(options_list_item_commands(options_list_get(o, 0)), nullptr);
	EXPECT_EQ(options_value_text(o, 3, false), "kill-server");
	EXPECT_NE(options_value_text(o, 0, false).find("list-windows"), std::string::npos);

	// A parse error is the cause and leaves the item as it was.
	EXPECT_FALSE(options_list_put(o, 3, "no-such-command", false, &cause));
	EXPECT_FALSE(cause.empty());
	EXPECT_EQ(options_value_text(o, 3, false), "kill-server");

	// Replacing and removing release the old lists (checked by the leak checker).
	ASSERT_TRUE(options_list_put(o, 0, "list-panes", false, &cause));
	EXPECT_TRUE(options_unset_entry(o, 3, &cause));
	EXPECT_EQ(options_list_get(o, 3), nullptr);

	// Hooks split only on their own separator: the whole text is one item.
	EXPECT_TRUE(options_list_assign_text(o, "list-keys ; list-buffers", &cause)) << cause;
	EXPECT_NE(options_list_get(o, 1), nullptr);
	EXPECT_EQ(options_list_get(o, 2), nullptr);
}

TEST_F(hooks_fixture, hook_commands_survive_the_state_stream)
{
	std::string cause;
	options_entry *hook =
	    options_insert_blank(session, options_definition_find("after-new-window"));
	ASSERT_TRUE(
	    options_list_put(hook, 2, "display-message 'new window' ; set -g @n 1", false, &cause))
	    << cause;
	std::string want = options_value_text(hook, 2, false);
	EXPECT_NE(want.find("display-message"), std::string::npos) << want;

	constexpr uint32_t version = 1, tag = 1;
	state_writer w;
	state_writer_start(&w, version);
	options_state_write(&w, tag, session);
	std::string stream = state_writer_finish(&w);

	options *back = options_create(global_session_options);
	std::string error;
	state_reader r;
	ASSERT_TRUE(state_reader_start(&r, stream, version, &error)) << error;
	state_field f;
	while (state_read_next(&r, &f)) {
		if (f.tag == tag)
			options_state_read(&r, f, back);
	}
	EXPECT_TRUE(state_reader_ok(&r));
	options_entry *o = options_lookup_local(back, "after-new-window");
	ASSERT_NE(o, nullptr);
	ASSERT_NE(options_list_get(o, 2), nullptr);
	EXPECT_NE(options_list_item_commands(options_list_get(o, 2)), nullptr);
	EXPECT_EQ(options_value_text(o, 2, false), want);
	options_destroy(back);
}

} // namespace
