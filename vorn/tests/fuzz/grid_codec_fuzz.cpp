// The compact line codec both ways. Arbitrary bytes as an encoded line: when
// accepted, decoding, encoding again and decoding give the same entries.
// Arbitrary bytes as a line of entries and records: encoded and decoded,
// every cell reads back the same.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulation/grid.h"
#include "emulation/grid_codec.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		abort();
	return 0;
}

static void
check(bool ok)
{
	if (!ok)
		abort();
}

// An expanded line decoded from encoded bytes the codec accepted.
static grid_line
decoded(const unsigned char *p, size_t n)
{
	unsigned columns;
	uint32_t records;
	check(grid_codec_measure(p, n, &columns, &records));
	grid_line gl;
	gl.cells.reset((unsigned char *)malloc((size_t)columns * GRID_ENTRY_SIZE + 1));
	gl.extended.reset((grid_extd_entry *)malloc((size_t)records * sizeof(grid_extd_entry) + 1));
	grid_codec_decode(p, n, gl.cells.get(), gl.extended.get());
	gl.allocated = gl.used = columns;
	gl.extended_count = records;
	return gl;
}

static std::vector<unsigned char>
encoded(const grid_line *gl)
{
	std::vector<unsigned char> out(grid_codec_bound(gl->allocated));
	out.resize(grid_codec_encode(gl, out.data()));
	return out;
}

static void
check_same_cells(const grid_line *a, const grid_line *b)
{
	check(a->allocated == b->allocated);
	for (unsigned px = 0; px < a->allocated; px++) {
		grid_cell ca, cb;
		grid_line_get_cell(a, px, &ca);
		grid_line_get_cell(b, px, &cb);
		check(grid_cell_same(&ca, &cb) && ca.data.width == cb.data.width);
		check(a->cells[(size_t)px * GRID_ENTRY_SIZE] ==
		    b->cells[(size_t)px * GRID_ENTRY_SIZE]);
	}
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size == 0)
		return 0;
	const unsigned char *p = data + 1;
	size_t n = size - 1;
	if (data[0] & 1) {
		unsigned columns;
		uint32_t records;
		if (!grid_codec_measure(p, n, &columns, &records) || columns > 4096)
			return 0;
		grid_line a = decoded(p, n);
		std::vector<unsigned char> again = encoded(&a);
		grid_line b = decoded(again.data(), again.size());
		check_same_cells(&a, &b);
		// Encoding is a fixed point from there on.
		check(encoded(&b) == again);
		return 0;
	}
	// Five bytes an entry, then records of nineteen bytes for what is left.
	unsigned columns = (unsigned)std::min<size_t>(n / GRID_ENTRY_SIZE / 2, 512);
	grid_line gl;
	if (columns == 0)
		return 0;
	gl.cells.reset((unsigned char *)malloc((size_t)columns * GRID_ENTRY_SIZE));
	memcpy(gl.cells.get(), p, (size_t)columns * GRID_ENTRY_SIZE);
	size_t rest = n - (size_t)columns * GRID_ENTRY_SIZE;
	uint32_t records = (uint32_t)(rest / sizeof(grid_extd_entry));
	gl.extended.reset((grid_extd_entry *)malloc((size_t)records * sizeof(grid_extd_entry) + 1));
	memcpy(gl.extended.get(), p + (size_t)columns * GRID_ENTRY_SIZE,
	    (size_t)records * sizeof(grid_extd_entry));
	gl.allocated = gl.used = columns;
	gl.extended_count = records;
	std::vector<unsigned char> bytes = encoded(&gl);
	check(bytes.size() <= grid_codec_bound(columns));
	grid_line back = decoded(bytes.data(), bytes.size());
	check_same_cells(&gl, &back);
	return 0;
}
