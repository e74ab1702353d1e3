// Terminal commands of panes delivered to the clients showing them.
#include "terminal/tty_write.h"

#include <event2/event.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <string_view>

#include "base/event_loop.h"
#include "base/log.h"
#include "emulation/colour.h"
#include "emulation/input.h"
#include "format/status.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/session.h"
#include "model/window.h"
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
	return status_line_count(c);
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
	if (tty->offset_flag && ox == tty->offset_x && oy == tty->offset_y && sx == tty->offset_w &&
	    sy == tty->offset_h)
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
	for (auto &c : model().clients) {
		if (client_window(c.get()) == w)
			tty_update_client_offset(c.get());
	}
}

// Whether the command goes to this client: -1 to no further client, 0 not
// to this one, 1 to this one (with the offsets filled in).
static int
client_filter(client *c, window_pane *wp, tty_command_kind kind, tty_command *ctx)
{
	if (client_window(c) != wp->win || !pane_is_visible(wp))
		return 0;
	// A mode covers the program's screen: only what passes through
	// (clipboard, raw sequences) reaches the terminal.
	if (wp->screen != &wp->base && kind != TTY_CLIPBOARD && kind != TTY_RAW)
		return 0;
	// A redraw does not bring back what was passed to the outer terminal.
	bool passed = kind == TTY_CLIPBOARD || kind == TTY_RAW;
	if ((wp->flags & pane_flag_redraw) && !passed)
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
	for (auto &owned : model().clients) {
		client *c = owned.get();
		if (c->session == nullptr || c->tty == nullptr || c->tty->term == nullptr)
			continue;
		if (c->flags &
		    (client_flag_suspended | client_flag_redraw_window | client_flag_control |
		        client_flag_dead))
			continue;
		if (c->tty->flags & TF_FROZEN)
			continue;
		int ok = client_filter(c, wp, kind, ctx);
		if (ok == -1)
			return;
		if (ok == 0)
			continue;
		// Under an overlay that leaves parts of the panes visible (a
		// popup), the pane is drawn again whole with the overlay over it
		// at the end of the pass.
		if (c->overlay.check != nullptr) {
			wp->flags |= pane_flag_redraw;
			continue;
		}
		ctx->client_arg = c;
		if (!tty_run_command(c->tty.get(), kind, ctx)) {
			wp->flags |= pane_flag_redraw;
			return;
		}
	}
}

