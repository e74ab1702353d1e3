// Customize mode's previews: what an option is, its value, what the value
// expands to or looks like, its default and the values it shadows; what a
// key binding does. Each text is word-wrapped within the preview.
#include <cstdarg>

#include "base/str_printf.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"
#include "format/format.h"
#include "format/format_style.h"
#include "model/options.h"
#include "model/session.h"
#include "model/window.h"
#include "modes/customize_mode_private.h"

namespace {

// Rows of text down the preview box from its top left corner.
struct preview_writer {
	// Every write goes through this writer, and put_text reads its screen's cursor to find out how
	// many rows a wrapped text took.
	screen_writer *ctx;
	unsigned cx, cy; // the preview's top left corner
	unsigned sx, sy; // its size
	// Rows used so far, counted down from cy. put_text advances it by the rows a wrapped text took
	// and blank by one; once it reaches sy, every later write is skipped.
	unsigned row = 0;
};

// With sy 5, rows 0 to 4 can be written; at row 5 there is no room.
bool
room(const preview_writer &pw)
{
	return pw.row < pw.sy;
}

// Writes a wrapped text from the start of the next row; the cursor is left
// after its last character.
void
put_text(preview_writer &pw, const grid_cell *gc, const std::string &text)
{
	// When the box is full, further lines are dropped without notice, so a long description can
	// push later lines out of the preview.
	if (!room(pw))
		return;
	unsigned top = pw.cy + pw.row;
	screen_write_cursormove(pw.ctx, (int)pw.cx, (int)top, false);
	// Only the rows still free (sy - row) are offered to the wrapped text, so it cannot run past
	// the bottom of the box.
	screen_write_wrapped_text(
	    pw.ctx, pw.cx, pw.cx + pw.sx, pw.sy - pw.row, false, gc, "%s", text.c_str());
	// Counts the rows the text took from where the cursor ended: if the text started on screen row
	// 10 and the cursor stopped on row 12, row grows by 3.
	pw.row += pw.ctx->s->cursor_y - top + 1;
}

__attribute__((format(printf, 2, 3))) void
line(preview_writer &pw, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = string_vprintf(fmt, ap);
	va_end(ap);
	put_text(pw, &grid_default_cell, text);
}

void
blank(preview_writer &pw)
{
	// There is no room check here, so row may pass sy; room then stays false and every later line
	// is skipped.
	pw.row++;
}

// A text followed on its last row by "EXAMPLE" drawn in cell gc.
void
example(preview_writer &pw, const char *text, const grid_cell *gc)
{
	if (!room(pw))
		return;
	// top is recorded before put_text moves the cursor, so the check below can tell whether the
	// cursor is still within reach of this text.
	unsigned top = pw.cy + pw.row;
	put_text(pw, &grid_default_cell, text);
	screen *s = pw.ctx->s;
	unsigned right = pw.cx + pw.sx;
	// "EXAMPLE" is printed only while the cursor is left of the box's right edge and its row is
	// below top + sy. It is cut to the columns left: with right 40 and cursor_x 30, ten columns
	// remain.
	if (s->cursor_y < top + pw.sy && s->cursor_x < right)
		screen_write_print_limited(pw.ctx, (int)(right - s->cursor_x), gc, "EXAMPLE");
}

std::string
with_unit(const std::string &value, const option_definition *oe)
{
	// Options with no definition or no unit are shown bare; otherwise a value of "10" with unit
	// "seconds" reads "10 seconds".
	if (oe == nullptr || oe->unit == nullptr)
		return value;
	return value + " " + oe->unit;
}

const char *
scope_word(const option_definition *oe)
{
	// A missing definition means a user option. The pane bit is tested before the window bit, so a
	// definition with both reads "window and pane"; with none of the three bits it is a server
	// option.
	if (oe == nullptr)
		return "user";
	if (oe->scope & SCOPE_PANE)
		return "window and pane";
	if (oe->scope & SCOPE_WINDOW)
		return "window";
	if (oe->scope & SCOPE_SESSION)
		return "session";
	return "server";
}

// The value of the item's option (or element) in another set, when that
// set holds it.
bool
value_in(options *oo, customize_item *item, std::string *out)
{
	if (oo == nullptr)
		return false;
	// Only oo's own entries are searched, not its parents, so an inherited value is not reported
	// as this set's value.
	options_entry *o = options_lookup_local(oo, item->name);
	if (o == nullptr)
		return false;
	*out = with_unit(options_value_text(o, item->idx, false), options_entry_definition(o));
	return true;
}

void
draw_kind_line(preview_writer &pw, customize_item *item, options_entry *o, const std::string &value)
{
	const option_definition *oe = options_entry_definition(o);
	// The resolved target supplies the session, winlink and pane used as the context for expanding
	// formats.
	customize_target t = customize_resolve(item->data);
	if (options_entry_is_text(o)) {
		format_context_ptr ft_owner = format_context_create(nullptr, nullptr, 0, 0);
		format_context *ft = ft_owner.get();
		format_defaults(ft, nullptr, t.s, t.wl, t.wp);
		// A text option may hold formats. The line is shown only when expansion changes the text,
		// so plain text produces nothing here.
		std::string expanded = format_expand_text(ft, value);
		if (expanded != value)
			line(pw, "This expands to: %s", expanded.c_str());
	}
	if (oe == nullptr)
		return;
	if (oe->type == OPT_CHOICE) {
		std::string choices;
		// The choices table ends at a null entry and is joined with ", ", for example "on, off".
		for (const char *const *c = oe->choices; *c != nullptr; c++) {
			if (!choices.empty())
				choices += ", ";
			choices += *c;
		}
		line(pw, "Available values are: %s", choices.c_str());
	}
	if (oe->type == OPT_COLOUR) {
		grid_cell gc = grid_default_cell;
		// A whole option reads its number from the item's set and an element reads its own list
		// entry. If the element has vanished, the cell keeps the default foreground.
		if (item->idx == -1)
			gc.fg = (int)options_number(item->oo, item->name);
		else if (options_array_item *a = options_list_get(o, (unsigned)item->idx))
			gc.fg = (int)options_list_item_number(a);
		example(pw, "This is a colour option: ", &gc);
	}
	// Styles are previewed only for whole options; array elements are skipped.
	if ((oe->flags & OPT_IS_STYLE) && item->idx == -1) {
		format_context_ptr ft_owner = format_context_create(nullptr, nullptr, 0, 0);
		format_context *ft = ft_owner.get();
		format_defaults(ft, nullptr, t.s, t.wl, t.wp);
		grid_cell gc = grid_default_cell;
		style_apply_to_cell(&gc, item->oo, item->name.c_str(), ft);
		example(pw, "This is a style option: ", &gc);
	}
}

void
draw_option(preview_writer &pw, customize_item *item)
{
	options_entry *o = customize_item_entry(item);
	// An item whose entry has gone leaves the preview empty.
	if (o == nullptr)
		return;
	const option_definition *oe = options_entry_definition(o);
	bool array = options_entry_is_array(o);

	if (oe != nullptr && oe->text != nullptr)
		line(pw, "%s", oe->text);
	else
		line(pw, "This option doesn't have a description.");
	blank(pw);
	line(pw, "This is a %s option.", scope_word(oe));
	if (array) {
		if (item->idx != -1)
			line(pw, "This is an array option, index %u.", (unsigned)item->idx);
		else
			line(pw, "This is an array option.");
	}
	blank(pw);

	// idx -1 gives the whole option's text, any other index gives that element's text.
	std::string value = options_value_text(o, item->idx, false);
	line(pw, "Option value: %s", with_unit(value, oe).c_str());
	// The raw value, without its unit, is passed on so that format expansion compares like with
	// like.
	draw_kind_line(pw, item, o, value);
	// The default is compared before the unit is added and is shown only when it differs. Arrays
	// and undefined (user) options never show one.
	if (oe != nullptr && !array) {
		std::string def = options_default_text(oe);
		if (def != value)
			line(pw, "The default is: %s", with_unit(def, oe).c_str());
	}
	blank(pw);

	std::string other;
	// Shadowed values: a session or window item's parent set is the global one. A pane item has
	// the window set above it and the global set above that.
	switch (item->scope) {
	case CUST_SESSION:
	case CUST_WINDOW:
		if (value_in(options_parent_of(item->oo), item, &other))
			line(pw, "Global value: %s", other.c_str());
		break;
	case CUST_PANE: {
		options *window_set = options_parent_of(item->oo);
		customize_target t = customize_resolve(item->data);
		// The window line needs a resolved pane to name the window's id; without one it is left
		// out even when the window set holds the value.
		if (value_in(window_set, item, &other) && t.wp != nullptr)
			line(pw, "Window value (from window %u): %s", t.wp->win->id, other.c_str());
		if (window_set != nullptr && value_in(options_parent_of(window_set), item, &other))
			line(pw, "Global value: %s", other.c_str());
		break;
	}
	default:
		break;
	}
}

void
draw_key(preview_writer &pw, customize_item *item)
{
	customize_binding b;
	// Without a host, or when the key is no longer bound, nothing is drawn.
	if (customize_host == nullptr ||
	    !customize_host->binding(item->table.c_str(), item->key, &b))
		return;
	if (b.has_note && !b.note.empty()) {
		// A note that lacks a closing period gets one, so "Split pane" is shown as "Split pane.".
		if (b.note.back() == '.')
			line(pw, "%s", b.note.c_str());
		else
			line(pw, "%s.", b.note.c_str());
	} else
		line(pw, "There is no note for this key.");
	blank(pw);
	line(pw, "This key is in the %s table.", item->table.c_str());
	line(pw, "This key %s repeat.", b.repeat ? "does" : "does not");
	blank(pw);
	line(pw, "Command: %s", b.command.c_str());
	// The default command is shown only when the binding has one and it differs from the current
	// command.
	if (b.has_default && b.default_command != b.command)
		line(pw, "The default is: %s", b.default_command.c_str());
}

} // namespace

void
customize_draw(void *, void *itemdata, screen_writer *ctx, unsigned sx, unsigned sy)
{
	auto *item = static_cast<customize_item *>(itemdata);
	// A null or stale item, for example one whose set has been freed, leaves the preview blank.
	if (item == nullptr || !customize_item_valid(item))
		return;
	screen *s = ctx->s;
	// The box's corner is wherever the caller left the cursor; draw_preview moves it to (2, h+1)
	// just before this call.
	preview_writer pw{ ctx, s->cursor_x, s->cursor_y, sx, sy };
	if (item->scope == CUST_KEY)
		draw_key(pw, item);
	else
		draw_option(pw, item);
}
