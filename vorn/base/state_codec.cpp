// The state stream: header, fields as (key, length, payload) with LEB128
// varints, and the end field. A key is the tag shifted left by two with the
// kind in the low bits.
#include "base/state_codec.h"

#include <cstring>
#include <sys/time.h>

#include "base/str_printf.h"

// The header is these 8 bytes followed by the 4-byte little-endian version, 12 bytes in all.
static const char state_magic[8] = { 'V', 'O', 'R', 'N', 'S', 'T', 'A', 'T' };
constexpr size_t STATE_HEADER_SIZE = sizeof state_magic + 4;

// Base 128, least significant group first: seven bits per byte with the high bit set on all but
// the last, so 300 is written as 0xAC 0x02.
static void
put_varint(std::string *out, uint64_t v)
{
	while (v >= 0x80) {
		out->push_back((char)(v | 0x80));
		v >>= 7;
	}
	out->push_back((char)v);
}

// A varint at *pos in data; false when it runs off the end or past 64 bits.
static bool
get_varint(std::string_view data, size_t *pos, uint64_t *v)
{
	uint64_t value = 0;
	for (unsigned shift = 0; shift < 64; shift += 7) {
		if (*pos >= data.size())
			return false;
		unsigned char byte = (unsigned char)data[(*pos)++];
		// Shifts run 0, 7, ..., 63, so the tenth byte can hold only bit 63; anything above 1 there
		// would overflow 64 bits.
		if (shift == 63 && byte > 1)
			return false;
		value |= (uint64_t)(byte & 0x7f) << shift;
		if (!(byte & 0x80)) {
			*v = value;
			return true;
		}
	}
	// Reached when the tenth byte still has its continuation bit set.
	return false;
}

// Interleaves signs so small magnitudes stay short: 0→0, -1→1, 1→2, -2→3; a plain cast would make
// every negative number ten bytes long.
static uint64_t
zigzag(int64_t v)
{
	return ((uint64_t)v << 1) ^ (uint64_t)(v >> 63);
}

static int64_t
unzigzag(uint64_t v)
{
	return (int64_t)(v >> 1) ^ -(int64_t)(v & 1);
}

// For example tag 5 of kind STATE_BYTES gives key 5<<2|1 = 21, one byte.
static void
put_key(std::string *out, uint32_t tag, state_kind kind)
{
	put_varint(out, (uint64_t)tag << 2 | kind);
}

void
state_writer_start(state_writer *w, uint32_t version)
{
	// Clearing open lets a writer be reused for a new stream.
	w->out.assign(state_magic, sizeof state_magic);
	for (unsigned i = 0; i < 4; i++)
		w->out.push_back((char)(version >> (8 * i)));
	w->open.clear();
}

void
state_write_int(state_writer *w, uint32_t tag, int64_t value)
{
	// The payload is built first because its length must be written before it; it is at most ten
	// bytes.
	std::string payload;
	put_varint(&payload, zigzag(value));
	put_key(&w->out, tag, STATE_INTEGER);
	put_varint(&w->out, payload.size());
	w->out += payload;
}

void
state_write_bytes(state_writer *w, uint32_t tag, std::string_view value)
{
	put_key(&w->out, tag, STATE_BYTES);
	put_varint(&w->out, value.size());
	w->out.append(value);
}

void
state_write_open(state_writer *w, uint32_t tag)
{
	put_key(&w->out, tag, STATE_RECORD);
	// The offset just past the key is where state_write_close inserts the length.
	w->open.push_back(w->out.size());
}

void
state_write_close(state_writer *w)
{
	// The length goes before the payload, which is only now known: the
	// payload is moved up behind it.
	size_t start = w->open.back();
	w->open.pop_back();
	std::string length;
	// The length counts everything written since the open, nested keys and lengths included.
	// Enclosing records started before start, so their saved offsets stay valid after the
	// insertion.
	put_varint(&length, w->out.size() - start);
	w->out.insert(start, length);
}

// Open records are closed innermost first. The end field is tag 0 holding the byte count before
// it, header included, which state_reader_start compares with the field's offset.
std::string
state_writer_finish(state_writer *w)
{
	while (!w->open.empty())
		state_write_close(w);
	state_write_int(w, 0, (int64_t)w->out.size());
	return std::move(w->out);
}

bool
state_reader_ok(const state_reader *r)
{
	// A reader without an error string is always taken as fine.
	return r->error == nullptr || r->error->empty();
}

bool
state_reader_fail(state_reader *r, std::string_view why)
{
	if (r->error != nullptr && r->error->empty())
		r->error->assign(why);
	// Moving pos to the end stops later reads even when there is no error string to hold the
	// message.
	r->pos = r->data.size();
	return false;
}

// The field at r->pos, without the end-field rules.
static bool
read_field(state_reader *r, state_field *f)
{
	size_t at = r->pos;
	uint64_t key, length;
	if (!get_varint(r->data, &r->pos, &key) || !get_varint(r->data, &r->pos, &length))
		return state_reader_fail(r, string_printf("truncated field at byte %zu", at));
	if ((key & 3) >= STATE_KIND_COUNT || (key >> 2) > STATE_TAG_MAX)
		return state_reader_fail(r, string_printf("bad field key at byte %zu", at));
	// The length is compared with the bytes left rather than added to pos, so a huge length cannot
	// wrap around.
	if (length > r->data.size() - r->pos)
		return state_reader_fail(
		    r, string_printf("field at byte %zu runs past its end", at));
	f->tag = (uint32_t)(key >> 2);
	f->kind = (state_kind)(key & 3);
	f->payload = r->data.substr(r->pos, length);
	r->pos += length;
	return true;
}

