// The key decoder: tree building and lookup and the escape-time handling of
// partial keys; replies, reports and extended keys are in tty_keys_reply.cpp.
#include "terminal/tty_keys.h"

#include <cstring>
#include <iterator>
#include <resolv.h>

#include "base/log.h"
#include "emulation/key_string.h"
#include "emulation/utf8.h"
#include "emulation/utf8_string.h"
#include "terminal/tty_features.h"
#include "terminal/tty_keys_private.h"
#include "terminal/tty_term.h"

namespace {

// PARTIAL means the bytes so far may still be the start of a longer sequence, so the caller waits
// for more; FOUND comes with a key and a byte count.
enum match_result {
	MATCH_FOUND,
	MATCH_PARTIAL,
	MATCH_NONE
};

// The sequence is read only while tty_key_tree_add runs, because the tree keeps its own copy of
// the bytes.
struct raw_key {
	const char *sequence;
	keycode key;
};

} // namespace


// The keys the xterm modifier digits 2 to 9 add.
static const keycode xterm_modifiers[] = {
	KEYMOD_SHIFT,
	META_IMPLIED,
	KEYMOD_SHIFT | META_IMPLIED,
	KEYMOD_CTRL,
	KEYMOD_SHIFT | KEYMOD_CTRL,
	META_IMPLIED | KEYMOD_CTRL,
	KEYMOD_SHIFT | META_IMPLIED | KEYMOD_CTRL,
	META_IMPLIED,
};

// xterm modified keys; "_" is the modifier digit.
static const raw_key xterm_templates[] = {
	{ "\033[1;_P", KEYCODE_F1 + 0 },
	{ "\033O1;_P", KEYCODE_F1 + 0 },
	{ "\033O_P", KEYCODE_F1 + 0 },
	{ "\033[1;_Q", KEYCODE_F1 + 1 },
	{ "\033O1;_Q", KEYCODE_F1 + 1 },
	{ "\033O_Q", KEYCODE_F1 + 1 },
	{ "\033[1;_R", KEYCODE_F1 + 2 },
	{ "\033O1;_R", KEYCODE_F1 + 2 },
	{ "\033O_R", KEYCODE_F1 + 2 },
	{ "\033[1;_S", KEYCODE_F1 + 3 },
	{ "\033O1;_S", KEYCODE_F1 + 3 },
	{ "\033O_S", KEYCODE_F1 + 3 },
	{ "\033[13;_~", KEYCODE_F1 + 2 }, // the keyboard protocol's F3
	{ "\033[15;_~", KEYCODE_F1 + 4 },
	{ "\033[17;_~", KEYCODE_F1 + 5 },
	{ "\033[18;_~", KEYCODE_F1 + 6 },
	{ "\033[19;_~", KEYCODE_F1 + 7 },
	{ "\033[20;_~", KEYCODE_F1 + 8 },
	{ "\033[21;_~", KEYCODE_F1 + 9 },
	{ "\033[23;_~", KEYCODE_F1 + 10 },
	{ "\033[24;_~", KEYCODE_F1 + 11 },
	{ "\033[1;_A", KEYCODE_UP },
	{ "\033[1;_B", KEYCODE_DOWN },
	{ "\033[1;_C", KEYCODE_RIGHT },
	{ "\033[1;_D", KEYCODE_LEFT },
	{ "\033[1;_H", KEYCODE_HOME },
	{ "\033[1;_F", KEYCODE_END },
	{ "\033[5;_~", KEYCODE_PPAGE },
	{ "\033[6;_~", KEYCODE_NPAGE },
	{ "\033[2;_~", KEYCODE_IC },
	{ "\033[3;_~", KEYCODE_DC },
};

