// The prompt's completion menu: an overlay with up to ten candidates in a
// frame next to the prompt, chosen with the keys 0 to 9.
#include "commands/status_menu.h"

#include <memory>
#include <string>
#include <vector>

#include "base/callback_arg.h"
#include "commands/cmd_queue.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "emulation/utf8_glyph.h"
#include "emulation/utf8_string.h"
#include "model/client.h"
#include "terminal/overlay.h"
#include "terminal/tty.h"
#include "terminal/tty_draw.h"

// One open menu; owned by the client's overlay (freed by its free
// callback).
struct completion_menu {
	std::vector<std::string> items;
	unsigned px = 0, py = 0; // top left corner on the terminal
	screen s; // the frame and items, drawn once
	void (*choose)(client *c, const char *choice) = nullptr;
};

static void
menu_draw(client *c, void *data, void *)
{
	auto *m = static_cast<completion_menu *>(data);
	if (c->tty == nullptr)
		return;
	for (unsigned y = 0; y < m->s.gd->height; y++)
		tty_draw_line(c->tty.get(), &m->s, 0, y, m->s.gd->width, m->px, m->py + y,
		    &grid_default_cell, nullptr);
}

static int
menu_key(client *c, void *data, queue_event *event)
{
	auto *m = static_cast<completion_menu *>(data);
	keycode key = event->key & ~KEYFLAG_MASK;
	if (key >= '0' && key <= '9') {
		size_t i = key - '0';
		if (i < m->items.size() && m->choose != nullptr)
			m->choose(c, m->items[i].c_str());
		return 1;
	}
	if (key == 27 || key == 'q' || key == 3) // Escape, q, C-c
		return 1;
	return 2; // closed; the key goes on to the prompt
}

static void
menu_free(client *, void *data)
{
	auto m = callback_arg_take<completion_menu>(data);
	screen_release(&m->s);
}

void
status_menu_show(client *c, const std::vector<std::string> &items, unsigned x, unsigned bottom,
    void (*choose)(client *c, const char *choice))
{
	if (c->tty == nullptr || items.empty())
		return;
	auto m = std::make_unique<completion_menu>();
	m->items = items;
	m->choose = choose;
	unsigned width = 0;
	for (const std::string &item : items) {
		unsigned w = utf8_string_width(item);
		if (w > width)
			width = w;
	}
	width += 8; // frame, spaces and the key in parentheses
	unsigned height = (unsigned)items.size() + 2;
	unsigned tw = c->tty->width, th = c->tty->height;
	if (width > tw || height > th)
		return;
	m->px = x + width > tw ? tw - width : x;
	m->py = bottom >= height ? bottom - height : 0;

	screen_setup(&m->s, width, height, 0);
	screen_writer w;
	screen_write_start(&w, &m->s);
	screen_write_frame(&w, width, height, &grid_default_cell, nullptr);
	for (size_t i = 0; i < items.size(); i++) {
		screen_write_cursormove(&w, 2, (int)i + 1, false);
		screen_write_print_limited(
		    &w, (int)width - 8, &grid_default_cell, "%s", items[i].c_str());
		screen_write_cursormove(&w, (int)width - 5, (int)i + 1, false);
		screen_write_print(&w, &grid_default_cell, "(%zu)", i);
	}
	screen_write_stop(&w);

	client_overlay overlay;
	overlay.draw = menu_draw;
	overlay.key = menu_key;
	overlay.free = menu_free;
	overlay.data = callback_arg_give(std::move(m));
	overlay_set(c, 0, &overlay);
}
