// A client drawn whole by the terminal layer and rendered by libvterm: a
// window of panes placed by hand in a session, shown on a client whose
// terminal writes into a string.
#pragma once

#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "format/format.h"
#include "model/environ.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "terminal/screen_redraw.h"
#include "terminal/terminal_tables.h"
#include "terminal/tty.h"

#include "../model_fixture.h"
#include "tty_capture.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

// A pane's column, row, width and height in cells within its window; build writes x and y into the
// pane's offsets and resizes it to w x h.
struct pane_place {
	unsigned x, y, w, h;
};

// The client's terminal output collects in bytes until redraw feeds it to vt, so tests read the
// rendered screen through at, ch, row and green.
struct redraw_fixture : object_model_fixture {
	std::string bytes;
	session *s = nullptr;
	window *w = nullptr;
	client *c = nullptr;
	VTerm *vt = nullptr;

	void
	SetUp() override
	{
		if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
			setlocale(LC_CTYPE, "en_US.UTF-8");
		terminal_tables_install();
		format_install_style_expander();
		object_model_fixture::SetUp();
	}
	void
	TearDown() override
	{
		model_free_all();
		// vt is still null if build never ran, or if a test freed it and cleared the pointer
		// before building again.
		if (vt != nullptr)
			vterm_free(vt);
		object_model_fixture::TearDown();
	}

	// A window of wx x wy with panes placed by hand, shown on a client
	// whose terminal is tw x th.
	void
	build(unsigned wx, unsigned wy, const std::vector<pane_place> &panes, unsigned tw,
	    unsigned th)
	{
		s = model_add_session("test");
		w = window_create(wx, wy, 0, 0);
		for (const pane_place &p : panes) {
			window_pane *wp = window_add_pane(w, nullptr, 0, spawn_flag_full_size);
			wp->x_offset = p.x;
			wp->y_offset = p.y;
			window_pane_resize(wp, p.w, p.h);
		}
		// The first pane is made active, so the border colouring starts from that pane.
		window_set_active_pane(w, w->panes[0].get(), false);
		std::string cause;
		winlink *wl = session_link_window(s, w, 0, &cause);
		ASSERT_NE(wl, nullptr) << cause;
		session_make_current(s, wl);

		model().clients.push_back(std::make_unique<client>());
		c = model().clients.back().get();
		c->name = "test";
		c->session = s;
		c->flags = client_flag_identified | client_flag_utf8 | client_flag_attached;
		c->tty = std::unique_ptr<client_tty, void (*)(client_tty *)>(
		    new client_tty, tty_destroy);
		ASSERT_NO_FATAL_FAILURE(tty_capture_open(
		    c->tty.get(), &bytes, &tty_capture_ops, "xterm-256color", tw, th));
		// libvterm takes rows before columns, hence th before tw.
		vt = vterm_new((int)th, (int)tw);
		vterm_set_utf8(vt, 1);
		vterm_screen_reset(vterm_obtain_screen(vt), 1);
	}
	// Writes text into a pane's screen.
	void
	fill(unsigned pane, const char *text)
	{
		window_pane *wp = w->panes[pane].get();
		screen_writer ctx;
		screen_write_start(&ctx, &wp->base);
		grid_cell gc = grid_default_cell;
		// Each byte is written as a cell of its own, so text is meant to hold one-byte characters.
		for (const char *p = text; *p != '\0'; p++) {
			utf8_from_byte(&gc.data, (unsigned char)*p);
			screen_write_cell(&ctx, &gc);
		}
		screen_write_stop(&ctx);
	}
	void
	redraw()
	{
		// The flag asks for the whole client to be drawn; the loop then drains the terminal's
		// pending output so bytes holds all of it before libvterm reads it.
		c->flags |= client_flags_redraw_all;
		screen_redraw_client(c);
		while (tty_out_pending(c->tty.get()) != 0)
			tty_write_ready(c->tty.get());
		vterm_input_write(vt, bytes.data(), bytes.size());
		// Cleared so the next redraw feeds libvterm only new output.
		bytes.clear();
	}
	VTermScreenCell
	at(unsigned x, unsigned y)
	{
		VTermScreenCell cell;
		vterm_screen_get_cell(vterm_obtain_screen(vt), VTermPos{ (int)y, (int)x }, &cell);
		return cell;
	}
	uint32_t
	ch(unsigned x, unsigned y)
	{
		return at(x, y).chars[0];
	}
	std::string
	row(unsigned y)
	{
		std::string out;
		int cols, rows;
		vterm_get_size(vt, &rows, &cols);
		for (int x = 0; x < cols; x++) {
			uint32_t u = ch((unsigned)x, y);
			// An empty cell reads as 0 and is shown as a space.
			if (u == 0)
				u = ' ';
			if (u < 0x80)
				out += (char)u;
			else
				out += u >= 0x2500 && u < 0x2580 ? "#" : "?";
		}
		return out;
	}
	bool
	green(unsigned x, unsigned y)
	{
		VTermScreenCell cell = at(x, y);
		// True only for palette colour 2; default or RGB colours give false.
		return VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx == 2;
	}
};
