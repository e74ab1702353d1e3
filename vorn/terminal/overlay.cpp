// Overlays on a client's terminal.
#include "terminal/overlay.h"

#include <event2/event.h>

#include "base/event_loop.h"
#include "model/client.h"
#include "model/redraw.h"
#include "terminal/tty.h"

// Timer callback for the overlay's time-out. arg is the client that was passed to evtimer_new, so
// the overlay is cleared when the delay runs out.
static void
overlay_timer_cb(evutil_socket_t, short, void *arg)
{
	overlay_clear(static_cast<client *>(arg));
}

void
overlay_set(client *c, unsigned delay_ms, const client_overlay *overlay)
{
	// The old overlay is cleared first so that its free hook runs and the tty flags are reset
	// before the new record overwrites it.
	if (c->overlay.draw != nullptr)
		overlay_clear(c);
	// The timer belongs to the client, not to any one overlay. It survives the copy, is reused by
	// later overlays, and is only created once an event base exists.
	struct event *timer = c->overlay.timer;
	c->overlay = *overlay;
	c->overlay.timer = timer;
	if (c->overlay.timer == nullptr && event_loop_base() != nullptr)
		c->overlay.timer = evtimer_new(event_loop_base(), overlay_timer_cb, c);
	if (c->overlay.timer != nullptr) {
		// Any time-out left from before is dropped, so a delay of 0 keeps the overlay until it is
		// cleared. For example, 2500 ms gives tv {2, 500000}.
		evtimer_del(c->overlay.timer);
		if (delay_ms != 0) {
			struct timeval tv = { (time_t)(delay_ms / 1000),
				(suseconds_t)((delay_ms % 1000) * 1000) };
			evtimer_add(c->overlay.timer, &tv);
		}
	}
	if (c->tty != nullptr) {
		// Panes below an overlay that cannot say what it covers stop
		// drawing; an overlay without a screen of its own hides the cursor.
		if (c->overlay.check == nullptr)
			c->tty->flags |= TF_FROZEN;
		if (c->overlay.mode == nullptr)
			c->tty->flags |= TF_HIDE_CURSOR;
	}
	redraw_client(c);
}

void
overlay_clear(client *c)
{
	// With nothing shown this returns at once, so clearing twice does nothing.
	if (c->overlay.draw == nullptr)
		return;
	if (c->overlay.timer != nullptr)
		evtimer_del(c->overlay.timer);
	if (c->overlay.free != nullptr)
		c->overlay.free(c, c->overlay.data);
	if (c->tty != nullptr)
		c->tty->flags &= ~(TF_FROZEN | TF_HIDE_CURSOR);
	struct event *timer = c->overlay.timer;
	c->overlay = client_overlay{};
	c->overlay.timer = timer;
	redraw_client(c);
}

void
overlay_visible_ranges(unsigned x, unsigned y, unsigned sx, unsigned sy, unsigned px, unsigned py,
    unsigned nx, overlay_ranges *r)
{
	*r = overlay_ranges{};
	// The line lies wholly above or below the box, so all nx cells stay visible as one range.
	if (py < y || py >= y + sy) {
		r->ranges[0] = { px, nx };
		return;
	}
	// Left of the box.
	if (px < x) {
		unsigned width = x - px;
		r->ranges[0] = { px, width < nx ? width : nx };
	}
	// Right of it.
	unsigned start = x + sx > px ? x + sx : px;
	if (start < px + nx)
		r->ranges[1] = { start, px + nx - start };
}
