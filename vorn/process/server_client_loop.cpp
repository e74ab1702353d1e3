// Each client's terminal on the server: opened at identify and attach,
// sized from the client, stopped and restarted around suspend and detach;
// and the checks after every pass of the loop: redraws (deferred while the
// terminal is still busy), the terminal's cursor and modes, and the sizes
// programs are told.
#include "process/server_client.h"

#include "base/event_loop.h"
#include "base/log.h"
#include "commands/cmd_queue.h"
#include "control/control.h"
#include "emulation/screen.h"
#include "format/format.h"
#include "format/status.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/session.h"
#include "model/style.h"
#include "model/window.h"
#include "model/window_mode.h"
#include "process/msg.h"
#include "process/proc.h"
#include "process/server.h"
#include "process/server_client_input.h"
#include "model/server_ops.h"
#include "commands/status_menu.h"
#include "terminal/screen_redraw.h"
#include "terminal/tty.h"
#include "terminal/tty_write.h"
#include "model/message_log.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_struct.h>
#include <event2/event.h>
#include <map>
#include <poll.h>
#include <unistd.h>

static void
client_tty_redraw(client_tty *tty)
{
	client *c = static_cast<client *>(tty->client);
	redraw_client(c);
}

static void
client_tty_input(client_tty *tty, const char *data, size_t size)
{
	client_keys_input(static_cast<client *>(tty->client), data, size);
}

static const tty_io_ops client_tty_ops = {
	.write = nullptr,
	.redraw = client_tty_redraw,
	.input = client_tty_input,
};

static void
input_terminal_size(client *c, unsigned *sx, unsigned *sy)
{
	if (c->tty != nullptr) {
		*sx = c->tty->width;
		*sy = c->tty->height;
	}
}

static void
input_view(client *c, unsigned *ox, unsigned *oy, unsigned *sx, unsigned *sy)
{
	tty_visible_area(c, ox, oy, sx, sy);
}

static int
input_status_range(client *c, unsigned x, unsigned y, int *idx)
{
	const style_range *r = status_range_at(c, x, y);
	if (r == nullptr)
		return 0;
	switch (r->type) {
	case STYLE_RANGE_LEFT:
		return 1;
	case STYLE_RANGE_RIGHT:
		return 2;
	case STYLE_RANGE_WINDOW:
		*idx = (int)r->argument;
		return 3;
	default:
		return -1;
	}
}

static int
input_prompt_key(client *c, queue_event *event)
{
	if (!status_prompt_shown(c))
		return -1;
	return status_prompt_handle_key(c, event->key) == 0 ? 1 : 0;
}

// What the input path asks of the terminal side.
static const client_input_hooks terminal_input_hooks = {
	.message_state = status_message_state,
	.message_clear = status_message_remove,
	.prompt_key = input_prompt_key,
	.status_range = input_status_range,
	.terminal_size = input_terminal_size,
	.view = input_view,
	.status_redraw = status_redraw_client,
};

static void
terminal_size_of(const client *c, uint32_t *sx, uint32_t *sy, uint32_t *xp, uint32_t *yp)
{
	*sx = 80;
	*sy = 24;
	*xp = *yp = 0;
	if ((c->flags & client_flag_control) && c->control_sx != 0) {
		*sx = c->control_sx;
		*sy = c->control_sy;
	}
	if (c->tty == nullptr)
		return;
	*sx = c->tty->width;
	*sy = c->tty->height;
	*xp = c->tty->x_pixels;
	*yp = c->tty->y_pixels;
}

// Window sizing asks the terminals for their sizes through these.
static const resize_client_ops client_resize_ops = {
	.terminal_size = terminal_size_of,
	.update_view_offsets = tty_refresh_window_offsets,
};

// Pane output and the cursor wait while a message or the prompt is shown.
static void
status_freeze_terminal(client *c, bool frozen)
{
	if (c->tty == nullptr)
		return;
	if (frozen)
		c->tty->flags |= TF_FROZEN | TF_HIDE_CURSOR;
	else
		c->tty->flags &= ~(TF_FROZEN | TF_HIDE_CURSOR);
}

static void
status_log_message(client *c, const char *text)
{
	record_server_message("%s message: %s", c->name.c_str(), text);
}

static const status_host_ops client_status_ops = {
	.freeze = status_freeze_terminal,
	.log_message = status_log_message,
	.complete_menu = status_menu_show,
};

void
client_terminal_install()
{
	resize_set_client_ops(&client_resize_ops);
	status_set_host_ops(&client_status_ops);
	client_input_set_hooks(&terminal_input_hooks);
}

