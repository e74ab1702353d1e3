// Copy mode commands by name (send-keys -X): a table of the commands with
// the words they take and whether search highlighting is cleared after
// them, the repeat count, mouse positioning and drags.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include <event2/event.h>

#include "base/event_loop.h"
#include "base/log.h"
#include "base/number.h"
#include "emulation/key_string.h"
#include "emulation/keycode.h"
#include "format/format.h"
#include "model/client.h"
#include "model/mouse_target.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "modes/copy_mode.h"
#include "modes/copy_mode_private.h"
#include "modes/mode_args.h"

namespace {

// What a command handler tells run_command to do next. Only ACT_CANCEL is handled apart, by
// resetting the pane's mode; ACT_NOTHING and ACT_REDRAW both go on to the search-clear rule and a
// redraw.
enum action {
	ACT_NOTHING,
	ACT_REDRAW,
	ACT_CANCEL
};
// Whether run_command clears search highlighting after a command: always, never, or only when the
// mode is not using vi keys (d->vi false). Commands whose names begin with "search-" are never
// cleared, whatever their rule.
enum clear_rule {
	CLEAR_ALWAYS,
	CLEAR_NEVER,
	CLEAR_EMACS
};

// Everything one handler call needs, built on the stack in run_command for that call alone; words
// points at the caller's vector, so it is valid only during the call.
struct cmd_state {
	window_mode_entry *wme;
	copy_mode_data *d;
	client *c;
	session *s;
	winlink *wl;
	const std::vector<const char *> *words; // the words after the name
	mouse_report *m;
	unsigned count; // the repeat count
	const char *name;
};

// One entry of the command table: a call is rejected unless its word count lies between min_args
// and max_args inclusive.
struct copy_command {
	const char *name;
	unsigned min_args, max_args;
	clear_rule clear;
	action (*run)(cmd_state *cs);
};

// Reads an optional word as null when fewer were given, so handlers test for null rather than
// checking the count.
const char *
arg(cmd_state *cs, unsigned i)
{
	return i < cs->words->size() ? (*cs->words)[i] : nullptr;
}

// Compares the last strlen(tail) characters; the length test keeps the offset from going negative.
// For "copy-line-and-cancel" (20) and "-and-cancel" (11) it compares from offset 9.
bool
ends_with(const char *s, const char *tail)
{
	size_t n = strlen(s), t = strlen(tail);
	return n >= t && strcmp(s + n - t, tail) == 0;
}

// Plain and "-and-cancel" commands share one handler, which tells them apart by this suffix.
bool
cancels(cmd_state *cs)
{
	return ends_with(cs->name, "-and-cancel");
}

} // namespace

// Motions repeated for the count.
#define REPEAT(body) \
	do { \
		for (unsigned i_ = 0; i_ < cs->count; i_++) { \
			body; \
		} \
	} while (0)

// The mode itself is left in run_command, which resets the pane's mode on ACT_CANCEL.
static action
cmd_cancel(cmd_state *)
{
	return ACT_CANCEL;
}

static action
cmd_cursor_left(cmd_state *cs)
{
	// The count is the mode's prefix, taken by run_command; with no prefix it is 1.
	REPEAT(copy_cursor_left(cs->wme));
	return ACT_REDRAW;
}

static action
cmd_cursor_right(cmd_state *cs)
{
	REPEAT(copy_cursor_right(cs->wme));
	return ACT_REDRAW;
}

static action
cmd_cursor_up(cmd_state *cs)
{
	REPEAT(copy_cursor_up(cs->wme, false));
	return ACT_REDRAW;
}

static action
cmd_cursor_down(cmd_state *cs)
{
	// For cursor-down-and-cancel, a step that leaves the absolute row unchanged while the view is
	// at the bottom (oy 0) means the cursor is already on the last line, so the mode is left and
	// the remaining repeats are skipped.
	for (unsigned i = 0; i < cs->count; i++) {
		unsigned before = copy_abs_cy(cs->d);
		copy_cursor_down(cs->wme, false);
		if (cancels(cs) && before == copy_abs_cy(cs->d) && cs->d->oy == 0)
			return ACT_CANCEL;
	}
	return ACT_REDRAW;
}

static action
cmd_scroll_up(cmd_state *cs)
{
	// The count goes to copy_scroll_up in one call instead of being repeated.
	copy_scroll_up(cs->wme, cs->count);
	return ACT_REDRAW;
}

static action
cmd_scroll_down(cmd_state *cs)
{
	copy_scroll_down(cs->wme, cs->count);
	// Leaves the mode once the view is back at the bottom, for the -and-cancel name or when the
	// mode's scroll_exit is set.
	if (cs->d->oy == 0 && (cancels(cs) || cs->d->scroll_exit))
		return ACT_CANCEL;
	return ACT_REDRAW;
}

static action
cmd_page_up(cmd_state *cs)
{
	// One handler serves page-up and halfpage-up; only the name's first eight characters choose
	// the half page.
	bool half = strncmp(cs->name, "halfpage", 8) == 0;
	REPEAT(copy_page_up(cs->wme, half));
	return ACT_REDRAW;
}

