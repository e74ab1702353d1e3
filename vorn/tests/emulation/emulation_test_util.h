// Helpers shared by the emulation tests: a recording command sink and
// readers of a screen's text.
#pragma once

#include <string>
#include <vector>

#include "emulation/grid_cell.h"
#include "emulation/screen.h"
#include "emulation/screen_write.h"

// Records each command as one line of text.
struct recording_sink {
	std::vector<std::string> lines;
	bool scroll_on_clear = true;
	bool alternate_screen = true;
	int redraws = 0;
};
extern const screen_write_ops recording_ops;

// The text of visible line y, trailing spaces removed.
std::string screen_line(const screen *s, unsigned y);
// All visible lines joined by "|".
std::string screen_text(const screen *s);
// Writes text through the writer: CR and LF as the parser would, printable
// ASCII collected, anything else as one character.
void write_text(screen_writer *ctx, const char *text);
