// The client terminal: attributes and colours, reduced to what the
// terminal can show.
#include "base/log.h"
#include "base/str_printf.h"
#include "emulation/colour.h"
#include "model/options.h"
#include "terminal/tty.h"

#include <cstdlib>

void
tty_attr_reset(client_tty *tty)
{
	// rmacs is sent only when the current cell has the charset attribute and line drawing is
	// needed, the same test that sent smacs, so the terminal leaves the alternate set before sgr0.
	if ((tty->cell.attr & GRID_ATTR_CHARSET) && tty_line_drawing_needed(tty))
		tty_out_cap(tty, TTYC_rmacs);
	tty_out_cap(tty, TTYC_sgr0);
	// Both the current cell and last_drawn are cleared, so the next tty_apply_cell_style cannot
	// skip its output as unchanged.
	tty->cell = grid_default_cell;
	tty->last_drawn = grid_default_cell;
}

static int
tty_colour_count(const client_tty *tty)
{
	// DESC_256 overrides the colors capability, giving 256 even when colors reports fewer.
	if (tty->term->flags & DESC_256)
		return 256;
	return tty_cap_number(tty->term, TTYC_colors);
}

// Reduces one colour (foreground when fg) to what the terminal can show.
static void
tty_check_colour(const client_tty *tty, const pane_palette *palette, grid_cell *gc, bool fg)
{
	int *c = fg ? &gc->fg : &gc->bg;
	// Palette lookup comes first; a foreground 0 to 7 with the bright attribute is looked up as 90
	// to 97, so colour 3 with GRID_ATTR_BRIGHT looks up 93.
	if (!(gc->flags & GRID_FLAG_NOPALETTE)) {
		int look = *c;
		if (fg && look >= 0 && look < 8 && (gc->attr & GRID_ATTR_BRIGHT))
			look += 90;
		int hit = pane_palette_lookup(palette, look);
		if (hit != -1)
			*c = hit;
	}
	// RGB colours pass untouched only when the terminal flags RGBCOLOURS; otherwise they are
	// reduced below.
	if (COLOUR_IS_RGB(*c) && (tty->term->flags & RGBCOLOURS))
		return;
	int colours = tty_colour_count(tty);
	// Eight colours: the nearest of the eight to the colour itself (the
	// sixteen-colour reduction would turn light yellows and whites into
	// red once its bright half is folded onto the dark one).
	if (colours < 16 && (COLOUR_IS_RGB(*c) || COLOUR_IS_256(*c))) {
		*c = colour_nearest_8(*c);
		return;
	}
	// RGB goes to the 256 palette first, so the branch after it can reduce it further when the
	// terminal has fewer than 256 colours.
	if (COLOUR_IS_RGB(*c)) {
		unsigned char r, g, b;
		colour_rgb_parts(*c, &r, &g, &b);
		*c = colour_nearest_256(r, g, b);
	}
	if (COLOUR_IS_256(*c)) {
		if (colours >= 256)
			return;
		// A basic index of 8 or more is the bright half: with 16 colours, 12 becomes 94 (12 - 8 +
		// 90).
		int basic = colour_256_to_basic(*c & 0xff);
		if (basic >= 8)
			*c = colours >= 16 ? basic - 8 + 90 : basic - 8;
		else
			*c = basic;
		return;
	}
	// With fewer than 16 colours, 90 to 97 fold onto 0 to 7 and, for the foreground only, bold
	// stands in: 93 becomes 3 with GRID_ATTR_BRIGHT.
	if (*c >= 90 && *c <= 97 && colours < 16) {
		*c -= 90;
		if (fg)
			gc->attr |= GRID_ATTR_BRIGHT;
	}
}

static void
tty_check_us(const pane_palette *palette, grid_cell *gc)
{
	// Underline colour 0 means none and is not looked up; 256-palette values become RGB because
	// tty_colour_us writes only RGB values.
	if (!(gc->flags & GRID_FLAG_NOPALETTE) && gc->us != 0) {
		int hit = pane_palette_lookup(palette, gc->us);
		if (hit != -1)
			gc->us = hit;
	}
	if (COLOUR_IS_256(gc->us))
		gc->us = colour_to_rgb(gc->us);
}

static void
tty_colour_fg(client_tty *tty, int fg)
{
	const tty_description *term = tty->term;
	if (COLOUR_IS_RGB(fg)) {
		unsigned char r, g, b;
		colour_rgb_parts(fg, &r, &g, &b);
		tty_out_cap3(tty, tty_cap_present(term, TTYC_setrgbf) ? TTYC_setrgbf : TTYC_setrgbb,
		    r, g, b);
	} else if (COLOUR_IS_256(fg))
		tty_out_cap1(
		    tty, tty_cap_present(term, TTYC_setaf) ? TTYC_setaf : TTYC_setab, fg & 0xff);
	else if (fg >= 90 && fg <= 97) {
		// With DESC_256 the bright colour is written as its own SGR number; otherwise setaf gets
		// fg - 82, so 91 becomes 9.
		if (term->flags & DESC_256)
			tty_out_string(tty, string_printf("\033[%dm", fg));
		else
			tty_out_cap1(tty, TTYC_setaf, fg - 82);
	} else
		tty_out_cap1(tty, TTYC_setaf, fg);
	// The colour sent is recorded in tty->cell, which tty_apply_colours compares against to skip
	// repeats.
	tty->cell.fg = fg;
}

