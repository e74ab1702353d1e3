// Helpers shared by the screen writer's source files.
#pragma once

#include "emulation/screen.h"
#include "emulation/screen_write.h"

// Whether commands go anywhere.
inline bool
screen_write_has_sink(const screen_writer *ctx)
{
	return ctx->ops != nullptr && ctx->ops->command != nullptr;
}

void screen_write_build_command(screen_writer *ctx, tty_command *ttyctx, bool sync);
void screen_write_emit(screen_writer *ctx, tty_command_kind kind, tty_command *ttyctx);
void screen_write_place_cursor(screen_writer *ctx, int cx, int cy);
bool screen_write_option_on(screen_writer *ctx, screen_write_option option);
void screen_write_redraw(screen_writer *ctx);
// Drops the collected items of ny lines from py.
void screen_write_collect_clear(screen_writer *ctx, unsigned py, unsigned ny);
// Adds a clear item for columns x to x+used-1 of line y.
void screen_write_collect_insert_clear(screen_writer *ctx, unsigned y, unsigned x,
    unsigned used, int bg);
