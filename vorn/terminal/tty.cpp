// The client terminal: lifecycle, output buffer and back-off, cursor,
// region, margins and modes.
#include "terminal/tty.h"

#include "base/log.h"
#include "base/str_printf.h"
#include "emulation/colour.h"
#include "emulation/screen.h"
#include "model/options.h"
#include "terminal/tty_acs.h"
#include "terminal/tty_features.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <event2/event.h>
#include <fcntl.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Written to the terminal while verbose logging is on.
static unique_fd tty_log_fd;

// Blank runs for tty_out_spaces, which writes at most 500 cells at a time. The static_assert keeps
// the length at 500.
static const char tty_spaces[] =
    "                                                                                "
    "                                                                                "
    "                                                                                "
    "                                                                                "
    "                                                                                "
    "                                                                                "
    "                    ";
static_assert(sizeof tty_spaces - 1 == 500);

static long long
tty_global_number(const char *name)
{
	// Before the global options exist, every option reads as 0, so extended keys and focus events
	// stay off.
	if (global_server_options == nullptr)
		return 0;
	return options_number(global_server_options, name);
}

static bool
tty_use_margins(const client_tty *tty)
{
	// Left and right margins are used only when the description carries DECSLRM.
	return tty->term != nullptr && (tty->term->flags & DECSLRM);
}

static void
tty_read_event_cb(evutil_socket_t fd, short, void *arg)
{
	client_tty *tty = static_cast<client_tty *>(arg);
	char buf[4096];
	ssize_t n = read(fd, buf, sizeof buf);
	// A nonblocking read with nothing ready is not an end; the persistent event fires again.
	if (n == -1 && (errno == EAGAIN || errno == EINTR))
		return;
	if (n <= 0) {
		// The terminal has gone; the client's connection tells the rest.
		log_line("%s: read %s", tty->name.c_str(), n == 0 ? "end" : strerror(errno));
		// The event is only removed here; tty_disconnect frees it.
		event_del(tty->read_event.ev);
		return;
	}
	log_line("%s: read %zd bytes", tty->name.c_str(), n);
	if (tty->ops != nullptr && tty->ops->input != nullptr)
		tty->ops->input(tty, buf, (size_t)n);
}

static void
tty_write_event_cb(evutil_socket_t, short, void *arg)
{
	tty_write_ready(static_cast<client_tty *>(arg));
}

static void
tty_backoff_cb(evutil_socket_t, short, void *arg)
{
	tty_backoff_tick(static_cast<client_tty *>(arg));
}

static void
tty_start_cb(evutil_socket_t, short, void *arg)
{
	tty_start_timer_fired(static_cast<client_tty *>(arg));
}

static void
tty_clipboard_cb(evutil_socket_t, short, void *arg)
{
	tty_clipboard_timer_fired(static_cast<client_tty *>(arg));
}

// usec is split into seconds and microseconds: 5000000 gives {5,0} and 100000 gives {0,100000}.
// Nothing happens when the event was never created.
static void
tty_timer_add(event_ptr &ev, long usec)
{
	if (ev.ev == nullptr)
		return;
	struct timeval tv = { usec / 1000000, usec % 1000000 };
	evtimer_add(ev.ev, &tv);
}

void
tty_enable_write(client_tty *tty)
{
	// The write event is one-shot (EV_WRITE without EV_PERSIST), so it is re-added whenever output
	// is pending, and only while running.
	if (tty->write_event.ev != nullptr && (tty->flags & TF_RUNNING))
		event_add(tty->write_event.ev, nullptr);
}

bool
tty_setup(client_tty *tty, int fd, std::string *cause)
{
	if (!isatty(fd)) {
		*cause = string_printf("not a terminal");
		return false;
	}
	tty->fd = fd;
	tty->cursor_style = 0;
	tty->cursor_colour = -1;
	// The termios taken here are what tty_leave restores. When tcgetattr fails, the line settings
	// are never changed.
	tty->have_termios = tcgetattr(fd, &tty->saved_termios) == 0;
	return true;
}

bool
tty_connect(
    client_tty *tty, const char *name, const std::vector<std::string> &caps, std::string *cause)
{
	tty->term = tty_description_build(tty, name, caps, &tty->features, cause);
	if (tty->term == nullptr) {
		tty_disconnect(tty);
		return false;
	}
	// Flags and buffer left from an earlier connection are reset.
	tty->flags &= ~(TF_HIDE_CURSOR | TF_FROZEN | TF_TIMER_ON | TF_BLOCKED);
	tty->flags |= TF_OPEN;
	tty->out.clear();
	tty->out_start = 0;
	// Without an event base no events exist, so nothing arms a write; the buffer is only written
	// when it passes the back-off limit.
	if (tty->base != nullptr) {
		// A read event is created only when an input handler and a real fd are both present.
		if (tty->ops != nullptr && tty->ops->input != nullptr && tty->fd != -1)
			tty->read_event = event_ptr(event_new(
			    tty->base, tty->fd, EV_READ | EV_PERSIST, tty_read_event_cb, tty));
		tty->write_event =
		    event_ptr(event_new(tty->base, tty->fd, EV_WRITE, tty_write_event_cb, tty));
		tty->backoff_timer = event_ptr(evtimer_new(tty->base, tty_backoff_cb, tty));
		tty->start_timer = event_ptr(evtimer_new(tty->base, tty_start_cb, tty));
		tty->clipboard_timer = event_ptr(evtimer_new(tty->base, tty_clipboard_cb, tty));
		if (tty->write_event.ev == nullptr || tty->backoff_timer.ev == nullptr ||
		    tty->start_timer.ev == nullptr || tty->clipboard_timer.ev == nullptr)
			fatal_plain("out of memory");
	}
	tty_enter(tty);
	return true;
}

