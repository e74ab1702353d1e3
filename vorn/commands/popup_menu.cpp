// Popups: the box in each line type, styles and palette, the built-in menu
// and turning the popup's program into a pane.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <event2/bufferevent.h>

#include "base/callback_arg.h"
#include "base/paths.h"
#include "emulation/screen_write.h"
#include "emulation/utf8_glyph.h"
#include "format/format_draw.h"
#include "model/client.h"
#include "model/job.h"
#include "model/layout.h"
#include "model/options.h"
#include "model/redraw.h"
#include "model/session.h"
#include "model/style.h"
#include "model/window.h"
#include "commands/menu.h"
#include "commands/popup_private.h"
#include "model/server_ops.h"
#include "terminal/tty.h"
#include "terminal/tty_acs.h"

namespace {
// The order follows the choices of popup-border-lines, which lines indexes; popup_lines_none, 6,
// lies past the last entry.
enum popup_line_type {
	lines_single,
	lines_double,
	lines_heavy,
	lines_simple,
	lines_rounded,
	lines_padded
};
} // namespace

static void
put_glyph(screen_writer *ctx, const grid_cell *base, int lines, unsigned type)
{
	// The single type uses the terminal's line-drawing set: the border type indexes this string
	// and GRID_ATTR_CHARSET marks the cell.
	static const char single_keys[] = " xqlkmjwvtun~"; // line-drawing set, by type
	grid_cell gc = *base;
	switch (lines) {
	case lines_single:
		gc.attr |= GRID_ATTR_CHARSET;
		utf8_from_byte(&gc.data, (unsigned char)single_keys[type]);
		break;
	case lines_double:
		tty_border_set_double(type, &gc.data);
		break;
	case lines_heavy:
		tty_border_set_heavy(type, &gc.data);
		break;
	case lines_rounded:
		tty_border_set_rounded(type, &gc.data);
		break;
	case lines_simple: {
		char ch = '+';
		if (type == TTY_BORDER_HORIZONTAL)
			ch = '-';
		else if (type == TTY_BORDER_VERTICAL)
			ch = '|';
		utf8_from_byte(&gc.data, (unsigned char)ch);
		break;
	}
	// Padded lines, popup_lines_none and any other value draw spaces, so the border keeps its
	// cells but shows only its style.
	default:
		utf8_from_byte(&gc.data, ' ');
		break;
	}
	screen_write_cell(ctx, &gc);
}

void
popup_draw_frame(screen_writer *ctx, unsigned nx, unsigned ny, int lines, const grid_cell *gc,
    const std::string &title)
{
	// Drawing starts at the writer's cursor and the cursor is put back there at the end, so
	// callers place it first.
	unsigned cx = ctx->s->cursor_x, cy = ctx->s->cursor_y;
	// Single lines use the writer's own frame; other types go glyph by glyph: top row, both sides
	// of each middle row, then the bottom row.
	if (lines == lines_single)
		screen_write_frame(ctx, nx, ny, gc, nullptr);
	else {
		put_glyph(ctx, gc, lines, TTY_BORDER_TOP_LEFT);
		for (unsigned i = 1; i + 1 < nx; i++)
			put_glyph(ctx, gc, lines, TTY_BORDER_HORIZONTAL);
		put_glyph(ctx, gc, lines, TTY_BORDER_TOP_RIGHT);
		for (unsigned i = 1; i + 1 < ny; i++) {
			screen_write_cursormove(ctx, (int)cx, (int)(cy + i), false);
			put_glyph(ctx, gc, lines, TTY_BORDER_VERTICAL);
			screen_write_cursormove(ctx, (int)(cx + nx - 1), (int)(cy + i), false);
			put_glyph(ctx, gc, lines, TTY_BORDER_VERTICAL);
		}
		screen_write_cursormove(ctx, (int)cx, (int)(cy + ny - 1), false);
		put_glyph(ctx, gc, lines, TTY_BORDER_BOTTOM_LEFT);
		for (unsigned i = 1; i + 1 < nx; i++)
			put_glyph(ctx, gc, lines, TTY_BORDER_HORIZONTAL);
		put_glyph(ctx, gc, lines, TTY_BORDER_BOTTOM_RIGHT);
	}
	// The title starts two cells in on the top row and gets nx - 4 cells, so width 20 allows 16
	// and a box of 4 or less shows none.
	if (!title.empty() && nx > 4) {
		screen_write_cursormove(ctx, (int)(cx + 2), (int)cy, false);
		format_draw(ctx, gc, nx - 4, title, nullptr, false);
	}
	screen_write_cursormove(ctx, (int)cx, (int)cy, false);
}

