// The commands layer's side of formats: a new context takes the variables of
// the item that asked for it, verbose expansions print their steps to that
// item's output, and %if conditions of the command language expand here.
#pragma once

#include <string>

struct parse_request;

// Expands a %if condition of the command language for the parse's item,
// client and target; for the commands layer's services. Never fails.
bool format_parse_condition(
    const parse_request *pr, const std::string &text, std::string *out, std::string *cause);

// Gives the format layer the command queue's table (start-up).
void format_install_queue_ops();
// Gives the command queue its format expander (start-up).
void format_install_services();
