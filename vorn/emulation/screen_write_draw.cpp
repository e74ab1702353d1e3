// Drawing helpers for screens that vorn draws itself (menus, modes, popups):
// formatted text, line-drawing lines and boxes, word-wrapped text, previews
// of other screens and fast copies.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "emulation/emulation_log.h"
#include "emulation/grid.h"
#include "emulation/screen_write_private.h"
#include "emulation/utf8.h"
#include "emulation/utf8_string.h"

// Draws vorn's own screens through a screen_writer, formatting printf-style text with vformat
// (measure with a copied va_list, then fill a string of that exact length) before handing it to
// print_text. print_text is the shared cell writer for printed, titled and wrapped text, so width
// limits, control bytes and padding behave the same in every caller. Line and box helpers write
// line-drawing cells through put_acs and restore the cursor afterwards. The miniature and copy
// helpers read another screen's grid: one through screen_write_cell, the other by setting
// destination grid cells directly.
static std::string
vformat(const char *fmt, va_list ap)
{
	va_list copy;
	va_copy(copy, ap);
	int n = vsnprintf(nullptr, 0, fmt, copy);
	va_end(copy);
	if (n <= 0)
		return {};
	std::string out((size_t)n, '\0');
	vsnprintf(out.data(), (size_t)n + 1, fmt, ap);
	return out;
}

static void
print_text(screen_writer *ctx, int maxlen, const grid_cell *gcp, const std::string &text)
{
	grid_cell gc = *gcp;
	unsigned used = 0;
	size_t i = 0;
	while (i < text.size()) {
		utf8_glyph ch;
		size_t n = utf8_decode_one(std::string_view(text).substr(i), &ch);
		if (n != 0) {
			if (maxlen >= 0 && used + ch.width > (unsigned)maxlen) {
				grid_cell space = gc;
				utf8_from_byte(&space.data, ' ');
				while (used < (unsigned)maxlen) {
					screen_write_cell(ctx, &space);
					used++;
				}
				return;
			}
			gc.data = ch;
			screen_write_cell(ctx, &gc);
			used += ch.width;
			i += n;
			continue;
		}
		// Bytes that do not decode are handled one at a time: 0x01 toggles the charset attribute
		// for the rest of the text, a newline moves to the start of the next line, and other
		// control or non-ASCII bytes are dropped.
		unsigned char c = (unsigned char)text[i++];
		if (c == 0x01) {
			gc.attr ^= GRID_ATTR_CHARSET;
			continue;
		}
		if (c == '\n') {
			screen_write_linefeed(ctx, false, 8);
			screen_write_return(ctx);
			continue;
		}
		if (c < 0x20 || c > 0x7e)
			continue;
		// A single ASCII byte that does not fit stops output without padding.
		if (maxlen >= 0 && used + 1 > (unsigned)maxlen)
			return;
		utf8_from_byte(&gc.data, c);
		screen_write_cell(ctx, &gc);
		used++;
	}
}

void
screen_write_print(screen_writer *ctx, const grid_cell *gc, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	print_text(ctx, -1, gc, text);
}

void
screen_write_print_limited(
    screen_writer *ctx, int maxlen, const grid_cell *gc, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	print_text(ctx, maxlen, gc, text);
}

// Uses the same counting rules as print_text, but 0x01 and newlines add no width, so only
// single-line text measures exactly.
unsigned
screen_write_text_width(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	unsigned width = 0;
	for (size_t i = 0; i < text.size();) {
		utf8_glyph ch;
		size_t n = utf8_decode_one(std::string_view(text).substr(i), &ch);
		if (n != 0) {
			width += ch.width;
			i += n;
			continue;
		}
		unsigned char c = (unsigned char)text[i++];
		if (c >= 0x20 && c <= 0x7e)
			width++;
	}
	return width;
}

