// Context of the running work: the name shown in log lines, the section
// whose log level applies and the list of tracked allocations. Each thread
// has its own, and every connection one of its own that its loop makes
// current whenever the connection runs (context_switch); a context is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct alloc_block;
struct conn_record;
struct SERVICE_OPTIONS;

struct thread_context {
	alloc_block *alloc_head = nullptr; // newest first
	uint64_t alloc_bytes = 0;
	uint64_t alloc_blocks = 0;
	conn_record *cli = nullptr;
	const SERVICE_OPTIONS *section = nullptr; // null: the deployed global section
	std::string name;
};

thread_context *context_get();
// Creates the calling thread's context (replacing none); returns it.
thread_context *context_create(const char *name);
void context_set_name(const char *name);
// A new context, not made current.
thread_context *context_new(const char *name);
// Makes CTX the calling thread's current context; returns the previous one.
thread_context *context_switch(thread_context *ctx);
// Frees the thread's remaining blocks and the context.
void context_destroy();

// Connection identifier text by type (log_id_type) for connection NUMBER.
std::string context_conn_id(int type, unsigned long long number);