// The result is built once and cached in tty_key_tree_build. Because adding the same sequence
// again replaces its key, the order of these rows counts, and later sources in tty_key_tree_build
// override them.
static std::vector<raw_key>
build_raw_keys()
{
	std::vector<raw_key> keys;
	// Gives keycode 27, the same value tty_read_key gives a lone escape byte.
	keys.push_back({ "\033O[", 27 });
	keys.push_back({ "\033[13~", KEYCODE_F1 + 2 }); // F3 of the keyboard protocol
	// The i-th sequence gets KEYCODE_KP_SLASH + i, so its place in the list fixes its keycode. The
	// assertion keeps the letter string, without its terminating NUL, as long as the sequence
	// list.
	static const char keypad[] = "ojmwxyktuvqrsMpn";
	static const char *const keypad_sequences[] = { "\033Oo", "\033Oj", "\033Om", "\033Ow",
		"\033Ox", "\033Oy", "\033Ok", "\033Ot", "\033Ou", "\033Ov", "\033Oq", "\033Or",
		"\033Os", "\033OM", "\033Op", "\033On" };
	static_assert(std::size(keypad) - 1 == std::size(keypad_sequences));
	for (unsigned i = 0; i < std::size(keypad_sequences); i++)
		keys.push_back({ keypad_sequences[i], (KEYCODE_KP_SLASH + i) | KEYFLAG_KEYPAD });

	// Each cursor key has two prefix forms, and each form again behind an extra escape, which adds
	// KEYMOD_META.
	keys.push_back({ "\033OA", KEYCODE_UP | KEYFLAG_CURSOR });
	keys.push_back({ "\033OB", KEYCODE_DOWN | KEYFLAG_CURSOR });
	keys.push_back({ "\033OC", KEYCODE_RIGHT | KEYFLAG_CURSOR });
	keys.push_back({ "\033OD", KEYCODE_LEFT | KEYFLAG_CURSOR });
	keys.push_back({ "\033[A", KEYCODE_UP | KEYFLAG_CURSOR });
	keys.push_back({ "\033[B", KEYCODE_DOWN | KEYFLAG_CURSOR });
	keys.push_back({ "\033[C", KEYCODE_RIGHT | KEYFLAG_CURSOR });
	keys.push_back({ "\033[D", KEYCODE_LEFT | KEYFLAG_CURSOR });
	keys.push_back({ "\033\033OA", KEYCODE_UP | KEYFLAG_CURSOR | KEYMOD_META });
	keys.push_back({ "\033\033OB", KEYCODE_DOWN | KEYFLAG_CURSOR | KEYMOD_META });
	keys.push_back({ "\033\033OC", KEYCODE_RIGHT | KEYFLAG_CURSOR | KEYMOD_META });
	keys.push_back({ "\033\033OD", KEYCODE_LEFT | KEYFLAG_CURSOR | KEYMOD_META });
	keys.push_back({ "\033\033[A", KEYCODE_UP | KEYFLAG_CURSOR | KEYMOD_META });
	keys.push_back({ "\033\033[B", KEYCODE_DOWN | KEYFLAG_CURSOR | KEYMOD_META });
	keys.push_back({ "\033\033[C", KEYCODE_RIGHT | KEYFLAG_CURSOR | KEYMOD_META });
	keys.push_back({ "\033\033[D", KEYCODE_LEFT | KEYFLAG_CURSOR | KEYMOD_META });

	keys.push_back({ "\033OH", KEYCODE_HOME });
	keys.push_back({ "\033OF", KEYCODE_END });
	keys.push_back({ "\033[H", KEYCODE_HOME });
	keys.push_back({ "\033[F", KEYCODE_END });
	// These escape-prefixed Home and End forms add META_IMPLIED rather than KEYMOD_META as the
	// cursor keys above do.
	keys.push_back({ "\033\033OH", KEYCODE_HOME | META_IMPLIED });
	keys.push_back({ "\033\033OF", KEYCODE_END | META_IMPLIED });
	keys.push_back({ "\033\033[H", KEYCODE_HOME | META_IMPLIED });
	keys.push_back({ "\033\033[F", KEYCODE_END | META_IMPLIED });

	keys.push_back({ "\033Oa", KEYCODE_UP | KEYMOD_CTRL });
	keys.push_back({ "\033Ob", KEYCODE_DOWN | KEYMOD_CTRL });
	keys.push_back({ "\033Oc", KEYCODE_RIGHT | KEYMOD_CTRL });
	keys.push_back({ "\033Od", KEYCODE_LEFT | KEYMOD_CTRL });
	keys.push_back({ "\033[a", KEYCODE_UP | KEYMOD_SHIFT });
	keys.push_back({ "\033[b", KEYCODE_DOWN | KEYMOD_SHIFT });
	keys.push_back({ "\033[c", KEYCODE_RIGHT | KEYMOD_SHIFT });
	keys.push_back({ "\033[d", KEYCODE_LEFT | KEYMOD_SHIFT });

	// rxvt: ESC [ n ^ (Ctrl), $ (Shift) and @ (Ctrl-Shift).
	static const struct {
		const char *number;
		keycode key;
	} rxvt[] = {
		{ "11", KEYCODE_F1 + 0 },
		{ "12", KEYCODE_F1 + 1 },
		{ "13", KEYCODE_F1 + 2 },
		{ "14", KEYCODE_F1 + 3 },
		{ "15", KEYCODE_F1 + 4 },
		{ "17", KEYCODE_F1 + 5 },
		{ "18", KEYCODE_F1 + 6 },
		{ "19", KEYCODE_F1 + 7 },
		{ "20", KEYCODE_F1 + 8 },
		{ "21", KEYCODE_F1 + 9 },
		{ "23", KEYCODE_F1 + 10 },
		{ "24", KEYCODE_F1 + 11 },
		{ "2", KEYCODE_IC },
		{ "3", KEYCODE_DC },
		{ "7", KEYCODE_HOME },
		{ "8", KEYCODE_END },
		{ "6", KEYCODE_NPAGE },
		{ "5", KEYCODE_PPAGE },
	};
	static const struct {
		char final;
		keycode modifiers;
	} rxvt_finals[] = {
		{ '^', KEYMOD_CTRL },
		{ '$', KEYMOD_SHIFT },
		{ '@', KEYMOD_CTRL | KEYMOD_SHIFT },
	};
	// The sequences must outlive the tree build; keep them in a static store.
	static std::vector<std::string> store;
	// The store is filled only on the first call and never grows after that, so the c_str pointers
	// taken below stay valid. It is filled with finals outside and numbers inside, the same order
	// as the read loop, so store[n] matches its key. For example, store[0] is ESC [ 11 ^ for F1
	// with Ctrl, and store[18] is ESC [ 11 $ for F1 with Shift.
	if (store.empty()) {
		for (const auto &f : rxvt_finals) {
			for (const auto &r : rxvt)
				store.push_back(std::string("\033[") + r.number + f.final);
		}
	}
	unsigned n = 0;
	for (const auto &f : rxvt_finals) {
		for (const auto &r : rxvt)
			keys.push_back({ store[n++].c_str(), r.key | f.modifiers });
	}

	// When the focus keys complete, tty_read_key passes them to the focus callback as well as the
	// key callback.
	keys.push_back({ "\033[I", KEYCODE_FOCUS_IN });
	keys.push_back({ "\033[O", KEYCODE_FOCUS_OUT });
	keys.push_back({ "\033[200~", KEYCODE_PASTE_START });
	keys.push_back({ "\033[201~", KEYCODE_PASTE_END });
	return keys;
}