static action
cmd_page_down(cmd_state *cs)
{
	bool half = strncmp(cs->name, "halfpage", 8) == 0;
	for (unsigned i = 0; i < cs->count; i++) {
		// A true result from copy_page_down ends the loop early and leaves the mode, but only for
		// -and-cancel names or with scroll_exit set.
		if (copy_page_down(cs->wme, half) && (cancels(cs) || cs->d->scroll_exit))
			return ACT_CANCEL;
	}
	return ACT_REDRAW;
}

static action
cmd_start_of_line(cmd_state *cs)
{
	copy_start_of_line(cs->wme);
	return ACT_REDRAW;
}

static action
cmd_end_of_line(cmd_state *cs)
{
	copy_end_of_line(cs->wme);
	return ACT_REDRAW;
}

static action
cmd_back_to_indentation(cmd_state *cs)
{
	copy_back_to_indentation(cs->wme);
	return ACT_REDRAW;
}

// Puts the cursor at column 0 of the top, middle or bottom screen row; the count is not used. With
// 24 rows the middle is row 11 and the bottom row 23; with hsize 100 and oy 10 the absolute line
// is 100 - 10 + 11 = 101.
static action
cmd_view_line(cmd_state *cs)
{
	copy_mode_data *d = cs->d;
	unsigned sy = copy_sy(d), row = 0;
	if (strcmp(cs->name, "middle-line") == 0)
		row = (sy - 1) / 2;
	else if (strcmp(cs->name, "bottom-line") == 0)
		row = sy - 1;
	copy_set_cursor_abs(cs->wme, 0, copy_hsize(d) - d->oy + row);
	return ACT_REDRAW;
}

static action
cmd_history_top(cmd_state *cs)
{
	// The row before the move is kept so copy_line_selection_follow can work from where the cursor
	// was.
	unsigned from = copy_abs_cy(cs->d);
	// An offset equal to the history size shows its first line at the top.
	cs->d->oy = copy_hsize(cs->d);
	copy_set_cursor_abs(cs->wme, 0, 0);
	copy_line_selection_follow(cs->wme, from, true);
	return ACT_REDRAW;
}

static action
cmd_history_bottom(cmd_state *cs)
{
	copy_mode_data *d = cs->d;
	// Absolute index of the screen's last line: with 100 lines of history and a 24-row grid it is
	// 123.
	unsigned last = copy_hsize(d) + copy_grid(d)->height - 1;
	unsigned from = copy_abs_cy(d);
	d->oy = 0;
	unsigned len = copy_line_length(d, last);
	// In vi mode the cursor stops on the last character; otherwise it goes one past the text. An
	// empty line leaves it at column 0 either way.
	copy_set_cursor_abs(cs->wme, d->vi && len > 0 ? len - 1 : len, last);
	copy_line_selection_follow(cs->wme, from, false);
	return ACT_REDRAW;
}

static action
cmd_goto_line(cmd_state *cs)
{
	std::string cause;
	// The word is a scroll offset from the bottom; text that does not parse, or falls outside
	// -1..INT_MAX, does nothing. The cursor is not moved.
	long long n = number_parse(arg(cs, 0), -1, INT_MAX, &cause);
	if (!cause.empty())
		return ACT_NOTHING;
	copy_mode_data *d = cs->d;
	unsigned hsize = copy_hsize(d);
	// Offsets of -1 or beyond the history clamp to its top: with hsize 50, "10" gives oy 10, while
	// "80" and "-1" both give 50.
	d->oy = n >= 0 && (unsigned long long)n < hsize ? (unsigned)n : hsize;
	return ACT_REDRAW;
}

static action
cmd_word(cmd_state *cs)
{
	const char *name = cs->name;
	bool space = strstr(name, "space") != nullptr;
	// Names containing "space" pass an empty separator string; the others use the session's word
	// separators.
	std::string sep = space ? std::string() : copy_word_separators(cs->s);
	// previous-* names move back, names ending "-end" (next-word-end, next-space-end) move to word
	// ends, and the rest move forward.
	int kind = COPY_WORD_NEXT;
	if (strncmp(name, "previous", 8) == 0)
		kind = COPY_WORD_PREV;
	else if (ends_with(name, "-end"))
		kind = COPY_WORD_END;
	REPEAT(copy_word_motion(cs->wme, kind, sep.c_str()));
	return ACT_REDRAW;
}

static action
run_jump(cmd_state *cs, copy_jump kind, const std::string &ch)
{
	REPEAT(copy_jump_run(cs->wme, kind, ch));
	return ACT_REDRAW;
}

static action
cmd_jump(cmd_state *cs)
{
	const char *name = cs->name;
	copy_jump kind = COPY_JUMP_FORWARD;
	// The kind comes from the exact name; any other name, that is jump-forward, keeps the forward
	// default.
	if (strcmp(name, "jump-backward") == 0)
		kind = COPY_JUMP_BACKWARD;
	else if (strcmp(name, "jump-to-forward") == 0)
		kind = COPY_JUMP_TO_FORWARD;
	else if (strcmp(name, "jump-to-backward") == 0)
		kind = COPY_JUMP_TO_BACKWARD;
	const char *ch = arg(cs, 0);
	// A missing or empty character does nothing and leaves the stored jump unchanged.
	if (ch == nullptr || *ch == '\0')
		return ACT_NOTHING;
	// Kind and character are stored before running so jump-again and jump-reverse can repeat them.
	cs->d->jump = kind;
	cs->d->jump_char = ch;
	return run_jump(cs, kind, ch);
}

