// Format variables of panes: the program, the screen's modes and cursor,
// history, and copy mode's position, selection and search.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>

#include "base/osdep.h"
#include "commands/cmd.h"
#include "emulation/colour.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "model/options.h"
#include "model/server_ops.h"
#include "model/session.h"
#include "model/spawn.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode.h"
#include "process/format_table_rows.h"

// Builds the table of pane format variables, in which each row pairs a variable name with a
// function that reads the context's pane (ft->wp) and writes the value through the format_row_*
// helpers. A row function returns false when there is no pane or nothing to report, so the
// variable then has no value. Screen rows read the pane's base screen and its grid, and pane_grid
// gives the rows that need the grid one shared null check. Copy-mode rows pass their own name to
// copy_mode_format, and the only time row writes through t rather than out. The rows must stay in
// strictly ascending name order, which is checked at compile time, and the table is exported as
// format_rows_pane.
static const grid *
pane_grid(const format_context *ft)
{
	// Returns null both when the context has no pane and when the base screen holds no grid, so
	// every caller needs only this one test.
	return ft->wp != nullptr ? ft->wp->base.gd.get() : nullptr;
}

// Builds a row that gives "1" when any of the given mode bits is set on the base screen and "0"
// when none is. For a mask of several bits, such as ALL_MOUSE_MODES, one set bit is enough for
// "1". With no pane the row has no value.
#define SCREEN_FLAG(bits) \
	[](format_context *ft, std::string *out, time_t *) { \
		return ft->wp != nullptr && \
		    format_row_flag(out, (ft->wp->base.mode & (bits)) != 0); \
	}

