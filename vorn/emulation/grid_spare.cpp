// Buffers of grid lines kept for reuse (see grid_private.h).
#include "emulation/grid_private.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulation/emulation_log.h"

// Buffers of lines that were trimmed from history or emptied, kept by size
// for the next lines to be written: a full history would otherwise free and
// allocate a line's cells and records for every line of output, and a line
// being written would reallocate each time it grows. Lines grow through a
// few sizes only (steps of the width, powers of two of records), so a short
// list of size classes holds them. Process-wide, single-threaded like the
// server; bounded in bytes.
struct spare_class {
	size_t size;
	std::vector<void *> buffers;
};
static const size_t SPARE_BYTES_MAX = 4u << 20;
static size_t spare_bytes;

struct spare_pool {
	std::vector<spare_class> classes;
	~spare_pool()
	{
		for (spare_class &c : classes) {
			for (void *p : c.buffers)
				free(p);
		}
	}
};

static std::vector<spare_class> &
spare_classes()
{
	static spare_pool pool;
	return pool.classes;
}

static void *
spare_take(size_t size)
{
	for (spare_class &c : spare_classes()) {
		if (c.size != size)
			continue;
		if (c.buffers.empty())
			return nullptr;
		void *p = c.buffers.back();
		c.buffers.pop_back();
		spare_bytes -= size;
		return p;
	}
	return nullptr;
}

void
grid_spare_put(void *p, size_t size)
{
	if (p == nullptr)
		return;
	if (size == 0 || spare_bytes + size > SPARE_BYTES_MAX) {
		free(p);
		return;
	}
	std::vector<spare_class> &classes = spare_classes();
	auto it = std::find_if(classes.begin(), classes.end(),
	    [size](const spare_class &c) { return c.size == size; });
	if (it == classes.end()) {
		if (classes.size() >= 64) {
			free(p);
			return;
		}
		classes.push_back({ size, {} });
		it = classes.end() - 1;
	}
	it->buffers.push_back(p);
	spare_bytes += size;
}

void *
grid_spare_alloc(size_t size)
{
	void *p = spare_take(size);
	if (p == nullptr && (p = malloc(size)) == nullptr)
		emulation_fatal("out of memory");
	return p;
}

void *
grid_spare_resize(void *old, size_t old_size, size_t new_size, size_t keep)
{
	if (old == nullptr)
		return grid_spare_alloc(new_size);
	void *p = spare_take(new_size);
	if (p != nullptr) {
		memcpy(p, old, std::min(keep, new_size));
		grid_spare_put(old, old_size);
		return p;
	}
	if ((p = realloc(old, new_size)) == nullptr)
		emulation_fatal("out of memory");
	return p;
}

grid_extd_entry *
grid_extended_alloc(uint32_t count)
{
	return (grid_extd_entry *)grid_spare_alloc(
	    grid_extended_capacity(count) * sizeof(grid_extd_entry));
}

void
grid_line_recycle(grid_line *gl)
{
	if (gl->flags & GRID_LINE_COMPACT) {
		*gl = grid_line{};
		return;
	}
	grid_spare_put(gl->cells.release(), (size_t)gl->allocated * GRID_ENTRY_SIZE);
	grid_spare_put(gl->extended.release(),
	    grid_extended_capacity(gl->extended_count) * sizeof(grid_extd_entry));
	*gl = grid_line{};
}
