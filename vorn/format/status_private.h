// The per-client record shared by the status line, message and prompt
// files. Owned by the table in status.cpp, one per client, freed by
// status_teardown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "emulation/grid.h"
#include "emulation/screen.h"
#include "emulation/utf8.h"
#include "model/style.h"

struct client;
struct status_prompt;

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

struct status_state {
	client *c = nullptr;
	screen status;      // width x lines; empty until the first redraw
	bool status_ready = false;
	std::unique_ptr<screen> pushed; // a message or the prompt over the status
	unsigned push_count = 0;
	status_line_record lines[STATUS_LINES_LIMIT];
	grid_cell style = grid_default_cell; // the style the lines were drawn in
	bool style_ready = false;
	event_ptr timer;
	std::unique_ptr<status_message> message;
	std::unique_ptr<status_prompt, void (*)(status_prompt *)> prompt{ nullptr, nullptr };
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
// Width of the client's terminal (80 without one).
unsigned status_client_width(const client *c);
