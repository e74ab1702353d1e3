/*
 * Provides a fake of the command layer's services: a cmd_services table whose callbacks read and
 * write one static fake_services record, so tests can seed the environment and aliases and then
 * inspect reported errors and printed messages through fake(). Constructing a fake_services_scope
 * resets that record, seeds HOME and FOO, and installs the table. Destroying it passes nullptr to
 * cmd_services_set, which cmd_services_test uses to select the default services.
 */
#include "fake_services.h"

#include <clocale>

static fake_services the_fake;

fake_services &
fake()
{
	return the_fake;
}

static void
alias_list(std::vector<std::string> *out)
{
	*out = the_fake.aliases;
}

static bool
environ_find(const char *name, std::string *value)
{
	auto it = the_fake.environ.find(name);
	if (it == the_fake.environ.end())
		return false;
	*value = it->second;
	return true;
}

static void
environ_put(const char *assignment, bool hidden)
{
	std::string s = assignment;
	size_t equals = s.find('=');
	the_fake.environ[s.substr(0, equals)] = s.substr(equals + 1);
	if (hidden)
		the_fake.hidden.push_back(s.substr(0, equals));
}

// Handles three shapes and always succeeds: "#{==:x,x}" gives body "x,x", whose parts around the
// first comma match, so "1". "#{FOO}" gives the FOO value, or "" if it is unset. Any other text is
// returned unchanged.
static bool
expand_condition(const parse_request *, const std::string &format, std::string *out, std::string *)
{
	if (format.rfind("#{==:", 0) == 0 && format.back() == '}') {
		std::string body = format.substr(5, format.size() - 6);
		size_t comma = body.find(',');
		*out = body.substr(0, comma) == body.substr(comma + 1) ? "1" : "0";
	} else if (format.rfind("#{", 0) == 0 && format.back() == '}') {
		auto it = the_fake.environ.find(format.substr(2, format.size() - 3));
		*out = it == the_fake.environ.end() ? "" : it->second;
	} else
		*out = format;
	return true;
}

static void
item_error(queue_item *, const char *message)
{
	the_fake.errors.push_back(message);
}

static void
item_print(queue_item *, const char *message)
{
	the_fake.printed.push_back(message);
}

static const cmd_services fake_table = {
	.alias_list = alias_list,
	.environ_find = environ_find,
	.environ_put = environ_put,
	.expand_condition = expand_condition,
	.item_error = item_error,
	.item_print = item_print,
};

// Each scope starts from an empty record, so errors and printed lines from earlier tests never
// leak in. HOME and FOO are seeded because generated inputs use "$FOO" and "${HOME}".
fake_services_scope::fake_services_scope()
{
	setlocale(LC_CTYPE, "C.UTF-8");
	the_fake = fake_services{};
	the_fake.environ["HOME"] = "/home/test";
	the_fake.environ["FOO"] = "bar";
	cmd_services_set(&fake_table);
}

fake_services_scope::~fake_services_scope()
{
	cmd_services_set(nullptr);
}
