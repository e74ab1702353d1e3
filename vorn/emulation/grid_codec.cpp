// The compact line codec and the cache of lines expanded from it.
//
// An encoded line is a list of segments, each a run of columns whose entries
// share one look:
//   head    bits 0-1 the kind of entry (compact, packed, extended); bit 2
//           DEFAULT: the kind's usual look, so no look bytes follow; bit 3
//           REPEAT: one character code stands for every column; bit 4
//           CLEARED: the look of cells a clear left (compact only)
//   look    compact: entry bytes 0-3 (flags, attr, fg, bg); packed: entry
//           byte 0; extended: entry byte 0, then the record's attr (two
//           bytes), flags, and fg, bg and us as varints
//   count   columns (varint, at least 1)
//   codes   compact: each column's character byte; packed and extended: a
//           character code for each column:
//             0x00           the packed padding entry, whatever the look
//             0x01 + 4 bytes a packed character as it is
//             0x02           an extended entry without a record
//             0x11-0x1b      0x10 | width << 2 | size: a character of 1 to 3
//                            bytes, which follow, packed in place
//             0x20-0x7e      that ASCII character, one column wide: in a
//                            packed segment a compact entry of the usual
//                            look (so text mixing ASCII with other
//                            characters stays in one segment), in an
//                            extended segment the record's character
// A line of plain text is one segment: two bytes and its characters.
#include "emulation/grid_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "emulation/emulation_log.h"
#include "emulation/grid_private.h"

enum : unsigned char {
	KIND_COMPACT = 0,
	KIND_PACKED = 1,
	KIND_EXTENDED = 2,
	KIND_MASK = 0x3,
	HEAD_DEFAULT = 0x4,
	HEAD_REPEAT = 0x8,
	HEAD_CLEARED = 0x10,
};

enum : unsigned char {
	CODE_PADDING = 0x00,
	CODE_RAW = 0x01,
	CODE_NO_RECORD = 0x02,
	CODE_INLINE = 0x10,
};

static const unsigned char compact_default[4] = { 0, 0, 8, 8 };
static const unsigned char compact_cleared[4] = { GRID_FLAG_CLEARED, 0, 8, 8 };

// More columns than any line holds: bytes claiming more are malformed.
static const uint64_t COLUMNS_MAX = 1u << 20;

static inline uint32_t
load32(const unsigned char *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof v);
	return v;
}

static inline uint64_t
load64(const unsigned char *p)
{
	uint64_t v;
	memcpy(&v, p, sizeof v);
	return v;
}

// How many entries from e (of n left) are the same as the first: compared
// as bytes against the bytes one entry on, eight at a time.
static unsigned
identical_entries(const unsigned char *e, unsigned n)
{
	size_t end = (size_t)n * GRID_ENTRY_SIZE, k = 0;
	// Most new looks start a word: the next entry has another character.
	if (n < 2 || e[4] != e[4 + GRID_ENTRY_SIZE] || load32(e) != load32(e + GRID_ENTRY_SIZE))
		return 1;
	// Most runs are the cleared end of a line, which reaches the last
	// column: one comparison of the rest with itself an entry on.
	if (end >= GRID_ENTRY_SIZE + 8 && load64(e) == load64(e + GRID_ENTRY_SIZE) &&
	    memcmp(e, e + GRID_ENTRY_SIZE, end - GRID_ENTRY_SIZE) == 0)
		return n;
	while (k + GRID_ENTRY_SIZE + 8 <= end && load64(e + k) == load64(e + k + GRID_ENTRY_SIZE))
		k += 8;
	while (k + GRID_ENTRY_SIZE < end && e[k] == e[k + GRID_ENTRY_SIZE])
		k++;
	return (unsigned)(k / GRID_ENTRY_SIZE) + 1;
}

