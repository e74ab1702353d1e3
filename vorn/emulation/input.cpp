// The input parser's state machine, printing and C0 controls. ESC sequences
// are input_esc.cpp, CSI input_csi.cpp, OSC, DCS and APC strings input_osc.cpp.
#include "emulation/input.h"

#include <resolv.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/grid.h"
#include "emulation/input_private.h"
#include "emulation/utf8.h"

// Indexed by input_state_id, so the order must follow that enum. The static_assert below checks
// only that the counts match.
static const char *const state_names[] = {
	"ground",
	"esc_enter",
	"esc_intermediate",
	"csi_enter",
	"csi_parameter",
	"csi_intermediate",
	"csi_ignore",
	"dcs_enter",
	"dcs_parameter",
	"dcs_intermediate",
	"dcs_handler",
	"dcs_escape",
	"dcs_ignore",
	"osc_string",
	"apc_string",
	"rename_string",
	"consume_st",
};
static_assert(std::size(state_names) == INPUT_STATE_COUNT);

const char *
input_state_name(const input_parser *ictx)
{
	return state_names[ictx->state];
}

const input_cell *
input_drawing_cell(const input_parser *ictx)
{
	return &ictx->cell;
}

std::string_view
input_pending_bytes(const input_parser *ictx)
{
	return ictx->since_ground;
}

static void
input_timer(input_parser *ictx, bool start)
{
	// The timer hook is called only when the state changes, so repeated starts or stops reach it
	// once.
	if (ictx->timer_running == start)
		return;
	ictx->timer_running = start;
	if (ictx->ops != nullptr && ictx->ops->timer != nullptr)
		ictx->ops->timer(ictx->arg, start);
}

void
input_reset_cell(input_parser *ictx)
{
	// Resets the drawing cell to the defaults and makes the saved copy in old_cell match it, along
	// with its cursor and mode.
	ictx->cell = input_cell{};
	ictx->cell.cell = grid_default_cell;
	ictx->old_cell = ictx->cell;
	ictx->old_cx = ictx->old_cy = 0;
	ictx->old_mode = 0;
}

static void
input_clear_buffers(input_parser *ictx)
{
	// Stops the string timer and empties the intermediate, parameter and string buffers. The
	// terminator goes back to ST, and INPUT_DISCARD, which a buffer overflow sets, is cleared.
	input_timer(ictx, false);
	ictx->inter_len = 0;
	ictx->inter_buf[0] = '\0';
	ictx->param_len = 0;
	ictx->param_buf[0] = '\0';
	ictx->string_buf.clear();
	ictx->string_end = INPUT_END_ST;
	ictx->flags &= ~INPUT_DISCARD;
}

std::unique_ptr<input_parser, void (*)(input_parser *)>
input_create(const input_ops *ops, void *arg, pane_palette *palette)
{
	// The unique_ptr's deleter is input_destroy, so the timer hook is told to stop before the
	// parser is freed.
	std::unique_ptr<input_parser, void (*)(input_parser *)> ictx(
	    new input_parser, input_destroy);
	ictx->ops = ops;
	ictx->arg = arg;
	ictx->palette = palette;
	ictx->string_buf.reserve(INPUT_STRING_START);
	// Passing no writer restarts the parser without resetting any screen.
	input_restart(ictx.get(), nullptr);
	return ictx;
}

void
input_destroy(input_parser *ictx)
{
	if (ictx == nullptr)
		return;
	input_timer(ictx, false);
	delete ictx;
}

static void
input_enter_ground(input_parser *ictx)
{
	input_timer(ictx, false);
	ictx->since_ground.clear();
	// A string buffer grown by a long OSC, DCS or APC string is shrunk back to INPUT_STRING_START
	// capacity on return to ground, so one large sequence does not keep its memory.
	if (ictx->string_buf.capacity() > INPUT_STRING_START) {
		ictx->string_buf.clear();
		ictx->string_buf.shrink_to_fit();
		ictx->string_buf.reserve(INPUT_STRING_START);
	}
}

void
input_restart(input_parser *ictx, screen_writer *ctx)
{
	// The drawing cell is reset first. With a writer the screen is fully reset as well, and the
	// buffers are cleared, which also stops the timer, before ground is entered.
	input_reset_cell(ictx);
	if (ctx != nullptr)
		screen_write_full_reset(ctx);
	input_clear_buffers(ictx);
	ictx->state = INPUT_GROUND;
	input_enter_ground(ictx);
	ictx->flags = 0;
	ictx->last = -1;
	ictx->utf8started = false;
	ictx->joiner = false;
}

