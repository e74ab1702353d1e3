// Text of grid cells, optionally with the escape sequences that reproduce
// their attributes.
#include <cstdio>
#include <cstring>

#include "emulation/colour.h"
#include "emulation/emulation_log.h"
#include "emulation/grid.h"

// Pairs one cell attribute bit with the SGR parameter text that turns it on. cells_code walks this
// table twice: once to find attributes that were dropped, and once to emit the ones newly set.
struct attr_code {
	uint16_t attr;
	const char *code;
};

// Codes are appended in table order, so a cell that gains both bright and underscore gets the
// parameters "1;4" in one sequence.
static const attr_code attr_codes[] = {
	{ GRID_ATTR_BRIGHT, "1" },
	{ GRID_ATTR_DIM, "2" },
	{ GRID_ATTR_ITALICS, "3" },
	{ GRID_ATTR_UNDERSCORE, "4" },
	{ GRID_ATTR_BLINK, "5" },
	{ GRID_ATTR_REVERSE, "7" },
	{ GRID_ATTR_HIDDEN, "8" },
	{ GRID_ATTR_STRIKETHROUGH, "9" },
	{ GRID_ATTR_UNDERSCORE_2, "4:2" },
	{ GRID_ATTR_UNDERSCORE_3, "4:3" },
	{ GRID_ATTR_UNDERSCORE_4, "4:4" },
	{ GRID_ATTR_UNDERSCORE_5, "4:5" },
	{ GRID_ATTR_OVERLINE, "53" },
};

enum colour_kind {
	COLOUR_KIND_FG,
	COLOUR_KIND_BG,
	COLOUR_KIND_US
};

// The SGR parameters that select colour c as foreground, background or
// underline colour; empty for colours that have none.
static std::string
colour_params(int c, colour_kind kind)
{
	char buf[32];
	buf[0] = '\0';
	// The extended colour forms start with 38, 48 or 58 for foreground, background and underline.
	// For example, a 256-colour background of 200 gives "48;5;200" and an RGB foreground gives
	// "38;2;r;g;b".
	int base = kind == COLOUR_KIND_FG ? 38 : kind == COLOUR_KIND_BG ? 48 : 58;
	if (COLOUR_IS_RGB(c)) {
		unsigned char r, g, b;
		colour_rgb_parts(c, &r, &g, &b);
		snprintf(buf, sizeof buf, "%d;2;%u;%u;%u", base, r, g, b);
	} else if (COLOUR_IS_256(c))
		snprintf(buf, sizeof buf, "%d;5;%u", base, (unsigned)(c & 0xff));
	else if (kind == COLOUR_KIND_US)
		;
	else if (c >= 0 && c <= 7)
		snprintf(buf, sizeof buf, "%d", c + (kind == COLOUR_KIND_FG ? 30 : 40));
	else if (c == 8)
		snprintf(buf, sizeof buf, "%d", kind == COLOUR_KIND_FG ? 39 : 49);
	else if (c >= 90 && c <= 97)
		snprintf(buf, sizeof buf, "%d", c + (kind == COLOUR_KIND_FG ? 0 : 10));
	// An underline colour that is neither RGB nor 256 matches no branch and leaves buf empty, so
	// the caller writes nothing for it.
	return buf;
}

static void
append_escape(std::string *out, bool escape_controls)
{
	if (escape_controls)
		out->append("\\033");
	else
		out->push_back('\033');
}

