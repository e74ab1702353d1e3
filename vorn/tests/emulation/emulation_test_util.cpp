/*
 * Records what a screen writer sends toward the terminal as one text line per command in a
 * recording_sink and counts redraws. Option queries are answered from the sink's flags. Helpers
 * read the visible screen back as text and feed a string to a writer character by character.
 */
#include "emulation_test_util.h"

#include <cstdio>

#include "emulation/grid.h"
#include "emulation/utf8.h"

static void
record_command(void *arg, tty_command_kind kind, tty_command *ctx)
{
	auto *sink = (recording_sink *)arg;
	char buf[256];
	switch (kind) {
	// Sync markers are not recorded, so tests see only drawing commands.
	case TTY_SYNC_BEGIN:
		return;
	case TTY_CELLS:
		// Batched cells show the cursor, the wrap state and the raw payload bytes.
		snprintf(buf, sizeof buf, "cells %u,%u%s '%.*s'", ctx->cursor_col, ctx->cursor_row,
		    ctx->wrapped ? " wrapped" : "", (int)ctx->payload_len, ctx->payload);
		break;
	case TTY_CELL:
		snprintf(buf, sizeof buf, "cell %u,%u '%.*s'", ctx->cursor_col, ctx->cursor_row,
		    (int)ctx->cell->data.size, ctx->cell->data.data);
		break;
	case TTY_CLIPBOARD:
	case TTY_RAW:
		snprintf(buf, sizeof buf, "%s '%.*s'", tty_command_name(kind),
		    (int)ctx->payload_len, ctx->payload);
		break;
	default:
		// Other commands show their name, cursor, count and background.
		snprintf(buf, sizeof buf, "%s %u,%u n=%u bg=%d", tty_command_name(kind),
		    ctx->cursor_col, ctx->cursor_row, ctx->count, ctx->bg);
		break;
	}
	sink->lines.push_back(buf);
}

static void
record_redraw(void *arg)
{
	((recording_sink *)arg)->redraws++;
}

static bool
record_option(void *arg, screen_write_option option)
{
	auto *sink = (recording_sink *)arg;
	// Any option other than scroll-on-clear is answered with alternate_screen.
	return option == SCREEN_WRITE_SCROLL_ON_CLEAR ? sink->scroll_on_clear
	                                              : sink->alternate_screen;
}

const screen_write_ops recording_ops = {
	.init = nullptr,
	.command = record_command,
	.redraw = record_redraw,
	.option = record_option,
	.cursor_moved = nullptr,
};

std::string
screen_line(const screen *s, unsigned y)
{
	// Rows are counted from the top of the visible screen, past the history lines.
	return grid_cells_text(
	    s->gd.get(), 0, s->gd->history_size + y, s->gd->width, nullptr, false, false, true);
}

std::string
screen_text(const screen *s)
{
	std::string out;
	for (unsigned y = 0; y < s->gd->height; y++) {
		// Rows are joined with '|', so a 2x2 screen holding "ab" and "cd" gives "ab|cd".
		if (y != 0)
			out += "|";
		out += screen_line(s, y);
	}
	return out;
}

void
write_text(screen_writer *ctx, const char *text)
{
	std::string_view rest(text);
	while (!rest.empty()) {
		unsigned char c = (unsigned char)rest[0];
		if (c == '\r' || c == '\n') {
			// Collected cells are flushed before the cursor moves, so they land on the line they
			// were typed on.
			screen_write_collect_end(ctx);
			if (c == '\r')
				screen_write_return(ctx);
			else
				screen_write_linefeed(ctx, false, 8);
			rest.remove_prefix(1);
			continue;
		}
		grid_cell gc = grid_default_cell;
		size_t n = utf8_decode_one(rest, &gc.data);
		// Bytes that utf8_decode_one does not decode are batched into the collection one at a
		// time. A decoded character ends the batch and is written as a cell of its own.
		if (n == 0) {
			utf8_from_byte(&gc.data, c);
			n = 1;
			screen_write_collect_add(ctx, &gc);
		} else {
			screen_write_collect_end(ctx);
			screen_write_cell(ctx, &gc);
		}
		rest.remove_prefix(n);
	}
	// The last batch is flushed so that the grid holds all of the text.
	screen_write_collect_end(ctx);
}
