// Decoding the bytes typed at a client's terminal into keys: a ternary
// search tree of every known key sequence (xterm modified keys, a built-in
// table, the terminal description's keys and the user's own), UTF-8
// characters, Meta as a leading ESC, mouse reports (classic and SGR),
// extended key reports (CSI u and modifyOtherKeys), and the terminal's
// answers to clipboard, device-attribute and version queries. An incomplete
// sequence waits for more bytes until the escape time has passed.
//
// One tty_keys per client terminal, owned by the client record; what the
// decoder finds goes to its owner through the ops table. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/keycode.h"

struct tty_description;

// One node of the key tree: byte, key (KEYCODE_UNKNOWN when no sequence
// ends here) and indexes of the smaller, larger and following nodes (-1
// for none). Stored by value in the tree's vector.
struct key_tree_node {
	unsigned char byte = 0;
	keycode key = KEYCODE_UNKNOWN;
	int left = -1, right = -1, next = -1;
};

// What the decoder tells its owner. Any member may be null.
struct tty_keys_ops {
	// A decoded key (with its mouse event for the mouse key).
	void (*key)(void *owner, keycode key, const mouse_report *m);
	// Starts the key timer for ms milliseconds, or stops it.
	void (*timer)(void *owner, bool start, unsigned ms);
	// Features selected by a device-attributes or version reply; version is
	// the terminal's own name and version text, null for an attributes reply.
	void (*features)(void *owner, int features, const char *version);
	// The answer to a clipboard query: the decoded data (ok false when it
	// could not be decoded; the waiters are then told nothing).
	void (*clipboard)(void *owner, const std::string &data, bool ok);
	// The terminal gained (true) or lost focus.
	void (*focus)(void *owner, bool in);
	// The answer to a mode query (DECRPM): the private mode and its state
	// (0 unknown, 1 set, 2 reset, 3 always set, 4 always reset).
	void (*mode)(void *owner, unsigned mode, unsigned state);
};

// Bits of tty_keys::flags.
enum {
	TTY_KEYS_GOT_DA = 0x1, // secondary device attributes received
	TTY_KEYS_GOT_XDA = 0x2, // terminal version received
	TTY_KEYS_CLIPBOARD_ASKED = 0x4, // a clipboard query is outstanding
	TTY_KEYS_TIMER_ON = 0x8, // the key timer runs for a partial key
	TTY_KEYS_TIMER_FIRED = 0x10, // and has fired
};

struct tty_keys {
	std::string name; // for log lines
	const tty_description *term = nullptr; // whose keys the tree holds (not owned)
	std::vector<key_tree_node> nodes; // nodes[0] is the root when not empty
	std::string buffer; // bytes read and not yet decoded
	unsigned escape_time = 500; // milliseconds to wait for the rest of a key
	int erase = -1; // the terminal's erase character, -1 none
	int flags = 0; // TTY_KEYS_*
	uint32_t mouse_last_x = 0, mouse_last_y = 0, mouse_last_b = 0;
	void *owner = nullptr;
	const tty_keys_ops *ops = nullptr;
};

// Builds the tree from the built-in tables, the terminal description (may
// be null) and the user's sequences ("user-keys", item n is key User<n>).
void tty_key_tree_build(
    tty_keys *k, const tty_description *term, const std::vector<std::string> &user_keys);
void tty_key_tree_destroy(tty_keys *k);
// Adds or replaces one sequence.
void tty_key_tree_add(tty_keys *k, std::string_view sequence, keycode key);
// The key of a complete sequence in the tree, or KEYCODE_UNKNOWN.
keycode tty_key_tree_lookup(const tty_keys *k, std::string_view sequence);

// Decodes one key from the front of the buffer: 1 when something was
// consumed (call again), 0 when the buffer is empty or holds an incomplete
// key (the timer then runs).
int tty_read_key(tty_keys *k);
// Appends bytes read from the terminal and decodes all it can.
void tty_keys_feed(tty_keys *k, const char *data, size_t size);
// The key timer fired: decodes what waited, taking partial keys as they are.
void tty_keys_timer_fired(tty_keys *k);
