// Lines of a grid as a whole: the buffers of emptied lines kept for reuse,
// clearing and moving lines, the history (pushing lines into it, trimming
// and dropping it), copying lines, the memory a grid holds, and the visible
// view's scrolling and line insertion and deletion. The cells of a line are
// grid.cpp. A line scrolled into history is emptied, pushed and its oldest
// trimmed here, in one file.
#include "emulation/grid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulation/emulation_log.h"
#include "emulation/grid_codec.h"
#include "emulation/grid_private.h"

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

// A line entering history takes the compact form.
void
grid_line_to_compact(grid *gd, grid_line *gl)
{
	if ((gl->flags & GRID_LINE_COMPACT) || gl->allocated == 0)
		return;
	// Encoded into a buffer kept for the next line, then copied to one of
	// the exact size.
	static std::vector<unsigned char> scratch;
	size_t bound = grid_codec_bound(gl->allocated);
	if (scratch.size() < bound)
		scratch.resize(bound);
	size_t n = grid_codec_encode(gl, scratch.data());
	unsigned char *blob = grid_block_alloc(gd, n);
	memcpy(blob, scratch.data(), n);
	unsigned used = gl->used, allocated = gl->allocated;
	int flags = gl->flags;
	grid_line_recycle(gl);
	gl->cells.reset(blob);
	gl->used = used;
	gl->allocated = allocated;
	gl->extended_count = (uint32_t)n;
	gl->flags = (flags & ~GRID_LINE_STALE) | GRID_LINE_COMPACT;
}

void
grid_line_empty(grid_line *gl, unsigned width, int bg)
{
	grid_line_recycle(gl);
	if (bg != 8 && bg != 9)
		grid_line_grow(gl, width, width, bg);
}

void
grid_clear_lines(grid *gd, unsigned py, unsigned ny, int bg)
{
	if (ny == 0)
		return;
	if (!grid_lines_in_range(gd, py, ny, __func__))
		return;
	for (unsigned yy = py; yy < py + ny; yy++)
		grid_line_empty(&gd->lines[yy], gd->width, bg);
	if (py != 0)
		gd->lines[py - 1].flags &= ~GRID_LINE_WRAPPED;
}

void
grid_move_lines(grid *gd, unsigned dy, unsigned py, unsigned ny, int bg)
{
	if (ny == 0 || py == dy)
		return;
	if (!grid_lines_in_range(gd, py, ny, __func__) ||
	    !grid_lines_in_range(gd, dy, ny, __func__))
		return;

	// Swapping line by line in the direction of the move leaves the
	// destination's old lines where the source lines were not replaced.
	if (dy < py) {
		for (unsigned i = 0; i < ny; i++)
			std::swap(gd->lines[dy + i], gd->lines[py + i]);
	} else {
		for (unsigned i = ny; i-- > 0;)
			std::swap(gd->lines[dy + i], gd->lines[py + i]);
	}
	if (dy != 0)
		gd->lines[dy - 1].flags &= ~GRID_LINE_WRAPPED;
	for (unsigned yy = py; yy < py + ny; yy++) {
		if (yy < dy || yy >= dy + ny)
			grid_line_empty(&gd->lines[yy], gd->width, bg);
	}
	if (py != 0 && (py < dy || py >= dy + ny))
		gd->lines[py - 1].flags &= ~GRID_LINE_WRAPPED;
}

void
grid_trim_history(grid *gd)
{
	if (gd->history_size == 0 || gd->history_size < gd->history_limit)
		return;
	unsigned n = gd->history_limit / 10;
	if (n < 1)
		n = 1;
	if (n > gd->history_size)
		n = gd->history_size;
	for (unsigned i = 0; i < n; i++)
		grid_line_recycle(&gd->lines[i]);
	// The emptied records hold nothing, and a line record is only its
	// pointers and counts: the rest move up as bytes (a move assignment per
	// line costs more than the lines it frees), and the records left at the
	// end, now copies, are zeroed so that dropping them frees nothing.
	static_assert(sizeof(grid_line) == 32, "a line record is its pointers and counts");
	grid_line *lines = gd->lines.data();
	size_t keep = gd->lines.size() - n;
	memmove((void *)lines, (const void *)(lines + n), keep * sizeof(grid_line));
	memset((void *)(lines + keep), 0, n * sizeof(grid_line));
	gd->lines.resize(keep);
	gd->history_size -= n;
	if (gd->scrolled > gd->history_size)
		gd->scrolled = gd->history_size;
}

void
grid_push_history(grid *gd, int bg)
{
	gd->lines.emplace_back();
	grid_line_empty(&gd->lines.back(), gd->width, bg);
	gd->scrolled++;
	grid_line_to_compact(gd, &gd->lines[gd->history_size]);
	gd->history_size++;
}

void
grid_push_region_line(grid *gd, unsigned upper, unsigned lower, int bg)
{
	unsigned hs = gd->history_size;
	if (upper < hs || lower < upper || lower >= gd->lines.size()) {
		EMULATION_LOG("%s: y out of range: %u", __func__, upper);
		return;
	}
	gd->lines.emplace_back();
	// Shift the visible lines down one, bringing the new line to the
	// history slot, then swap the region's top line into it.
	std::rotate(gd->lines.begin() + hs, gd->lines.end() - 1, gd->lines.end());
	std::swap(gd->lines[hs], gd->lines[upper + 1]);
	grid_line_to_compact(gd, &gd->lines[hs]);
	// The emptied slot sinks to the region's bottom.
	std::rotate(gd->lines.begin() + upper + 1, gd->lines.begin() + upper + 2,
	    gd->lines.begin() + lower + 2);
	grid_line_empty(&gd->lines[lower + 1], gd->width, bg);
	gd->scrolled++;
	gd->history_size++;
}