void
input_timer_expired(input_parser *ictx)
{
	// The timer has already fired, so timer_running is cleared directly. Going through input_timer
	// would call the stop hook for a timer that is no longer running.
	ictx->timer_running = false;
	EMULATION_LOG("%s: %s expired", __func__, input_state_name(ictx));
	input_clear_buffers(ictx);
	ictx->state = INPUT_GROUND;
	input_enter_ground(ictx);
	ictx->flags = 0;
	ictx->last = -1;
	ictx->utf8started = false;
	ictx->joiner = false;
}

void
input_reply(input_parser *ictx, const char *fmt, ...)
{
	if (ictx->ops == nullptr || ictx->ops->reply == nullptr)
		return;
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	// vsnprintf returns the length the whole reply would need. A reply longer than the buffer is
	// cut short, and the length is capped at the bytes that fit before the NUL.
	int n = vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	ictx->ops->reply(ictx->arg, buf, std::min((size_t)n, sizeof buf - 1));
}

void
input_answer_clipboard(
    const input_ops *ops, void *arg, const char *data, size_t len, const char *end)
{
	if (ops == nullptr || ops->reply == nullptr)
		return;
	// Built as an OSC 52 reply with an empty selection field, followed by the base64 data and the
	// caller's terminator.
	std::string out = "\033]52;;";
	if (len != 0) {
		// Base64 needs 4 output bytes for each 3 input bytes rounded up, plus one for the NUL
		// b64_ntop writes. For example, 5 bytes need 4 * 2 + 1 = 9.
		std::string encoded(4 * ((len + 2) / 3) + 1, '\0');
		int n = b64_ntop((const unsigned char *)data, len, encoded.data(), encoded.size());
		// If encoding fails, only the prefix is sent, with no data and no terminator.
		if (n < 0) {
			ops->reply(arg, out.data(), out.size());
			return;
		}
		out.append(encoded.data(), (size_t)n);
	}
	out.append(end);
	ops->reply(arg, out.data(), out.size());
}

static void
input_enter_string(input_parser *ictx, const char *name)
{
	EMULATION_LOG("%s", name);
	input_clear_buffers(ictx);
	// String states start the timer, so a string that never ends is dropped by
	// input_timer_expired. last is reset to -1, as after every step that does not print.
	input_timer(ictx, true);
	ictx->last = -1;
}

static void
input_enter(input_parser *ictx, input_state_id state)
{
	switch (state) {
	case INPUT_GROUND:
		input_enter_ground(ictx);
		break;
	case INPUT_ESC_ENTER:
	case INPUT_CSI_ENTER:
		input_clear_buffers(ictx);
		break;
	case INPUT_DCS_ENTER:
		input_enter_string(ictx, "input_enter_dcs");
		break;
	case INPUT_OSC_STRING:
		input_enter_string(ictx, "input_enter_osc");
		break;
	case INPUT_APC_STRING:
		input_enter_string(ictx, "input_enter_apc");
		break;
	case INPUT_RENAME_STRING:
	case INPUT_CONSUME_ST:
		input_enter_string(ictx, "input_enter_rename");
		break;
	default:
		break;
	}
}

static void
input_exit(input_parser *ictx)
{
	// Only OSC, APC and rename strings act when their state is left. DCS is dispatched from its
	// escape state instead.
	switch (ictx->state) {
	case INPUT_OSC_STRING:
		input_exit_osc(ictx);
		break;
	case INPUT_APC_STRING:
		input_exit_apc(ictx);
		break;
	case INPUT_RENAME_STRING:
		input_exit_rename(ictx);
		break;
	default:
		break;
	}
}

static void
input_set_state(input_parser *ictx, input_state_id state)
{
	// Exit runs for the old state before the new one is stored. A string is therefore handled
	// whatever ends it: ST, BEL, ESC, CAN or SUB, since each of these leaves through here.
	input_exit(ictx);
	ictx->state = state;
	input_enter(ictx, state);
}

// Whether printable ASCII prints as itself: the set shifted in is ASCII and
// no single shift waits.
static bool
input_plain_set(const input_cell *ic)
{
	// single is -1 when no single shift is pending. set is the slot that SI (0) and SO (1) select.
	return ic->single == -1 && ic->charsets[ic->set] == INPUT_CHARSET_ASCII;
}

