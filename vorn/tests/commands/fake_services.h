// A stand-in for the services the command layer gets from other
// subsystems: an environment in a map, an alias list, and a small
// condition expander that knows #{==:a,b} and #{NAME}.
#ifndef VORN_TESTS_COMMANDS_FAKE_SERVICES_H
#define VORN_TESTS_COMMANDS_FAKE_SERVICES_H

#include <map>
#include <string>
#include <vector>

#include "commands/cmd.h"

struct fake_services {
	std::map<std::string, std::string> environ;
	std::vector<std::string> hidden;
	std::vector<std::string> aliases;
	std::vector<std::string> errors;
	std::vector<std::string> printed;
};

// Installs the fake for the lifetime of the object.
struct fake_services_scope {
	fake_services_scope();
	~fake_services_scope();
};

fake_services &fake();

#endif
