// Texts of the manual page that the program's tables do not hold: one short
// description per command, kept beside the generator so that a command
// added to the table without one fails the build.
#pragma once

#include <span>

struct doc_text {
	const char *name;
	const char *text;
};

// One entry per row of the command table, by full command name.
std::span<const doc_text> doc_command_texts();
