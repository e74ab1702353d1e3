// CSI sequences: parameters, cursor and editing, modes, SGR, reports and
// window operations.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/input_private.h"

#ifndef VORN_VERSION
// Used only in the reply to CSI > q (XDA); a build that does not define the version answers with
// this placeholder instead.
#define VORN_VERSION "unknown"
#endif

// One value per CSI command input_csi_run handles; csi_table maps final byte plus intermediates to
// these, so two entries can share one value (HPA for 'G' and '`', CUP for 'H' and 'f').
enum input_csi_type {
	INPUT_CSI_CBT,
	INPUT_CSI_CHT,
	INPUT_CSI_CNL,
	INPUT_CSI_CPL,
	INPUT_CSI_CUB,
	INPUT_CSI_CUD,
	INPUT_CSI_CUF,
	INPUT_CSI_CUP,
	INPUT_CSI_CUU,
	INPUT_CSI_DA,
	INPUT_CSI_DA_TWO,
	INPUT_CSI_DCH,
	INPUT_CSI_DECSCUSR,
	INPUT_CSI_DECSTBM,
	INPUT_CSI_DL,
	INPUT_CSI_DSR,
	INPUT_CSI_ECH,
	INPUT_CSI_ED,
	INPUT_CSI_EL,
	INPUT_CSI_HPA,
	INPUT_CSI_ICH,
	INPUT_CSI_IL,
	INPUT_CSI_KEYBOARD_POP,
	INPUT_CSI_KEYBOARD_PUSH,
	INPUT_CSI_KEYBOARD_QUERY,
	INPUT_CSI_KEYBOARD_SET,
	INPUT_CSI_MODOFF,
	INPUT_CSI_MODSET,
	INPUT_CSI_RCP,
	INPUT_CSI_REP,
	INPUT_CSI_RM,
	INPUT_CSI_RM_PRIVATE,
	INPUT_CSI_SCP,
	INPUT_CSI_SD,
	INPUT_CSI_SGR,
	INPUT_CSI_SM,
	INPUT_CSI_SM_PRIVATE,
	INPUT_CSI_SU,
	INPUT_CSI_TBC,
	INPUT_CSI_VPA,
	INPUT_CSI_WINOPS,
	INPUT_CSI_XDA,
};

// Sorted by final byte, then intermediates, for bisection.
static const input_table_entry csi_table[] = {
	{ '@', "", INPUT_CSI_ICH },
	{ 'A', "", INPUT_CSI_CUU },
	{ 'B', "", INPUT_CSI_CUD },
	{ 'C', "", INPUT_CSI_CUF },
	{ 'D', "", INPUT_CSI_CUB },
	{ 'E', "", INPUT_CSI_CNL },
	{ 'F', "", INPUT_CSI_CPL },
	{ 'G', "", INPUT_CSI_HPA },
	{ 'H', "", INPUT_CSI_CUP },
	{ 'I', "", INPUT_CSI_CHT },
	{ 'J', "", INPUT_CSI_ED },
	{ 'K', "", INPUT_CSI_EL },
	{ 'L', "", INPUT_CSI_IL },
	{ 'M', "", INPUT_CSI_DL },
	{ 'P', "", INPUT_CSI_DCH },
	{ 'S', "", INPUT_CSI_SU },
	{ 'T', "", INPUT_CSI_SD },
	{ 'X', "", INPUT_CSI_ECH },
	{ 'Z', "", INPUT_CSI_CBT },
	{ '`', "", INPUT_CSI_HPA },
	{ 'b', "", INPUT_CSI_REP },
	{ 'c', "", INPUT_CSI_DA },
	{ 'c', ">", INPUT_CSI_DA_TWO },
	{ 'd', "", INPUT_CSI_VPA },
	{ 'f', "", INPUT_CSI_CUP },
	{ 'g', "", INPUT_CSI_TBC },
	{ 'h', "", INPUT_CSI_SM },
	{ 'h', "?", INPUT_CSI_SM_PRIVATE },
	{ 'l', "", INPUT_CSI_RM },
	{ 'l', "?", INPUT_CSI_RM_PRIVATE },
	{ 'm', "", INPUT_CSI_SGR },
	{ 'm', ">", INPUT_CSI_MODSET },
	{ 'n', "", INPUT_CSI_DSR },
	{ 'n', ">", INPUT_CSI_MODOFF },
	{ 'q', " ", INPUT_CSI_DECSCUSR },
	{ 'q', ">", INPUT_CSI_XDA },
	{ 'r', "", INPUT_CSI_DECSTBM },
	{ 's', "", INPUT_CSI_SCP },
	{ 't', "", INPUT_CSI_WINOPS },
	{ 'u', "", INPUT_CSI_RCP },
	{ 'u', "<", INPUT_CSI_KEYBOARD_POP },
	{ 'u', "=", INPUT_CSI_KEYBOARD_SET },
	{ 'u', ">", INPUT_CSI_KEYBOARD_PUSH },
	{ 'u', "?", INPUT_CSI_KEYBOARD_QUERY },
};