void
tty_enter(client_tty *tty)
{
	if (tty->flags & TF_RUNNING)
		return;
	if (tty->fd != -1) {
		// The fd is made nonblocking so a terminal that is slow to read cannot stall the server;
		// tty_leave turns this off again.
		int fl = fcntl(tty->fd, F_GETFL);
		if (fl != -1)
			fcntl(tty->fd, F_SETFL, fl | O_NONBLOCK);
	}
	if (tty->have_termios) {
		// Raw mode: no flow control, no CR/NL translation, no echo or signals, and reads return
		// each byte at once (VMIN 1, VTIME 0). Pending output is flushed only when the settings
		// were applied.
		struct termios tio = tty->saved_termios;
		tio.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | IMAXBEL | ISTRIP);
		tio.c_iflag |= IGNBRK;
		tio.c_oflag &= ~(OPOST | ONLCR | OCRNL | ONLRET);
		tio.c_lflag &=
		    ~(IEXTEN | ICANON | ECHO | ECHOE | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ISIG);
		tio.c_cc[VMIN] = 1;
		tio.c_cc[VTIME] = 0;
		if (tcsetattr(tty->fd, TCSANOW, &tio) == 0)
			tcflush(tty->fd, TCOFLUSH);
	}

	tty_out_cap(tty, TTYC_smcup);
	tty_out_cap(tty, TTYC_smkx);
	tty_out_cap(tty, TTYC_clear);
	if (tty_line_drawing_needed(tty)) {
		log_line("%s: using capabilities for ACS", tty->name.c_str());
		tty_out_cap(tty, TTYC_enacs);
	} else
		log_line("%s: using UTF-8 for ACS", tty->name.c_str());
	tty_out_cap(tty, TTYC_cnorm);
	// Every mouse mode is switched off so that tty_apply_mode starts from none.
	if (tty_cap_present(tty->term, TTYC_kmous))
		tty_out_string(tty, "\033[?1000l\033[?1002l\033[?1003l\033[?1006l\033[?1005l");
	// Back from a suspension, the keys are asked for again; the first
	// time, once the terminal's answers are in.
	if (tty->flags & (TF_GOT_DA | TF_GOT_XDA))
		tty_start_extended_keys(tty);

	// If the terminal has not answered the queries within 5 s, tty_start_timer_fired proceeds as
	// if it had.
	tty_timer_add(tty->start_timer, 5 * 1000000L);
	if (tty->read_event.ev != nullptr)
		event_add(tty->read_event.ev, nullptr);
	// TF_RUNNING is set before tty_forget_state so that the reset sequences are queued and the
	// write event can be armed.
	tty->flags |= TF_RUNNING;
	tty_forget_state(tty);
	// cursor_colour is not -1 here, so this sends the reset and records -1.
	if (tty->cursor_colour != -1)
		tty_apply_cursor_colour(tty, -1);
	tty_enable_write(tty);
}

// Extended keys from the terminal when the "extended-keys" option asks for
// them: the progressive keyboard protocol's flags 1 (what bytes cannot tell
// apart reported) and 4 (with the shifted key) pushed once while the
// terminal is ours when it speaks the protocol, modifyOtherKeys otherwise.
void
tty_start_extended_keys(client_tty *tty)
{
	if (tty_global_number("extended-keys") == 0)
		return;
	// Terminals without the progressive protocol get modifyOtherKeys on every call. The protocol
	// push (flags 5 = 1|4) happens once until tty_leave pops it and clears TF_KEYBOARD_PUSHED.
	if (!(tty->term->flags & DESC_KITTY_KEYS)) {
		tty_out_cap(tty, TTYC_Eneks);
		return;
	}
	if (tty->flags & TF_KEYBOARD_PUSHED)
		return;
	tty_out_cap(tty, TTYC_Dseks);
	tty_out_string(tty, "\033[>5u");
	tty->flags |= TF_KEYBOARD_PUSHED;
}

void
tty_start_timer_fired(client_tty *tty)
{
	log_line("%s: start timer fired", tty->name.c_str());
	// Features are applied here only when no answer came in time. Both flags are then set, so
	// tty_query_terminal asks nothing more.
	if ((tty->flags & (TF_GOT_DA | TF_GOT_XDA)) == 0)
		tty_refresh_features(tty);
	tty->flags |= TF_GOT_DA | TF_GOT_XDA;
}

void
tty_query_terminal(client_tty *tty)
{
	if (!(tty->flags & TF_RUNNING))
		return;
	// Terminals that are not VT100-like are not queried and count as answered.
	if (!(tty->term->flags & DESC_VT100)) {
		tty->flags |= TF_GOT_DA | TF_GOT_XDA;
		return;
	}
	// The keyboard protocol's flags (CSI ? u), synchronized output and
	// grapheme clusters (DECRQM) are asked for first, so that their answers
	// come before the device attributes, which every terminal gives.
	if (!(tty->flags & TF_GOT_DA))
		tty_out_string(tty, "\033[?u\033[?2026$p\033[?2027$p\033[>c");
	if (!(tty->flags & TF_GOT_XDA))
		tty_out_string(tty, "\033[>q");
}