// One byte of a set other than ASCII as the cell to write. The line-drawing
// set replaces 0x5f-0x7e only (0x5f is a blank); the others stay ASCII and
// are kept with the charset attribute, which the terminal layer draws.
static void
input_charset_cell(const input_cell *ic, input_charset charset, unsigned char ch, grid_cell *gc)
{
	*gc = ic->cell;
	// Each byte starts from the drawing cell with the charset bit cleared. Only line-drawing bytes
	// 0x60-0x7e get the bit back.
	gc->attr &= ~GRID_ATTR_CHARSET;
	switch (charset) {
	case INPUT_CHARSET_LINE_DRAWING:
		if (ch == 0x5f)
			ch = ' ';
		else if (ch >= 0x60 && ch <= 0x7e)
			gc->attr |= GRID_ATTR_CHARSET;
		break;
	case INPUT_CHARSET_UK:
		if (ch == '#') {
			// The replacement glyph is built once, on first use.
			static const utf8_glyph pound = [] {
				utf8_glyph ud;
				memcpy(ud.data, "\xc2\xa3", 2);
				ud.size = ud.have = 2;
				ud.width = 1;
				return ud;
			}();
			gc->data = pound;
			return;
		}
		break;
	case INPUT_CHARSET_ASCII:
		break;
	}
	// Every byte not replaced above becomes a one-byte glyph.
	utf8_from_byte(&gc->data, ch);
}

void
input_print_run(input_parser *ictx, const char *p, size_t n)
{
	ictx->utf8started = false;
	input_cell *ic = &ictx->cell;
	// n must be at least 1, because p[n - 1] is read before anything else.
	ictx->last = (unsigned char)p[n - 1];
	// Plain ASCII with no shift pending goes to the writer as a single string.
	if (input_plain_set(ic)) {
		screen_write_collect_string(ictx->ctx, &ic->cell, p, n);
		return;
	}
	grid_cell gc;
	for (size_t i = 0; i < n; i++) {
		// A single shift applies to the next byte only and is cleared after it.
		input_charset charset = ic->charsets[ic->single != -1 ? ic->single : ic->set];
		ic->single = -1;
		input_charset_cell(ic, charset, (unsigned char)p[i], &gc);
		screen_write_collect_add(ictx->ctx, &gc);
	}
}

// Printable text, common SGR forms, CR and LF straight to the screen
// while the writer allows it (no commands are wanted, nothing needs the
// checks of writing cell by cell) and no partial UTF-8 character waits.
// Returns the bytes used; it stops at anything else, which goes the general
// way.
static size_t
input_ground_direct(input_parser *ictx, const char *buf, size_t len)
{
	screen_writer *ctx = ictx->ctx;
	// Returns 0 while a UTF-8 character is half read, because its remaining bytes must go through
	// input_top_bit_set.
	if (ictx->utf8started || !screen_write_text_direct(ctx))
		return 0;
	input_cell *ic = &ictx->cell;
	grid_pen pen;
	grid_cell glyph; // the drawing cell when it is selected, unselected
	bool pen_set = false;
	size_t i = 0;
	while (i < len) {
		unsigned char c = (unsigned char)buf[i];
		// Bytes 0x20-0x7e, and lead bytes from 0xc2 up, count as text. Bytes 0x80-0xc1 and
		// controls other than CR, LF and ESC [ leave the loop.
		if ((c >= 0x20 && c < 0x7f) || c >= 0xc2) {
			// The pen is built from the drawing cell once per run and rebuilt after any SGR that
			// changes the cell. A non-ASCII set, a pending single shift or the charset attribute
			// ends the direct path.
			if (!pen_set) {
				if (!input_plain_set(ic) || (ic->cell.attr & GRID_ATTR_CHARSET))
					break;
				const grid_cell *other = &ic->cell;
				if (ic->cell.flags & GRID_FLAG_SELECTED) {
					glyph = ic->cell;
					glyph.flags &= ~GRID_FLAG_SELECTED;
					other = &glyph;
				}
				grid_pen_set(&pen, &ic->cell, other);
				pen_set = true;
			}
			// Straight to the grid line under the cursor; the writer
			// steps in where that stops at more text (a wrap, a wide
			// character to clear).
			// (With a sink the writer collects what was written.)
			size_t n = 0;
			screen *s = ctx->s;
			// Without a sink, grid_write_text writes into the cursor's line, whose absolute index
			// is history_size plus cursor_y. It returns the bytes it used and advances x.
			if (!screen_write_has_sink(ctx)) {
				grid *gd = s->gd.get();
				unsigned x = s->cursor_x;
				n = grid_write_text(
				    gd, &x, gd->history_size + s->cursor_y, &pen, buf + i, len - i);
				s->cursor_x = x;
			}
			// If grid_write_text stopped at more text, screen_write_text handles the rest. With a
			// sink it handles the whole run.
			if (i + n < len) {
				unsigned char next = (unsigned char)buf[i + n];
				if ((next >= 0x20 && next < 0x7f) || next >= 0xc2)
					n += screen_write_text(ctx, &pen, buf + i + n, len - i - n);
			}
			// When nothing was written, this text needs the general path.
			if (n == 0)
				break;
			i += n;
			unsigned char last = (unsigned char)buf[i - 1];
			// Only an ASCII final byte is kept as last; a run ending in a multi-byte character
			// leaves last at -1.
			ictx->last = last < 0x80 ? last : -1;
			continue;
		}
		if (c == '\r')
			screen_write_return(ctx);
		else if (c == '\n') {
			screen_write_linefeed(ctx, false, ic->cell.bg);
			// In CRLF mode a linefeed also returns the cursor, as it does in input_c0_dispatch.
			if (ctx->s->mode & MODE_CRLF)
				screen_write_return(ctx);
		} else if (c == '\033' && i + 2 < len && buf[i + 1] == '[') {
			// The reset that ends most coloured text is the most
			// common; after it the pen is the default cell's, made once.
			static const grid_pen reset_pen = [] {
				grid_pen p;
				grid_pen_set(&p, &grid_default_cell, &grid_default_cell);
				return p;
			}();
			size_t n;
			// ESC [ 0 m sets the drawing cell to the defaults. reset_pen is reused only if the
			// charset state still prints plain ASCII. Otherwise the pen stays unset, and the next
			// text leaves the direct path.
			if (i + 3 < len && buf[i + 2] == '0' && buf[i + 3] == 'm') {
				ic->cell = grid_default_cell;
				n = 4;
				pen_set = input_plain_set(ic);
				if (pen_set)
					pen = reset_pen;
			} else {
				// Other SGR forms go to input_sgr_quick, which returns the bytes it used, or 0 to
				// end the direct path. The pen is rebuilt before the next text.
				n = input_sgr_quick(ictx, buf + i, len - i);
				if (n == 0)
					break;
				pen_set = false;
			}
			ictx->last = -1;
			i += n;
			continue;
		} else
			break;
		ictx->last = -1;
		i++;
	}
	return i;
}