// Splits the parameter bytes; false when the sequence must be ignored.
static bool
input_split_params(input_parser *ictx)
{
	// Only the strings of the previous sequence's parameters are cleared, so no stale colon-form
	// text survives into this one; numbers are simply overwritten.
	for (unsigned i = 0; i < ictx->param_list_len; i++)
		ictx->params[i].str.clear();
	ictx->param_list_len = 0;
	// An empty parameter buffer yields zero parameters, not one missing one; input_param_value
	// then returns each caller's default because every index is out of range.
	if (ictx->param_len == 0)
		return true;

	const char *p = ictx->param_buf, *end = p + ictx->param_len;
	// Each pass takes one ';'-separated piece: empty is missing, any ':' makes it a verbatim
	// string, anything else must be all decimal digits. "1;;38:2::1:2:3" gives number 1, missing,
	// and string "38:2::1:2:3".
	for (;;) {
		const char *stop = p;
		bool colon = false;
		while (stop < end && *stop != ';') {
			colon |= *stop == ':';
			stop++;
		}
		size_t len = (size_t)(stop - p);
		// Checked before the slot is taken, so at most INPUT_PARAMS_MAX - 1 parameters fit; one
		// more drops the whole sequence rather than truncating it.
		if (ictx->param_list_len + 1 >= INPUT_PARAMS_MAX)
			return false;
		input_param &ip = ictx->params[ictx->param_list_len++];
		if (len == 0) {
			ip.type = INPUT_MISSING;
			EMULATION_LOG("parameter %u: missing", ictx->param_list_len - 1);
		} else if (colon) {
			ip.type = INPUT_STRING;
			ip.str.assign(p, len);
			EMULATION_LOG(
			    "parameter %u: string %s", ictx->param_list_len - 1, ip.str.c_str());
		} else {
			long long n = 0;
			for (size_t i = 0; i < len; i++) {
				if (p[i] < '0' || p[i] > '9')
					return false;
				n = n * 10 + (p[i] - '0');
				// Tested after every digit, so the long long never overflows; "2147483648" rejects
				// the sequence while "2147483647" is kept.
				if (n > INT_MAX)
					return false;
			}
			ip.type = INPUT_NUMBER;
			ip.num = (int)n;
			EMULATION_LOG("parameter %u: number %d", ictx->param_list_len - 1, ip.num);
		}
		// A trailing ';' runs one more pass with p at end, adding a final missing parameter: "5;"
		// yields number 5 then missing.
		if (stop == end)
			break;
		p = stop + 1;
	}
	return true;
}

// Returns def for an absent or missing parameter, -1 for a colon-form string, otherwise the number
// raised to minimum; since numbers are never negative, -1 means unusable, or absent when def is
// -1. "CSI 0 A" gives max(0, 1) = 1.
static int
input_param_value(input_parser *ictx, unsigned index, int minimum, int def)
{
	if (index >= ictx->param_list_len)
		return def;
	const input_param &ip = ictx->params[index];
	if (ip.type == INPUT_MISSING)
		return def;
	if (ip.type == INPUT_STRING)
		return -1;
	return std::max(ip.num, minimum);
}

// SM and RM: each numeric parameter is applied in order; missing and string parameters are
// skipped. Mode 34 is inverted: setting it clears MODE_CURSOR_VERY_VISIBLE.
static void
input_csi_mode(input_parser *ictx, bool set)
{
	screen_writer *ctx = ictx->ctx;
	for (unsigned i = 0; i < ictx->param_list_len; i++) {
		int n = input_param_value(ictx, i, 0, -1);
		if (n == -1)
			continue;
		if (n == 4) {
			if (set)
				screen_write_mode_set(ctx, MODE_INSERT);
			else
				screen_write_mode_clear(ctx, MODE_INSERT);
		} else if (n == 34) {
			if (set)
				screen_write_mode_clear(ctx, MODE_CURSOR_VERY_VISIBLE);
			else
				screen_write_mode_set(ctx, MODE_CURSOR_VERY_VISIBLE);
		} else
			EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
	}
}

static void
mode_toggle(screen_writer *ctx, bool set, int mode)
{
	if (set)
		screen_write_mode_set(ctx, mode);
	else
		screen_write_mode_clear(ctx, mode);
}