void
tty_refresh_features(client_tty *tty)
{
	// Overrides are reapplied only when tty_features_apply reports a change.
	if (tty_features_apply(tty->term, tty->features))
		tty_description_apply_overrides(tty->term);
	if (tty_use_margins(tty))
		tty_out_cap(tty, TTYC_Enmg);
	tty_start_extended_keys(tty);
	if (tty_global_number("focus-events") != 0)
		tty_out_cap(tty, TTYC_Enfcs);
	if (tty->term->flags & DESC_VT100)
		tty_out_string(tty, "\033[?7727h");
}

// Appends a capability's bytes to a direct-write string.
static void
tty_direct_cap(std::string *s, const client_tty *tty, tty_code_code code)
{
	*s += tty_cap_string(tty->term, code);
}

void
tty_leave(client_tty *tty)
{
	if (!(tty->flags & TF_RUNNING))
		return;
	tty->flags &= ~TF_RUNNING;
	if (tty->read_event.ev != nullptr)
		event_del(tty->read_event.ev);
	if (tty->write_event.ev != nullptr)
		event_del(tty->write_event.ev);
	if (tty->backoff_timer.ev != nullptr)
		event_del(tty->backoff_timer.ev);
	if (tty->start_timer.ev != nullptr)
		event_del(tty->start_timer.ev);
	if (tty->clipboard_timer.ev != nullptr)
		event_del(tty->clipboard_timer.ev);
	// A clipboard question still unanswered is abandoned with its waiting panes.
	tty->flags &= ~(TF_BLOCKED | TF_CLIPBOARD_ASKED);
	tty->clipboard_panes.clear();

	if (tty->fd != -1) {
		struct winsize ws;
		// When the size cannot be read or the termios cannot be restored, no reset is sent and the
		// fd stays nonblocking.
		if (ioctl(tty->fd, TIOCGWINSZ, &ws) == -1)
			return;
		if (tty->have_termios && tcsetattr(tty->fd, TCSANOW, &tty->saved_termios) == -1)
			return;
	}

	// The reset sequences are gathered into one string and written directly, bypassing the buffer,
	// since the write event was just removed.
	const tty_description *term = tty->term;
	// The scroll region is set back to the full height, rows 0 to height-1.
	std::string s = tty_cap_format2(term, TTYC_csr, 0, (int)tty->height - 1);
	if (tty_line_drawing_needed(tty))
		tty_direct_cap(&s, tty, TTYC_rmacs);
	tty_direct_cap(&s, tty, TTYC_sgr0);
	tty_direct_cap(&s, tty, TTYC_rmkx);
	tty_direct_cap(&s, tty, TTYC_clear);
	if (tty->cursor_style != 0) {
		if (tty_cap_present(term, TTYC_Se))
			tty_direct_cap(&s, tty, TTYC_Se);
		else
			s += tty_cap_format1(term, TTYC_Ss, 0);
	}
	if (tty->mode & MODE_BRACKETPASTE)
		tty_direct_cap(&s, tty, TTYC_Dsbp);
	if (tty->cursor_colour != -1)
		tty_direct_cap(&s, tty, TTYC_Cr);
	tty_direct_cap(&s, tty, TTYC_cnorm);
	if (tty_cap_present(term, TTYC_kmous))
		s += "\033[?1000l\033[?1002l\033[?1003l\033[?1006l\033[?1005l";
	if (term->flags & DESC_VT100)
		s += "\033[?7727l";
	tty_direct_cap(&s, tty, TTYC_Dsfcs);
	tty_direct_cap(&s, tty, TTYC_Dseks);
	// Popped before leaving the alternate screen, whose stack it is.
	if (tty->flags & TF_KEYBOARD_PUSHED)
		s += "\033[<u";
	tty->flags &= ~TF_KEYBOARD_PUSHED;
	if (tty_use_margins(tty))
		tty_direct_cap(&s, tty, TTYC_Dsmg);
	tty_direct_cap(&s, tty, TTYC_rmcup);
	tty_write_direct(tty, s);

	if (tty->fd != -1) {
		int fl = fcntl(tty->fd, F_GETFL);
		if (fl != -1)
			fcntl(tty->fd, F_SETFL, fl & ~O_NONBLOCK);
	}
}

void
tty_disconnect(client_tty *tty)
{
	tty_leave(tty);
	// The buffer and events are freed once per open. The description is released on every call.
	if (tty->flags & TF_OPEN) {
		tty->out.clear();
		tty->out_start = 0;
		tty->read_event.reset();
		tty->write_event.reset();
		tty->backoff_timer.reset();
		tty->start_timer.reset();
		tty->clipboard_timer.reset();
		tty->flags &= ~TF_OPEN;
	}
	tty_description_release(tty->term);
	tty->term = nullptr;
}

void
tty_release(client_tty *tty)
{
	tty_disconnect(tty);
}

void
tty_destroy(client_tty *tty)
{
	// tty must have come from new, since it is deleted here.
	tty_release(tty);
	delete tty;
}

void
tty_store_size(
    client_tty *tty, unsigned width, unsigned height, unsigned x_pixels, unsigned y_pixels)
{
	tty->width = width;
	tty->height = height;
	tty->x_pixels = x_pixels;
	tty->y_pixels = y_pixels;
}