static inline unsigned char *
put_varint(unsigned char *o, uint32_t v)
{
	while (v >= 0x80) {
		*o++ = (unsigned char)(v | 0x80);
		v >>= 7;
	}
	*o++ = (unsigned char)v;
	return o;
}

static unsigned
varint_size(uint32_t v)
{
	unsigned n = 1;
	while (v >= 0x80) {
		v >>= 7;
		n++;
	}
	return n;
}

// The look of an extended entry: its byte 0 and its record without the
// character.
struct extended_look {
	unsigned char e0 = 0;
	uint16_t attr = 0;
	uint8_t flags = 0;
	int32_t fg = 0, bg = 0, us = 0;
};

static bool
same_extended_look(const extended_look &a, const extended_look &b)
{
	return a.e0 == b.e0 && a.attr == b.attr && a.flags == b.flags && a.fg == b.fg &&
	    a.bg == b.bg && a.us == b.us;
}

size_t
grid_codec_bound(unsigned columns)
{
	// At worst each column opens an extended segment: head, look (1 + 2 +
	// 1 + 3 varints), count and a five-byte code.
	return (size_t)columns * 32 + 16;
}

// The encoder's open segment.
struct encoder {
	unsigned char *out;
	unsigned char *o; // next byte
	unsigned char *count_at = nullptr; // the count's byte, null while none is open
	uint32_t count = 0;
	int kind = -1;
	unsigned char look[4] = {}; // compact: bytes 0-3; packed: byte 0
	extended_look xlook;
};

static inline void
segment_close(encoder *en)
{
	if (en->count_at == nullptr)
		return;
	// Counts below 128 fill the byte kept for them.
	if (en->count < 0x80) {
		*en->count_at = (unsigned char)en->count;
		en->count_at = nullptr;
		en->count = 0;
		en->kind = -1;
		return;
	}
	unsigned size = varint_size(en->count);
	if (size > 1) {
		// One byte was kept for the count; make room for more.
		memmove(en->count_at + size, en->count_at + 1, (size_t)(en->o - en->count_at - 1));
		en->o += size - 1;
	}
	put_varint(en->count_at, en->count);
	en->count_at = nullptr;
	en->count = 0;
	en->kind = -1;
}

static void
segment_open(
    encoder *en, int kind, const unsigned char *look, const extended_look *xlook, bool repeat)
{
	segment_close(en);
	unsigned char head = (unsigned char)kind | (repeat ? HEAD_REPEAT : 0);
	en->kind = kind;
	if (kind == KIND_COMPACT) {
		memcpy(en->look, look, 4);
		if (memcmp(look, compact_default, 4) == 0)
			*en->o++ = head | HEAD_DEFAULT;
		else if (memcmp(look, compact_cleared, 4) == 0)
			*en->o++ = head | HEAD_CLEARED;
		else {
			*en->o++ = head;
			memcpy(en->o, look, 4);
			en->o += 4;
		}
	} else if (kind == KIND_PACKED) {
		en->look[0] = look[0];
		if (look[0] == GRID_FLAG_PACKED)
			*en->o++ = head | HEAD_DEFAULT;
		else {
			*en->o++ = head;
			*en->o++ = look[0];
		}
	} else {
		en->xlook = *xlook;
		*en->o++ = head;
		*en->o++ = xlook->e0;
		memcpy(en->o, &xlook->attr, 2);
		en->o += 2;
		*en->o++ = xlook->flags;
		en->o = put_varint(en->o, (uint32_t)xlook->fg);
		en->o = put_varint(en->o, (uint32_t)xlook->bg);
		en->o = put_varint(en->o, (uint32_t)xlook->us);
	}
	en->count_at = en->o++;
}

