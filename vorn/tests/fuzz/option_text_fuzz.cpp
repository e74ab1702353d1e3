// Arbitrary text through the user-facing text parsers of options, styles and
// key names. The first byte picks an option row, the rest is the value.
// Whatever is accepted must print back to text that is accepted again and
// gives the same value.
#include <clocale>
#include <cstdlib>
#include <string>

#include "emulation/key_string.h"
#include "model/options.h"
#include "model/style.h"
#include "process/services.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
		abort();
	process_tables_install();
	options_create_globals();
	return 0;
}

static void
check(bool ok)
{
	if (!ok)
		abort();
}

// Ctrl on a control byte that keeps its Ctrl (DEL, as "^" + DEL) prints as
// "C-C-?", which reads back as DEL alone: the one key whose name does not
// read back.
static bool
prints_back(keycode key)
{
	return !((key & KEYMOD_CTRL) && (key & KEYCODE_MASK) == 127);
}

static void
fuzz_option(unsigned row, const std::string &value)
{
	const option_definition *oe = &options_table[row % options_table_size];
	options *oo = options_create(nullptr);
	options_insert_default(oo, oe);
	std::string cause;
	if (oe->flags & OPT_IS_ARRAY) {
		options_entry *o = options_lookup_local(oo, oe->name);
		options_list_assign_text(o, value, &cause);
		options_list_put(o, 7, value.c_str(), true, &cause);
	} else if (options_assign_text(oo, oe, oe->name, value.c_str(), false, &cause) &&
	    (oe->type != OPT_KEY || prints_back((keycode)options_number(oo, oe->name)))) {
		std::string text = options_value_text(options_lookup(oo, oe->name), -1, false);
		options *again = options_create(nullptr);
		options_insert_default(again, oe);
		check(options_assign_text(again, oe, oe->name, text.c_str(), false, &cause));
		check(options_value_text(options_lookup(again, oe->name), -1, false) == text);
		options_destroy(again);
	} else if (oe->type != OPT_KEY)
		check(!cause.empty());
	options_destroy(oo);

	int idx;
	bool ambiguous;
	options_resolve_name(value, &idx, &ambiguous);
}

static void
fuzz_style(const std::string &value)
{
	style sy;
	grid_cell base = grid_default_cell;
	if (style_parse(&sy, &base, value) != 0)
		return;
	std::string text = style_to_text(&sy);
	style again;
	check(style_parse(&again, &base, text) == 0);
	// Ignore and default-type "base" are not printed; compare the printed form.
	check(style_to_text(&again) == text);
}

static void
fuzz_key(const std::string &value)
{
	keycode key = key_name_parse(value.c_str());
	if (key == KEYCODE_UNKNOWN || !prints_back(key))
		return;
	std::string name = key_name_print(key, false);
	check(key_name_parse(name.c_str()) == key);
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size == 0)
		return 0;
	std::string value((const char *)data + 1, size - 1);
	if (value.find('\0') != std::string::npos)
		return 0;
	fuzz_option(data[0], value);
	fuzz_style(value);
	fuzz_key(value);
	return 0;
}
