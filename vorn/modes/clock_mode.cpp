// Clock mode: the local time drawn with the clock glyphs (or as text in a
// small pane), redrawn when the minute changes.
#include "modes/clock_mode.h"

#include <ctime>
#include <event2/event.h>
#include <string>

#include "base/callback_arg.h"
#include "base/event_loop.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "format/clock_glyphs.h"
#include "model/options.h"
#include "model/window.h"
#include "model/window_mode.h"

namespace {

struct clock_mode_data {
	screen scr;
	time_t drawn_at = 0; // when the clock was last drawn
	event_ptr timer; // every second
};

clock_mode_data *
clock_data(window_mode_entry *wme)
{
	return static_cast<clock_mode_data *>(wme->data);
}

// Digits map to glyph indices 0 to 9, and ':', 'A', 'P' and 'M' to named glyphs; anything else,
// such as the space in 12-hour text, gives -1 and is not drawn.
int
glyph_of(char ch)
{
	if (ch >= '0' && ch <= '9')
		return ch - '0';
	switch (ch) {
	case ':':
		return CLOCK_GLYPH_COLON;
	case 'A':
		return CLOCK_GLYPH_A;
	case 'P':
		return CLOCK_GLYPH_P;
	case 'M':
		return CLOCK_GLYPH_M;
	}
	return -1;
}

// The time as the clock shows it: "%H:%M", or "%l:%M AM" / "PM".
std::string
clock_text(window_pane *wp, time_t t)
{
	struct tm tm;
	localtime_r(&t, &tm);
	char buf[32];
	// A clock-mode-style of 0 gives 12-hour text such as " 9:05 PM" (8 characters); any other
	// value gives 24-hour text such as "21:05".
	if (options_number(wp->oo, "clock-mode-style") == 0) {
		strftime(buf, sizeof buf, "%l:%M ", &tm);
		return std::string(buf) + (tm.tm_hour >= 12 ? "PM" : "AM");
	}
	strftime(buf, sizeof buf, "%H:%M", &tm);
	return buf;
}

void
clock_draw(window_mode_entry *wme)
{
	clock_mode_data *d = clock_data(wme);
	window_pane *wp = wme->wp;
	int colour = (int)options_number(wp->oo, "clock-mode-colour");
	std::string text = clock_text(wp, d->drawn_at);
	unsigned len = (unsigned)text.size();
	unsigned sx = screen_width(&d->scr), sy = screen_height(&d->scr);

	screen_writer ctx;
	screen_write_start(&ctx, &d->scr);
	// The whole screen is cleared first, so no earlier digits remain when the time or the size
	// changes.
	screen_write_erase_screen(&ctx, 8);
	// Large glyphs need 6 columns per character and more than 5 rows; "21:05" needs at least 30
	// columns, and on an 80x24 screen it starts at column 25, row 9.
	if (sx >= 6 * len && sy > 5) {
		grid_cell gc = grid_default_cell;
		gc.bg = colour;
		unsigned x = sx / 2 >= 3 * len ? sx / 2 - 3 * len : 0;
		unsigned y = sy / 2 - 3;
		for (char ch : text) {
			int glyph = glyph_of(ch);
			// Each glyph is a 5x5 block whose set cells are painted in the colour as background; x
			// advances by 6 even for a character with no glyph.
			for (unsigned j = 0; glyph != -1 && j < 5; j++) {
				for (unsigned i = 0; i < 5; i++) {
					if (!clock_glyph_cell(glyph, i, j))
						continue;
					screen_write_cursormove(
					    &ctx, (int)(x + i), (int)(y + j), false);
					screen_write_cell(&ctx, &gc);
				}
			}
			x += 6;
		}
	} else if (sx >= len && sy != 0) {
		// Otherwise the text is written in the colour as foreground, centred on the middle row,
		// provided it fits the width.
		grid_cell gc = grid_default_cell;
		gc.fg = colour;
		screen_write_cursormove(&ctx, (int)(sx / 2 - len / 2), (int)(sy / 2), false);
		for (char ch : text) {
			utf8_from_byte(&gc.data, (unsigned char)ch);
			screen_write_cell(&ctx, &gc);
		}
	}
	screen_write_stop(&ctx);
}

void
timer_arm(clock_mode_data *d)
{
	struct timeval tv = { 1, 0 };
	evtimer_add(d->timer.get(), &tv);
}

void
timer_fired(evutil_socket_t, short, void *arg)
{
	auto *wme = static_cast<window_mode_entry *>(arg);
	clock_mode_data *d = clock_data(wme);
	// The timer is rearmed before anything else, so it keeps ticking while another mode sits on
	// top.
	timer_arm(d);
	if (pane_top_mode(wme->wp) != wme)
		return;
	time_t now = time(nullptr);
	struct tm was, is;
	localtime_r(&d->drawn_at, &was);
	localtime_r(&now, &is);
	// A redraw happens only when the minute differs from the last drawn time.
	if (was.tm_min == is.tm_min)
		return;
	d->drawn_at = now;
	clock_draw(wme);
	wme->wp->flags |= pane_flag_redraw;
}

screen *
clock_init(window_mode_entry *wme, find_state *, args *)
{
	auto owned = std::make_unique<clock_mode_data>();
	clock_mode_data *d = owned.get();
	wme->data = callback_arg_give(std::move(owned));
	window_pane *wp = wme->wp;
	screen_setup(&d->scr, wp->sx, wp->sy, 0);
	d->scr.mode &= ~MODE_CURSOR;
	// drawn_at is set before the first draw because clock_draw shows that time.
	d->drawn_at = time(nullptr);
	// The timer's argument is the mode entry, through which timer_fired reaches this data.
	d->timer = event_ptr(evtimer_new(event_loop_base(), timer_fired, wme));
	timer_arm(d);
	clock_draw(wme);
	return &d->scr;
}

void
clock_free(window_mode_entry *wme)
{
	auto d = callback_arg_take<clock_mode_data>(wme->data);
	wme->data = nullptr;
	d->timer.reset();
	screen_release(&d->scr);
}

void
clock_resize(window_mode_entry *wme, unsigned sx, unsigned sy)
{
	clock_mode_data *d = clock_data(wme);
	screen_resize(&d->scr, sx, sy, false);
	clock_draw(wme);
}

void
clock_key(window_mode_entry *wme, client *, session *, winlink *, keycode, mouse_report *)
{
	// Any key leaves clock mode.
	window_pane_reset_mode(wme->wp);
}

} // namespace

const window_mode clock_mode_table = {
	.name = "clock-mode",
	.init = clock_init,
	.free = clock_free,
	.resize = clock_resize,
	.key = clock_key,
	.key_table = nullptr,
	.command = nullptr,
};