// The shortest code of a packed character; ASCII stands for itself only
// when literal.
static inline unsigned char *
put_code(unsigned char *o, utf8_packed packed, bool literal)
{
	unsigned size = utf8_packed_size(packed), width = packed >> 29;
	uint32_t bytes = packed & 0xffffff;
	if (literal && bytes - 0x20 < 0x5f && packed == utf8_pack_ascii((unsigned char)bytes)) {
		*o++ = (unsigned char)bytes;
		return o;
	}
	// Size and width are the packed value's own, so only the bytes past
	// the size need checking. The three bytes are stored whatever the
	// size (there is room for a raw code).
	if (size - 1 < 3 && width - 1 < 3 && (bytes >> (8 * size)) == 0) {
		o[0] = (unsigned char)(CODE_INLINE | (width - 1) << 2 | size);
		o[1] = (unsigned char)bytes;
		o[2] = (unsigned char)(bytes >> 8);
		o[3] = (unsigned char)(bytes >> 16);
		return o + 1 + size;
	}
	*o++ = CODE_RAW;
	memcpy(o, &packed, 4);
	return o + 4;
}

// Continues a packed segment of the usual look from column x over what
// text of that look holds (packed characters, wide ones' padding, ASCII in
// compact entries); returns the column it stops at.
static unsigned
packed_text(encoder *en, const grid_line *gl, unsigned x, utf8_packed padding)
{
	const unsigned char *cells = gl->cells.get();
	const uint32_t plain = load32(compact_default);
	unsigned n = gl->allocated, from = x;
	unsigned char *o = en->o;
	for (; x < n; x++) {
		const unsigned char *e = cells + (size_t)x * GRID_ENTRY_SIZE;
		if (e[0] == 0) {
			if (load32(e) != plain || (unsigned)e[4] - 0x20 >= 0x5f)
				break;
			*o++ = e[4];
		} else if (e[0] == GRID_FLAG_PACKED)
			o = put_code(o, load32(e + 1), false);
		else if (e[0] == (GRID_FLAG_PADDING | GRID_FLAG_PACKED) && load32(e + 1) == padding)
			*o++ = CODE_PADDING;
		else
			break;
	}
	en->o = o;
	en->count += x - from;
	return x;
}

