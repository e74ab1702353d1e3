// Window names made from commands, and the list templates of the session
// commands.
#include "commands/cmd_session_exec.h"
#include "model/spawn.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

TEST(spawn, clean_window_name)
{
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

bool lookup(const char *name, std::string *value, void *arg)
{
	auto *vars = static_cast<std::map<std::string, std::string> *>(arg);
	auto it = vars->find(name);
	if (it == vars->end())
		return false;
	*value = it->second;
	return true;
}

TEST(session_commands, list_templates)
{
	std::map<std::string, std::string> vars = {
		{ "session_name", "work" }, { "session_grouped", "1" }, { "session_group", "g" },
		{ "session_attached", "0" }, { "client_uid", "5" }, { "uid", "5" }, { "other", "7" },
	};
	const struct {
		const char *text, *want;
	} cases[] = {
		{ "#{session_name}:", "work:" },
		{ "#{?session_grouped, (group ,}#{session_group}#{?session_grouped,),}", " (group g)" },
		{ "#{?session_attached, (attached),}", "" },
		{ "#{?#{!=:#{client_uid},#{uid}},[user],same}", "same" },
		{ "#{?#{!=:#{client_uid},#{other}},[user],same}", "[user]" },
		{ "#{==:#{session_name},work}", "1" },
		{ "#{nosuch}|##|#{session_name", "|#|#{session_name" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(list_template_expand(c.text, lookup, &vars), c.want) << c.text;
}

} // namespace