// Keys of the terminal description.
static const struct {
	tty_code_code code;
	keycode key;
} description_keys[] = {
	{ TTYC_kf1, KEYCODE_F1 + 0 },
	{ TTYC_kf2, KEYCODE_F1 + 1 },
	{ TTYC_kf3, KEYCODE_F1 + 2 },
	{ TTYC_kf4, KEYCODE_F1 + 3 },
	{ TTYC_kf5, KEYCODE_F1 + 4 },
	{ TTYC_kf6, KEYCODE_F1 + 5 },
	{ TTYC_kf7, KEYCODE_F1 + 6 },
	{ TTYC_kf8, KEYCODE_F1 + 7 },
	{ TTYC_kf9, KEYCODE_F1 + 8 },
	{ TTYC_kf10, KEYCODE_F1 + 9 },
	{ TTYC_kf11, KEYCODE_F1 + 10 },
	{ TTYC_kf12, KEYCODE_F1 + 11 },
	{ TTYC_kf13, (KEYCODE_F1 + 0) | KEYMOD_SHIFT },
	{ TTYC_kf14, (KEYCODE_F1 + 1) | KEYMOD_SHIFT },
	{ TTYC_kf15, (KEYCODE_F1 + 2) | KEYMOD_SHIFT },
	{ TTYC_kf16, (KEYCODE_F1 + 3) | KEYMOD_SHIFT },
	{ TTYC_kf17, (KEYCODE_F1 + 4) | KEYMOD_SHIFT },
	{ TTYC_kf18, (KEYCODE_F1 + 5) | KEYMOD_SHIFT },
	{ TTYC_kf19, (KEYCODE_F1 + 6) | KEYMOD_SHIFT },
	{ TTYC_kf20, (KEYCODE_F1 + 7) | KEYMOD_SHIFT },
	{ TTYC_kf21, (KEYCODE_F1 + 8) | KEYMOD_SHIFT },
	{ TTYC_kf22, (KEYCODE_F1 + 9) | KEYMOD_SHIFT },
	{ TTYC_kf23, (KEYCODE_F1 + 10) | KEYMOD_SHIFT },
	{ TTYC_kf24, (KEYCODE_F1 + 11) | KEYMOD_SHIFT },
	{ TTYC_kf25, (KEYCODE_F1 + 0) | KEYMOD_CTRL },
	{ TTYC_kf26, (KEYCODE_F1 + 1) | KEYMOD_CTRL },
	{ TTYC_kf27, (KEYCODE_F1 + 2) | KEYMOD_CTRL },
	{ TTYC_kf28, (KEYCODE_F1 + 3) | KEYMOD_CTRL },
	{ TTYC_kf29, (KEYCODE_F1 + 4) | KEYMOD_CTRL },
	{ TTYC_kf30, (KEYCODE_F1 + 5) | KEYMOD_CTRL },
	{ TTYC_kf31, (KEYCODE_F1 + 6) | KEYMOD_CTRL },
	{ TTYC_kf32, (KEYCODE_F1 + 7) | KEYMOD_CTRL },
	{ TTYC_kf33, (KEYCODE_F1 + 8) | KEYMOD_CTRL },
	{ TTYC_kf34, (KEYCODE_F1 + 9) | KEYMOD_CTRL },
	{ TTYC_kf35, (KEYCODE_F1 + 10) | KEYMOD_CTRL },
	{ TTYC_kf36, (KEYCODE_F1 + 11) | KEYMOD_CTRL },
	{ TTYC_kf37, (KEYCODE_F1 + 0) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf38, (KEYCODE_F1 + 1) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf39, (KEYCODE_F1 + 2) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf40, (KEYCODE_F1 + 3) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf41, (KEYCODE_F1 + 4) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf42, (KEYCODE_F1 + 5) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf43, (KEYCODE_F1 + 6) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf44, (KEYCODE_F1 + 7) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf45, (KEYCODE_F1 + 8) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf46, (KEYCODE_F1 + 9) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf47, (KEYCODE_F1 + 10) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf48, (KEYCODE_F1 + 11) | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kf49, (KEYCODE_F1 + 0) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf50, (KEYCODE_F1 + 1) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf51, (KEYCODE_F1 + 2) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf52, (KEYCODE_F1 + 3) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf53, (KEYCODE_F1 + 4) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf54, (KEYCODE_F1 + 5) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf55, (KEYCODE_F1 + 6) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf56, (KEYCODE_F1 + 7) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf57, (KEYCODE_F1 + 8) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf58, (KEYCODE_F1 + 9) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf59, (KEYCODE_F1 + 10) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf60, (KEYCODE_F1 + 11) | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kf61, (KEYCODE_F1 + 0) | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kf62, (KEYCODE_F1 + 1) | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kf63, (KEYCODE_F1 + 2) | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kich1, KEYCODE_IC },
	{ TTYC_kdch1, KEYCODE_DC },
	{ TTYC_khome, KEYCODE_HOME },
	{ TTYC_kend, KEYCODE_END },
	{ TTYC_knp, KEYCODE_NPAGE },
	{ TTYC_kpp, KEYCODE_PPAGE },
	{ TTYC_kcbt, KEYCODE_BTAB },
	{ TTYC_kcuu1, KEYCODE_UP | KEYFLAG_CURSOR },
	{ TTYC_kcud1, KEYCODE_DOWN | KEYFLAG_CURSOR },
	{ TTYC_kcub1, KEYCODE_LEFT | KEYFLAG_CURSOR },
	{ TTYC_kcuf1, KEYCODE_RIGHT | KEYFLAG_CURSOR },
	{ TTYC_kDC, KEYCODE_DC | KEYMOD_SHIFT },
	{ TTYC_kDN, KEYCODE_DOWN | KEYMOD_SHIFT },
	{ TTYC_kEND, KEYCODE_END | KEYMOD_SHIFT },
	{ TTYC_kHOM, KEYCODE_HOME | KEYMOD_SHIFT },
	{ TTYC_kIC, KEYCODE_IC | KEYMOD_SHIFT },
	{ TTYC_kLFT, KEYCODE_LEFT | KEYMOD_SHIFT },
	{ TTYC_kNXT, KEYCODE_NPAGE | KEYMOD_SHIFT },
	{ TTYC_kPRV, KEYCODE_PPAGE | KEYMOD_SHIFT },
	{ TTYC_kRIT, KEYCODE_RIGHT | KEYMOD_SHIFT },
	{ TTYC_kUP, KEYCODE_UP | KEYMOD_SHIFT },
	{ TTYC_kDC3, KEYCODE_DC | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kDN3, KEYCODE_DOWN | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kEND3, KEYCODE_END | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kHOM3, KEYCODE_HOME | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kIC3, KEYCODE_IC | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kLFT3, KEYCODE_LEFT | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kNXT3, KEYCODE_NPAGE | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kPRV3, KEYCODE_PPAGE | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kRIT3, KEYCODE_RIGHT | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kUP3, KEYCODE_UP | KEYMOD_META | KEYFLAG_IMPLIED_META },
	{ TTYC_kDC4, KEYCODE_DC | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kDN4, KEYCODE_DOWN | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kEND4, KEYCODE_END | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kHOM4, KEYCODE_HOME | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kIC4, KEYCODE_IC | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kLFT4, KEYCODE_LEFT | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kNXT4, KEYCODE_NPAGE | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kPRV4, KEYCODE_PPAGE | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kRIT4, KEYCODE_RIGHT | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kUP4, KEYCODE_UP | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_SHIFT },
	{ TTYC_kDC5, KEYCODE_DC | KEYMOD_CTRL },
	{ TTYC_kDN5, KEYCODE_DOWN | KEYMOD_CTRL },
	{ TTYC_kEND5, KEYCODE_END | KEYMOD_CTRL },
	{ TTYC_kHOM5, KEYCODE_HOME | KEYMOD_CTRL },
	{ TTYC_kIC5, KEYCODE_IC | KEYMOD_CTRL },
	{ TTYC_kLFT5, KEYCODE_LEFT | KEYMOD_CTRL },
	{ TTYC_kNXT5, KEYCODE_NPAGE | KEYMOD_CTRL },
	{ TTYC_kPRV5, KEYCODE_PPAGE | KEYMOD_CTRL },
	{ TTYC_kRIT5, KEYCODE_RIGHT | KEYMOD_CTRL },
	{ TTYC_kUP5, KEYCODE_UP | KEYMOD_CTRL },
	{ TTYC_kDC6, KEYCODE_DC | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kDN6, KEYCODE_DOWN | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kEND6, KEYCODE_END | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kHOM6, KEYCODE_HOME | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kIC6, KEYCODE_IC | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kLFT6, KEYCODE_LEFT | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kNXT6, KEYCODE_NPAGE | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kPRV6, KEYCODE_PPAGE | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kRIT6, KEYCODE_RIGHT | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kUP6, KEYCODE_UP | KEYMOD_CTRL | KEYMOD_SHIFT },
	{ TTYC_kDC7, KEYCODE_DC | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kDN7, KEYCODE_DOWN | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kEND7, KEYCODE_END | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kHOM7, KEYCODE_HOME | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kIC7, KEYCODE_IC | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kLFT7, KEYCODE_LEFT | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kNXT7, KEYCODE_NPAGE | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kPRV7, KEYCODE_PPAGE | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kRIT7, KEYCODE_RIGHT | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kUP7, KEYCODE_UP | KEYMOD_META | KEYFLAG_IMPLIED_META | KEYMOD_CTRL },
	{ TTYC_kind, KEYCODE_DOWN | KEYMOD_SHIFT },
	{ TTYC_kri, KEYCODE_UP | KEYMOD_SHIFT },
};

