// A terminal output sink for the terminal tests: everything written goes
// to the std::string the client_tty's client member points at.
#pragma once

#include "terminal/tty.h"

#include <string>

inline ssize_t
tty_capture_write(client_tty *tty, const void *data, size_t size)
{
	static_cast<std::string *>(tty->client)->append(static_cast<const char *>(data), size);
	return (ssize_t)size;
}

inline constexpr tty_io_ops tty_capture_ops = { .write = tty_capture_write,
	.redraw = nullptr, .input = nullptr };