// Bulk output. Drawing each change costs the server more than parsing it,
// and nobody reads text that scrolls faster than a few frames a second: a
// pane that writes more than a few screens without pausing for a frame has
// the rest of its output only applied to its screen, and the clients
// showing it redraw the pane once per frame until several frames pass
// without output. A pause is a frame without output while none was
// waiting: a server slowed down by load reads the same stream in pieces
// further apart but always finds more waiting. (A program slowed down by
// load may miss a frame now and then: only several quiet frames end it.)
namespace {

const long FRAME_US = 16000;
const unsigned QUIET_FRAMES = 8;

struct pane_frame {
	int64_t last_us = 0; // when the pane's output was last read
	size_t bytes = 0; // output since the last pause (in bulk: this frame)
	bool behind = false; // more output was waiting after the last read
	bool bulk = false; // absorbing; the frame timer is running
	unsigned quiet = 0; // frames in a row without output, while absorbing
	event_ptr timer;
};

// By pane id; entries of panes that are gone are dropped when noticed.
std::map<uint32_t, pane_frame> pane_frames;

int64_t
now_us()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(
	    std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

void
frame_timer_add(pane_frame *f)
{
	struct timeval tv = { 0, FRAME_US };
	evtimer_add(f->timer.ev, &tv);
}

// Whether the pane's program has written more than the server has read.
// (A terminal whose program has gone reports a hang-up, perhaps with the
// last output: that is read anyway and needs no more frames.)
bool
output_waiting(const window_pane *wp)
{
	if (wp->fd == -1)
		return false;
	struct pollfd pfd = { wp->fd, POLLIN, 0 };
	return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) &&
	    !(pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void
frame_timer_fired(evutil_socket_t, short, void *arg)
{
	uint32_t id = (uint32_t)(uintptr_t)arg;
	auto it = pane_frames.find(id);
	if (it == pane_frames.end())
		return;
	window_pane *wp = pane_by_id(id);
	if (wp == nullptr) {
		pane_frames.erase(it);
		return;
	}
	pane_frame &f = it->second;
	// What was absorbed in this frame is drawn at the end of the pass.
	if (f.bytes != 0)
		wp->flags |= pane_flag_redraw;
	if (f.bytes != 0 || output_waiting(wp))
		f.quiet = 0;
	else
		f.quiet++;
	if (f.quiet < QUIET_FRAMES) {
		f.bytes = 0;
		frame_timer_add(&f);
		return;
	}
	log_line("%%%u: output drawn command by command again", id);
	f.bulk = false;
	f.behind = false;
}

// Whether a client shows the pane now.
bool
pane_shown(const window_pane *wp)
{
	for (auto &c : model().clients) {
		if (c->session == nullptr || c->tty == nullptr || c->tty->term == nullptr)
			continue;
		if (c->flags & (client_flag_control | client_flag_dead))
			continue;
		if (client_window(c.get()) == wp->win && pane_is_visible(wp))
			return true;
	}
	return false;
}

} // namespace

bool
tty_output_passes_through(std::string_view held, std::string_view data)
{
	if (!held.empty() && held[0] == '\033' &&
	    (held.size() == 1 || held[1] == ']' || held[1] == 'P'))
		return true;
	size_t at = 0;
	while ((at = data.find('\033', at)) != std::string_view::npos) {
		if (++at == data.size())
			return false; // held by the parser, checked with the next read
		if (data[at] == 'P')
			return true;
		if (data[at] == ']' && (data.size() - at < 3 || data.substr(at + 1, 2) == "52"))
			return true;
	}
	return false;
}

bool
tty_pane_bulk(const window_pane *wp)
{
	auto it = pane_frames.find(wp->id);
	return it != pane_frames.end() && it->second.bulk;
}

bool
tty_pane_absorb(window_pane *wp, const char *data, size_t size)
{
	std::string_view held;
	if (wp->parser != nullptr)
		held = input_pending_bytes(wp->parser.get());
	if (tty_output_passes_through(held, std::string_view(data, size)))
		return false;
	if (!pane_shown(wp))
		return true; // a client that shows it later redraws it whole
	auto it = pane_frames.find(wp->id);
	if (it == pane_frames.end()) {
		std::erase_if(pane_frames, [](const auto &entry) {
			return model().pane_registry.find(entry.first) ==
			    model().pane_registry.end();
		});
		it = pane_frames.emplace(wp->id, pane_frame{}).first;
	}
	pane_frame &f = it->second;
	int64_t now = now_us();
	if (f.bulk) {
		f.last_us = now;
		f.bytes += size;
		return true;
	}
	if (now - f.last_us >= FRAME_US && !f.behind)
		f.bytes = 0;
	// Reads take up to 4096 bytes: less than that emptied the terminal,
	// so only a full read can have left more behind (and asking costs a
	// system call for every echoed key).
	f.behind = size >= 4096 && output_waiting(wp);
	f.last_us = now;
	f.bytes += size;
	size_t limit = std::max((size_t)4096, (size_t)4 * wp->sx * wp->sy);
	if (f.bytes <= limit || event_loop_base() == nullptr)
		return false;
	if (f.timer.ev == nullptr)
		f.timer.reset(
		    evtimer_new(event_loop_base(), frame_timer_fired, (void *)(uintptr_t)wp->id));
	if (f.timer.ev == nullptr)
		return false;
	log_line("%%%u: %zu bytes without a pause, drawn once a frame", wp->id, f.bytes);
	f.bulk = true;
	f.quiet = 0;
	f.bytes = size;
	frame_timer_add(&f);
	return true;
}

static const pane_output_ops pane_output_to_clients = {
	.command_init = tty_pane_command_init,
	.command = tty_write,
	.absorb = tty_pane_absorb,
};

void
tty_write_install()
{
	pane_set_output_ops(&pane_output_to_clients);
}