// Bytes for a log line, escaped.
static std::string
shown(std::string_view s)
{
	// Called only when log_level() is above 0, so the escaping costs nothing otherwise.
	return utf8_escape_alloc(s, 0);
}

// The tree is a ternary search tree stored in k->nodes, with node 0 as the root. Each node holds
// one byte: left and right lead to smaller and larger bytes at the same position, and next leads
// to the following byte. For example, adding ESC [ A to an empty tree creates nodes 0, 1 and 2,
// linked through next, with the key on node 2. An empty sequence adds nothing, and a sequence
// already in the tree gets its key replaced.
void
tty_key_tree_add(tty_keys *k, std::string_view sequence, keycode key)
{
	if (sequence.empty())
		return;
	// The link to follow is kept as (node, field) since adding a node may
	// move the others.
	int parent = -1;
	int key_tree_node::*field = nullptr;
	// An index of -1 means no node exists at this point yet, so the loop creates one.
	int index = k->nodes.empty() ? -1 : 0;
	size_t i = 0;
	for (;;) {
		unsigned char byte = (unsigned char)sequence[i];
		// The new node holds the current byte, so the comparisons below take the equal branch and
		// go on to the next byte.
		if (index == -1) {
			key_tree_node node;
			node.byte = byte;
			k->nodes.push_back(node);
			index = (int)k->nodes.size() - 1;
			// The link is written through the parent's index and the field's member pointer,
			// because push_back may have moved every node, and a pointer into the old storage
			// would no longer be valid.
			if (parent != -1)
				k->nodes[(size_t)parent].*field = index;
		}
		key_tree_node &node = k->nodes[(size_t)index];
		parent = index;
		if (byte < node.byte) {
			field = &key_tree_node::left;
			index = node.left;
			continue;
		}
		if (byte > node.byte) {
			field = &key_tree_node::right;
			index = node.right;
			continue;
		}
		// The key is stored even when the node already has a next chain, so a sequence can be both
		// a complete key and the start of longer ones.
		if (i + 1 == sequence.size()) {
			if (log_level() > 0) {
				std::string text = shown(sequence);
				log_line("%s key %s: 0x%llx (%s)",
				    node.key != KEYCODE_UNKNOWN ? "replacing" : "new", text.c_str(),
				    (unsigned long long)key, key_name_print(key, true));
			}
			node.key = key;
			return;
		}
		i++;
		field = &key_tree_node::next;
		index = node.next;
	}
}

