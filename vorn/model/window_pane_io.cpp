// A pane's connection to its program: the buffered event on the
// pseudo-terminal, feeding its output to the parser, and what the parser
// asks of the pane (replies, titles, renames, the clipboard, bells).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/event_loop.h"
#include "base/log.h"
#include "model/notify.h"
#include "model/options.h"
#include "model/pane_watch.h"
#include "model/paste.h"
#include "model/redraw.h"
#include "model/session.h"
#include "model/snapshot.h"
#include "model/style.h"
#include "model/window.h"
#include "model/pane_pipe.h"


void
pane_queue_input(window_pane *wp, const void *data, size_t len)
{
	if (wp->io_event == nullptr || len == 0)
		return;
	// Held until the end of the pass, then written straight to the
	// descriptor; the buffered event only carries what the program has
	// not taken.
	if (wp->input_pending.empty())
		model().panes_with_input.push_back(wp->id);
	wp->input_pending.append(static_cast<const char *>(data), len);
}

// Writes the input the pass queued for the panes' programs, so a typed key
// reaches the program in the pass that read it. Whatever the program does
// not take, or anything behind input still waiting, goes to the pane's
// buffered event, whose write event sees to it (and reports an error).
void
panes_flush_input()
{
	// Only the panes given input since the last flush. The two lists swap,
	// keeping their memory.
	static std::vector<uint32_t> queued;
	queued.swap(model().panes_with_input);
	for (uint32_t id : queued) {
		window_pane *wp = pane_by_id(id);
		if (wp == nullptr || wp->input_pending.empty())
			continue;
		std::string &pending = wp->input_pending;
		if (wp->io_event == nullptr || wp->fd == -1) {
			pending.clear();
			continue;
		}
		bufferevent *bev = wp->io_event.get();
		size_t done = 0;
		if (evbuffer_get_length(bufferevent_get_output(bev)) == 0) {
			ssize_t n = write(wp->fd, pending.data(), pending.size());
			if (n > 0)
				done = (size_t)n;
		}
		if (done < pending.size())
			bufferevent_write(bev, pending.data() + done, pending.size() - done);
		// Keys leave a few bytes of room; a large paste gives its room back.
		if (pending.capacity() > 65536)
			std::string().swap(pending);
		else
			pending.clear();
	}
	queued.clear();
}

void
bufferevent_free_fn::operator()(bufferevent *bev) const
{
	pane_watch_remove(bufferevent_getfd(bev));
	bufferevent_free(bev);
}

const char *
pane_unread_output(window_pane *wp, size_t *used, size_t *size)
{
	*size = 0;
	if (wp->io_event == nullptr)
		return nullptr;
	evbuffer *in = bufferevent_get_input(wp->io_event.get());
	size_t length = evbuffer_get_length(in);
	size_t start = *used - wp->buffer_base;
	if (*used < wp->buffer_base || start >= length)
		return nullptr;
	*size = length - start;
	return (const char *)evbuffer_pullup(in, -1) + start;
}

void
pane_consume_output(window_pane *wp, size_t *used, size_t size)
{
	size_t length = 0;
	if (wp->io_event != nullptr)
		length = evbuffer_get_length(bufferevent_get_input(wp->io_event.get()));
	size_t end = wp->buffer_base + length;
	*used = *used + size > end ? end : *used + size;
}

void
pane_close_output(window_pane *wp)
{
	if (wp->io_event == nullptr)
		return;
	wp->buffer_base += evbuffer_get_length(bufferevent_get_input(wp->io_event.get()));
	wp->offset = std::max(wp->offset, wp->buffer_base);
	wp->pipe_consumed = std::max(wp->pipe_consumed, wp->buffer_base);
	wp->io_event.reset();
}

static bool
write_option(void *arg, screen_write_option option)
{
	window_pane *wp = (window_pane *)arg;
	switch (option) {
	case SCREEN_WRITE_SCROLL_ON_CLEAR:
		return options_number(wp->oo, "scroll-on-clear") != 0;
	case SCREEN_WRITE_ALTERNATE_SCREEN:
		return options_number(wp->oo, "alternate-screen") != 0;
	}
	return true;
}

static void
write_redraw(void *arg)
{
	window_pane *wp = (window_pane *)arg;
	wp->flags |= pane_flag_redraw;
}

static const pane_output_ops *output_ops;
static void (*output_listener)(window_pane *wp);

void
pane_set_output_listener(void (*listener)(window_pane *wp))
{
	output_listener = listener;
}

void
pane_set_output_ops(const pane_output_ops *ops)
{
	output_ops = ops;
}

