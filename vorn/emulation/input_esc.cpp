// ESC sequences: their table and dispatch, and the cursor state they (and
// CSI) save and restore; tab stops moved to.
#include <iterator>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/input_private.h"

// Moves the cursor right across n tab stops: each pass steps at least one column, then keeps going
// until a set stop or the last column. With width 80, stops at 8 and 16 and the cursor at 3, n = 2
// lands on 16; with no stops set, n = 1 ends at column 79.
void
input_tab_forward(input_parser *ictx, unsigned n)
{
	screen *s = ictx->ctx->s;
	unsigned sx = s->gd->width, cx = s->cursor_x;
	// From the last column (or the pending wrap past it) there is no
	// stop to go to and the cursor stays.
	if (cx >= sx - 1)
		return;
	while (n-- > 0 && cx < sx - 1) {
		do
			cx++;
		while (cx < sx - 1 && !s->tabs[cx]);
	}
	screen_write_cursormove(ictx->ctx, (int)cx, -1, false);
}

// Snapshots what DECRC (and the CSI restore) brings back: the current cell with its attributes and
// charsets, the cursor position and the whole mode word, of which input_restore_state uses only
// MODE_ORIGIN.
void
input_save_state(input_parser *ictx)
{
	screen *s = ictx->ctx->s;
	ictx->old_cell = ictx->cell;
	ictx->old_cx = s->cursor_x;
	ictx->old_cy = s->cursor_y;
	ictx->old_mode = s->mode;
}

void
input_restore_state(input_parser *ictx)
{
	screen_writer *ctx = ictx->ctx;
	ictx->cell = ictx->old_cell;
	// The origin mode is put back before the move, so the saved position is applied under the mode
	// it was saved with.
	if (ictx->old_mode & MODE_ORIGIN)
		screen_write_mode_set(ctx, MODE_ORIGIN);
	else
		screen_write_mode_clear(ctx, MODE_ORIGIN);
	screen_write_cursormove(ctx, (int)ictx->old_cx, (int)ictx->old_cy, false);
}

enum input_esc_type {
	INPUT_ESC_DECALN,
	INPUT_ESC_DECKPAM,
	INPUT_ESC_DECKPNM,
	INPUT_ESC_DECRC,
	INPUT_ESC_DECSC,
	INPUT_ESC_HTS,
	INPUT_ESC_IND,
	INPUT_ESC_NEL,
	INPUT_ESC_RI,
	INPUT_ESC_RIS,
	INPUT_ESC_LS2,
	INPUT_ESC_LS3,
	INPUT_ESC_SCS,
	INPUT_ESC_SS2,
	INPUT_ESC_SS3,
	INPUT_ESC_ST,
};

// Sorted by final byte, then intermediates, for bisection.
static const input_table_entry esc_table[] = {
	{ '0', "(", INPUT_ESC_SCS },
	{ '0', ")", INPUT_ESC_SCS },
	{ '0', "*", INPUT_ESC_SCS },
	{ '0', "+", INPUT_ESC_SCS },
	{ '7', "", INPUT_ESC_DECSC },
	{ '8', "", INPUT_ESC_DECRC },
	{ '8', "#", INPUT_ESC_DECALN },
	{ '=', "", INPUT_ESC_DECKPAM },
	{ '>', "", INPUT_ESC_DECKPNM },
	{ 'A', "(", INPUT_ESC_SCS },
	{ 'A', ")", INPUT_ESC_SCS },
	{ 'A', "*", INPUT_ESC_SCS },
	{ 'A', "+", INPUT_ESC_SCS },
	{ 'B', "(", INPUT_ESC_SCS },
	{ 'B', ")", INPUT_ESC_SCS },
	{ 'B', "*", INPUT_ESC_SCS },
	{ 'B', "+", INPUT_ESC_SCS },
	{ 'D', "", INPUT_ESC_IND },
	{ 'E', "", INPUT_ESC_NEL },
	{ 'H', "", INPUT_ESC_HTS },
	{ 'M', "", INPUT_ESC_RI },
	{ 'N', "", INPUT_ESC_SS2 },
	{ 'O', "", INPUT_ESC_SS3 },
	{ '\\', "", INPUT_ESC_ST },
	{ 'c', "", INPUT_ESC_RIS },
	{ 'n', "", INPUT_ESC_LS2 },
	{ 'o', "", INPUT_ESC_LS3 },
};