void
tty_key_tree_destroy(tty_keys *k)
{
	k->nodes.clear();
	// Clearing alone keeps the vector's storage; shrink_to_fit also lets that storage go.
	k->nodes.shrink_to_fit();
}

// Keys are added in this order: xterm templates, raw keys, the description's keys, then user keys.
// A later entry for the same sequence replaces an earlier one, so the terminal description
// overrides the built-in sequences.
void
tty_key_tree_build(
    tty_keys *k, const tty_description *term, const std::vector<std::string> &user_keys)
{
	tty_key_tree_destroy(k);
	for (const raw_key &t : xterm_templates) {
		for (unsigned digit = 2; digit <= 9; digit++) {
			std::string sequence = t.sequence;
			// Each template has one '_'. For example, ESC [ 1 ; _ A with digit 5 becomes ESC [ 1 ;
			// 5 A, which is KEYCODE_UP | xterm_modifiers[3], that is Up with Ctrl.
			sequence[sequence.find('_')] = (char)('0' + digit);
			tty_key_tree_add(k, sequence, t.key | xterm_modifiers[digit - 2]);
		}
	}
	// Static, so the list and the rxvt pointers it holds are built once and shared by every tree.
	static const std::vector<raw_key> raw = build_raw_keys();
	for (const raw_key &r : raw)
		tty_key_tree_add(k, r.sequence, r.key);
	if (term != nullptr) {
		for (const auto &d : description_keys) {
			// A capability that is missing or empty adds nothing.
			const char *s =
			    tty_cap_present(term, d.code) ? tty_cap_string(term, d.code) : nullptr;
			if (s != nullptr && *s != '\0')
				tty_key_tree_add(k, s, d.key);
		}
	}
	// The i-th user key gets KEYCODE_USER_BASE + i, so an empty entry still uses up its number,
	// and entries past KEYCODE_USER_COUNT are ignored.
	for (size_t i = 0; i < user_keys.size() && i < KEYCODE_USER_COUNT; i++)
		tty_key_tree_add(k, user_keys[i], KEYCODE_USER_BASE + i);
}

