// The tracked allocator: every block carries its source location, an owner
// thread and guard bytes behind its data; frees are checked and the heap
// use of each source location can be watched for leaks. Blocks belong to the
// allocating thread unless allocated or made detached. The crypto library's
// allocations are routed here (as detached blocks) by tracked_route_crypto.
#pragma once

#include <cstdarg>
#include <cstddef>

// Sets up the allocator tables; every operation before it is fatal.
void tracked_init();
// Draws the process-wide guard bytes (once, after the first deployment).
void tracked_canary_init();
// Leak detection runs while the deployed global section logs at debug level
// and sections exist; the deploying code tells the allocator.
void tracked_leak_configure(int sections, bool debug);

void *tracked_alloc_at(size_t size, const char *file, int line);
void *tracked_alloc_detached_at(size_t size, const char *file, int line);
void *tracked_realloc_at(void *ptr, size_t size, const char *file, int line);
char *tracked_dup_at(const char *text, const char *file, int line);
char *tracked_dup_detached_at(const char *text, const char *file, int line);
void tracked_detach_at(void *ptr, const char *file, int line);
void tracked_free_at(void *ptr, const char *file, int line);
// Frees every block of the calling thread.
void tracked_free_all();
// Gives the freed blocks the calling thread keeps for reuse back to the C
// library.
void tracked_cache_flush();
void tracked_stats();
// Blocks in use and their data bytes, across all threads.
void tracked_totals(long *blocks, long *bytes);
// Termination statistics of the leak-detection table (debug level).
void tracked_leak_summary();
char *tracked_vprintf(const char *format, va_list ap);
char *tracked_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Routes the crypto library's allocations through the allocator; must run
// before the library allocates anything. Returns 0 on success.
int tracked_route_crypto();

// Header plus guard bytes per block.
constexpr size_t TRACKED_OVERHEAD = 10 * sizeof(void *) + 10;

#define tracked_alloc(size) tracked_alloc_at((size), __FILE__, __LINE__)
#define tracked_alloc_detached(size) tracked_alloc_detached_at((size), __FILE__, __LINE__)
#define tracked_realloc(ptr, size) tracked_realloc_at((ptr), (size), __FILE__, __LINE__)
#define tracked_dup(text) tracked_dup_at((text), __FILE__, __LINE__)
#define tracked_detach(ptr) tracked_detach_at((ptr), __FILE__, __LINE__)
#define tracked_free(ptr) tracked_free_at((ptr), __FILE__, __LINE__)
