// Drawing expanded format text with "#[...]" style directives into one line
// of a screen: left, centre, right and absolute-centre sections, a window
// list that scrolls around its focus with markers, a fill colour, and the
// clickable ranges of the drawn text. Nothing is kept between calls.
#pragma once

#include <string_view>
#include <vector>

struct grid_cell;
struct screen_writer;
struct style_range;

// Draws text at the writer's cursor in at most available columns, starting
// from the base cell; the cursor is left where it was. Finished ranges are
// appended to ranges (when given), in columns from the cursor. With
// default_colours, directives never change the base cell's colours.
void format_draw(screen_writer *ctx, const grid_cell *base, unsigned available,
    std::string_view text, std::vector<style_range> *ranges, bool default_colours);
