// The table of built-in format variables: one row per name, sorted, each
// computing its text (or time) from the context. A row yields no value when
// the object it reads is absent. New variables are new rows here; the
// table's order is checked at compile time. The rows read every layer, so
// the table lives here and is installed into the format layer at start-up.
#include "process/format_table.h"

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/osdep.h"
#include "commands/cmd.h"
#include "commands/cmd_queue.h"
#include "commands/key_bindings.h"
#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "format/format.h"
#include "format/format_private.h"
#include "format/format_vars.h"
#include "model/layout.h"
#include "model/mouse_target.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode.h"
#include "process/entry.h"
#include "process/msg.h"
#include "process/server.h"
#include "process/server_client.h"
#include "process/server_client_input.h"
#include "model/server_ops.h"
#include "terminal/tty.h"
#include "terminal/tty_write.h"

// The mouse event of the context's item, or null.
static const mouse_report *
format_item_mouse(const format_context *ft)
{
	if (ft->item == nullptr || ft->item->state == nullptr)
		return nullptr;
	const mouse_report *m = &queue_item_event(ft->item)->m;
	return m->valid ? m : nullptr;
}

namespace {

using var_fn = bool (*)(format_context *ft, std::string *out, time_t *t);

struct format_table_entry {
	const char *name;
	format_var_kind kind; // FORMAT_VAR_TEXT or FORMAT_VAR_TIME
	var_fn fn;
};

bool
put(std::string *out, std::string v)
{
	*out = std::move(v);
	return true;
}

bool
put_flag(std::string *out, bool v)
{
	out->assign(1, v ? '1' : '0');
	return true;
}

// An id as printed everywhere: "$1", "@2", "%3".
bool
put_id(std::string *out, char lead, uint32_t id)
{
	char buf[16];
	snprintf(buf, sizeof buf, "%c%u", lead, id);
	out->assign(buf);
	return true;
}

bool
put_num(std::string *out, long long v)
{
	*out = std::to_string(v);
	return true;
}

// The client's terminal width or height.
bool
client_dimension(format_context *ft, std::string *out, bool width)
{
	if (ft->c == nullptr)
		return false;
	uint32_t sx, sy, xp, yp;
	client_terminal_size(ft->c, &sx, &sy, &xp, &yp);
	return put_num(out, width ? sx : sy);
}

// Whether the context's window is the one its client shows (whose view
// offsets the terminal layer knows).
bool
client_shows_window(format_context *ft)
{
	return ft->c != nullptr && ft->c->tty != nullptr && ft->c->session != nullptr &&
	    ft->c->session->current_winlink != nullptr && ft->w != nullptr &&
	    ft->c->session->current_winlink->win == ft->w;
}

bool
put_time(time_t *t, time_t v)
{
	if (v == 0)
		return false;
	*t = v;
	return true;
}

std::string
join(const std::vector<std::string> &items)
{
	std::string out;
	for (const std::string &s : items) {
		if (!out.empty())
			out += ',';
		out += s;
	}
	return out;
}

bool
client_attached(const client *c)
{
	return c->session != nullptr && !(c->flags & client_flags_unattached);
}

std::string
host_name()
{
	char buf[256];
	if (gethostname(buf, sizeof buf) != 0)
		return "";
	buf[sizeof buf - 1] = '\0';
	return buf;
}

bool
user_name(uid_t uid, std::string *out)
{
	struct passwd *pw = getpwuid(uid);
	if (pw == nullptr)
		return false;
	*out = pw->pw_name;
	return true;
}

// The marked objects, or false when nothing is marked.
bool
marked(session **s, winlink **wl, window_pane **wp)
{
	return mark_get(s, wl, wp);
}

const grid *
pane_grid(const format_context *ft)
{
	return ft->wp != nullptr ? ft->wp->base.gd.get() : nullptr;
}

// The pane under the mouse and the position in it, or null.
window_pane *
mouse_position(format_context *ft, uint32_t *x, uint32_t *y)
{
	const mouse_report *m = format_item_mouse(ft);
	window_pane *wp = m != nullptr ? mouse_target_pane(m, nullptr, nullptr) : nullptr;
	if (wp == nullptr || mouse_target_at(wp, m, x, y, false) != 0)
		return nullptr;
	return wp;
}

// The characters of one visible line of a pane, one entry per column
// (empty for the second column of a wide character).
std::vector<std::string>
line_cells(window_pane *wp, uint32_t y)
{
	const grid *gd = wp->base.gd.get();
	std::vector<std::string> cells;
	if (y >= gd->height)
		return cells;
	for (unsigned x = 0; x < gd->width; x++) {
		grid_cell gc;
		grid_get_cell(gd, x, gd->history_size + y, &gc);
		if (gc.flags & GRID_FLAG_PADDING)
			cells.emplace_back();
		else
			cells.emplace_back((const char *)gc.data.data, gc.data.size);
	}
	return cells;
}

bool
mouse_word(format_context *ft, std::string *out)
{
	uint32_t x, y;
	window_pane *wp = mouse_position(ft, &x, &y);
	if (wp == nullptr)
		return false;
	std::vector<std::string> cells = line_cells(wp, y);
	while (x > 0 && x < cells.size() && cells[x].empty())
		x--;
	options *oo = ft->s != nullptr ? ft->s->oo : global_session_options;
	std::string separators = oo != nullptr ? options_text(oo, "word-separators") : " ";
	auto part_of_word = [&](size_t at) {
		const std::string &c = cells[at];
		if (c.empty())
			return true;
		return c != " " && !(c.size() == 1 && separators.find(c[0]) != std::string::npos);
	};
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

#define SCREEN_FLAG(bits) \
	[](format_context *ft, std::string *out, time_t *) { \
		return ft->wp != nullptr && put_flag(out, (ft->wp->base.mode & (bits)) != 0); \
	}

// The client's terminal once it has been opened.
static const client_tty *
running_tty(const format_context *ft)
{
	if (ft->c == nullptr || ft->c->tty == nullptr || !(ft->c->tty->flags & TF_OPEN))
		return nullptr;
	return ft->c->tty.get();
}

constexpr format_table_entry table[] = {
	{ "active_window_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && ft->s->current_winlink != nullptr &&
	                put_num(out, ft->s->current_winlink->idx);
	    } },
	{ "alternate_on", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_flag(out, ft->wp->base.alt_grid != nullptr);
	    } },
	{ "alternate_saved_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && ft->wp->base.saved_x != SCREEN_NO_SAVED &&
	                put_num(out, ft->wp->base.saved_x);
	    } },
	{ "alternate_saved_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && ft->wp->base.saved_y != SCREEN_NO_SAVED &&
	                put_num(out, ft->wp->base.saved_y);
	    } },
	{ "buffer_created", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->pb != nullptr && put_time(t, buffer_entry_created(ft->pb));
	    } },
	{ "buffer_mode_format", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return put(out, "#{t/p:buffer_created}: #{buffer_sample}");
	    } },
	{ "buffer_name", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->pb != nullptr && put(out, buffer_entry_name(ft->pb));
	    } },
	{ "buffer_sample", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->pb != nullptr && put(out, buffers_sample(ft->pb));
	    } },
	{ "buffer_size", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            size_t size = 0;
	            if (ft->pb == nullptr)
		            return false;
	            buffer_entry_data(ft->pb, &size);
	            return put_num(out, (long long)size);
	    } },
	{ "client_activity", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->c != nullptr && put_time(t, ft->c->activity_at.tv_sec);
	    } },
	{ "client_cell_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const client_tty *tty = running_tty(ft);
	            return tty != nullptr && put_num(out, (long long)tty->y_pixels);
	    } },
	{ "client_cell_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const client_tty *tty = running_tty(ft);
	            return tty != nullptr && put_num(out, (long long)tty->x_pixels);
	    } },
	{ "client_control_mode", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && put_flag(out, ft->c->flags & client_flag_control);
	    } },
	{ "client_created", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->c != nullptr && put_time(t, ft->c->created_at.tv_sec);
	    } },
	{ "client_discarded", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->tty != nullptr &&
	                put_num(out, (long long)ft->c->tty->discarded_total);
	    } },
	{ "client_flags", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && put(out, client_flags_text(ft->c));
	    } },
	{ "client_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return client_dimension(ft, out, false);
	    } },
	{ "client_key_table", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->key_table != nullptr &&
	                put(out, ft->c->key_table->name);
	    } },
	{ "client_last_session", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->previous_session != nullptr &&
	                session_exists(ft->c->previous_session) &&
	                put(out, ft->c->previous_session->name);
	    } },
	{ "client_mode_format", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return put(out, "#{t/p:client_activity}: session #{session_name}");
	    } },
	{ "client_name", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && put(out, ft->c->name);
	    } },
	{ "client_pid", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && put_num(out, (long)ft->c->pid);
	    } },
	{ "client_prefix", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->key_table != nullptr &&
	                put_flag(out, ft->c->key_table->name != client_default_key_table(ft->c));
	    } },
	{ "client_readonly", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && put_flag(out, ft->c->flags & client_flag_read_only);
	    } },
	{ "client_session", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->session != nullptr &&
	                put(out, ft->c->session->name);
	    } },
	{ "client_termfeatures", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr &&
	                put(out, entry_features_names(ft->c->terminal_features));
	    } },
	{ "client_termname", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && put(out, ft->c->terminal_name);
	    } },
	{ "client_termtype", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && put(out, ft->c->terminal_type);
	    } },
	{ "client_tty", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && put(out, ft->c->ttyname);
	    } },
	{ "client_uid", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->c == nullptr)
		            return false;
	            uid_t uid = client_peer_uid(ft->c);
	            return uid != (uid_t)-1 && put_num(out, (long long)uid);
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
	            return ft->c != nullptr && put_flag(out, ft->c->flags & client_flag_utf8);
	    } },
	{ "client_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return client_dimension(ft, out, true);
	    } },
	{ "client_written", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->c != nullptr && ft->c->tty != nullptr &&
	                put_num(out, (long long)ft->c->tty->written_total);
	    } },
	{ "copy_cursor_line", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "copy_cursor_line", out);
	    } },
	{ "copy_cursor_word", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "copy_cursor_word", out);
	    } },
	{ "copy_cursor_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "copy_cursor_x", out);
	    } },
	{ "copy_cursor_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "copy_cursor_y", out);
	    } },
	{ "cursor_character", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            if (gd == nullptr)
		            return false;
	            const screen *s = &ft->wp->base;
	            grid_cell gc;
	            grid_get_cell(gd, s->cursor_x, gd->history_size + s->cursor_y, &gc);
	            if (gc.flags & GRID_FLAG_PADDING)
		            return false;
	            return put(out, std::string((const char *)gc.data.data, gc.data.size));
	    } },
	{ "cursor_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_CURSOR) },
	{ "cursor_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, ft->wp->base.cursor_x);
	    } },
	{ "cursor_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, ft->wp->base.cursor_y);
	    } },
	{ "history_all_bytes", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            if (gd == nullptr)
		            return false;
	            grid_memory u = grid_memory_used(gd);
	            char buf[128];
	            snprintf(buf, sizeof buf, "%u,%zu,%u,%zu,%u,%zu", (unsigned)u.lines,
	                u.lines * 32, (unsigned)u.cells, u.cells * GRID_ENTRY_SIZE,
	                (unsigned)u.extended, u.extended * sizeof(grid_extd_entry));
	            return put(out, buf);
	    } },
	{ "history_bytes", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            if (gd == nullptr)
		            return false;
	            grid_memory u = grid_memory_used(gd);
	            size_t total = u.lines * 32 + u.cells * GRID_ENTRY_SIZE +
	                u.extended * sizeof(grid_extd_entry);
	            return put(out, std::to_string(total));
	    } },
	{ "history_limit", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            return gd != nullptr && put_num(out, gd->history_limit);
	    } },
	{ "history_size", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            return gd != nullptr && put_num(out, gd->history_size);
	    } },
	{ "host", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) { return put(out, host_name()); } },
	{ "host_short", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            std::string h = host_name();
	            return put(out, h.substr(0, h.find('.')));
	    } },
	{ "insert_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_INSERT) },
	{ "keypad_cursor_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_KCURSOR) },
	{ "keypad_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_KKEYPAD) },
	{ "last_window_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && !ft->s->windows.empty() &&
	                put_num(out, ft->s->windows.rbegin()->first);
	    } },
	{ "mouse_all_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_ALL) },
	{ "mouse_any_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(ALL_MOUSE_MODES) },
	{ "mouse_button_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_BUTTON) },
	{ "mouse_line", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            uint32_t x, y;
	            window_pane *wp = mouse_position(ft, &x, &y);
	            if (wp == nullptr)
		            return false;
	            std::string line;
	            for (const std::string &c : line_cells(wp, y))
		            line += c;
	            size_t end = line.find_last_not_of(' ');
	            line.resize(end == std::string::npos ? 0 : end + 1);
	            return put(out, line);
	    } },
	{ "mouse_pane", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const mouse_report *m = format_item_mouse(ft);
	            window_pane *wp =
	                m != nullptr ? mouse_target_pane(m, nullptr, nullptr) : nullptr;
	            return wp != nullptr && put_id(out, '%', wp->id);
	    } },
	{ "mouse_sgr_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_SGR) },
	{ "mouse_standard_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_STANDARD) },
	{ "mouse_utf8_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_UTF8) },
	{ "mouse_word", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) { return mouse_word(ft, out); } },
	{ "mouse_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            uint32_t x, y;
	            return mouse_position(ft, &x, &y) != nullptr && put_num(out, x);
	    } },
	{ "mouse_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            uint32_t x, y;
	            return mouse_position(ft, &x, &y) != nullptr && put_num(out, y);
	    } },
	{ "next_session_id", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return put_id(out, '$', next_session_id);
	    } },
	{ "origin_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_ORIGIN) },
	{ "pane_active", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_flag(out, ft->wp->win->active == ft->wp);
	    } },
	{ "pane_at_bottom", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->wp == nullptr)
		            return false;
	            window *w = ft->wp->win;
	            unsigned bottom = w->sy;
	            if (w->oo != nullptr && options_number(w->oo, "pane-border-status") == 2)
		            bottom = w->sy - 1;
	            return put_num(out, ft->wp->y_offset + ft->wp->sy == bottom);
	    } },
	{ "pane_at_left", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_flag(out, ft->wp->x_offset == 0);
	    } },
	{ "pane_at_right", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr &&
	                put_flag(out, ft->wp->x_offset + ft->wp->sx == ft->wp->win->sx);
	    } },
	{ "pane_at_top", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->wp == nullptr)
		            return false;
	            window *w = ft->wp->win;
	            unsigned top = 0;
	            if (w->oo != nullptr && options_number(w->oo, "pane-border-status") == 1)
		            top = 1;
	            return put_num(out, ft->wp->y_offset == top);
	    } },
	{ "pane_bg", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put(out, colour_to_text(ft->wp->palette.bg));
	    } },
	{ "pane_bottom", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr &&
	                put_num(out, (long long)ft->wp->y_offset + ft->wp->sy - 1);
	    } },
	{ "pane_current_command", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            window_pane *wp = ft->wp;
	            if (wp == nullptr)
		            return false;
	            char *fg = wp->fd != -1 ? pane_process_name(wp->fd) : nullptr;
	            if (fg != nullptr) {
		            *out = clean_window_name(fg);
		            free(fg);
		            return true;
	            }
	            if (!wp->argv.empty()) {
		            std::string words;
		            for (const std::string &w : wp->argv)
			            words += (words.empty() ? "" : " ") + w;
		            *out = clean_window_name(words);
		            return true;
	            }
	            if (wp->shell.empty())
		            return false;
	            *out = clean_window_name(wp->shell);
	            return true;
	    } },
	{ "pane_current_path", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->wp == nullptr || ft->wp->fd == -1)
		            return false;
	            // Until the program has its terminal (just after the start) the
	            // directory it was started in.
	            const char *cwd = pane_process_cwd(ft->wp->fd);
	            if (cwd == nullptr && !ft->wp->cwd.empty())
		            cwd = ft->wp->cwd.c_str();
	            return cwd != nullptr && put(out, cwd);
	    } },
	{ "pane_dead", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_flag(out, ft->wp->fd == -1);
	    } },
	{ "pane_dead_signal", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            window_pane *wp = ft->wp;
	            if (wp == nullptr || !(wp->flags & pane_flag_status_ready) ||
	                !WIFSIGNALED(wp->status))
		            return false;
	            const char *name = sigabbrev_np(WTERMSIG(wp->status));
	            return put(out, name != nullptr ? name : std::to_string(WTERMSIG(wp->status)));
	    } },
	{ "pane_dead_status", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            window_pane *wp = ft->wp;
	            return wp != nullptr && (wp->flags & pane_flag_status_ready) &&
	                WIFEXITED(wp->status) && put_num(out, WEXITSTATUS(wp->status));
	    } },
	{ "pane_dead_time", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            window_pane *wp = ft->wp;
	            return wp != nullptr && (wp->flags & pane_flag_status_ready) &&
	                put_time(t, wp->died_at.tv_sec);
	    } },
	{ "pane_fg", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put(out, colour_to_text(ft->wp->palette.fg));
	    } },
	{ "pane_format", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return put_flag(out, ft->type == FORMAT_TYPE_PANE);
	    } },
	{ "pane_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, ft->wp->sy);
	    } },
	{ "pane_id", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_id(out, '%', ft->wp->id);
	    } },
	{ "pane_in_mode", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, (long long)ft->wp->modes.size());
	    } },
	{ "pane_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            unsigned idx;
	            return ft->wp != nullptr && pane_index_of(ft->wp, &idx) == 0 &&
	                put_num(out, idx);
	    } },
	{ "pane_input_off", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_flag(out, ft->wp->flags & pane_flag_input_off);
	    } },
	{ "pane_last", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_flag(out, ft->wp->win->last == ft->wp);
	    } },
	{ "pane_left", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, ft->wp->x_offset);
	    } },
	{ "pane_marked", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session *s;
	            winlink *wl;
	            window_pane *wp;
	            return ft->wp != nullptr && put_flag(out, marked(&s, &wl, &wp) && wp == ft->wp);
	    } },
	{ "pane_marked_set", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_flag(out, mark_is_valid());
	    } },
	{ "pane_mode", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            window_mode_entry *top = ft->wp != nullptr ? pane_top_mode(ft->wp) : nullptr;
	            return top != nullptr && put(out, top->mode->name);
	    } },
	{ "pane_path", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put(out, ft->wp->base.path);
	    } },
	{ "pane_pid", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, (long)ft->wp->pid);
	    } },
	{ "pane_pipe", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_flag(out, ft->wp->pipe_descriptor != -1);
	    } },
	{ "pane_right", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr &&
	                put_num(out, (long long)ft->wp->x_offset + ft->wp->sx - 1);
	    } },
	{ "pane_search_string", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put(out, ft->wp->search_text);
	    } },
	{ "pane_start_command", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put(out, cmd_stringify_argv(ft->wp->argv));
	    } },
	{ "pane_start_path", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put(out, ft->wp->cwd);
	    } },
	{ "pane_synchronized", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && ft->wp->oo != nullptr &&
	                put_flag(out, options_number(ft->wp->oo, "synchronize-panes") != 0);
	    } },
	{ "pane_tabs", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->wp == nullptr)
		            return false;
	            std::vector<std::string> stops;
	            const std::vector<bool> &tabs = ft->wp->base.tabs;
	            for (size_t i = 0; i < tabs.size(); i++) {
		            if (tabs[i])
			            stops.push_back(std::to_string(i));
	            }
	            return put(out, join(stops));
	    } },
	{ "pane_title", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put(out, ft->wp->base.title);
	    } },
	{ "pane_top", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, ft->wp->y_offset);
	    } },
	{ "pane_tty", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put(out, ft->wp->tty);
	    } },
	{ "pane_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, ft->wp->sx);
	    } },
	{ "pid", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return put_num(out, (long)getpid());
	    } },
	{ "rectangle_toggle", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "rectangle_toggle", out);
	    } },
	{ "scroll_position", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "scroll_position", out);
	    } },
	{ "scroll_region_lower", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, ft->wp->base.region_bottom);
	    } },
	{ "scroll_region_upper", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && put_num(out, ft->wp->base.region_top);
	    } },
	{ "search_match", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "search_match", out);
	    } },
	{ "search_present", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "search_present", out);
	    } },
	{ "selection_active", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "selection_active", out);
	    } },
	{ "selection_end_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "selection_end_x", out);
	    } },
	{ "selection_end_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "selection_end_y", out);
	    } },
	{ "selection_present", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "selection_present", out);
	    } },
	{ "selection_start_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "selection_start_x", out);
	    } },
	{ "selection_start_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return copy_mode_format(ft->wp, "selection_start_y", out);
	    } },
	{ "session_activity", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->s != nullptr && put_time(t, ft->s->activity_at.tv_sec);
	    } },
	{ "session_alerts", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->s == nullptr)
		            return false;
	            std::vector<std::string> items;
	            for (const auto &[idx, wl] : ft->s->windows) {
		            if (!(wl->flags & winlink_alerts))
			            continue;
		            std::string item = std::to_string(idx);
		            if (wl->flags & winlink_alert_activity)
			            item += '#';
		            if (wl->flags & winlink_alert_bell)
			            item += '!';
		            if (wl->flags & winlink_alert_silence)
			            item += '~';
		            items.push_back(item);
	            }
	            return put(out, join(items));
	    } },
	{ "session_attached", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && put_num(out, ft->s->attached);
	    } },
	{ "session_attached_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->s == nullptr)
		            return false;
	            std::vector<std::string> names;
	            for (const auto &c : clients) {
		            if (c->session == ft->s && client_attached(c.get()))
			            names.push_back(c->name);
	            }
	            return put(out, join(names));
	    } },
	{ "session_created", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->s != nullptr && put_time(t, ft->s->created_at.tv_sec);
	    } },
	{ "session_format", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return put_flag(out, ft->type == FORMAT_TYPE_SESSION);
	    } },
	{ "session_group", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            return sg != nullptr && put(out, sg->name);
	    } },
	{ "session_group_attached", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            return sg != nullptr && put_num(out, group_attached_total(sg));
	    } },
	{ "session_group_attached_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            if (sg == nullptr)
		            return false;
	            std::vector<std::string> names;
	            for (const auto &c : clients) {
		            if (!client_attached(c.get()))
			            continue;
		            for (session *s : sg->sessions) {
			            if (c->session == s) {
				            names.push_back(c->name);
				            break;
			            }
		            }
	            }
	            return put(out, join(names));
	    } },
	{ "session_group_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            if (sg == nullptr)
		            return false;
	            std::vector<std::string> names;
	            for (session *s : sg->sessions)
		            names.push_back(s->name);
	            return put(out, join(names));
	    } },
	{ "session_group_many_attached", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            return sg != nullptr && put_flag(out, group_attached_total(sg) > 1);
	    } },
	{ "session_group_size", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            return sg != nullptr && put_num(out, group_size(sg));
	    } },
	{ "session_grouped", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && put_flag(out, group_of_session(ft->s) != nullptr);
	    } },
	{ "session_id", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && put_id(out, '$', ft->s->id);
	    } },
	{ "session_last_attached", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->s != nullptr && put_time(t, ft->s->attached_at.tv_sec);
	    } },
	{ "session_many_attached", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && put_flag(out, ft->s->attached > 1);
	    } },
	{ "session_marked", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session *s;
	            winlink *wl;
	            window_pane *wp;
	            return ft->s != nullptr && put_flag(out, marked(&s, &wl, &wp) && s == ft->s);
	    } },
	{ "session_name", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && put(out, ft->s->name);
	    } },
	{ "session_path", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && put(out, ft->s->cwd);
	    } },
	{ "session_stack", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->s == nullptr || ft->s->current_winlink == nullptr)
		            return false;
	            std::vector<std::string> items{ std::to_string(ft->s->current_winlink->idx) };
	            for (const winlink *wl : ft->s->recent_winlinks)
		            items.push_back(std::to_string(wl->idx));
	            return put(out, join(items));
	    } },
	{ "session_windows", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && put_num(out, winlink_total(ft->s->windows));
	    } },
	{ "socket_path", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) { return put(out, socket_path); } },
	{ "start_time", FORMAT_VAR_TIME,
	    [](format_context *, std::string *, time_t *t) { return put_time(t, start_time); } },
	{ "tree_mode_format", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            return put(out,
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
	            return put_num(out, (long)getuid());
	    } },
	{ "user", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) { return user_name(getuid(), out); } },
	{ "version", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) { return put(out, VORN_VERSION); } },
	{ "window_active", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr && ft->s != nullptr &&
	                put_flag(out, ft->s->current_winlink == ft->wl);
	    } },
	{ "window_active_clients", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            long long n = 0;
	            for (const auto &c : clients) {
		            session *s = c->session;
		            if (s != nullptr && s->current_winlink != nullptr &&
		                s->current_winlink->win == ft->w)
			            n++;
	            }
	            return put_num(out, n);
	    } },
	{ "window_active_clients_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            std::vector<std::string> names;
	            for (const auto &c : clients) {
		            session *s = c->session;
		            if (s != nullptr && s->current_winlink != nullptr &&
		                s->current_winlink->win == ft->w)
			            names.push_back(c->name);
	            }
	            return put(out, join(names));
	    } },
	{ "window_active_sessions", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            long long n = 0;
	            for (const winlink *wl : ft->w->links)
		            n += wl->s != nullptr && wl->s->current_winlink == wl;
	            return put_num(out, n);
	    } },
	{ "window_active_sessions_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            std::vector<std::string> names;
	            for (const winlink *wl : ft->w->links) {
		            if (wl->s != nullptr && wl->s->current_winlink == wl)
			            names.push_back(wl->s->name);
	            }
	            return put(out, join(names));
	    } },
	{ "window_activity", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->w != nullptr && put_time(t, ft->w->activity_at.tv_sec);
	    } },
	{ "window_activity_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr &&
	                put_flag(out, ft->wl->flags & winlink_alert_activity);
	    } },
	{ "window_bell_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr && put_flag(out, ft->wl->flags & winlink_alert_bell);
	    } },
	{ "window_bigger", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            unsigned ox, oy, sx, sy;
	            return client_shows_window(ft) &&
	                put_flag(out, tty_visible_area(ft->c, &ox, &oy, &sx, &sy));
	    } },
	{ "window_cell_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put_num(out, ft->w->y_pixels);
	    } },
	{ "window_cell_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put_num(out, ft->w->x_pixels);
	    } },
	{ "window_end_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr && ft->s != nullptr && !ft->s->windows.empty() &&
	                put_flag(out, ft->s->windows.rbegin()->second.get() == ft->wl);
	    } },
	{ "window_flags", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session *s;
	            winlink *wl;
	            window_pane *wp;
	            bool m = marked(&s, &wl, &wp) && wl == ft->wl;
	            return ft->wl != nullptr && put(out, winlink_flag_text(ft->wl, true, m));
	    } },
	{ "window_format", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return put_flag(out, ft->type == FORMAT_TYPE_WINDOW);
	    } },
	{ "window_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put_num(out, ft->w->sy);
	    } },
	{ "window_id", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put_id(out, '@', ft->w->id);
	    } },
	{ "window_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr && put_num(out, ft->wl->idx);
	    } },
	{ "window_last_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr && ft->s != nullptr &&
	                put_flag(out,
	                    !ft->s->recent_winlinks.empty() &&
	                        ft->s->recent_winlinks.front() == ft->wl);
	    } },
	{ "window_layout", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            const layout_cell *root =
	                ft->w->unzoomed_tree != nullptr ? ft->w->unzoomed_tree : ft->w->layout_tree;
	            *out = layout_to_text(root);
	            return !out->empty();
	    } },
	{ "window_linked", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && ft->s != nullptr &&
	                put_flag(out, window_linked_elsewhere(ft->s, ft->w));
	    } },
	{ "window_linked_sessions", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put_num(out, (long long)ft->w->links.size());
	    } },
	{ "window_linked_sessions_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            std::vector<std::string> names;
	            for (const winlink *wl : ft->w->links) {
		            if (wl->s != nullptr)
			            names.push_back(wl->s->name);
	            }
	            return put(out, join(names));
	    } },
	{ "window_marked_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session *s;
	            winlink *wl;
	            window_pane *wp;
	            return ft->wl != nullptr && put_flag(out, marked(&s, &wl, &wp) && wl == ft->wl);
	    } },
	{ "window_name", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put(out, ft->w->name);
	    } },
	{ "window_offset_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            unsigned ox, oy, sx, sy;
	            return client_shows_window(ft) && tty_visible_area(ft->c, &ox, &oy, &sx, &sy) &&
	                put_num(out, ox);
	    } },
	{ "window_offset_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            unsigned ox, oy, sx, sy;
	            return client_shows_window(ft) && tty_visible_area(ft->c, &ox, &oy, &sx, &sy) &&
	                put_num(out, oy);
	    } },
	{ "window_panes", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put_num(out, window_pane_total(ft->w));
	    } },
	{ "window_raw_flags", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session *s;
	            winlink *wl;
	            window_pane *wp;
	            bool m = marked(&s, &wl, &wp) && wl == ft->wl;
	            return ft->wl != nullptr && put(out, winlink_flag_text(ft->wl, false, m));
	    } },
	{ "window_silence_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr &&
	                put_flag(out, ft->wl->flags & winlink_alert_silence);
	    } },
	{ "window_stack_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->wl == nullptr || ft->s == nullptr)
		            return false;
	            long long n = 0, at = 0;
	            for (const winlink *wl : ft->s->recent_winlinks) {
		            n++;
		            if (wl == ft->wl) {
			            at = n;
			            break;
		            }
	            }
	            return put_num(out, at);
	    } },
	{ "window_start_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr && ft->s != nullptr && !ft->s->windows.empty() &&
	                put_flag(out, ft->s->windows.begin()->second.get() == ft->wl);
	    } },
	{ "window_visible_layout", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            *out = layout_to_text(ft->w->layout_tree);
	            return !out->empty();
	    } },
	{ "window_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put_num(out, ft->w->sx);
	    } },
	{ "window_zoomed_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && put_flag(out, ft->w->flags & window_state_zoomed);
	    } },
	{ "wrap_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_WRAP) },
};