// DEC private SM and RM, applied to every parameter in turn, so "CSI ? 1;25 h" sets both modes.
static void
input_csi_private_mode(input_parser *ictx, bool set)
{
	screen_writer *ctx = ictx->ctx;
	screen *s = ctx->s;
	for (unsigned i = 0; i < ictx->param_list_len; i++) {
		int n = input_param_value(ictx, i, 0, -1);
		if (n == -1)
			continue;
		switch (n) {
		case 1: // DECCKM
			mode_toggle(ctx, set, MODE_KCURSOR);
			break;
		case 3: // DECCOLM
			// DECCOLM does not resize: set and reset alike home the cursor and erase the screen
			// with the current background.
			screen_write_cursormove(ctx, 0, 0, true);
			screen_write_erase_screen(ctx, ictx->cell.cell.bg);
			break;
		case 6: // DECOM
			mode_toggle(ctx, set, MODE_ORIGIN);
			// The cursor goes to the home position after DECOM changes, in both directions.
			screen_write_cursormove(ctx, 0, 0, true);
			break;
		case 7: // DECAWM
			mode_toggle(ctx, set, MODE_WRAP);
			break;
		case 12:
			mode_toggle(ctx, set, MODE_CURSOR_BLINKING);
			// Set in both directions, marking that the program chose the blink state itself,
			// whichever way it chose.
			screen_write_mode_set(ctx, MODE_CURSOR_BLINKING_SET);
			break;
		case 25: // DECTCEM
			mode_toggle(ctx, set, MODE_CURSOR);
			break;
		case 47:
		case 1047:
			// 47 and 1047 pass false where 1049 passes true; otherwise the three switch the
			// alternate screen the same way.
			if (set)
				screen_write_alternateon(ctx, &ictx->cell.cell, false);
			else
				screen_write_alternateoff(ctx, &ictx->cell.cell, false);
			break;
		case 1000:
		case 1002:
		case 1003:
			// Clearing every mouse mode first keeps at most one tracking mode on, and resetting
			// any one of 1000, 1002 or 1003 turns off all of them.
			screen_write_mode_clear(ctx, ALL_MOUSE_MODES);
			if (set) {
				screen_write_mode_set(ctx,
				    n == 1000       ? MODE_MOUSE_STANDARD
				        : n == 1002 ? MODE_MOUSE_BUTTON
				                    : MODE_MOUSE_ALL);
			}
			break;
		case 1001:
			if (set)
				EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
			else
				screen_write_mode_clear(ctx, ALL_MOUSE_MODES);
			break;
		case 1004:
			if (!set) {
				screen_write_mode_clear(ctx, MODE_FOCUSON);
				break;
			}
			// Already on: returning here avoids sending a second focus report when a program
			// repeats the request.
			if (s->mode & MODE_FOCUSON)
				break;
			screen_write_mode_set(ctx, MODE_FOCUSON);
			// The current focus is reported at once, and only for a real pane when focus events
			// are enabled globally; a missing focused callback reads as unfocused.
			if (input_has_pane(ictx) && emulation_global.focus_events) {
				bool focused =
				    ictx->ops->focused != nullptr && ictx->ops->focused(ictx->arg);
				input_reply(ictx, "%s", focused ? "\033[I" : "\033[O");
			}
			break;
		case 1005:
			mode_toggle(ctx, set, MODE_MOUSE_UTF8);
			break;
		case 1006:
			mode_toggle(ctx, set, MODE_MOUSE_SGR);
			break;
		case 1049:
			if (set)
				screen_write_alternateon(ctx, &ictx->cell.cell, true);
			else
				screen_write_alternateoff(ctx, &ictx->cell.cell, true);
			break;
		case 2004:
			mode_toggle(ctx, set, MODE_BRACKETPASTE);
			break;
		case 2026: // synchronized output
			// Repeating the current state does nothing, so the owner's sync callback sees only
			// real transitions and each start is paired with one end.
			if (set == ((s->mode & MODE_SYNC) != 0))
				break;
			mode_toggle(ctx, set, MODE_SYNC);
			if (input_has_pane(ictx) && ictx->ops->sync != nullptr)
				ictx->ops->sync(ictx->arg, set);
			break;
		default:
			EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
			break;
		}
	}
}

// The screen mode behind each DEC private mode a program can ask about
// (DECRQM); 0 for modes that are not kept as a screen mode bit.
static const struct {
	// The DEC private mode number as the program sends it.
	int number;
	// The screen mode bit that answers it; 0 makes DECRQM look at whether an alternate grid exists
	// instead.
	int mode;
} private_modes[] = {
	{ 1, MODE_KCURSOR },
	{ 6, MODE_ORIGIN },
	{ 7, MODE_WRAP },
	{ 12, MODE_CURSOR_BLINKING },
	{ 25, MODE_CURSOR },
	{ 1000, MODE_MOUSE_STANDARD },
	{ 1002, MODE_MOUSE_BUTTON },
	{ 1003, MODE_MOUSE_ALL },
	{ 1004, MODE_FOCUSON },
	{ 1005, MODE_MOUSE_UTF8 },
	{ 1006, MODE_MOUSE_SGR },
	{ 1049, 0 },
	{ 2004, MODE_BRACKETPASTE },
	{ 2026, MODE_SYNC },
};

// DECRQM - DEC STD 070: 1 set, 2 reset, 0 not recognised.
static void
input_csi_decrqm(input_parser *ictx, bool dec)
{
	// Only the first parameter is asked about; absent, missing or string form sends no reply at
	// all.
	const screen *s = ictx->ctx->s;
	int n = input_param_value(ictx, 0, 0, -1);
	if (n == -1)
		return;
	int state = 0;
	// The ANSI form knows only insert mode (4); every other mode is answered with state 0, not
	// recognised.
	if (!dec) {
		if (n == 4)
			state = (s->mode & MODE_INSERT) ? 1 : 2;
		input_reply(ictx, "\033[%d;%d$y", n, state);
		return;
	}
	// Modes missing from private_modes, such as 47 or 1047, keep state 0. With bracketed paste on,
	// "CSI ? 2004 $ p" is answered "\033[?2004;1$y".
	for (const auto &m : private_modes) {
		if (m.number != n)
			continue;
		if (m.mode == 0)
			state = s->alt_grid != nullptr ? 1 : 2;
		else
			state = (s->mode & m.mode) ? 1 : 2;
	}
	input_reply(ictx, "\033[?%d;%d$y", n, state);
}

