// Run operation of display-panes: an overlay that numbers the panes of the
// client's current window (large digits where they fit) and runs a command
// for the pane whose number is typed.
#include "commands/cmd_display_panes_exec.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/callback_arg.h"
#include "base/log.h"
#include "base/number.h"
#include "base/str_printf.h"
#include "commands/arguments.h"
#include "commands/cmd_list_handle.h"
#include "commands/cmd_queue.h"
#include "emulation/grid.h"
#include "emulation/keycode.h"
#include "format/clock_glyphs.h"
#include "model/client.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "model/server_ops.h"
#include "terminal/overlay.h"
#include "terminal/tty.h"
#include "terminal/tty_write.h"

// Command template handed to args_make_commands_prepare; display_panes_key later passes the chosen
// pane's id text (for example %7) as the only argument when it builds the commands.
static const char *const display_panes_template = "select-pane -t \"%%%\"";

// Owned by the client's overlay; freed by its free callback.
struct display_panes_state {
	// Prepared in cmd_display_panes_exec, turned into commands in display_panes_key and released
	// in display_panes_free.
	deferred_commands commands; // the command to run for the chosen pane
};

// Positions the cursor, switches to the given colours over default attributes and writes the text,
// taking its byte count as its width; callers only pass digits, ASCII letters, "x" and spaces.
static void
put_text(client *c, unsigned x, unsigned y, int fg, int bg, const std::string &text)
{
	grid_cell gc = grid_default_cell;
	gc.fg = fg;
	gc.bg = bg;
	tty_cursor(c->tty.get(), x, y);
	tty_apply_cell_style(c->tty.get(), &gc, &grid_default_cell, nullptr);
	tty_out_width(c->tty.get(), text.data(), text.size(), (unsigned)text.size());
}

// One pane's number inside the part of it the client sees: px, py on the
// terminal, sx by sy cells.
static void
draw_pane(client *c, window_pane *wp, unsigned px, unsigned py, unsigned sx, unsigned sy)
{
	session *s = c->session;
	window *w = wp->win;
	unsigned idx;
	// Every pane drawn comes from its own window's pane list, so a missing index is treated as
	// fatal rather than skipped.
	if (pane_index_of(wp, &idx) != 0)
		fatal_plain("index not found");
	std::string number = std::to_string(idx);
	// A part narrower than the plain digits gets nothing drawn.
	if (sx < number.size())
		return;
	int colour = (int)options_number(
	    s->oo, wp == w->active ? "display-panes-active-colour" : "display-panes-colour");
	std::string letter;
	// Indices 10 to 34 also show the letter that selects them in display_panes_key: 10 is 'a', 12
	// is 'c', 34 is 'y'.
	if (idx >= 10 && idx <= 34)
		letter = std::string(1, (char)('a' + (idx - 10)));
	unsigned mx = sx / 2, my = sy / 2;

	// Large digits need five rows and six columns per digit (a five-wide glyph plus a gap);
	// otherwise the number is written as text, so index 12 needs 12 columns for large digits.
	if (sy < 5 || sx < 6 * number.size()) {
		std::string text = number;
		// The letter is added after a space only if it fits: "12 c" needs four columns.
		if (!letter.empty() && sx >= number.size() + letter.size() + 1)
			text += " " + letter;
		unsigned half = (unsigned)text.size() / 2;
		put_text(c, px + (mx >= half ? mx - half : 0), py + my, colour, 8, text);
		return;
	}

	// Centres the run of six-column digits, clamped at the left edge: sx 20 with one digit gives
	// mx 10 and start 7.
	unsigned start = mx >= 3 * number.size() ? mx - 3 * (unsigned)number.size() : 0;
	for (size_t i = 0; i < number.size(); i++) {
		int digit = number[i] - '0';
		for (unsigned j = 0; j < 5; j++) {
			for (unsigned k = 0; k < 5; k++) {
				unsigned x = start + 6 * (unsigned)i + k;
				// Glyph rows j 0..4 land on rows my-2..my+2, centring the digit vertically; the my
				// + j < 2 test keeps the unsigned row from wrapping, and cells outside the visible
				// part are skipped.
				if (my + j < 2 || x >= sx || my + j - 2 >= sy)
					continue;
				// Lit glyph cells are painted as spaces with the colour as background, so they
				// show as solid blocks.
				if (clock_glyph_cell(digit, k, j))
					put_text(c, px + x, py + my + j - 2, 8, colour, " ");
			}
		}
	}
	if (sy <= 6)
		return;
	// Shows the pane's full size, not the clipped part, right-aligned on the first visible row.
	std::string size = string_printf("%ux%u", wp->sx, wp->sy);
	if (sx >= size.size())
		put_text(c, px + sx - (unsigned)size.size(), py, colour, 8, size);
	if (!letter.empty()) {
		// Puts the letter under the last column of the last digit, one row below the glyph's
		// bottom row (my + 2).
		unsigned x = start + 6 * ((unsigned)number.size() - 1) + 4;
		if (x < sx && my + 3 < sy)
			put_text(c, px + x, py + my + 3, colour, 8, letter);
	}
}