constexpr bool
table_sorted()
{
	for (size_t i = 1; i < std::size(table); i++) {
		if (!(std::string_view(table[i - 1].name) < std::string_view(table[i].name)))
			return false;
	}
	return true;
}
static_assert(table_sorted(), "format variables must be sorted by name");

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


// Rows by name, built on first use: a lookup per variable of every
// expanded line, where a binary search compares a name at each step.
static const format_table_entry *
table_row(std::string_view name)
{
	static const std::unordered_map<std::string_view, const format_table_entry *> rows = [] {
		std::unordered_map<std::string_view, const format_table_entry *> m;
		m.reserve(std::size(table));
		for (const format_table_entry &e : table)
			m.emplace(e.name, &e);
		return m;
	}();
	auto it = rows.find(name);
	return it != rows.end() ? it->second : nullptr;
}

static bool
table_find(
    format_context *ft, std::string_view name, std::string *out, time_t *seconds, bool *is_time)
{
	const format_table_entry *e = table_row(name);
	return e != nullptr && run_row(e, ft, out, seconds, is_time);
}

static int
table_find_unshadowed(
    format_context *ft, std::string_view name, std::string *out, time_t *seconds, bool *is_time)
{
	// Which rows share their name with an option: the option table is
	// fixed, so this is worked out once.
	static std::vector<bool> shadowed;
	if (shadowed.empty()) {
		shadowed.resize(std::size(table));
		for (size_t i = 0; i < std::size(table); i++)
			shadowed[i] = options_name_possible(table[i].name);
	}
	const format_table_entry *e = table_row(name);
	if (e == nullptr || shadowed[(size_t)(e - table)])
		return -1;
	return run_row(e, ft, out, seconds, is_time) ? 1 : 0;
}

static void
table_visit(
    format_context *ft, void (*cb)(const char *name, const char *value, void *arg), void *arg)
{
	for (const format_table_entry &e : table) {
		std::string text;
		time_t t;
		bool is_time = false;
		if (run_row(&e, ft, &text, &t, &is_time))
			cb(e.name, text.c_str(), arg);
	}
}

// Names of the table, in order (tests check them).
size_t
format_table_names(const char **names, size_t max)
{
	size_t n = 0;
	for (const format_table_entry &e : table) {
		if (n < max)
			names[n] = e.name;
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
	format_set_vars_ops(&table_ops);
}