static void
cells_code(std::string *out, const grid_cell *last, const grid_cell *gc, bool escape_controls)
{
	// Attributes are never switched off one by one. Any attribute set in last but clear in gc, or
	// an underline colour going away, forces a full reset, and gc's attributes are then written
	// again from nothing.
	uint16_t lastattr = last->attr, attr = gc->attr;
	bool reset = false;
	for (const attr_code &a : attr_codes) {
		if ((lastattr & a.attr) && !(attr & a.attr))
			reset = true;
	}
	if (last->us != 0 && gc->us == 0)
		reset = true;

	std::string codes;
	if (reset) {
		codes = "0";
		// After the reset only the charset bit survives in the comparison, because it is switched
		// by shift bytes rather than SGR. Every other attribute set in gc is therefore emitted
		// again.
		lastattr &= GRID_ATTR_CHARSET;
	}
	for (const attr_code &a : attr_codes) {
		if ((attr & a.attr) && !(lastattr & a.attr)) {
			if (!codes.empty())
				codes.push_back(';');
			codes.append(a.code);
		}
	}
	if (!codes.empty()) {
		append_escape(out, escape_controls);
		out->append("[").append(codes).append("m");
	}

	const int now[] = { gc->fg, gc->bg, gc->us };
	const int before[] = { last->fg, last->bg, last->us };
	// k runs over foreground, background and underline in colour_kind order, matching the arrays
	// above. A colour is skipped when it has no parameters, or when no reset happened and it gives
	// the same parameters as the previous cell's.
	for (int k = 0; k < 3; k++) {
		std::string p = colour_params(now[k], (colour_kind)k);
		if (p.empty())
			continue;
		if (!reset && p == colour_params(before[k], (colour_kind)k))
			continue;
		append_escape(out, escape_controls);
		out->append("[").append(p).append("m");
	}

	// The charset attribute is carried by the shift-out and shift-in bytes. With escape_controls
	// they are written as backslash text instead of raw bytes.
	bool charset = attr & GRID_ATTR_CHARSET, was = last->attr & GRID_ATTR_CHARSET;
	if (charset && !was)
		out->append(escape_controls ? "\\016" : "\016");
	else if (!charset && was)
		out->append(escape_controls ? "\\017" : "\017");
}

std::string
grid_cells_text(const grid *gd, unsigned px, unsigned py, unsigned nx, grid_cell *previous,
    bool with_codes, bool escape_controls, bool trim)
{
	std::string out;
	const grid_line *gl = grid_peek_line(gd, py);
	if (gl == nullptr) {
		EMULATION_LOG("%s: y out of range: %u", "grid_peek_line", py);
		return out;
	}
	out.reserve(128);
	grid_cell start = grid_default_cell;
	if (previous == nullptr)
		previous = &start;

	// end is clamped to the used width. The check end < px catches unsigned wrap of px + nx, for
	// example when nx is UINT_MAX.
	unsigned end = px + nx;
	if (end < px || end > gl->used)
		end = gl->used;
	grid_cell gc;
	// This fast path is taken only when neither codes nor escaping are wanted and the range holds
	// at least one column.
	if (!with_codes && !escape_controls && end > px) {
		// Plain text: a compact entry is its one byte, so the line is
		// written straight into a string sized for one byte a column.
		size_t j = 0;
		out.resize(end - px);
		for (unsigned xx = px; xx < end; xx++) {
			const unsigned char *e = xx < gl->allocated
			    ? gl->cells.get() + (size_t)xx * GRID_ENTRY_SIZE
			    : nullptr;
			// A compact entry with neither the extended nor the packed flag holds its one byte at
			// offset 4. Padding entries, the right halves of wide characters, add nothing.
			if (e != nullptr && !(e[0] & (GRID_FLAG_EXTENDED | GRID_FLAG_PACKED))) {
				if (!(e[0] & GRID_FLAG_PADDING))
					out[j++] = (char)e[4];
				continue;
			}
			grid_line_get_cell(gl, xx, &gc);
			if (gc.flags & GRID_FLAG_PADDING)
				continue;
			// A multi-byte character can exceed the one-byte-per-column estimate. The string then
			// grows to fit this character plus one byte for each column still to come, so later
			// compact entries can still be stored by index.
			if (j + gc.data.size + (end - xx) > out.size())
				out.resize(j + gc.data.size + (end - xx));
			memcpy(&out[j], gc.data.data, gc.data.size);
			j += gc.data.size;
		}
		// Drops the slack left by skipped padding and by any growth.
		out.resize(j);
		if (trim) {
			while (!out.empty() && out.back() == ' ')
				out.pop_back();
		}
		return out;
	}
	for (unsigned xx = px; xx < end; xx++) {
		grid_line_get_cell(gl, xx, &gc);
		if (gc.flags & GRID_FLAG_PADDING)
			continue;
		if (with_codes) {
			cells_code(&out, previous, &gc, escape_controls);
			*previous = gc;
		}
		// With escape_controls a lone backslash is doubled, so it cannot be mistaken for the start
		// of an escaped control byte written above.
		if (escape_controls && gc.data.size == 1 && gc.data.data[0] == '\\')
			out.append("\\\\");
		else
			out.append((const char *)gc.data.data, gc.data.size);
	}
	if (trim) {
		while (!out.empty() && out.back() == ' ')
			out.pop_back();
	}
	return out;
}