size_t
grid_codec_encode(const grid_line *gl, unsigned char *out)
{
	encoder en;
	en.out = en.o = out;
	const unsigned char *cells = gl->cells.get();
	const utf8_packed padding = grid_padding_packed();
	unsigned n = gl->allocated;
	for (unsigned x = 0; x < n;) {
		const unsigned char *e = cells + (size_t)x * GRID_ENTRY_SIZE;
		if (e[0] & GRID_FLAG_EXTENDED) {
			uint32_t index = load32(e + 1);
			extended_look xl;
			xl.e0 = e[0];
			bool record = index < gl->extended_count;
			if (record) {
				const grid_extd_entry &r = gl->extended[index];
				xl.attr = r.attr;
				xl.flags = r.flags;
				xl.fg = r.fg;
				xl.bg = r.bg;
				xl.us = r.us;
			}
			if (en.kind != KIND_EXTENDED ||
			    (record ? !same_extended_look(xl, en.xlook) : xl.e0 != en.xlook.e0))
				segment_open(&en, KIND_EXTENDED, nullptr, &xl, false);
			if (record)
				en.o = put_code(en.o, gl->extended[index].data, true);
			else
				*en.o++ = CODE_NO_RECORD;
			en.count++;
			x++;
			continue;
		}
		if (e[0] & GRID_FLAG_PACKED) {
			utf8_packed packed = load32(e + 1);
			if (e[0] == (GRID_FLAG_PADDING | GRID_FLAG_PACKED) && packed == padding) {
				if (en.kind != KIND_PACKED && en.kind != KIND_EXTENDED) {
					static const unsigned char plain = GRID_FLAG_PACKED;
					segment_open(&en, KIND_PACKED, &plain, nullptr, false);
				}
				*en.o++ = CODE_PADDING;
			} else {
				if (en.kind != KIND_PACKED || en.look[0] != e[0])
					segment_open(&en, KIND_PACKED, e, nullptr, false);
				en.o = put_code(en.o, packed, false);
			}
			en.count++;
			x++;
			if (en.kind == KIND_PACKED && en.look[0] == GRID_FLAG_PACKED)
				x = packed_text(&en, gl, x, padding);
			continue;
		}
		uint32_t look = load32(e);
		if (en.kind == KIND_PACKED && look == load32(compact_default) && e[4] >= 0x20 &&
		    e[4] < 0x7f) {
			*en.o++ = e[4];
			en.count++;
			x++;
			continue;
		}
		if (en.kind != KIND_COMPACT || look != load32(en.look)) {
			// A new look; a run of identical entries (such as the
			// cleared end of a line) takes one code.
			unsigned run = identical_entries(e, n - x);
			if (run >= 3) {
				segment_open(&en, KIND_COMPACT, e, nullptr, true);
				*en.o++ = e[4];
				en.count = run;
				segment_close(&en);
				x += run;
				continue;
			}
			segment_open(&en, KIND_COMPACT, e, nullptr, false);
		}
		// A byte a column while the look lasts (an entry of another kind
		// differs in byte 0).
		unsigned char *o = en.o;
		unsigned from = x;
		*o++ = e[4];
		e += GRID_ENTRY_SIZE;
		x++;
		// Four columns at a time where four remain.
		while (x + 4 <= n) {
			uint32_t differ = (load32(e) ^ look) | (load32(e + 5) ^ look) |
			    (load32(e + 10) ^ look) | (load32(e + 15) ^ look);
			if (differ != 0)
				break;
			o[0] = e[4];
			o[1] = e[9];
			o[2] = e[14];
			o[3] = e[19];
			o += 4;
			e += 4 * GRID_ENTRY_SIZE;
			x += 4;
		}
		while (x < n && load32(e) == look) {
			*o++ = e[4];
			e += GRID_ENTRY_SIZE;
			x++;
		}
		en.o = o;
		en.count += x - from;
	}
	segment_close(&en);
	return (size_t)(en.o - en.out);
}

// Reads encoded lines with every bound checked.
struct reader {
	const unsigned char *p;
	const unsigned char *end;
};

static bool
get_varint(reader *r, uint32_t *v)
{
	uint32_t value = 0;
	for (unsigned shift = 0; shift < 35; shift += 7) {
		if (r->p == r->end)
			return false;
		unsigned char b = *r->p++;
		if (shift == 28 && (b & 0x70) != 0)
			return false;
		value |= (uint32_t)(b & 0x7f) << shift;
		if (!(b & 0x80)) {
			*v = value;
			return true;
		}
	}
	return false;
}

static bool
get_bytes(reader *r, void *to, size_t n)
{
	if ((size_t)(r->end - r->p) < n)
		return false;
	memcpy(to, r->p, n);
	r->p += n;
	return true;
}

// One segment's head, look and count.
struct segment {
	int kind = 0;
	bool repeat = false;
	unsigned char look[4] = {};
	extended_look xlook;
	uint32_t count = 0;
};