namespace {
// When whole is false, node is the deepest node with a key that was passed on the way, and size is
// the number of bytes up to it.
struct find_result {
	int node = -1; // the node reached, -1 when nothing matched
	size_t size = 0; // bytes matched
	bool whole = false; // the whole buffer was used up at node
};
} // namespace

// Walks the tree along buf: the node where the buffer ends, or else the
// longest complete sequence on the way.
static find_result
tree_find(const tty_keys *k, std::string_view buf)
{
	// It returns at once when the buffer runs out on a matching byte, even if that node has no
	// key. For example, with only ESC [ A in the tree, the buffer ESC [ gives the '[' node with
	// whole set, and ESC [ A x gives the 'A' node with size 3 and whole false.
	find_result found;
	int index = k->nodes.empty() ? -1 : 0;
	size_t i = 0;
	while (index != -1 && i < buf.size()) {
		const key_tree_node &node = k->nodes[(size_t)index];
		unsigned char byte = (unsigned char)buf[i];
		if (byte < node.byte) {
			index = node.left;
			continue;
		}
		if (byte > node.byte) {
			index = node.right;
			continue;
		}
		i++;
		if (i == buf.size()) {
			found.node = index;
			found.size = i;
			found.whole = true;
			return found;
		}
		if (node.key != KEYCODE_UNKNOWN) {
			found.node = index;
			found.size = i;
		}
		index = node.next;
	}
	return found;
}

// Gives the key of the node where the sequence ends, or KEYCODE_UNKNOWN when it leaves the tree or
// stops before its end.
keycode
tty_key_tree_lookup(const tty_keys *k, std::string_view sequence)
{
	find_result f = tree_find(k, sequence);
	if (f.node == -1 || !f.whole)
		return KEYCODE_UNKNOWN;
	return k->nodes[(size_t)f.node].key;
}