// Final byte in the high bits, first intermediate byte (0 when there is none) in the low eight, so
// '8' alone is 0x3800 and ESC # 8 is 0x3823; every table searched here must be sorted by this
// number.
static inline unsigned
table_key(int ch, const char *interm)
{
	return ((unsigned)ch << 8) | (unsigned char)interm[0];
}

const input_table_entry *
input_table_find(
    const input_table_entry *table, size_t n, int ch, const char *interm, size_t interm_len)
{
	// Keys hold only one intermediate, so a sequence with two or more can never match and is
	// rejected here rather than confused with its first byte.
	if (interm_len > 1)
		return nullptr;
	unsigned key = table_key(ch, interm);
	size_t lo = 0, hi = n;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		unsigned k = table_key(table[mid].ch, table[mid].interm);
		if (k == key)
			return &table[mid];
		if (k < key)
			lo = mid + 1;
		else
			hi = mid;
	}
	return nullptr;
}

void
input_esc_dispatch(input_parser *ictx)
{
	screen_writer *ctx = ictx->ctx;
	screen *s = ctx->s;
	// Discarded sequences return before the final clearing of ictx->last, as unknown ones do
	// below.
	if (ictx->flags & INPUT_DISCARD)
		return;
	EMULATION_LOG("%s: '%c', %s", __func__, ictx->ch, ictx->inter_buf);

	const input_table_entry *e = input_table_find(
	    esc_table, std::size(esc_table), ictx->ch, ictx->inter_buf, ictx->inter_len);
	if (e == nullptr) {
		EMULATION_LOG("%s: unknown '%c'", __func__, ictx->ch);
		return;
	}
	switch (e->type) {
	case INPUT_ESC_RIS: // RIS - ECMA-48 8.3.105
		if (ictx->palette != nullptr)
			pane_palette_reset(ictx->palette);
		input_reset_cell(ictx);
		screen_write_full_reset(ctx);
		screen_write_fullredraw(ctx);
		break;
	case INPUT_ESC_IND: // IND
		screen_write_linefeed(ctx, false, ictx->cell.cell.bg);
		break;
	case INPUT_ESC_NEL: // NEL - ECMA-48 8.3.86
		screen_write_return(ctx);
		screen_write_linefeed(ctx, false, ictx->cell.cell.bg);
		break;
	case INPUT_ESC_HTS: // HTS - ECMA-48 8.3.62
		// The cursor can sit at column width (a pending wrap), which has no tab slot, so no stop
		// is set there.
		if (s->cursor_x < s->gd->width)
			s->tabs[s->cursor_x] = true;
		break;
	case INPUT_ESC_RI: // RI - ECMA-48 8.3.104
		screen_write_reverseindex(ctx, ictx->cell.cell.bg);
		break;
	case INPUT_ESC_DECKPAM:
		screen_write_mode_set(ctx, MODE_KKEYPAD);
		break;
	case INPUT_ESC_DECKPNM:
		screen_write_mode_clear(ctx, MODE_KKEYPAD);
		break;
	case INPUT_ESC_DECSC:
		input_save_state(ictx);
		break;
	case INPUT_ESC_DECRC:
		input_restore_state(ictx);
		break;
	case INPUT_ESC_DECALN:
		screen_write_fill_test(ctx);
		break;
	case INPUT_ESC_SCS: { // SCS - designate G0-G3 by the intermediate ( ) * +
		input_charset charset = INPUT_CHARSET_ASCII;
		if (ictx->ch == '0')
			charset = INPUT_CHARSET_LINE_DRAWING;
		else if (ictx->ch == 'A')
			charset = INPUT_CHARSET_UK;
		// The intermediates ( ) * + are consecutive bytes, giving G0 to G3 as indices 0 to 3; the
		// table admits only these four, so the index stays in range. Final 0 selects line drawing,
		// A the UK set, and B ASCII.
		ictx->cell.charsets[ictx->inter_buf[0] - '('] = charset;
		break;
	}
	case INPUT_ESC_LS2: // LS2 - ECMA-48 8.3.78
		ictx->cell.set = 2;
		break;
	case INPUT_ESC_LS3: // LS3 - ECMA-48 8.3.80
		ictx->cell.set = 3;
		break;
	case INPUT_ESC_SS2: // SS2 - ECMA-48 8.3.141
		ictx->cell.single = 2;
		break;
	case INPUT_ESC_SS3: // SS3 - ECMA-48 8.3.142
		ictx->cell.single = 3;
		break;
	case INPUT_ESC_ST:
		break;
	}
	ictx->last = -1;
}