static bool
get_segment(reader *r, segment *sg)
{
	unsigned char head;
	if (!get_bytes(r, &head, 1) ||
	    (head & ~(KIND_MASK | HEAD_DEFAULT | HEAD_REPEAT | HEAD_CLEARED)) != 0)
		return false;
	if ((head & HEAD_CLEARED) && (head & (KIND_MASK | HEAD_DEFAULT)) != KIND_COMPACT)
		return false;
	sg->kind = head & KIND_MASK;
	sg->repeat = head & HEAD_REPEAT;
	bool def = head & HEAD_DEFAULT;
	switch (sg->kind) {
	case KIND_COMPACT:
		if (def)
			memcpy(sg->look, compact_default, 4);
		else if (head & HEAD_CLEARED)
			memcpy(sg->look, compact_cleared, 4);
		else if (!get_bytes(r, sg->look, 4))
			return false;
		// Byte 0 must read back as a compact entry.
		if (sg->look[0] & (GRID_FLAG_EXTENDED | GRID_FLAG_PACKED))
			return false;
		break;
	case KIND_PACKED:
		if (def)
			sg->look[0] = GRID_FLAG_PACKED;
		else if (!get_bytes(r, sg->look, 1))
			return false;
		if ((sg->look[0] & (GRID_FLAG_EXTENDED | GRID_FLAG_PACKED)) != GRID_FLAG_PACKED)
			return false;
		break;
	case KIND_EXTENDED: {
		extended_look &xl = sg->xlook;
		uint32_t fg, bg, us;
		if (def || !get_bytes(r, &xl.e0, 1) || !get_bytes(r, &xl.attr, 2) ||
		    !get_bytes(r, &xl.flags, 1) || !get_varint(r, &fg) || !get_varint(r, &bg) ||
		    !get_varint(r, &us))
			return false;
		if (!(xl.e0 & GRID_FLAG_EXTENDED))
			return false;
		xl.fg = (int32_t)fg;
		xl.bg = (int32_t)bg;
		xl.us = (int32_t)us;
		break;
	}
	default:
		return false;
	}
	return get_varint(r, &sg->count) && sg->count != 0;
}

// One character code of a packed or extended segment; *padding is set for
// the padding entry, *record cleared for an entry without one and *ascii
// set for a literal ASCII character.
static bool
get_code(reader *r, utf8_packed *packed, bool *padding, bool *record, bool *ascii)
{
	unsigned char c;
	if (!get_bytes(r, &c, 1))
		return false;
	*padding = false;
	*record = true;
	*ascii = c >= 0x20 && c < 0x7f;
	if (*ascii) {
		*packed = utf8_pack_ascii(c);
		return true;
	}
	if (c == CODE_PADDING) {
		*padding = true;
		*packed = grid_padding_packed();
		return true;
	}
	if (c == CODE_RAW)
		return get_bytes(r, packed, 4);
	if (c == CODE_NO_RECORD) {
		*record = false;
		*packed = 0;
		return true;
	}
	unsigned size = c & 0x3, width = (c >> 2) & 0x3;
	if ((c & 0xf0) != CODE_INLINE || size == 0 || width > 2)
		return false;
	unsigned char bytes[3] = {};
	if (!get_bytes(r, bytes, size))
		return false;
	*packed = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
	    (uint32_t)size << 24 | (uint32_t)(width + 1) << 29;
	return true;
}

// Walks an encoded line, writing its entries when cells is not null.
static bool
walk(const unsigned char *p, size_t n, unsigned *columns, uint32_t *records, unsigned char *cells,
    grid_extd_entry *extended)
{
	reader r = { p, p + n };
	uint64_t x = 0;
	uint32_t next = 0;
	while (r.p != r.end) {
		segment sg;
		if (!get_segment(&r, &sg) || x + sg.count > COLUMNS_MAX)
			return false;
		const unsigned char *repeated = r.p;
		for (uint32_t i = 0; i < sg.count; i++, x++) {
			if (sg.repeat)
				r.p = repeated; // the same code again
			unsigned char *e = cells != nullptr ? cells + x * GRID_ENTRY_SIZE : nullptr;
			if (sg.kind == KIND_COMPACT) {
				unsigned char c;
				if (!get_bytes(&r, &c, 1))
					return false;
				if (e != nullptr) {
					memcpy(e, sg.look, 4);
					e[4] = c;
				}
				continue;
			}
			utf8_packed packed;
			bool padding, record, ascii;
			if (!get_code(&r, &packed, &padding, &record, &ascii))
				return false;
			if (!record && sg.kind != KIND_EXTENDED)
				return false;
			if (padding) {
				if (e != nullptr) {
					e[0] = GRID_FLAG_PADDING | GRID_FLAG_PACKED;
					memcpy(e + 1, &packed, 4);
				}
				continue;
			}
			if (sg.kind == KIND_PACKED && ascii) {
				if (e != nullptr) {
					memcpy(e, compact_default, 4);
					e[4] = (unsigned char)packed;
				}
				continue;
			}
			if (sg.kind == KIND_PACKED) {
				if (e != nullptr) {
					e[0] = sg.look[0];
					memcpy(e + 1, &packed, 4);
				}
				continue;
			}
			uint32_t index = record ? next++ : UINT32_MAX;
			if (e != nullptr) {
				e[0] = sg.xlook.e0;
				memcpy(e + 1, &index, 4);
				if (record) {
					grid_extd_entry &rec = extended[index];
					rec.data = packed;
					rec.attr = sg.xlook.attr;
					rec.flags = sg.xlook.flags;
					rec.fg = sg.xlook.fg;
					rec.bg = sg.xlook.bg;
					rec.us = sg.xlook.us;
				}
			}
		}
	}
	*columns = (unsigned)x;
	*records = next;
	return true;
}