static void
tty_colour_bg(client_tty *tty, int bg)
{
	const tty_description *term = tty->term;
	if (COLOUR_IS_RGB(bg)) {
		unsigned char r, g, b;
		colour_rgb_parts(bg, &r, &g, &b);
		tty_out_cap3(tty, TTYC_setrgbb, r, g, b);
	} else if (COLOUR_IS_256(bg))
		tty_out_cap1(tty, TTYC_setab, bg & 0xff);
	else if (bg >= 90 && bg <= 97) {
		// The background SGR is the foreground number plus 10, so 92 is written as 102; without
		// DESC_256, 92 - 82 gives setab 10.
		if (term->flags & DESC_256)
			tty_out_string(tty, string_printf("\033[%dm", bg + 10));
		else
			tty_out_cap1(tty, TTYC_setab, bg - 82);
	} else
		tty_out_cap1(tty, TTYC_setab, bg);
	tty->cell.bg = bg;
}

static void
tty_colour_us(client_tty *tty, int us)
{
	const tty_description *term = tty->term;
	if (us == 0)
		tty_out_cap(tty, TTYC_ol);
	else if (COLOUR_IS_RGB(us)) {
		unsigned char r, g, b;
		colour_rgb_parts(us, &r, &g, &b);
		// Packs the three parts into one integer: r 255, g 128, b 0 gives 16711680 + 32768 + 0 =
		// 16744448.
		int value = 65536 * r + 256 * g + b;
		if (tty_cap_present(term, TTYC_Setulc))
			tty_out_cap1(tty, TTYC_Setulc, value);
		else if (tty_cap_present(term, TTYC_setal) && tty_cap_flag(term, TTYC_RGB))
			tty_out_cap1(tty, TTYC_setal, value);
	}
	// Values other than 0 and RGB are recorded without being written.
	tty->cell.us = us;
}

static void
tty_apply_colours(client_tty *tty, const grid_cell *gc)
{
	const tty_description *term = tty->term;
	grid_cell *cur = &tty->cell;
	// Nothing is sent when all three colours already match the terminal's current cell.
	if (gc->fg == cur->fg && gc->bg == cur->bg && gc->us == cur->us)
		return;

	if (COLOUR_IS_DEFAULT(gc->fg) || COLOUR_IS_DEFAULT(gc->bg)) {
		// Without AX but with op, default colours are reached through a full reset, which sets
		// tty->cell to the default cell, so the checks below then resend any colour that is not
		// default.
		if (!tty_cap_flag(term, TTYC_AX) && tty_cap_present(term, TTYC_op))
			tty_attr_reset(tty);
		else {
			if (COLOUR_IS_DEFAULT(gc->fg) && !COLOUR_IS_DEFAULT(cur->fg)) {
				// With AX, SGR 39 restores the default foreground; otherwise white (7) stands in
				// for it, and is skipped when the terminal already shows 7.
				if (tty_cap_flag(term, TTYC_AX))
					tty_out_string(tty, "\033[39m");
				else if (cur->fg != 7)
					tty_out_cap1(tty, TTYC_setaf, 7);
				cur->fg = gc->fg;
			}
			if (COLOUR_IS_DEFAULT(gc->bg) && !COLOUR_IS_DEFAULT(cur->bg)) {
				if (tty_cap_flag(term, TTYC_AX))
					tty_out_string(tty, "\033[49m");
				else if (cur->bg != 0)
					tty_out_cap1(tty, TTYC_setab, 0);
				cur->bg = gc->bg;
			}
		}
	}
	if (!COLOUR_IS_DEFAULT(gc->fg) && gc->fg != cur->fg)
		tty_colour_fg(tty, gc->fg);
	if (!COLOUR_IS_DEFAULT(gc->bg) && gc->bg != cur->bg)
		tty_colour_bg(tty, gc->bg);
	if (gc->us != cur->us)
		tty_colour_us(tty, gc->us);
}

static bool
tty_italics_as_standout(const client_tty *tty)
{
	if (!tty_cap_present(tty->term, TTYC_sitm))
		return true;
	// With sitm present, standout still stands in for italics when the default-terminal option is
	// "screen" or begins with "screen-"; with no server options yet, sitm is used.
	if (global_server_options == nullptr)
		return false;
	const std::string &dt = options_text(global_server_options, "default-terminal");
	return dt == "screen" || dt.starts_with("screen-");
}