static void
put_acs(screen_writer *ctx, const grid_cell *base, char c)
{
	// The charset attribute is set on a copy, so the caller's cell is unchanged.
	grid_cell gc = *base;
	gc.attr |= GRID_ATTR_CHARSET;
	utf8_from_byte(&gc.data, (unsigned char)c);
	screen_write_cell(ctx, &gc);
}

void
screen_write_line_across(screen_writer *ctx, unsigned nx, bool left, bool right)
{
	screen *s = ctx->s;
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	if (nx == 0)
		return;
	// With nx 1 only the left piece is drawn; with nx 3 it is left piece, one 'q', right piece.
	put_acs(ctx, &grid_default_cell, left ? 't' : 'q');
	for (unsigned i = 1; i + 1 < nx; i++)
		put_acs(ctx, &grid_default_cell, 'q');
	if (nx > 1)
		put_acs(ctx, &grid_default_cell, right ? 'u' : 'q');
	screen_write_place_cursor(ctx, (int)cx, (int)cy);
}

void
screen_write_line_down(screen_writer *ctx, unsigned ny, bool top, bool bottom)
{
	screen *s = ctx->s;
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	for (unsigned i = 0; i < ny; i++) {
		screen_write_place_cursor(ctx, (int)cx, (int)(cy + i));
		char c = 'x';
		// The top piece wins when ny is 1; the bottom piece needs at least two rows.
		if (i == 0 && top)
			c = 'w';
		else if (i == ny - 1 && ny > 1 && bottom)
			c = 'v';
		put_acs(ctx, &grid_default_cell, c);
	}
	screen_write_place_cursor(ctx, (int)cx, (int)cy);
}

void
screen_write_frame(
    screen_writer *ctx, unsigned nx, unsigned ny, const grid_cell *gc, const char *title)
{
	screen *s = ctx->s;
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	if (nx < 2 || ny < 2)
		return;
	put_acs(ctx, gc, 'l');
	for (unsigned i = 1; i < nx - 1; i++)
		put_acs(ctx, gc, 'q');
	put_acs(ctx, gc, 'k');
	for (unsigned i = 1; i < ny - 1; i++) {
		screen_write_place_cursor(ctx, (int)cx, (int)(cy + i));
		put_acs(ctx, gc, 'x');
		screen_write_place_cursor(ctx, (int)(cx + nx - 1), (int)(cy + i));
		put_acs(ctx, gc, 'x');
	}
	screen_write_place_cursor(ctx, (int)cx, (int)(cy + ny - 1));
	put_acs(ctx, gc, 'm');
	for (unsigned i = 1; i < nx - 1; i++)
		put_acs(ctx, gc, 'q');
	put_acs(ctx, gc, 'j');
	// The title starts two cells in and is limited to nx-4 cells, so with nx 10 it covers columns
	// cx+2 to cx+7 and leaves the corner and the cell beside it intact.
	if (title != nullptr && *title != '\0' && nx > 4) {
		screen_write_place_cursor(ctx, (int)(cx + 2), (int)cy);
		screen_write_print_limited(ctx, (int)(nx - 4), gc, "%s", title);
	}
	screen_write_place_cursor(ctx, (int)cx, (int)cy);
}