// buf must not be empty. A complete key that longer sequences continue from is reported as partial
// while the buffer ends exactly at it, unless expired is set. For example, ESC alone waits while
// ESC [ A is in the tree. When expired is set this never returns MATCH_PARTIAL.
static match_result
match_key(tty_keys *k, std::string_view buf, bool expired, keycode *key, size_t *size)
{
	if (log_level() > 0) {
		std::string text = shown(buf);
		log_line("%s: next key is %zu (%s) (expired=%d)", k->name.c_str(), buf.size(),
		    text.c_str(), expired);
	}
	find_result f = tree_find(k, buf);
	if (f.node != -1) {
		const key_tree_node &node = k->nodes[(size_t)f.node];
		if (node.key != KEYCODE_UNKNOWN) {
			if (log_level() > 0)
				log_line("%s: keys in list: %#llx", k->name.c_str(),
				    (unsigned long long)node.key);
			// Without expired, bytes that could be the start of a longer key are held back rather
			// than sent as the shorter key.
			if (f.whole && node.next != -1 && !expired)
				return MATCH_PARTIAL;
			*key = node.key;
			*size = f.size;
			return MATCH_FOUND;
		}
		if (f.whole && !expired)
			return MATCH_PARTIAL;
	}

	// A UTF-8 character of more than one byte.
	utf8_glyph ch;
	// Single bytes and bytes that cannot start a character give MATCH_NONE here, and tty_read_key
	// then takes the first byte alone.
	if (utf8_start_char(&ch, (unsigned char)buf[0]) != UTF8_PENDING)
		return MATCH_NONE;
	// A character that is still incomplete waits for more bytes; once expired is set it is given
	// up.
	if (buf.size() < ch.size)
		return expired ? MATCH_NONE : MATCH_PARTIAL;
	utf8_result r = UTF8_PENDING;
	for (size_t i = 1; i < ch.size; i++)
		r = utf8_add_byte(&ch, (unsigned char)buf[i]);
	utf8_packed packed;
	if (r != UTF8_COMPLETE || utf8_from_data(&ch, &packed) != UTF8_COMPLETE)
		return MATCH_NONE;
	*key = packed;
	*size = ch.size;
	if (log_level() > 0) {
		log_line("%s: UTF-8 key %.*s %#llx", k->name.c_str(), (int)ch.size, buf.data(),
		    (unsigned long long)*key);
	}
	return MATCH_FOUND;
}


static void
stop_timer(tty_keys *k)
{
	// The owner is told to stop only a timer that was started; both flags are cleared either way.
	if (k->flags & TTY_KEYS_TIMER_ON) {
		if (k->ops != nullptr && k->ops->timer != nullptr)
			k->ops->timer(k->owner, false, 0);
	}
	k->flags &= ~(TTY_KEYS_TIMER_ON | TTY_KEYS_TIMER_FIRED);
}

// The key is complete: removes its bytes and hands it on.
static int
complete_key(tty_keys *k, keycode key, size_t size, const mouse_report *m)
{
	// k->erase below 0 turns this off. A key whose base equals the erase character becomes
	// Backspace and keeps its modifiers; for example, with erase 127, 127 with Meta becomes
	// Backspace with Meta.
	if (k->erase >= 0 && key != KEYCODE_UNKNOWN && (key & ~KEYMOD_MASK) == (keycode)k->erase)
		key = KEYCODE_BSPACE | (key & KEYMOD_MASK);
	// The bytes are removed and the timer stopped before any callback, so the callbacks see a
	// buffer without this key and no wait in progress.
	k->buffer.erase(0, size);
	stop_timer(k);

	if (key == KEYCODE_FOCUS_OUT || key == KEYCODE_FOCUS_IN) {
		if (k->ops != nullptr && k->ops->focus != nullptr)
			k->ops->focus(k->owner, key == KEYCODE_FOCUS_IN);
	}
	if (key != KEYCODE_UNKNOWN && k->ops != nullptr && k->ops->key != nullptr)
		k->ops->key(k->owner, key, m);
	// Returns 1 so the read loops in tty_keys_feed and tty_keys_timer_fired try the next key.
	return 1;
}

// A reply consumed without a key.
static int
consume(tty_keys *k, size_t size)
{
	k->buffer.erase(0, size);
	stop_timer(k);
	return 1;
}