void
client_terminal_init(client *c)
{
	if (c->fd == -1 || (c->flags & client_flag_control))
		return;
	auto tty = std::unique_ptr<client_tty, void (*)(client_tty *)>(new client_tty, tty_destroy);
	std::string cause;
	if (!tty_setup(tty.get(), c->fd, &cause))
		return;
	tty->client = c;
	tty->ops = &client_tty_ops;
	tty->base = event_loop_base();
	tty->name = c->name;
	// clients_flush_output writes it at the end of every pass.
	tty->owner_flushes = true;
	tty->utf8 = (c->flags & client_flag_utf8) != 0;
	tty_resize(tty.get());
	c->tty = std::move(tty);
	c->flags |= client_flag_has_terminal;
}

bool
client_terminal_open(client *c, std::string *cause)
{
	if (c->tty == nullptr) {
		*cause = "not a terminal";
		return false;
	}
	client_tty *tty = c->tty.get();
	if (tty->term != nullptr)
		return true;
	tty->features = c->terminal_features;
	if (!tty_connect(tty, c->terminal_name.c_str(), c->terminal_caps, cause))
		return false;
	int erase = tty->have_termios ? tty->saved_termios.c_cc[VERASE] : -1;
	client_keys_open(c, tty->term, erase == _POSIX_VDISABLE ? -1 : erase);
	tty_query_terminal(tty);
	return true;
}

void
client_terminal_size_changed(client *c)
{
	if (c->tty == nullptr || (c->flags & client_flag_control))
		return;
	tty_resize(c->tty.get());
	recalculate_all_sizes();
	if (c->overlay.resize != nullptr)
		c->overlay.resize(c, c->overlay.data);
	redraw_client(c);
}

void
client_terminal_stop(client *c)
{
	if (c->tty != nullptr)
		tty_leave(c->tty.get());
}

void
client_terminal_start(client *c)
{
	if (c->tty == nullptr || c->tty->term == nullptr)
		return;
	tty_enter(c->tty.get());
	tty_resize(c->tty.get());
	recalculate_all_sizes();
	redraw_client(c);
}

static window *
client_window_of(const client *c)
{
	if (c->session == nullptr || c->session->current_winlink == nullptr)
		return nullptr;
	return c->session->current_winlink->win;
}

static void
redraw_timer_fired(evutil_socket_t, short, void *)
{
	log_line("redraw timer fired");
}

// Sets the terminal's title from set-titles-string (with set-titles), and
// its working directory from the active pane's, when they changed. Only a
// directory reported as a file:// URL is passed on, as it was reported,
// and only to a terminal known to take it (the osc7 feature).
static void
update_titles(client *c)
{
	session *s = c->session;
	window_pane *wp = s->current_winlink->win->active;
	if (wp != nullptr && wp->screen->has_path && wp->screen->path != c->path &&
	    wp->screen->path.starts_with("file://")) {
		c->path = wp->screen->path;
		tty_send_path(c->tty.get(), c->path.c_str());
	}
	if (options_number(s->oo, "set-titles") == 0)
		return;
	format_context_ptr ft_owner = format_context_create(c, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, c, s, s->current_winlink, wp);
	std::string title = format_expand_text_time(ft, options_text(s->oo, "set-titles-string"));
	if (title != c->title) {
		c->title = title;
		tty_send_title(c->tty.get(), title.c_str());
	}
}

