// Popups: the program's output parsed into the content screen, the box
// drawn as an overlay, keys and mouse events to the program, dragging to
// move and resize, the built-in menu, following the terminal's size, and
// closing when the program exits as the flags say.
#include "commands/popup.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <sys/wait.h>

#include "base/callback_arg.h"
#include "base/log.h"
#include "commands/cmd_queue.h"
#include "emulation/grid.h"
#include "emulation/input.h"
#include "emulation/input_keys.h"
#include "emulation/screen_write.h"
#include "emulation/utf8_glyph.h"
#include "format/format_draw.h"
#include "format/format_style.h"
#include "model/redraw.h"
#include "model/client.h"
#include "model/environ.h"
#include "model/job.h"
#include "model/options.h"
#include "model/paste.h"
#include "model/session.h"
#include "model/style.h"
#include "model/window.h"
#include "terminal/overlay.h"
#include "commands/menu.h"
#include "commands/popup_private.h"
#include "terminal/tty.h"
#include "terminal/tty_draw.h"

// popup_close is declared ahead because job_complete, which comes before its definition, closes
// the popup when the flags ask for it.
static void popup_close(popup_state *pd);

// Geometry.

void
popup_inner(const popup_state *pd, unsigned *x, unsigned *y, unsigned *sx, unsigned *sy)
{
	// With no border the content fills the whole box; otherwise one cell is taken from each side,
	// so a 10x5 box at (4,2) has an 8x3 interior at (5,3), and a side of 2 or less gives 0 in that
	// dimension.
	if (pd->lines == popup_lines_none) {
		*x = pd->px;
		*y = pd->py;
		*sx = pd->sx;
		*sy = pd->sy;
	} else {
		*x = pd->px + 1;
		*y = pd->py + 1;
		*sx = pd->sx > 2 ? pd->sx - 2 : 0;
		*sy = pd->sy > 2 ? pd->sy - 2 : 0;
	}
}

// The content screen and the program's terminal take the inner size.
void
popup_resize_content(popup_state *pd)
{
	unsigned x, y, sx, sy;
	popup_inner(pd, &x, &y, &sx, &sy);
	// An interior of zero in either dimension leaves the screen and the program's terminal at
	// their old size rather than resizing them to nothing.
	if (sx == 0 || sy == 0)
		return;
	screen_resize(&pd->content, sx, sy, false);
	// The pseudo-terminal is told the new size only while the program runs; job_complete sets the
	// job to null.
	if (pd->job != nullptr)
		job_set_size(pd->job, sx, sy);
}

static void
redraw(popup_state *pd)
{
	// Only marks the overlay for redrawing; the drawing itself happens when the client's redraw
	// calls draw_popup.
	pd->c->flags |= client_flag_redraw_overlay;
}

// Drawing.

static void
draw_popup(client *c, void *data, void *)
{
	auto *pd = static_cast<popup_state *>(data);
	if (c->tty == nullptr)
		return;
	// The whole box, frame included, is composed in a scratch screen of the popup's full size,
	// then sent to the terminal row by row at px, py and released.
	screen s;
	screen_setup(&s, pd->sx, pd->sy, 0);
	screen_writer ctx;
	screen_write_start(&ctx, &s);
	screen_write_erase_screen(&ctx, 8);
	unsigned x, y, sx, sy;
	popup_inner(pd, &x, &y, &sx, &sy);
	if (pd->lines == popup_lines_none) {
		screen_write_cursormove(&ctx, 0, 0, false);
		screen_write_copy_cells(&ctx, &pd->content, 0, 0, sx, sy);
	} else if (pd->sx > 2 && pd->sy > 2) {
		screen_write_cursormove(&ctx, 0, 0, false);
		popup_draw_frame(&ctx, pd->sx, pd->sy, pd->lines, &pd->frame_cell, pd->title);
		screen_write_cursormove(&ctx, 1, 1, false);
		screen_write_copy_cells(&ctx, &pd->content, 0, 0, sx, sy);
	}
	screen_write_stop(&ctx);

	// Content colours left at 8 by the styles take the palette's foreground and background before
	// the rows are drawn.
	grid_cell defaults = pd->content_cell;
	if (defaults.fg == 8)
		defaults.fg = pd->palette.fg;
	if (defaults.bg == 8)
		defaults.bg = pd->palette.bg;
	for (unsigned i = 0; i < pd->sy; i++)
		tty_draw_line(
		    c->tty.get(), &s, 0, i, pd->sx, pd->px, pd->py + i, &defaults, &pd->palette);
	screen_release(&s);
	// The menu is drawn after the box so it lies on top of it.
	if (pd->menu != nullptr)
		menu_draw_overlay(c, pd->menu.get(), nullptr);
}

