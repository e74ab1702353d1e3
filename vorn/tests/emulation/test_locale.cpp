// Character widths come from the C library, which needs a UTF-8 locale; the
// program sets one at start-up, and so does this test binary.
#include <clocale>
#include <cstdlib>

static const bool locale_ready = [] {
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr &&
	    setlocale(LC_CTYPE, "en_US.UTF-8") == nullptr)
		abort();
	return true;
}();
