// The per-client record shared by the status line, message and prompt
// files. Owned by the table in status.cpp, one per client, freed by
// status_teardown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "emulation/grid_cell.h"
#include "emulation/screen.h"
#include "emulation/utf8_glyph.h"
#include "format/status.h"
#include "model/style.h"

struct client;
struct screen_writer;

inline constexpr unsigned STATUS_LINES_LIMIT = 5;

// One drawn status line: its expanded text and its ranges.
struct status_line_record {
	std::string text;
	bool drawn = false; // text holds what was drawn last
	std::vector<style_range> ranges;
};

struct status_message {
	std::string text;
	event_ptr timer;
	bool ignore_keys = false;
	bool ignore_styles = false;
};

// The prompt being edited: the expanded prompt text, the input as
// characters with a cursor index, the callbacks, and the editing state.
struct status_prompt {
	std::string prompt;
	std::vector<utf8_glyph> buffer;
	size_t index = 0; // cursor, in characters
	status_prompt_input_fn input = nullptr;
	status_prompt_free_fn free = nullptr;
	void *data = nullptr;
	unsigned history_index[STATUS_PROMPT_TYPES] = {};
	int mode = 0; // 0 insert, 1 vi command mode
	int flags = 0;
	int type = 0;
	std::vector<utf8_glyph> cut;
	std::string last; // incremental prompts: the initial input
	unsigned cursor = 0; // terminal column of the cursor, from the last draw
};

struct status_state {
	client *c = nullptr;
	screen status; // width x lines; empty until the first redraw
	bool status_ready = false;
	std::unique_ptr<screen> pushed; // a message or the prompt over the status
	unsigned push_count = 0;
	status_line_record lines[STATUS_LINES_LIMIT];
	grid_cell style = grid_default_cell; // the style the lines were drawn in
	bool style_ready = false;
	event_ptr timer;
	std::unique_ptr<status_message> message;
	std::unique_ptr<status_prompt> prompt;
	std::vector<grid_cell> pushed_before; // the pushed screen's last drawing
};

// The client's record, made on first use.
status_state *status_get(client *c);
// Takes / releases the pushed screen.
void status_push(status_state *st);
void status_pop(status_state *st);
// Sizes the pushed screen to the status lines (at least one) with the
// status lines' text kept, and returns the row the message or prompt uses.
unsigned status_pushed_prepare(status_state *st, unsigned width);
// Whether the pushed screen differs from its last drawing (and remembers it).
bool status_pushed_changed(status_state *st);
void status_freeze(client *c, bool frozen);
void status_log_message(client *c, const char *text);
// Opens the completion menu through the host; false when there is none.
bool status_complete_menu(client *c, const std::vector<std::string> &items, unsigned x,
    unsigned bottom, void (*choose)(client *c, const char *choice));
// Width of the client's terminal (80 without one).
unsigned status_client_width(const client *c);
// The cell of a session style option, expanded for the client.
void status_client_style(client *c, const char *option, grid_cell *gc);
// Fills row of the pushed screen with spaces in gc, cursor at its start.
void status_pushed_clear_row(screen_writer *w, const grid_cell *gc, unsigned row, unsigned width);

// Completion of the word before the prompt's cursor (status_complete.cpp).
void status_prompt_complete(client *c, status_prompt *p);