static screen *
popup_mode(client *, void *data, unsigned *cx, unsigned *cy)
{
	auto *pd = static_cast<popup_state *>(data);
	// While the menu is open the cursor and mode come from the menu's screen; otherwise the
	// program's cursor is moved into the interior.
	if (pd->menu != nullptr) {
		*cx = pd->menu->px;
		*cy = pd->menu->py;
		return &pd->menu->scr;
	}
	unsigned x, y, sx, sy;
	popup_inner(pd, &x, &y, &sx, &sy);
	*cx = x + pd->content.cursor_x;
	*cy = y + pd->content.cursor_y;
	return &pd->content;
}

static void
popup_check(client *, void *data, unsigned px, unsigned py, unsigned nx, overlay_ranges *r)
{
	auto *pd = static_cast<popup_state *>(data);
	// Starts from the parts of the row outside the box; with a menu open, each part is cut again
	// by the menu's own check and only what both leave visible is kept.
	overlay_visible_ranges(pd->px, pd->py, pd->sx, pd->sy, px, py, nx, r);
	if (pd->menu == nullptr)
		return;
	// Visible only where neither box covers the line.
	overlay_ranges out = {};
	unsigned n = 0;
	for (const overlay_range &piece : r->ranges) {
		if (piece.nx == 0)
			continue;
		overlay_ranges sub;
		menu_check_overlay(pd->c, pd->menu.get(), piece.px, py, piece.nx, &sub);
		for (const overlay_range &part : sub.ranges) {
			// Empty parts are dropped and at most three are kept.
			if (part.nx != 0 && n < 3)
				out.ranges[n++] = part;
		}
	}
	*r = out;
}

// The program.

static void
job_output(job *j)
{
	auto *pd = static_cast<popup_state *>(job_data(j));
	evbuffer *in = bufferevent_get_input(job_io_event(j));
	size_t len = evbuffer_get_length(in);
	if (len == 0)
		return;
	// The input is made contiguous so the parser takes it in one call, then drained so the next
	// read starts after it.
	const char *data = (const char *)evbuffer_pullup(in, (ssize_t)len);
	input_parse_screen(pd->parser.get(), &pd->content, nullptr, nullptr, data, len);
	evbuffer_drain(in, len);
	redraw(pd);
}

static void
job_complete(job *j)
{
	auto *pd = static_cast<popup_state *>(job_data(j));
	// The status becomes the exit code, or the signal number for a killed program, else 0; a popup
	// closed before its program finishes keeps the 129 it started with.
	int status = job_exit_status(j);
	if (WIFEXITED(status))
		pd->status = WEXITSTATUS(status);
	else if (WIFSIGNALED(status))
		pd->status = WTERMSIG(status);
	else
		pd->status = 0;
	// Clearing the job first makes later keys, writes and popup_free treat the program as gone;
	// the popup stays open unless a flag closes it, and close-on-success needs status 0.
	pd->job = nullptr;
	if ((pd->flags & popup_flag_close_on_exit) ||
	    ((pd->flags & popup_flag_close_on_success) && pd->status == 0))
		popup_close(pd);
}

static void
write_to_job(popup_state *pd, const char *data, size_t size)
{
	if (pd->job != nullptr && size != 0)
		bufferevent_write(job_io_event(pd->job), data, size);
}

// Closing.