// Clips each visible pane to the client's visible area (origin ox, oy, size vx by vy) and converts
// to terminal cells, moving down past a top status line: a pane at x 10, width 30, with ox 20 and
// vx 80 is drawn from column 0, 20 wide.
static void
display_panes_draw(client *c, void *, void *)
{
	session *s = c->session;
	if (s == nullptr || s->current_winlink == nullptr || c->tty == nullptr)
		return;
	window *w = s->current_winlink->win;
	log_line("%s: %s @%u", "cmd_display_panes_draw", c->name.c_str(), w->id);
	unsigned ox, oy, vx, vy;
	tty_visible_area(c, &ox, &oy, &vx, &vy);
	unsigned top = client_status_at_top(c) ? client_status_lines(c) : 0;
	for (auto &p : w->panes) {
		window_pane *wp = p.get();
		if (!pane_is_visible(wp))
			continue;
		unsigned left = std::max(wp->x_offset, ox),
		         right = std::min(wp->x_offset + wp->sx, ox + vx);
		unsigned upper = std::max(wp->y_offset, oy),
		         lower = std::min(wp->y_offset + wp->sy, oy + vy);
		if (left >= right || upper >= lower)
			continue;
		draw_pane(c, wp, left - ox, upper - oy + top, right - left, lower - upper);
	}
}

// Returns -1 for keys that are not digits or lowercase letters; any digit or letter returns 1,
// even when no pane has that index or no command is queued.
static int
display_panes_key(client *c, void *data, queue_event *event)
{
	auto *state = static_cast<display_panes_state *>(data);
	// Modifier flags are masked off so a modified digit still selects a pane.
	keycode key = event->key & ~KEYFLAG_MASK;
	unsigned index;
	if (key >= '0' && key <= '9')
		index = (unsigned)(key - '0');
	else if (key >= 'a' && key <= 'z')
		index = (unsigned)(key - 'a') + 10;
	else
		return -1;
	if (c->session == nullptr || c->session->current_winlink == nullptr)
		return 1;
	window *w = c->session->current_winlink->win;
	window_pane *wp = pane_by_index(w, index);
	if (wp == nullptr)
		return 1;
	unzoom_window(w);
	// The doubled percent yields a literal %, so pane id 7 becomes "%7".
	std::string id = string_printf("%%%u", wp->id);
	std::string error;
	// When building the commands fails, an item that reports the error is queued in place of the
	// batch.
	cmd_list_handle list = args_make_commands(&state->commands, { &id, 1 }, &error);
	queue_item *batch = list.list != nullptr ? cmdq_get_command(list.list, nullptr)
	                                         : queue_item_for_error(error.c_str());
	// A waiting command's item gets the batch placed directly after it; with -b there is no item,
	// so the batch goes onto the client's queue.
	if (state->commands.item != nullptr)
		cmdq_insert_after(state->commands.item, batch);
	else
		cmdq_append(c, batch);
	return 1;
}

// Takes ownership of the state back, resumes the item paused by EXEC_WAIT, releases the prepared
// commands, destroys the state and redraws the client.
static void
display_panes_free(client *c, void *data)
{
	auto state = callback_arg_take<display_panes_state>(data);
	if (state->commands.item != nullptr)
		queue_item_resume(state->commands.item);
	args_deferred_release(&state->commands);
	state.reset();
	redraw_client(c);
}

exec_result
cmd_display_panes_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	client *c = queue_item_target_client(item);
	if (c == nullptr || c->session == nullptr || c->tty == nullptr)
		return EXEC_DONE;
	// A second display-panes while this overlay is showing does nothing; the overlay is recognised
	// by its draw callback.
	if (c->overlay.draw == display_panes_draw)
		return EXEC_DONE;
	unsigned delay;
	if (const char *d = args_flag_text(a, 'd')) {
		std::string cause;
		// -d overrides display-panes-time; text outside 0..UINT_MAX fails the command with the
		// parser's cause.
		delay = (unsigned)number_parse(d, 0, UINT_MAX, &cause);
		if (!cause.empty()) {
			cmdq_error(item, "delay %s", cause.c_str());
			return EXEC_ERROR;
		}
	} else
		delay = (unsigned)options_number(c->session->oo, "display-panes-time");

	// Without -b the command returns EXEC_WAIT, so its item stays paused until display_panes_free
	// resumes it.
	bool wait = !args_flag_count(a, 'b');
	auto state = std::make_unique<display_panes_state>();
	args_make_commands_prepare(
	    &state->commands, cmd, item, 0, display_panes_template, wait, false);
	client_overlay overlay;
	overlay.draw = display_panes_draw;
	// With -N no key callback is set, so typing cannot choose a pane.
	if (!args_flag_count(a, 'N'))
		overlay.key = display_panes_key;
	overlay.free = display_panes_free;
	// Ownership of the state moves into the overlay's data pointer; display_panes_free gets it
	// back.
	overlay.data = callback_arg_give(std::move(state));
	overlay_set(c, delay, &overlay);
	return wait ? EXEC_WAIT : EXEC_DONE;
}