static void
input_top_bit_set(input_parser *ictx)
{
	// For the first byte, utf8_start_char decides whether a multi-byte character begins; a byte
	// that cannot start one is dropped. Later bytes are added until the glyph is complete, or
	// proves invalid and is dropped.
	ictx->last = -1;
	if (!ictx->utf8started) {
		if (utf8_start_char(&ictx->utf8data, (unsigned char)ictx->ch) == UTF8_PENDING)
			ictx->utf8started = true;
		return;
	}
	utf8_result r = utf8_add_byte(&ictx->utf8data, (unsigned char)ictx->ch);
	if (r == UTF8_PENDING)
		return;
	ictx->utf8started = false;
	if (r == UTF8_INVALID)
		return;
	// A completed character uses up any pending single shift.
	ictx->cell.single = -1;
	utf8_glyph *ud = &ictx->utf8data;
	EMULATION_LOG("%s %hhu '%*s' (width %hhu)", __func__, ud->size, (int)ud->size,
	    (const char *)ud->data, ud->width);
	grid_cell gc = ictx->cell.cell;
	gc.data = *ud;
	screen_write_collect_add(ictx->ctx, &gc);
}

static void
input_c0_dispatch(input_parser *ictx)
{
	screen_writer *ctx = ictx->ctx;
	screen *s = ctx->s;
	int ch = ictx->ch;
	// A control byte in the middle of a UTF-8 sequence abandons that sequence.
	ictx->utf8started = false;
	EMULATION_LOG("%s: '%c'", __func__, ch);

	switch (ch) {
	case '\000': // NUL
		break;
	case '\007': // BEL
		if (ictx->ops != nullptr && ictx->ops->bell != nullptr)
			ictx->ops->bell(ictx->arg);
		break;
	case '\010': // BS
		screen_write_step_back(ctx);
		break;
	case '\011': // HT
		input_tab_forward(ictx, 1);
		break;
	case '\012': // LF
	case '\013': // VT
	case '\014': // FF
		screen_write_linefeed(ctx, false, ictx->cell.cell.bg);
		if (s->mode & MODE_CRLF)
			screen_write_return(ctx);
		break;
	case '\015': // CR
		screen_write_return(ctx);
		break;
	case '\016': // SO
		// SO and SI only choose which charset slot later bytes are printed with.
		ictx->cell.set = 1;
		break;
	case '\017': // SI
		ictx->cell.set = 0;
		break;
	default:
		EMULATION_LOG("%s: unknown '%c'", __func__, ch);
		break;
	}
	ictx->last = -1;
}

