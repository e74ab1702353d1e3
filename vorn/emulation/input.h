// The input parser: everything a program writes to its pane goes through
// this state machine (ground, escape, CSI, DCS, OSC, APC and string states,
// after the DEC/ANSI parser diagrams). Printable characters go to the screen
// writer's collection; controls and complete sequences become screen-writer
// operations; some sequences produce replies, written back through the
// owner's ops. One parser per pane (or popup, or mode that replays output);
// it keeps its state between reads. The owner holds it in a unique_ptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "emulation/grid_cell.h"
#include "emulation/utf8_glyph.h"

struct pane_palette;
struct screen;
struct screen_writer;
struct screen_write_ops;
struct input_parser;

enum input_option {
	INPUT_ALLOW_PASSTHROUGH,
	INPUT_ALLOW_RENAME,
};

// What the pane (or other owner) provides; any member may be null, and a
// parser created without ops behaves as one without a pane.
struct input_ops {
	// Writes a reply to the program.
	void (*reply)(void *arg, const char *data, size_t len);
	// BEL: queue a bell alert for the pane's window.
	void (*bell)(void *arg);
	// The title changed: notify and redraw borders and status.
	void (*title_changed)(void *arg);
	// The working-directory path changed: redraw borders and status.
	void (*path_changed)(void *arg);
	// ESC k ... ST: rename the window (the owner checks its options).
	void (*rename)(void *arg, const char *name);
	// Reads a pane option.
	bool (*option)(void *arg, input_option option);
	// The palette's default colours changed.
	void (*style_changed)(void *arg);
	// The pane's default foreground or background, as drawn (-1 unknown).
	int (*default_colour)(void *arg, bool background);
	// Whether the pane is focused (for focus reporting).
	bool (*focused)(void *arg);
	// OSC 52 set: the data goes to a new paste buffer and a notification.
	void (*clipboard_set)(void *arg, const char *data, size_t len);
	// OSC 52 query: the most recent paste buffer, false when none.
	bool (*clipboard_get)(void *arg, std::string *data);
	// Starts (true) or stops the 5-second string timer; when it fires the
	// owner calls input_timer_expired.
	void (*timer)(void *arg, bool start);
	// Synchronized output began (true) or ended (false): the owner holds
	// the pane's drawing meanwhile, for a bounded time.
	void (*sync)(void *arg, bool start);
};

// The character sets a program can designate into G0-G3.
enum input_charset : unsigned char {
	INPUT_CHARSET_ASCII,
	INPUT_CHARSET_LINE_DRAWING, // DEC special graphics
	INPUT_CHARSET_UK, // '#' is the pound sign
};

// The drawing cell: attributes plus the character sets.
struct input_cell {
	grid_cell cell;
	int set = 0; // the set shifted in: 0-3 for G0-G3 (SI, SO, LS2, LS3)
	int single = -1; // G2 or G3 for the next character only (SS2, SS3), -1 none
	input_charset charsets[4] = {};
};

std::unique_ptr<input_parser, void (*)(input_parser *)> input_create(
    const input_ops *ops, void *arg, pane_palette *palette);
void input_destroy(input_parser *ictx);

// Resets the drawing state and the parser; with ctx, also resets the
// screen it writes to.
void input_restart(input_parser *ictx, screen_writer *ctx);

// Parses output for a pane into screen s, telling clients through wops.
void input_parse_buffer(input_parser *ictx, screen *s, const screen_write_ops *wops, void *warg,
    const char *buf, size_t len);
// Parses output into any screen (popups, view modes) with a writer callback.
void input_parse_screen(input_parser *ictx, screen *s, const screen_write_ops *wops, void *warg,
    const char *buf, size_t len);
// Parses into a writer the caller has started.
void input_parse(input_parser *ictx, screen_writer *ctx, const char *buf, size_t len);

// Bytes received since the parser last entered the ground state.
std::string_view input_pending_bytes(const input_parser *ictx);
const char *input_state_name(const input_parser *ictx);
const input_cell *input_drawing_cell(const input_parser *ictx);
// The string timer fired: drop the partial string.
void input_timer_expired(input_parser *ictx);

// Writes "\033]52;;", the data in Base64, then end.
void input_answer_clipboard(
    const input_ops *ops, void *arg, const char *data, size_t len, const char *end);
