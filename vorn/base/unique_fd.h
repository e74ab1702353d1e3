// RAII holders for the process core: an owned file descriptor and an owned
// libevent event. Both are move-only; the destructor closes or frees.
#pragma once

#include <unistd.h>

struct event;

// Owns one descriptor; -1 means none.
struct unique_fd {
	int fd = -1;

	unique_fd() = default;
	explicit unique_fd(int f) : fd(f) {}
	unique_fd(const unique_fd &) = delete;
	unique_fd &operator=(const unique_fd &) = delete;
	unique_fd(unique_fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
	unique_fd &
	operator=(unique_fd &&o) noexcept
	{
		if (this != &o) {
			reset(o.fd);
			o.fd = -1;
		}
		return *this;
	}
	~unique_fd() { reset(); }

	int
	get() const
	{
		return fd;
	}
	explicit operator bool() const { return fd != -1; }
	// Gives up ownership without closing.
	int
	release()
	{
		int f = fd;
		fd = -1;
		return f;
	}
	void
	reset(int f = -1)
	{
		if (fd != -1)
			::close(fd);
		fd = f;
	}
};

// Frees an event (deleting it from its base first).
void event_ptr_free(struct event *ev);

// Owns one event created with event_new.
struct event_ptr {
	struct event *ev = nullptr;

	event_ptr() = default;
	explicit event_ptr(struct event *e) : ev(e) {}
	event_ptr(const event_ptr &) = delete;
	event_ptr &operator=(const event_ptr &) = delete;
	event_ptr(event_ptr &&o) noexcept : ev(o.ev) { o.ev = nullptr; }
	event_ptr &
	operator=(event_ptr &&o) noexcept
	{
		if (this != &o) {
			reset(o.ev);
			o.ev = nullptr;
		}
		return *this;
	}
	~event_ptr() { reset(); }

	struct event *
	get() const
	{
		return ev;
	}
	explicit operator bool() const { return ev != nullptr; }
	void
	reset(struct event *e = nullptr)
	{
		if (ev != nullptr)
			event_ptr_free(ev);
		ev = e;
	}
};