void
grid_drop_history(grid *gd, unsigned ny)
{
	if (ny > gd->history_size)
		return;
	gd->lines.resize(gd->lines.size() - ny);
	gd->history_size -= ny;
}

void
grid_free_history(grid *gd)
{
	gd->lines.erase(gd->lines.begin(), gd->lines.begin() + gd->history_size);
	gd->lines.shrink_to_fit();
	gd->history_block.reset();
	gd->history_size = gd->scrolled = 0;
}

void
grid_copy_lines(grid *dst, unsigned dy, const grid *src, unsigned sy, unsigned ny)
{
	if (dy >= dst->lines.size() || sy >= src->lines.size())
		return;
	ny = std::min({ ny, (unsigned)dst->lines.size() - dy, (unsigned)src->lines.size() - sy });
	for (unsigned i = 0; i < ny; i++) {
		const grid_line *from = &src->lines[sy + i];
		grid_line *to = &dst->lines[dy + i];
		*to = grid_line{};
		to->used = from->used;
		to->allocated = from->allocated;
		to->extended_count = from->extended_count;
		to->flags = from->flags;
		if (from->flags & GRID_LINE_COMPACT) {
			auto *blob = (unsigned char *)malloc(from->extended_count);
			if (blob == nullptr)
				emulation_fatal("out of memory");
			memcpy(blob, from->cells.get(), from->extended_count);
			to->cells.reset(blob);
			continue;
		}
		if (from->allocated != 0) {
			size_t size = (size_t)from->allocated * GRID_ENTRY_SIZE;
			to->cells.reset((unsigned char *)malloc(size));
			if (to->cells == nullptr)
				emulation_fatal("out of memory");
			memcpy(to->cells.get(), from->cells.get(), size);
		}
		if (from->extended_count != 0) {
			to->extended.reset(grid_extended_alloc(from->extended_count));
			memcpy(to->extended.get(), from->extended.get(),
			    (size_t)from->extended_count * sizeof(grid_extd_entry));
		}
	}
}

grid_memory
grid_memory_used(const grid *gd)
{
	grid_memory m = {};
	m.lines = gd->lines.size();
	for (const grid_line &gl : gd->lines) {
		m.cells += gl.allocated;
		if (gl.flags & GRID_LINE_COMPACT)
			m.extended += grid_codec_records(gl.cells.get(), gl.extended_count);
		else
			m.extended += gl.extended_count;
	}
	return m;
}

void
grid_visible_push_and_clear(grid *gd, int bg)
{
	unsigned last = gd->height;
	for (unsigned yy = gd->height; yy-- > 0;) {
		if (gd->lines[gd->history_size + yy].used > 0) {
			last = yy;
			break;
		}
	}
	if (last == gd->height) {
		grid_clear_lines(gd, gd->history_size, gd->height, bg);
		return;
	}
	for (unsigned yy = 0; yy <= last; yy++) {
		grid_trim_history(gd);
		grid_push_history(gd, bg);
	}
	grid_clear_lines(gd, gd->history_size, gd->height, bg);
	gd->scrolled = 0;
}

void
grid_visible_scroll_region_up(grid *gd, unsigned rupper, unsigned rlower, int bg)
{
	if (gd->flags & GRID_HISTORY) {
		grid_trim_history(gd);
		if (rupper == 0 && rlower == gd->height - 1)
			grid_push_history(gd, bg);
		else
			grid_push_region_line(
			    gd, gd->history_size + rupper, gd->history_size + rlower, bg);
		return;
	}
	unsigned hs = gd->history_size;
	if (rlower > rupper)
		grid_move_lines(gd, hs + rupper, hs + rupper + 1, rlower - rupper, bg);
	else
		grid_clear_lines(gd, hs + rlower, 1, bg);
}

void
grid_visible_scroll_region_down(grid *gd, unsigned rupper, unsigned rlower, int bg)
{
	unsigned hs = gd->history_size;
	if (rlower > rupper)
		grid_move_lines(gd, hs + rupper + 1, hs + rupper, rlower - rupper, bg);
	else
		grid_clear_lines(gd, hs + rupper, 1, bg);
}

void
grid_visible_insert_lines(grid *gd, unsigned py, unsigned ny, int bg)
{
	grid_visible_insert_lines_region(gd, gd->height - 1, py, ny, bg);
}

void
grid_visible_insert_lines_region(grid *gd, unsigned rlower, unsigned py, unsigned ny, int bg)
{
	if (py > rlower || ny == 0)
		return;
	unsigned hs = gd->history_size;
	unsigned room = rlower + 1 - py;
	if (ny >= room) {
		grid_clear_lines(gd, hs + py, room, bg);
		return;
	}
	grid_move_lines(gd, hs + py + ny, hs + py, room - ny, bg);
	grid_clear_lines(gd, hs + py, ny, bg);
}

void
grid_visible_delete_lines(grid *gd, unsigned py, unsigned ny, int bg)
{
	grid_visible_delete_lines_region(gd, gd->height - 1, py, ny, bg);
}

void
grid_visible_delete_lines_region(grid *gd, unsigned rlower, unsigned py, unsigned ny, int bg)
{
	if (py > rlower || ny == 0)
		return;
	unsigned hs = gd->history_size;
	unsigned room = rlower + 1 - py;
	if (ny >= room) {
		grid_clear_lines(gd, hs + py, room, bg);
		return;
	}
	grid_move_lines(gd, hs + py, hs + py + ny, room - ny, bg);
	grid_clear_lines(gd, hs + rlower + 1 - ny, ny, bg);
}