// Redraws what the client needs, unless its terminal is still busy.
static void
check_redraw(client *c)
{
	client_tty *tty = c->tty.get();
	window *w = client_window_of(c);
	if (w == nullptr)
		return;
	if (c->flags & client_flag_redraw_status) {
		for (const auto &wp : w->panes) {
			window_mode_entry *wme = pane_top_mode(wp.get());
			if (wme != nullptr && wme->mode->update != nullptr)
				wme->mode->update(wme);
		}
	}
	bool needed = (c->flags & client_flags_redraw_all) != 0;
	if (needed)
		log_line("%s: redraw%s%s%s%s%s", c->name.c_str(),
		    (c->flags & client_flag_redraw_window) ? " window" : "",
		    (c->flags & client_flag_redraw_status) ? " status" : "",
		    (c->flags & client_flag_redraw_borders) ? " borders" : "",
		    (c->flags & client_flag_redraw_overlay) ? " overlay" : "",
		    (c->flags & client_flag_redraw_panes) ? " panes" : "");
	for (const auto &wp : w->panes) {
		if (wp->flags & pane_flag_redraw)
			needed = true;
	}
	if (!needed)
		return;

	size_t left = tty_out_pending(tty);
	if (left != 0) {
		log_line("%s: redraw deferred (%zu left)", c->name.c_str(), left);
		if (c->redraw_timer.ev == nullptr && server_process != nullptr)
			c->redraw_timer.reset(
			    evtimer_new(server_process->base, redraw_timer_fired, nullptr));
		if (c->redraw_timer.ev != nullptr &&
		    !evtimer_pending(c->redraw_timer.ev, nullptr)) {
			log_line("redraw timer started");
			struct timeval tv = { 0, 1000 };
			evtimer_add(c->redraw_timer.ev, &tv);
		}
		if (!(c->flags & client_flag_redraw_window)) {
			unsigned i = 0;
			for (const auto &wp : w->panes) {
				if (wp->flags & pane_flag_redraw) {
					log_line(
					    "%s: pane %%%u needs redraw", c->name.c_str(), wp->id);
					c->panes_to_redraw |= 1ULL << i;
				}
				if (++i == 64) {
					c->flags |= client_flag_redraw_window;
					break;
				}
			}
			if (c->panes_to_redraw != 0)
				c->flags |= client_flag_redraw_panes;
		}
		return;
	}
	// The status line is drawn again only when its text or size changed.
	if (c->flags & client_flag_redraw_status) {
		if (!status_update(c) &&
		    !(c->flags & (client_flag_redraw_window | client_flag_redraw_status_always)))
			c->flags &= ~client_flag_redraw_status;
		if (!(c->flags & client_flags_redraw_all)) {
			bool panes = false;
			for (const auto &wp : w->panes)
				panes |= (wp->flags & pane_flag_redraw) != 0;
			if (!panes)
				return;
		}
	}
	log_line("%s: redraw needed", c->name.c_str());

	int saved = tty->flags & (TF_BLOCKED | TF_FROZEN | TF_HIDE_CURSOR);
	tty->flags = (tty->flags & ~(TF_BLOCKED | TF_FROZEN)) | TF_HIDE_CURSOR;
	if (!(c->flags & client_flag_redraw_window)) {
		unsigned i = 0;
		for (const auto &wp : w->panes) {
			bool marked = (c->flags & client_flag_redraw_panes) && i < 64 &&
			    (c->panes_to_redraw & (1ULL << i));
			if ((wp->flags & pane_flag_redraw) || marked) {
				log_line("%s: redrawing pane %%%u", c->name.c_str(), wp->id);
				screen_redraw_one_pane(c, wp.get());
			}
			i++;
		}
		c->flags &= ~client_flag_redraw_panes;
		c->panes_to_redraw = 0;
	}
	if (c->flags & client_flags_redraw_all) {
		update_titles(c);
		screen_redraw_client(c);
	}
	tty->flags = (tty->flags & ~(TF_BLOCKED | TF_FROZEN | TF_HIDE_CURSOR)) | saved;
	tty_apply_mode(tty, tty->mode, nullptr);
	c->flags &= ~(client_flags_redraw_all | client_flag_status_force);
	tty->redraw_wait = tty_out_pending(tty);
	log_line("%s: redraw added %zu bytes", c->name.c_str(), tty->redraw_wait);
}

