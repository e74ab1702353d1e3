// A screen: a grid plus what a terminal keeps beside its cells (cursor,
// scroll region, modes, tab stops, title and path, cursor style and colour,
// the alternate screen and the selection). Every pane owns one; modes,
// menus and the status line own others. Writing to a screen goes through
// the screen writer; this module creates, resets and resizes screens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulation/grid_line.h"

// Mode bits.
enum : int {
	MODE_CURSOR = 0x1,
	MODE_INSERT = 0x2,
	MODE_KCURSOR = 0x4,
	MODE_KKEYPAD = 0x8,
	MODE_WRAP = 0x10,
	MODE_MOUSE_STANDARD = 0x20,
	MODE_MOUSE_BUTTON = 0x40,
	MODE_CURSOR_BLINKING = 0x80,
	MODE_MOUSE_UTF8 = 0x100,
	MODE_MOUSE_SGR = 0x200,
	MODE_BRACKETPASTE = 0x400,
	MODE_FOCUSON = 0x800,
	MODE_MOUSE_ALL = 0x1000,
	MODE_ORIGIN = 0x2000,
	MODE_CRLF = 0x4000,
	MODE_KEXTENDED = 0x8000,
	MODE_CURSOR_VERY_VISIBLE = 0x10000,
	MODE_CURSOR_BLINKING_SET = 0x20000,
	MODE_SYNC = 0x40000, // synchronized output: the pane's drawing is held
	ALL_MOUSE_MODES = MODE_MOUSE_STANDARD | MODE_MOUSE_BUTTON | MODE_MOUSE_ALL,
};

enum screen_cursor_style {
	SCREEN_CURSOR_DEFAULT,
	SCREEN_CURSOR_BLOCK,
	SCREEN_CURSOR_UNDERLINE,
	SCREEN_CURSOR_BAR,
};

// The current selection, in grid coordinates as copy mode gives them.
struct screen_selection {
	bool hidden = false;
	bool rectangle = false;
	int keys_mode = 0; // 0 emacs, 1 vi
	unsigned start_x = 0, start_y = 0;
	unsigned end_x = 0, end_y = 0;
	grid_cell cell; // drawing cell of selected cells
};

struct screen_write_line;

// Global settings that screens and parsers read (the program copies its
// option values here when they change).
struct emulation_settings {
	int extended_keys = 0; // 0 off, 1 on, 2 always
	bool focus_events = false;
	int set_clipboard = 1; // 0 off, 1 external, 2 on
	// Every client's terminal joins grapheme clusters (it reported mode
	// 2027 set): a character after a zero-width joiner joins the cell
	// before it. Otherwise each character takes its own width, as the
	// programs in panes count it.
	bool join_clusters = false;
};
extern emulation_settings emulation_global;

constexpr unsigned SCREEN_NO_SAVED = 0xffffffffu;

// Flags of the progressive keyboard protocol a program asks for.
enum : unsigned {
	KEYBOARD_DISAMBIGUATE = 0x1, // keys that are ambiguous as bytes sent as CSI u
	KEYBOARD_EVENT_TYPES = 0x2, // press, repeat and release told apart
	KEYBOARD_ALTERNATE_KEYS = 0x4, // the shifted key beside the key
	KEYBOARD_ALL_KEYS = 0x8, // every key as an escape sequence, text too
	KEYBOARD_TEXT = 0x10, // the text a key makes, with KEYBOARD_ALL_KEYS
	KEYBOARD_FLAGS_ALL = 0x1f,
};
// Entries a keyboard flag stack holds; a push beyond drops the oldest.
constexpr unsigned SCREEN_KEYBOARD_DEPTH = 16;

// One screen's keyboard flag stack: entries[0] to entries[top], the last the
// flags in force. Entry 0 is the base a set changes when nothing was pushed.
struct screen_keyboard {
	uint8_t entries[SCREEN_KEYBOARD_DEPTH] = {};
	unsigned top = 0; // below SCREEN_KEYBOARD_DEPTH
};

// Owned by its pane (or mode, menu, status line); owns its grid, the saved
// alternate grid, the selection and the writer's per-line collection.
struct screen {
	std::string title;
	std::string path;
	bool has_path = false;
	std::vector<std::string> titles; // title stack, top at the back

	std::unique_ptr<grid> gd;
	unsigned cursor_x = 0, cursor_y = 0; // visible coordinates

	int cursor_style = SCREEN_CURSOR_DEFAULT;
	int default_cursor_style = SCREEN_CURSOR_DEFAULT;
	int cursor_colour = -1;
	int default_cursor_colour = -1;

	unsigned region_top = 0, region_bottom = 0; // inclusive

	int mode = 0;
	int default_mode = 0;

	unsigned saved_x = SCREEN_NO_SAVED, saved_y = SCREEN_NO_SAVED;
	std::unique_ptr<grid> alt_grid;
	grid_cell alt_cell;
	int alt_flags = 0;

	std::vector<bool> tabs;
	// Keyboard flags pushed by the program, kept apart for the main (0) and
	// the alternate (1) screen.
	screen_keyboard keyboard[2];
	std::unique_ptr<screen_selection> selection;
	// The writer's collection per visible line, kept as a ring: visible
	// line y is entry write_first + y (modulo the height), so scrolling
	// the whole screen turns the ring instead of moving every entry.
	std::vector<screen_write_line> write_lines;
	unsigned write_first = 0;
};

inline unsigned
screen_width(const screen *s)
{
	return s->gd->width;
}
inline unsigned
screen_height(const screen *s)
{
	return s->gd->height;
}

void screen_setup(screen *s, unsigned width, unsigned height, unsigned history_limit);
void screen_reset_state(screen *s);
void screen_release(screen *s);
void screen_default_tabs(screen *s);
void screen_cursor_style_from_code(unsigned code, int *cursor_style, int *mode);
void screen_store_cursor_colour(screen *s, int colour);
bool screen_store_title(screen *s, const char *title);
void screen_store_path(screen *s, const char *path);
void screen_title_push(screen *s);
void screen_title_pop(screen *s);

void screen_resize(screen *s, unsigned width, unsigned height, bool reflow);
void screen_resize_cursor(
    screen *s, unsigned width, unsigned height, bool reflow, bool drop_blank, bool cursor);

void screen_selection_set(screen *s, unsigned start_x, unsigned start_y, unsigned end_x,
    unsigned end_y, bool rectangle, int keys_mode, const grid_cell *cell);
void screen_selection_clear(screen *s);
void screen_selection_hide(screen *s);
bool screen_selection_contains(const screen *s, unsigned px, unsigned py);
void screen_selection_cell(const screen *s, grid_cell *dst, const grid_cell *src);

// The keyboard flags in force on the screen shown (main or alternate).
unsigned screen_keyboard_flags(const screen *s);
// CSI > flags u, CSI < count u and CSI = flags ; how u on the screen shown.
void screen_keyboard_push(screen *s, unsigned flags);
void screen_keyboard_pop(screen *s, unsigned count);
void screen_keyboard_set(screen *s, unsigned flags, unsigned how);

void screen_enter_alternate(screen *s, const grid_cell *cell, bool cursor);
void screen_leave_alternate(screen *s, grid_cell *cell, bool cursor);

// Mode names joined by commas; a static buffer.
const char *screen_modes_text(int mode);
