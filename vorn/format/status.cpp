// The status lines of each client, their refresh timer and the pushed
// screen that messages and the prompt draw on.
#include "format/status.h"

#include <event2/event.h>
#include <map>

#include "base/event_loop.h"
#include "base/log.h"
#include "emulation/grid.h"
#include "emulation/screen_write.h"
#include "format/format.h"
#include "format/format_draw.h"
#include "format/format_style.h"
#include "format/status_private.h"
#include "model/client.h"
#include "model/client_flags.h"
#include "model/options.h"
#include "model/resize.h"
#include "model/session.h"

// One record per client, made by status_get and erased by status_teardown; the records live on the
// heap, so pointers handed out stay valid until teardown.
static std::map<const client *, std::unique_ptr<status_state>> states;
// Null until status_set_host_ops runs; every wrapper below checks both the table and the member it
// calls.
static const status_host_ops *host_ops = nullptr;

void
status_set_host_ops(const status_host_ops *ops)
{
	host_ops = ops;
}

void
status_freeze(client *c, bool frozen)
{
	if (host_ops != nullptr && host_ops->freeze != nullptr)
		host_ops->freeze(c, frozen);
}

bool
status_complete_menu(client *c, const std::vector<std::string> &items, unsigned x, unsigned bottom,
    void (*choose)(client *c, const char *choice))
{
	// False means no menu hook is installed and nothing was shown; true once the items are handed
	// to the hook.
	if (host_ops == nullptr || host_ops->complete_menu == nullptr)
		return false;
	host_ops->complete_menu(c, items, x, bottom, choose);
	return true;
}

void
status_log_message(client *c, const char *text)
{
	if (host_ops != nullptr && host_ops->log_message != nullptr)
		host_ops->log_message(c, text);
}

// Creates the record on first use, so even read-only queries such as status_range_at make one.
status_state *
status_get(client *c)
{
	auto it = states.find(c);
	if (it != states.end())
		return it->second.get();
	auto st = std::make_unique<status_state>();
	st->c = c;
	status_state *raw = st.get();
	states.emplace(c, std::move(st));
	return raw;
}

void
status_teardown(client *c)
{
	auto it = states.find(c);
	if (it == states.end())
		return;
	status_state *st = it->second.get();
	// The prompt's free callback gets its data before the prompt record is destroyed.
	if (st->prompt != nullptr && st->prompt->free != nullptr)
		st->prompt->free(st->prompt->data);
	st->prompt.reset();
	st->message.reset();
	// The status screen is released only if status_redraw set it up; the pushed one only while a
	// message or prompt holds it.
	if (st->status_ready)
		screen_release(&st->status);
	if (st->pushed != nullptr)
		screen_release(st->pushed.get());
	states.erase(it);
}

unsigned
status_client_width(const client *c)
{
	uint32_t sx, sy, xp, yp;
	client_terminal_size(c, &sx, &sy, &xp, &yp);
	return sx;
}

unsigned
status_line_count(const client *c)
{
	if (c->session == nullptr || (c->flags & (client_flag_control | client_flag_status_hidden)))
		return 0;
	return c->session->status_rows;
}

int
status_line_row(const client *c)
{
	unsigned lines = status_line_count(c);
	if (lines == 0)
		return -1;
	// Position 0 puts the lines at the top; otherwise they take the last rows, e.g. sy 40 with 2
	// lines gives row 38, and 0 when the terminal is not taller.
	if (c->session->status_position == 0)
		return 0;
	uint32_t sx, sy, xp, yp;
	client_terminal_size(c, &sx, &sy, &xp, &yp);
	return sy > lines ? (int)(sy - lines) : 0;
}

static void
status_timer_fired(evutil_socket_t, short, void *arg)
{
	client *c = static_cast<client *>(arg);
	status_state *st = status_get(c);
	if (c->session == nullptr)
		return;
	// A message or prompt covers the status, so it is not marked for redraw then; the timer still
	// re-arms.
	if (st->message == nullptr && st->prompt == nullptr)
		c->flags |= client_flag_redraw_status;
	long long interval = options_number(c->session->oo, "status-interval");
	// An interval of 0 leaves the timer stopped until status_timer_begin runs again.
	if (interval != 0) {
		struct timeval tv = { (time_t)interval, 0 };
		evtimer_add(st->timer.ev, &tv);
	}
	log_line("client %p, status interval %d", (void *)c, (int)interval);
}