// Puts the terminal's cursor and modes where the active pane wants them.
static void
reset_terminal(client *c)
{
	client_tty *tty = c->tty.get();
	window *w = client_window_of(c);
	if (w == nullptr || w->active == nullptr)
		return;
	window_pane *wp = w->active;
	screen *s = wp->screen;
	int mode = s->mode;
	tty_full_region(tty);
	tty_full_margins(tty);

	if (c->overlay.mode != nullptr) {
		// An overlay with a screen of its own (a popup) has the cursor
		// and the modes.
		unsigned cx, cy;
		screen *os = c->overlay.mode(c, c->overlay.data, &cx, &cy);
		int omode = os->mode;
		if (cx < tty->width && cy < tty->height)
			tty_cursor(tty, cx, cy);
		else
			omode &= ~MODE_CURSOR;
		if (options_number(c->session->oo, "mouse") != 0 && !(omode & MODE_MOUSE_ALL))
			omode = (omode & ~ALL_MOUSE_MODES) | MODE_MOUSE_BUTTON;
		tty_apply_mode(tty, omode, os);
		if (tty->cell.attr != 0 || tty->cell.fg != 8 || tty->cell.bg != 8 ||
		    tty->cell.us != 0)
			tty_attr_reset(tty);
		tty_end_sync(tty);
		return;
	}

	unsigned ox, oy, sx, sy;
	tty_visible_area(c, &ox, &oy, &sx, &sy);
	unsigned cx = wp->x_offset + s->cursor_x, cy = wp->y_offset + s->cursor_y;
	// While the pane's output is drawn once a frame, so is its cursor.
	bool follow = !tty_pane_bulk(wp) || (wp->flags & pane_flag_redraw);
	if (cx < ox || cx > ox + sx || cy < oy || cy >= oy + sy)
		mode &= ~MODE_CURSOR;
	else if (follow) {
		cx -= ox;
		cy -= oy;
		if (client_status_at_top(c))
			cy += client_status_lines(c);
		if (cx >= tty->width)
			cx = tty->width - 1;
		tty_cursor(tty, cx, cy);
	}

	if (options_number(c->session->oo, "mouse") != 0) {
		mode &= ~ALL_MOUSE_MODES;
		bool all_motion = false;
		for (const auto &p : w->panes) {
			if (p->screen->mode & MODE_MOUSE_ALL)
				all_motion = true;
		}
		mode |= all_motion ? MODE_MOUSE_ALL : MODE_MOUSE_BUTTON;
	}
	tty_apply_mode(tty, mode, s);
	if (tty->cell.attr != 0 || tty->cell.fg != 8 || tty->cell.bg != 8 || tty->cell.us != 0)
		tty_attr_reset(tty);
	tty_end_sync(tty);
}

// Timers that space out the sizes told to each pane's program, by pane id.
static std::map<uint32_t, event_ptr> resize_timers;

static void
resize_timer_fired(evutil_socket_t, short, void *arg)
{
	uint32_t id = (uint32_t)(uintptr_t)arg;
	log_line("%s: %%%u resize timer expired", "check_pane_resizes", id);
}

// Tells the program its new size: one change at once and the next after
// a quarter of a second; a size that came back to where it started is
// told as two changes (the last but one, then soon after the last), so
// the program sees that something happened.
void
check_pane_resizes(window_pane *wp)
{
	auto &queue = wp->pending_resizes;
	if (queue.empty())
		return;
	event_ptr &timer = resize_timers[wp->id];
	if (timer.ev != nullptr && evtimer_pending(timer.ev, nullptr))
		return;
	log_line("%s: %%%u needs to be resized", "check_pane_resizes", wp->id);
	for (const auto &r : queue)
		log_line("queued resize: %ux%u -> %ux%u", r.old_sx, r.old_sy, r.sx, r.sy);
	long wait;
	if (queue.size() == 1) {
		window_pane_send_resize(wp, queue.front().sx, queue.front().sy);
		queue.clear();
		wait = 250000;
	} else if (queue.back().sx == queue.front().old_sx &&
	    queue.back().sy == queue.front().old_sy) {
		const auto &before_last = queue[queue.size() - 2];
		window_pane_send_resize(wp, before_last.sx, before_last.sy);
		queue.erase(queue.begin(), queue.end() - 1);
		wait = 10000;
	} else {
		window_pane_send_resize(wp, queue.back().sx, queue.back().sy);
		queue.clear();
		wait = 250000;
	}
	if (timer.ev == nullptr && server_process != nullptr)
		timer.reset(evtimer_new(
		    server_process->base, resize_timer_fired, (void *)(uintptr_t)wp->id));
	if (timer.ev != nullptr) {
		struct timeval tv = { 0, wait };
		evtimer_add(timer.ev, &tv);
	}
}

