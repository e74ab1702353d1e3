// The build-time generator of vorn's manual page and bash completion: each
// part is written from the program's own tables (commands, options, default
// key bindings, format variables) into a marked place of a hand-written
// template, so the installed documents cannot drift from the program.
#pragma once

#include <string>
#include <string_view>

// Text made safe for a line of roff text or a macro argument: backslashes
// escaped, a leading control character neutralised.
std::string doc_roff_text(std::string_view text);
// A double-quoted macro argument that is never taken for a macro or a
// delimiter.
std::string doc_roff_quoted(std::string_view text);

// The marked parts of the manual page; each returns roff lines, or stops
// the generator with a message on a table the page cannot describe.
bool doc_man_commands(std::string *out, std::string *cause);
std::string doc_man_options(std::string_view section);
std::string doc_man_hooks();
std::string doc_man_key_bindings();
std::string doc_man_format_variables();
std::string doc_man_copy_mode_commands();
bool doc_man_layouts(std::string *out, std::string *cause);
std::string doc_man_mouse_keys();
std::string doc_man_style_attributes();

// The data part of the bash completion script.
std::string doc_completion_data();