// Walks the parameters as a list of operations; ignored ones still consume their arguments so the
// next operation lines up. "CSI 8;24;80;18 t" skips 8 with its two arguments, then reports the
// size.
static void
input_csi_winops(input_parser *ictx)
{
	screen *s = ictx->ctx->s;
	unsigned i = 0;
	int m;
	// The walk ends at the first absent, missing or string parameter, since each returns -1 here.
	while ((m = input_param_value(ictx, i, 0, -1)) != -1) {
		switch (m) {
		case 1:
		case 2:
		case 5:
		case 6:
		case 7:
		case 11:
		case 13:
		case 14:
		case 19:
		case 20:
		case 21:
		case 24:
			break;
		case 3:
		case 4:
		case 8:
			if (input_param_value(ictx, ++i, 0, -1) == -1 ||
			    input_param_value(ictx, ++i, 0, -1) == -1)
				return;
			break;
		case 9:
		case 10:
			if (input_param_value(ictx, ++i, 0, -1) == -1)
				return;
			break;
		case 18:
			// Rows come before columns, matching the reply format "CSI 8 ; height ; width t".
			input_reply(ictx, "\033[8;%u;%ut", s->gd->height, s->gd->width);
			break;
		case 22:
		case 23: {
			int n = input_param_value(ictx, ++i, 0, -1);
			if (n == -1)
				return;
			// Only 0 and 2 push or pop the title; other values consume their argument and do
			// nothing.
			if (n != 0 && n != 2)
				break;
			if (m == 22)
				screen_title_push(s);
			else {
				screen_title_pop(s);
				// Only a pop can change the visible title, so only a pop notifies the owner.
				if (ictx->ops != nullptr && ictx->ops->title_changed != nullptr)
					ictx->ops->title_changed(ictx->arg);
			}
			break;
		}
		default:
			EMULATION_LOG("%s: unknown '%c'", __func__, m);
			break;
		}
		i++;
	}
}

// Templated so the full cell and the quick path's sgr_look share it; the underscore styles are
// exclusive, so all are cleared before the new one is set, and attr 0 just clears.
template <class look>
static void
set_underscore(look *gc, uint16_t attr)
{
	gc->attr &= ~GRID_ATTR_ALL_UNDERSCORE;
	gc->attr |= attr;
}

// What SGR changes, for the quick way to work on before keeping it.
struct sgr_look {
	// Attribute bits with the underscore style among them.
	uint16_t attr;
	// Foreground, background and underline colours, encoded as in grid_cell.
	int fg, bg, us;
	bool reset; // back to the default cell first
};

static inline void
sgr_reset(grid_cell *gc)
{
	*gc = grid_default_cell;
}

// Colour 8 is the default for fg and bg, and the reset flag makes input_sgr_quick start from
// grid_default_cell, so fields outside sgr_look are reset as well.
static inline void
sgr_reset(sgr_look *l)
{
	*l = { 0, 8, 8, 0, true };
}

// SGR 38, 48 or 58 in colon form (38:2::r:g:b, 38:5:n).
static void
input_sgr_colon(input_parser *ictx, const std::string &text)
{
	// Splits on ':' into at most seven values, an empty piece becoming -1; an eighth piece, a
	// non-digit or a value over INT_MAX leaves the cell unchanged.
	grid_cell *gc = &ictx->cell.cell;
	int p[8];
	unsigned n = 0;
	size_t start = 0;
	for (;;) {
		size_t end = text.find(':', start);
		std::string piece =
		    text.substr(start, end == std::string::npos ? end : end - start);
		if (n == 7)
			return;
		if (piece.empty())
			p[n] = -1;
		else {
			long long v = 0;
			for (char c : piece) {
				if (c < '0' || c > '9')
					return;
				v = v * 10 + (c - '0');
				if (v > INT_MAX)
					return;
			}
			p[n] = (int)v;
		}
		EMULATION_LOG("%s: %u = %d", __func__, n, p[n]);
		n++;
		if (end == std::string::npos)
			break;
		start = end + 1;
	}

	// "4:n" picks the underscore style; an unknown n changes nothing.
	if (n == 2 && p[0] == 4) {
		switch (p[1]) {
		case 0:
			set_underscore(gc, 0);
			break;
		case 1:
			set_underscore(gc, GRID_ATTR_UNDERSCORE);
			break;
		case 2:
			set_underscore(gc, GRID_ATTR_UNDERSCORE_2);
			break;
		case 3:
			set_underscore(gc, GRID_ATTR_UNDERSCORE_3);
			break;
		case 4:
			set_underscore(gc, GRID_ATTR_UNDERSCORE_4);
			break;
		case 5:
			set_underscore(gc, GRID_ATTR_UNDERSCORE_5);
			break;
		}
		return;
	}
	if (n < 2 || (p[0] != 38 && p[0] != 48 && p[0] != 58))
		return;
	int c = -1;
	// Five pieces are "38:2:r:g:b"; six or seven carry an extra piece after the 2, which is
	// skipped. "38:2::10:20:30" gives pieces 38, 2, -1, 10, 20, 30, so r is 10.
	if (p[1] == 2) {
		int r, g, b;
		if (n == 5) {
			r = p[2];
			g = p[3];
			b = p[4];
		} else if (n == 6 || n == 7) {
			r = p[3];
			g = p[4];
			b = p[5];
		} else
			return;
		// Empty pieces read -1 and fail this range check, so a missing component drops the colour.
		if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
			return;
		c = colour_make_rgb((unsigned char)r, (unsigned char)g, (unsigned char)b);
	} else if (p[1] == 5 && n >= 3) {
		if (p[2] < 0 || p[2] > 255)
			return;
		// COLOUR_FLAG_256 marks the value as a 256-colour palette index rather than one of the
		// basic colours.
		c = p[2] | COLOUR_FLAG_256;
	} else
		return;
	if (p[0] == 38)
		gc->fg = c;
	else if (p[0] == 48)
		gc->bg = c;
	else
		gc->us = c;
}

