// The table of built-in format variables, installed into the format layer.
#pragma once

#include <cstddef>

// Installs the table (start-up, and tests that expand built-in variables).
void format_table_install();
// The built-in variable names in table order: fills up to max, returns the
// count.
size_t format_table_names(const char **names, size_t max);
