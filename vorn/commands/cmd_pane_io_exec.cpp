// Run operations of the commands that read or feed a pane's content:
// capture-pane, clear-history and pipe-pane; a client's standard input fed
// into an empty pane.
#include "commands/cmd_pane_io_exec.h"
#include "commands/cmd_host.h"

#include <climits>
#include <string>

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include "base/callback_arg.h"
#include "base/number.h"
#include "commands/arguments.h"
#include "commands/cmd_queue.h"
#include "commands/find_state.h"
#include "emulation/grid.h"
#include "format/format.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/notify.h"
#include "model/pane_pipe.h"
#include "model/paste.h"
#include "model/window.h"
#include "model/window_mode.h"

// The program's output the parser has not reached yet; with escape each
// backslash or byte below a space as a backslash and three octal digits.
static std::string
pending_text(window_pane *wp, bool escape)
{
	// Reading starts at wp->offset, the point the parser has reached; pane_unread_output returns
	// what lies beyond it and its size.
	size_t used = wp->offset, size;
	const char *data = pane_unread_output(wp, &used, &size);
	if (!escape)
		return std::string(data != nullptr ? data : "", size);
	std::string out;
	for (size_t i = 0; i < size; i++) {
		unsigned char ch = (unsigned char)data[i];
		if (ch == '\\' || ch < ' ') {
			char octal[8];
			// Each escaped byte becomes a backslash and three octal digits: ESC (27) gives \033
			// and a backslash (92) gives \134.
			snprintf(octal, sizeof octal, "\\%03hho", ch);
			out += octal;
		} else
			out += (char)ch;
	}
	return out;
}

// One bound of -S or -E as an absolute line of the grid: "-" is the first
// history line (start) or the last visible line (end); a number counts
// from the top of the screen; anything else takes the default.
static unsigned
capture_line(const args *a, char flag, const grid *gd, bool start)
{
	// Lines are numbered from the oldest history line: with 100 lines of history and 24 on screen,
	// last is 123 and the start default, the top of the screen, is 100.
	unsigned last = gd->history_size + gd->height - 1;
	unsigned fallback = start ? gd->history_size : last;
	const char *text = args_flag_text(a, flag);
	if (text == nullptr)
		return fallback;
	if (text[0] == '-' && text[1] == '\0')
		return start ? 0 : last;
	std::string cause;
	long long n = number_parse(text, INT_MIN, SHRT_MAX, &cause);
	if (!cause.empty())
		return fallback;
	long long line = (long long)gd->history_size + n;
	if (line < 0)
		line = 0;
	if (line > last)
		line = last;
	return (unsigned)line;
}

static std::string
grid_text(const args *a, const grid *gd)
{
	unsigned top = capture_line(a, 'S', gd, true);
	unsigned bottom = capture_line(a, 'E', gd, false);
	// Bounds given in reverse order are swapped rather than refused.
	if (bottom < top)
		std::swap(top, bottom);
	bool codes = args_flag_count(a, 'e') != 0;
	bool escape = args_flag_count(a, 'C') != 0;
	bool join = args_flag_count(a, 'J') != 0;
	// Trailing spaces are trimmed unless -J joins lines or -N keeps them.
	bool trim = !join && !args_flag_count(a, 'N');
	std::string out;
	out.reserve((size_t)(bottom - top + 1) * (gd->width + 1));
	// One cell state is shared by all lines rather than reset per line, and is passed to
	// grid_cells_text for each.
	grid_cell last = grid_default_cell;
	for (unsigned y = top; y <= bottom; y++) {
		out += grid_cells_text(gd, 0, y, gd->width, &last, codes, escape, trim);
		const grid_line *gl = grid_peek_line(gd, y);
		// With -J a wrapped line gets no newline, so it joins the next one.
		if (!join || gl == nullptr || !(gl->flags & GRID_LINE_WRAPPED))
			out += '\n';
	}
	return out;
}

exec_result
cmd_capture_pane_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	window_pane *wp = queue_item_target(item)->wp;
	client *c = queue_item_client(item);

	std::string text;
	// -P captures the output not yet parsed instead of the grid, escaped with -C.
	if (args_flag_count(a, 'P'))
		text = pending_text(wp, args_flag_count(a, 'C') != 0);
	else {
		const grid *gd = wp->base.gd.get();
		// -a reads the alternate screen; with -q its absence is not an error and the text stays
		// empty.
		if (args_flag_count(a, 'a')) {
			gd = wp->base.alt_grid.get();
			if (gd == nullptr && !args_flag_count(a, 'q')) {
				cmdq_error(item, "no alternate screen");
				return EXEC_ERROR;
			}
		}
		if (gd != nullptr)
			text = grid_text(a, gd);
	}

	// -p writes to the client instead of a buffer, without the final newline: control clients get
	// one control line, otherwise only a live client with no session can be written to.
	if (args_flag_count(a, 'p')) {
		if (!text.empty() && text.back() == '\n')
			text.pop_back();
		if (c != nullptr && (c->flags & client_flag_control)) {
			const cmdq_output_ops *ops = cmdq_get_output();
			if (ops != nullptr && ops->control_line != nullptr)
				ops->control_line(c, text.c_str());
			return EXEC_DONE;
		}
		if (c == nullptr || (c->flags & client_flag_dead) || c->session != nullptr) {
			cmdq_error(item, "can't write to client");
			return EXEC_ERROR;
		}
		cmd_host()->print_text(c, 1, std::move(text));
		return EXEC_DONE;
	}
	// -b stores into the named buffer; without it a new automatic buffer is added.
	if (const char *name = args_flag_text(a, 'b')) {
		std::string cause;
		if (!buffers_store(std::move(text), name, &cause)) {
			cmdq_error(item, "%s", cause.c_str());
			return EXEC_ERROR;
		}
	} else
		buffers_add_automatic(nullptr, std::move(text));
	return EXEC_DONE;
}

