// display-menu and display-popup: the items or program, the size, and the
// position from the -x and -y choices (centre, mouse, pane, status line or
// a format of their own).
#include "commands/cmd_menu_exec.h"

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/paths.h"
#include "commands/arguments.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "emulation/key_string.h"
#include "format/format.h"
#include "format/status.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/session.h"
#include "model/style.h"
#include "model/window.h"
#include "terminal/overlay.h"
#include "commands/menu.h"
#include "commands/popup_private.h"
#include "terminal/tty.h"
#include "terminal/tty_write.h"

// The format variables of the placement of a w by h box on tc.
static void
set_position_variables(
    format_context *ft, client *tc, queue_item *item, const find_state *fs, unsigned w, unsigned h)
{
	// Sets popup_* variables for a w by h box on a tx by ty terminal. The y values sit h rows
	// below the wanted top row, because get_position subtracts h. Centre x is (tx-1)/2 - w/2,
	// floored at 0; for tx 80 and w 20 that is 39-10=29. Centre y is h/2 + (ty-1)/2; for ty 24 and
	// h 10 that is 5+11=16, which get_position turns into row 6.
	unsigned tx = tc->tty->width, ty = tc->tty->height;
	format_set_text(ft, "popup_width", "%u", w);
	format_set_text(ft, "popup_height", "%u", h);

	int n = (int)((tx - 1) / 2) - (int)(w / 2);
	format_set_text(ft, "popup_centre_x", "%d", n < 0 ? 0 : n);
	n = (int)(h / 2 + (ty - 1) / 2);
	// A centre past the last row is pulled back to ty-h.
	if (n >= (int)ty)
		n = (int)(ty - h);
	format_set_text(ft, "popup_centre_y", "%d", n);

	queue_event *event = queue_item_event(item);
	// The mouse variables are set only when the item's event carries a valid mouse report.
	if (event != nullptr && event->m.valid) {
		const mouse_report &m = event->m;
		format_set_text(ft, "popup_mouse_x", "%u", m.x);
		format_set_text(ft, "popup_mouse_y", "%u", m.y);
		n = (int)m.x - (int)(w / 2);
		format_set_text(ft, "popup_mouse_centre_x", "%d", n < 0 ? 0 : n);
		n = (int)m.y - (int)(h / 2);
		if (n + (int)h >= (int)ty)
			n = (int)(ty - h);
		format_set_text(ft, "popup_mouse_centre_y", "%d", n);
		// popup_mouse_top is the pointer row plus h, capped at ty-1. Once h is subtracted, the box
		// starts at the pointer's row. popup_mouse_bottom may be negative.
		n = (int)(m.y + h);
		if (n >= (int)ty)
			n = (int)ty - 1;
		format_set_text(ft, "popup_mouse_top", "%d", n);
		format_set_text(ft, "popup_mouse_bottom", "%d", (int)m.y - (int)h);
	}

	unsigned lines = client_status_lines(tc);
	bool top = client_status_at_top(tc);
	if (lines != 0) {
		// With the status line at the top, h+lines puts the box just below it. At the bottom,
		// ty-lines makes the box end just above it.
		format_set_text(ft, "popup_status_line_y", "%u", top ? h + lines : ty - lines);
		unsigned first = top ? 0 : ty - lines;
		// Scans each status row cell by cell for the window range whose argument is the target
		// winlink's index. The first row with a match sets popup_window_status_line_x/y, then the
		// scan stops.
		for (unsigned line = 0; line < lines && fs->wl != nullptr; line++) {
			const style_range *found = nullptr;
			for (unsigned x = 0; x < tx && found == nullptr; x++) {
				const style_range *r = status_range_at(tc, x, line);
				if (r != nullptr && r->type == STYLE_RANGE_WINDOW &&
				    (int)r->argument == fs->wl->idx)
					found = r;
			}
			if (found == nullptr)
				continue;
			format_set_text(ft, "popup_window_status_line_x", "%u", found->start);
			if (top)
				format_set_text(
				    ft, "popup_window_status_line_y", "%u", h + line + 1);
			else
				format_set_text(
				    ft, "popup_window_status_line_y", "%u", ty + line - lines);
			break;
		}
		(void)first;
	}

	window_pane *wp = fs->wp;
	if (wp != nullptr) {
		unsigned ox = 0, oy = 0, sx, sy;
		// The pane values are relative to the visible part of the window (ox, oy) and shifted down
		// by a top status line. popup_pane_top adds h so the box starts at the pane's top row.
		// popup_pane_right subtracts w so the box's right edge meets the pane's, floored at 0.
		tty_visible_area(tc, &ox, &oy, &sx, &sy);
		unsigned toplines = top ? lines : 0;
		n = (int)(wp->y_offset + toplines + h) - (int)oy;
		if (n >= (int)ty)
			n = (int)(ty - h);
		format_set_text(ft, "popup_pane_top", "%d", n);
		format_set_text(ft, "popup_pane_bottom", "%d",
		    (int)(wp->y_offset + wp->sy + toplines) - (int)oy);
		format_set_text(ft, "popup_pane_left", "%d", (int)wp->x_offset - (int)ox);
		n = (int)(wp->x_offset + wp->sx) - (int)ox - (int)w;
		format_set_text(ft, "popup_pane_right", "%d", n < 0 ? 0 : n);
	}
}

