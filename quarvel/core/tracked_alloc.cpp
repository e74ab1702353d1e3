#include "core/tracked_alloc.h"

#include "core/context.h"
#include "core/log.h"
#include "core/process.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <vector>

// Ten pointer-sized fields in front of the data.
struct alloc_block {
	alloc_block *prev, *next;
	thread_context *owner; // null for a detached block
	size_t size;
	const char *alloc_file;
	intptr_t alloc_line;
	const char *free_file;
	intptr_t free_line;
	intptr_t guard_state;
	intptr_t magic;
};
static_assert(sizeof(alloc_block) == 10 * sizeof(void *));

namespace {

constexpr intptr_t MAGIC_ALLOCATED = 0xbabe;
constexpr intptr_t MAGIC_FREED = 0xdead;
constexpr intptr_t GUARD_NONE = 0;
constexpr intptr_t GUARD_SET = 1;
constexpr size_t GUARD_SIZE = 10;
constexpr int LEAK_BUCKETS = 997;
constexpr int LEAK_MAX_LOCATIONS = 898;

// A location is published by storing its file last, so a reader that sees
// the file also sees the line.
struct leak_bucket {
	std::atomic<const char *> file;
	std::atomic<int> line;
	std::atomic<int> live;
	std::atomic<long> ops;
	std::atomic<int> max;
};

// Where a freed block was allocated and freed, to report a second free
// without touching released memory. Recently freed addresses are kept in a
// direct-mapped table: a slot holds the last address freed into it, so the
// check costs one load on every allocation and free, and a lock (a flag of
// the slot) only when the address matches or a free records itself. The
// addresses lie together, apart from the rest of the slots, so that the
// check stays in the processor's caches.
struct freed_info {
	const char *alloc_file;
	int alloc_line;
	const char *free_file;
	int free_line;
};
constexpr size_t FREED_SLOTS = 2048;
struct freed_slots {
	std::atomic<const void *> ptr[FREED_SLOTS];
	std::atomic_flag busy[FREED_SLOTS];
	freed_info info[FREED_SLOTS];
};

// A thread's count of blocks in use and their bytes (see live_count).
struct live_slot {
	std::atomic<long> blocks{0}, bytes{0};
	live_slot *next = nullptr; // all slots, under slot_lock
	bool in_use = false;       // under slot_lock
};

// Process-wide tables; allocated once and never destroyed, since the crypto
// library frees memory during exit after static destructors may have run.
struct alloc_tables {
	unsigned char canary[GUARD_SIZE];
	std::atomic<bool> canary_set{false};
	std::atomic<int> leak_sections{0};
	std::atomic<bool> leak_debug{false};
	// Blocks in use and their data bytes: those counted by threads that
	// were ending (live_slot below holds the others).
	std::atomic<long> live_blocks{0}, live_bytes{0};
	std::mutex slot_lock;
	live_slot *slots = nullptr;
	std::mutex location_lock;
	int locations = 0;
	leak_bucket buckets[LEAK_BUCKETS];
	std::mutex candidate_lock;
	std::vector<int> candidates;
	freed_slots freed{};
};
alloc_tables *tables;

// Blocks in use and their data bytes are counted per thread, in a slot that
// only that thread writes: a shared counter would cost a locked instruction
// on every allocation and free, and a TLS handshake makes hundreds of them.
// tracked_totals adds the slots up. A slot outlives its thread and goes
// with its counts to the next thread that needs one, so the sums stay right
// whichever thread frees a block; a thread that is ending counts in the
// shared counters.
//
// Trivially destructible, so that blocks freed while the thread ends still
// find it.
struct live_local {
	live_slot *slot;
	bool closed; // the thread is ending: the shared counters count
};
thread_local live_local live;
pthread_key_t live_key;
pthread_once_t live_key_once = PTHREAD_ONCE_INIT;

void live_slot_release(void *slot)
{
	live.closed = true;
	live.slot = nullptr;
	std::lock_guard<std::mutex> g(tables->slot_lock);
	((live_slot *)slot)->in_use = false;
}

void live_key_create()
{
	pthread_key_create(&live_key, live_slot_release);
}

// The calling thread's slot, taken on its first count; null once it ends.
live_slot *live_slot_take()
{
	if (live.closed)
		return nullptr;
	pthread_once(&live_key_once, live_key_create);
	live_slot *s;
	{
		std::lock_guard<std::mutex> g(tables->slot_lock);
		for (s = tables->slots; s && s->in_use; s = s->next) {
		}
		if (!s) {
			s = new live_slot;
			s->next = tables->slots;
			tables->slots = s;
		}
		s->in_use = true;
	}
	pthread_setspecific(live_key, s);
	live.slot = s;
	return s;
}

inline void live_count(long blocks, long bytes)
{
	live_slot *s = live.slot;
	if (!s && !(s = live_slot_take())) {
		tables->live_blocks.fetch_add(blocks, std::memory_order_relaxed);
		tables->live_bytes.fetch_add(bytes, std::memory_order_relaxed);
		return;
	}
	// Only this thread writes the slot: a plain add, readable by others.
	s->blocks.store(s->blocks.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
	s->bytes.store(s->bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

} // namespace

void tracked_init()
{
	if (!tables)
		tables = new alloc_tables();
}

void tracked_canary_init()
{
	if (!tables || tables->canary_set)
		return;
	if (RAND_bytes(tables->canary, GUARD_SIZE) != 1) {
		for (size_t i = 0; i < GUARD_SIZE; i++)
			tables->canary[i] = (unsigned char)(0xa5 ^ (i * 37) ^ (uintptr_t)tables);
	}
	tables->canary_set = true;
}

void tracked_leak_configure(int sections, bool debug)
{
	if (!tables)
		return;
	tables->leak_sections = sections;
	tables->leak_debug = debug;
}

static alloc_block *block_of(void *ptr)
{
	return (alloc_block *)((char *)ptr - sizeof(alloc_block));
}

static unsigned char *guard_of(alloc_block *b)
{
	return (unsigned char *)(b + 1) + b->size;
}

static size_t slot_of(const void *ptr)
{
	uintptr_t p = (uintptr_t)ptr >> 4;
	return (p ^ (p >> 13)) % FREED_SLOTS;
}

static void slot_lock(size_t i)
{
	while (tables->freed.busy[i].test_and_set(std::memory_order_acquire)) {
	}
}

static void slot_unlock(size_t i)
{
	tables->freed.busy[i].clear(std::memory_order_release);
}

// A block now lives at PTR: a second free of the old block there can no
// longer be told apart from freeing this one.
static void freed_forget(const void *ptr)
{
	size_t i = slot_of(ptr);
	std::atomic<const void *> &slot = tables->freed.ptr[i];
	if (slot.load(std::memory_order_relaxed) != ptr)
		return;
	slot_lock(i);
	if (slot.load(std::memory_order_relaxed) == ptr)
		slot.store(nullptr, std::memory_order_relaxed);
	slot_unlock(i);
}

// Whether PTR was freed recently; fills INFO when so.
static bool freed_lookup(const void *ptr, freed_info *info)
{
	size_t i = slot_of(ptr);
	std::atomic<const void *> &slot = tables->freed.ptr[i];
	if (slot.load(std::memory_order_relaxed) != ptr)
		return false;
	slot_lock(i);
	bool found = slot.load(std::memory_order_relaxed) == ptr;
	if (found)
		*info = tables->freed.info[i];
	slot_unlock(i);
	return found;
}

static void freed_record(const void *ptr, const freed_info &info)
{
	size_t i = slot_of(ptr);
	slot_lock(i);
	tables->freed.info[i] = info;
	tables->freed.ptr[i].store(ptr, std::memory_order_relaxed);
	slot_unlock(i);
}

static int leak_threshold()
{
	return tables->leak_sections * 10000 + 10000 + process_active_clients.load() * 100;
}

static int leak_bucket_find(const char *file, int line)
{
	unsigned long h = ((unsigned long)line + (uintptr_t)file * 1777ul) % LEAK_BUCKETS;
	for (int probe = 0; probe < LEAK_BUCKETS; probe++) {
		int i = (int)((h + probe) % LEAK_BUCKETS);
		leak_bucket &b = tables->buckets[i];
		const char *f = b.file.load(std::memory_order_acquire);
		if (f == file && b.line == line)
			return i;
		if (!f) {
			std::lock_guard<std::mutex> g(tables->location_lock);
			if (b.file == file && b.line == line)
				return i;
			if (b.file)
				continue;
			if (tables->locations >= LEAK_MAX_LOCATIONS)
				return -1;
			b.line.store(line, std::memory_order_relaxed);
			b.file.store(file, std::memory_order_release);
			tables->locations++;
			return i;
		}
	}
	return -1;
}

// Counts one allocation (+1) or free (-1) at a source location.
__attribute__((noinline)) static void leak_count_at(const char *file, int line, int change)
{
	int i = leak_bucket_find(file, line);
	if (i < 0)
		return;
	leak_bucket &b = tables->buckets[i];
	b.ops++;
	int live = (b.live += change);
	if (change > 0 && live > leak_threshold() && live > b.max) {
		std::lock_guard<std::mutex> g(tables->candidate_lock);
		if (!b.max)
			tables->candidates.push_back(i);
		b.max = live;
	}
}

static inline void leak_count(const char *file, int line, int change)
{
	if (tables->leak_debug.load(std::memory_order_relaxed) &&
	    tables->leak_sections.load(std::memory_order_relaxed) > 0)
		leak_count_at(file, line, change);
}

static void guard_write(alloc_block *b)
{
	if (tables->canary_set) {
		memcpy(guard_of(b), tables->canary, GUARD_SIZE);
		b->guard_state = GUARD_SET;
	} else {
		b->guard_state = GUARD_NONE;
	}
}

// Puts a block in front of its owner's list.
static void block_link(alloc_block *b, thread_context *owner)
{
	b->owner = owner;
	if (!owner)
		return;
	b->next = owner->alloc_head;
	if (owner->alloc_head)
		owner->alloc_head->prev = b;
	owner->alloc_head = b;
	owner->alloc_bytes += b->size;
	owner->alloc_blocks++;
}

// Freed blocks kept by the thread that freed them, for its next
// allocations of about the same size: a TLS handshake allocates and frees
// several hundred blocks, and the library's buffers of 16 KiB several times
// over. A kept block is marked freed and its data zeroed like any freed
// block, and it keeps its header; handed out again, only what the new data
// needs past the old is zeroed.
// Blocks are kept by size class, a few per class and a bounded total per
// thread; tracked_cache_flush gives them all back (a connection that goes
// quiet, a thread that waits for work), and so does the end of the thread.
namespace {
constexpr size_t CACHE_SMALL = 1024;      // up to here classes 32 bytes apart
constexpr size_t CACHE_LARGEST = 32768;   // then 8 per doubling up to here
constexpr int CACHE_CLASSES = 32 + 5 * 8; // 32 small, 8 for each doubling
constexpr int CACHE_PER_CLASS = 16;
constexpr size_t CACHE_BYTES = 192 * 1024;

// The kept blocks are listed apart from them, so that taking one does not
// wait for its memory; the list lives only while it holds blocks.
struct cache_store {
	alloc_block *slot[CACHE_CLASSES][CACHE_PER_CLASS];
};
// Trivially destructible, so that blocks freed while the thread ends (by
// destructors of the crypto library) still find it.
struct block_cache {
	cache_store *store;
	unsigned char count[CACHE_CLASSES];
	size_t bytes;
	bool registered; // the flush at thread end is set up
	bool closed;     // the thread is ending: blocks go back at once
};
thread_local block_cache cache;
pthread_key_t cache_key;
pthread_once_t cache_key_once = PTHREAD_ONCE_INIT;
} // namespace

// The class whose blocks hold TOTAL bytes (header, data and guard), or -1.
static int class_above(size_t total)
{
	if (total <= CACHE_SMALL)
		return total ? (int)((total - 1) / 32) : 0;
	if (total > CACHE_LARGEST)
		return -1;
	size_t t = total - 1;
	int e = 63 - __builtin_clzll((unsigned long long)t); // 2^e <= t, e >= 10
	return 32 + (e - 10) * 8 + (int)((t - ((size_t)1 << e)) >> (e - 3));
}

static size_t class_size(int cls)
{
	if (cls < 32)
		return (size_t)(cls + 1) * 32;
	int e = 10 + (cls - 32) / 8, j = (cls - 32) % 8;
	return ((size_t)1 << e) + (size_t)(j + 1) * ((size_t)1 << (e - 3));
}

static void block_release(alloc_block *b)
{
	void *ptr = b + 1;
	freed_record(ptr, freed_info{b->alloc_file, (int)b->alloc_line, b->free_file,
	                      (int)b->free_line});
	free(b);
}

void tracked_cache_flush()
{
	block_cache &c = cache;
	if (!c.store)
		return;
	for (int i = 0; i < CACHE_CLASSES; i++) {
		while (c.count[i])
			block_release(c.store->slot[i][--c.count[i]]);
	}
	c.bytes = 0;
	free(c.store);
	c.store = nullptr;
}

static void cache_thread_end(void *)
{
	cache.closed = true;
	tracked_cache_flush();
}

static void cache_key_create()
{
	pthread_key_create(&cache_key, cache_thread_end);
}

// Keeps the freed block B (marked freed, data not yet zeroed); false when
// it must go back to the C library.
static bool cache_put(alloc_block *b)
{
	block_cache &c = cache;
	if (c.closed)
		return false;
	// Every block holds at least its class size (block_get, tracked_realloc).
	int cls = class_above(sizeof(alloc_block) + b->size + GUARD_SIZE);
	if (cls < 0)
		return false;
	size_t cap = class_size(cls);
	if (c.count[cls] >= CACHE_PER_CLASS || c.bytes + cap > CACHE_BYTES)
		return false;
	if (!c.store) {
		c.store = (cache_store *)malloc(sizeof(cache_store));
		if (!c.store)
			return false;
	}
	if (!c.registered) {
		pthread_once(&cache_key_once, cache_key_create);
		pthread_setspecific(cache_key, &c);
		c.registered = true;
	}
	// A small block is zeroed to its class size, so that taking it again
	// needs no look at its old size.
	size_t used = b->size + GUARD_SIZE;
	if (cls < 32)
		used = std::max(used, cap - sizeof(alloc_block));
	memset(b + 1, 0, used);
	c.store->slot[cls][c.count[cls]++] = b;
	c.bytes += cap;
	return true;
}

// A block for SIZE bytes of data, zeroed with its guard bytes; the header
// is the caller's to fill in.
static alloc_block *block_get(size_t size)
{
	size_t total = sizeof(alloc_block) + size + GUARD_SIZE;
	int cls = class_above(total);
	block_cache &c = cache;
	if (cls >= 0 && c.count[cls]) {
		alloc_block *b = c.store->slot[cls][--c.count[cls]];
		if (c.count[cls]) // for the next allocation of this size
			__builtin_prefetch(c.store->slot[cls][c.count[cls] - 1]);
		c.bytes -= class_size(cls);
		// Zeroed up to the old block's guard bytes when it was freed.
		if (cls >= 32 && size > b->size)
			memset((char *)(b + 1) + b->size + GUARD_SIZE, 0, size - b->size);
		b->prev = b->next = nullptr;
		return b;
	}
	// A new block may lie where a freed one lay.
	alloc_block *b = (alloc_block *)calloc(1, cls < 0 ? total : class_size(cls));
	if (b)
		freed_forget(b + 1);
	return b;
}

static void *alloc_common(size_t size, thread_context *owner, const char *file, int line)
{
	if (!tables)
		INTERNAL_ERROR("str not initialized");
	if (!file)
		file = "unknown";
	if (size > SIZE_MAX - TRACKED_OVERHEAD)
		INTERNAL_ERROR("Out of memory");
	alloc_block *b = block_get(size);
	if (!b)
		INTERNAL_ERROR("Out of memory");
	b->size = size;
	b->alloc_file = file;
	b->alloc_line = line;
	b->free_file = "none";
	b->free_line = 0;
	b->magic = MAGIC_ALLOCATED;
	guard_write(b);
	block_link(b, owner);
	leak_count(file, line, +1);
	live_count(1, (long)size);
	return b + 1;
}

static thread_context *owner_context()
{
	thread_context *ctx = context_get();
	if (!ctx) {
		ctx = context_create("alloc");
		log_message(LOG_CRIT, "INTERNAL ERROR: Uninitialized TLS at %s, line %d", __FILE__,
		    __LINE__);
	}
	return ctx;
}

void *tracked_alloc_at(size_t size, const char *file, int line)
{
	if (!tables)
		INTERNAL_ERROR("str not initialized");
	return alloc_common(size, owner_context(), file, line);
}

void *tracked_alloc_detached_at(size_t size, const char *file, int line)
{
	return alloc_common(size, nullptr, file, line);
}

static inline alloc_block *block_check(void *ptr)
{
	if (!tables)
		INTERNAL_ERROR("str not initialized");
	alloc_block *b = block_of(ptr);
	if (b->magic != MAGIC_ALLOCATED)
		INTERNAL_ERROR("Bad magic");
	if (b->owner && b->owner != context_get())
		INTERNAL_ERROR("Memory allocated in a different thread");
	if (b->guard_state == GUARD_SET && memcmp(guard_of(b), tables->canary, GUARD_SIZE))
		INTERNAL_ERROR("Dead canary");
	return b;
}

static void block_unlink(alloc_block *b)
{
	thread_context *owner = b->owner;
	if (!owner)
		return;
	if (b->prev)
		b->prev->next = b->next;
	else
		owner->alloc_head = b->next;
	if (b->next)
		b->next->prev = b->prev;
	owner->alloc_bytes -= b->size;
	owner->alloc_blocks--;
	b->prev = b->next = nullptr;
	b->owner = nullptr;
}

void *tracked_realloc_at(void *ptr, size_t size, const char *file, int line)
{
	if (!ptr)
		return tracked_alloc_at(size, file, line);
	if (!file)
		file = "unknown";
	if (size > SIZE_MAX - TRACKED_OVERHEAD)
		INTERNAL_ERROR("Out of memory");
	alloc_block *b = block_check(ptr);
	thread_context *owner = b->owner;
	leak_count(b->alloc_file, (int)b->alloc_line, -1);
	block_unlink(b);
	if (size < b->size)
		memset((char *)ptr + size, 0, b->size - size);
	size_t old = b->size;
	size_t total = sizeof(alloc_block) + size + GUARD_SIZE;
	int cls = class_above(total);
	alloc_block *nb = (alloc_block *)realloc(b, cls < 0 ? total : class_size(cls));
	if (!nb)
		INTERNAL_ERROR("Out of memory");
	if (size > old)
		memset((char *)(nb + 1) + old, 0, size - old);
	nb->size = size;
	nb->alloc_file = file;
	nb->alloc_line = line;
	nb->prev = nb->next = nullptr;
	block_link(nb, owner);
	guard_write(nb);
	void *nptr = nb + 1;
	if (nptr != ptr)
		freed_forget(nptr);
	leak_count(file, line, +1);
	live_count(0, (long)size - (long)old);
	return nptr;
}

char *tracked_dup_at(const char *text, const char *file, int line)
{
	size_t n = strlen(text);
	char *p = (char *)tracked_alloc_at(n + 1, file, line);
	memcpy(p, text, n);
	return p;
}

char *tracked_dup_detached_at(const char *text, const char *file, int line)
{
	size_t n = strlen(text);
	char *p = (char *)tracked_alloc_detached_at(n + 1, file, line);
	memcpy(p, text, n);
	return p;
}

void tracked_detach_at(void *ptr, const char *, int)
{
	if (!ptr)
		return;
	block_unlink(block_check(ptr));
}

void tracked_free_at(void *ptr, const char *file, int line)
{
	if (!ptr)
		return;
	if (!tables)
		INTERNAL_ERROR("str not initialized");
	if (!file)
		file = "unknown";
	freed_info fi;
	bool freed = freed_lookup(ptr, &fi);
	if (!freed && block_of(ptr)->magic == MAGIC_FREED) { // kept by a thread
		alloc_block *b = block_of(ptr);
		fi = freed_info{b->alloc_file, (int)b->alloc_line, b->free_file, (int)b->free_line};
		freed = true;
	}
	if (freed) {
		log_message(LOG_CRIT,
		    "INTERNAL ERROR: Double free attempt: ptr=%p alloc=%s:%d free#1=%s:%d free#2=%s:%d",
		    ptr, fi.alloc_file, fi.alloc_line, fi.free_file, fi.free_line, file, line);
		return;
	}
	alloc_block *b = block_check(ptr);
	block_unlink(b);
	leak_count(b->alloc_file, (int)b->alloc_line, -1);
	live_count(-1, -(long)b->size);
	b->free_file = file;
	b->free_line = line;
	b->magic = MAGIC_FREED;
	if (cache_put(b))
		return;
	memset(ptr, 0, b->size + GUARD_SIZE);
	block_release(b);
}

void tracked_free_all()
{
	thread_context *ctx = context_get();
	if (!ctx)
		return;
	while (ctx->alloc_head)
		tracked_free_at(ctx->alloc_head + 1, __FILE__, __LINE__);
}

void tracked_totals(long *blocks, long *bytes)
{
	*blocks = *bytes = 0;
	if (!tables)
		return;
	std::lock_guard<std::mutex> g(tables->slot_lock);
	*blocks = tables->live_blocks.load(std::memory_order_relaxed);
	*bytes = tables->live_bytes.load(std::memory_order_relaxed);
	for (const live_slot *s = tables->slots; s; s = s->next) {
		*blocks += s->blocks.load(std::memory_order_relaxed);
		*bytes += s->bytes.load(std::memory_order_relaxed);
	}
}

void tracked_stats()
{
	if (!tables)
		INTERNAL_ERROR("str not initialized");
	int threshold = leak_threshold();
	{
		std::lock_guard<std::mutex> g(tables->candidate_lock);
		for (int i : tables->candidates) {
			const leak_bucket &b = tables->buckets[i];
			if (b.max > threshold)
				log_message(LOG_WARNING, "Possible memory leak at %s:%d: %d allocations",
				    b.file.load(), b.line.load(), b.max.load());
		}
	}
	thread_context *ctx = context_get();
	if (!ctx || !ctx->alloc_head)
		return;
	log_message(LOG_DEBUG, "str_stats: %lu block(s), %lu data byte(s), %lu control byte(s)",
	    (unsigned long)ctx->alloc_blocks, (unsigned long)ctx->alloc_bytes,
	    (unsigned long)(ctx->alloc_blocks * TRACKED_OVERHEAD));
	int shown = 0;
	for (alloc_block *b = ctx->alloc_head; b && shown < 10; b = b->next, shown++)
		log_message(LOG_DEBUG, "str_stats: %lu byte(s) at %s:%d", (unsigned long)b->size,
		    b->alloc_file, (int)b->alloc_line);
}

void tracked_leak_summary()
{
	if (!tables || !tables->leak_debug)
		return;
	int used = 0;
	long total = 0;
	std::vector<int> idx;
	for (int i = 0; i < LEAK_BUCKETS; i++) {
		if (tables->buckets[i].file) {
			used++;
			total += tables->buckets[i].ops;
			idx.push_back(i);
		}
	}
	log_message(LOG_DEBUG, "Leak detection table utilization: %d/%d (%05.2f%%)", used,
	    LEAK_BUCKETS, 100.0 * used / LEAK_BUCKETS);
	std::sort(idx.begin(), idx.end(), [](int a, int b) {
		return tables->buckets[a].ops.load() > tables->buckets[b].ops.load();
	});
	for (size_t k = 0; k < idx.size() && k < 5; k++) {
		const leak_bucket &b = tables->buckets[idx[k]];
		log_message(LOG_DEBUG, "#%d: %05.2f%% of heap operations: %s:%d", (int)k + 1,
		    total ? 100.0 * b.ops / total : 0.0, b.file.load(), b.line.load());
	}
}

char *tracked_vprintf(const char *format, va_list ap)
{
	size_t size = 96;
	char *p = (char *)tracked_alloc_at(size, __FILE__, __LINE__);
	for (;;) {
		va_list copy;
		va_copy(copy, ap);
		int n = vsnprintf(p, size, format, copy);
		va_end(copy);
		if (n < 0) {
			tracked_free_at(p, __FILE__, __LINE__);
			return nullptr;
		}
		if ((size_t)n < size)
			return p;
		size = (size_t)n + 1;
		p = (char *)tracked_realloc_at(p, size, __FILE__, __LINE__);
	}
}

char *tracked_printf(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	char *p = tracked_vprintf(format, ap);
	va_end(ap);
	return p;
}

static void *crypto_malloc(size_t size, const char *file, int line)
{
	return tracked_alloc_detached_at(size, file, line);
}

static void *crypto_realloc(void *ptr, size_t size, const char *file, int line)
{
	if (!ptr)
		return tracked_alloc_detached_at(size, file, line);
	return tracked_realloc_at(ptr, size, file, line);
}

static void crypto_free(void *ptr, const char *file, int line)
{
	tracked_free_at(ptr, file, line);
}

int tracked_route_crypto()
{
	tracked_init();
	return CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free) ? 0 : 1;
}
