// Format variables of sessions: names, groups, attached clients, windows.
#include <string>

#include "model/options.h"
#include "model/server_ops.h"
#include "model/session.h"
#include "model/window.h"
#include "process/format_table_rows.h"
#include "process/server_client.h"

// Builds the table of session format variables, in which each row reads the context's session
// (ft->s), and some rows also read the model's clients, server counters or the session's group. A
// row returns false when there is no session or group, so the variable has no value.
// client_attached is the test shared by the rows that list clients: a client counts as attached
// when it has a session and is not flagged unattached. Like the pane table, the rows must stay in
// strictly ascending name order, which is checked at compile time.
static bool
client_attached(const client *c)
{
	// Both tests are needed, because a client can have a session set while it is still flagged
	// unattached.
	return c->session != nullptr && !(c->flags & client_flags_unattached);
}

static constexpr format_table_entry rows[] = {
	{ "active_window_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && ft->s->current_winlink != nullptr &&
	                format_row_num(out, ft->s->current_winlink->idx);
	    } },
	{ "last_window_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The windows container is keyed by index, and rbegin gives the highest one. So
	            // this is the largest window index, not the window used last.
	            return ft->s != nullptr && !ft->s->windows.empty() &&
	                format_row_num(out, ft->s->windows.rbegin()->first);
	    } },
	{ "next_session_id", FORMAT_VAR_TEXT,
	    [](format_context *, std::string *out, time_t *) {
	            // Reads a server-wide counter, so it has a value without a session. It is written
	            // with a '$' prefix.
	            return format_row_id(out, '$', model().next_session_id);
	    } },
	{ "session_activity", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->s != nullptr && format_row_time(t, ft->s->activity_at.tv_sec);
	    } },
	{ "session_alerts", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->s == nullptr)
		            return false;
	            std::vector<std::string> items;
	            // Only winlinks with an alert flag are listed, in index order. Each entry is the
	            // index followed by '#' for activity, '!' for bell and '~' for silence. For
	            // example, window 1 with activity and window 2 with bell and silence give
	            // "1#,2!~".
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
	            return format_row_text(out, format_row_join(items));
	    } },
	{ "session_attached", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && format_row_num(out, ft->s->attached);
	    } },
	{ "session_attached_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->s == nullptr)
		            return false;
	            std::vector<std::string> names;
	            // The names are listed in the model's client order, and only clients attached to
	            // this very session are included.
	            for (const auto &c : model().clients) {
		            if (c->session == ft->s && client_attached(c.get()))
			            names.push_back(c->name);
	            }
	            return format_row_text(out, format_row_join(names));
	    } },
	{ "session_created", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->s != nullptr && format_row_time(t, ft->s->created_at.tv_sec);
	    } },
	{ "session_format", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return format_row_flag(out, ft->type == FORMAT_TYPE_SESSION);
	    } },
	{ "session_group", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            return sg != nullptr && format_row_text(out, sg->name);
	    } },
	{ "session_group_attached", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            return sg != nullptr && format_row_num(out, group_attached_total(sg));
	    } },
	{ "session_group_attached_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            if (sg == nullptr)
		            return false;
	            std::vector<std::string> names;
	            // Lists attached clients on any session of the group. The inner break adds each
	            // client at most once.
	            for (const auto &c : model().clients) {
		            if (!client_attached(c.get()))
			            continue;
		            for (session *s : sg->sessions) {
			            if (c->session == s) {
				            names.push_back(c->name);
				            break;
			            }
		            }
	            }
	            return format_row_text(out, format_row_join(names));
	    } },
	{ "session_group_list", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            if (sg == nullptr)
		            return false;
	            std::vector<std::string> names;
	            for (session *s : sg->sessions)
		            names.push_back(s->name);
	            return format_row_text(out, format_row_join(names));
	    } },
	{ "session_group_many_attached", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            // The value is "1" only when more than one client is attached across the whole
	            // group.
	            return sg != nullptr && format_row_flag(out, group_attached_total(sg) > 1);
	    } },
	{ "session_group_size", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session_group *sg = ft->s != nullptr ? group_of_session(ft->s) : nullptr;
	            return sg != nullptr && format_row_num(out, group_size(sg));
	    } },
	{ "session_grouped", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr &&
	                format_row_flag(out, group_of_session(ft->s) != nullptr);
	    } },
	{ "session_id", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && format_row_id(out, '$', ft->s->id);
	    } },
	{ "session_last_attached", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            return ft->s != nullptr && format_row_time(t, ft->s->attached_at.tv_sec);
	    } },
	{ "session_many_attached", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && format_row_flag(out, ft->s->attached > 1);
	    } },
	{ "session_marked", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session *s;
	            winlink *wl;
	            window_pane *wp;
	            // The value is "1" only when a mark exists and it belongs to this session.
	            return ft->s != nullptr &&
	                format_row_flag(out, mark_get(&s, &wl, &wp) && s == ft->s);
	    } },
	{ "session_name", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && format_row_text(out, ft->s->name);
	    } },
	{ "session_path", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && format_row_text(out, ft->s->cwd);
	    } },
	{ "session_stack", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->s == nullptr || ft->s->current_winlink == nullptr)
		            return false;
	            // The current window comes first, then the recent_winlinks in their stored order.
	            // For example, current 3 with recent {1,0} gives "3,1,0".
	            std::vector<std::string> items{ std::to_string(ft->s->current_winlink->idx) };
	            for (const winlink *wl : ft->s->recent_winlinks)
		            items.push_back(std::to_string(wl->idx));
	            return format_row_text(out, format_row_join(items));
	    } },
	{ "session_windows", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->s != nullptr && format_row_num(out, winlink_total(ft->s->windows));
	    } },
};
// Fails the build when the session rows are out of order or a name appears twice.
static_assert(format_rows_sorted(rows), "session format variables must be sorted by name");

const std::span<const format_table_entry> format_rows_session = rows;