// Drops the output every reader of the pane has used and reads on.
static void
check_pane_buffer(window_pane *wp)
{
	if (wp->io_event == nullptr)
		return;
	evbuffer *in = bufferevent_get_input(wp->io_event.get());
	size_t minimum = wp->offset;
	if (wp->pipe_descriptor != -1 && wp->pipe_consumed < minimum)
		minimum = wp->pipe_consumed;
	// Reading stops only while every client with a session that takes
	// this pane's output is a control client that still has some of it to
	// send. A control client that takes none of it (paused, off, no
	// output) neither holds the reading back nor keeps it going: else one
	// paused client would keep the pane read while the others fall behind.
	bool any = false, all_off = true;
	for (auto &owned : model().clients) {
		client *c = owned.get();
		if (c->session == nullptr)
			continue;
		size_t used = 0;
		bool off = false;
		if (!(c->flags & client_flag_control)) {
			any = true;
			all_off = false;
			continue;
		}
		if (!control_pane_progress(c, wp, &used, &off)) {
			// Not started on the pane yet: a client whose session shows
			// it wants its output from now on.
			if (!off && session_shows_window(c->session, wp->win)) {
				any = true;
				all_off = false;
			}
			continue;
		}
		any = true;
		if (log_level() != 0)
			log_line("%s: %s has %zu bytes used and %zu left for %%%u",
			    "check_pane_buffer", c->name.c_str(), used - wp->buffer_base,
			    wp->buffer_base + evbuffer_get_length(in) - used, wp->id);
		if (used < minimum)
			minimum = used;
		if (!off)
			all_off = false;
	}
	if (minimum > wp->buffer_base) {
		size_t used = minimum - wp->buffer_base;
		size_t length = evbuffer_get_length(in);
		if (used > length)
			used = length;
		log_line("%s: %%%u has %zu minimum (of %zu) bytes used", "check_pane_buffer",
		    wp->id, used, length);
		evbuffer_drain(in, used);
		wp->buffer_base += used;
	}
	bool on = !(any && all_off);
	if (log_level() != 0)
		log_line("%s: pane %%%u is %s", "check_pane_buffer", wp->id, on ? "on" : "off");
	// Most panes have read nothing since the last pass.
	if (on && wp->reading_paused)
		pane_resume_reading(wp);
}

// Whether some session with attached clients shows w.
static bool
window_shown(const window *w)
{
	for (auto &[name, s] : model().sessions) {
		if (s->attached != 0 && s->current_winlink != nullptr &&
		    s->current_winlink->win == w)
			return true;
	}
	return false;
}

void
clients_after_pass()
{
	std::erase_if(resize_timers, [](const auto &entry) {
		return model().pane_registry.find(entry.first) == model().pane_registry.end();
	});
	for (auto &[id, w] : model().windows) {
		if ((w->flags & window_state_resize_pending) && window_shown(w.get())) {
			log_line("%s: resizing window @%u", "clients_after_pass", w->id);
			resize_apply_pending(w.get());
		}
		// A pane in the middle of a synchronized frame is drawn when the
		// frame ends.
		for (auto &wp : w->panes) {
			if ((wp->flags & pane_flag_redraw) && (wp->base.mode & MODE_SYNC) &&
			    wp->screen == &wp->base)
				wp->flags = (wp->flags & ~pane_flag_redraw) | pane_flag_sync_held;
		}
	}
	for (auto &owned : model().clients) {
		client *c = owned.get();
		if (c->session == nullptr || c->tty == nullptr || c->tty->term == nullptr ||
		    !(c->tty->flags & TF_RUNNING))
			continue;
		if (c->flags &
		    (client_flag_control | client_flag_suspended | client_flag_dead |
		        client_flag_exit_sent))
			continue;
		tty_update_client_offset(c);
		check_redraw(c);
		reset_terminal(c);
	}
	for (auto &[id, w] : model().windows) {
		for (auto &wp : w->panes) {
			if (wp->fd != -1) {
				check_pane_resizes(wp.get());
				check_pane_buffer(wp.get());
			}
			wp->flags &= ~pane_flag_redraw;
		}
	}
}

// Writes what the pass queued for the clients' terminals and the panes
// before the loop waits: the echo of a key goes out in the pass that read
// it, not one pass later. This is the last work of a pass, and the panes
// come last of all: a program woken by its input while this process still
// runs waits for it or for another processor to wake up, which on a virtual
// machine costs more than the whole pass (measured: 10 us of work after
// the write adds about 100 us before the program runs).
void
clients_flush_output()
{
	for (auto &owned : model().clients) {
		client_tty *tty = owned->tty.get();
		if (tty == nullptr || tty->term == nullptr || !(tty->flags & TF_RUNNING) ||
		    tty->fd == -1 || tty_out_pending(tty) == 0)
			continue;
		// Only as the write event would: when the terminal reports room.
		// A terminal that does not read fills up the same way as before,
		// and its back-off sees the same writes. (The descriptor is the
		// client's too, which may make it blocking again as it exits: a
		// write without room could then stop the whole server.)
		struct pollfd pfd = { tty->fd, POLLOUT, 0 };
		if (poll(&pfd, 1, 0) != 1 || !(pfd.revents & POLLOUT)) {
			tty_enable_write(tty);
			continue;
		}
		// What the terminal does not take arms the write event.
		tty_write_ready(tty);
		if (tty_out_pending(tty) == 0 && tty->write_event.ev != nullptr &&
		    event_pending(tty->write_event.ev, EV_WRITE, nullptr))
			event_del(tty->write_event.ev);
	}
	panes_flush_input();
}
