// Paste buffers: automatic buffers made by copying (trimmed to the
// buffer-limit option) and named buffers set explicitly. The store is
// process-wide and owns every buffer; callers keep plain pointers only until
// the next change to the store. Single-threaded (the server loop).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

struct buffer_entry;

const char *buffer_entry_name(const buffer_entry *pb);
unsigned buffer_entry_order(const buffer_entry *pb);
time_t buffer_entry_created(const buffer_entry *pb);
const char *buffer_entry_data(const buffer_entry *pb, size_t *size);
bool buffer_entry_automatic(const buffer_entry *pb);

// Newest first when pb is null, otherwise the next older buffer.
buffer_entry *buffers_walk(buffer_entry *pb);
buffer_entry *buffers_newest(const char **name);
buffer_entry *buffers_by_name(const char *name);
void buffers_delete(buffer_entry *pb);
void buffers_add_automatic(const char *prefix, std::string data);
bool buffers_rename(const char *oldname, const char *newname, std::string *cause);
bool buffers_store(std::string data, const char *name, std::string *cause);
void buffers_replace_data(buffer_entry *pb, std::string data);
// Up to 200 characters of the data, escaped for display.
std::string buffers_sample(const buffer_entry *pb);
// A buffer carried from another server, filed as the newest (so the oldest
// is restored first); one of the same name is replaced.
void buffers_restore(std::string name, std::string data, time_t created, bool automatic);
// The number the next automatic buffer's name tries first.
unsigned buffers_next_index();
void buffers_set_next_index(unsigned index);
// Frees every buffer and resets the counters (server exit, tests).
void buffers_free_all();