bool
state_stream_version(std::string_view data, uint32_t *version)
{
	// memcmp returns non-zero on any mismatch of the magic.
	if (data.size() < STATE_HEADER_SIZE || memcmp(data.data(), state_magic, sizeof state_magic))
		return false;
	*version = 0;
	for (unsigned i = 0; i < 4; i++)
		*version |= (uint32_t)(unsigned char)data[sizeof state_magic + i] << (8 * i);
	return true;
}

bool
state_reader_start(state_reader *r, std::string_view data, uint32_t version, std::string *error)
{
	error->clear();
	*r = state_reader{ data, 0, error };
	uint32_t found;
	if (!state_stream_version(data, &found))
		return state_reader_fail(r, "not a vorn state stream");
	if (found != version) {
		return state_reader_fail(r,
		    string_printf("state format version %u, this server reads %u", found, version));
	}

	// The top level is walked once to find the end field, which must be
	// the last and count the bytes before it.
	state_reader walk{ data, STATE_HEADER_SIZE, error };
	state_field f;
	while (walk.pos < data.size()) {
		size_t at = walk.pos;
		if (!read_field(&walk, &f))
			return state_reader_fail(r, "");
		if (f.tag != 0)
			continue;
		std::string ignored;
		// The end field is decoded with a throwaway error so a bad integer there is reported as a
		// bad end field.
		state_reader end{ data, 0, &ignored };
		int64_t count;
		// Any field after the first tag-0 field leaves walk.pos short of the end and is refused.
		if (!state_get_int(&end, f, &count) || count != (int64_t)at ||
		    walk.pos != data.size())
			return state_reader_fail(r, string_printf("bad end field at byte %zu", at));
		// Cutting data before the end field keeps it out of state_read_next, so tag 0 met at any
		// level is an error.
		r->data = data.substr(0, at);
		r->pos = STATE_HEADER_SIZE;
		return true;
	}
	return state_reader_fail(r, "state stream is truncated");
}

bool
state_read_next(state_reader *r, state_field *f)
{
	// Nested readers share the error string, so a failure anywhere ends reading at every level.
	if (!state_reader_ok(r) || r->pos >= r->data.size())
		return false;
	size_t at = r->pos;
	if (!read_field(r, f))
		return false;
	if (f->tag == 0)
		return state_reader_fail(r, string_printf("misplaced end field at byte %zu", at));
	return true;
}

static bool
want_kind(state_reader *r, const state_field &f, state_kind kind)
{
	// Indexed by kind; read_field has refused kinds of 3 and above.
	static const char *const names[] = { "an integer", "bytes", "a record" };
	if (f.kind == kind)
		return true;
	return state_reader_fail(
	    r, string_printf("field %u is %s, not %s", f.tag, names[f.kind], names[kind]));
}

bool
state_get_int(state_reader *r, const state_field &f, int64_t *value)
{
	if (!want_kind(r, f, STATE_INTEGER))
		return false;
	size_t pos = 0;
	uint64_t v;
	if (!get_varint(f.payload, &pos, &v) || pos != f.payload.size())
		return state_reader_fail(r, string_printf("field %u: bad integer", f.tag));
	*value = unzigzag(v);
	return true;
}

// An integer field within [min, max].
static bool
get_ranged(state_reader *r, const state_field &f, int64_t min, int64_t max, int64_t *value)
{
	if (!state_get_int(r, f, value))
		return false;
	// The range is checked in 64 bits before the caller narrows the value.
	if (*value < min || *value > max)
		return state_reader_fail(
		    r, string_printf("field %u: %lld out of range", f.tag, (long long)*value));
	return true;
}

bool
state_get_uint(state_reader *r, const state_field &f, uint64_t *value)
{
	// Unsigned values travel as their signed form.
	int64_t v;
	if (!state_get_int(r, f, &v))
		return false;
	*value = (uint64_t)v;
	return true;
}

bool
state_get_u32(state_reader *r, const state_field &f, uint32_t *value)
{
	int64_t v;
	if (!get_ranged(r, f, 0, UINT32_MAX, &v))
		return false;
	*value = (uint32_t)v;
	return true;
}

bool
state_get_i32(state_reader *r, const state_field &f, int32_t *value)
{
	int64_t v;
	if (!get_ranged(r, f, INT32_MIN, INT32_MAX, &v))
		return false;
	*value = (int32_t)v;
	return true;
}

bool
state_get_bool(state_reader *r, const state_field &f, bool *value)
{
	int64_t v;
	// Only 0 and 1 are accepted; 2 is an error rather than true.
	if (!get_ranged(r, f, 0, 1, &v))
		return false;
	*value = v != 0;
	return true;
}

bool
state_get_bytes(state_reader *r, const state_field &f, std::string *value)
{
	if (!want_kind(r, f, STATE_BYTES))
		return false;
	value->assign(f.payload);
	return true;
}

bool
state_get_record(state_reader *r, const state_field &f, state_reader *nested)
{
	if (!want_kind(r, f, STATE_RECORD))
		return false;
	*nested = state_reader{ f.payload, 0, r->error };
	return true;
}

int64_t
state_time_value(const timeval &tv)
{
	// For example 1.5 s is 1500000.
	return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

timeval
state_value_time(int64_t value)
{
	// Division truncates toward zero, so -1500000 becomes {-1, -500000}.
	return timeval{ (time_t)(value / 1000000), (suseconds_t)(value % 1000000) };
}
