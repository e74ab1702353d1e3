// Terminal commands of panes delivered to the clients showing them.
#include "terminal/tty_write.h"

#include "emulation/colour.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "process/log.h"
#include "process/msg.h"
#include "process/server_client.h"
#include "terminal/tty.h"
#include "terminal/tty_draw.h"

void
tty_pane_defaults(const window_pane *wp, grid_cell *gc)
{
	*gc = grid_default_cell;
	gc->fg = wp->inactive_style_cell.fg;
	gc->bg = wp->inactive_style_cell.bg;
	if (wp->win != nullptr && wp == wp->win->active) {
		if (!COLOUR_IS_DEFAULT(wp->active_style_cell.fg))
			gc->fg = wp->active_style_cell.fg;
		if (!COLOUR_IS_DEFAULT(wp->active_style_cell.bg))
			gc->bg = wp->active_style_cell.bg;
	}
}

void
tty_pane_command_init(window_pane *wp, tty_command *ctx)
{
	tty_pane_defaults(wp, &ctx->defaults);
	ctx->palette = &wp->palette;
}

unsigned
client_status_lines(const client *c)
{
	if (c->session == nullptr || (c->flags & (client_flag_control | client_flag_status_hidden)))
		return 0;
	return c->session->status_rows;
}

bool
client_status_at_top(const client *c)
{
	return client_status_lines(c) != 0 &&
	    options_number(c->session->oo, "status-position") == 0;
}

static window *
client_window(const client *c)
{
	if (c->session == nullptr || c->session->current_winlink == nullptr)
		return nullptr;
	return c->session->current_winlink->win;
}

bool
tty_window_exceeds(const client *c)
{
	window *w = client_window(c);
	if (w == nullptr || c->tty == nullptr)
		return false;
	unsigned lines = client_status_lines(c);
	unsigned height = c->tty->height > lines ? c->tty->height - lines : 0;
	return c->tty->width < w->sx || height < w->sy;
}

// The offset along one axis that keeps the cursor at position in view.
static unsigned
centre_on(unsigned position, unsigned visible, unsigned size)
{
	if (position < visible)
		return 0;
	if (position > size - visible)
		return size - visible;
	return position - visible / 2;
}

bool
tty_visible_area(const client *c, unsigned *ox, unsigned *oy, unsigned *sx, unsigned *sy)
{
	window *w = client_window(c);
	*ox = *oy = 0;
	*sx = w != nullptr ? w->sx : 0;
	*sy = w != nullptr ? w->sy : 0;
	if (w == nullptr || c->tty == nullptr || !tty_window_exceeds(c))
		return false;
	unsigned lines = client_status_lines(c);
	*sx = c->tty->width;
	*sy = c->tty->height > lines ? c->tty->height - lines : 0;
	if (*sx > w->sx)
		*sx = w->sx;
	if (*sy > w->sy)
		*sy = w->sy;
	window_pane *wp = w->active;
	if (wp == nullptr || !(wp->screen->mode & MODE_CURSOR))
		return true;
	*ox = centre_on(wp->x_offset + wp->screen->cursor_x, *sx, w->sx);
	*oy = centre_on(wp->y_offset + wp->screen->cursor_y, *sy, w->sy);
	return true;
}

void
tty_update_client_offset(client *c)
{
	if (c->tty == nullptr || c->session == nullptr)
		return;
	client_tty *tty = c->tty.get();
	unsigned ox, oy, sx, sy;
	tty_visible_area(c, &ox, &oy, &sx, &sy);
	if (tty->offset_flag && ox == tty->offset_x && oy == tty->offset_y &&
	    sx == tty->offset_w && sy == tty->offset_h)
		return;
	log_line("%s: %s offset has changed (%u,%u %ux%u -> %u,%u %ux%u)",
	    "tty_update_client_offset", c->name.c_str(), tty->offset_x, tty->offset_y,
	    tty->offset_w, tty->offset_h, ox, oy, sx, sy);
	tty->offset_flag = true;
	tty->offset_x = ox;
	tty->offset_y = oy;
	tty->offset_w = sx;
	tty->offset_h = sy;
	c->flags |= client_flag_redraw_window | client_flag_redraw_status;
}

void
tty_refresh_window_offsets(window *w)
{
	for (auto &c : clients) {
		if (client_window(c.get()) == w)
			tty_update_client_offset(c.get());
	}
}

// Whether the command goes to this client: -1 to no further client, 0 not
// to this one, 1 to this one (with the offsets filled in).
static int
client_filter(client *c, window_pane *wp, tty_command *ctx)
{
	if (client_window(c) != wp->win || !pane_is_visible(wp))
		return 0;
	if (wp->flags & pane_flag_redraw)
		return -1; // redrawn whole at the end of the pass anyway
	tty_command_offsets(c, wp, ctx);
	return 1;
}

void
tty_command_offsets(const client *c, const window_pane *wp, tty_command *ctx)
{
	unsigned ox, oy, sx, sy;
	ctx->larger = tty_visible_area(c, &ox, &oy, &sx, &sy);
	ctx->win_x = ox;
	ctx->win_y = oy;
	ctx->win_width = sx;
	ctx->win_height = sy;
	ctx->x_offset = ctx->raw_x_offset = wp->x_offset;
	ctx->y_offset = ctx->raw_y_offset = wp->y_offset;
	if (client_status_at_top(c))
		ctx->y_offset += client_status_lines(c);
}

void
tty_write(window_pane *wp, tty_command_kind kind, tty_command *ctx)
{
	for (auto &owned : clients) {
		client *c = owned.get();
		if (c->session == nullptr || c->tty == nullptr || c->tty->term == nullptr)
			continue;
		if (c->flags & (client_flag_suspended | client_flag_redraw_window |
		    client_flag_control | client_flag_dead))
			continue;
		if (c->tty->flags & TF_FROZEN)
			continue;
		int ok = client_filter(c, wp, ctx);
		if (ok == -1)
			return;
		if (ok == 0)
			continue;
		ctx->client_arg = c;
		if (!tty_run_command(c->tty.get(), kind, ctx)) {
			wp->flags |= pane_flag_redraw;
			return;
		}
	}
}
