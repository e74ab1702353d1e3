// The default services read the global environment and the server option
// "command-alias".
#include <gtest/gtest.h>

#include "commands/cmd.h"
#include "commands/cmd_parse.h"
#include "model/environ.h"
#include "model/options.h"

TEST(cmd_services, defaults_use_the_global_environment_and_aliases)
{
	// Passing nullptr selects the default services, so the parse below goes through the global
	// environment and the server options rather than a fake.
	cmd_services_set(nullptr);
	options_create_globals();
	env_table *saved = global_environment;
	// A fresh table keeps this test's assignments out of the shared environment. The saved pointer
	// is put back at the end.
	global_environment = env_table_create().release();
	env_assign(global_environment, "HOME", 0, "%s", "/home/g");

	// The X assigned on the first line is already visible to $X on the last line, so "~/$X"
	// expands to "/home/g/1". The abbreviated names print in full.
	parse_outcome out =
	    parse_commands_buffer("X=1\n%hidden Y=2\ndisplay ~/$X ; splitp -h", nullptr);
	ASSERT_EQ(out.status, PARSE_OK) << out.error;
	EXPECT_EQ(cmd_list_to_text(out.commands.list, false),
	    "display-message /home/g/1 ; split-window -h");
	env_entry *y = env_lookup(global_environment, "Y");
	ASSERT_NE(y, nullptr);
	EXPECT_EQ(y->value, "2");
	EXPECT_EQ(y->flags, ENV_HIDDEN);

	env_table_destroy(global_environment);
	global_environment = saved;
	options_free_globals();
}
