// Option styles applied to cells, with formats in style values expanded.
#pragma once

struct format_context;
struct grid_cell;
struct options;

// Adds the style of option name (the default style when it has none) to gc:
// colours other than the default replace the cell's, attributes are added.
// A value holding a format is expanded with ft, or with a context of its own
// (without #() jobs) when ft is null.
void style_add_to_cell(grid_cell *gc, options *oo, const char *name, format_context *ft);
// The default cell with the style of option name added.
void style_apply_to_cell(grid_cell *gc, options *oo, const char *name, format_context *ft);
