// The rows of the built-in format variables, one table per kind of object
// they read (clients and the server, sessions, windows, panes). Each table
// is sorted by name, which its file checks at compile time; the tables are
// merged into one name order when the table is installed.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/format.h"

struct format_context;

using format_row_fn = bool (*)(format_context *ft, std::string *out, time_t *t);

struct format_table_entry {
	const char *name;
	format_var_kind kind; // FORMAT_VAR_TEXT or FORMAT_VAR_TIME
	format_row_fn fn;
};

// Whether the rows are in strictly ascending name order (no name twice).
constexpr bool
format_rows_sorted(std::span<const format_table_entry> rows)
{
	for (size_t i = 1; i < rows.size(); i++) {
		if (!(std::string_view(rows[i - 1].name) < std::string_view(rows[i].name)))
			return false;
	}
	return true;
}

extern const std::span<const format_table_entry> format_rows_client;
extern const std::span<const format_table_entry> format_rows_session;
extern const std::span<const format_table_entry> format_rows_window;
extern const std::span<const format_table_entry> format_rows_pane;

// A row's value: text, a flag ("1" or "0"), an id ("$1", "@2", "%3") or a
// number, each returning true; or a time, false (no value) when zero.
bool format_row_text(std::string *out, std::string v);
bool format_row_flag(std::string *out, bool v);
bool format_row_id(std::string *out, char lead, uint32_t id);
bool format_row_num(std::string *out, long long v);
bool format_row_time(time_t *t, time_t v);
// Items separated by commas.
std::string format_row_join(const std::vector<std::string> &items);
