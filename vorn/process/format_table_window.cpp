// Format variables of windows and their links into sessions.
#include <string>

#include "model/layout.h"
#include "model/options.h"
#include "model/server_ops.h"
#include "model/session.h"
#include "model/window.h"
#include "process/format_table_rows.h"
#include "process/server_client.h"
#include "terminal/tty.h"
#include "terminal/tty_write.h"

// Whether the context's window is the one its client shows (whose view
// offsets the terminal layer knows).
static bool
client_shows_window(format_context *ft)
{
	// The terminal layer reports view offsets only for the window a client currently shows, so the
	// offset and size variables stay unset unless the client, its terminal, its session and that
	// session's current winlink all exist and that winlink points at this context's window.
	return ft->c != nullptr && ft->c->tty != nullptr && ft->c->session != nullptr &&
	    ft->c->session->current_winlink != nullptr && ft->w != nullptr &&
	    ft->c->session->current_winlink->win == ft->w;
}

// The window's flags, escaped for a format (escape) or raw.
static bool
window_flags(format_context *ft, std::string *out, bool escape)
{
	if (ft->wl == nullptr)
		return false;
	session *s;
	winlink *wl;
	window_pane *wp;
	// mark_get fills the three out-parameters, and only the winlink is compared: m is true only
	// when a mark exists and lies in this winlink, and it is passed to winlink_flag_text so the
	// flag text can show it.
	bool m = mark_get(&s, &wl, &wp) && wl == ft->wl;
	return format_row_text(out, winlink_flag_text(ft->wl, escape, m));
}

