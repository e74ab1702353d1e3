// Format variables of clients and of the server: the client's terminal,
// its mouse event, paste buffers, the host and the server process.
#include <string>
#include <pwd.h>
#include <unistd.h>

#include "commands/cmd_queue.h"
#include "commands/key_bindings.h"
#include "emulation/grid.h"
#include "model/mouse_target.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/window.h"
#include "process/entry.h"
#include "process/format_table_rows.h"
#include "process/server.h"
#include "process/server_client.h"
#include "process/server_client_input.h"
#include "terminal/tty.h"

// The mouse event of the context's item, or null.
static const mouse_report *
format_item_mouse(const format_context *ft)
{
	// No value without an item and its state, or when the stored report is not marked valid.
	if (ft->item == nullptr || ft->item->state == nullptr)
		return nullptr;
	const mouse_report *m = &queue_item_event(ft->item)->m;
	return m->valid ? m : nullptr;
}

// The client's terminal width or height.
static bool
client_dimension(format_context *ft, std::string *out, bool width)
{
	if (ft->c == nullptr)
		return false;
	uint32_t sx, sy, xp, yp;
	// Only the size is used, e.g. an 80x24 terminal gives "80" for client_width and "24" for
	// client_height.
	client_terminal_size(ft->c, &sx, &sy, &xp, &yp);
	return format_row_num(out, width ? sx : sy);
}

static std::string
host_name()
{
	char buf[256];
	if (gethostname(buf, sizeof buf) != 0)
		return "";
	// gethostname need not terminate a truncated name, so the last byte is forced to NUL; on
	// failure the host rows give an empty string, not an absent value.
	buf[sizeof buf - 1] = '\0';
	return buf;
}

static bool
user_name(uid_t uid, std::string *out)
{
	struct passwd *pw = getpwuid(uid);
	if (pw == nullptr)
		return false;
	*out = pw->pw_name;
	return true;
}

// The pane under the mouse and the position in it, or null.
static window_pane *
mouse_position(format_context *ft, uint32_t *x, uint32_t *y)
{
	const mouse_report *m = format_item_mouse(ft);
	window_pane *wp = m != nullptr ? mouse_target_pane(m, nullptr, nullptr) : nullptr;
	// A non-zero result from mouse_target_at means the report gives no position inside the pane,
	// and that case is treated as no mouse.
	if (wp == nullptr || mouse_target_at(wp, m, x, y, false) != 0)
		return nullptr;
	return wp;
}

// The characters of one visible line of a pane, one entry per column
// (empty for the second column of a wide character).
static std::vector<std::string>
line_cells(window_pane *wp, uint32_t y)
{
	// y is a visible row, so history_size is added to reach the grid line; a y past the visible
	// height gives an empty vector.
	const grid *gd = wp->base.gd.get();
	std::vector<std::string> cells;
	if (y >= gd->height)
		return cells;
	for (unsigned x = 0; x < gd->width; x++) {
		grid_cell gc;
		grid_get_cell(gd, x, gd->history_size + y, &gc);
		// Padding cells stay as empty entries, so an index in the vector is always the column
		// number.
		if (gc.flags & GRID_FLAG_PADDING)
			cells.emplace_back();
		else
			cells.emplace_back((const char *)gc.data.data, gc.data.size);
	}
	return cells;
}

static bool
mouse_word(format_context *ft, std::string *out)
{
	uint32_t x, y;
	window_pane *wp = mouse_position(ft, &x, &y);
	if (wp == nullptr)
		return false;
	std::vector<std::string> cells = line_cells(wp, y);
	// On the second column of a wide character, the position moves back to the column where that
	// character starts.
	while (x > 0 && x < cells.size() && cells[x].empty())
		x--;
	// Separators come from the context's session, then the global session options, then a single
	// space.
	options *oo = ft->s != nullptr ? ft->s->oo : global_session_options;
	std::string separators = oo != nullptr ? options_text(oo, "word-separators") : " ";
	// Padding and multibyte cells always belong to a word; a space or a one-byte separator ends
	// it. With separators " -" and the line "ab-cd ef", a mouse at x=3 gives "cd".
	auto part_of_word = [&](size_t at) {
		const std::string &c = cells[at];
		if (c.empty())
			return true;
		return c != " " && !(c.size() == 1 && separators.find(c[0]) != std::string::npos);
	};
	// A mouse on a separator or past the end of the line gives no value.
	if (x >= cells.size() || !part_of_word(x))
		return false;
	size_t start = x, end = x;
	while (start > 0 && part_of_word(start - 1))
		start--;
	while (end + 1 < cells.size() && part_of_word(end + 1))
		end++;
	out->clear();
	for (size_t i = start; i <= end; i++)
		*out += cells[i];
	return true;
}