static bool
get_position(client *tc, queue_item *item, const args *a, const find_state *fs, unsigned w,
    unsigned h, unsigned *px, unsigned *py)
{
	if (tc->tty == nullptr)
		return false;
	unsigned tx = tc->tty->width, ty = tc->tty->height;
	// A box larger than the terminal cannot be placed. Callers then finish without showing
	// anything.
	if (tx < w || ty < h)
		return false;
	// The context is built for the target, so a -x or -y format of the user's own can use any
	// target variable as well as the popup_* ones.
	format_context_ptr ft_owner = format_context_for(item, tc, fs->s, fs->wl, fs->wp);
	format_context *ft = ft_owner.get();
	set_position_variables(ft, tc, item, fs, w, h);

	// Each single-letter choice is replaced by its popup_* variable. Any other text is expanded as
	// a format itself.
	const char *xp = args_flag_text(a, 'x');
	if (xp == nullptr || strcmp(xp, "C") == 0)
		xp = "#{popup_centre_x}";
	else if (strcmp(xp, "R") == 0)
		xp = "#{popup_pane_right}";
	else if (strcmp(xp, "P") == 0)
		xp = "#{popup_pane_left}";
	else if (strcmp(xp, "M") == 0)
		xp = "#{popup_mouse_centre_x}";
	else if (strcmp(xp, "W") == 0)
		xp = "#{popup_window_status_line_x}";
	std::string text = format_expand_text(ft, xp);
	// Text that is not a number gives 0. The result is clamped so the box fits: for tx 80 and w
	// 20, any n of 60 or more becomes 60, and a negative n becomes 0.
	long n = strtol(text.c_str(), nullptr, 10);
	if (n + (long)w >= (long)tx)
		n = (long)(tx - w);
	if (n < 0)
		n = 0;
	*px = (unsigned)n;
	log_line("%s: -x: %s = %s = %u (-w %u)", "cmd_display_menu_get_position", xp, text.c_str(),
	    *px, w);

	const char *yp = args_flag_text(a, 'y');
	if (yp == nullptr || strcmp(yp, "C") == 0)
		yp = "#{popup_centre_y}";
	else if (strcmp(yp, "P") == 0)
		yp = "#{popup_pane_bottom}";
	else if (strcmp(yp, "M") == 0)
		yp = "#{popup_mouse_top}";
	else if (strcmp(yp, "S") == 0)
		yp = "#{popup_status_line_y}";
	else if (strcmp(yp, "W") == 0)
		yp = "#{popup_window_status_line_y}";
	text = format_expand_text(ft, yp);
	n = strtol(text.c_str(), nullptr, 10);
	// The y value names the row below the box. Subtracting h gives the top row, and values below h
	// give row 0. The top is then clamped to ty-h.
	if (n < (long)h)
		n = 0;
	else
		n -= (long)h;
	if (n + (long)h >= (long)ty)
		n = (long)(ty - h);
	*py = (unsigned)n;
	log_line("%s: -y: %s = %s = %u (-h %u)", "cmd_display_menu_get_position", yp, text.c_str(),
	    *py, h);
	return true;
}

exec_result
cmd_display_menu_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	client *tc = queue_item_target_client(item);
	// Without a target client, or while another overlay is drawn, the command quietly does
	// nothing.
	if (tc == nullptr || tc->overlay.draw != nullptr)
		return EXEC_DONE;

	std::string title;
	if (const char *t = args_flag_text(a, 'T'))
		title = format_expand_for(t, item, tc, target->s, target->wl, target->wp);
	std::unique_ptr<menu> m = menu_create(title.c_str());

	unsigned count = args_positional_count(a);
	// An empty name is a separator and uses one argument. Any other item uses name, key and
	// command. Example: "A a x '' B" adds A and a separator, then fails on B, which has fewer than
	// three arguments left.
	for (unsigned i = 0; i < count;) {
		const char *name = args_positional_text(a, i);
		if (*name == '\0') {
			menu_append(m.get(), nullptr, item, tc, target);
			i++;
			continue;
		}
		if (count - i < 3) {
			cmdq_error(item, "not enough arguments");
			return EXEC_ERROR;
		}
		const char *key = args_positional_text(a, i + 1);
		const char *command = args_positional_text(a, i + 2);
		menu_item entry = { name, key_name_parse(key), command };
		menu_append(m.get(), &entry, item, tc, target);
		i += 3;
	}
	if (m->items.empty())
		return EXEC_DONE;

	unsigned px, py;
	// The box is the menu width plus 4 columns by the item count plus 2 rows.
	if (!get_position(
	        tc, item, a, target, m->width + 4, (unsigned)m->items.size() + 2, &px, &py))
		return EXEC_DONE;
	int flags = 0;
	if (args_flag_count(a, 'O') != 0)
		flags |= menu_flag_stay_open;
	queue_event *event = queue_item_event(item);
	// Without a valid mouse report in the event, the menu is told not to use the mouse.
	if (event == nullptr || !event->m.valid)
		flags |= menu_flag_no_mouse;
	// A non-zero return means nothing was shown, so the item completes. Otherwise it stays
	// waiting.
	if (menu_show(std::move(m), flags, item, px, py, tc, target, nullptr, nullptr) != 0)
		return EXEC_DONE;
	return EXEC_WAIT;
}