// SGR 38, 48 or 58 in semicolon form, starting at parameter *i.
static void
input_sgr_extended(input_parser *ictx, int which, unsigned *i)
{
	// The semicolon form "38;5;n" or "38;2;r;g;b": *i is moved past each parameter consumed, so
	// the SGR loop's own increment lands on the next unrelated one.
	grid_cell *gc = &ictx->cell.cell;
	int selector = input_param_value(ictx, *i + 1, 0, -1);
	if (selector == -1)
		return;
	(*i)++;
	if (selector == 2) {
		int r = input_param_value(ictx, *i + 1, 0, -1);
		int g = input_param_value(ictx, *i + 2, 0, -1);
		int b = input_param_value(ictx, *i + 3, 0, -1);
		// A bad component returns with *i still on the selector, so the loop goes on to read the
		// components as ordinary SGR values.
		if (r == -1 || r > 255 || g == -1 || g > 255 || b == -1 || b > 255)
			return;
		*i += 3;
		int c = colour_make_rgb((unsigned char)r, (unsigned char)g, (unsigned char)b);
		if (which == 38)
			gc->fg = c;
		else if (which == 48)
			gc->bg = c;
		else
			gc->us = c;
	} else if (selector == 5) {
		int n = input_param_value(ictx, *i + 1, 0, -1);
		(*i)++;
		// A missing or out-of-range index puts fg or bg back to the default, leaves the underline
		// colour alone, and still consumes the index.
		if (n == -1 || n > 255) {
			if (which == 38)
				gc->fg = 8;
			else if (which == 48)
				gc->bg = 8;
			return;
		}
		if (which == 38)
			gc->fg = n | COLOUR_FLAG_256;
		else if (which == 48)
			gc->bg = n | COLOUR_FLAG_256;
		else
			gc->us = n | COLOUR_FLAG_256;
	}
}

// The SGR parameters that stand alone; false for any other.
template <class look>
static inline bool
sgr_simple(look *gc, int n)
{
	// Shared by the full and quick paths; returning false lets input_sgr_quick give up on any
	// value it cannot handle alone, such as 38 without its arguments.
	switch (n) {
	case 0:
		sgr_reset(gc);
		return true;
	case 1:
		gc->attr |= GRID_ATTR_BRIGHT;
		return true;
	case 2:
		gc->attr |= GRID_ATTR_DIM;
		return true;
	case 3:
		gc->attr |= GRID_ATTR_ITALICS;
		return true;
	case 4:
		set_underscore(gc, GRID_ATTR_UNDERSCORE);
		return true;
	case 5:
	case 6:
		gc->attr |= GRID_ATTR_BLINK;
		return true;
	case 7:
		gc->attr |= GRID_ATTR_REVERSE;
		return true;
	case 8:
		gc->attr |= GRID_ATTR_HIDDEN;
		return true;
	case 9:
		gc->attr |= GRID_ATTR_STRIKETHROUGH;
		return true;
	case 21:
		set_underscore(gc, GRID_ATTR_UNDERSCORE_2);
		return true;
	case 22:
		gc->attr &= ~(GRID_ATTR_BRIGHT | GRID_ATTR_DIM);
		return true;
	case 23:
		gc->attr &= ~GRID_ATTR_ITALICS;
		return true;
	case 24:
		gc->attr &= ~GRID_ATTR_ALL_UNDERSCORE;
		return true;
	case 25:
		gc->attr &= ~GRID_ATTR_BLINK;
		return true;
	case 27:
		gc->attr &= ~GRID_ATTR_REVERSE;
		return true;
	case 28:
		gc->attr &= ~GRID_ATTR_HIDDEN;
		return true;
	case 29:
		gc->attr &= ~GRID_ATTR_STRIKETHROUGH;
		return true;
	case 30:
	case 31:
	case 32:
	case 33:
	case 34:
	case 35:
	case 36:
	case 37:
		// 30 to 37 become colours 0 to 7; 8 (SGR 39) is the default.
		gc->fg = n - 30;
		return true;
	case 39:
		gc->fg = 8;
		return true;
	case 40:
	case 41:
	case 42:
	case 43:
	case 44:
	case 45:
	case 46:
	case 47:
		gc->bg = n - 40;
		return true;
	case 49:
		gc->bg = 8;
		return true;
	case 53:
		gc->attr |= GRID_ATTR_OVERLINE;
		return true;
	case 55:
		gc->attr &= ~GRID_ATTR_OVERLINE;
		return true;
	case 59:
		gc->us = 0;
		return true;
	case 90:
	case 91:
	case 92:
	case 93:
	case 94:
	case 95:
	case 96:
	case 97:
		// Bright colours are kept as their SGR numbers 90 to 97, and bright backgrounds are stored
		// in that same range: 101 becomes 91.
		gc->fg = n;
		return true;
	case 100:
	case 101:
	case 102:
	case 103:
	case 104:
	case 105:
	case 106:
	case 107:
		gc->bg = n - 10;
		return true;
	default:
		return false;
	}
}

