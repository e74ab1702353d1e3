// The blocks that history lines in the compact form are stored in. A grid
// appends each line it encodes to its current block; a block is freed when
// the last line in it goes, which for history (trimmed oldest first) is soon
// after the block fills. A line scrolled into history thus costs no
// allocation of its own, no allocator header and no free when it is trimmed.
// Blocks start small (a pane with a short history keeps little) and double
// up to a limit as a grid goes on writing. Process-wide, single-threaded
// like the server.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "emulation/emulation_log.h"
#include "emulation/grid_private.h"

static const size_t BLOCK_FIRST = 4096, BLOCK_MAX = 64u << 10;

struct grid_block {
	unsigned char *data = nullptr;
	size_t size = 0; // bytes
	size_t used = 0; // bytes handed out, from the start
	size_t live = 0; // lines in it not yet freed
	bool current = false; // a grid still appends to it
};

// Every block by the address of its data, to find the block a freed line's
// bytes are in.
static std::map<uintptr_t, grid_block *> &
blocks()
{
	// Never destroyed: lines freed while the program exits still look here.
	static auto *m = new std::map<uintptr_t, grid_block *>;
	return *m;
}

static void
block_free(grid_block *b)
{
	blocks().erase((uintptr_t)b->data);
	free(b->data);
	delete b;
}

void
grid_block_release_fn::operator()(grid_block *b) const
{
	b->current = false;
	if (b->live == 0)
		block_free(b);
}

unsigned char *
grid_block_alloc(grid *gd, size_t n)
{
	// A line too long to share a block has an allocation of its own.
	if (n > BLOCK_MAX / 4) {
		auto *p = (unsigned char *)malloc(n);
		if (p == nullptr)
			emulation_fatal("out of memory");
		return p;
	}
	grid_block *b = gd->history_block.get();
	if (b == nullptr || b->size - b->used < n) {
		size_t size = b == nullptr ? BLOCK_FIRST : std::min(b->size * 2, BLOCK_MAX);
		size = std::max(size, n);
		auto *fresh = new grid_block;
		fresh->data = (unsigned char *)malloc(size);
		if (fresh->data == nullptr)
			emulation_fatal("out of memory");
		fresh->size = size;
		fresh->current = true;
		blocks()[(uintptr_t)fresh->data] = fresh;
		gd->history_block.reset(fresh);
		b = fresh;
	}
	unsigned char *p = b->data + b->used;
	b->used += n;
	b->live++;
	return p;
}

bool
grid_block_free(void *p)
{
	std::map<uintptr_t, grid_block *> &m = blocks();
	if (m.empty())
		return false;
	auto it = m.upper_bound((uintptr_t)p);
	if (it == m.begin())
		return false;
	grid_block *b = std::prev(it)->second;
	if ((uintptr_t)p >= (uintptr_t)b->data + b->size)
		return false;
	if (b->live == 0)
		emulation_fatal("history block freed too often");
	if (--b->live == 0 && !b->current)
		block_free(b);
	return true;
}

size_t
grid_block_count()
{
	return blocks().size();
}