// The client's terminal once it has been opened.
static const client_tty *
running_tty(const format_context *ft)
{
	// Pixel sizes are read only after the terminal has been opened (TF_OPEN).
	if (ft->c == nullptr || ft->c->tty == nullptr || !(ft->c->tty->flags & TF_OPEN))
		return nullptr;
	return ft->c->tty.get();
}

// Rows must be in name order; format_table merges this table with the others and stops the program
// if a name appears twice.
static constexpr format_table_entry rows[] = {
	{ "buffer_created", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            // format_row_time turns a zero time into no value, so every time row needs a real
	            // timestamp.
	            return ft->pb != nullptr && format_row_time(t, buffer_entry_created(ft->pb));
	    } },
	{ "buffer_mode_format", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            // A constant template that the caller expands later; its t/p modifier applies to
	            // buffer_created.
	            return format_row_text(out, "#{t/p:buffer_created}: #{buffer_sample}");
	    } },
	{ "buffer_name", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->pb != nullptr && format_row_text(out, buffer_entry_name(ft->pb));
	    } },
	{ "buffer_sample", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->pb != nullptr && format_row_text(out, buffers_sample(ft->pb));
	    } },
	{ "buffer_size", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The length reported by buffer_entry_data is used; the contents are not.
	            size_t size = 0;
	            if (ft->pb == nullptr)
		            return false;
	            buffer_entry_data(ft->pb, &size);
	            return format_row_num(out, (long long)size);
	    } },
	{ "client_activity", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->c != nullptr && format_row_time(t, ft->c->activity_at.tv_sec);
	    } },
	{ "client_cell_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const client_tty *tty = running_tty(ft);
	            return tty != nullptr && format_row_num(out, (long long)tty->y_pixels);
	    } },
	{ "client_cell_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const client_tty *tty = running_tty(ft);
	            return tty != nullptr && format_row_num(out, (long long)tty->x_pixels);
	    } },
	{ "client_control_mode", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr &&
	                format_row_flag(out, ft->c->flags & client_flag_control);
	    } },
	{ "client_created", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->c != nullptr && format_row_time(t, ft->c->created_at.tv_sec);
	    } },
	{ "client_discarded", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Unlike the pixel rows, byte counters need only an existing terminal, not an open
	            // one.
	            return ft->c != nullptr && ft->c->tty != nullptr &&
	                format_row_num(out, (long long)ft->c->tty->discarded_total);
	    } },
	{ "client_flags", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && format_row_text(out, client_flags_text(ft->c));
	    } },
	{ "client_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return client_dimension(ft, out, false);
	    } },
	{ "client_key_table", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->key_table != nullptr &&
	                format_row_text(out, ft->c->key_table->name);
	    } },
	{ "client_last_session", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The previous session is used only if session_exists still accepts it; otherwise
	            // the variable has no value.
	            return ft->c != nullptr && ft->c->previous_session != nullptr &&
	                session_exists(ft->c->previous_session) &&
	                format_row_text(out, ft->c->previous_session->name);
	    } },
	{ "client_mode_format", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return format_row_text(out, "#{t/p:client_activity}: session #{session_name}");
	    } },
	{ "client_name", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && format_row_text(out, ft->c->name);
	    } },
	{ "client_pid", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && format_row_num(out, (long)ft->c->pid);
	    } },
	{ "client_prefix", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // 1 while the client's current key table is not its default table, for example
	            // after the prefix key.
	            return ft->c != nullptr && ft->c->key_table != nullptr &&
	                format_row_flag(
	                    out, ft->c->key_table->name != client_default_key_table(ft->c));
	    } },
	{ "client_readonly", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr &&
	                format_row_flag(out, ft->c->flags & client_flag_read_only);
	    } },
	{ "client_session", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->session != nullptr &&
	                format_row_text(out, ft->c->session->name);
	    } },
	{ "client_termfeatures", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The client's own feature bits are used, so e.g. "256,mouse", not the -T bits of
	            // this process.
	            return ft->c != nullptr &&
	                format_row_text(out, entry_features_names(ft->c->terminal_features));
	    } },
	{ "client_termname", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && format_row_text(out, ft->c->terminal_name);
	    } },
	{ "client_termtype", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && format_row_text(out, ft->c->terminal_type);
	    } },
	{ "client_tty", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && format_row_text(out, ft->c->ttyname);
	    } },
	{ "client_uid", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->c == nullptr)
		            return false;
	            // A peer uid of -1 means it is unknown, and the variable then has no value.
	            uid_t uid = client_peer_uid(ft->c);
	            return uid != (uid_t)-1 && format_row_num(out, (long long)uid);
	    } },
	{ "client_user", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->c == nullptr)
		            return false;
	            uid_t uid = client_peer_uid(ft->c);
	            return uid != (uid_t)-1 && user_name(uid, out);
	    } },
	{ "client_utf8", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr &&
	                format_row_flag(out, ft->c->flags & client_flag_utf8);
	    } },
	{ "client_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return client_dimension(ft, out, true);
	    } },
	{ "client_written", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->tty != nullptr &&
	                format_row_num(out, (long long)ft->c->tty->written_total);
	    } },
	{ "host", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return format_row_text(out, host_name());
	    } },
	{ "host_short", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            std::string h = host_name();
	            // Everything before the first dot, so "build.lan" gives "build"; a name without a
	            // dot is used whole.
	            return format_row_text(out, h.substr(0, h.find('.')));
	    } },
	{ "mouse_line", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            uint32_t x, y;
	            window_pane *wp = mouse_position(ft, &x, &y);
	            if (wp == nullptr)
		            return false;
	            std::string line;
	            for (const std::string &c : line_cells(wp, y))
		            line += c;
	            // Trailing spaces are trimmed, and a line made only of spaces becomes "".
	            size_t end = line.find_last_not_of(' ');
	            line.resize(end == std::string::npos ? 0 : end + 1);
	            return format_row_text(out, line);
	    } },
	{ "mouse_pane", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const mouse_report *m = format_item_mouse(ft);
	            window_pane *wp =
	                m != nullptr ? mouse_target_pane(m, nullptr, nullptr) : nullptr;
	            // Needs only a pane under the mouse, not a position inside it, e.g. "%3"; mouse_x
	            // and mouse_y also need that position.
	            return wp != nullptr && format_row_id(out, '%', wp->id);
	    } },
	{ "mouse_word", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) { return mouse_word(ft, out); } },
	{ "mouse_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            uint32_t x, y;
	            return mouse_position(ft, &x, &y) != nullptr && format_row_num(out, x);
	    } },
	{ "mouse_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            uint32_t x, y;
	            return mouse_position(ft, &x, &y) != nullptr && format_row_num(out, y);
	    } },
	{ "pid", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            // The id of the process doing the expansion, which is the server.
	            return format_row_num(out, (long)getpid());
	    } },
	{ "socket_path", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return format_row_text(out, socket_path);
	    } },
	{ "start_time", FORMAT_VAR_TIME,
	    [](format_context *, std::string *, time_t *t) {
	            return format_row_time(t, start_time);
	    } },
	{ "tree_mode_format", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            // One template handles all three levels: pane_format or window_format picks the
	            // line, and a title is added only when it is non-empty and differs from
	            // host_short.
	            return format_row_text(out,
	                "#{?pane_format,"
	                "#{?pane_marked,#[reverse],}"
	                "#{pane_current_command}#{?pane_active,*,}#{?pane_marked,M,}"
	                "#{?#{&&:#{pane_title},#{!=:#{pane_title},#{host_short}}},: \"#{pane_title}\",}"
	                ",#{?window_format,"
	                "#{?window_marked_flag,#[reverse],}"
	                "#{window_name}#{window_flags}"
	                "#{?#{&&:#{==:#{window_panes},1},#{&&:#{pane_title},#{!=:#{pane_title},"
	                "#{host_short}}}},: \"#{pane_title}\",}"
	                ",#{session_windows} windows"
	                "#{?session_grouped, (group #{session_group}: #{session_group_list}),}"
	                "#{?session_attached, (attached),}"
	                "}}");
	    } },
	{ "uid", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return format_row_num(out, (long)getuid());
	    } },
	{ "user", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) { return user_name(getuid(), out); } },
	{ "version", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return format_row_text(out, VORN_VERSION);
	    } },
};
// Checked at compile time, so a row added out of order fails the build.
static_assert(format_rows_sorted(rows), "client format variables must be sorted by name");

// Exposed as a span so that format_table can merge these rows with the session, window and pane
// tables.
const std::span<const format_table_entry> format_rows_client = rows;