void
popup_draw_separator(screen_writer *ctx, unsigned nx, int lines, const grid_cell *gc)
{
	unsigned cx = ctx->s->cursor_x, cy = ctx->s->cursor_y;
	// The join glyphs at both ends meet the sides of a box drawn by popup_draw_frame with the same
	// lines and cell.
	put_glyph(ctx, gc, lines, TTY_BORDER_LEFT_JOIN);
	for (unsigned i = 1; i + 1 < nx; i++)
		put_glyph(ctx, gc, lines, TTY_BORDER_HORIZONTAL);
	put_glyph(ctx, gc, lines, TTY_BORDER_RIGHT_JOIN);
	screen_write_cursormove(ctx, (int)cx, (int)cy, false);
}

void
popup_apply_style(grid_cell *gc, const char *text)
{
	if (text == nullptr)
		return;
	style sy;
	// Only the colours are taken; the style's attributes are ignored and a text that fails to
	// parse leaves the cell as it was.
	if (style_parse(&sy, &grid_default_cell, text) == 0) {
		gc->fg = sy.cell.fg;
		gc->bg = sy.cell.bg;
	}
}

void
popup_palette_defaults(pane_palette *palette)
{
	std::vector<pane_palette_item> items;
	// Each item of pane-colours becomes an index and colour pair; without the option the palette
	// is loaded from an empty list.
	options_entry *o = options_lookup(global_window_options, "pane-colours");
	if (o != nullptr) {
		for (options_array_item *a = options_list_first(o); a != nullptr;
		     a = options_list_next(a))
			items.push_back(
			    { options_list_item_index(a), (int)options_list_item_number(a) });
	}
	pane_palette_load_option(palette, items);
}

// The built-in menu.