static void
input_collect_intermediate(input_parser *ictx)
{
	// On overflow the byte is dropped and INPUT_DISCARD marks the sequence. The buffer stays
	// NUL-terminated either way, as does the parameter buffer below.
	if (ictx->inter_len >= INPUT_INTER_MAX) {
		ictx->flags |= INPUT_DISCARD;
		return;
	}
	ictx->inter_buf[ictx->inter_len++] = (char)ictx->ch;
	ictx->inter_buf[ictx->inter_len] = '\0';
}

static void
input_collect_parameter(input_parser *ictx)
{
	if (ictx->param_len >= INPUT_PARAM_MAX) {
		ictx->flags |= INPUT_DISCARD;
		return;
	}
	ictx->param_buf[ictx->param_len++] = (char)ictx->ch;
	ictx->param_buf[ictx->param_len] = '\0';
}

static void
input_collect_string(input_parser *ictx)
{
	std::string &buf = ictx->string_buf;
	// Strings longer than INPUT_STRING_MAX are marked for discard. Otherwise capacity doubles,
	// starting from at least INPUT_STRING_START and never exceeding INPUT_STRING_MAX + 1.
	if (buf.size() + 1 > INPUT_STRING_MAX) {
		ictx->flags |= INPUT_DISCARD;
		return;
	}
	if (buf.size() + 1 >= buf.capacity())
		buf.reserve(std::min(
		    std::max(buf.capacity() * 2, INPUT_STRING_START), INPUT_STRING_MAX + 1));
	buf.push_back((char)ictx->ch);
}

// The rows every table but the DCS payload states share: CAN and SUB end
// the sequence, ESC starts a new one.
static bool
input_common_rows(input_parser *ictx, unsigned char ch)
{
	// CAN and SUB still go through input_c0_dispatch, which only logs them as unknown, before the
	// parser returns to ground.
	if (ch == 0x18 || ch == 0x1a) {
		input_c0_dispatch(ictx);
		input_set_state(ictx, INPUT_GROUND);
		return true;
	}
	if (ch == 0x1b) {
		input_set_state(ictx, INPUT_ESC_ENTER);
		return true;
	}
	return false;
}

static inline bool
is_c0(unsigned char ch)
{
	return ch < 0x20;
}