// Applies parameters in order, so later ones override earlier ones: "CSI 31;32 m" leaves green.
static void
input_csi_sgr(input_parser *ictx)
{
	grid_cell *gc = &ictx->cell.cell;
	// "CSI m" with no parameters resets the cell, as SGR 0 does.
	if (ictx->param_list_len == 0) {
		*gc = grid_default_cell;
		return;
	}
	for (unsigned i = 0; i < ictx->param_list_len; i++) {
		const input_param &ip = ictx->params[i];
		if (ip.type == INPUT_STRING) {
			input_sgr_colon(ictx, ip.str);
			continue;
		}
		// A missing parameter reads as 0, so "CSI ;1 m" resets the cell and then sets bold.
		int n = input_param_value(ictx, i, 0, 0);
		if (n == -1)
			continue;
		if (n == 38 || n == 48 || n == 58) {
			input_sgr_extended(ictx, n, &i);
			continue;
		}
		sgr_simple(gc, n);
	}
}

// Fast path for a whole ESC '[' ... 'm' at the start of p: returns its length including the 'm',
// or 0 when the caller must use the full parser. Only one to three digit values joined by ';' are
// taken, at most 16. "\033[1;31m" returns 7.
size_t
input_sgr_quick(input_parser *ictx, const char *p, size_t n)
{
	int v[16];
	unsigned count = 0;
	size_t j = 2;
	// Each value takes up to three digits; a fourth digit, an empty parameter, a colon or a
	// sequence cut off by the end of the buffer all return 0.
	if (n > 2 && p[2] != 'm') {
		for (;;) {
			unsigned d;
			if (j >= n || (d = (unsigned)(p[j] - '0')) > 9)
				return 0;
			int value = (int)d;
			if (++j < n && (d = (unsigned)(p[j] - '0')) <= 9) {
				value = value * 10 + (int)d;
				if (++j < n && (d = (unsigned)(p[j] - '0')) <= 9) {
					value = value * 10 + (int)d;
					j++;
				}
			}
			if (j >= n || count == std::size(v))
				return 0;
			v[count++] = value;
			if (p[j] == 'm')
				break;
			if (p[j] != ';')
				return 0;
			j++;
		}
	} else if (n <= 2)
		return 0;

	// "\033[m" arrives here with j at 2 and resets the cell, consuming three bytes.
	if (count == 0) {
		ictx->cell.cell = grid_default_cell;
		return j + 1;
	}
	// Changed in a copy, kept only when every parameter was understood.
	grid_cell *cell = &ictx->cell.cell;
	sgr_look gc = { cell->attr, cell->fg, cell->bg, cell->us, false };
	for (unsigned i = 0; i < count; i++) {
		int value = v[i];
		if (value == 38 || value == 48) {
			int c;
			// Values are at most 999, so only the upper bound of 255 needs checking; 58 is not
			// handled here and makes sgr_simple fail, handing the sequence to the full parser.
			if (i + 2 < count && v[i + 1] == 5 && v[i + 2] <= 255) {
				c = v[i + 2] | COLOUR_FLAG_256;
				i += 2;
			} else if (i + 4 < count && v[i + 1] == 2 && v[i + 2] <= 255 &&
			    v[i + 3] <= 255 && v[i + 4] <= 255) {
				c = colour_make_rgb((unsigned char)v[i + 2],
				    (unsigned char)v[i + 3], (unsigned char)v[i + 4]);
				i += 4;
			} else
				return 0;
			if (value == 38)
				gc.fg = c;
			else
				gc.bg = c;
		} else if (!sgr_simple(&gc, value))
			return 0;
	}
	// SGR 0 anywhere in the list restores every cell field first; the collected attributes and
	// colours then replace those four fields.
	if (gc.reset)
		*cell = grid_default_cell;
	cell->attr = gc.attr;
	cell->fg = gc.fg;
	cell->bg = gc.bg;
	cell->us = gc.us;
	return j + 1;
}

void
input_csi_dispatch(input_parser *ictx)
{
	// With INPUT_DISCARD set the whole sequence is dropped before its parameters are split or
	// logged.
	if (ictx->flags & INPUT_DISCARD)
		return;
	EMULATION_LOG(
	    "%s: '%c' \"%s\" \"%s\"", __func__, ictx->ch, ictx->inter_buf, ictx->param_buf);
	// Parameters must be split before input_csi_run, which reads only the split list; a sequence
	// with malformed parameters does nothing.
	if (!input_split_params(ictx))
		return;
	input_csi_run(ictx);
}

