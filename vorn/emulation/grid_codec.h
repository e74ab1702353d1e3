// The compact form of history lines and the cache of lines expanded from it.
// A line that scrolls into history keeps its entries as runs of one look
// followed by their characters, about a byte a cell for text; the grid's
// readers see it through grid_codec_view, which expands it into one of a few
// cached lines. Internal to the grid's files; single-threaded like the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulation/grid_line.h"

// Bytes grid_codec_encode may write for a line of that many columns.
size_t grid_codec_bound(unsigned columns);
// Encodes the allocated columns of an expanded line into out (at least
// grid_codec_bound bytes); returns the bytes written. Only the entries are
// encoded: the line's used columns and flags stay in its record.
size_t grid_codec_encode(const grid_line *gl, unsigned char *out);
// Checks an encoded line, counting its columns and extended records; false
// when it is malformed (nothing else here reads one that is).
bool grid_codec_measure(const unsigned char *p, size_t n, unsigned *columns, uint32_t *records);
// Writes the entries of an encoded line that grid_codec_measure accepted:
// its columns to cells, its records to records (numbered in column order).
void grid_codec_decode(
    const unsigned char *p, size_t n, unsigned char *cells, grid_extd_entry *records);
// Extended records of an encoded line (0 when malformed).
uint32_t grid_codec_records(const unsigned char *p, size_t n);
// Extended records of a compact line record, whose bytes must hold its
// allocated columns (a fatal error otherwise).
uint32_t grid_codec_line_records(const grid_line *gl);

// Appends the characters of the first columns of an encoded line to text
// and each byte's column to xs, padding left out and entries without a
// record read as blanks (as the expanded line reads); false when malformed.
bool grid_codec_text(const unsigned char *p, size_t n, unsigned columns, std::string *text,
    std::vector<uint32_t> *xs);

// The expanded form of a compact line, with the record's used columns and
// flags; held in a cache of a few lines, so it stays valid until that many
// other compact lines have been viewed or the compact line is freed.
const grid_line *grid_codec_view(const grid_line *gl);
// Drops any cached expansion of the compact line whose bytes are at p.
void grid_codec_forget(const void *p);

// The packed form of the padding cell (grid.cpp).
utf8_packed grid_padding_packed();

// A line record turned to the compact form and back, in place (grid.cpp);
// the compact bytes are taken from gd's block for them, where the line is
// going.
void grid_line_to_compact(grid *gd, grid_line *gl);
void grid_line_from_compact(grid_line *gl);