static void
input_byte(input_parser *ictx, unsigned char ch)
{
	ictx->ch = ch;
	// Characters the writer has collected are flushed before a byte goes through the state
	// machine, so the pending item is finished before controls or sequences act.
	if (ictx->ctx->item.used != 0)
		screen_write_collect_end(ictx->ctx);

	switch (ictx->state) {
	case INPUT_GROUND:
		if (input_common_rows(ictx, ch))
			break;
		// DEL (0x7f) matches no branch and is ignored.
		if (is_c0(ch))
			input_c0_dispatch(ictx);
		else if (ch < 0x7f) {
			char c = (char)ch;
			input_print_run(ictx, &c, 1);
		} else if (ch > 0x7f)
			input_top_bit_set(ictx);
		break;

	case INPUT_ESC_ENTER:
		if (input_common_rows(ictx, ch))
			break;
		if (is_c0(ch))
			input_c0_dispatch(ictx);
		else if (ch <= 0x2f) {
			input_collect_intermediate(ictx);
			input_set_state(ictx, INPUT_ESC_INTERMEDIATE);
		} else if (ch == 'P')
			input_set_state(ictx, INPUT_DCS_ENTER);
		else if (ch == 'X' || ch == '^')
			input_set_state(ictx, INPUT_CONSUME_ST);
		else if (ch == '[')
			input_set_state(ictx, INPUT_CSI_ENTER);
		else if (ch == ']')
			input_set_state(ictx, INPUT_OSC_STRING);
		else if (ch == '_')
			input_set_state(ictx, INPUT_APC_STRING);
		else if (ch == 'k')
			input_set_state(ictx, INPUT_RENAME_STRING);
		else if (ch <= 0x7e) {
			// Any other final byte from 0x30 to 0x7e dispatches the ESC sequence. DEL and bytes
			// above it are ignored.
			input_esc_dispatch(ictx);
			input_set_state(ictx, INPUT_GROUND);
		}
		break;

	case INPUT_ESC_INTERMEDIATE:
		if (input_common_rows(ictx, ch))
			break;
		if (is_c0(ch))
			input_c0_dispatch(ictx);
		else if (ch <= 0x2f)
			input_collect_intermediate(ictx);
		else if (ch <= 0x7e) {
			input_esc_dispatch(ictx);
			input_set_state(ictx, INPUT_GROUND);
		}
		break;

	case INPUT_CSI_ENTER:
		if (input_common_rows(ictx, ch))
			break;
		if (is_c0(ch))
			input_c0_dispatch(ictx);
		else if (ch <= 0x2f) {
			input_collect_intermediate(ictx);
			input_set_state(ictx, INPUT_CSI_INTERMEDIATE);
		} else if (ch <= 0x3b) {
			input_collect_parameter(ictx);
			input_set_state(ictx, INPUT_CSI_PARAMETER);
		} else if (ch <= 0x3f) {
			// Private markers 0x3c-0x3f are stored with the intermediates, not the parameters.
			input_collect_intermediate(ictx);
			input_set_state(ictx, INPUT_CSI_PARAMETER);
		} else if (ch <= 0x7e) {
			input_csi_dispatch(ictx);
			input_set_state(ictx, INPUT_GROUND);
		}
		break;

	case INPUT_CSI_PARAMETER:
	case INPUT_CSI_INTERMEDIATE:
		if (input_common_rows(ictx, ch))
			break;
		if (is_c0(ch))
			input_c0_dispatch(ictx);
		else if (ch <= 0x2f) {
			input_collect_intermediate(ictx);
			// An intermediate after parameters moves to the intermediate state, where digits no
			// longer count as parameters. Any later 0x30-0x3f byte sends the sequence to
			// CSI_IGNORE until its final byte.
			if (ictx->state != INPUT_CSI_INTERMEDIATE)
				input_set_state(ictx, INPUT_CSI_INTERMEDIATE);
		} else if (ch <= 0x3b && ictx->state == INPUT_CSI_PARAMETER)
			input_collect_parameter(ictx);
		else if (ch <= 0x3f)
			input_set_state(ictx, INPUT_CSI_IGNORE);
		else if (ch <= 0x7e) {
			input_csi_dispatch(ictx);
			input_set_state(ictx, INPUT_GROUND);
		}
		break;

	case INPUT_CSI_IGNORE:
		if (input_common_rows(ictx, ch))
			break;
		if (is_c0(ch))
			input_c0_dispatch(ictx);
		else if (ch >= 0x40 && ch <= 0x7e)
			input_set_state(ictx, INPUT_GROUND);
		break;

	case INPUT_DCS_ENTER:
	case INPUT_DCS_PARAMETER:
	case INPUT_DCS_INTERMEDIATE: {
		// C0 controls inside a DCS introducer are dropped, not dispatched.
		if (input_common_rows(ictx, ch) || is_c0(ch))
			break;
		input_state_id state = ictx->state;
		if (ch <= 0x2f) {
			input_collect_intermediate(ictx);
			if (state != INPUT_DCS_INTERMEDIATE)
				input_set_state(ictx, INPUT_DCS_INTERMEDIATE);
		} else if (state == INPUT_DCS_INTERMEDIATE && ch <= 0x3f)
			input_set_state(ictx, INPUT_DCS_IGNORE);
		else if (ch <= 0x39 || ch == 0x3b) {
			// A colon, or a 0x3c-0x3f byte after the first byte, sends the sequence to DCS_IGNORE.
			// A private marker is kept only as the first byte.
			input_collect_parameter(ictx);
			if (state != INPUT_DCS_PARAMETER)
				input_set_state(ictx, INPUT_DCS_PARAMETER);
		} else if (ch == 0x3a)
			input_set_state(ictx, INPUT_DCS_IGNORE);
		else if (ch <= 0x3f) {
			if (state == INPUT_DCS_ENTER) {
				input_collect_intermediate(ictx);
				input_set_state(ictx, INPUT_DCS_PARAMETER);
			} else
				input_set_state(ictx, INPUT_DCS_IGNORE);
		} else if (ch <= 0x7e) {
			// The final byte is stored as the first byte of the string, so the DCS handler sees
			// it.
			input_collect_string(ictx);
			input_set_state(ictx, INPUT_DCS_HANDLER);
		}
		break;
	}

	case INPUT_DCS_HANDLER:
		// Inside the payload, controls, CAN and SUB are collected like any other byte; only ESC is
		// special. ESC followed by a backslash dispatches. ESC followed by anything else keeps the
		// second byte and drops the ESC.
		if (ch == 0x1b)
			input_set_state(ictx, INPUT_DCS_ESCAPE);
		else
			input_collect_string(ictx);
		break;

	case INPUT_DCS_ESCAPE:
		if (ch == '\\') {
			input_dcs_dispatch(ictx);
			input_set_state(ictx, INPUT_GROUND);
		} else {
			input_collect_string(ictx);
			input_set_state(ictx, INPUT_DCS_HANDLER);
		}
		break;

	case INPUT_OSC_STRING:
		if (input_common_rows(ictx, ch))
			break;
		// BEL ends an OSC string as well, and string_end records which terminator was used.
		if (ch == 0x07) {
			EMULATION_LOG("%s", "input_end_bel");
			ictx->string_end = INPUT_END_BEL;
			input_set_state(ictx, INPUT_GROUND);
		} else if (ch >= 0x20)
			input_collect_string(ictx);
		break;

	case INPUT_APC_STRING:
	case INPUT_RENAME_STRING:
		if (input_common_rows(ictx, ch))
			break;
		// Other C0 controls inside OSC, APC and rename strings are dropped.
		if (ch >= 0x20)
			input_collect_string(ictx);
		break;

	case INPUT_DCS_IGNORE:
	case INPUT_CONSUME_ST:
		// Only CAN, SUB or ESC leave these states; every other byte is dropped.
		input_common_rows(ictx, ch);
		break;

	case INPUT_STATE_COUNT:
		emulation_fatal("no transition from state");
	}

	// since_ground keeps the raw bytes of an unfinished sequence, up to INPUT_PENDING_MAX of them.
	// The byte that returns the parser to ground is not kept, and input_enter_ground clears the
	// buffer.
	if (ictx->state != INPUT_GROUND && ictx->since_ground.size() < INPUT_PENDING_MAX)
		ictx->since_ground.push_back((char)ch);
}

