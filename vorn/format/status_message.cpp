// Messages over the last status line: shown for a time or until a key,
// kept in the server's message log, drawn in "message-style".
#include "format/status.h"

#include <event2/event.h>

#include "base/event_loop.h"
#include "emulation/screen_write.h"
#include "emulation/utf8.h"
#include "format/format.h"
#include "format/format_draw.h"
#include "format/format_style.h"
#include "format/status_private.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/options.h"
#include "model/session.h"

static void
message_timer_fired(evutil_socket_t, short, void *arg)
{
	status_message_remove(static_cast<client *>(arg));
}

void
status_message_show(client *c, int delay, bool ignore_styles, bool ignore_keys, const char *text)
{
	// An earlier message is removed first, popping its push, so each shown message holds one push
	// until status_message_remove.
	status_message_remove(c);
	status_state *st = status_get(c);
	status_push(st);
	auto m = std::make_unique<status_message>();
	m->text = text;
	status_log_message(c, text);

	// A delay of -1 takes "display-time" in milliseconds from the session or global options; 1500
	// gives a timeval of 1 second and 500000 microseconds.
	if (delay == -1)
		delay = c->session != nullptr
		    ? (int)options_number(c->session->oo, "display-time")
		    : (int)options_number(global_session_options, "display-time");
	// With a delay of 0, or no event loop, no timer is set and the message stays until removed.
	if (delay > 0 && event_loop_base() != nullptr) {
		m->timer.reset(evtimer_new(event_loop_base(), message_timer_fired, c));
		struct timeval tv = { delay / 1000, (delay % 1000) * 1000 };
		evtimer_add(m->timer.ev, &tv);
	}
	// A delay of 0 never ignores keys.
	m->ignore_keys = delay != 0 && ignore_keys;
	m->ignore_styles = ignore_styles;
	st->message = std::move(m);
	status_freeze(c, true);
	c->flags |= client_flag_redraw_status;
}

void
status_message_remove(client *c)
{
	status_state *st = status_get(c);
	if (st->message == nullptr)
		return;
	st->message.reset();
	// The status stays frozen while a prompt is still open over it.
	if (st->prompt == nullptr)
		status_freeze(c, false);
	c->flags |= client_flags_redraw_all;
	status_pop(st);
}

int
status_message_state(client *c)
{
	status_state *st = status_get(c);
	// 0 for no message, 2 when it ignores keys, 1 otherwise.
	if (st->message == nullptr)
		return 0;
	return st->message->ignore_keys ? 2 : 1;
}

// Plain text cut to width columns: control characters and invalid bytes
// are left out.
static void
draw_plain(screen_writer *w, const grid_cell *gc, const std::string &text, unsigned width)
{
	unsigned used = 0;
	for (size_t at = 0; at < text.size();) {
		utf8_glyph ch;
		unsigned char b = (unsigned char)text[at];
		size_t n = b >= 0x80 ? utf8_decode_one(std::string_view(text).substr(at), &ch) : 1;
		// Invalid UTF-8 and ASCII control bytes are skipped one byte at a time.
		if (n == 0 || (b < 0x80 && (b < 0x20 || b == 0x7f))) {
			at++;
			continue;
		}
		if (b < 0x80)
			utf8_from_byte(&ch, b);
		// Drawing stops at a character of unknown width or the first that does not fit, so a wide
		// character at the edge leaves its column blank.
		if (ch.width == 0xff || used + ch.width > width)
			break;
		grid_cell cell = *gc;
		utf8_copy_data(&cell.data, &ch);
		screen_write_cell(w, &cell);
		used += ch.width;
		at += n;
	}
}

bool
status_message_draw(client *c)
{
	status_state *st = status_get(c);
	if (st->message == nullptr || st->pushed == nullptr || c->session == nullptr)
		return false;
	uint32_t width = status_client_width(c);
	if (width == 0)
		return false;
	unsigned row = status_pushed_prepare(st, width);

	grid_cell gc;
	status_client_style(c, "message-style", &gc);

	screen_writer w;
	screen_write_start(&w, st->pushed.get());
	status_pushed_clear_row(&w, &gc, row, width);
	if (st->message->ignore_styles)
		draw_plain(&w, &gc, st->message->text, width);
	else
		format_draw(&w, &gc, width, st->message->text, nullptr, false);
	screen_write_stop(&w);
	// Reports whether the drawing differs from the last one.
	return status_pushed_changed(st);
}