bool
grid_codec_measure(const unsigned char *p, size_t n, unsigned *columns, uint32_t *records)
{
	return walk(p, n, columns, records, nullptr, nullptr);
}

void
grid_codec_decode(const unsigned char *p, size_t n, unsigned char *cells, grid_extd_entry *records)
{
	unsigned columns;
	uint32_t count;
	if (!walk(p, n, &columns, &count, cells, records))
		emulation_fatal("bad compact line");
}

// Search reads history lines this way, so no line is expanded for it: a
// segment of plain text is appended as it is.
bool
grid_codec_text(const unsigned char *p, size_t n, unsigned columns, std::string *text,
    std::vector<uint32_t> *xs)
{
	reader r = { p, p + n };
	uint32_t x = 0;
	auto put = [&](const void *bytes, size_t size, uint32_t column) {
		text->append((const char *)bytes, size);
		xs->insert(xs->end(), size, column);
	};
	while (r.p != r.end && x < columns) {
		segment sg;
		if (!get_segment(&r, &sg) || (uint64_t)x + sg.count > COLUMNS_MAX)
			return false;
		if (sg.kind == KIND_COMPACT && !sg.repeat) {
			if ((size_t)(r.end - r.p) < sg.count)
				return false;
			uint32_t take = std::min(sg.count, columns - x);
			if (!(sg.look[0] & GRID_FLAG_PADDING)) {
				text->append((const char *)r.p, take);
				for (uint32_t i = 0; i < take; i++)
					xs->push_back(x + i);
			}
			r.p += sg.count;
			x += sg.count;
			continue;
		}
		const unsigned char *repeated = r.p;
		for (uint32_t i = 0; i < sg.count; i++, x++) {
			if (sg.repeat)
				r.p = repeated;
			bool shown = x < columns;
			if (sg.kind == KIND_COMPACT) {
				unsigned char c;
				if (!get_bytes(&r, &c, 1))
					return false;
				if (shown && !(sg.look[0] & GRID_FLAG_PADDING))
					put(&c, 1, x);
				continue;
			}
			utf8_packed packed;
			bool padding, record, ascii;
			if (!get_code(&r, &packed, &padding, &record, &ascii))
				return false;
			bool padding_look = sg.kind == KIND_EXTENDED
			    ? (sg.xlook.e0 & GRID_FLAG_PADDING)
			    : (!ascii && (sg.look[0] & GRID_FLAG_PADDING));
			if (!shown || padding || padding_look)
				continue;
			if (!record) {
				put(" ", 1, x);
				continue;
			}
			if (ascii) {
				unsigned char c = (unsigned char)(packed & 0xff);
				put(&c, 1, x);
				continue;
			}
			utf8_glyph ch;
			utf8_to_data(packed, &ch);
			put(ch.data, ch.size, x);
		}
	}
	return true;
}

