// The state stream: values and nested records read back as written, unknown
// tags skipped, and wrong versions, truncations and damage refused with a
// message.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>

#include "base/state_codec.h"

// A stream of every kind, nested two deep, with a tag the reader below
// does not know between the ones it does.
static std::string
sample_stream(uint32_t version)
{
	// The writer builds tags 1 to 3 as integers at -1 and both int64 limits, tag 4 as bytes
	// holding a NUL, tag 5 as a record, and tag 6 as empty bytes. Record 5 holds the integer 300,
	// an unknown tag 99 and a second record at tag 2 with 1000 bytes. Each state_write_open is
	// matched by a state_write_close before state_writer_finish.
	state_writer w;
	state_writer_start(&w, version);
	state_write_int(&w, 1, -1);
	state_write_int(&w, 2, INT64_MIN);
	state_write_int(&w, 3, INT64_MAX);
	// The length argument keeps the embedded NUL; built from the literal alone, the string would
	// stop at it.
	state_write_bytes(&w, 4, std::string("a\0b", 3));
	state_write_open(&w, 5);
	state_write_int(&w, 1, 300);
	// round_trip's nested loop has no branch for tag 99, so the reader must step over it and still
	// reach tag 2 after it.
	state_write_bytes(&w, 99, "unknown");
	state_write_open(&w, 2);
	state_write_bytes(&w, 1, std::string(1000, 'x'));
	state_write_close(&w);
	state_write_close(&w);
	state_write_bytes(&w, 6, "");
	return state_writer_finish(&w);
}

TEST(state_codec, round_trip)
{
	// The version passed to state_reader_start must equal the one written; refused_streams shows
	// version 4 refused by a reader expecting 3.
	std::string stream = sample_stream(7);
	std::string error;
	state_reader r;
	ASSERT_TRUE(state_reader_start(&r, stream, 7, &error)) << error;

	int64_t a = 0, b = 0, c = 0;
	// empty starts as "stale" so the final check proves that reading a zero-length bytes field
	// overwrites the target.
	std::string bytes, inner, empty = "stale";
	uint32_t nested_int = 0;
	state_field f;
	// state_read_next returns false both at the end and on an error; state_reader_ok after the
	// loop tells the two apart.
	while (state_read_next(&r, &f)) {
		switch (f.tag) {
		case 1:
			state_get_int(&r, f, &a);
			break;
		case 2:
			state_get_int(&r, f, &b);
			break;
		case 3:
			state_get_int(&r, f, &c);
			break;
		case 4:
			state_get_bytes(&r, f, &bytes);
			break;
		case 5: {
			// The child reader covers only the record's contents, so tags restart there: tag 1
			// inside is 300, not the outer -1.
			state_reader n;
			ASSERT_TRUE(state_get_record(&r, f, &n));
			state_field g;
			while (state_read_next(&n, &g)) {
				if (g.tag == 1)
					state_get_u32(&n, g, &nested_int);
				else if (g.tag == 2) {
					state_reader m;
					state_get_record(&n, g, &m);
					state_field h;
					while (state_read_next(&m, &h))
						state_get_bytes(&m, h, &inner);
				}
			}
			break;
		}
		case 6:
			state_get_bytes(&r, f, &empty);
			break;
		}
	}
	// Errors from later calls land in the string given to state_reader_start, as the state_get_int
	// check in refused_streams shows.
	EXPECT_TRUE(state_reader_ok(&r)) << error;
	EXPECT_EQ(a, -1);
	EXPECT_EQ(b, INT64_MIN);
	EXPECT_EQ(c, INT64_MAX);
	EXPECT_EQ(bytes, std::string("a\0b", 3));
	// 300 fits in uint32_t, so state_get_u32 accepts it, unlike the -5 in refused_streams.
	EXPECT_EQ(nested_int, 300u);
	EXPECT_EQ(inner, std::string(1000, 'x'));
	EXPECT_EQ(empty, "");
}