// A whole CSI sequence with plain decimal parameters, in the buffer at
// once: the parameters are read as they are scanned and the sequence runs
// without stepping through the states byte by byte. Anything else
// (intermediates, private markers, sub-parameters, controls inside, too
// long, split across reads) returns 0 and goes the general way.
static size_t
input_csi_whole(input_parser *ictx, const char *buf, size_t len)
{
	// Needs ESC [ and at least one more byte; the caller has already checked that buf[0] is ESC.
	if (len < 3 || buf[1] != '[')
		return 0;
	unsigned count = 0;
	long long value = 0;
	bool digits = false;
	size_t j = 2;
	for (;; j++) {
		if (j == len)
			return 0;
		unsigned char c = (unsigned char)buf[j];
		if (c >= '0' && c <= '9') {
			// j - 2 is the parameter length so far. Past INPUT_PARAM_MAX, or once the value
			// exceeds INT_MAX, the sequence falls back to the general path.
			if (j - 2 >= INPUT_PARAM_MAX)
				return 0;
			value = value * 10 + (c - '0');
			if (value > INT_MAX)
				return 0;
			digits = true;
			continue;
		}
		if (c == ';' && j - 2 >= INPUT_PARAM_MAX)
			return 0;
		// A byte that is neither a digit, ';' nor a final byte 0x40-0x7e falls back to the general
		// path. This covers intermediates, ':', private markers and controls.
		if (c != ';' && (c < 0x40 || c > 0x7e))
			return 0;
		// ESC [ m with no parameters stores none, so count stays 0.
		if (c != ';' && j == 2)
			break; // no parameters at all
		// Each ';' or final byte closes one parameter. For example, "1;;5m" gives number 1,
		// missing, number 5.
		if (count + 1 >= INPUT_PARAMS_MAX)
			return 0;
		input_param &ip = ictx->params[count++];
		ip.type = digits ? INPUT_NUMBER : INPUT_MISSING;
		ip.num = (int)value;
		value = 0;
		digits = false;
		if (c != ';')
			break;
	}

	if (ictx->ctx->item.used != 0)
		screen_write_collect_end(ictx->ctx);
	ictx->param_list_len = count;
	ictx->ch = (unsigned char)buf[j];
	if (ictx->ch == 'm') {
		// SGR reads only the split parameters and changes only the
		// drawing cell; the parser stays in the ground state, with
		// nothing to reset.
		ictx->inter_len = 0;
		ictx->inter_buf[0] = '\0';
		input_csi_run(ictx);
		return j + 1;
	}
	// For other finals the parser is left as byte-by-byte reading would leave it: buffers cleared,
	// the raw parameter text copied, and the ground entry run after the dispatch.
	input_clear_buffers(ictx);
	ictx->param_len = j - 2;
	memcpy(ictx->param_buf, buf + 2, ictx->param_len);
	ictx->param_buf[ictx->param_len] = '\0';
	ictx->param_list_len = count;
	input_csi_run(ictx);
	input_enter_ground(ictx);
	return j + 1;
}