void
tty_resize(client_tty *tty)
{
	// The fallback is 80x24 when there is no fd, the ioctl fails or it reports zero. Pixel sizes
	// are per cell: 1600 pixels over 80 columns give 20.
	unsigned sx = 80, sy = 24, xp = 0, yp = 0;
	struct winsize ws;
	if (tty->fd != -1 && ioctl(tty->fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 &&
	    ws.ws_row != 0) {
		sx = ws.ws_col;
		sy = ws.ws_row;
		xp = ws.ws_xpixel / sx;
		yp = ws.ws_ypixel / sy;
	}
	log_line("%s: %s now %ux%u (%ux%u)", "tty_resize", tty->name.c_str(), sx, sy, xp, yp);
	tty_store_size(tty, sx, sy, xp, yp);
	tty_forget_state(tty);
}

void
tty_forget_state(client_tty *tty)
{
	tty->cell = grid_default_cell;
	tty->last_drawn = grid_default_cell;
	// An unknown position makes the next tty_cursor use an absolute move.
	tty->cursor_x = tty->cursor_y = TTY_UNKNOWN;
	tty->region_top = tty->region_bottom = TTY_UNKNOWN;
	tty->margin_left = tty->margin_right = TTY_UNKNOWN;
	// While running, the terminal is brought to a known state with attributes reset, cursor home
	// and full region and margins. Otherwise only the mode is reset to a visible cursor.
	if (tty->flags & TF_RUNNING) {
		if (tty_use_margins(tty))
			tty_out_cap(tty, TTYC_Enmg);
		tty_out_cap(tty, TTYC_sgr0);
		// The modes and the cursor's look are sent once, as the screen
		// wants them, by the next update: setting some state here first
		// would show in between (a cursor changing its style and back).
		tty->flags |= TF_MODES_UNKNOWN;
		tty->cursor_style = TTY_CURSOR_STYLE_UNKNOWN;
		tty_cursor(tty, 0, 0);
		tty_full_region(tty);
		tty_full_margins(tty);
	} else
		tty->mode = MODE_CURSOR;
}

void
tty_open_log()
{
	// The file name includes the pid. Close-on-exec stops child programs from inheriting the file.
	std::string path = string_printf("vorn-out-%ld.log", (long)getpid());
	tty_log_fd.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
	if (tty_log_fd && fcntl(tty_log_fd.get(), F_SETFD, FD_CLOEXEC) == -1)
		fatal("fcntl failed");
}

// Output buffer.

size_t
tty_out_pending(const client_tty *tty)
{
	// Bytes before out_start have already been written; only the rest is pending.
	return tty->out.size() - tty->out_start;
}

static size_t
tty_backoff_limit(const client_tty *tty)
{
	// Eight bytes per cell plus one: 80x24 gives 15361 bytes.
	return (size_t)tty->width * tty->height * 8 + 1;
}

// Drops the whole buffer once it holds eight screens the terminal has not
// taken, and waits for the back-off timer. Output that must not be lost
// (a clipboard or raw sequence) and a redraw being written hold it back,
// but only up to eight times that: a terminal that never reads must not
// make the buffer grow without end.
static void
tty_check_backoff(client_tty *tty)
{
	size_t pending = tty_out_pending(tty);
	// Already blocked: the buffer was dropped and new bytes are only counted.
	if (tty->flags & TF_BLOCKED)
		return;
	if (pending < tty_backoff_limit(tty))
		return;
	// Held output raises the limit eightfold: 122888 bytes for 80x24.
	bool held = (tty->flags & TF_WRITE_WAIT) || tty->redraw_wait != 0;
	if (held && pending < tty_backoff_limit(tty) * 8)
		return;
	tty->flags &= ~TF_WRITE_WAIT;
	tty->redraw_wait = 0;
	tty->flags |= TF_BLOCKED;
	log_line("%s: can't keep up, %zu discarded", tty->name.c_str(), pending);
	// discarded restarts to count only bytes dropped while blocked, which tty_backoff_tick judges.
	tty->discarded_total += pending;
	tty->out.clear();
	tty->out_start = 0;
	tty->discarded = 0;
	tty_timer_add(tty->backoff_timer, 100000);
}

void
tty_out_bytes(client_tty *tty, const void *data, size_t size)
{
	if (size == 0)
		return;
	// While blocked, bytes are counted, not kept or logged.
	if (tty->flags & TF_BLOCKED) {
		tty->discarded += size;
		return;
	}
	tty->out.append(static_cast<const char *>(data), size);
	if (log_level() > 1)
		log_line("%s: %.*s", tty->name.c_str(), (int)size, static_cast<const char *>(data));
	tty->written_total += size;
	// A failing log write closes the log for good.
	if (tty_log_fd && write(tty_log_fd.get(), data, size) == -1)
		tty_log_fd.reset();
	// A terminal that stopped reading never makes the write event fire:
	// past the limit, write now and drop the buffer if it is not taken.
	if (tty_out_pending(tty) >= tty_backoff_limit(tty))
		tty_write_ready(tty);
	else if (!tty->owner_flushes)
		tty_enable_write(tty);
}

static ssize_t
tty_io_write(client_tty *tty, const void *data, size_t size)
{
	// ops->write, when present, replaces the plain write to the fd.
	if (tty->ops != nullptr && tty->ops->write != nullptr)
		return tty->ops->write(tty, data, size);
	return write(tty->fd, data, size);
}

void
tty_write_ready(client_tty *tty)
{
	size_t pending = tty_out_pending(tty);
	ssize_t n = 0;
	if (pending != 0) {
		n = tty_io_write(tty, tty->out.data() + tty->out_start, pending);
		// A write error counts as nothing written; the bytes stay for the next attempt.
		if (n < 0)
			n = 0;
		log_line("%s: wrote %d bytes (of %zu)", tty->name.c_str(), (int)n, pending);
		tty->out_start += (size_t)n;
		if (tty->out_start == tty->out.size()) {
			tty->out.clear();
			tty->out_start = 0;
		} else if (tty->out_start > 65536 && tty->out_start > tty->out.size() / 2) {
			tty->out.erase(0, tty->out_start);
			tty->out_start = 0;
		}
	}
	pending = tty_out_pending(tty);

	if (tty->redraw_wait != 0) {
		// redraw_wait counts down by the bytes written and never goes below zero.
		tty->redraw_wait -= std::min(tty->redraw_wait, (size_t)n);
		log_line(
		    "%s: waiting for redraw, %zu bytes left", tty->name.c_str(), tty->redraw_wait);
		tty_check_backoff(tty);
	} else if (pending == 0)
		tty->flags &= ~TF_WRITE_WAIT;
	else
		tty_check_backoff(tty);
	// The one-shot event is re-armed while bytes remain.
	if (tty_out_pending(tty) != 0)
		tty_enable_write(tty);
}

void
tty_backoff_tick(client_tty *tty)
{
	log_line("%s: %zu discarded", tty->name.c_str(), tty->discarded);
	// Each tick asks the owner to redraw. While blocked, that output only adds to discarded, so
	// unblocking waits until one tick's redraw is small: below width*height/8+1, which is 241
	// bytes for 80x24. State is then forgotten so that drawing restarts from a known point.
	if (tty->ops != nullptr && tty->ops->redraw != nullptr)
		tty->ops->redraw(tty);
	if (tty->discarded < (size_t)tty->width * tty->height / 8 + 1) {
		tty->discarded = 0;
		tty->flags &= ~TF_BLOCKED;
		tty_forget_state(tty);
		return;
	}
	tty->discarded = 0;
	tty_timer_add(tty->backoff_timer, 100000);
}

void
tty_write_direct(client_tty *tty, std::string_view s)
{
	// Writes until done. EINTR retries freely, while other failures (EAGAIN with a 100 µs pause,
	// or zero written) count up to 5, after which the rest is dropped.
	int retries = 0;
	while (!s.empty()) {
		ssize_t n = tty_io_write(tty, s.data(), s.size());
		if (n > 0) {
			s.remove_prefix((size_t)n);
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (++retries > 5)
			break;
		if (n < 0 && errno == EAGAIN)
			usleep(100);
	}
}

void
tty_out_string(client_tty *tty, std::string_view s)
{
	tty_out_bytes(tty, s.data(), s.size());
}

void
tty_out_cap(client_tty *tty, tty_code_code code)
{
	tty_out_string(tty, tty_cap_string(tty->term, code));
}

void
tty_out_cap1(client_tty *tty, tty_code_code code, int a)
{
	tty_out_string(tty, tty_cap_format1(tty->term, code, a));
}

void
tty_out_cap2(client_tty *tty, tty_code_code code, int a, int b)
{
	tty_out_string(tty, tty_cap_format2(tty->term, code, a, b));
}

void
tty_out_cap3(client_tty *tty, tty_code_code code, int a, int b, int c)
{
	tty_out_string(tty, tty_cap_format3(tty->term, code, a, b, c));
}

void
tty_out_cap_s(client_tty *tty, tty_code_code code, const char *a)
{
	tty_out_string(tty, tty_cap_format_s(tty->term, code, a));
}

void
tty_out_cap_ss(client_tty *tty, tty_code_code code, const char *a, const char *b)
{
	tty_out_string(tty, tty_cap_format_ss(tty->term, code, a, b));
}

static bool
tty_noam(const client_tty *tty)
{
	return tty->term->flags & NOAM;
}

void
tty_out_char(client_tty *tty, unsigned char ch)
{
	// Printable means at least 0x20 and not DEL; only printable bytes move the tracked cursor.
	bool printable = ch >= 0x20 && ch != 0x7f;
	// With NOAM, a printable character is never written into the bottom-right cell.
	if (printable && tty_noam(tty) && tty->cursor_y == tty->height - 1 &&
	    tty->cursor_x >= tty->width - 1)
		return;

	const char *acs = nullptr;
	// In charset mode a line-drawing replacement may be written instead of the byte.
	if (tty->cell.attr & GRID_ATTR_CHARSET)
		acs = tty_line_drawing_char(tty, ch);
	if (acs != nullptr)
		tty_out_string(tty, acs);
	else
		tty_out_bytes(tty, &ch, 1);

	if (!printable || tty->cursor_x == TTY_UNKNOWN)
		return;
	// A cursor at or past the width means a wrap is pending. The character lands in column 0 of
	// the next row, leaving the cursor at 1, and the row stays put at the region bottom, where the
	// terminal scrolls.
	if (tty->cursor_x >= tty->width) {
		tty->cursor_x = 1;
		if (tty->cursor_y != tty->region_bottom)
			tty->cursor_y++;
		if (tty_noam(tty))
			tty_out_cap2(tty, TTYC_cup, (int)tty->cursor_y, (int)tty->cursor_x);
	} else
		tty->cursor_x++;
}

void
tty_out_width(client_tty *tty, const void *data, size_t size, unsigned width)
{
	// On the bottom row with NOAM, room is the number of columns left before the last one. Text
	// wider than that is cut to fit when it is one byte per cell, and dropped otherwise. With
	// width 80 and cursor_x 75, 10 spaces become 4.
	if (tty_noam(tty) && tty->cursor_y == tty->height - 1 && tty->cursor_x != TTY_UNKNOWN) {
		// Nothing may reach the bottom-right cell.
		unsigned room = tty->cursor_x < tty->width - 1 ? tty->width - 1 - tty->cursor_x : 0;
		if (width > room) {
			if (size != width)
				return;
			size = width = room;
		}
	}
	tty_out_bytes(tty, data, size);
	if (tty->cursor_x == TTY_UNKNOWN)
		return;
	// The tracked cursor advances past the edge by wrapping once. With width 80, x=78 and 5 cells,
	// it ends at column 3 of the next row; an overrun of more than a whole row makes the position
	// unknown.
	unsigned x = tty->cursor_x + width;
	if (x <= tty->width) {
		tty->cursor_x = x;
		return;
	}
	if (x - tty->width > tty->width) {
		tty->cursor_x = tty->cursor_y = TTY_UNKNOWN;
		return;
	}
	tty->cursor_x = x - tty->width;
	if (tty->cursor_y != tty->region_bottom)
		tty->cursor_y++;
}

void
tty_out_spaces(client_tty *tty, unsigned n)
{
	while (n > 0) {
		unsigned chunk = n > 500 ? 500 : n;
		tty_out_width(tty, tty_spaces, chunk, chunk);
		n -= chunk;
	}
}

// Cursor, region and margins.

void
tty_cursor(client_tty *tty, unsigned cx, unsigned cy)
{
	const tty_description *term = tty->term;
	// While blocked, nothing is sent and the tracked position is kept, since state is forgotten
	// when output resumes.
	if (tty->flags & TF_BLOCKED)
		return;
	unsigned thisx = tty->cursor_x, thisy = tty->cursor_y;
	// A pending-wrap position asked for again is left as it is; any other column past the edge is
	// clamped to the last one.
	if (cx == thisx && cy == thisy && cx == tty->width)
		return;
	if (cx > tty->width - 1) {
		log_line("%s: x too big %u > %u", "tty_cursor", cx, tty->width - 1);
		cx = tty->width - 1;
	}
	if (cx == thisx && cy == thisy)
		return;

	bool margins = tty_use_margins(tty) && tty->margin_left != 0;
	// An unknown position, or one with a wrap pending, needs an absolute move.
	if (thisx > tty->width - 1 || thisy == TTY_UNKNOWN)
		goto absolute;

	if (cx == 0 && cy == 0 && tty_cap_present(term, TTYC_home)) {
		tty_out_cap(tty, TTYC_home);
		goto out;
	}
	// "\r\n" goes to the next line's start, except at the region bottom, where the newline would
	// scroll, or when margins are set.
	if (cx == 0 && cy == thisy + 1 && thisy != tty->region_bottom && !margins) {
		tty_out_string(tty, "\r\n");
		goto out;
	}

	if (cy == thisy) {
		if (cx == 0 && !margins) {
			tty_out_string(tty, "\r");
			goto out;
		}
		if (cx == thisx - 1 && tty_cap_present(term, TTYC_cub1)) {
			tty_out_cap(tty, TTYC_cub1);
			goto out;
		}
		if (cx == thisx + 1 && tty_cap_present(term, TTYC_cuf1)) {
			tty_out_cap(tty, TTYC_cuf1);
			goto out;
		}
		int change = (int)thisx - (int)cx;
		// hpa is used when the distance exceeds the target column. From 70 to 10, the distance is
		// 60, so hpa is used; from 12 to 10, it is two cub1.
		if ((unsigned)abs(change) > cx && tty_cap_present(term, TTYC_hpa)) {
			tty_out_cap1(tty, TTYC_hpa, (int)cx);
			goto out;
		}
		// Relative horizontal moves are not used on terminals with margins. When nothing here
		// applies, the move falls to the absolute form.
		if (change > 0 && tty_cap_present(term, TTYC_cub) && !tty_use_margins(tty)) {
			if (change == 2 && tty_cap_present(term, TTYC_cub1)) {
				tty_out_cap(tty, TTYC_cub1);
				tty_out_cap(tty, TTYC_cub1);
			} else
				tty_out_cap1(tty, TTYC_cub, change);
			goto out;
		}
		if (change < 0 && tty_cap_present(term, TTYC_cuf) && !tty_use_margins(tty)) {
			tty_out_cap1(tty, TTYC_cuf, -change);
			goto out;
		}
	} else if (cx == thisx) {
		// One-line steps are used only away from the region's edge, where the terminal would stop
		// or scroll.
		if (cy == thisy - 1 && thisy != tty->region_top &&
		    tty_cap_present(term, TTYC_cuu1)) {
			tty_out_cap(tty, TTYC_cuu1);
			goto out;
		}
		if (cy == thisy + 1 && thisy != tty->region_bottom &&
		    tty_cap_present(term, TTYC_cud1)) {
			tty_out_cap(tty, TTYC_cud1);
			goto out;
		}
		int change = (int)thisy - (int)cy;
		bool past_bottom =
		    change < 0 && thisy <= tty->region_bottom && cy > tty->region_bottom;
		bool past_top = change > 0 && thisy >= tty->region_top && cy < tty->region_top;
		// vpa is used when the distance exceeds the target row or the move crosses the region's
		// edge, where cuu and cud would stop.
		if ((unsigned)abs(change) > cy || past_bottom || past_top) {
			if (tty_cap_present(term, TTYC_vpa)) {
				tty_out_cap1(tty, TTYC_vpa, (int)cy);
				goto out;
			}
		} else if (change > 0 && tty_cap_present(term, TTYC_cuu)) {
			tty_out_cap1(tty, TTYC_cuu, change);
			goto out;
		} else if (change < 0 && tty_cap_present(term, TTYC_cud)) {
			tty_out_cap1(tty, TTYC_cud, -change);
			goto out;
		}
	}

absolute:
	tty_out_cap2(tty, TTYC_cup, (int)cy, (int)cx);
out:
	tty->cursor_x = cx;
	tty->cursor_y = cy;
}

void
tty_set_region(client_tty *tty, unsigned top, unsigned bottom)
{
	if (top == tty->region_top && bottom == tty->region_bottom)
		return;
	// Without csr the region is neither changed nor recorded.
	if (!tty_cap_present(tty->term, TTYC_csr))
		return;
	tty->region_top = top;
	tty->region_bottom = bottom;
	// Some terminals ignore the region while a wrap is pending.
	if (tty->cursor_x >= tty->width) {
		if (tty->cursor_y == TTY_UNKNOWN)
			tty_cursor(tty, 0, 0);
		else
			tty_cursor(tty, 0, tty->cursor_y);
	}
	tty_out_cap2(tty, TTYC_csr, (int)top, (int)bottom);
	// After csr the cursor position is treated as unknown, so the next move is absolute.
	tty->cursor_x = tty->cursor_y = TTY_UNKNOWN;
}

void
tty_full_region(client_tty *tty)
{
	tty_set_region(tty, 0, tty->height - 1);
}

void
tty_set_margins(client_tty *tty, unsigned left, unsigned right)
{
	if (!tty_use_margins(tty))
		return;
	if (left == tty->margin_left && right == tty->margin_right)
		return;
	tty->margin_left = left;
	tty->margin_right = right;
	// csr is sent again before the margins. Margins of 0 to width-1 are cleared with Clmg rather
	// than set.
	tty_out_cap2(tty, TTYC_csr, (int)tty->region_top, (int)tty->region_bottom);
	if (left == 0 && right == tty->width - 1)
		tty_out_cap(tty, TTYC_Clmg);
	else
		tty_out_cap2(tty, TTYC_Cmg, (int)left, (int)right);
	tty->cursor_x = tty->cursor_y = TTY_UNKNOWN;
}

void
tty_full_margins(client_tty *tty)
{
	tty_set_margins(tty, 0, tty->width - 1);
}

// Modes.

void
tty_apply_cursor_colour(client_tty *tty, int colour)
{
	if (colour == tty->cursor_colour)
		return;
	if (colour == -1)
		tty_out_cap(tty, TTYC_Cr);
	else {
		int rgb = colour_to_rgb(colour);
		// A colour with no RGB value sends nothing, but is still recorded as current.
		if (rgb != -1) {
			unsigned char r, g, b;
			colour_rgb_parts(rgb, &r, &g, &b);
			// Components are formatted as two hex digits each: 255, 128, 0 become rgb:ff/80/00.
			std::string s = string_printf("rgb:%02hhx/%02hhx/%02hhx", r, g, b);
			tty_out_cap_s(tty, TTYC_Cs, s.c_str());
		}
	}
	tty->cursor_colour = colour;
}

void
tty_apply_mode(client_tty *tty, int mode, const screen *s)
{
	const tty_description *term = tty->term;
	// TF_HIDE_CURSOR, which overlays set, forces the cursor off whatever the screen asks.
	if (tty->flags & TF_HIDE_CURSOR)
		mode &= ~MODE_CURSOR;
	if (s != nullptr)
		tty_apply_cursor_colour(
		    tty, s->cursor_colour != -1 ? s->cursor_colour : s->default_cursor_colour);

	int cstyle = tty->cursor_style;
	if ((mode & MODE_CURSOR) && s != nullptr) {
		cstyle = s->cursor_style;
		if (cstyle == SCREEN_CURSOR_DEFAULT)
			cstyle = s->default_cursor_style;
		// Blinking comes from the screen's default mode unless the application set it explicitly.
		if (!(mode & MODE_CURSOR_BLINKING_SET))
			mode = (mode & ~MODE_CURSOR_BLINKING) |
			    (s->default_mode & MODE_CURSOR_BLINKING);
	}
	int changed = mode ^ tty->mode;
	// After tty_forget_state, every mode counts as changed and is sent again.
	if (tty->flags & TF_MODES_UNKNOWN) {
		changed = ~0;
		tty->flags &= ~TF_MODES_UNKNOWN;
	}
	const int cursor_bits = MODE_CURSOR | MODE_CURSOR_BLINKING | MODE_CURSOR_VERY_VISIBLE;

	if (mode & MODE_CURSOR) {
		if ((changed & cursor_bits) || cstyle != tty->cursor_style) {
			bool blink = mode & MODE_CURSOR_BLINKING;
			tty_out_cap(tty, TTYC_cnorm);
			int base = 0;
			// Ss takes 1, 3 or 5 for blinking block, underline or bar, and one more for the steady
			// form.
			switch (cstyle) {
			case SCREEN_CURSOR_BLOCK:
				base = 1;
				break;
			case SCREEN_CURSOR_UNDERLINE:
				base = 3;
				break;
			case SCREEN_CURSOR_BAR:
				base = 5;
				break;
			}
			if (base != 0) {
				if (tty_cap_present(term, TTYC_Ss))
					tty_out_cap1(tty, TTYC_Ss, blink ? base : base + 1);
				else if (blink)
					tty_out_cap(tty, TTYC_cvvis);
			} else if (cstyle != TTY_CURSOR_STYLE_UNKNOWN) {
				// (Unknown with no screen to say: left to an update
				// that has one.)
				if (tty->cursor_style != SCREEN_CURSOR_DEFAULT) {
					if (tty_cap_present(term, TTYC_Se))
						tty_out_cap(tty, TTYC_Se);
					else
						tty_out_cap1(tty, TTYC_Ss, 0);
				}
				if (blink || (mode & MODE_CURSOR_VERY_VISIBLE))
					tty_out_cap(tty, TTYC_cvvis);
			}
			tty->cursor_style = cstyle;
		}
	} else if (changed & MODE_CURSOR)
		tty_out_cap(tty, TTYC_civis);

	if (log_level() > 0) {
		log_line("%s: current mode %s", tty->name.c_str(), screen_modes_text(tty->mode));
		log_line("%s: setting mode %s", tty->name.c_str(), screen_modes_text(mode));
	}

	// All mouse reporting is turned off first, then SGR encoding and the one level the mode needs
	// are turned on.
	if ((changed & ALL_MOUSE_MODES) && tty_cap_present(term, TTYC_kmous)) {
		tty_out_string(tty, "\033[?1006l\033[?1000l\033[?1002l\033[?1003l");
		if (mode & ALL_MOUSE_MODES) {
			tty_out_string(tty, "\033[?1006h");
			if (mode & MODE_MOUSE_ALL)
				tty_out_string(tty, "\033[?1000h\033[?1002h\033[?1003h");
			else if (mode & MODE_MOUSE_BUTTON)
				tty_out_string(tty, "\033[?1000h\033[?1002h");
			else
				tty_out_string(tty, "\033[?1000h");
		}
	}
	if (changed & MODE_BRACKETPASTE)
		tty_out_cap(tty, (mode & MODE_BRACKETPASTE) ? TTYC_Enbp : TTYC_Dsbp);
	tty->mode = mode;
}

void
tty_send_title(client_tty *tty, const char *title)
{
	// A title is sent only when both the start and end capabilities exist.
	if (!tty_cap_present(tty->term, TTYC_tsl) || !tty_cap_present(tty->term, TTYC_fsl))
		return;
	tty_out_cap(tty, TTYC_tsl);
	tty_out_string(tty, title);
	tty_out_cap(tty, TTYC_fsl);
}

void
tty_send_path(client_tty *tty, const char *path)
{
	if (!tty_cap_present(tty->term, TTYC_Swd) || !tty_cap_present(tty->term, TTYC_fsl))
		return;
	tty_out_cap(tty, TTYC_Swd);
	tty_out_string(tty, path);
	tty_out_cap(tty, TTYC_fsl);
}

void
tty_send_clipboard(client_tty *tty, const char *selection, const void *data, size_t size)
{
	if (!(tty->flags & TF_RUNNING) || !tty_cap_present(tty->term, TTYC_Ms))
		return;
	// Base64 needs 4 characters per 3 bytes rounded up, plus a terminating NUL: 10 bytes need 17.
	std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
	int n = b64_ntop(
	    static_cast<const unsigned char *>(data), size, encoded.data(), encoded.size());
	if (n < 0)
		return;
	encoded.resize((size_t)n);
	// TF_WRITE_WAIT makes back-off hold this output until eight times the usual limit.
	tty->flags |= TF_WRITE_WAIT;
	tty_out_cap_ss(tty, TTYC_Ms, selection != nullptr ? selection : "c", encoded.c_str());
}

void
tty_ask_clipboard(client_tty *tty)
{
	// Only one question is open at a time. The flag and waiting panes are cleared after 5 s or
	// when the terminal is left.
	if (!(tty->flags & TF_RUNNING) || (tty->flags & TF_CLIPBOARD_ASKED))
		return;
	tty_out_cap_ss(tty, TTYC_Ms, "", "?");
	tty->flags |= TF_CLIPBOARD_ASKED;
	tty_timer_add(tty->clipboard_timer, 5 * 1000000L);
}

void
tty_clipboard_timer_fired(client_tty *tty)
{
	tty->flags &= ~TF_CLIPBOARD_ASKED;
	tty->clipboard_panes.clear();
}

void
tty_begin_sync(client_tty *tty)
{
	// Opened at most once and not while blocked. The flag is set even without the Sync capability,
	// so begin and end stay paired.
	if (tty->flags & (TF_BLOCKED | TF_SYNC))
		return;
	tty->flags |= TF_SYNC;
	if (tty_cap_present(tty->term, TTYC_Sync)) {
		log_line("%s sync start", tty->name.c_str());
		tty_out_cap1(tty, TTYC_Sync, 1);
	}
}

void
tty_end_sync(client_tty *tty)
{
	// While blocked nothing is sent, and TF_SYNC stays set.
	if (!(tty->flags & TF_SYNC) || (tty->flags & TF_BLOCKED))
		return;
	tty->flags &= ~TF_SYNC;
	if (tty_cap_present(tty->term, TTYC_Sync)) {
		log_line("%s sync end", tty->name.c_str());
		tty_out_cap1(tty, TTYC_Sync, 2);
	}
}
