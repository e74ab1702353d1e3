// Shared between the key decoder (tty_keys.cpp) and its replies and reports
// (tty_keys_reply.cpp): what a reply parser found and the parsers the
// decoder tries before its key tree.
#pragma once

#include <cstddef>
#include <string_view>

#include "emulation/keycode.h"
#include "terminal/tty_keys.h"

// A meta modifier that came from an ESC prefix rather than the key itself.
inline constexpr keycode META_IMPLIED = KEYMOD_META | KEYFLAG_IMPLIED_META;

// Whether buf starts with a whole reply (its length in *size), could be
// the start of one, or is none.
enum tty_keys_reply {
	REPLY_NO,
	REPLY_YES,
	REPLY_PARTIAL
};

// ESC ] 5 2 ; ... ; DATA BEL (or ESC \).
tty_keys_reply tty_keys_clipboard_reply(tty_keys *k, std::string_view buf, size_t *size);
// ESC [ > params c (secondary) or ESC [ ? params c (primary, ignored).
tty_keys_reply tty_keys_device_attributes_reply(tty_keys *k, std::string_view buf, size_t *size);
// ESC [ ? mode ; value $ y (a DECRQM answer).
tty_keys_reply tty_keys_mode_reply(tty_keys *k, std::string_view buf, size_t *size);
// ESC P > | text ESC \.
tty_keys_reply tty_keys_version_reply(tty_keys *k, std::string_view buf, size_t *size);
// Mouse reports: ESC [ M b x y, or ESC [ < b ; x ; y M (or m).
tty_keys_reply tty_keys_mouse_report_reply(
    tty_keys *k, std::string_view buf, size_t *size, mouse_report *m, bool *discard);
// ESC [ 27 ; modifier ; key ~, ESC [ key ... u and the progressive keyboard
// protocol's forms of function keys with modifiers xterm has not.
tty_keys_reply tty_keys_extended_key_reply(
    tty_keys *k, std::string_view buf, size_t *size, keycode *key);
// ESC [ ? flags u (the progressive keyboard protocol's flags).
tty_keys_reply tty_keys_keyboard_reply(tty_keys *k, std::string_view buf, size_t *size);