static void
popup_close(popup_state *pd)
{
	// Only clears the client's overlay; the teardown is in popup_free, the free callback
	// registered in popup_show.
	overlay_clear(pd->c);
}

static void
popup_free(client *, void *data)
{
	// Takes back the record given to the overlay in popup_show; it is destroyed when pd goes out
	// of scope.
	auto pd = callback_arg_take<popup_state>(data);
	pd->menu.reset();
	// The close callback runs before the waiting item resumes, and both see the final status.
	if (pd->cb != nullptr)
		pd->cb(pd->status, pd->arg);
	if (pd->item != nullptr) {
		client *ic = queue_item_client(pd->item);
		// A client with no session takes the popup's status as its exit value.
		if (ic != nullptr && ic->session == nullptr)
			ic->exit_value = pd->status;
		queue_item_resume(pd->item);
	}
	client_unref(pd->c);
	// A program still running when the popup closes is destroyed here.
	if (pd->job != nullptr)
		job_destroy(pd->job);
	pd->parser.reset();
	screen_release(&pd->content);
	pane_palette_release(&pd->palette);
}

// The client's terminal changed size: back to the wanted place and size as
// far as they fit.
static void
popup_resize(client *c, void *data)
{
	auto *pd = static_cast<popup_state *>(data);
	if (c->tty == nullptr)
		return;
	// The menu is dropped because its place was worked out for the old size.
	pd->menu.reset();
	unsigned tw = c->tty->width, th = c->tty->height;
	// The box shrinks to the terminal and moves left or up only as far as needed, while want_*
	// keep the asked-for values for a later, larger terminal: want_x 70 and want_sx 20 on width 80
	// give sx 20 and px 60.
	pd->sx = pd->want_sx < tw ? pd->want_sx : tw;
	pd->sy = pd->want_sy < th ? pd->want_sy : th;
	pd->px = pd->want_x + pd->sx > tw ? tw - pd->sx : pd->want_x;
	pd->py = pd->want_y + pd->sy > th ? th - pd->sy : pd->want_y;
	// A bordered box too small for an interior keeps its old content size.
	if (pd->lines == popup_lines_none || (pd->sx > 2 && pd->sy > 2))
		popup_resize_content(pd);
	redraw_client(c);
}

// Keys.

static bool
mouse_inside(const popup_state *pd, const mouse_report *m)
{
	return m->x >= pd->px && m->x < pd->px + pd->sx && m->y >= pd->py && m->y < pd->py + pd->sy;
}

static void
drag(popup_state *pd, const mouse_report *m)
{
	client *c = pd->c;
	unsigned tw = c->tty->width, th = c->tty->height;
	// Moving: the corner follows the pointer less the grab offset, clamped to the terminal; the
	// offset is taken again afterwards because clamping can leave the pointer elsewhere in the
	// box.
	if (pd->dragging == 1) {
		int x = (int)m->x - (int)pd->grab_x, y = (int)m->y - (int)pd->grab_y;
		if (x < 0)
			x = 0;
		if (y < 0)
			y = 0;
		if (x + pd->sx > tw)
			x = (int)(tw - pd->sx);
		if (y + pd->sy > th)
			y = (int)(th - pd->sy);
		pd->px = pd->want_x = (unsigned)x;
		pd->py = pd->want_y = (unsigned)y;
		pd->grab_x = m->x - pd->px;
		pd->grab_y = m->y - pd->py;
		redraw_client(c);
		return;
	}
	// Resizing puts the far corner at the pointer and ignores points that would leave less than 1
	// cell, or 3 with a border: px 10 and pointer x 25 give sx 15, while x 12 with a border is
	// ignored.
	unsigned least = pd->lines == popup_lines_none ? 1 : 3;
	if (m->x < pd->px + least || m->y < pd->py + least)
		return;
	pd->sx = pd->want_sx = m->x - pd->px;
	pd->sy = pd->want_sy = m->y - pd->py;
	popup_resize_content(pd);
	redraw_client(c);
}