static const menu_item internal_items[] = {
	{ "Close", 'q', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Fill Space", 'F', nullptr },
	{ "Centre", 'C', nullptr },
	{ nullptr, KEYCODE_NONE, nullptr },
};

// The list ends with a null name; the internal list, used with popup_flag_internal, has neither
// paste nor the pane choices.
static const menu_item other_items[] = {
	{ "Close", 'q', nullptr },
	{ "#{?buffer_name,Paste #[underscore]#{buffer_name},}", 'p', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "Fill Space", 'F', nullptr },
	{ "Centre", 'C', nullptr },
	{ "", KEYCODE_NONE, nullptr },
	{ "To Horizontal Pane", 'h', nullptr },
	{ "To Vertical Pane", 'v', nullptr },
	{ nullptr, KEYCODE_NONE, nullptr },
};

static void
menu_done(client *, uint32_t, keycode key, void *data)
{
	auto *pd = static_cast<popup_state *>(data);
	// The redraw comes first so the menu's area is repainted however it closed; KEYCODE_NONE means
	// no choice was made.
	redraw_client(pd->c);
	if (key != KEYCODE_NONE)
		popup_menu_chosen(pd, key);
}

void
popup_open_menu(popup_state *pd, const mouse_report *m)
{
	client *c = pd->c;
	std::unique_ptr<menu> mn = menu_create("");
	menu_append_all(mn.get(), (pd->flags & popup_flag_internal) ? internal_items : other_items,
	    nullptr, c, nullptr);
	// The menu starts half of its width plus 4 left of the pointer, stopping at the edge: width 16
	// and x 30 give 20, and x 5 gives 0.
	unsigned half = (mn->width + 4) / 2;
	unsigned x = m->x > half ? m->x - half : 0;
	pd->menu = menu_open(std::move(mn), 0, nullptr, x, m->y, c, nullptr, menu_done, pd);
	redraw_client(c);
}

// Turning the popup into a pane.

void
popup_to_pane(popup_state *pd, bool horizontal)
{
	client *c = pd->c;
	session *s = c->session;
	// Nothing happens without a current window, or once the program has exited.
	if (s == nullptr || s->current_winlink == nullptr || pd->job == nullptr)
		return;
	window *w = s->current_winlink->win;
	unzoom_window(w);
	window_pane *active = w->active;
	layout_cell *lc =
	    layout_split(active, horizontal ? LAYOUT_LEFTRIGHT : LAYOUT_TOPBOTTOM, -1, 0);
	// A failed split leaves the popup as it was.
	if (lc == nullptr)
		return;
	window_pane *wp =
	    window_add_pane(w, active, (unsigned)options_number(s->oo, "history-limit"), 0);
	cell_attach_pane(lc, wp, false);

	char tty[64] = "";
	pid_t pid;
	// The program's descriptor, process and terminal name move to the pane; clearing the job keeps
	// popup_free from destroying the program.
	wp->fd = job_detach_descriptor(pd->job, &pid, tty, sizeof tty);
	pd->job = nullptr;
	wp->pid = pid;
	wp->tty = tty;

	// The pane keeps the program's screen, with its own title.
	std::string title = wp->base.title;
	screen_release(&wp->base);
	wp->base = std::move(pd->content);
	screen_store_title(&wp->base, title.c_str());
	screen_resize(&wp->base, wp->sx, wp->sy, true);
	screen_setup(&pd->content, 1, 1, 0);
	wp->screen = &wp->base;

	const std::string &ds = options_text(s->oo, "default-shell");
	// default-shell is used when shell_usable accepts it, else /bin/sh.
	wp->shell = shell_usable(ds.c_str()) ? ds : "/bin/sh";
	pane_start_reading(wp);
	window_pane_send_resize(wp, wp->sx, wp->sy);
	window_set_active_pane(w, wp, true);
	wp->flags |= pane_flag_changed;
	redraw_window(w);
	// The popup closes once the menu returns, as with the Close choice.
	pd->close_after_menu = true;
}

// Editing text in a popup.

namespace {
struct edit_state {
	std::string path;
	popup_edit_fn cb;
	void *arg;
};
} // namespace

static void
edit_closed(int status, void *data)
{
	// Takes back the state released in popup_edit_text; the file is removed whatever the outcome.
	auto es = callback_arg_take<edit_state>(data);
	std::string text;
	bool read = false;
	// The file is read only after exit status 0; a read error or an empty file both give the
	// callback null and 0.
	if (status == 0) {
		if (FILE *f = fopen(es->path.c_str(), "r")) {
			char buf[8192];
			size_t n;
			while ((n = fread(buf, 1, sizeof buf, f)) > 0)
				text.append(buf, n);
			read = !ferror(f);
			fclose(f);
		}
	}
	if (read && !text.empty())
		es->cb(text.data(), text.size(), es->arg);
	else
		es->cb(nullptr, 0, es->arg);
	unlink(es->path.c_str());
}

int
popup_edit_text(client *c, const char *data, size_t size, popup_edit_fn cb, void *arg)
{
	const std::string &editor = options_text(global_server_options, "editor");
	if (editor.empty() || c->tty == nullptr)
		return -1;
	// mkstemp creates the file and fills in the X's, so path names it for the command and for
	// edit_closed.
	char path[] = "/tmp/vorn.XXXXXXXX";
	int fd = mkstemp(path);
	if (fd == -1)
		return -1;
	// Empty data writes nothing; a short write or a failed close removes the file and fails.
	bool written = size == 0 || write(fd, data, size) == (ssize_t)size;
	if (close(fd) != 0 || !written) {
		unlink(path);
		return -1;
	}
	// Nine tenths of each dimension, centred: on 100 columns sx is 90 and px is 50 - 45 = 5.
	unsigned tw = c->tty->width, th = c->tty->height;
	unsigned sx = tw * 9 / 10, sy = th * 9 / 10;
	unsigned px = tw / 2 - tw * 9 / 20, py = th / 2 - th * 9 / 20;
	std::string command = editor + " " + path;
	auto es = std::make_unique<edit_state>(edit_state{ path, cb, arg });
	// With close_on_exit the popup closes whenever the editor exits, and edit_closed decides from
	// the status whether to read the file.
	if (popup_show(popup_flag_internal | popup_flag_close_on_exit, -1, nullptr, px, py, sx, sy,
	        nullptr, command.c_str(), {}, "/tmp/", nullptr, c, nullptr, nullptr, nullptr,
	        edit_closed, es.get()) != 0) {
		unlink(path);
		return -1;
	}
	// From here the popup hands es to edit_closed; on failure popup_show never calls it, so es was
	// still freed by its owner above.
	es.release(); // the popup gives it to edit_closed
	return 0;
}