exec_result
cmd_display_popup_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	client *tc = queue_item_target_client(item);
	if (tc == nullptr || tc->tty == nullptr)
		return EXEC_DONE;
	// -C only closes an existing popup and ignores every other flag.
	if (args_flag_count(a, 'C') != 0) {
		if (popup_present(tc))
			overlay_clear(tc);
		return EXEC_DONE;
	}
	if (tc->overlay.draw != nullptr)
		return EXEC_DONE;

	unsigned tw = tc->tty->width, th = tc->tty->height;
	std::string cause;
	// The default size is half the terminal each way. -h and -w accept a number or a percentage,
	// limited to 1 through the terminal size.
	unsigned h = th / 2, w = tw / 2;
	if (args_flag_text(a, 'h') != nullptr) {
		h = (unsigned)args_flag_number_or_percent(a, 'h', 1, th, th, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "height %s", cause.c_str());
			return EXEC_ERROR;
		}
	}
	if (args_flag_text(a, 'w') != nullptr) {
		w = (unsigned)args_flag_number_or_percent(a, 'w', 1, tw, tw, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "width %s", cause.c_str());
			return EXEC_ERROR;
		}
	}
	if (w > tw)
		w = tw;
	if (h > th)
		h = th;
	unsigned px, py;
	if (!get_position(tc, item, a, target, w, h, &px, &py))
		return EXEC_DONE;

	// -1 means no border choice was given. -B forces no lines, and -b must name one of the
	// popup-border-lines choices.
	int lines = -1;
	if (args_flag_count(a, 'B') != 0)
		lines = popup_lines_none;
	else if (const char *value = args_flag_text(a, 'b')) {
		const option_definition *oe = options_definition_find("popup-border-lines");
		lines = options_choice_index(oe, value, &cause);
		if (lines < 0) {
			cmdq_error(item, "popup-border-lines %s", cause.c_str());
			return EXEC_ERROR;
		}
	}

	session *s = target->s;
	std::string cwd;
	if (const char *d = args_flag_text(a, 'd'))
		cwd = format_expand_for(d, item, tc, s, target->wl, target->wp);
	else
		cwd = tc->cwd;
	// The command is a format, as run-shell's is: one text for the shell or
	// each word of a command given as several.
	std::string shell_command;
	std::vector<std::string> argv;
	unsigned count = args_positional_count(a);
	// With no arguments, the session's default-command is used. One argument is a single shell
	// text. Several arguments become argv, with each word expanded separately.
	if (count == 0)
		shell_command = s != nullptr ? options_text(s->oo, "default-command") : "";
	else if (count == 1)
		shell_command = format_expand_for(
		    args_positional_text(a, 0), item, tc, s, target->wl, target->wp);
	else {
		args_append_to_argv(a, &argv);
		for (auto &word : argv)
			word = format_expand_for(word, item, tc, s, target->wl, target->wp);
	}
	// If no command results, the session's default-shell is used when shell_usable accepts it,
	// else /bin/sh.
	if (argv.empty() && shell_command.empty()) {
		const std::string &ds = s != nullptr ? options_text(s->oo, "default-shell") : "";
		shell_command = shell_usable(ds.c_str()) ? ds : "/bin/sh";
	}
	env_table_ptr env;
	// The environment table exists only when -e was given. Each -e value is assigned into it as a
	// pair.
	if (const auto *values = args_flag_items(a, 'e')) {
		env = env_table_create();
		for (const auto &v : *values)
			env_assign_pair(env.get(), args_item_text(&v), 0);
	}
	std::string title;
	if (const char *t = args_flag_text(a, 'T'))
		title = format_expand_for(t, item, tc, s, target->wl, target->wp);
	int flags = 0;
	// -E given twice closes the popup only on success; given once, it closes on any exit.
	if (args_flag_count(a, 'E') > 1)
		flags |= popup_flag_close_on_success;
	else if (args_flag_count(a, 'E') == 1)
		flags |= popup_flag_close_on_exit;

	// The shell text is passed only when argv is empty, so exactly one of the two forms reaches
	// popup_show.
	int shown = popup_show(flags, lines, item, px, py, w, h, env.get(),
	    argv.empty() ? shell_command.c_str() : nullptr, argv, cwd.c_str(), title.c_str(), tc, s,
	    args_flag_text(a, 's'), args_flag_text(a, 'S'), nullptr, nullptr);
	return shown == 0 ? EXEC_WAIT : EXEC_DONE;
}