void
input_parse(input_parser *ictx, screen_writer *ctx, const char *buf, size_t len)
{
	ictx->ctx = ctx;
	// A joiner at the end of the last read joins the next character too.
	if (ictx->joiner)
		ctx->flags |= SCREEN_WRITE_ZWJ;
	size_t i = 0;
	while (i < len) {
		// In ground, the faster paths are tried in this order: direct writing, plain ASCII runs,
		// whole CSI sequences, whole UTF-8 characters. Whatever none of them takes goes to
		// input_byte.
		if (ictx->state == INPUT_GROUND) {
			size_t n = input_ground_direct(ictx, buf + i, len - i);
			if (n != 0) {
				i += n;
				continue;
			}
			// Runs of printable ASCII go to the writer at once.
			size_t j = i;
			while (j < len && (unsigned char)buf[j] >= 0x20 &&
			    (unsigned char)buf[j] < 0x7f)
				j++;
			if (j != i) {
				input_print_run(ictx, buf + i, j - i);
				i = j;
				continue;
			}
			if (buf[i] == '\033') {
				size_t n = input_csi_whole(ictx, buf + i, len - i);
				if (n != 0) {
					i += n;
					continue;
				}
			}
			// A whole UTF-8 character at once, when no partial one is
			// waiting; split or bad ones go byte by byte.
			if ((unsigned char)buf[i] >= 0xc2 && !ictx->utf8started) {
				grid_cell gc = ictx->cell.cell;
				// utf8_decode_one returns 0 for a split or invalid character, which then goes byte
				// by byte.
				size_t n =
				    utf8_decode_one(std::string_view(buf + i, len - i), &gc.data);
				if (n != 0) {
					ictx->last = -1;
					screen_write_collect_add(ctx, &gc);
					i += n;
					continue;
				}
			}
		}
		if (ictx->state == INPUT_CSI_PARAMETER) {
			// Parameter digits and separators go straight to the buffer.
			size_t j = i;
			// Stops at INPUT_PARAM_MAX, so the next parameter byte goes through input_byte and
			// sets INPUT_DISCARD there. Because input_byte is bypassed here, since_ground is
			// updated by hand.
			while (j < len && ictx->param_len < INPUT_PARAM_MAX &&
			    ((buf[j] >= '0' && buf[j] <= '9') || buf[j] == ';' || buf[j] == ':'))
				ictx->param_buf[ictx->param_len++] = buf[j++];
			if (j != i) {
				ictx->param_buf[ictx->param_len] = '\0';
				if (ictx->since_ground.size() < INPUT_PENDING_MAX)
					ictx->since_ground.append(buf + i, j - i);
				i = j;
				continue;
			}
		}
		input_byte(ictx, (unsigned char)buf[i++]);
	}
}

// Ends a read: the writer stops, a joiner waits for the next read.
static void
input_parse_end(input_parser *ictx, screen_writer *ctx)
{
	// The joiner flag is saved before the writer stops; input_parse puts it back into the next
	// read's writer.
	ictx->joiner = (ctx->flags & SCREEN_WRITE_ZWJ) != 0;
	screen_write_stop(ctx);
	ictx->ctx = nullptr;
}

void
input_parse_buffer(input_parser *ictx, screen *s, const screen_write_ops *wops, void *warg,
    const char *buf, size_t len)
{
	// An empty read returns before a writer is started, so nothing changes.
	if (len == 0)
		return;
	screen_writer ctx;
	screen_write_start_pane(&ctx, s, wops, warg);
	EMULATION_LOG("%s: %s, %zu bytes: %.*s", __func__, input_state_name(ictx), len,
	    (int)std::min(len, (size_t)256), buf);
	input_parse(ictx, &ctx, buf, len);
	input_parse_end(ictx, &ctx);
}

void
input_parse_screen(input_parser *ictx, screen *s, const screen_write_ops *wops, void *warg,
    const char *buf, size_t len)
{
	if (len == 0)
		return;
	screen_writer ctx;
	// Without write ops a plain screen writer is used.
	if (wops != nullptr)
		screen_write_start_callback(&ctx, s, wops, warg);
	else
		screen_write_start(&ctx, s);
	input_parse(ictx, &ctx, buf, len);
	input_parse_end(ictx, &ctx);
}
