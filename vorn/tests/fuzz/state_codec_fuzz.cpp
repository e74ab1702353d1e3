// The state reader over arbitrary bytes: it accepts or refuses without
// reading out of bounds, and a stream it accepts, written again field by
// field, reads back to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/state_codec.h"

constexpr uint32_t FUZZ_VERSION = 1;

// Copies every field of r into w; false on a read error.
static bool
copy_fields(state_reader *r, state_writer *w)
{
	state_field f;
	while (state_read_next(r, &f)) {
		if (f.kind == STATE_INTEGER) {
			int64_t v;
			if (state_get_int(r, f, &v))
				state_write_int(w, f.tag, v);
		} else if (f.kind == STATE_BYTES) {
			std::string v;
			state_get_bytes(r, f, &v);
			state_write_bytes(w, f.tag, v);
		} else {
			state_reader n;
			state_get_record(r, f, &n);
			state_write_open(w, f.tag);
			copy_fields(&n, w);
			state_write_close(w);
		}
	}
	return state_reader_ok(r);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view in((const char *)data, size);
	std::string error;
	state_reader r;
	if (!state_reader_start(&r, in, FUZZ_VERSION, &error)) {
		if (error.empty())
			abort();
		return 0;
	}
	state_writer w;
	state_writer_start(&w, FUZZ_VERSION);
	if (!copy_fields(&r, &w)) {
		if (error.empty())
			abort();
		return 0;
	}
	// Integers may have had longer encodings than the writer's, so the
	// copy is compared with a copy of itself.
	std::string once = state_writer_finish(&w);
	state_reader again;
	if (!state_reader_start(&again, once, FUZZ_VERSION, &error))
		abort();
	state_writer w2;
	state_writer_start(&w2, FUZZ_VERSION);
	if (!copy_fields(&again, &w2) || state_writer_finish(&w2) != once)
		abort();
	return 0;
}
