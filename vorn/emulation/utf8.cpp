// Character decoding and packing, and the cache of packed long characters.
#include "emulation/utf8.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <map>
#include <vector>

#include "emulation/emulation_log.h"

// Largest index the packed form can hold.
static constexpr uint32_t UTF8_CACHE_LIMIT = 0xffffff;

namespace {

struct cache_key {
	unsigned char data[UTF8_SIZE];
	uint8_t size;
};

struct cache_key_less {
	bool
	operator()(const cache_key &a, const cache_key &b) const
	{
		if (a.size != b.size)
			return a.size < b.size;
		return memcmp(a.data, b.data, a.size) < 0;
	}
};

// The cache: bytes to index in a balanced tree, index to bytes in a dense
// array (indexes are handed out from 0 upwards).
struct utf8_cache {
	std::map<cache_key, uint32_t, cache_key_less> by_data;
	std::vector<cache_key> by_index;
};

} // namespace

static utf8_cache &
cache()
{
	static utf8_cache c;
	return c;
}

size_t
utf8_cache_size()
{
	return cache().by_index.size();
}

// The characters packed most recently, by a hash of their bytes: output
// repeats the same few long characters (emoji, combined letters), and this
// spares the tree walk for them. Indexes never change once handed out, so
// an entry stays right for as long as it is there.
struct recent_item {
	cache_key key;
	uint32_t index;
};
static constexpr size_t RECENT_SIZE = 256;

static size_t
recent_slot(const unsigned char *data, size_t size)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < size; i++)
		h = (h ^ data[i]) * 16777619u;
	return (h ^ (h >> 16)) & (RECENT_SIZE - 1);
}

static bool
utf8_put_item(const unsigned char *data, size_t size, uint32_t *index)
{
	static recent_item recent[RECENT_SIZE];
	recent_item &slot = recent[recent_slot(data, size)];
	if (slot.key.size == size && memcmp(slot.key.data, data, size) == 0) {
		*index = slot.index;
		return true;
	}

	cache_key key = {};
	memcpy(key.data, data, size);
	key.size = (uint8_t)size;

	utf8_cache &c = cache();
	auto found = c.by_data.find(key);
	if (found != c.by_data.end()) {
		*index = found->second;
		slot = { key, *index };
		EMULATION_LOG("%s: found %.*s = %u", __func__, (int)size, data, *index);
		return true;
	}
	if (c.by_index.size() > UTF8_CACHE_LIMIT)
		return false;
	*index = (uint32_t)c.by_index.size();
	c.by_index.push_back(key);
	c.by_data.emplace(key, *index);
	slot = { key, *index };
	EMULATION_LOG("%s: added %.*s = %u", __func__, (int)size, data, *index);
	return true;
}

static const cache_key *
utf8_get_item(uint32_t index)
{
	utf8_cache &c = cache();
	if (index >= c.by_index.size())
		return nullptr;
	return &c.by_index[index];
}

void
utf8_set_space(utf8_glyph *ch)
{
	*ch = utf8_glyph{};
	ch->data[0] = ' ';
	ch->have = ch->size = ch->width = 1;
}

void
utf8_from_byte(utf8_glyph *ch, unsigned char byte)
{
	*ch = utf8_glyph{};
	ch->data[0] = byte;
	ch->have = ch->size = ch->width = 1;
}

void
utf8_copy_data(utf8_glyph *to, const utf8_glyph *from)
{
	*to = *from;
	if (to->size < UTF8_SIZE)
		memset(to->data + to->size, 0, UTF8_SIZE - to->size);
}

bool
utf8_same(const utf8_glyph *a, const utf8_glyph *b)
{
	return a->size == b->size && memcmp(a->data, b->data, a->size) == 0;
}

utf8_result
utf8_start_char(utf8_glyph *ch, unsigned char byte)
{
	*ch = utf8_glyph{};
	if (byte >= 0xc2 && byte <= 0xdf)
		ch->size = 2;
	else if (byte >= 0xe0 && byte <= 0xef)
		ch->size = 3;
	else if (byte >= 0xf0 && byte <= 0xf4)
		ch->size = 4;
	else
		return UTF8_INVALID;
	ch->data[ch->have++] = byte;
	return UTF8_PENDING;
}

// Decodes a complete character whose continuation bytes are already
// checked, refusing what a UTF-8 locale's conversion refuses: overlong
// forms, surrogates and values past U+10FFFF. The locale's own conversion
// is used when it is not UTF-8.
static bool
utf8_locale()
{
	static const bool utf8 = [] {
		wchar_t probe;
		mbstate_t ps = {};
		return mbrtowc(&probe, "\xc3\xa9", 2, &ps) == 2 && probe == 0xe9;
	}();
	return utf8;
}