static copy_jump
reverse_jump(copy_jump j)
{
	// Swaps direction but keeps whether the jump stops on or before the character; NONE stays
	// NONE.
	switch (j) {
	case COPY_JUMP_FORWARD:
		return COPY_JUMP_BACKWARD;
	case COPY_JUMP_BACKWARD:
		return COPY_JUMP_FORWARD;
	case COPY_JUMP_TO_FORWARD:
		return COPY_JUMP_TO_BACKWARD;
	case COPY_JUMP_TO_BACKWARD:
		return COPY_JUMP_TO_FORWARD;
	case COPY_JUMP_NONE:
		break;
	}
	return COPY_JUMP_NONE;
}

static action
cmd_jump_again(cmd_state *cs)
{
	// jump-reverse reverses only this run; the stored jump keeps its own direction. Before any
	// jump the kind is NONE and nothing happens.
	copy_jump kind = cs->d->jump;
	if (strcmp(cs->name, "jump-reverse") == 0)
		kind = reverse_jump(kind);
	if (kind == COPY_JUMP_NONE)
		return ACT_NOTHING;
	return run_jump(cs, kind, cs->d->jump_char);
}

static action
cmd_paragraph(cmd_state *cs)
{
	// Only previous-paragraph moves up; next-paragraph moves down.
	bool up = strncmp(cs->name, "previous", 8) == 0;
	REPEAT(copy_paragraph(cs->wme, up));
	return ACT_REDRAW;
}

static action
cmd_bracket(cmd_state *cs)
{
	// Only next-matching-bracket searches forward.
	bool next = strncmp(cs->name, "next", 4) == 0;
	REPEAT(copy_matching_bracket(cs->wme, next));
	return ACT_REDRAW;
}

static action
cmd_set_mark(cmd_state *cs)
{
	copy_mode_data *d = cs->d;
	// The mark is kept as a column and an absolute line, so it stays on the same text when the
	// view scrolls.
	d->mark_shown = true;
	d->mx = d->cx;
	d->my = copy_abs_cy(d);
	return ACT_REDRAW;
}

static action
cmd_jump_to_mark(cmd_state *cs)
{
	copy_mode_data *d = cs->d;
	// Cursor and mark swap places: the cursor goes to the old mark and the mark takes the cursor's
	// place, so calling this twice returns the cursor to where it started.
	unsigned x = d->mx, y = d->my;
	d->mx = d->cx;
	d->my = copy_abs_cy(d);
	copy_set_cursor_abs(cs->wme, x, y);
	return ACT_REDRAW;
}

static action
cmd_other_end(cmd_state *cs)
{
	// Two swaps cancel out, so only an odd count swaps: a count of 3 swaps once, 4 not at all.
	if (cs->count % 2 == 1)
		copy_other_end(cs->wme);
	return ACT_REDRAW;
}

static action
cmd_begin_selection(cmd_state *cs)
{
	copy_begin_selection(cs->wme);
	return ACT_REDRAW;
}

static action
cmd_clear_selection(cmd_state *cs)
{
	copy_clear_selection(cs->wme);
	return ACT_REDRAW;
}

static action
cmd_stop_selection(cmd_state *cs)
{
	copy_mode_data *d = cs->d;
	// Only a selection that is still following the cursor has its end fixed at the cursor's
	// absolute position; otherwise nothing changes.
	if (d->has_sel && d->sel_moving) {
		d->endx = d->cx;
		d->endy = copy_abs_cy(d);
		d->sel_moving = false;
	}
	return ACT_REDRAW;
}

static action
cmd_select_line(cmd_state *cs)
{
	copy_select_line(cs->wme, cs->count);
	return ACT_REDRAW;
}

static action
cmd_select_word(cmd_state *cs)
{
	copy_select_word(cs->wme, cs->s);
	return ACT_REDRAW;
}

static action
cmd_rectangle(cmd_state *cs)
{
	copy_mode_data *d = cs->d;
	// rectangle-on and rectangle-off set the flag; rectangle-toggle flips it.
	if (strcmp(cs->name, "rectangle-on") == 0)
		d->rectangle = true;
	else if (strcmp(cs->name, "rectangle-off") == 0)
		d->rectangle = false;
	else
		d->rectangle = !d->rectangle;
	copy_selection_to_char(cs->wme);
	unsigned len = copy_line_length(d, copy_abs_cy(d));
	// Outside rectangle mode the cursor may not sit past the text, so a cursor at column 30 on a
	// 5-character line moves to column 5.
	if (!d->rectangle && d->cx > len)
		d->cx = len;
	return ACT_REDRAW;
}

static action
cmd_toggle_position(cmd_state *cs)
{
	// Flips whether the position indicator is hidden; the table gives this command CLEAR_NEVER.
	cs->d->hide_position = !cs->d->hide_position;
	return ACT_REDRAW;
}