void
status_timer_begin(client *c)
{
	if (event_loop_base() == nullptr || c->session == nullptr || (c->flags & client_flag_dead))
		return;
	status_state *st = status_get(c);
	// The timer is made once with the client as its argument; an armed one is deleted first so
	// re-arming never doubles it.
	if (st->timer.ev == nullptr)
		st->timer.reset(evtimer_new(event_loop_base(), status_timer_fired, c));
	else
		evtimer_del(st->timer.ev);
	// Firing by hand marks the redraw and arms the first interval.
	if (c->session->status_rows != 0)
		status_timer_fired(-1, 0, c);
}

void
status_timer_begin_all()
{
	for (const auto &c : model().clients) {
		if (c->session != nullptr && c->tty != nullptr)
			status_timer_begin(c.get());
	}
}

screen *
status_active_screen(client *c)
{
	status_state *st = status_get(c);
	// The pushed screen counts only once status_pushed_prepare has given it a grid; between the
	// push and that call the status lines are returned.
	if (st->pushed != nullptr && st->pushed->gd != nullptr)
		return st->pushed.get();
	return status_lines_screen(c);
}

screen *
status_lines_screen(client *c)
{
	status_state *st = status_get(c);
	return st->status_ready ? &st->status : nullptr;
}

bool
status_pushed_shown(client *c)
{
	auto it = states.find(c);
	return it != states.end() && it->second->pushed != nullptr;
}

const style_range *
status_range_at(client *c, unsigned x, unsigned line)
{
	if (line >= STATUS_LINES_LIMIT)
		return nullptr;
	status_state *st = status_get(c);
	// Ranges come from the last status_redraw; lines it did not draw have none.
	for (const style_range &r : st->lines[line].ranges) {
		if (x >= r.start && x < r.end)
			return &r;
	}
	return nullptr;
}

bool
status_redraw(client *c)
{
	status_state *st = status_get(c);
	log_line("%s enter", "status_redraw");
	unsigned lines = status_line_count(c);
	uint32_t width, height, xp, yp;
	client_terminal_size(c, &width, &height, &xp, &yp);
	if (lines == 0 || height == 0 || width == 0 || c->tty == nullptr)
		return false;
	if (lines > STATUS_LINES_LIMIT)
		lines = STATUS_LINES_LIMIT;
	bool force = false, changed = false;

	format_context_ptr ft_owner = format_context_create(c, nullptr, 0, FORMAT_STATUS);
	format_context *ft = ft_owner.get();
	format_defaults(ft, c, nullptr, nullptr, nullptr);
	options *oo = c->session->oo;
	grid_cell gc;
	style_apply_to_cell(&gc, oo, "status-style", ft);
	// Non-default values of these two options override the colours of status-style; 8 and 9 keep
	// the style's colours.
	int fg = (int)options_number(oo, "status-fg"), bg = (int)options_number(oo, "status-bg");
	if (fg != 8 && fg != 9)
		gc.fg = fg;
	if (bg != 8 && bg != 9)
		gc.bg = bg;
	// A new style must repaint every line, because comparing the text alone would miss a colour
	// change.
	if (!st->style_ready || !grid_cell_same(&gc, &st->style)) {
		st->style = gc;
		st->style_ready = true;
		force = true;
	}
	// A new width or line count needs a fresh, blank screen, so every line is drawn again.
	if (!st->status_ready || st->status.gd->width != width || st->status.gd->height != lines) {
		if (st->status_ready)
			screen_release(&st->status);
		st->status = screen{};
		screen_setup(&st->status, width, lines, 0);
		st->status_ready = true;
		force = true;
	}
	if (c->flags & client_flag_status_force)
		force = true;

	screen_writer w;
	screen_write_start(&w, &st->status);
	options_entry *o = options_lookup(oo, "status-format");
	for (unsigned i = 0; i < lines; i++) {
		status_line_record *sl = &st->lines[i];
		options_array_item *a = o != nullptr ? options_list_get(o, i) : nullptr;
		// Lines with no status-format entry expand to empty text and are left blank.
		const char *item = a != nullptr ? options_list_item_string(a).c_str() : nullptr;
		std::string text = item != nullptr ? format_expand_text_time(ft, item) : "";
		// Without force, a line is drawn only when its expanded text differs from what was last
		// drawn.
		if (!force && sl->drawn && text == sl->text)
			continue;
		changed = true;
		// The row is filled with spaces in the status style, then the cursor goes back so
		// format_draw starts at column 0 and records clickable ranges.
		screen_write_cursormove(&w, 0, (int)i, false);
		for (unsigned x = 0; x < width; x++)
			screen_write_put_char(&w, &gc, ' ');
		screen_write_cursormove(&w, 0, (int)i, false);
		sl->ranges.clear();
		if (item != nullptr)
			format_draw(&w, &gc, width, text, &sl->ranges, false);
		sl->text = std::move(text);
		sl->drawn = true;
	}
	// Lines past the current count lose their ranges and drawn flag, so clicks there find nothing
	// and a later larger count draws them again.
	for (unsigned i = lines; i < STATUS_LINES_LIMIT; i++) {
		st->lines[i].ranges.clear();
		st->lines[i].drawn = false;
	}
	screen_write_stop(&w);
	log_line("%s exit: force=%d, changed=%d", "status_redraw", (int)force, (int)changed);
	return force || changed;
}

