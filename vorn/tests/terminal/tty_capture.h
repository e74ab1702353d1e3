// A terminal output sink for the terminal tests: everything written goes
// to the std::string the client_tty's client member points at.
#pragma once

#include "model/options.h"
#include "terminal/tty.h"
#include "terminal/tty_term.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline ssize_t
tty_capture_write(client_tty *tty, const void *data, size_t size)
{
	static_cast<std::string *>(tty->client)->append(static_cast<const char *>(data), size);
	return (ssize_t)size;
}

inline constexpr tty_io_ops tty_capture_ops = {
	.write = tty_capture_write, .redraw = nullptr, .input = nullptr
};

// Connects tty at w x h to the terminfo entry name, after setting
// terminal-overrides when overrides is given; output goes through ops to
// client. Call it inside ASSERT_NO_FATAL_FAILURE.
inline void
tty_capture_open(client_tty *tty, void *client, const tty_io_ops *ops, const char *name, unsigned w,
    unsigned h, bool utf8 = true, const char *overrides = nullptr)
{
	std::string cause;
	if (overrides != nullptr) {
		options_entry *o = options_lookup(global_server_options, "terminal-overrides");
		ASSERT_TRUE(options_list_assign_text(o, overrides, &cause)) << cause;
	}
	std::vector<std::string> caps;
	ASSERT_TRUE(tty_description_read(name, -1, &caps, &cause)) << cause;
	tty->client = client;
	tty->ops = ops;
	tty->name = "test";
	tty->utf8 = utf8;
	tty_store_size(tty, w, h, 0, 0);
	ASSERT_TRUE(tty_connect(tty, name, caps, &cause)) << cause;
}