// The command and buffer-name prefix words of the copying commands.
static void
copy_words(cmd_state *cs, bool pipe, const char **command, const char **prefix)
{
	*command = nullptr;
	*prefix = nullptr;
	// Pipe forms take the command first and the buffer prefix second ("copy-pipe cmd pfx"); copy
	// forms take only the prefix.
	if (pipe) {
		*command = arg(cs, 0);
		*prefix = arg(cs, 1);
	} else
		*prefix = arg(cs, 0);
}

static std::string
expand_command(cmd_state *cs, const char *command)
{
	std::string text;
	// The command word is expanded as a format for this client, session, winlink and pane.
	if (command != nullptr)
		text = format_expand_for(command, nullptr, cs->c, cs->s, cs->wl, cs->wme->wp);
	// No command word, or one expanding to nothing, falls back to the server's copy-command
	// option.
	if (text.empty())
		text = options_text(global_server_options, "copy-command");
	return text;
}

// Copies (and pipes) the selection; pipe_only runs the command alone.
static void
copy_out(cmd_state *cs, bool pipe, bool pipe_only, bool append)
{
	const char *command, *prefix;
	copy_words(cs, pipe || pipe_only, &command, &prefix);
	std::string text = copy_selection_text(cs->wme);
	// Nothing is copied or piped when the selection gives no text or there is no session.
	if (text.empty() || cs->s == nullptr)
		return;
	if (pipe || pipe_only) {
		std::string cmd = expand_command(cs, command);
		copy_pipe_text(cs->wme, cs->s, cmd.c_str(), text);
	}
	if (!pipe_only)
		copy_to_buffer(cs->wme, cs->s, prefix, std::move(text), append);
}

static bool
no_clear(cmd_state *cs)
{
	// The -no-clear forms keep the selection after copying.
	return strstr(cs->name, "-no-clear") != nullptr;
}

static action
cmd_copy_selection(cmd_state *cs)
{
	// copy-pipe* names pipe and copy, pipe* names only pipe, append* names add to the buffer;
	// copy-selection* sets none of these and only copies.
	bool pipe = strncmp(cs->name, "copy-pipe", 9) == 0;
	bool pipe_only = strncmp(cs->name, "pipe", 4) == 0;
	bool append = strncmp(cs->name, "append", 6) == 0;
	copy_out(cs, pipe, pipe_only, append);
	// -and-cancel names leave the mode before the selection would be cleared.
	if (cancels(cs))
		return ACT_CANCEL;
	if (!no_clear(cs))
		copy_clear_selection(cs->wme);
	return ACT_REDRAW;
}

// copy-line, copy-end-of-line and their pipe forms.
static action
cmd_copy_line(cmd_state *cs)
{
	copy_mode_data *d = cs->d;
	// copy-line* names start the selection at column 0; copy-end-of-line* names start at the
	// cursor.
	bool whole =
	    strstr(cs->name, "-line") != nullptr && strstr(cs->name, "end-of-line") == nullptr;
	bool pipe = strncmp(cs->name, "copy-pipe", 9) == 0;
	// The view and cursor are saved so the temporary selection leaves no trace once the copy is
	// done.
	unsigned oy = d->oy, cx = d->cx, cy = d->cy, count = cs->count;
	if (cs->s != nullptr) {
		if (whole)
			copy_start_of_line(cs->wme);
		copy_begin_selection(cs->wme);
		// The selection spans count lines: a count of 3 moves down twice before going to the
		// line's end.
		for (unsigned i = 1; i < count; i++)
			copy_cursor_down(cs->wme, false);
		copy_end_of_line(cs->wme);
		if (d->vi) {
			// The end is inclusive in vi mode: past the text, so the
			// line's newline is left out only at the very end.
			d->cx = copy_line_length(d, copy_abs_cy(d));
		}
		cs->count = 1;
		copy_out(cs, pipe, false, false);
		if (cancels(cs))
			return ACT_CANCEL;
	}
	// Without a session nothing is selected or copied, but the selection is still cleared and the
	// position restored.
	copy_clear_selection(cs->wme);
	d->oy = oy;
	d->cx = cx;
	d->cy = cy;
	return ACT_REDRAW;
}

static action
cmd_refresh_from_pane(cmd_state *cs)
{
	// View mode does not show the pane's own content, so there is nothing to refresh from.
	if (cs->d->view)
		return ACT_NOTHING;
	copy_refresh_from_pane(cs->wme);
	return ACT_REDRAW;
}

static void
remember_search(cmd_state *cs, const char *text, bool regex, copy_search_dir dir)
{
	copy_mode_data *d = cs->d;
	// A null or empty text keeps the previous search text, so "search-forward" with no word
	// searches for the last text again.
	if (text != nullptr && *text != '\0')
		d->search_text = text;
	d->search_regex = regex;
	d->search_dir = dir;
	// The text and regex flag are also stored on the pane itself, beyond this mode's data.
	cs->wme->wp->search_text = d->search_text;
	cs->wme->wp->search_regex = regex;
}

