// Helpers shared by the screen writer's source files.
#pragma once

#include <algorithm>

#include "emulation/screen.h"
#include "emulation/screen_write.h"

// The collection of visible line y.
inline screen_write_line &
screen_write_line_at(screen *s, unsigned y)
{
	size_t n = s->write_lines.size(), i = (size_t)s->write_first + y;
	return s->write_lines[i >= n ? i - n : i];
}

// Widens the range of lines with collected items to first..last.
inline void
screen_write_mark_collected(screen_writer *ctx, unsigned first, unsigned last)
{
	if (ctx->collected_first > ctx->collected_last) {
		ctx->collected_first = first;
		ctx->collected_last = last;
		return;
	}
	ctx->collected_first = std::min(ctx->collected_first, first);
	ctx->collected_last = std::max(ctx->collected_last, last);
}

void screen_write_build_command(screen_writer *ctx, tty_command *ttyctx, bool sync);
void screen_write_emit(screen_writer *ctx, tty_command_kind kind, tty_command *ttyctx);
void screen_write_place_cursor(screen_writer *ctx, int cx, int cy);
bool screen_write_option_on(screen_writer *ctx, screen_write_option option);
void screen_write_redraw(screen_writer *ctx);
// Whether inserting or deleting n cells at the cursor splits a wide
// character (terminals differ in what they leave of it).
bool screen_write_edit_splits_wide(const screen *s, unsigned n, bool insert);
// Drops the collected items of ny lines from py.
void screen_write_collect_clear(screen_writer *ctx, unsigned py, unsigned ny);
// Adds a clear item for columns x to x+used-1 of line y.
void screen_write_collect_insert_clear(
    screen_writer *ctx, unsigned y, unsigned x, unsigned used, int bg);
// Shifts the line collections of the scroll region up one line (a clear of
// background bg comes in at the bottom).
void screen_write_collect_scroll(screen_writer *ctx, int bg);
