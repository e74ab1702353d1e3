// The socket option table: every option a section may set on its accepting,
// local or remote sockets, with the values configured for each kind. Each
// section owns a copy of the table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum sockopt_type { SOCKOPT_FLAG, SOCKOPT_INT, SOCKOPT_LINGER, SOCKOPT_TIME, SOCKOPT_TEXT };
enum sockopt_kind { SOCKOPT_ACCEPT = 0, SOCKOPT_LOCAL = 1, SOCKOPT_REMOTE = 2 };

struct sockopt_value {
	bool set = false;
	int i[2] = {0, 0};   // flag, int, linger (on, seconds)
	long t[2] = {0, 0};  // time (seconds, microseconds)
	std::string text;    // at most 15 characters
};

struct sockopt_row {
	const char *name;
	int level;
	int optname;
	sockopt_type type;
	sockopt_value value[3]; // indexed by sockopt_kind
};

std::vector<sockopt_row> sockopt_defaults();
// Parses "a|l|r:NAME=value[:value]" into the table; false on any error.
bool sockopt_parse(std::vector<sockopt_row> *table, std::string_view arg);
// A value as "-sockets" shows it ("    --    " when unset).
std::string sockopt_value_text(const sockopt_row &row, const sockopt_value &v);
const char *sockopt_kind_name(sockopt_kind kind);