void
status_push(status_state *st)
{
	// Pushes nest: only the first makes the screen, and only the matching last pop releases it.
	if (st->push_count++ == 0)
		st->pushed = std::make_unique<screen>();
}

void
status_pop(status_state *st)
{
	// A pop without a push is ignored.
	if (st->push_count == 0)
		return;
	if (--st->push_count == 0) {
		screen_release(st->pushed.get());
		st->pushed.reset();
		// The cleared snapshot makes the next status_pushed_changed report a change.
		st->pushed_before.clear();
	}
}

unsigned
status_pushed_prepare(status_state *st, unsigned width)
{
	unsigned lines = status_line_count(st->c);
	if (lines > STATUS_LINES_LIMIT)
		lines = STATUS_LINES_LIMIT;
	// Without status lines the pushed screen still gets one row, e.g. 3 lines copy rows 0 and 1
	// and return 2, while 0 lines return 0.
	unsigned rows = lines == 0 ? 1 : lines;
	screen *s = st->pushed.get();
	if (s->gd == nullptr || s->gd->width != width || s->gd->height != rows) {
		if (s->gd != nullptr)
			screen_release(s);
		*s = screen{};
		screen_setup(s, width, rows, 0);
	}
	screen_writer w;
	screen_write_start(&w, s);
	// The status lines above the last are copied, so a message or prompt covers only the last
	// line.
	if (st->status_ready && lines > 1) {
		screen_write_cursormove(&w, 0, 0, false);
		screen_write_copy_cells(&w, &st->status, 0, 0, width, lines - 1);
	}
	screen_write_stop(&w);
	return rows - 1;
}

void
status_client_style(client *c, const char *option, grid_cell *gc)
{
	format_context_ptr ft_owner = format_context_create(c, nullptr, 0, 0);
	format_context *ft = ft_owner.get();
	format_defaults(ft, c, nullptr, nullptr, nullptr);
	style_apply_to_cell(gc, c->session->oo, option, ft);
}

void
status_pushed_clear_row(screen_writer *w, const grid_cell *gc, unsigned row, unsigned width)
{
	screen_write_cursormove(w, 0, (int)row, false);
	for (unsigned x = 0; x < width; x++)
		screen_write_put_char(w, gc, ' ');
	screen_write_cursormove(w, 0, (int)row, false);
}

// Snapshots every cell of the pushed screen and compares it with the previous snapshot; a
// different size counts as changed. Needs the screen prepared, since gd is read unchecked.
bool
status_pushed_changed(status_state *st)
{
	screen *s = st->pushed.get();
	std::vector<grid_cell> now;
	now.reserve((size_t)s->gd->width * s->gd->height);
	for (unsigned y = 0; y < s->gd->height; y++) {
		for (unsigned x = 0; x < s->gd->width; x++) {
			grid_cell gc;
			grid_get_cell(s->gd.get(), x, y, &gc);
			now.push_back(gc);
		}
	}
	bool same = now.size() == st->pushed_before.size();
	for (size_t i = 0; same && i < now.size(); i++)
		same = grid_cell_same(&now[i], &st->pushed_before[i]);
	st->pushed_before = std::move(now);
	return !same;
}

bool
status_update(client *c)
{
	status_state *st = status_get(c);
	// A message takes priority over the prompt, and both over the status lines; a pushed screen
	// with neither still reports a change.
	if (st->message != nullptr)
		return status_message_draw(c);
	if (st->prompt != nullptr)
		return status_prompt_draw(c);
	if (st->pushed == nullptr)
		return status_redraw(c);
	return true;
}