// Returns 1 when bytes were used and 0 when the buffer is empty or the call waits for more bytes.
// The reply parsers are tried first, in a fixed order. The first one that returns REPLY_PARTIAL
// stops the rest, and the call goes straight to the wait below. The mode and device-attribute
// parsers run only until TTY_KEYS_GOT_DA is set, and the version parser only until
// TTY_KEYS_GOT_XDA is set.
int
tty_read_key(tty_keys *k)
{
	if (k->buffer.empty())
		return 0;
	std::string_view buf = k->buffer;
	if (log_level() > 0) {
		std::string text = shown(buf);
		log_line("%s: keys are %zu (%s)", k->name.c_str(), buf.size(), text.c_str());
	}

	mouse_report m;
	size_t size = 0;
	keycode key = KEYCODE_UNKNOWN;
	bool expired = false;
	bool partial = false;

	tty_keys_reply r = tty_keys_clipboard_reply(k, buf, &size);
	if (r == REPLY_YES)
		return consume(k, size);
	partial = r == REPLY_PARTIAL;
	if (!partial) {
		r = tty_keys_keyboard_reply(k, buf, &size);
		if (r == REPLY_YES)
			return consume(k, size);
		partial = r == REPLY_PARTIAL;
	}
	if (!partial && !(k->flags & TTY_KEYS_GOT_DA)) {
		// Asked just before the device attributes, so answered before them.
		r = tty_keys_mode_reply(k, buf, &size);
		if (r == REPLY_YES)
			return consume(k, size);
		partial = r == REPLY_PARTIAL;
	}
	if (!partial && !(k->flags & TTY_KEYS_GOT_DA)) {
		r = tty_keys_device_attributes_reply(k, buf, &size);
		if (r == REPLY_YES)
			return consume(k, size);
		partial = r == REPLY_PARTIAL;
	}
	if (!partial && !(k->flags & TTY_KEYS_GOT_XDA)) {
		r = tty_keys_version_reply(k, buf, &size);
		if (r == REPLY_YES)
			return consume(k, size);
		partial = r == REPLY_PARTIAL;
	}
	if (!partial) {
		bool discard;
		r = tty_keys_mouse_report_reply(k, buf, &size, &m, &discard);
		if (r == REPLY_YES) {
			// A mouse report marked for discarding uses up its bytes without reaching the key
			// callback.
			if (discard) {
				log_line("%s: discard key %.*s %#llx", k->name.c_str(), (int)size,
				    buf.data(), (unsigned long long)KEYCODE_MOUSE);
				return consume(k, size);
			}
			return complete_key(k, KEYCODE_MOUSE, size, &m);
		}
		partial = r == REPLY_PARTIAL;
	}
	if (!partial) {
		r = tty_keys_extended_key_reply(k, buf, &size, &key);
		if (r == REPLY_YES)
			return complete_key(k, key, size, &m);
		partial = r == REPLY_PARTIAL;
	}

	// Runs at most twice. The first pass has expired false; the second pass comes only after the
	// timer has fired and has expired true. Because match_key never gives MATCH_PARTIAL when
	// expired is set, the second pass always ends with a key. A reply that is still partial when
	// the timer fires is not parsed again on that pass, so its bytes are decoded as ordinary keys.
	for (;;) {
		if (!partial) {
			match_result mr = match_key(k, buf, expired, &key, &size);
			if (mr == MATCH_PARTIAL)
				partial = true;
			else if (mr == MATCH_NONE && buf[0] == '\033' && buf.size() > 1) {
				mr = match_key(k, buf.substr(1), expired, &key, &size);
				if (mr == MATCH_FOUND) {
					if (key & KEYFLAG_IMPLIED_META) {
						key = 27;
						size = 1;
					} else {
						key |= KEYMOD_META;
						size++;
					}
				} else if (mr == MATCH_PARTIAL)
					partial = true;
			}
			if (!partial) {
				if (mr != MATCH_FOUND) {
					// With no match at all, escape and one more byte become that byte with Meta;
					// for example, ESC x gives x with Meta and size 2. Anything else becomes its
					// first byte alone.
					if (buf[0] == '\033' && buf.size() > 1) {
						key = (unsigned char)buf[1] | KEYMOD_META;
						size = 2;
					} else {
						key = (unsigned char)buf[0];
						size = 1;
					}
				}
				log_line("%s: complete key %.*s %#llx", k->name.c_str(), (int)size,
				    buf.data(), (unsigned long long)key);
				return complete_key(k, key, size, &m);
			}
		}

		log_line("%s: partial key %.*s", k->name.c_str(), (int)buf.size(), buf.data());
		// On the first wait the timer is started for escape_time and the bytes stay in the buffer;
		// tty_keys_timer_fired runs the decoder again when the timer fires.
		if (!(k->flags & TTY_KEYS_TIMER_ON)) {
			k->flags |= TTY_KEYS_TIMER_ON;
			k->flags &= ~TTY_KEYS_TIMER_FIRED;
			if (k->ops != nullptr && k->ops->timer != nullptr)
				k->ops->timer(k->owner, true, k->escape_time);
			return 0;
		}
		// The call keeps waiting while the timer runs; once it has fired, the loop runs again with
		// expired set.
		if (!(k->flags & TTY_KEYS_TIMER_FIRED) || expired)
			return 0;
		expired = true;
		partial = false;
	}
}

void
tty_keys_feed(tty_keys *k, const char *data, size_t size)
{
	// Decodes keys until a read uses no bytes, which happens when the buffer is empty or a partial
	// key is waiting.
	k->buffer.append(data, size);
	while (tty_read_key(k) == 1) {
	}
}

void
tty_keys_timer_fired(tty_keys *k)
{
	// A timer stopped by a key completing in the meantime is ignored. Otherwise the fired flag
	// lets tty_read_key decide on the bytes it was holding.
	if (!(k->flags & TTY_KEYS_TIMER_ON))
		return;
	k->flags |= TTY_KEYS_TIMER_FIRED;
	while (tty_read_key(k) == 1) {
	}
}