uint32_t
grid_codec_records(const unsigned char *p, size_t n)
{
	unsigned columns;
	uint32_t records;
	return grid_codec_measure(p, n, &columns, &records) ? records : 0;
}

uint32_t
grid_codec_line_records(const grid_line *gl)
{
	unsigned columns;
	uint32_t records;
	if (!grid_codec_measure(gl->cells.get(), gl->extended_count, &columns, &records) ||
	    columns != gl->allocated)
		emulation_fatal("bad compact line");
	return records;
}

// The cache of expanded lines: a few slots, the least recently viewed one
// reused. A slot is found by the address of the compact bytes, and every
// buffer a line frees is dropped from it first, so an address reused by
// another line never finds a stale expansion.
struct view_slot {
	const void *blob = nullptr; // null when free
	uint64_t viewed = 0;
	size_t cells_room = 0; // bytes
	uint32_t records_room = 0; // records
	grid_line line;
};

static const unsigned VIEW_SLOTS = 8;

struct view_cache {
	view_slot slots[VIEW_SLOTS];
	uint64_t clock = 0;
	unsigned last = 0;
};

static view_cache &
cache()
{
	// Never destroyed: lines freed while the program exits still look here.
	static view_cache *c = new view_cache;
	return *c;
}

static void *
grow(void *p, size_t size)
{
	p = realloc(p, size);
	if (p == nullptr)
		emulation_fatal("out of memory");
	return p;
}

static void
slot_fill(view_slot *s, const grid_line *gl)
{
	const unsigned char *blob = gl->cells.get();
	uint32_t records = grid_codec_line_records(gl);
	unsigned columns = gl->allocated;
	grid_line &l = s->line;
	size_t size = (size_t)columns * GRID_ENTRY_SIZE;
	if (size > s->cells_room || l.cells == nullptr) {
		l.cells.reset((unsigned char *)grow(l.cells.release(), size != 0 ? size : 1));
		s->cells_room = size;
	}
	if (records > s->records_room || l.extended == nullptr) {
		uint32_t room = records != 0 ? records : 1;
		l.extended.reset((grid_extd_entry *)grow(
		    l.extended.release(), (size_t)room * sizeof(grid_extd_entry)));
		s->records_room = room;
	}
	grid_codec_decode(blob, gl->extended_count, l.cells.get(), l.extended.get());
	l.allocated = columns;
	l.extended_count = records;
	s->blob = blob;
}

const grid_line *
grid_codec_view(const grid_line *gl)
{
	view_cache &c = cache();
	const void *blob = gl->cells.get();
	if (blob == nullptr)
		emulation_fatal("bad compact line");
	view_slot *s = &c.slots[c.last];
	if (s->blob != blob) {
		s = nullptr;
		unsigned oldest = 0;
		for (unsigned i = 0; i < VIEW_SLOTS; i++) {
			if (c.slots[i].blob == blob) {
				s = &c.slots[i];
				c.last = i;
				break;
			}
			if (c.slots[i].viewed < c.slots[oldest].viewed)
				oldest = i;
		}
		if (s == nullptr) {
			s = &c.slots[oldest];
			s->blob = nullptr;
			slot_fill(s, gl);
			c.last = oldest;
		}
	}
	s->viewed = ++c.clock;
	s->line.used = gl->used;
	s->line.flags = gl->flags & ~GRID_LINE_COMPACT;
	return &s->line;
}

void
grid_codec_forget(const void *p)
{
	view_cache &c = cache();
	for (view_slot &s : c.slots) {
		if (s.blob == p) {
			s.blob = nullptr;
			s.viewed = 0;
		}
	}
}

void
grid_free_buffer(void *p)
{
	if (p == nullptr)
		return;
	grid_codec_forget(p);
	if (!grid_block_free(p))
		free(p);
}