exec_result
cmd_clear_history_exec(parsed_command *, queue_item *item)
{
	window_pane *wp = queue_item_target(item)->wp;
	// Modes are popped before the history is freed.
	pane_pop_all_modes(wp);
	grid_free_history(wp->base.gd.get());
	wp->flags |= pane_flag_redraw;
	return EXEC_DONE;
}

exec_result
cmd_pipe_pane_exec(parsed_command *cmd, queue_item *item)
{
	const args *a = cmd->arguments.get();
	find_state *target = queue_item_target(item);
	window_pane *wp = target->wp;
	if (wp->fd == -1 || (wp->flags & pane_flag_exited)) {
		cmdq_error(item, "target pane has exited");
		return EXEC_ERROR;
	}
	// An open pipe is always closed first, so pipe-pane with no command only closes it, and -o
	// with one already open closes it and stops, toggling the pipe.
	bool was_open = wp->pipe_descriptor != -1;
	if (was_open) {
		pane_pipe_close(wp);
		// Closing the pipe can leave an exited pane ready to be destroyed; that is reported and
		// nothing new is opened.
		if (pane_can_be_destroyed(wp)) {
			notify_pane_program_gone(wp);
			return EXEC_DONE;
		}
	}
	if (args_positional_count(a) == 0 || *args_positional_text(a, 0) == '\0')
		return EXEC_DONE;
	if (args_flag_count(a, 'o') && was_open)
		return EXEC_DONE;

	bool from_command = args_flag_count(a, 'I') != 0;
	// By default the pane's output goes to the command; -I alone only feeds the command's output
	// into the pane, and -I with -O does both.
	bool to_command = !from_command || args_flag_count(a, 'O') != 0;
	client *c = queue_item_client(item);
	format_context_ptr ft_owner = format_context_create(c, item, 0, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, c, target->s, target->wl, wp);
	// The command text is expanded as a format, including time formats, against the target's
	// defaults.
	std::string command = format_expand_text_time(ft, args_positional_text(a, 0));

	std::string cause;
	if (pane_pipe_open(wp, command, to_command, from_command, &cause) != 0) {
		cmdq_error(item, "%s", cause.c_str());
		return EXEC_ERROR;
	}
	return EXEC_DONE;
}

namespace {

// Heap state of one feed, handed to the stream callbacks through callback_arg_give and taken back
// once in feed_done.
struct feed_run {
	queue_item *item = nullptr; // waiting
	client *c = nullptr; // counted
	// The pane is kept by id, not pointer, so every callback looks it up again and copes with it
	// being gone.
	uint32_t pane = 0;
};

void
feed_data(std::string_view piece, void *arg)
{
	auto *run = static_cast<feed_run *>(arg);
	// Each piece is looked up afresh; pieces that arrive after the pane has gone are dropped.
	if (window_pane *wp = pane_by_id(run->pane))
		pane_parse_fed(wp, piece.data(), piece.size());
}

void
feed_done(int, std::string &, void *arg)
{
	// Ownership comes back here, so the state is freed when this function returns.
	auto run = callback_arg_take<feed_run>(arg);
	// The pane went while the input was coming: the client has nothing
	// more to show it to.
	if (pane_by_id(run->pane) == nullptr && !cmd_host()->stream_client_gone(run->c))
		run->c->flags |= client_flag_exit_pending;
	// The waiting item is resumed before the client reference taken in pane_feed_from_client is
	// dropped.
	queue_item_resume(run->item);
	client_unref(run->c);
}

} // namespace

// Returns -1 with cause when the pane is not empty, 1 when there is no usable client to read from
// (nothing done), and 0 when reading has started and the item must wait for feed_done.
int
pane_feed_from_client(window_pane *wp, queue_item *item, std::string *cause)
{
	if (!(wp->flags & pane_flag_empty)) {
		*cause = "pane is not empty";
		return -1;
	}
	client *c = queue_item_client(item);
	if (c == nullptr || c->session != nullptr ||
	    (c->flags & (client_flag_dead | client_flag_exit_pending)))
		return 1;
	auto run = std::make_unique<feed_run>();
	run->item = item;
	run->c = c;
	run->pane = wp->id;
	client_ref(c);
	// The client's standard input is read as "-" with a SIZE_MAX limit, each piece going to
	// feed_data and the end to feed_done.
	cmd_host()->stream_read(
	    c, "-", feed_done, callback_arg_give(std::move(run)), feed_data, SIZE_MAX);
	return 0;
}
