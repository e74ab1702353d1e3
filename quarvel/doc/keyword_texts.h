// What the manual page says about each configuration keyword beyond its
// help text: the default and a longer description. Kept beside the page's
// generator, which fails the build when a keyword of the table has no
// entry here or an entry names no keyword.
#pragma once

#include <span>

struct keyword_text {
	const char *name;
	const char *default_text; // "" when the keyword has no default
	const char *text;         // sentences added after the help text, or ""
};

std::span<const keyword_text> keyword_texts();
