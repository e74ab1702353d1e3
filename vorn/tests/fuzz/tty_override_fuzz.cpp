// Arbitrary override text applied to a term, then every string capability
// expanded with numbers and texts, and features named by the same text:
// nothing may crash, whatever the user writes in terminal-overrides.
#include <cstdlib>
#include <string>
#include <vector>

#include "model/options.h"
#include "process/services.h"
#include "terminal/tty_features.h"
#include "terminal/tty_term.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	process_tables_install();
	options_create_globals();
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	int features = 0;
	std::string cause;
	tty_description *term = tty_description_build(nullptr, "fuzz",
	    { "clear=\033[H\033[J", "cup=\033[%i%p1%d;%p2%dH" }, &features, &cause);
	if (term == nullptr)
		abort();
	tty_description_override(term, text, true);
	tty_features_add(&features, text, ",:");
	tty_features_apply(term, features);
	tty_description_apply_overrides(term);
	for (unsigned i = 0; i < TTYC_COUNT; i++) {
		auto code = static_cast<tty_code_code>(i);
		tty_cap_describe(term, i);
		if (tty_capability_table[i].type != TTYCODE_STRING)
			continue;
		tty_cap_format1(term, code, 7);
		tty_cap_format3(term, code, 1, 2, 3);
		tty_cap_format_ss(term, code, "a", "b");
	}
	tty_features_from_secondary_da(&features, text);
	tty_features_from_version(&features, text);
	tty_description_release(term);
	return 0;
}