bool
screen_write_wrapped_text(screen_writer *ctx, unsigned cursor_x, unsigned width, unsigned lines,
    bool more, const grid_cell *gc, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = vformat(fmt, ap);
	va_end(ap);
	screen *s = ctx->s;
	unsigned cy = s->cursor_y;
	// Lines always start at cursor_x, so only width minus cursor_x cells are usable, and no line
	// is drawn if that is zero.
	unsigned avail = width > cursor_x ? width - cursor_x : 0;
	std::vector<utf8_glyph> chars = utf8_string_to_array(text);

	size_t i = 0;
	unsigned line = 0;
	while (i < chars.size() && line < lines && avail > 0) {
		// Take characters up to the width, remembering the last space.
		size_t end = i, last_space = (size_t)-1;
		unsigned used = 0;
		bool newline = false;
		while (end < chars.size()) {
			const utf8_glyph &ch = chars[end];
			if (ch.size == 1 && ch.data[0] == '\n') {
				newline = true;
				break;
			}
			if (used + ch.width > avail)
				break;
			if (ch.size == 1 && ch.data[0] == ' ')
				last_space = end;
			used += ch.width;
			end++;
		}
		// With 10 cells, "hello world" stops at 'd' with a space at index 5, so "hello" is printed
		// and the next line starts at "world". A break space or newline is consumed, not printed.
		size_t next = end;
		bool at_space =
		    end < chars.size() && chars[end].size == 1 && chars[end].data[0] == ' ';
		if (at_space)
			next = end + 1;
		else if (!newline && end < chars.size() && last_space != (size_t)-1 &&
		    last_space > i) {
			end = last_space;
			next = last_space + 1;
		} else if (newline)
			next = end + 1;
		// Only a first glyph wider than the line reaches here; it is printed alone and print_text
		// turns it into padding spaces.
		if (end == i && !newline)
			end = next = i + 1;
		screen_write_place_cursor(ctx, (int)cursor_x, (int)(cy + line));
		std::string piece =
		    utf8_array_to_string(std::span<const utf8_glyph>(chars).subspan(i, end - i));
		screen_write_print_limited(ctx, (int)avail, gc, "%s", piece.c_str());
		i = next;
		line++;
	}
	// True when the caller already had more to show or text was left after the last allowed line.
	return more || i < chars.size();
}

void
screen_write_miniature(screen_writer *ctx, screen *src, unsigned nx, unsigned ny)
{
	screen *s = ctx->s;
	unsigned cx = s->cursor_x, cy = s->cursor_y;
	unsigned sw = screen_width(src), sh = screen_height(src);
	unsigned px = 0, py = 0;
	// The window pans so the source cursor stays visible: with 80 columns, nx 20 and cursor_x 50,
	// px becomes 31 and the cursor lands in the last column. It is then clamped so the window does
	// not run past the source.
	if (src->cursor_x >= nx)
		px = src->cursor_x - nx + 1;
	if (px + nx > sw)
		px = sw > nx ? sw - nx : 0;
	if (src->cursor_y >= ny)
		py = src->cursor_y - ny + 1;
	if (py + ny > sh)
		py = sh > ny ? sh - ny : 0;

	grid_cell gc;
	for (unsigned y = 0; y < ny && py + y < sh; y++) {
		screen_write_place_cursor(ctx, (int)cx, (int)(cy + y));
		for (unsigned x = 0; x < nx && px + x < sw; x++) {
			grid_visible_get_cell(src->gd.get(), px + x, py + y, &gc);
			if (gc.flags & GRID_FLAG_PADDING)
				continue;
			// The source cursor is marked by flipping reverse video on its cell.
			if (px + x == src->cursor_x && py + y == src->cursor_y)
				gc.attr ^= GRID_ATTR_REVERSE;
			// A wide glyph that would cross the right edge ends the row instead of being cut.
			if (x + gc.data.width > nx)
				break;
			screen_write_cell(ctx, &gc);
		}
	}
	screen_write_place_cursor(ctx, (int)cx, (int)cy);
}

void
screen_write_copy_cells(
    screen_writer *ctx, screen *src, unsigned px, unsigned py, unsigned nx, unsigned ny)
{
	// Cells go straight into the destination grid and the cursor is not moved; only the
	// destination size clips the copy.
	screen *s = ctx->s;
	grid *gd = s->gd.get();
	grid_cell gc;
	for (unsigned y = 0; y < ny && s->cursor_y + y < gd->height; y++) {
		for (unsigned x = 0; x < nx && s->cursor_x + x < gd->width; x++) {
			grid_get_cell(src->gd.get(), px + x, py + y, &gc);
			grid_visible_set_cell(gd, s->cursor_x + x, s->cursor_y + y, &gc);
		}
	}
}