static bool
utf8_code_point(const utf8_glyph *ch, wchar_t *wc)
{
	if (!utf8_locale()) {
		mbstate_t ps = {};
		size_t n = mbrtowc(wc, (const char *)ch->data, ch->size, &ps);
		return n != (size_t)-1 && n != (size_t)-2 && n == ch->size;
	}
	const unsigned char *d = ch->data;
	uint32_t c;
	switch (ch->size) {
	case 2:
		c = ((d[0] & 0x1fu) << 6) | (d[1] & 0x3fu);
		break;
	case 3:
		c = ((d[0] & 0x0fu) << 12) | ((d[1] & 0x3fu) << 6) | (d[2] & 0x3fu);
		if (c < 0x800 || (c >= 0xd800 && c <= 0xdfff))
			return false;
		break;
	case 4:
		c = ((d[0] & 0x07u) << 18) | ((d[1] & 0x3fu) << 12) | ((d[2] & 0x3fu) << 6) |
		    (d[3] & 0x3fu);
		if (c < 0x10000 || c > 0x10ffff)
			return false;
		break;
	default:
		return false;
	}
	*wc = (wchar_t)c;
	return true;
}

// wcwidth() walks the locale's tables for every character; output in one
// script repeats a few hundred code points, so a small direct-mapped cache
// of recent answers saves most of the calls. An entry is the code point
// (21 bits) above the width plus one (8 bits) above a valid bit, written as
// one word so that threads sharing it can only miss, never read a torn
// entry.
uint8_t utf8_basic_widths[0x10000];

static int
utf8_cached_wcwidth(uint32_t c)
{
	// The basic plane, where nearly all text is, has a slot for every code
	// point, which the inline decoder reads too. Only when the locale is
	// UTF-8, where characters are code points; surrogates are never
	// looked up. The rest goes through a small cache.
	if (c < 0x10000 && utf8_locale()) {
		uint8_t known = utf8_basic_widths[c];
		if (known != 0)
			return known - 1;
		int width = wcwidth((wchar_t)c);
		if (width >= 0 && width <= 2)
			utf8_basic_widths[c] = (uint8_t)(width + 1);
		return width;
	}
	static std::atomic<uint32_t> cache[512];
	std::atomic<uint32_t> &slot = cache[(c ^ (c >> 9)) & 511];
	uint32_t e = slot.load(std::memory_order_relaxed);
	if ((e & 1) && (e >> 9) == c)
		return (int)((e >> 1) & 0xff) - 1;
	int width = wcwidth((wchar_t)c);
	if (width >= 0 && width <= 0xfe) // a failure may be the locale's, not kept
		slot.store((c << 9) | ((uint32_t)(width + 1) << 1) | 1, std::memory_order_relaxed);
	return width;
}

// Converts the complete bytes of ch and stores the display width.
static utf8_result
utf8_finish(utf8_glyph *ch)
{
	wchar_t wc;
	if (!utf8_code_point(ch, &wc)) {
		EMULATION_LOG("UTF-8 %.*s, mbtowc() %d", (int)ch->size, ch->data, EILSEQ);
		return UTF8_INVALID;
	}
	if (wc == 0)
		return UTF8_INVALID;
	int width = utf8_cached_wcwidth((uint32_t)wc);
	if (width < 0 || width > 0xff) {
		EMULATION_LOG("UTF-8 %.*s, wcwidth() %d", (int)ch->size, ch->data, width);
		return UTF8_INVALID;
	}
	ch->width = (uint8_t)width;
	return UTF8_COMPLETE;
}

utf8_result
utf8_add_byte(utf8_glyph *ch, unsigned char byte)
{
	if (ch->have >= ch->size)
		emulation_fatal("UTF-8 character overflow");
	if (ch->size > UTF8_SIZE)
		emulation_fatal("UTF-8 character size too large");

	if (ch->have != 0 && (byte & 0xc0) != 0x80)
		ch->width = 0xff;
	ch->data[ch->have++] = byte;
	if (ch->have < ch->size)
		return UTF8_PENDING;

	if (ch->width == 0xff)
		return UTF8_INVALID;
	return utf8_finish(ch);
}

size_t
utf8_decode_one(std::string_view s, utf8_glyph *ch)
{
	if (s.empty())
		return 0;
	unsigned char first = (unsigned char)s[0];
	size_t size;
	if (first >= 0xc2 && first <= 0xdf)
		size = 2;
	else if (first >= 0xe0 && first <= 0xef)
		size = 3;
	else if (first >= 0xf0 && first <= 0xf4)
		size = 4;
	else
		return 0;
	if (s.size() < size)
		return 0;
	for (size_t i = 1; i < size; i++) {
		if (((unsigned char)s[i] & 0xc0) != 0x80)
			return 0;
	}
	*ch = utf8_glyph{};
	memcpy(ch->data, s.data(), size);
	ch->have = ch->size = (uint8_t)size;
	return utf8_finish(ch) == UTF8_COMPLETE ? size : 0;
}