// Keep new rows in name order, because a row placed out of order or a repeated name fails the
// static_assert below the table. FORMAT_VAR_TIME rows fill the time_t argument, and all other rows
// fill the string.
static constexpr format_table_entry rows[] = {
	{ "alternate_on", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The value is "1" while the screen has an alternate grid allocated, and "0"
	            // otherwise.
	            return ft->wp != nullptr &&
	                format_row_flag(out, ft->wp->base.alt_grid != nullptr);
	    } },
	{ "alternate_saved_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // SCREEN_NO_SAVED marks that no position is saved, so the variable has no value
	            // rather than showing the sentinel.
	            return ft->wp != nullptr && ft->wp->base.saved_x != SCREEN_NO_SAVED &&
	                format_row_num(out, ft->wp->base.saved_x);
	    } },
	{ "alternate_saved_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && ft->wp->base.saved_y != SCREEN_NO_SAVED &&
	                format_row_num(out, ft->wp->base.saved_y);
	    } },
	{ "copy_cursor_line", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Copy-mode rows hand their own name to copy_mode_format, which decides both the
	            // value and whether there is one. The string must match the name that function
	            // recognises, so renaming a row means changing both places.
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
	            // Uses the grid that pane_grid returns, so a pane without a base grid gives no
	            // value.
	            const grid *gd = pane_grid(ft);
	            if (gd == nullptr)
		            return false;
	            // ft->wp cannot be null here, because pane_grid returned a grid.
	            const screen *s = &ft->wp->base;
	            grid_cell gc;
	            // Grid rows count the history above the visible screen, so the cursor's row is
	            // offset by history_size. For example, with 100 history lines and cursor_y 5, the
	            // cell is read from row 105.
	            grid_get_cell(gd, s->cursor_x, gd->history_size + s->cursor_y, &gc);
	            // A cell flagged as padding has no character of its own, so the variable gets no
	            // value instead of empty text.
	            if (gc.flags & GRID_FLAG_PADDING)
		            return false;
	            // The cell's bytes are copied with their stored length, so they are not read as a
	            // NUL-terminated string.
	            return format_row_text(
	                out, std::string((const char *)gc.data.data, gc.data.size));
	    } },
	{ "cursor_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_CURSOR) },
	{ "cursor_x", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_num(out, ft->wp->base.cursor_x);
	    } },
	{ "cursor_y", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_num(out, ft->wp->base.cursor_y);
	    } },
	{ "history_all_bytes", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            if (gd == nullptr)
		            return false;
	            // The value is six comma-separated numbers: a count, then a byte figure, for each
	            // of lines, cells and extended entries.
	            grid_memory u = grid_memory_used(gd);
	            char buf[128];
	            // Each line is counted as 32 bytes, and cells and extended entries use their entry
	            // sizes. For example, 10 lines, 200 cells and 3 extended entries start the value
	            // with "10,320,200,".
	            snprintf(buf, sizeof buf, "%u,%zu,%u,%zu,%u,%zu", (unsigned)u.lines,
	                u.lines * 32, (unsigned)u.cells, u.cells * GRID_ENTRY_SIZE,
	                (unsigned)u.extended, u.extended * sizeof(grid_extd_entry));
	            return format_row_text(out, buf);
	    } },
	{ "history_bytes", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            if (gd == nullptr)
		            return false;
	            grid_memory u = grid_memory_used(gd);
	            // This is the sum of the three byte figures that history_all_bytes reports, so the
	            // two rows must use the same per-item sizes.
	            size_t total = u.lines * 32 + u.cells * GRID_ENTRY_SIZE +
	                u.extended * sizeof(grid_extd_entry);
	            return format_row_text(out, std::to_string(total));
	    } },
	{ "history_limit", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            return gd != nullptr && format_row_num(out, gd->history_limit);
	    } },
	{ "history_size", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            const grid *gd = pane_grid(ft);
	            return gd != nullptr && format_row_num(out, gd->history_size);
	    } },
	{ "insert_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_INSERT) },
	{ "keypad_cursor_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_KCURSOR) },
	{ "keypad_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_KKEYPAD) },
	{ "mouse_all_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_ALL) },
	{ "mouse_any_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(ALL_MOUSE_MODES) },
	{ "mouse_button_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_BUTTON) },
	{ "mouse_sgr_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_SGR) },
	{ "mouse_standard_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_STANDARD) },
	{ "mouse_utf8_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_MOUSE_UTF8) },
	{ "origin_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_ORIGIN) },
	{ "pane_active", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Compares the pane with the window's active pane pointer, which gives "1" for
	            // exactly that pane.
	            return ft->wp != nullptr && format_row_flag(out, ft->wp->win->active == ft->wp);
	    } },
	{ "pane_at_bottom", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->wp == nullptr)
		            return false;
	            window *w = ft->wp->win;
	            unsigned bottom = w->sy;
	            // When pane-border-status is 2, the window's last row is used up, so the lowest
	            // pane edge sits one row higher.
	            if (w->oo != nullptr && options_number(w->oo, "pane-border-status") == 2)
		            bottom = w->sy - 1;
	            // The comparison is written as the number 1 or 0. For example, in a window 24 rows
	            // high with status 2, the bottom is 23, and a pane at y_offset 12 with sy 11 gives
	            // 1.
	            return format_row_num(out, ft->wp->y_offset + ft->wp->sy == bottom);
	    } },
	{ "pane_at_left", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_flag(out, ft->wp->x_offset == 0);
	    } },
	{ "pane_at_right", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The value is "1" when the pane's right edge reaches the window width. For
	            // example, x_offset 40 and sx 40 in a window 80 wide gives "1".
	            return ft->wp != nullptr &&
	                format_row_flag(out, ft->wp->x_offset + ft->wp->sx == ft->wp->win->sx);
	    } },
	{ "pane_at_top", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->wp == nullptr)
		            return false;
	            window *w = ft->wp->win;
	            unsigned top = 0;
	            // When pane-border-status is 1, row 0 is used up, so a pane at the top starts at
	            // y_offset 1.
	            if (w->oo != nullptr && options_number(w->oo, "pane-border-status") == 1)
		            top = 1;
	            return format_row_num(out, ft->wp->y_offset == top);
	    } },
	{ "pane_bg", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr &&
	                format_row_text(out, colour_to_text(ft->wp->palette.bg));
	    } },
	{ "pane_bottom", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The value is the last row the pane covers, so a pane at y 0 with sy 24 gives 23.
	            // The sum is done in long long.
	            return ft->wp != nullptr &&
	                format_row_num(out, (long long)ft->wp->y_offset + ft->wp->sy - 1);
	    } },
	{ "pane_current_command", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            window_pane *wp = ft->wp;
	            if (wp == nullptr)
		            return false;
	            // The name of the process running in the foreground on the pane's terminal comes
	            // first. A dead pane (fd -1) skips this lookup. The returned buffer is freed after
	            // it is cleaned.
	            char *fg = wp->fd != -1 ? pane_process_name(wp->fd) : nullptr;
	            if (fg != nullptr) {
		            *out = clean_window_name(fg);
		            free(fg);
		            return true;
	            }
	            // Without a foreground name, the start arguments are joined with single spaces, so
	            // {"vim","a.txt"} becomes "vim a.txt" before cleaning. The shell is the last
	            // fallback, and when that is empty too there is no value.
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
	            // A dead pane gives no current path. So does a failed directory lookup that
	            // returns null.
	            if (ft->wp == nullptr || ft->wp->fd == -1)
		            return false;
	            const char *cwd = pane_current_directory(ft->wp);
	            return cwd != nullptr && format_row_text(out, cwd);
	    } },
	{ "pane_dead", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // A pane counts as dead once its descriptor is -1.
	            return ft->wp != nullptr && format_row_flag(out, ft->wp->fd == -1);
	    } },
	{ "pane_dead_signal", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            window_pane *wp = ft->wp;
	            // A signal is reported only after the exit status has been recorded, and only when
	            // the process ended by a signal.
	            if (wp == nullptr || !(wp->flags & pane_flag_status_ready) ||
	                !WIFSIGNALED(wp->status))
		            return false;
	            // sigabbrev_np gives the abbreviation without "SIG", so signal 9 gives "KILL".
	            // When it returns null, the signal number is written instead.
	            const char *name = sigabbrev_np(WTERMSIG(wp->status));
	            return format_row_text(
	                out, name != nullptr ? name : std::to_string(WTERMSIG(wp->status)));
	    } },
	{ "pane_dead_status", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            window_pane *wp = ft->wp;
	            // Gives the exit code only for a normal exit. A death by signal leaves this
	            // variable without a value.
	            return wp != nullptr && (wp->flags & pane_flag_status_ready) &&
	                WIFEXITED(wp->status) && format_row_num(out, WEXITSTATUS(wp->status));
	    } },
	{ "pane_dead_time", FORMAT_VAR_TIME,
	    [](format_context *ft, std::string *, time_t *t) {
	            window_pane *wp = ft->wp;
	            // Per format_row_time, a zero time means the variable has no value.
	            return wp != nullptr && (wp->flags & pane_flag_status_ready) &&
	                format_row_time(t, wp->died_at.tv_sec);
	    } },
	{ "pane_fg", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr &&
	                format_row_text(out, colour_to_text(ft->wp->palette.fg));
	    } },
	{ "pane_format", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // Depends only on the context type, so it has a value even when no pane is set.
	            return format_row_flag(out, ft->type == FORMAT_TYPE_PANE);
	    } },
	{ "pane_height", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_num(out, ft->wp->sy);
	    } },
	{ "pane_id", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The value is written with a '%' prefix, so id 3 gives "%3".
	            return ft->wp != nullptr && format_row_id(out, '%', ft->wp->id);
	    } },
	{ "pane_in_mode", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The value is the number of modes stacked on the pane, not a flag, so it is 0
	            // when the pane has none and can be above 1.
	            return ft->wp != nullptr &&
	                format_row_num(out, (long long)ft->wp->modes.size());
	    } },
	{ "pane_index", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            unsigned idx;
	            // pane_index_of returns 0 on success. Any other result leaves the variable without
	            // a value.
	            return ft->wp != nullptr && pane_index_of(ft->wp, &idx) == 0 &&
	                format_row_num(out, idx);
	    } },
	{ "pane_input_off", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr &&
	                format_row_flag(out, ft->wp->flags & pane_flag_input_off);
	    } },
	{ "pane_last", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_flag(out, ft->wp->win->last == ft->wp);
	    } },
	{ "pane_left", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_num(out, ft->wp->x_offset);
	    } },
	{ "pane_marked", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            session *s;
	            winlink *wl;
	            window_pane *wp;
	            // mark_get fills its three out-arguments. Because of the short-circuit, wp is
	            // compared only when a mark exists, so the value is "1" only for the marked pane.
	            return ft->wp != nullptr &&
	                format_row_flag(out, mark_get(&s, &wl, &wp) && wp == ft->wp);
	    } },
	{ "pane_marked_set", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The value reports whether any mark is valid, not whether this pane is marked,
	            // but it still needs a pane in the context.
	            return ft->wp != nullptr && format_row_flag(out, mark_is_valid());
	    } },
	{ "pane_mode", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The value is the name of the topmost mode. A pane with no mode has no value.
	            window_mode_entry *top = ft->wp != nullptr ? pane_top_mode(ft->wp) : nullptr;
	            return top != nullptr && format_row_text(out, top->mode->name);
	    } },
	{ "pane_path", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_text(out, ft->wp->base.path);
	    } },
	{ "pane_pid", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_num(out, (long)ft->wp->pid);
	    } },
	{ "pane_pipe", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_flag(out, ft->wp->pipe_descriptor != -1);
	    } },
	{ "pane_right", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr &&
	                format_row_num(out, (long long)ft->wp->x_offset + ft->wp->sx - 1);
	    } },
	{ "pane_search_string", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_text(out, ft->wp->search_text);
	    } },
	{ "pane_start_command", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The start arguments are stringified with cmd_stringify_argv here, while
	            // pane_current_command joins them with plain spaces.
	            return ft->wp != nullptr &&
	                format_row_text(out, cmd_stringify_argv(ft->wp->argv));
	    } },
	{ "pane_start_path", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_text(out, ft->wp->cwd);
	    } },
	{ "pane_synchronized", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            // The value needs the pane's own options. When the pane has none, the variable has
	            // no value.
	            return ft->wp != nullptr && ft->wp->oo != nullptr &&
	                format_row_flag(out, options_number(ft->wp->oo, "synchronize-panes") != 0);
	    } },
	{ "pane_tabs", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            if (ft->wp == nullptr)
		            return false;
	            std::vector<std::string> stops;
	            const std::vector<bool> &tabs = ft->wp->base.tabs;
	            // Each column whose tab stop is set adds its index, so stops at columns 8 and 16
	            // give "8,16". With no stops set, the row still returns true with the join of an
	            // empty list.
	            for (size_t i = 0; i < tabs.size(); i++) {
		            if (tabs[i])
			            stops.push_back(std::to_string(i));
	            }
	            return format_row_text(out, format_row_join(stops));
	    } },
	{ "pane_title", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_text(out, ft->wp->base.title);
	    } },
	{ "pane_top", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_num(out, ft->wp->y_offset);
	    } },
	{ "pane_tty", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_text(out, ft->wp->tty);
	    } },
	{ "pane_width", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_num(out, ft->wp->sx);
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
	            // This is the lower bound of the base screen's scroll region, as region_bottom
	            // holds it.
	            return ft->wp != nullptr && format_row_num(out, ft->wp->base.region_bottom);
	    } },
	{ "scroll_region_upper", FORMAT_VAR_TEXT,
	    [](format_context *ft, std::string *out, time_t *) {
	            return ft->wp != nullptr && format_row_num(out, ft->wp->base.region_top);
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
	{ "wrap_flag", FORMAT_VAR_TEXT, SCREEN_FLAG(MODE_WRAP) },
};
// Fails the build when two neighbouring names are not in strictly ascending order, which also
// rejects a name that appears twice.
static_assert(format_rows_sorted(rows), "pane format variables must be sorted by name");

// The table is exported as a span, which is merged with the other tables into one name order when
// installed.
const std::span<const format_table_entry> format_rows_pane = rows;
