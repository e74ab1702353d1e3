// The object model's shared tables in the state stream: option sets (each
// entry set at that level, arrays item by item, hooks as command text),
// environments, the paste buffers and the message log. Each writer puts one nested record
// under the caller's tag; each reader takes that field and fills a table
// the caller owns (the paste store is the process's own). Options this
// program does not know, or whose kind changed, are skipped.
#pragma once

#include <cstdint>

struct env_table;
struct options;
struct state_field;
struct state_reader;
struct state_writer;

void options_state_write(state_writer *w, uint32_t tag, options *oo);
bool options_state_read(state_reader *r, const state_field &f, options *oo);

void env_state_write(state_writer *w, uint32_t tag, env_table *env);
bool env_state_read(state_reader *r, const state_field &f, env_table *env);

// Every buffer from the oldest to the newest, and the next automatic index.
void buffers_state_write(state_writer *w, uint32_t tag);
// Adds the buffers to the store, replacing those of the same names.
bool buffers_state_read(state_reader *r, const state_field &f);

// The message log with its numbers and times, and the next number; the
// reader's log is replaced.
void message_log_state_write(state_writer *w, uint32_t tag);
bool message_log_state_read(state_reader *r, const state_field &f);

// Every session (names, ids, times, options, environment, group, winlinks
// with their indexes, current and recent windows), window (name, sizes,
// options, layout, active and last pane, zoom) and pane (id, command,
// shell, directory, process, pseudo-terminal descriptor number, exit
// status, options, screen, palette, parser), and the id counters.
void model_objects_state_write(state_writer *w, uint32_t tag);
// Builds them in a model that holds none; a pane's descriptor is taken as
// written (the caller checks it and starts reading). False on a stream
// that does not describe a sound model.
bool model_objects_state_read(state_reader *r, const state_field &f);