static action
run_search(cmd_state *cs, bool down)
{
	copy_mode_data *d = cs->d;
	// Each repeat searches again from where the last one left the cursor, with the remembered
	// regex flag.
	for (unsigned i = 0; i < cs->count; i++)
		copy_search(cs->wme, down, d->search_regex);
	return ACT_REDRAW;
}

static action
cmd_search(cmd_state *cs)
{
	// search-forward* names search down; names ending "-text" search plain text and the others use
	// a regular expression.
	bool down = strncmp(cs->name, "search-forward", 14) == 0;
	bool regex = !ends_with(cs->name, "-text");
	remember_search(cs, arg(cs, 0), regex, down ? COPY_SEARCH_DOWN : COPY_SEARCH_UP);
	// With no word and no earlier search there is nothing to look for.
	if (cs->d->search_text.empty())
		return ACT_NOTHING;
	return run_search(cs, down);
}

static action
cmd_search_incremental(cmd_state *cs)
{
	const char *text = arg(cs, 0);
	if (text == nullptr)
		return ACT_NOTHING;
	bool down = strncmp(cs->name, "search-forward", 14) == 0;
	log_line("%s: %s",
	    down ? "window_copy_cmd_search_forward_incremental"
	         : "window_copy_cmd_search_backward_incremental",
	    text);
	if (text == nullptr || *text == '\0')
		return ACT_NOTHING;
	// A leading '-' forces an upward search and '+' a downward one, '=' keeps the name's
	// direction; all three are stripped. "+foo" on search-backward-incremental searches down for
	// "foo".
	char prefix = text[0];
	if (prefix == '-')
		down = false;
	else if (prefix == '+')
		down = true;
	if (prefix == '=' || prefix == '-' || prefix == '+')
		text++;
	// An empty text (a new prompt, or one emptied) starts over from the
	// cursor; a changed text searches again from where the search began.
	copy_mode_data *d = cs->d;
	if (*text == '\0') {
		d->search_origin_set = false;
		copy_search_clear(cs->wme);
		return ACT_REDRAW;
	}
	// The first non-empty text records the cursor and view where the search began; repeating the
	// same text does not go back there.
	if (!d->search_origin_set) {
		d->search_origin_set = true;
		d->search_ox = d->cx;
		d->search_oy = copy_abs_cy(d);
		d->search_ooy = d->oy;
	} else if (d->search_text != text) {
		d->oy = d->search_ooy;
		copy_set_cursor_abs(cs->wme, d->search_ox, d->search_oy);
	}
	// Incremental search always uses plain text and searches once, whatever the count.
	remember_search(cs, text, false, down ? COPY_SEARCH_DOWN : COPY_SEARCH_UP);
	copy_search(cs->wme, down, false);
	return ACT_REDRAW;
}

static action
cmd_search_again(cmd_state *cs)
{
	copy_mode_data *d = cs->d;
	// Before any search the direction is NONE and nothing happens.
	if (d->search_dir == COPY_SEARCH_NONE)
		return ACT_NOTHING;
	bool down = d->search_dir == COPY_SEARCH_DOWN;
	// search-reverse flips the direction only for this call; the remembered direction stays as it
	// was.
	if (strcmp(cs->name, "search-reverse") == 0)
		down = !down;
	return run_search(cs, down);
}