// Each row pairs a variable name and kind with a lambda. The lambda returns false when the context
// lacks the object it needs, which leaves the variable unset rather than empty. TIME rows write
// through the time_t pointer, and TEXT rows write through the string.
static constexpr format_table_entry rows[] = {
	{ "window_active", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Without a session there is no current winlink to compare against, so the
	            // variable is unset rather than 0.
	            return ft->wl != nullptr && ft->s != nullptr &&
	                format_row_flag(out, ft->s->current_winlink == ft->wl);
	    } },
	{ "window_active_clients", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Counts clients, not sessions. A window linked into sessions A and B, with two
	            // clients on A and one on B all showing it, gives 3, because each session's
	            // current winlink is compared by the window it points to.
	            if (ft->w == nullptr)
		            return false;
	            long long n = 0;
	            for (const auto &c : model().clients) {
		            session *s = c->session;
		            if (s != nullptr && s->current_winlink != nullptr &&
		                s->current_winlink->win == ft->w)
			            n++;
	            }
	            return format_row_num(out, n);
	    } },
	{ "window_active_clients_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            std::vector<std::string> names;
	            for (const auto &c : model().clients) {
		            session *s = c->session;
		            if (s != nullptr && s->current_winlink != nullptr &&
		                s->current_winlink->win == ft->w)
			            names.push_back(c->name);
	            }
	            return format_row_text(out, format_row_join(names));
	    } },
	{ "window_active_sessions", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            long long n = 0;
	            // The bool adds 0 or 1 per link, so this counts the sessions whose current winlink
	            // is one of this window's links. Links with no session are skipped.
	            for (const winlink *wl : ft->w->links)
		            n += wl->s != nullptr && wl->s->current_winlink == wl;
	            return format_row_num(out, n);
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
	            return format_row_text(out, format_row_join(names));
	    } },
	{ "window_activity", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            // Only the seconds of activity_at are passed on, so sub-second activity is
	            // dropped.
	            return ft->w != nullptr && format_row_time(t, ft->w->activity_at.tv_sec);
	    } },
	{ "window_activity_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr &&
	                format_row_flag(out, ft->wl->flags & winlink_alert_activity);
	    } },
	{ "window_bell_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr &&
	                format_row_flag(out, ft->wl->flags & winlink_alert_bell);
	    } },
	{ "window_bigger", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            unsigned ox, oy, sx, sy;
	            // The flag is whatever tty_visible_area returns. The offsets and sizes it fills
	            // are discarded here.
	            return client_shows_window(ft) &&
	                format_row_flag(out, tty_visible_area(ft->c, &ox, &oy, &sx, &sy));
	    } },
	{ "window_cell_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && format_row_num(out, ft->w->y_pixels);
	    } },
	{ "window_cell_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && format_row_num(out, ft->w->x_pixels);
	    } },
	{ "window_end_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The empty check keeps rbegin from being dereferenced on a session with no
	            // windows. rbegin is the entry with the greatest key in the session's ordered
	            // windows container.
	            return ft->wl != nullptr && ft->s != nullptr && !ft->s->windows.empty() &&
	                format_row_flag(out, ft->s->windows.rbegin()->second.get() == ft->wl);
	    } },
	{ "window_flags", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return window_flags(ft, out, true);
	    } },
	{ "window_format", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Always set, even with no window in the context: 1 only for a window-type
	            // context, 0 otherwise.
	            return format_row_flag(out, ft->type == FORMAT_TYPE_WINDOW);
	    } },
	{ "window_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && format_row_num(out, ft->w->sy);
	    } },
	{ "window_id", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && format_row_id(out, '@', ft->w->id);
	    } },
	{ "window_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr && format_row_num(out, ft->wl->idx);
	    } },
	{ "window_last_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // An empty recent list gives 0, not unset. The flag is 1 only when this winlink is
	            // at the front of recent_winlinks.
	            return ft->wl != nullptr && ft->s != nullptr &&
	                format_row_flag(out,
	                    !ft->s->recent_winlinks.empty() &&
	                        ft->s->recent_winlinks.front() == ft->wl);
	    } },
	{ "window_layout", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            // When an unzoomed tree is kept, a zoomed window reports its full layout from it.
	            // window_visible_layout uses layout_tree instead, so it shows what is on screen.
	            const layout_cell *root = ft->w->unzoomed_tree != nullptr
	                ? ft->w->unzoomed_tree.get()
	                : ft->w->layout_tree.get();
	            *out = layout_to_text(root);
	            // An empty layout text leaves the variable unset.
	            return !out->empty();
	    } },
	{ "window_linked", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && ft->s != nullptr &&
	                format_row_flag(out, window_linked_elsewhere(ft->s, ft->w));
	    } },
	{ "window_linked_sessions", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // This counts every link of the window, including links whose session is null. The
	            // list below skips those links.
	            return ft->w != nullptr && format_row_num(out, (long long)ft->w->links.size());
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
	            return format_row_text(out, format_row_join(names));
	    } },
	{ "window_marked_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session *s;
	            winlink *wl;
	            window_pane *wp;
	            // Set to 0 or 1 whenever there is a winlink, and 1 only when a mark exists and
	            // lies in this winlink.
	            return ft->wl != nullptr &&
	                format_row_flag(out, mark_get(&s, &wl, &wp) && wl == ft->wl);
	    } },
	{ "window_name", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && format_row_text(out, ft->w->name);
	    } },
	{ "window_offset_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            unsigned ox, oy, sx, sy;
	            // The offset is only produced when tty_visible_area returns true; otherwise the
	            // variable stays unset. window_offset_y below follows the same rule with oy.
	            return client_shows_window(ft) && tty_visible_area(ft->c, &ox, &oy, &sx, &sy) &&
	                format_row_num(out, ox);
	    } },
	{ "window_offset_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            unsigned ox, oy, sx, sy;
	            return client_shows_window(ft) && tty_visible_area(ft->c, &ox, &oy, &sx, &sy) &&
	                format_row_num(out, oy);
	    } },
	{ "window_panes", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && format_row_num(out, window_pane_total(ft->w));
	    } },
	{ "window_raw_flags", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return window_flags(ft, out, false);
	    } },
	{ "window_silence_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wl != nullptr &&
	                format_row_flag(out, ft->wl->flags & winlink_alert_silence);
	    } },
	{ "window_stack_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Gives the 1-based position of this winlink in the session's recent list, or 0
	            // when it is absent. For example, with recent_winlinks [w3, w1, w5] and ft->wl
	            // being w1, n reaches 2 and the loop stops there.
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
	            return format_row_num(out, at);
	    } },
	{ "window_start_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // This is the mirror of window_end_flag: begin is the entry with the lowest key,
	            // and the empty check guards the dereference.
	            return ft->wl != nullptr && ft->s != nullptr && !ft->s->windows.empty() &&
	                format_row_flag(out, ft->s->windows.begin()->second.get() == ft->wl);
	    } },
	{ "window_visible_layout", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->w == nullptr)
		            return false;
	            *out = layout_to_text(ft->w->layout_tree.get());
	            return !out->empty();
	    } },
	{ "window_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->w != nullptr && format_row_num(out, ft->w->sx);
	    } },
	{ "window_zoomed_flag", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Only the zoomed state bit of the window's flags is tested. The result is 0 or 1.
	            return ft->w != nullptr &&
	                format_row_flag(out, ft->w->flags & window_state_zoomed);
	    } },
};
// The compile-time check rejects a table out of name order, so a new row must go in its
// alphabetical place.
static_assert(format_rows_sorted(rows), "window format variables must be sorted by name");

const std::span<const format_table_entry> format_rows_window = rows;