void
tty_apply_cell_style(
    client_tty *tty, const grid_cell *gc, const grid_cell *defaults, const pane_palette *palette)
{
	const tty_description *term = tty->term;
	// Colour 8 stands for the pane default here; cells flagged GRID_FLAG_NOPALETTE keep 8 as it
	// is.
	grid_cell work = *gc;
	if (!(gc->flags & GRID_FLAG_NOPALETTE)) {
		if (work.fg == 8)
			work.fg = defaults->fg;
		if (work.bg == 8)
			work.bg = defaults->bg;
	}
	const grid_cell &last = tty->last_drawn;
	// The comparison uses last_drawn, which holds the colours as requested rather than as reduced,
	// so a cell asked for twice in a row is skipped before any reduction work.
	if (work.attr == last.attr && work.fg == last.fg && work.bg == last.bg &&
	    work.us == last.us)
		return;
	const grid_cell requested = work;

	// Without setab, background is shown through reverse: a background other than 0 or default
	// turns reverse on, and a reverse cell whose foreground is not 7 or default loses reverse.
	if (!tty_cap_present(term, TTYC_setab)) {
		if (work.attr & GRID_ATTR_REVERSE) {
			if (work.fg != 7 && !COLOUR_IS_DEFAULT(work.fg))
				work.attr &= ~GRID_ATTR_REVERSE;
		} else if (work.bg != 0 && !COLOUR_IS_DEFAULT(work.bg))
			work.attr |= GRID_ATTR_REVERSE;
	}
	tty_check_colour(tty, palette, &work, true);
	tty_check_colour(tty, palette, &work, false);
	tty_check_us(palette, &work);

	// Attributes are never turned off one by one: if the terminal shows one the cell lacks, or an
	// underline colour must go to none, everything is reset and then sent again.
	if ((tty->cell.attr & ~work.attr) != 0 || (tty->cell.us != 0 && work.us == 0))
		tty_attr_reset(tty);
	tty_apply_colours(tty, &work);

	// After a reset tty->cell.attr is 0, so every attribute of the cell counts as changed and is
	// written.
	int changed = work.attr & ~tty->cell.attr;
	tty->cell.attr = work.attr;
	if (changed & GRID_ATTR_BRIGHT)
		tty_out_cap(tty, TTYC_bold);
	if (changed & GRID_ATTR_DIM)
		tty_out_cap(tty, TTYC_dim);
	if (changed & GRID_ATTR_ITALICS)
		tty_out_cap(tty, tty_italics_as_standout(tty) ? TTYC_smso : TTYC_sitm);
	if (changed & GRID_ATTR_ALL_UNDERSCORE) {
		// Plain underline, or a terminal without Smulx, uses smul; otherwise Smulx takes the style
		// number 2 to 5.
		if ((changed & GRID_ATTR_UNDERSCORE) || !tty_cap_present(term, TTYC_Smulx))
			tty_out_cap(tty, TTYC_smul);
		else if (changed & GRID_ATTR_UNDERSCORE_2)
			tty_out_cap1(tty, TTYC_Smulx, 2);
		else if (changed & GRID_ATTR_UNDERSCORE_3)
			tty_out_cap1(tty, TTYC_Smulx, 3);
		else if (changed & GRID_ATTR_UNDERSCORE_4)
			tty_out_cap1(tty, TTYC_Smulx, 4);
		else if (changed & GRID_ATTR_UNDERSCORE_5)
			tty_out_cap1(tty, TTYC_Smulx, 5);
	}
	if (changed & GRID_ATTR_BLINK)
		tty_out_cap(tty, TTYC_blink);
	if (changed & GRID_ATTR_REVERSE)
		tty_out_cap(tty, tty_cap_present(term, TTYC_rev) ? TTYC_rev : TTYC_smso);
	if (changed & GRID_ATTR_HIDDEN)
		tty_out_cap(tty, TTYC_invis);
	if (changed & GRID_ATTR_STRIKETHROUGH)
		tty_out_cap(tty, TTYC_smxx);
	if (changed & GRID_ATTR_OVERLINE)
		tty_out_cap(tty, TTYC_Smol);
	if ((changed & GRID_ATTR_CHARSET) && tty_line_drawing_needed(tty))
		tty_out_cap(tty, TTYC_smacs);
	// Stores the pre-reduction request, matching the comparison at the top of this function.
	tty->last_drawn = requested;
}

void
tty_cell_defaults(client_tty *tty, const grid_cell *defaults, const pane_palette *palette, int bg)
{
	// A blank default cell with only the background set, so erases that follow fill with that
	// background.
	grid_cell gc = grid_default_cell;
	gc.bg = bg;
	tty_apply_cell_style(tty, &gc, defaults, palette);
}