static void
write_init(void *arg, tty_command *ctx)
{
	output_ops->command_init((window_pane *)arg, ctx);
}

// Whether the pane's drawing is held: during synchronized output the
// screen changes but the clients see the frame only when it ends. What
// passes through to the outer terminal is not held.
static bool
write_held(window_pane *wp, tty_command_kind kind)
{
	if (!(wp->flags & pane_flag_sync_held) && !(wp->base.mode & MODE_SYNC))
		return false;
	if (kind == TTY_CLIPBOARD || kind == TTY_RAW)
		return false;
	if (wp->base.mode & MODE_SYNC) {
		wp->flags |= pane_flag_sync_held;
		return true;
	}
	// Synchronized output ended without a word (a reset): the pane is
	// drawn whole at the end of the pass.
	pane_sync_release(wp);
	return true;
}

static void
write_command(void *arg, tty_command_kind kind, tty_command *ctx)
{
	window_pane *wp = (window_pane *)arg;
	if (write_held(wp, kind))
		return;
	output_ops->command(wp, kind, ctx);
}

static const screen_write_ops pane_write_ops = {
	.init = write_init,
	.command = write_command,
	.redraw = write_redraw,
	.option = write_option,
	.cursor_moved = nullptr,
};

// Output that only updates the screen: the clients redraw the pane later.
static const screen_write_ops pane_absorb_ops = {
	.init = nullptr,
	.command = nullptr,
	.redraw = write_redraw,
	.option = write_option,
	.cursor_moved = nullptr,
};

static void
input_reply(void *arg, const char *data, size_t len)
{
	pane_queue_input((window_pane *)arg, data, len);
}

static void
input_bell(void *arg)
{
	window_pane *wp = (window_pane *)arg;
	notify_window_alert(wp->win, window_state_bell);
}

static void
input_title_changed(void *arg)
{
	window_pane *wp = (window_pane *)arg;
	raise_pane_event("pane-title-changed", wp);
	redraw_window_borders(wp->win);
	status_redraw_window(wp->win);
}

static void
input_path_changed(void *arg)
{
	window_pane *wp = (window_pane *)arg;
	redraw_window_borders(wp->win);
	status_redraw_window(wp->win);
}

static void
input_rename(void *arg, const char *name)
{
	window_pane *wp = (window_pane *)arg;
	window_rename(wp->win, name);
	options_put_number(wp->win->oo, "automatic-rename", 0);
}

static bool
input_option(void *arg, input_option option)
{
	window_pane *wp = (window_pane *)arg;
	switch (option) {
	case INPUT_ALLOW_PASSTHROUGH:
		return options_number(wp->oo, "allow-passthrough") != 0;
	case INPUT_ALLOW_RENAME:
		return options_number(wp->oo, "allow-rename") != 0;
	}
	return false;
}

static void
input_style_changed(void *arg)
{
	window_pane *wp = (window_pane *)arg;
	wp->flags |= pane_flag_style_changed | pane_flag_redraw;
}

// The pane's default colour as drawn: the palette's, else the pane style's.
static int
input_default_colour(void *arg, bool background)
{
	window_pane *wp = (window_pane *)arg;
	int c = background ? wp->palette.bg : wp->palette.fg;
	if (c != 8)
		return c;
	const style *sy = options_string_to_style(wp->oo, "window-style");
	if (sy == nullptr)
		return -1;
	c = background ? sy->cell.bg : sy->cell.fg;
	return c == 8 ? -1 : c;
}

static bool
input_focused(void *arg)
{
	window_pane *wp = (window_pane *)arg;
	return (wp->flags & pane_flag_focused) != 0;
}

static void
input_clipboard_set(void *arg, const char *data, size_t len)
{
	window_pane *wp = (window_pane *)arg;
	raise_pane_event("pane-set-clipboard", wp);
	buffers_add_automatic(nullptr, std::string(data, len));
}

static bool
input_clipboard_get(void *arg, std::string *data)
{
	(void)arg;
	buffer_entry *pb = buffers_newest(nullptr);
	if (pb == nullptr)
		return false;
	size_t size;
	const char *bytes = buffer_entry_data(pb, &size);
	data->assign(bytes, size);
	return true;
}

static void
input_timer_fired(evutil_socket_t, short, void *arg)
{
	window_pane *wp = (window_pane *)arg;
	if (wp->parser != nullptr)
		input_timer_expired(wp->parser.get());
}