// Looked up by linear name comparison, so order matters only to copy_mode_command_at.
static const copy_command copy_commands[] = {
	{ "append-selection", 0, 0, CLEAR_ALWAYS, cmd_copy_selection },
	{ "append-selection-and-cancel", 0, 0, CLEAR_ALWAYS, cmd_copy_selection },
	{ "back-to-indentation", 0, 0, CLEAR_ALWAYS, cmd_back_to_indentation },
	{ "begin-selection", 0, 0, CLEAR_ALWAYS, cmd_begin_selection },
	{ "bottom-line", 0, 0, CLEAR_EMACS, cmd_view_line },
	{ "cancel", 0, 0, CLEAR_ALWAYS, cmd_cancel },
	{ "clear-selection", 0, 0, CLEAR_ALWAYS, cmd_clear_selection },
	{ "copy-end-of-line", 0, 1, CLEAR_ALWAYS, cmd_copy_line },
	{ "copy-end-of-line-and-cancel", 0, 1, CLEAR_ALWAYS, cmd_copy_line },
	{ "copy-pipe-end-of-line", 0, 2, CLEAR_ALWAYS, cmd_copy_line },
	{ "copy-pipe-end-of-line-and-cancel", 0, 2, CLEAR_ALWAYS, cmd_copy_line },
	{ "copy-line", 0, 1, CLEAR_ALWAYS, cmd_copy_line },
	{ "copy-line-and-cancel", 0, 1, CLEAR_ALWAYS, cmd_copy_line },
	{ "copy-pipe-line", 0, 2, CLEAR_ALWAYS, cmd_copy_line },
	{ "copy-pipe-line-and-cancel", 0, 2, CLEAR_ALWAYS, cmd_copy_line },
	{ "copy-pipe-no-clear", 0, 2, CLEAR_NEVER, cmd_copy_selection },
	{ "copy-pipe", 0, 2, CLEAR_ALWAYS, cmd_copy_selection },
	{ "copy-pipe-and-cancel", 0, 2, CLEAR_ALWAYS, cmd_copy_selection },
	{ "copy-selection-no-clear", 0, 1, CLEAR_NEVER, cmd_copy_selection },
	{ "copy-selection", 0, 1, CLEAR_ALWAYS, cmd_copy_selection },
	{ "copy-selection-and-cancel", 0, 1, CLEAR_ALWAYS, cmd_copy_selection },
	{ "cursor-down", 0, 0, CLEAR_EMACS, cmd_cursor_down },
	{ "cursor-down-and-cancel", 0, 0, CLEAR_ALWAYS, cmd_cursor_down },
	{ "cursor-left", 0, 0, CLEAR_EMACS, cmd_cursor_left },
	{ "cursor-right", 0, 0, CLEAR_EMACS, cmd_cursor_right },
	{ "cursor-up", 0, 0, CLEAR_EMACS, cmd_cursor_up },
	{ "end-of-line", 0, 0, CLEAR_EMACS, cmd_end_of_line },
	{ "goto-line", 1, 1, CLEAR_EMACS, cmd_goto_line },
	{ "halfpage-down", 0, 0, CLEAR_EMACS, cmd_page_down },
	{ "halfpage-down-and-cancel", 0, 0, CLEAR_ALWAYS, cmd_page_down },
	{ "halfpage-up", 0, 0, CLEAR_EMACS, cmd_page_up },
	{ "history-bottom", 0, 0, CLEAR_EMACS, cmd_history_bottom },
	{ "history-top", 0, 0, CLEAR_EMACS, cmd_history_top },
	{ "jump-again", 0, 0, CLEAR_EMACS, cmd_jump_again },
	{ "jump-backward", 1, 1, CLEAR_EMACS, cmd_jump },
	{ "jump-forward", 1, 1, CLEAR_EMACS, cmd_jump },
	{ "jump-reverse", 0, 0, CLEAR_EMACS, cmd_jump_again },
	{ "jump-to-backward", 1, 1, CLEAR_EMACS, cmd_jump },
	{ "jump-to-forward", 1, 1, CLEAR_EMACS, cmd_jump },
	{ "jump-to-mark", 0, 0, CLEAR_ALWAYS, cmd_jump_to_mark },
	{ "middle-line", 0, 0, CLEAR_EMACS, cmd_view_line },
	{ "next-matching-bracket", 0, 0, CLEAR_ALWAYS, cmd_bracket },
	{ "next-paragraph", 0, 0, CLEAR_EMACS, cmd_paragraph },
	{ "next-space", 0, 0, CLEAR_EMACS, cmd_word },
	{ "next-space-end", 0, 0, CLEAR_EMACS, cmd_word },
	{ "next-word", 0, 0, CLEAR_EMACS, cmd_word },
	{ "next-word-end", 0, 0, CLEAR_EMACS, cmd_word },
	{ "other-end", 0, 0, CLEAR_EMACS, cmd_other_end },
	{ "page-down", 0, 0, CLEAR_EMACS, cmd_page_down },
	{ "page-down-and-cancel", 0, 0, CLEAR_ALWAYS, cmd_page_down },
	{ "page-up", 0, 0, CLEAR_EMACS, cmd_page_up },
	{ "pipe-no-clear", 0, 1, CLEAR_NEVER, cmd_copy_selection },
	{ "pipe", 0, 1, CLEAR_ALWAYS, cmd_copy_selection },
	{ "pipe-and-cancel", 0, 1, CLEAR_ALWAYS, cmd_copy_selection },
	{ "previous-matching-bracket", 0, 0, CLEAR_ALWAYS, cmd_bracket },
	{ "previous-paragraph", 0, 0, CLEAR_EMACS, cmd_paragraph },
	{ "previous-space", 0, 0, CLEAR_EMACS, cmd_word },
	{ "previous-word", 0, 0, CLEAR_EMACS, cmd_word },
	{ "rectangle-on", 0, 0, CLEAR_ALWAYS, cmd_rectangle },
	{ "rectangle-off", 0, 0, CLEAR_ALWAYS, cmd_rectangle },
	{ "rectangle-toggle", 0, 0, CLEAR_ALWAYS, cmd_rectangle },
	{ "refresh-from-pane", 0, 0, CLEAR_ALWAYS, cmd_refresh_from_pane },
	{ "scroll-down", 0, 0, CLEAR_EMACS, cmd_scroll_down },
	{ "scroll-down-and-cancel", 0, 0, CLEAR_ALWAYS, cmd_scroll_down },
	{ "scroll-up", 0, 0, CLEAR_EMACS, cmd_scroll_up },
	{ "search-again", 0, 0, CLEAR_ALWAYS, cmd_search_again },
	{ "search-backward", 0, 1, CLEAR_ALWAYS, cmd_search },
	{ "search-backward-text", 0, 1, CLEAR_ALWAYS, cmd_search },
	{ "search-backward-incremental", 1, 1, CLEAR_ALWAYS, cmd_search_incremental },
	{ "search-forward", 0, 1, CLEAR_ALWAYS, cmd_search },
	{ "search-forward-text", 0, 1, CLEAR_ALWAYS, cmd_search },
	{ "search-forward-incremental", 1, 1, CLEAR_ALWAYS, cmd_search_incremental },
	{ "search-reverse", 0, 0, CLEAR_ALWAYS, cmd_search_again },
	{ "select-line", 0, 0, CLEAR_ALWAYS, cmd_select_line },
	{ "select-word", 0, 0, CLEAR_ALWAYS, cmd_select_word },
	{ "set-mark", 0, 0, CLEAR_ALWAYS, cmd_set_mark },
	{ "start-of-line", 0, 0, CLEAR_EMACS, cmd_start_of_line },
	{ "stop-selection", 0, 0, CLEAR_ALWAYS, cmd_stop_selection },
	{ "toggle-position", 0, 0, CLEAR_NEVER, cmd_toggle_position },
	{ "top-line", 0, 0, CLEAR_EMACS, cmd_view_line },
};