size_t
utf8_decode_packed_slow(const char *p, size_t n, utf8_packed *packed)
{
	const unsigned char *d = (const unsigned char *)p;
	if (n == 0)
		return 0;
	if (!utf8_locale()) {
		utf8_glyph ch;
		size_t size = utf8_decode_one(std::string_view(p, n), &ch);
		if (size == 0 || ch.width > 2)
			return 0;
		utf8_from_data(&ch, packed);
		return size;
	}
	// The checks of utf8_decode_one and utf8_code_point, on the bytes.
	uint32_t c, index = 0;
	size_t size;
	// Four-byte characters (emoji mostly) are packed through the cache;
	// the last ones seen are kept by their bytes with their packed form.
	struct recent_long {
		uint32_t bytes;
		utf8_packed packed; // 0: empty
	};
	static recent_long recent[256];
	uint32_t bytes = 0;
	if (d[0] >= 0xf0 && n >= 4) {
		memcpy(&bytes, d, sizeof bytes);
		const recent_long &r = recent[(bytes * 2654435761u) >> 24];
		if (r.packed != 0 && r.bytes == bytes) {
			*packed = r.packed;
			return 4;
		}
	}
	if (d[0] >= 0xc2 && d[0] <= 0xdf) {
		if (n < 2 || (d[1] & 0xc0) != 0x80)
			return 0;
		c = ((d[0] & 0x1fu) << 6) | (d[1] & 0x3fu);
		index = d[0] | (uint32_t)d[1] << 8;
		size = 2;
	} else if (d[0] >= 0xe0 && d[0] <= 0xef) {
		if (n < 3 || (d[1] & 0xc0) != 0x80 || (d[2] & 0xc0) != 0x80)
			return 0;
		c = ((d[0] & 0x0fu) << 12) | ((d[1] & 0x3fu) << 6) | (d[2] & 0x3fu);
		if (c < 0x800 || (c >= 0xd800 && c <= 0xdfff))
			return 0;
		index = d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16;
		size = 3;
	} else if (d[0] >= 0xf0 && d[0] <= 0xf4) {
		if (n < 4 || (d[1] & 0xc0) != 0x80 || (d[2] & 0xc0) != 0x80 ||
		    (d[3] & 0xc0) != 0x80)
			return 0;
		c = ((d[0] & 0x07u) << 18) | ((d[1] & 0x3fu) << 12) | ((d[2] & 0x3fu) << 6) |
		    (d[3] & 0x3fu);
		if (c < 0x10000 || c > 0x10ffff)
			return 0;
		size = 4;
	} else
		return 0;
	int width = utf8_cached_wcwidth(c);
	if (width < 0 || width > 2)
		return 0;
	if (size == 4 && !utf8_put_item(d, size, &index)) {
		// What utf8_from_data stores for a character it cannot keep.
		*packed = width == 0 ? 0x20000000u : width == 1 ? 0x41000020u : 0x41002020u;
		return size;
	}
	*packed = index | ((uint32_t)size << 24) | ((uint32_t)(width + 1) << 29);
	if (size == 4)
		recent[(bytes * 2654435761u) >> 24] = { bytes, *packed };
	return size;
}

utf8_result
utf8_from_data(const utf8_glyph *ch, utf8_packed *packed)
{
	if (ch->width > 2)
		emulation_fatal("invalid UTF-8 width: %u", ch->width);

	uint32_t index = 0;
	bool ok = ch->size <= UTF8_SIZE;
	if (ok) {
		if (ch->size <= 3) {
			const unsigned char *d = ch->data;
			switch (ch->size) {
			case 3:
				index = d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16;
				break;
			case 2:
				index = d[0] | (uint32_t)d[1] << 8;
				break;
			case 1:
				index = d[0];
				break;
			}
		} else
			ok = utf8_put_item(ch->data, ch->size, &index);
	}
	if (!ok) {
		switch (ch->width) {
		case 0:
			*packed = 0x20000000u;
			break;
		case 1:
			*packed = 0x41000020u;
			break;
		default:
			*packed = 0x41002020u;
			break;
		}
		return UTF8_INVALID;
	}
	*packed = index | ((uint32_t)ch->size << 24) | ((uint32_t)(ch->width + 1) << 29);
	EMULATION_LOG("%s: (%d %d %.*s) -> %08x", __func__, ch->width, ch->size, (int)ch->size,
	    ch->data, *packed);
	return UTF8_COMPLETE;
}

void
utf8_to_data(utf8_packed packed, utf8_glyph *ch)
{
	*ch = utf8_glyph{};
	unsigned size = utf8_packed_size(packed);
	// Only sizes up to UTF8_SIZE are ever packed; a corrupt value must not
	// write past the character.
	if (size > UTF8_SIZE)
		size = UTF8_SIZE;
	ch->size = ch->have = (uint8_t)size;
	ch->width = (uint8_t)utf8_packed_width(packed);
	if (size <= 3) {
		for (unsigned i = 0; i < size; i++)
			ch->data[i] = (unsigned char)(packed >> (8 * i));
	} else {
		const cache_key *item = utf8_get_item(packed & 0xffffff);
		if (item != nullptr)
			memcpy(ch->data, item->data, size);
		else
			memset(ch->data, ' ', size);
	}
	EMULATION_LOG("%s: %08x -> (%d %d %.*s)", __func__, packed, ch->width, ch->size,
	    (int)ch->size, ch->data);
}
