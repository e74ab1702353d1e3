// Arbitrary bytes typed at a terminal: decoded all at once and byte by byte
// the keys must be the same, every byte must be used up once the escape
// time has passed, and every key must print and encode for a pane in any
// mode and with any keyboard protocol flags without trouble.
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulation/input_keys.h"
#include "emulation/key_string.h"
#include "emulation/screen.h"
#include "model/options.h"
#include "process/services.h"
#include "terminal/tty_keys.h"

namespace {
struct sink {
	tty_keys k;
	std::vector<keycode> keys;
	bool timer = false;
};
} // namespace

static void
on_key(void *owner, keycode key, const mouse_report *m)
{
	auto *s = static_cast<sink *>(owner);
	s->keys.push_back(key);
	key_name_print(key, true);
	std::string out;
	static const int modes[] = { 0, MODE_KCURSOR | MODE_KKEYPAD, MODE_KEXTENDED,
		MODE_MOUSE_ALL | MODE_MOUSE_SGR, MODE_MOUSE_BUTTON | MODE_MOUSE_UTF8 };
	for (int mode : modes) {
		input_key(mode, key, 127, &out);
		if (m != nullptr)
			input_mouse_sequence(mode, m, m->x, m->y, &out);
	}
	// And for programs that pushed keyboard protocol flags.
	static const unsigned keyboard_flags[] = { KEYBOARD_DISAMBIGUATE,
		KEYBOARD_DISAMBIGUATE | KEYBOARD_ALTERNATE_KEYS, KEYBOARD_FLAGS_ALL,
		KEYBOARD_ALL_KEYS | KEYBOARD_TEXT };
	for (unsigned flags : keyboard_flags)
		input_key(MODE_KCURSOR, key, 127, &out, flags);
}

static void
on_timer(void *owner, bool start, unsigned)
{
	static_cast<sink *>(owner)->timer = start;
}

static const tty_keys_ops ops = {
	.key = on_key,
	.timer = on_timer,
	.features = nullptr,
	.clipboard = nullptr,
	.focus = nullptr,
};

static void
setup(sink *s, int flags)
{
	s->k.owner = s;
	s->k.ops = &ops;
	s->k.erase = 0x7f;
	s->k.flags = flags;
	tty_key_tree_build(&s->k, nullptr, { "\033[99X", "\xc3\xa9x", "q" });
}

// Lets the escape time pass until nothing waits.
static void
drain(sink *s)
{
	for (int i = 0; s->timer && i < 100000; i++)
		tty_keys_timer_fired(&s->k);
	if (!s->k.buffer.empty())
		abort();
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	setlocale(LC_CTYPE, "C.UTF-8");
	process_tables_install();
	options_create_globals();
	input_key_build();
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size == 0)
		return 0;
	int flags = data[0] & (TTY_KEYS_GOT_DA | TTY_KEYS_GOT_XDA | TTY_KEYS_CLIPBOARD_ASKED);
	std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);

	sink whole;
	setup(&whole, flags);
	tty_keys_feed(&whole.k, bytes.data(), bytes.size());
	drain(&whole);

	sink split;
	setup(&split, flags);
	for (char ch : bytes)
		tty_keys_feed(&split.k, &ch, 1);
	drain(&split);

	if (whole.keys != split.keys)
		abort();
	return 0;
}