static void
input_timer(void *arg, bool start)
{
	window_pane *wp = (window_pane *)arg;
	if (wp->input_timer.ev == nullptr)
		return;
	if (start) {
		timeval tv = { 5, 0 };
		evtimer_add(wp->input_timer.ev, &tv);
	} else
		evtimer_del(wp->input_timer.ev);
}

void
pane_sync_release(window_pane *wp)
{
	if (wp->sync_timer.ev != nullptr)
		evtimer_del(wp->sync_timer.ev);
	if (wp->flags & pane_flag_sync_held)
		wp->flags = (wp->flags & ~pane_flag_sync_held) | pane_flag_redraw;
}

// A program that began a frame and never ended it (it died, or lost the
// end) gets its pane drawn again: synchronized output is over.
static void
sync_timer_fired(evutil_socket_t, short, void *arg)
{
	window_pane *wp = pane_by_id((uint32_t)(uintptr_t)arg);
	if (wp == nullptr)
		return;
	log_line("%%%u: synchronized output timed out", wp->id);
	wp->base.mode &= ~MODE_SYNC;
	pane_sync_release(wp);
}

static void
input_sync(void *arg, bool start)
{
	window_pane *wp = (window_pane *)arg;
	if (!start) {
		pane_sync_release(wp);
		return;
	}
	if (wp->sync_timer.ev == nullptr && event_loop_base() != nullptr)
		wp->sync_timer = event_ptr(
		    evtimer_new(event_loop_base(), sync_timer_fired, (void *)(uintptr_t)wp->id));
	if (wp->sync_timer.ev != nullptr) {
		timeval tv = { 1, 0 };
		evtimer_add(wp->sync_timer.ev, &tv);
	}
}

void
pane_restart_string_timer(window_pane *wp)
{
	input_timer(wp, true);
}

static const input_ops pane_input_ops = {
	.reply = input_reply,
	.bell = input_bell,
	.title_changed = input_title_changed,
	.path_changed = input_path_changed,
	.rename = input_rename,
	.option = input_option,
	.style_changed = input_style_changed,
	.default_colour = input_default_colour,
	.focused = input_focused,
	.clipboard_set = input_clipboard_set,
	.clipboard_get = input_clipboard_get,
	.timer = input_timer,
	.sync = input_sync,
};

void
pane_send_clipboard(window_pane *wp, const char *data, size_t size)
{
	if (output_ops == nullptr)
		return;
	screen_writer ctx;
	screen_write_start_pane(&ctx, &wp->base, &pane_write_ops, wp);
	screen_write_send_clipboard(&ctx, nullptr, data, size);
	screen_write_stop(&ctx);
	raise_pane_event("pane-set-clipboard", wp);
}

// New output: the pane has changed and its window has activity.
static void
output_seen(window_pane *wp)
{
	wp->flags |= pane_flag_changed;
	gettimeofday(&wp->win->activity_at, nullptr);
	notify_window_alert(wp->win, window_state_activity);
}

// Parses what the pane has not parsed yet.
static void
pane_feed_parser(window_pane *wp)
{
	size_t size;
	const char *data = pane_unread_output(wp, &wp->offset, &size);
	if (size == 0)
		return;
	output_seen(wp);
	const screen_write_ops *ops = &pane_write_ops;
	if (output_ops == nullptr || output_ops->absorb(wp, data, size))
		ops = &pane_absorb_ops;
	input_parse_buffer(wp->parser.get(), &wp->base, ops, wp, data, size);
	pane_consume_output(wp, &wp->offset, size);
}

void
pane_ensure_parser(window_pane *wp)
{
	if (wp->parser == nullptr) {
		if (event_loop_base() != nullptr)
			wp->input_timer =
			    event_ptr(evtimer_new(event_loop_base(), input_timer_fired, wp));
		wp->parser = input_create(&pane_input_ops, wp, &wp->palette);
	}
}

void
pane_parse_fed(window_pane *wp, const char *data, size_t size)
{
	pane_ensure_parser(wp);
	output_seen(wp);
	// With no clients to reach (nothing installed), the screen alone changes.
	const screen_write_ops *ops = output_ops != nullptr ? &pane_write_ops : &pane_absorb_ops;
	input_parse_buffer(wp->parser.get(), &wp->base, ops, wp, data, size);
}

// What one read takes: a pseudo-terminal hands over at most its line
// buffer at a time.
static constexpr size_t pane_read_size = 4096;