// Walks every field at every level; false on the first error.
static bool
walk_all(state_reader *r)
{
	// Descends into every record through a child reader, so nested fields are checked as well as
	// top-level ones.
	state_field f;
	while (state_read_next(r, &f)) {
		if (f.kind == STATE_RECORD) {
			state_reader n;
			state_get_record(r, f, &n);
			walk_all(&n);
		}
	}
	return state_reader_ok(r);
}

TEST(state_codec, refused_streams)
{
	// Version 3 matches the version every reader below expects, so only the damage in each case
	// decides the outcome.
	std::string good = sample_stream(3);
	std::string bad_kind;
	{
		state_writer w;
		state_writer_start(&w, 3);
		state_write_bytes(&w, 1, "text");
		bad_kind = state_writer_finish(&w);
	}
	struct refused_case {
		const char *name;
		std::string stream;
		const char *error;
	};
	// Every case fails inside state_reader_start itself, even damage far past the header, so start
	// checks the whole stream before any field is handed out. "other magic" swaps the first 8
	// bytes and "header only" keeps the first 12.
	const refused_case cases[] = {
		{ "empty", "", "not a vorn state stream" },
		{ "other magic", "VORNSTAX" + good.substr(8), "not a vorn state stream" },
		{ "other version", sample_stream(4),
		    "state format version 4, this server reads 3" },
		{ "header only", good.substr(0, 12), "state stream is truncated" },
		{ "cut in the middle", good.substr(0, good.size() / 2),
		    "field at byte 44 runs past its end" },
		{ "end field missing", good.substr(0, good.size() - 4),
		    "state stream is truncated" },
		{ "end field cut", good.substr(0, good.size() - 3),
		    "truncated field at byte 1069" },
		{ "bytes after the end", good + "x", "bad end field at byte 1069" },
		{ "end field count wrong", good.substr(0, good.size() - 2) + "\x82\x01",
		    "bad end field at byte 1069" },
		{ "bad kind in key", good.substr(0, 12) + "\x07" + good.substr(13),
		    "bad field key at byte 12" },
	};
	for (const auto &c : cases) {
		std::string error;
		state_reader r;
		EXPECT_FALSE(state_reader_start(&r, c.stream, 3, &error)) << c.name;
		EXPECT_EQ(error, c.error) << c.name;
		// A refused reader yields no fields; the null field pointer is never written.
		EXPECT_FALSE(state_read_next(&r, nullptr)) << c.name;
	}

	// A field read as the wrong kind, or out of range, spoils the stream.
	std::string error;
	state_reader r;
	ASSERT_TRUE(state_reader_start(&r, bad_kind, 3, &error));
	state_field f;
	ASSERT_TRUE(state_read_next(&r, &f));
	int64_t v;
	// Reading a bytes field as an integer fails, and the check after it shows the reader then
	// stops yielding fields.
	EXPECT_FALSE(state_get_int(&r, f, &v));
	EXPECT_EQ(error, "field 1 is bytes, not an integer");
	EXPECT_FALSE(state_read_next(&r, &f));

	state_writer w;
	state_writer_start(&w, 3);
	state_write_int(&w, 2, -5);
	std::string negative = state_writer_finish(&w);
	// The same reader is started again on a new stream.
	ASSERT_TRUE(state_reader_start(&r, negative, 3, &error));
	ASSERT_TRUE(state_read_next(&r, &f));
	uint32_t u;
	// -5 is below the unsigned range, so state_get_u32 refuses it and names the field and value.
	EXPECT_FALSE(state_get_u32(&r, f, &u));
	EXPECT_EQ(error, "field 2: -5 out of range");

	uint32_t version = 0;
	// state_stream_version reads the version from the header alone, without a reader.
	EXPECT_TRUE(state_stream_version(good, &version));
	EXPECT_EQ(version, 3u);
	ASSERT_TRUE(state_reader_start(&r, good, 3, &error));
	// The good stream still walks cleanly at every level after all the refused ones.
	EXPECT_TRUE(walk_all(&r)) << error;
}
