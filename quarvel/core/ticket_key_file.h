// Session ticket key files, shared by the daemons of a fleet: one key a
// line, each 80 bytes in base64 (the first 16 name the key, the next 32 are
// the HMAC-SHA-256 secret, the last 32 the AES-256 key); blank lines and
// lines starting with "#" are skipped. The first key makes new tickets,
// every key decrypts. The file is read where the configuration is (so a
// reload reads it again); the keys live in wiped buffers.
#pragma once

#include "core/secret_buffer.h"

#include <string>
#include <string_view>
#include <vector>

enum { TICKET_FILE_KEY_SIZE = 80 };

// Reads the keys of TEXT; false with the reason in *CAUSE ("line 3: ...")
// on a line that is not one key, a name given twice or no key at all.
bool ticket_key_file_parse(
    std::string_view text, std::vector<secret_bytes> *keys, std::string *cause);
// Reads file PATH (conf_secret_file_open): false (logged) when it cannot be
// read or parsed.
bool ticket_key_file_read(const char *path, std::vector<secret_bytes> *keys);