// Reads what the program wrote into the read buffer: the byte count, 0 at
// the end, -1 on an error (errno set).
static ssize_t
pane_read_output(window_pane *wp)
{
	evbuffer *in = bufferevent_get_input(wp->io_event.get());
	evbuffer_iovec vec;
	// The buffered event keeps the end of its input frozen outside its
	// own callbacks.
	evbuffer_unfreeze(in, 0);
	ssize_t n = -1;
	if (evbuffer_reserve_space(in, (ev_ssize_t)pane_read_size, &vec, 1) == 1) {
		n = read(wp->fd, vec.iov_base, pane_read_size);
		vec.iov_len = n > 0 ? (size_t)n : 0;
		evbuffer_commit_space(in, &vec, 1);
	} else
		errno = ENOMEM;
	evbuffer_freeze(in, 0);
	return n;
}

static void
pane_error_callback(bufferevent *, short, void *arg)
{
	window_pane *wp = (window_pane *)arg;
	log_line("%%%u error", wp->id);
	wp->flags |= pane_flag_exited;
	if (pane_can_be_destroyed(wp))
		notify_pane_program_gone(wp);
}

static bool
pane_watched(window_pane *wp)
{
	return pane_watch_knows(wp->fd);
}

static void
pane_pause_reading(window_pane *wp)
{
	wp->reading_paused = true;
	if (pane_watched(wp))
		pane_watch_pause(wp->fd);
	else
		bufferevent_disable(wp->io_event.get(), EV_READ);
}

void
pane_resume_reading(window_pane *wp)
{
	if (wp->io_event == nullptr || wp->output_held)
		return;
	wp->reading_paused = false;
	if (pane_watched(wp))
		pane_watch_resume(wp->fd);
	else if (!(bufferevent_get_enabled(wp->io_event.get()) & EV_READ))
		bufferevent_enable(wp->io_event.get(), EV_READ);
}

void
pane_hold_output(window_pane *wp, bool held)
{
	wp->output_held = held;
	if (!held)
		pane_resume_reading(wp);
	else if (wp->io_event != nullptr)
		pane_pause_reading(wp);
}

static void
pane_output_arrived(window_pane *wp)
{
	evbuffer *in = bufferevent_get_input(wp->io_event.get());
	log_line("%%%u has %zu bytes", wp->id, evbuffer_get_length(in));
	pane_pipe_feed(wp);
	if (output_listener != nullptr)
		output_listener(wp);
	snapshot_changed();
	pane_feed_parser(wp);
	pane_pause_reading(wp);
}

// The pane's descriptor is readable: its output goes to the parser and
// reading pauses until the clients have used it.
static void
pane_output_ready(uint32_t pane_id)
{
	window_pane *wp = pane_by_id(pane_id);
	if (wp == nullptr || wp->io_event == nullptr || wp->fd == -1)
		return;
	if (wp->output_held) {
		pane_pause_reading(wp);
		return;
	}
	ssize_t n = pane_read_output(wp);
	if (n < 0 && (errno == EAGAIN || errno == EINTR))
		return;
	if (n <= 0) {
		pane_watch_remove(wp->fd);
		pane_error_callback(wp->io_event.get(), 0, wp);
		return;
	}
	pane_output_arrived(wp);
}

// When the watch could not take the descriptor, the buffered event reads.
static void
pane_read_callback(bufferevent *, void *arg)
{
	pane_output_arrived((window_pane *)arg);
}

void
pane_start_reading(window_pane *wp)
{
	if (wp->fd == -1 || event_loop_base() == nullptr)
		return;
	int flags = fcntl(wp->fd, F_GETFL);
	if (flags != -1)
		fcntl(wp->fd, F_SETFL, flags | O_NONBLOCK);
	event_base *base = event_loop_base();
	wp->io_event.reset(bufferevent_socket_new(base, wp->fd, 0));
	if (wp->io_event == nullptr)
		fatal("bufferevent_socket_new failed");
	// A pane carried from another server keeps its parser, which may be
	// in the middle of a sequence.
	if (wp->parser == nullptr) {
		wp->input_timer = event_ptr(evtimer_new(base, input_timer_fired, wp));
		wp->parser = input_create(&pane_input_ops, wp, &wp->palette);
	}
	wp->reading_paused = false;
	// The buffered event writes; reading goes through the pane watch, or
	// through the buffered event when the watch cannot take the pane.
	if (pane_watch_add(base, wp->fd, wp->id, pane_output_ready)) {
		bufferevent_setcb(wp->io_event.get(), nullptr, nullptr, pane_error_callback, wp);
		bufferevent_enable(wp->io_event.get(), EV_WRITE);
	} else {
		bufferevent_setcb(
		    wp->io_event.get(), pane_read_callback, nullptr, pane_error_callback, wp);
		bufferevent_enable(wp->io_event.get(), EV_READ | EV_WRITE);
	}
}