bool
copy_mode_command_at(size_t index, const char **name, unsigned *min_args, unsigned *max_args)
{
	// An index past the table returns false and leaves the outputs untouched.
	if (index >= std::size(copy_commands))
		return false;
	*name = copy_commands[index].name;
	*min_args = copy_commands[index].min_args;
	*max_args = copy_commands[index].max_args;
	return true;
}

static const copy_command *
find_command(const char *name)
{
	// Linear scan; an unknown name yields null, which run_command ignores.
	for (const copy_command &cc : copy_commands) {
		if (strcmp(cc.name, name) == 0)
			return &cc;
	}
	return nullptr;
}

// A mouse event in this pane moves the cursor to the pointer.
static bool
mouse_to_cursor(window_mode_entry *wme, mouse_report *m, bool last)
{
	uint32_t x, y;
	// A nonzero result from mouse_target_at means no position in this pane, so the cursor stays
	// put.
	if (m == nullptr || mouse_target_at(wme->wp, m, &x, &y, last) != 0)
		return false;
	copy_mode_data *d = copy_data(wme);
	// The row is clamped to the last screen row before being made absolute: with hsize 100, oy 0
	// and y 5 the line is 105.
	unsigned py = copy_hsize(d) - d->oy + std::min(y, copy_sy(d) - 1);
	unsigned len = copy_line_length(d, py);
	// The column is clamped to the line's length, or to the last column in rectangle mode: x 40 on
	// a 10-character line gives 10, or 40 with 80 columns in rectangle mode.
	copy_set_cursor_abs(wme, std::min(x, d->rectangle ? copy_sx(d) - 1 : len), py);
	return true;
}

// Moves the cursor one line towards the edge the drag is on; false when
// the cursor has left that edge.
static bool
drag_step(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	// The cursor moves only while it is on the edge row the drag points at.
	if (d->drag_dir < 0 && d->cy == 0)
		copy_cursor_up(wme, false);
	else if (d->drag_dir > 0 && d->cy + 1 >= copy_sy(d))
		copy_cursor_down(wme, false);
	else
		return false;
	// This also runs from the timer, outside run_command, so it marks matches and redraws itself.
	copy_search_mark_visible(wme);
	copy_redraw(wme);
	return true;
}

// Declared ahead because the timer callback and arm_drag_timer refer to each other.
static void arm_drag_timer(window_mode_entry *wme);

// While the pointer stays on the top or bottom row the view scrolls on.
static void
drag_timer_fired(evutil_socket_t, short, void *arg)
{
	// The timer carries the pane's id, which is looked up again; it stops when the pane is gone or
	// its top mode is no longer copy mode.
	window_pane *wp = pane_by_id((uint32_t)(uintptr_t)arg);
	window_mode_entry *wme = wp != nullptr ? pane_top_mode(wp) : nullptr;
	if (wme == nullptr || wme->mode != &copy_mode_table)
		return;
	// Re-armed only while a drag direction is set and a step happened, so the chain ends when the
	// pointer leaves the edge or the button is released.
	if (copy_data(wme)->drag_dir != 0 && drag_step(wme))
		arm_drag_timer(wme);
}

static void
arm_drag_timer(window_mode_entry *wme)
{
	copy_mode_data *d = copy_data(wme);
	// Without an event loop no timer is made, and the view moves only when pointer events arrive.
	if (event_loop_base() == nullptr)
		return;
	// The timer is created on first use and then kept and re-added for each step.
	if (!d->drag_timer) {
		d->drag_timer.reset(evtimer_new(
		    event_loop_base(), drag_timer_fired, (void *)(uintptr_t)wme->wp->id));
	}
	// 50000 microseconds is 50 ms, so about twenty lines a second scroll while the pointer stays
	// on an edge.
	timeval tv = { 0, 50000 };
	evtimer_add(d->drag_timer.get(), &tv);
}