static int
popup_key(client *c, void *data, queue_event *event)
{
	auto *pd = static_cast<popup_state *>(data);
	// While the menu is open it takes every event; when it reports 1 the menu goes, and a choice
	// that set close_after_menu closes the popup too.
	if (pd->menu != nullptr) {
		if (menu_key_overlay(c, pd->menu.get(), event) == 1) {
			pd->menu.reset();
			if (pd->close_after_menu)
				return 1;
			redraw_client(c);
		}
		return 0;
	}

	mouse_report *m = &event->m;
	bool mouse = keycode_is_mouse(event->key);
	// A drag in progress takes every mouse event until bit 32 of the button is clear, which ends
	// it.
	if (mouse && pd->dragging != 0) {
		if (!(m->b & 32)) {
			pd->dragging = 0;
			return 0;
		}
		drag(pd, m);
		return 0;
	}
	if (mouse) {
		// Events outside the box never reach the program; only a button equal to 2 under the 0xC3
		// mask opens the menu there.
		if (!mouse_inside(pd, m)) {
			if ((m->b & 0xC3) == 2)
				popup_open_menu(pd, m);
			return 0;
		}
		int border = 0; // 1 left, 2 right, 3 top, 4 bottom
		// Left and right are tested before top and bottom, so a corner counts as a side.
		if (pd->lines != popup_lines_none) {
			if (m->x == pd->px)
				border = 1;
			else if (m->x == pd->px + pd->sx - 1)
				border = 2;
			else if (m->y == pd->py)
				border = 3;
			else if (m->y == pd->py + pd->sy - 1)
				border = 4;
			if ((m->b & 0xff) == 2 && (border == 1 || border == 3)) {
				popup_open_menu(pd, m);
				return 0;
			}
		}
		// Border events, and those equal to 0x8 under the 0x1c mask, can start a drag and are
		// never sent to the program.
		if (border != 0 || (m->b & 0x1c) == 0x8) {
			if (m->b & 32) {
				// The previous event's button picks the drag: 0 moves and 2 resizes; the grab
				// offset comes from the previous position so the first step already follows the
				// pointer.
				unsigned last = m->last_b & 0xC3;
				if (last == 0)
					pd->dragging = 1;
				else if (last == 2)
					pd->dragging = 2;
				else
					return 0;
				pd->grab_x = m->last_x - pd->px;
				pd->grab_y = m->last_y - pd->py;
				drag(pd, m);
			}
			return 0;
		}
	}

	// Escape or C-c close the popup only when no exit flag is set or the program has exited;
	// otherwise they go to the program.
	if (!mouse && (event->key == '\033' || event->key == ('c' | KEYMOD_CTRL))) {
		if (!(pd->flags & (popup_flag_close_on_exit | popup_flag_close_on_success)) ||
		    pd->job == nullptr)
			return 1;
	}
	if (pd->job == nullptr)
		return 0;
	std::string out;
	if (mouse) {
		unsigned x, y, sx, sy;
		popup_inner(pd, &x, &y, &sx, &sy);
		// Mouse events on the border are not sent; inside ones are given in interior coordinates.
		if (m->x < x || m->y < y || m->x >= x + sx || m->y >= y + sy)
			return 0;
		if (input_mouse_sequence(pd->content.mode, m, m->x - x, m->y - y, &out))
			write_to_job(pd, out.data(), out.size());
		return 0;
	}
	keycode backspace = '\177';
	if (input_key(pd->content.mode, event->key, backspace, &out,
	        screen_keyboard_flags(&pd->content)) == 0)
		write_to_job(pd, out.data(), out.size());
	return 0;
}

