/*
 * Keeps each thread's current context in a thread-local pointer. context_create installs one if
 * none exists and renames it, and context_new makes one without installing it. context_switch
 * swaps a context in and returns the previous one so the caller can put it back. context_conn_id
 * builds connection identifier texts.
 */
#include "core/context.h"

#include "core/conf.h"
#include "core/tracked_alloc.h"

#include <openssl/rand.h>
#include <sys/syscall.h>
#include <unistd.h>

static thread_local thread_context *current;

thread_context *context_get()
{
	return current;
}

thread_context *context_create(const char *name)
{
	if (!current)
		current = new thread_context;
	current->name = name;
	return current;
}

thread_context *context_new(const char *name)
{
	thread_context *ctx = new thread_context;
	ctx->name = name;
	return ctx;
}

thread_context *context_switch(thread_context *ctx)
{
	thread_context *old = current;
	current = ctx;
	return old;
}

void context_set_name(const char *name)
{
	if (current)
		current->name = name;
}

void context_destroy()
{
	if (!current)
		return;
	tracked_free_all();
	delete current;
	current = nullptr;
}

std::string context_conn_id(int type, unsigned long long number)
{
	char buf[64];
	switch (type) {
	case LOG_ID_UNIQUE: {
		static const char chars[] =
		    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
		std::string id;
		while (id.size() < 22) {
			unsigned char r[22];
			if (RAND_bytes(r, sizeof r) != 1)
				return "error";
			for (unsigned char c : r) {
				// Six bits give 0 to 63; 62 and 63 are dropped so each of the 62 characters is
				// equally likely, and more random bytes are drawn until 22 are kept.
				unsigned v = c & 0x3f;
				if (v < 62 && id.size() < 22)
					id += chars[v];
			}
		}
		return id;
	}
	case LOG_ID_THREAD: {
		unsigned long tid = (unsigned long)syscall(SYS_gettid);
		if (!tid)
			tid = (unsigned long)getpid();
		snprintf(buf, sizeof buf, "%lu", tid);
		return buf;
	}
	case LOG_ID_PROCESS:
		snprintf(buf, sizeof buf, "%lu", (unsigned long)getpid());
		return buf;
	default:
		snprintf(buf, sizeof buf, "%llu", number);
		return buf;
	}
}
