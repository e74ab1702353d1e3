// Window names made from commands.
#include "model/spawn.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(spawn, clean_window_name)
{
	// Each case pairs a command with the name expected from it: the directory part, a leading
	// dash, exec, quotes, a lone -- and the arguments are dropped, and a command with nothing left
	// gives an empty name.
	const struct {
		const char *text, *want;
	} cases[] = {
		{ "/bin/bash", "bash" },
		{ "-bash", "bash" },
		{ "exec vim -u NONE file", "vim" },
		{ "\"/usr/bin/top\" -d 1", "top" },
		{ "  --  less +F log", "less" },
		{ "sleep 300", "sleep" },
		{ "name\t\x01", "name" },
		{ "/", "" },
		{ "", "" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(clean_window_name(c.text), c.want) << c.text;
}

} // namespace