static void
drag_update(client *c, mouse_report *m)
{
	if (c->session == nullptr)
		return;
	window_pane *wp = mouse_target_pane(m, nullptr, nullptr);
	if (wp == nullptr)
		return;
	window_mode_entry *wme = pane_top_mode(wp);
	if (wme == nullptr || wme->mode != &copy_mode_table)
		return;
	uint32_t x, y;
	if (mouse_target_at(wp, m, &x, &y, false) != 0)
		return;
	copy_mode_data *d = copy_data(wme);
	// Row 0 scrolls up and the last row scrolls down: with 24 rows, y 23 gives 1. Any other row
	// stops edge scrolling.
	d->drag_dir = 0;
	if (y == 0)
		d->drag_dir = -1;
	else if (y + 1 >= copy_sy(d))
		d->drag_dir = 1;
	// At an edge the cursor follows the pointer, steps once at once and then continues from the
	// timer.
	if (d->drag_dir != 0) {
		mouse_to_cursor(wme, m, false);
		drag_step(wme);
		arm_drag_timer(wme);
		return;
	}
	// Away from the edges any pending edge step is cancelled before the cursor follows the
	// pointer.
	if (d->drag_timer)
		evtimer_del(d->drag_timer.get());
	mouse_to_cursor(wme, m, false);
	copy_redraw(wme);
}

static void
drag_release(client *c, mouse_report *m)
{
	window_pane *wp = mouse_target_pane(m, nullptr, nullptr);
	window_mode_entry *wme = wp != nullptr ? pane_top_mode(wp) : nullptr;
	(void)c;
	if (wme == nullptr || wme->mode != &copy_mode_table)
		return;
	copy_mode_data *d = copy_data(wme);
	// Release stops only edge scrolling; the selection stays where the drag left it.
	d->drag_dir = 0;
	if (d->drag_timer)
		evtimer_del(d->drag_timer.get());
}

static void
run_command(window_mode_entry *wme, client *c, session *s, winlink *wl, const char *name,
    const std::vector<const char *> &argv, mouse_report *m)
{
	copy_mode_data *d = copy_data(wme);
	// The prefix count is taken and reset to 1 before validation, so a rejected command still uses
	// up the count.
	unsigned count = wme->prefix;
	wme->prefix = 1;
	const copy_command *cc = find_command(name);
	unsigned words = (unsigned)argv.size();
	// Unknown names and word counts outside the entry's range are ignored without a message.
	if (cc == nullptr || words < cc->min_args || words > cc->max_args)
		return;
	// Wheel events are detected by "Wheel" in the key's name and do not move the cursor.
	bool wheel = m != nullptr && keycode_is_mouse(m->key) &&
	    strstr(key_name_print(m->key, false), "Wheel") != nullptr;
	// A drag selects from where the button went down.
	bool drag_start = m != nullptr && strcmp(name, "begin-selection") == 0;
	if (m != nullptr && !wheel)
		mouse_to_cursor(wme, m, drag_start);
	// The client's drag handlers then move the cursor and scroll until the button is released.
	if (drag_start && c != nullptr) {
		// A drag: the selection follows the pointer until released.
		c->mouse_drag_update = drag_update;
		c->mouse_drag_release = drag_release;
	}

	// Any other command ends an incremental search.
	if (!ends_with(name, "-incremental"))
		d->search_origin_set = false;
	// The offset and history size are saved to tell afterwards whether the view scrolled or the
	// history grew.
	unsigned oy = d->oy, hsize = copy_hsize(d);
	cmd_state cs = { wme, d, c, s, wl, &argv, m, count, name };
	action act = cc->run(&cs);
	// After a cancel the mode has been reset, so nothing more is done with its data.
	if (act == ACT_CANCEL) {
		window_pane_reset_mode(wme->wp);
		return;
	}
	if (strncmp(name, "search-", 7) != 0) {
		// For example cursor-left (CLEAR_EMACS) clears highlighting with emacs keys but keeps it
		// in vi mode.
		if (cc->clear == CLEAR_ALWAYS || (cc->clear == CLEAR_EMACS && !d->vi))
			copy_search_clear(wme);
	}
	// The highlighting kept needs only the lines now in view.
	if (d->oy != oy || hsize != copy_hsize(d))
		copy_search_mark_visible(wme);
	copy_redraw(wme);
}

bool
copy_mode_has_command(const char *name)
{
	return find_command(name) != nullptr;
}

void
copy_mode_command(
    window_mode_entry *wme, client *c, session *s, winlink *wl, args *a, mouse_report *m)
{
	// Word 0 is the command name and the rest are its words; with no name nothing runs.
	const char *name = mode_args_word(a, 0);
	if (name == nullptr)
		return;
	std::vector<const char *> argv;
	for (unsigned i = 1; i < mode_args_count(a); i++)
		argv.push_back(mode_args_word(a, i));
	run_command(wme, c, s, wl, name, argv, m);
}

void
copy_mode_run_words(window_mode_entry *wme, client *c, session *s, winlink *wl, const char *name,
    const std::vector<const char *> &words, mouse_report *m)
{
	run_command(wme, c, s, wl, name, words, m);
}

void
copy_mode_run(
    window_mode_entry *wme, client *c, session *s, winlink *wl, const char *name, mouse_report *m)
{
	// With no words, commands that need one, such as goto-line or jump-forward, fail the
	// word-count check and do nothing.
	run_command(wme, c, s, wl, name, {}, m);
}

// Does nothing with the key it is given.
void
copy_mode_key(window_mode_entry *, client *, session *, winlink *, uint64_t, mouse_report *)
{
	// Keys reach copy mode through its key tables.
}
