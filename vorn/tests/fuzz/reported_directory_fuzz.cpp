// Arbitrary text as a directory a program reports (OSC 7): a directory
// taken is absolute and free of control characters, and decoding it again
// as a plain path gives it back unless it holds a '%' or a backslash.
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/paths.h"

// Whether a directory taken from the text keeps the rules.
static bool
sound(std::string_view text)
{
	std::string dir, host;
	if (!reported_directory(text, &dir, &host))
		return true;
	if (dir.empty() || dir[0] != '/')
		return false;
	for (unsigned char c : dir) {
		if (c < 0x20 || c == 0x7f)
			return false;
	}
	if (dir.find('%') != std::string::npos || dir.find('\\') != std::string::npos)
		return true;
	std::string again;
	return reported_directory(dir, &again, nullptr) && again == dir;
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (!sound(std::string_view((const char *)data, size)))
		abort();
	return 0;
}