void
input_csi_run(input_parser *ictx)
{
	screen_writer *ctx = ictx->ctx;
	screen *s = ctx->s;
	unsigned sx = s->gd->width, sy = s->gd->height;
	// Erasing, inserting, deleting and scrolling all fill with the current SGR background.
	int bg = ictx->cell.cell.bg;

	// SGR is most of what programs send: no need to look it up.
	if (ictx->ch == 'm' && ictx->inter_len == 0) {
		input_csi_sgr(ictx);
		// Clearing last after every CSI means REP repeats only a character printed directly before
		// it.
		ictx->last = -1;
		return;
	}
	// DECRQM has two intermediates in its private form, more than the
	// table holds.
	if (ictx->ch == 'p' && ictx->inter_len != 0 &&
	    ictx->inter_buf[ictx->inter_len - 1] == '$') {
		// "CSI n $ p" is the ANSI form and "CSI ? n $ p" the DEC form; other intermediates ending
		// in '$' are dropped.
		if (ictx->inter_len == 1 || (ictx->inter_len == 2 && ictx->inter_buf[0] == '?'))
			input_csi_decrqm(ictx, ictx->inter_len == 2);
		return;
	}
	const input_table_entry *e = input_table_find(
	    csi_table, std::size(csi_table), ictx->ch, ictx->inter_buf, ictx->inter_len);
	if (e == nullptr) {
		EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
		return;
	}

	int n, m;
	switch (e->type) {
	case INPUT_CSI_CBT: // CBT - ECMA-48 8.3.7
		n = input_param_value(ictx, 0, 1, 1);
		if (n != -1) {
			// Clamped so a cursor past the last column starts from it; each step goes back to the
			// previous tab stop, stopping at column 0. Stops at 8 and 16 with the cursor at 20 and
			// n = 2 end at 8.
			unsigned cx = std::min(s->cursor_x, sx - 1);
			while (n-- > 0 && cx > 0) {
				do
					cx--;
				while (cx > 0 && !s->tabs[cx]);
			}
			screen_write_cursormove(ctx, (int)cx, -1, false);
		}
		break;
	case INPUT_CSI_CHT: // CHT - ECMA-48 8.3.10
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			input_tab_forward(ictx, (unsigned)n);
		break;
	case INPUT_CSI_CUB: // CUB - ECMA-48 8.3.18
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_move_left(ctx, (unsigned)n);
		break;
	case INPUT_CSI_CUD: // CUD - ECMA-48 8.3.19
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_move_down(ctx, (unsigned)n);
		break;
	case INPUT_CSI_CUF: // CUF - ECMA-48 8.3.20
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_move_right(ctx, (unsigned)n);
		break;
	case INPUT_CSI_CUP: // CUP - ECMA-48 8.3.21
		n = input_param_value(ictx, 0, 1, 1);
		m = input_param_value(ictx, 1, 1, 1);
		// Parameters are row then column, one-based; the move takes column then row, zero-based,
		// so "CSI 5;10 H" moves to x 9, y 4.
		if (n != -1 && m != -1)
			screen_write_cursormove(ctx, m - 1, n - 1, true);
		break;
	case INPUT_CSI_CUU: // CUU - ECMA-48 8.3.22
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_move_up(ctx, (unsigned)n);
		break;
	case INPUT_CSI_CNL: // CNL - ECMA-48 8.3.12
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1) {
			screen_write_return(ctx);
			screen_write_move_down(ctx, (unsigned)n);
		}
		break;
	case INPUT_CSI_CPL: // CPL - ECMA-48 8.3.13
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1) {
			screen_write_return(ctx);
			screen_write_move_up(ctx, (unsigned)n);
		}
		break;
	case INPUT_CSI_DA: // DA - ECMA-48 8.3.24
		if (input_param_value(ictx, 0, 0, 0) == 0)
			input_reply(ictx, "\033[?1;2c");
		else
			EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
		break;
	case INPUT_CSI_DA_TWO:
		if (input_param_value(ictx, 0, 0, 0) == 0)
			input_reply(ictx, "\033[>84;0;0c");
		else
			EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
		break;
	case INPUT_CSI_ECH: // ECH - ECMA-48 8.3.38
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_clearcharacter(ctx, (unsigned)n, bg);
		break;
	case INPUT_CSI_DCH: // DCH - ECMA-48 8.3.26
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_deletecharacter(ctx, (unsigned)n, bg);
		break;
	case INPUT_CSI_DECSTBM: // DECSTBM
		n = input_param_value(ictx, 0, 1, 1);
		// The bottom defaults to the screen height, so a bare "CSI r" covers rows 0 to sy - 1.
		m = input_param_value(ictx, 1, 1, (int)sy);
		if (n != -1 && m != -1)
			screen_write_scrollregion(ctx, (unsigned)n - 1, (unsigned)m - 1);
		break;
	case INPUT_CSI_DL: // DL - ECMA-48 8.3.32
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_deleteline(ctx, (unsigned)n, bg);
		break;
	case INPUT_CSI_DSR: // DSR - ECMA-48 8.3.35
		switch (input_param_value(ictx, 0, 0, -1)) {
		case 5:
			input_reply(ictx, "\033[0n");
			break;
		case 6:
			// The cursor position is reported one-based, row first.
			input_reply(ictx, "\033[%u;%uR", s->cursor_y + 1, s->cursor_x + 1);
			break;
		default:
			EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
			break;
		}
		break;
	case INPUT_CSI_ED: // ED - ECMA-48 8.3.39
		switch (input_param_value(ictx, 0, 0, 0)) {
		case 0:
			screen_write_clearendofscreen(ctx, bg);
			break;
		case 1:
			screen_write_clearstartofscreen(ctx, bg);
			break;
		case 2:
			screen_write_erase_screen(ctx, bg);
			break;
		case 3:
			// History is erased only when the second parameter is absent, missing or 0.
			if (input_param_value(ictx, 1, 0, 0) == 0)
				screen_write_erase_history(ctx);
			break;
		default:
			EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
			break;
		}
		break;
	case INPUT_CSI_EL: // EL - ECMA-48 8.3.41
		switch (input_param_value(ictx, 0, 0, 0)) {
		case 0:
			screen_write_erase_line_end(ctx, bg);
			break;
		case 1:
			screen_write_erase_line_start(ctx, bg);
			break;
		case 2:
			screen_write_erase_line(ctx, bg);
			break;
		default:
			EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
			break;
		}
		break;
	case INPUT_CSI_HPA: // HPA - ECMA-48 8.3.57
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_cursormove(ctx, n - 1, -1, true);
		break;
	case INPUT_CSI_ICH: // ICH - ECMA-48 8.3.64
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_insertcharacter(ctx, (unsigned)n, bg);
		break;
	case INPUT_CSI_IL: // IL - ECMA-48 8.3.67
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_insertline(ctx, (unsigned)n, bg);
		break;
	case INPUT_CSI_REP: // REP - ECMA-48 8.3.103
		if ((n = input_param_value(ictx, 0, 1, 1)) == -1 || ictx->last == -1)
			break;
		// The count is cut to the columns left on the line, so the repeat never wraps: 80 columns,
		// cursor at 75 and n = 10 print 5 copies; a cursor at column 80 prints none.
		if (s->cursor_x <= sx) {
			unsigned count = std::min((unsigned)n, sx - s->cursor_x);
			std::string run(count, (char)ictx->last);
			if (count != 0)
				input_print_run(ictx, run.data(), count);
		}
		break;
	case INPUT_CSI_RCP:
		input_restore_state(ictx);
		break;
	case INPUT_CSI_RM: // RM - ECMA-48 8.3.106
		input_csi_mode(ictx, false);
		break;
	case INPUT_CSI_RM_PRIVATE:
		input_csi_private_mode(ictx, false);
		break;
	case INPUT_CSI_SCP:
		input_save_state(ictx);
		break;
	case INPUT_CSI_SGR: // SGR - ECMA-48 8.3.117
		input_csi_sgr(ictx);
		break;
	case INPUT_CSI_SM: // SM - ECMA-48 8.3.125
		input_csi_mode(ictx, true);
		break;
	case INPUT_CSI_SM_PRIVATE:
		input_csi_private_mode(ictx, true);
		break;
	case INPUT_CSI_SU: // SU - ECMA-48 8.3.147
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_scrollup(ctx, (unsigned)n, bg);
		break;
	case INPUT_CSI_SD: // SD - ECMA-48 8.3.113
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_scrolldown(ctx, (unsigned)n, bg);
		break;
	case INPUT_CSI_TBC: // TBC - ECMA-48 8.3.154
		switch (input_param_value(ictx, 0, 0, 0)) {
		case 0:
			// Clears the stop under the cursor only when it lies inside the screen width.
			if (s->cursor_x < sx)
				s->tabs[s->cursor_x] = false;
			break;
		case 3:
			std::fill(s->tabs.begin(), s->tabs.end(), false);
			break;
		default:
			EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
			break;
		}
		break;
	case INPUT_CSI_VPA: // VPA - ECMA-48 8.3.158
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_write_cursormove(ctx, -1, n - 1, true);
		break;
	case INPUT_CSI_DECSCUSR:
		if ((n = input_param_value(ictx, 0, 0, 0)) != -1)
			screen_cursor_style_from_code((unsigned)n, &s->cursor_style, &s->mode);
		break;
	case INPUT_CSI_MODSET:
		n = input_param_value(ictx, 0, 0, 0);
		m = input_param_value(ictx, 1, 0, 0);
		// With the global extended_keys setting at 2, a program cannot change MODE_KEXTENDED.
		if (emulation_global.extended_keys == 2)
			break;
		// Missing parameters read 0, so a bare "CSI > m" also clears extended keys; 4;1 and 4;2
		// set it, other values do nothing.
		if (n == 0 || (n == 4 && m == 0))
			screen_write_mode_clear(ctx, MODE_KEXTENDED);
		else if (n == 4 && (m == 1 || m == 2))
			screen_write_mode_set(ctx, MODE_KEXTENDED);
		break;
	case INPUT_CSI_MODOFF:
		if (input_param_value(ictx, 0, 0, 0) == 4)
			screen_write_mode_clear(ctx, MODE_KEXTENDED);
		break;
	// The progressive keyboard protocol: the flag stack of the screen shown.
	case INPUT_CSI_KEYBOARD_PUSH:
		if ((n = input_param_value(ictx, 0, 0, 0)) != -1)
			screen_keyboard_push(s, (unsigned)n);
		break;
	case INPUT_CSI_KEYBOARD_POP:
		// Pops one entry when no count is given.
		if ((n = input_param_value(ictx, 0, 1, 1)) != -1)
			screen_keyboard_pop(s, (unsigned)n);
		break;
	case INPUT_CSI_KEYBOARD_SET:
		n = input_param_value(ictx, 0, 0, 0);
		// The second parameter defaults to 1 when absent or missing.
		m = input_param_value(ictx, 1, 1, 1);
		if (n != -1 && m != -1)
			screen_keyboard_set(s, (unsigned)n, (unsigned)m);
		break;
	case INPUT_CSI_KEYBOARD_QUERY:
		input_reply(ictx, "\033[?%uu", screen_keyboard_flags(s));
		break;
	case INPUT_CSI_WINOPS:
		input_csi_winops(ictx);
		break;
	case INPUT_CSI_XDA:
		if (input_param_value(ictx, 0, 0, 0) == 0)
			input_reply(ictx, "\033P>|vorn %s\033\\", VORN_VERSION);
		break;
	}
	ictx->last = -1;
}
