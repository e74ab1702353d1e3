// A pseudo-terminal pair whose program end is raw, as a pane's program
// would set it, for the tests that play the program.
#pragma once

#include <pty.h>
#include <termios.h>

// False when no pair could be opened.
inline bool
open_raw_pty(int *master, int *slave)
{
	if (openpty(master, slave, nullptr, nullptr, nullptr) != 0)
		return false;
	termios tio;
	tcgetattr(*slave, &tio);
	cfmakeraw(&tio);
	tcsetattr(*slave, TCSANOW, &tio);
	return true;
}
