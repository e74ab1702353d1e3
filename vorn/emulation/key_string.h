// Key codes and their text names: parsing a name typed by the user (option
// values, bind commands, configuration) and printing the canonical name back.
// No state beyond the static name table and one print buffer.
#pragma once

#include "emulation/keycode.h"

// The key named by text, or KEYCODE_UNKNOWN.
keycode key_name_parse(const char *text);
// The canonical name, in a buffer the next call overwrites (at most 63
// characters). with_flags appends the flag letters, as "[KC]".
const char *key_name_print(keycode key, bool with_flags);
