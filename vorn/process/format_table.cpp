// The table of built-in format variables: one row per name, each computing
// its text (or time) from the context. A row yields no value when the object
// it reads is absent. New variables are new rows in the table of the object
// they read (format_table_client, _session, _window, _pane), each sorted by
// name and checked at compile time; here they are merged into one name order.
// The rows read every layer, so the table lives here and is installed into
// the format layer at start-up.
#include "process/format_table.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "format/format_vars.h"
#include "model/options.h"
#include "process/format_table_rows.h"

bool
format_row_text(std::string *out, std::string v)
{
	*out = std::move(v);
	return true;
}

bool
format_row_flag(std::string *out, bool v)
{
	out->assign(1, v ? '1' : '0');
	return true;
}

bool
format_row_id(std::string *out, char lead, uint32_t id)
{
	char buf[16];
	snprintf(buf, sizeof buf, "%c%u", lead, id);
	out->assign(buf);
	return true;
}

bool
format_row_num(std::string *out, long long v)
{
	*out = std::to_string(v);
	return true;
}

bool
format_row_time(time_t *t, time_t v)
{
	if (v == 0)
		return false;
	*t = v;
	return true;
}

std::string
format_row_join(const std::vector<std::string> &items)
{
	std::string out;
	for (const std::string &s : items) {
		if (!out.empty())
			out += ',';
		out += s;
	}
	return out;
}

namespace {

// A row and whether an option of the same name hides it (-1 until known).
struct table_row_ref {
	const format_table_entry *e;
	int shadowed = -1;
};

// Every row in name order, and the rows by name: built on first use, for a
// lookup per variable of every expanded line (a binary search would compare
// a name at each step).
struct merged_table {
	std::vector<const format_table_entry *> ordered;
	std::unordered_map<std::string_view, table_row_ref> by_name;
};

merged_table &
table()
{
	static merged_table merged = [] {
		merged_table m;
		for (std::span<const format_table_entry> part : { format_rows_client,
		         format_rows_session, format_rows_window, format_rows_pane }) {
			for (const format_table_entry &e : part)
				m.ordered.push_back(&e);
		}
		std::sort(m.ordered.begin(), m.ordered.end(),
		    [](const format_table_entry *a, const format_table_entry *b) {
			    return std::string_view(a->name) < std::string_view(b->name);
		    });
		m.by_name.reserve(m.ordered.size());
		for (const format_table_entry *e : m.ordered) {
			// Each table is checked alone; a name in two of them is
			// a fault in the tables.
			if (!m.by_name.emplace(e->name, table_row_ref{ e }).second)
				fatal_plain("format variable %s is in two tables", e->name);
		}
		return m;
	}();
	return merged;
}

// Runs a row; a time row also gets its decimal text.
bool
run_row(const format_table_entry *e, format_context *ft, std::string *out, time_t *seconds,
    bool *is_time)
{
	time_t t = 0;
	if (!e->fn(ft, out, &t))
		return false;
	if (e->kind == FORMAT_VAR_TIME) {
		*seconds = t;
		*is_time = true;
		*out = std::to_string((long long)t);
	}
	return true;
}

} // namespace

static bool
table_find(
    format_context *ft, std::string_view name, std::string *out, time_t *seconds, bool *is_time)
{
	const auto &rows = table().by_name;
	auto it = rows.find(name);
	return it != rows.end() && run_row(it->second.e, ft, out, seconds, is_time);
}

static int
table_find_unshadowed(
    format_context *ft, std::string_view name, std::string *out, time_t *seconds, bool *is_time)
{
	// Whether a row shares its name with an option: the option table is
	// fixed, so this is worked out once per row.
	auto &rows = table().by_name;
	auto it = rows.find(name);
	if (it == rows.end())
		return -1;
	table_row_ref &row = it->second;
	if (row.shadowed == -1)
		row.shadowed = options_name_possible(row.e->name) ? 1 : 0;
	if (row.shadowed)
		return -1;
	return run_row(row.e, ft, out, seconds, is_time) ? 1 : 0;
}

static void
table_visit(
    format_context *ft, void (*cb)(const char *name, const char *value, void *arg), void *arg)
{
	for (const format_table_entry *e : table().ordered) {
		std::string text;
		time_t t;
		bool is_time = false;
		if (run_row(e, ft, &text, &t, &is_time))
			cb(e->name, text.c_str(), arg);
	}
}

// Names of the table, in order (tests check them).
size_t
format_table_names(const char **names, size_t max)
{
	size_t n = 0;
	for (const format_table_entry *e : table().ordered) {
		if (n < max)
			names[n] = e->name;
		n++;
	}
	return n;
}

static const format_vars_ops table_ops = {
	.find = table_find,
	.find_unshadowed = table_find_unshadowed,
	.visit = table_visit,
};

void
format_table_install()
{
	table();
	format_set_vars_ops(&table_ops);
}