// The built-in menu's choice.
void
popup_menu_chosen(popup_state *pd, keycode key)
{
	client *c = pd->c;
	// F and C change only the current place and size; want_* stay, so the next terminal resize
	// puts the box back where it was.
	switch (key) {
	case 'p': {
		const char *name;
		// The newest buffer, if any, goes to the program; write_to_job drops it once the program
		// has exited.
		if (buffer_entry *pb = buffers_newest(&name)) {
			size_t size;
			const char *data = buffer_entry_data(pb, &size);
			write_to_job(pd, data, size);
		}
		break;
	}
	case 'F':
		pd->px = pd->py = 0;
		pd->sx = c->tty->width;
		pd->sy = c->tty->height;
		break;
	case 'C':
		pd->px = c->tty->width / 2 - pd->sx / 2;
		pd->py = c->tty->height / 2 - pd->sy / 2;
		break;
	case 'q':
		// Only records the wish; popup_key reads it when the menu closes and returns 1.
		pd->close_after_menu = true;
		break;
	case 'h':
	case 'v':
		popup_to_pane(pd, key == 'h');
		break;
	default:
		break;
	}
}

int
popup_show(int flags, int lines, queue_item *item, unsigned px, unsigned py, unsigned sx,
    unsigned sy, env_table *env, const char *shell_command, const std::vector<std::string> &argv,
    const char *cwd, const char *title, client *c, session *s, const char *style,
    const char *border_style, popup_close_fn cb, void *data)
{
	if (c->tty == nullptr)
		return -1;
	// The session given, or else the client's, supplies the current window's options for the
	// default lines and styles.
	session *os = s != nullptr ? s : c->session;
	if (os == nullptr || os->current_winlink == nullptr)
		return -1;
	options *oo = os->current_winlink->win->oo;
	if (lines == -1)
		lines = (int)options_number(oo, "popup-border-lines");
	// The size must leave at least a 1x1 interior and fit the terminal; the position is not
	// checked here.
	unsigned least = lines == popup_lines_none ? 1 : 3;
	if (sx < least || sy < least || sx > c->tty->width || sy > c->tty->height)
		return -1;

	auto pd = std::make_unique<popup_state>();
	pd->c = c;
	// This reference is dropped in popup_free, on the failure path below as well.
	client_ref(c);
	pd->item = item;
	pd->flags = flags;
	pd->lines = lines;
	if (title != nullptr)
		pd->title = title;
	// The option's style comes first and the given style replaces only its colours; attributes are
	// cleared in both cells.
	style_apply_to_cell(&pd->frame_cell, oo, "popup-border-style", nullptr);
	popup_apply_style(&pd->frame_cell, border_style);
	pd->frame_cell.attr = 0;
	style_apply_to_cell(&pd->content_cell, oo, "popup-style", nullptr);
	popup_apply_style(&pd->content_cell, style);
	pd->content_cell.attr = 0;
	pane_palette_init(&pd->palette);
	popup_palette_defaults(&pd->palette);
	pd->px = pd->want_x = px;
	pd->py = pd->want_y = py;
	pd->sx = pd->want_sx = sx;
	pd->sy = pd->want_sy = sy;
	pd->cb = cb;
	pd->arg = data;

	unsigned ix, iy, isx, isy;
	popup_inner(pd.get(), &ix, &iy, &isx, &isy);
	// The content screen and the program's pseudo-terminal both start at the interior size.
	screen_setup(&pd->content, isx, isy, 0);

	pd->job = job_run(shell_command, argv, env, os, cwd, job_output, job_complete, nullptr,
	    pd.get(), job_flag_no_wait | job_flag_keep_write | job_flag_pty, isx, isy);
	if (pd->job == nullptr) {
		// Clearing the item and callback makes popup_free only release resources, without resuming
		// the item or reporting a status.
		pd->item = nullptr;
		pd->cb = nullptr;
		popup_free(c, callback_arg_give(std::move(pd)));
		return -1;
	}
	pd->parser = input_create(nullptr, nullptr, &pd->palette);

	client_overlay overlay;
	overlay.check = popup_check;
	overlay.mode = popup_mode;
	overlay.draw = draw_popup;
	overlay.key = popup_key;
	overlay.free = popup_free;
	overlay.resize = popup_resize;
	// The record now belongs to the overlay and is freed only through popup_free.
	overlay.data = callback_arg_give(std::move(pd));
	overlay_set(c, 0, &overlay);
	return 0;
}

bool
popup_present(client *c)
{
	// A popup is recognised by its draw callback, which only popup_show installs here.
	return c->overlay.draw == draw_popup;
}
