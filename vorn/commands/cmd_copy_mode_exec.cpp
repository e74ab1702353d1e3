// clock-mode: the clock over a pane; copy-mode: enter copy mode on a pane
// (or scroll it, take a mouse drag, leave every mode with -q).
#include "commands/cmd_copy_mode_exec.h"

#include <cstring>

#include "commands/arguments.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "model/client.h"
#include "model/mouse_target.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/clock_mode.h"
#include "modes/copy_mode.h"
#include "modes/mode_args.h"
#include "terminal/tty_acs.h"

exec_result
cmd_clock_mode_exec(parsed_command *, queue_item *item)
{
	window_pane *wp = queue_item_target(item)->wp;
	if (wp != nullptr)
		pane_push_mode(wp, nullptr, &clock_mode_table, nullptr, nullptr);
	return EXEC_DONE;
}

exec_result
cmd_copy_mode_exec(parsed_command *cmd, queue_item *item)
{
	args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	find_state *source = queue_item_source(item);
	window_pane *wp = target->wp;
	if (wp == nullptr)
		return EXEC_DONE;
	if (args_flag_count(a, 'q') != 0) {
		pane_pop_all_modes(wp);
		return EXEC_DONE;
	}
	queue_event *event = queue_item_event(item);
	client *c = queue_item_client(item);
	if (args_flag_count(a, 'M') != 0) {
		// Only a drag that starts in this pane's window.
		if (event == nullptr || !event->m.valid)
			return EXEC_DONE;
		session *ms = nullptr;
		winlink *mwl = nullptr;
		window_pane *mwp = mouse_target_pane(&event->m, &ms, &mwl);
		if (mwp == nullptr || c == nullptr || c->session != ms)
			return EXEC_DONE;
		wp = mwp;
	}
	// The text comes from the target unless -s names another pane (the
	// source otherwise defaults to the current pane).
	window_pane *swp = wp;
	if (args_flag_text(a, 's') != nullptr && source != nullptr && source->wp != nullptr)
		swp = source->wp;
	window_mode_entry *top = pane_top_mode(wp);
	if (top == nullptr || top->mode != &copy_mode_table) {
		pane_push_mode(wp, swp != wp ? swp : nullptr, &copy_mode_table, target, a);
		top = pane_top_mode(wp);
		if (args_flag_count(a, 'M') != 0 && top != nullptr) {
			// Start the selection where the button went down.
			copy_mode_run(top, c, target->s, target->wl, "begin-selection", &event->m);
		}
	}
	if (args_flag_count(a, 'u') != 0 && top != nullptr)
		copy_mode_run(top, c, target->s, target->wl, "page-up", nullptr);
	return EXEC_DONE;
}

static unsigned
flag_count(const args *a, char flag)
{
	return args_flag_count(a, (unsigned char)flag);
}

static const char *
flag_value(const args *a, char flag)
{
	return args_flag_text(a, (unsigned char)flag);
}

static const mode_args_ops cmd_mode_args = {
	.flag_count = flag_count,
	.flag_value = flag_value,
	.count = args_positional_count,
	.word = args_positional_text,
};

static const char *
line_drawing(unsigned char key)
{
	return tty_acs_char(nullptr, false, key);
}

void
cmd_mode_args_install()
{
	mode_args_install(&cmd_mode_args);
	copy_mode_install_line_drawing(line_drawing);
}

unsigned
cmd_view_mode_line(window_pane *wp, const char *text)
{
	window_mode_entry *top = pane_top_mode(wp);
	if (top == nullptr || top->mode != &view_mode_table)
		pane_push_mode(wp, nullptr, &view_mode_table, nullptr, nullptr);
	return view_mode_add(wp, text, strlen(text));
}

void
cmd_view_mode_show_from(window_pane *wp, unsigned line)
{
	view_mode_show_from(wp, line);
}
