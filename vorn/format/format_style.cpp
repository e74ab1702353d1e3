// Option styles applied to cells.
#include "format/format_style.h"

#include "emulation/grid.h"
#include "format/format.h"
#include "model/options.h"
#include "model/style.h"

void
style_add_to_cell(grid_cell *gc, options *oo, const char *name, format_context *ft)
{
	style fallback;
	format_context_ptr own;
	// With no caller context, a temporary one without #() jobs is created and owned here, then
	// freed right after the lookup.
	if (ft == nullptr) {
		own = format_context_create(nullptr, nullptr, 0, FORMAT_NOJOBS);
		ft = own.get();
	}
	const style *sy = options_string_to_style(oo, name, ft);
	own.reset();
	if (sy == nullptr)
		sy = &fallback;
	// Colour 8 is the default and leaves the cell's colour as it was; attributes are ORed in, so
	// they can only be added.
	if (sy->cell.fg != 8)
		gc->fg = sy->cell.fg;
	if (sy->cell.bg != 8)
		gc->bg = sy->cell.bg;
	gc->attr |= sy->cell.attr;
}

void
style_apply_to_cell(grid_cell *gc, options *oo, const char *name, format_context *ft)
{
	*gc = grid_default_cell;
	style_add_to_cell(gc, oo, name, ft);
}
