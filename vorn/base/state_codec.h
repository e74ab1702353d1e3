// The server's state as bytes: a versioned, self-describing stream that a
// server hands to its successor. The stream is a magic, the format version,
// then fields, each a tag, a kind (integer, bytes or a nested list of
// fields) and a length, closed by an end field that counts the bytes before
// it. A reader skips tags it does not know and refuses a wrong magic, a
// wrong version or a malformed or truncated stream with a message.
// Writers and readers are plain records owned by their caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum state_kind : uint8_t {
	STATE_INTEGER, // a signed 64-bit number (zigzag varint)
	STATE_BYTES, // any bytes
	STATE_RECORD, // a nested list of fields
	STATE_KIND_COUNT,
};

// Tag 0 is the end field; callers' tags start at 1.
constexpr uint32_t STATE_TAG_MAX = 0x0fffffff;

struct state_writer {
	std::string out;
	std::vector<size_t> open; // start offsets of the records being written
};

// Starts a stream of the given format version.
void state_writer_start(state_writer *w, uint32_t version);
void state_write_int(state_writer *w, uint32_t tag, int64_t value);
// A time as the microseconds since the epoch it is written as, and back.
int64_t state_time_value(const struct timeval &tv);
struct timeval state_value_time(int64_t value);
void state_write_bytes(state_writer *w, uint32_t tag, std::string_view value);
// A nested record: the fields written until the matching state_write_close.
void state_write_open(state_writer *w, uint32_t tag);
void state_write_close(state_writer *w);
// Closes the stream (every record must be closed) and returns it.
std::string state_writer_finish(state_writer *w);

struct state_field {
	uint32_t tag = 0;
	state_kind kind = STATE_INTEGER;
	std::string_view payload;
};

// Reads the fields of one level. Nested readers share the error of the top
// one: after the first error every read returns false.
struct state_reader {
	std::string_view data;
	size_t pos = 0;
	std::string *error = nullptr;
};

// Checks the magic, the version and the end field of a whole stream; on
// success r reads its top-level fields. On failure *error says why.
bool state_reader_start(
    state_reader *r, std::string_view data, uint32_t version, std::string *error);
// The version a stream says it has (false when it is not a state stream).
bool state_stream_version(std::string_view data, uint32_t *version);
// The next field of this level; false at its end or on an error.
bool state_read_next(state_reader *r, state_field *f);
// Whether no error has been met.
bool state_reader_ok(const state_reader *r);
// Marks the stream bad (the first message is kept); returns false.
bool state_reader_fail(state_reader *r, std::string_view why);

// Values of a field; a field of another kind (or an integer out of range)
// is an error of the stream.
bool state_get_int(state_reader *r, const state_field &f, int64_t *value);
bool state_get_uint(state_reader *r, const state_field &f, uint64_t *value);
bool state_get_u32(state_reader *r, const state_field &f, uint32_t *value);
bool state_get_i32(state_reader *r, const state_field &f, int32_t *value);
bool state_get_bool(state_reader *r, const state_field &f, bool *value);
bool state_get_bytes(state_reader *r, const state_field &f, std::string *value);
// A reader over the fields of a nested record.
bool state_get_record(state_reader *r, const state_field &f, state_reader *nested);
